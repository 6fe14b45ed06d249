// Hand-built XInput 2 and XInput 1.5 requests: fixed parts in the X library's request buffer,
// variable data appended behind them (or sent as extra data when the buffer is too small), the
// BIG-REQUESTS form when a 16-bit length cannot hold the request.
#include "tillerlib/xiraw.h"

#include "runtime/logging.h"
#include "xconn/wirebytes.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <X11/Xlibint.h>

namespace {

// Fixed parts in the client's byte order; byte 0 the major opcode, byte 1 the minor, bytes 2-3
// the length in 4-byte units.
struct ChangeDevicePropertyRequest {
    uint8_t reqType;
    uint8_t xiReqType;
    uint16_t length;
    uint32_t property;
    uint32_t type;
    uint8_t deviceid;
    uint8_t format;
    uint8_t mode;
    uint8_t pad0;
    uint32_t units;
};
static_assert(sizeof(ChangeDevicePropertyRequest) == 20);

struct WarpPointerRequest {
    uint8_t reqType;
    uint8_t xiReqType;
    uint16_t length;
    uint32_t sourceWindow;
    uint32_t destinationWindow;
    int32_t sourceX;
    int32_t sourceY;
    uint16_t sourceWidth;
    uint16_t sourceHeight;
    int32_t destinationX;
    int32_t destinationY;
    uint16_t deviceid;
    uint16_t pad0;
};
static_assert(sizeof(WarpPointerRequest) == 36);

struct ChangeCursorRequest {
    uint8_t reqType;
    uint8_t xiReqType;
    uint16_t length;
    uint32_t window;
    uint32_t cursor;
    uint16_t deviceid;
    uint16_t pad0;
};
static_assert(sizeof(ChangeCursorRequest) == 16);

struct ChangeHierarchyRequest {
    uint8_t reqType;
    uint8_t xiReqType;
    uint16_t length;
    uint8_t changeCount;
    uint8_t pad0[3];
};
static_assert(sizeof(ChangeHierarchyRequest) == 8);

struct QueryVersionRequest {
    uint8_t reqType;
    uint8_t xiReqType;
    uint16_t length;
    uint16_t majorVersion;
    uint16_t minorVersion;
};
static_assert(sizeof(QueryVersionRequest) == 8);

constexpr int STATUS_BAD_VALUE = 2;
constexpr int STATUS_BAD_ALLOC = 11;
constexpr int STATUS_BAD_IMPLEMENTATION = 17;
constexpr int STATUS_BAD_LENGTH = 16;

constexpr size_t MAX_CHANGES = 255;   // the count is one byte
constexpr size_t MAX_NAME = 0xffff;   // the name length is 16 bits
constexpr size_t MAX_NORMAL = 0xffff; // 16-bit length field

using xwire::padded;
using xwire::put16;
using xwire::put32;

// Length in 4-byte units of a request of that many bytes as sent: the normal form, or the
// BIG-REQUESTS form (one unit more for the 32-bit length) when the normal one does not hold it.
// 0 when the server takes no request that long.
struct RequestForm {
    size_t units = 0;
    bool big = false;
};

RequestForm requestForm(Display* dpy, size_t bytes) {
    RequestForm form;
    size_t units = padded(bytes) / 4;
    long normal = XMaxRequestSize(dpy);
    long extended = XExtendedMaxRequestSize(dpy); // 0 without BIG-REQUESTS
    size_t normalMax = normal > 0 ? static_cast<size_t>(normal) : 0;
    if (normalMax > MAX_NORMAL)
        normalMax = MAX_NORMAL;
    if (units <= normalMax) {
        form.units = units;
    } else if (extended > 0 && units + 1 <= static_cast<size_t>(extended)) {
        form.units = units + 1;
        form.big = true;
    }
    return form;
}

// Queues the fixed part (a multiple of 4 bytes; its length field is filled here) and the extra
// bytes behind it, padded with zeros. Display locked by the caller.
void queueRequest(Display* dpy, const void* fixed, size_t fixedSize, RequestForm form,
                  const void* extra, size_t extraSize) {
    const auto* bytes = static_cast<const uint8_t*>(fixed);
    size_t headerExtra = form.big ? 4 : 0;
    auto* req = static_cast<uint8_t*>(_XGetRequest(dpy, bytes[0], fixedSize + headerExtra));
    if (!req)
        return;
    memcpy(req, bytes, 2);
    if (form.big) {
        put16(req + 2, 0);
        put32(req + 4, form.units);
    } else {
        put16(req + 2, static_cast<unsigned>(form.units));
    }
    memcpy(req + 4 + headerExtra, bytes + 4, fixedSize - 4);
    if (extraSize == 0)
        return;
    size_t room = padded(extraSize);
    if (dpy->bufptr + room <= dpy->bufmax) {
        memcpy(dpy->bufptr, extra, extraSize);
        memset(dpy->bufptr + extraSize, 0, room - extraSize);
        dpy->bufptr += room;
    } else {
        // The X library pads extra data with zeros itself.
        _XSend(dpy, static_cast<const char*>(extra), static_cast<long>(extraSize));
    }
}

// A request without reply: locks the display, queues the fixed part and the extra bytes in the
// form their size takes, unlocks. False, with nothing queued, when the server takes no request
// that long.
bool sendRequest(Display* dpy, const void* fixed, size_t fixedSize, const void* extra,
                 size_t extraSize) {
    LockDisplay(dpy);
    RequestForm form = requestForm(dpy, fixedSize + extraSize);
    if (form.units)
        queueRequest(dpy, fixed, fixedSize, form, extra, extraSize);
    UnlockDisplay(dpy);
    SyncHandle();
    return form.units != 0;
}

// Bytes of one change record; 0 for a type outside 1..4 or a name that does not fit.
size_t recordSize(const XIAnyHierarchyChangeInfo& change) {
    switch (change.type) {
    case XIAddMaster: {
        size_t name = change.add.name ? strlen(change.add.name) : 0;
        return name > MAX_NAME ? 0 : padded(8 + name);
    }
    case XIRemoveMaster:
        return 12;
    case XIAttachSlave:
    case XIDetachSlave:
        return 8;
    default:
        return 0;
    }
}

// Writes one record into zeroed memory of recordSize bytes.
void writeRecord(uint8_t* at, const XIAnyHierarchyChangeInfo& change, size_t size) {
    put16(at, static_cast<unsigned>(change.type));
    put16(at + 2, static_cast<unsigned>(size / 4));
    switch (change.type) {
    case XIAddMaster: {
        size_t name = change.add.name ? strlen(change.add.name) : 0;
        put16(at + 4, static_cast<unsigned>(name));
        at[6] = static_cast<uint8_t>(change.add.send_core);
        at[7] = static_cast<uint8_t>(change.add.enable);
        if (name)
            memcpy(at + 8, change.add.name, name);
        break;
    }
    case XIRemoveMaster:
        put16(at + 4, static_cast<unsigned>(change.remove.deviceid));
        at[6] = static_cast<uint8_t>(change.remove.return_mode);
        if (change.remove.return_mode == XIAttachToMaster) {
            put16(at + 8, static_cast<unsigned>(change.remove.return_pointer));
            put16(at + 10, static_cast<unsigned>(change.remove.return_keyboard));
        }
        break;
    case XIAttachSlave:
        put16(at + 4, static_cast<unsigned>(change.attach.deviceid));
        put16(at + 6, static_cast<unsigned>(change.attach.new_master));
        break;
    case XIDetachSlave:
        put16(at + 4, static_cast<unsigned>(change.detach.deviceid));
        break;
    default:
        break;
    }
}

} // namespace

int32_t xiFixed1616(double value) {
    double scaled = std::trunc(value * 65536.0);
    if (!(std::fabs(scaled) < 9.0e18))
        return 0;
    auto low = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(scaled)));
    return static_cast<int32_t>(low);
}

void xiChangeDeviceProperty(Display* dpy, int opcode, int deviceId, Atom property, Atom type,
                            int format, int mode, const unsigned char* data, int units) {
    if (format != 8) {
        LOG_PROBLEM("WIP");
        return;
    }
    if (units < 0 || (units > 0 && !data)) {
        LOG_PROBLEM("UNE");
        return;
    }
    ChangeDevicePropertyRequest req{};
    req.reqType = static_cast<uint8_t>(opcode);
    req.xiReqType = XIRAW_CHANGE_DEVICE_PROPERTY;
    req.property = static_cast<uint32_t>(property);
    req.type = static_cast<uint32_t>(type);
    req.deviceid = static_cast<uint8_t>(deviceId);
    req.format = static_cast<uint8_t>(format);
    req.mode = static_cast<uint8_t>(mode);
    req.units = static_cast<uint32_t>(units);
    sendRequest(dpy, &req, sizeof req, data, static_cast<size_t>(units));
}

int xiWarpPointer(Display* dpy, int opcode, int deviceId, Window sourceWindow,
                  Window destinationWindow, unsigned sourceWidth, double sourceX, double sourceY,
                  double destinationX, double destinationY, unsigned sourceHeight) {
    WarpPointerRequest req{};
    req.reqType = static_cast<uint8_t>(opcode);
    req.xiReqType = XIRAW_WARP_POINTER;
    req.sourceWindow = static_cast<uint32_t>(sourceWindow);
    req.destinationWindow = static_cast<uint32_t>(destinationWindow);
    req.sourceX = xiFixed1616(sourceX);
    req.sourceY = xiFixed1616(sourceY);
    req.sourceWidth = static_cast<uint16_t>(sourceWidth);
    req.sourceHeight = static_cast<uint16_t>(sourceHeight);
    req.destinationX = xiFixed1616(destinationX);
    req.destinationY = xiFixed1616(destinationY);
    req.deviceid = static_cast<uint16_t>(deviceId);
    sendRequest(dpy, &req, sizeof req, nullptr, 0);
    return 0;
}

int xiChangeCursor(Display* dpy, int opcode, int deviceId, Window window, Cursor cursor) {
    ChangeCursorRequest req{};
    req.reqType = static_cast<uint8_t>(opcode);
    req.xiReqType = XIRAW_CHANGE_CURSOR;
    req.window = static_cast<uint32_t>(window);
    req.cursor = static_cast<uint32_t>(cursor);
    req.deviceid = static_cast<uint16_t>(deviceId);
    sendRequest(dpy, &req, sizeof req, nullptr, 0);
    return 0;
}

int xiChangeHierarchy(Display* dpy, int opcode, const XIAnyHierarchyChangeInfo* changes,
                      int count) {
    if (count <= 0)
        return Success;
    if (static_cast<size_t>(count) > MAX_CHANGES)
        return STATUS_BAD_VALUE;
    // Everything is checked before the request takes room in the buffer.
    size_t total = 0;
    for (int i = 0; i < count; i++) {
        size_t size = recordSize(changes[i]);
        if (size == 0)
            return STATUS_BAD_VALUE;
        total += size;
    }
    ChangeHierarchyRequest req{};
    req.reqType = static_cast<uint8_t>(opcode);
    req.xiReqType = XIRAW_CHANGE_HIERARCHY;
    req.changeCount = static_cast<uint8_t>(count);
    auto* records = static_cast<uint8_t*>(calloc(1, total));
    if (!records)
        return STATUS_BAD_ALLOC;
    uint8_t* at = records;
    for (int i = 0; i < count; i++) {
        size_t size = recordSize(changes[i]);
        writeRecord(at, changes[i], size);
        at += size;
    }
    bool sent = sendRequest(dpy, &req, sizeof req, records, total);
    free(records);
    return sent ? Success : STATUS_BAD_LENGTH;
}

int xiQueryVersion(Display* dpy, int opcode, int* major, int* minor) {
    QueryVersionRequest req{};
    req.reqType = static_cast<uint8_t>(opcode);
    req.xiReqType = XIRAW_QUERY_VERSION;
    req.majorVersion = static_cast<uint16_t>(*major);
    req.minorVersion = static_cast<uint16_t>(*minor);
    LockDisplay(dpy);
    queueRequest(dpy, &req, sizeof req, requestForm(dpy, sizeof req), nullptr, 0);
    xReply rep{};
    Status ok = _XReply(dpy, &rep, 0, xTrue);
    UnlockDisplay(dpy);
    SyncHandle();
    if (!ok)
        return STATUS_BAD_IMPLEMENTATION;
    uint16_t serverMajor = 0, serverMinor = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&rep);
    memcpy(&serverMajor, bytes + 8, sizeof serverMajor);
    memcpy(&serverMinor, bytes + 10, sizeof serverMinor);
    *major = serverMajor;
    *minor = serverMinor;
    return Success;
}
