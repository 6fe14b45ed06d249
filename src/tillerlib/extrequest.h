// Hand-built extension requests of the library's own extension clients: one queued in the display's
// request buffer with its pads zeroed, so that every byte it sends is known.
#pragma once

#include "xconn/wirebytes.h"

#include <X11/Xlibint.h>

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
