// Hand-built extension requests of the library's own extension clients: one queued in the display's
// request buffer with its pads zeroed, so that every byte it sends is known; and the clients'
// per-display records, on the extension utilities or as extension data freed with the display.
#pragma once

#include "xconn/wirebytes.h"

#include <X11/Xlibint.h>
#include <X11/extensions/Xext.h>
#include <X11/extensions/extutil.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// Queues a request of size bytes (a multiple of 4) for the extension's major opcode: all zero but
// the major and minor opcodes (bytes 0 and 1) and the 16-bit length in 4-byte units (bytes 2-3).
// The caller holds the display lock and fills in the rest; null when it cannot be queued.
inline void* extensionRequestZeroed(Display* dpy, int major, int minor, size_t size) {
    auto* req = static_cast<unsigned char*>(_XGetRequest(dpy, static_cast<CARD8>(major), size));
    if (!req)
        return nullptr;
    std::memset(req, 0, size);
    req[0] = static_cast<uint8_t>(major);
    req[1] = static_cast<uint8_t>(minor);
    xwire::put16(req + 2, size / 4);
    return req;
}

// One extension client's per-display records on the extension utilities. The hooks carry the
// client's close hook, which calls extensionRecordRemove.
struct ExtensionRecords {
    const char* name;
    XExtensionHooks* hooks;
    XExtensionInfo* info; // made on first use
};

// The display's record, made on first use with the data makeData gives (none without it); null
// when no record can be made. A server without the extension gets a record without codes.
inline XExtDisplayInfo* extensionRecordFind(ExtensionRecords& records, Display* dpy,
                                            XPointer (*makeData)(Display*) = nullptr) {
    if (!records.info && !(records.info = XextCreateExtension()))
        return nullptr;
    if (XExtDisplayInfo* info = XextFindDisplay(records.info, dpy))
        return info;
    return XextAddDisplay(records.info, dpy, records.name, records.hooks, 0,
                          makeData ? makeData(dpy) : nullptr);
}

// Removes the display's record: the body of the client's close hook. 1 when there was one.
inline int extensionRecordRemove(ExtensionRecords& records, Display* dpy) {
    return records.info ? XextRemoveDisplay(records.info, dpy) : 0;
}

// Hangs data on the display as extension data of the extension number, freed by the X library
// (with free()) when the display closes, after freeHook has run on it.
inline void extensionDataAdd(Display* dpy, XExtData* data, int number, int (*freeHook)(XExtData*),
                             void* privateData) {
    data->number = number;
    data->free_private = freeHook;
    data->private_data = static_cast<XPointer>(privateData);
    XEDataObject object;
    object.display = dpy;
    XAddToExtensionList(XEHeadOfExtensionList(object), data);
}
