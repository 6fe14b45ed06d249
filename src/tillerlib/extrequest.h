// Hand-built extension requests of the library's own extension clients: one queued in the display's
// request buffer with its pads zeroed, so that every byte it sends is known; and the clients'
// per-display records of the extension utilities' shape, kept in the display registry.
#pragma once

#include "tillerlib/displayrecords.h"
#include "xconn/wirebytes.h"

#include <X11/Xlibint.h>
#include <X11/extensions/Xext.h>
#include <X11/extensions/extutil.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

// Puts handler first among the display's async handlers (the caller holds the display lock), so
// that take gets each reply that arrives while another is waited for; DeqAsyncHandler takes it off
// again.
inline void asyncHandlerPush(Display* dpy, _XAsyncHandler* handler,
                             Bool (*take)(Display*, xReply*, char*, int, XPointer), void* data) {
    handler->next = dpy->async_handlers;
    handler->handler = take;
    handler->data = static_cast<XPointer>(data);
    dpy->async_handlers = handler;
}

// One extension client's per-display records in the display registry: the extension utilities'
// display record (codes, or none when the server lacks the extension, and the client's data).
struct ExtensionRecords {
    const char* name;
    DisplayRecordKind kind; // frees with extensionRecordFree
};

// The kind's free: the record itself; its data is a plain value.
inline void extensionRecordFree(Display*, void* record) {
    std::free(record);
}

// The display's record, made on first use with the data makeData gives (none without it); null
// when no record can be made. A server without the extension gets a record without codes.
inline XExtDisplayInfo* extensionRecordFind(ExtensionRecords& records, Display* dpy,
                                            XPointer (*makeData)(Display*) = nullptr) {
    return displayRecordFindOrAdd<XExtDisplayInfo>(dpy, &records.kind, [&](Display* d) {
        // The data is asked first, then the extension, as the extension utilities do.
        XPointer data = makeData ? makeData(d) : nullptr;
        auto* info = static_cast<XExtDisplayInfo*>(std::calloc(1, sizeof(XExtDisplayInfo)));
        if (!info)
            return info;
        info->display = d;
        info->data = data;
        info->codes = XInitExtension(d, records.name);
        return info;
    });
}

// Removes and frees the display's record: the body of the client's close hook. 1 when there was
// one.
inline int extensionRecordRemove(ExtensionRecords& records, Display* dpy) {
    return displayRecordRemove(dpy, &records.kind);
}
