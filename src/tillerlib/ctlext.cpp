// Client of the maker's control extension: per-display records and the
// hand-built requests.
#include "tillerlib/ctlext.h"

#include "tillerlib/extrequest.h"

#include <X11/Xlibint.h>

#include <cstdint>
#include <cstring>

namespace {

// XInput event offsets from the server's first XInput event code.
constexpr int XI_DEVICE_VALUATOR = 0;
constexpr int XI_DEVICE_KEY_PRESS = 1;
constexpr int XI_DEVICE_KEY_RELEASE = 2;
constexpr int XI_DEVICE_BUTTON_PRESS = 3;
constexpr int XI_DEVICE_BUTTON_RELEASE = 4;
constexpr int XI_DEVICE_MOTION = 5;
constexpr int XI_PROXIMITY_IN = 8;
constexpr int XI_PROXIMITY_OUT = 9;

constexpr uint8_t DEVICE_HAS_VALUATORS = 0x80;
constexpr int AXES_PER_RECORD = 6;

// QueryVersion request, 8 bytes.
struct CtlQueryVersionRequest {
    uint8_t reqType;
    uint8_t ctlReqType;
    uint16_t length;
    uint8_t majorVersion;
    uint8_t pad0;
    uint16_t minorVersion;
};
static_assert(sizeof(CtlQueryVersionRequest) == 8);

// QueryVersion reply, 32 bytes.
struct CtlQueryVersionReply {
    uint8_t type;
    uint8_t majorVersion;
    uint16_t sequence;
    uint32_t length;
    uint16_t minorVersion;
    uint16_t pad0;
    uint32_t pad1[5];
};
static_assert(sizeof(CtlQueryVersionReply) == sizeof(xReply));

ExtensionRecords ctlRecords = {CTL_EXTENSION_NAME, {CTL_EXTENSION_NAME, extensionRecordFree}};

// A record's data: the server's first XInput event code, 0 without XInput.
XPointer xinputBaseOf(Display* dpy) {
    int opcode = 0, firstEvent = 0, firstError = 0;
    if (!XQueryExtension(dpy, "XInputExtension", &opcode, &firstEvent, &firstError))
        firstEvent = 0;
    return reinterpret_cast<XPointer>(static_cast<intptr_t>(firstEvent));
}

int xinputBase(const XExtDisplayInfo* info) {
    return static_cast<int>(reinterpret_cast<intptr_t>(info->data));
}

// The record when the server has the extension; otherwise reports it missing and gives null.
XExtDisplayInfo* ctlCheckedDisplay(Display* dpy) {
    XExtDisplayInfo* info = ctlFindDisplay(dpy);
    if (!XextHasExtension(info)) {
        XMissingExtension(dpy, CTL_EXTENSION_NAME);
        return nullptr;
    }
    return info;
}

// Queues a zeroed FakeInput request of the given event; display locked by the caller.
CtlFakeInputRequest* ctlQueueFakeInput(Display* dpy, XExtDisplayInfo* info, int type, int detail,
                                       unsigned long delay) {
    auto* req = static_cast<CtlFakeInputRequest*>(extensionRequestZeroed(
        dpy, info->codes->major_opcode, CTL_FAKE_INPUT, sizeof(CtlFakeInputRequest)));
    if (!req)
        return nullptr;
    req->type = static_cast<uint8_t>(type);
    req->detail = static_cast<uint8_t>(detail);
    req->time = static_cast<uint32_t>(delay);
    return req;
}

int ctlCoreEvent(Display* dpy, int type, int detail, Window root, int x, int y,
                 unsigned long delay) {
    XExtDisplayInfo* info = ctlCheckedDisplay(dpy);
    if (!info)
        return 0;
    LockDisplay(dpy);
    CtlFakeInputRequest* req = ctlQueueFakeInput(dpy, info, type, detail, delay);
    if (req) {
        req->root = static_cast<uint32_t>(root);
        req->rootX = static_cast<int16_t>(x);
        req->rootY = static_cast<int16_t>(y);
    }
    UnlockDisplay(dpy);
    SyncHandle();
    return 1;
}

// alwaysValuators: append the records (and bit 0x80) also for an axis count of 0.
int ctlDeviceEvent(Display* dpy, XDevice* device, int offset, int detail, int firstAxis,
                   const int* axes, int axisCount, bool alwaysValuators, unsigned long delay) {
    XExtDisplayInfo* info = ctlCheckedDisplay(dpy);
    if (!info)
        return 0;
    int base = xinputBase(info);
    if (base == 0)
        return 0;
    LockDisplay(dpy);
    CtlFakeInputRequest* req = ctlQueueFakeInput(dpy, info, base + offset, detail, delay);
    if (req) {
        req->deviceid = static_cast<uint8_t>(device->device_id);
        if (alwaysValuators || axisCount > 0)
            ctlAppendValuators(dpy, info, req, device, firstAxis, axes, axisCount);
    }
    UnlockDisplay(dpy);
    SyncHandle();
    return 1;
}

} // namespace

XExtDisplayInfo* ctlFindDisplay(Display* dpy) {
    return extensionRecordFind(ctlRecords, dpy, xinputBaseOf);
}

int ctlCloseDisplay(Display* dpy, XExtCodes*) {
    return extensionRecordRemove(ctlRecords, dpy);
}

int ctlQueryVersion(Display* dpy, int* eventBase, int* errorBase, int* major, int* minor) {
    XExtDisplayInfo* info = ctlFindDisplay(dpy);
    if (!XextHasExtension(info))
        return 0;
    LockDisplay(dpy);
    auto* req = static_cast<CtlQueryVersionRequest*>(extensionRequestZeroed(
        dpy, info->codes->major_opcode, CTL_QUERY_VERSION, sizeof(CtlQueryVersionRequest)));
    if (!req) {
        UnlockDisplay(dpy);
        return 0;
    }
    req->majorVersion = CTL_CLIENT_MAJOR;
    req->minorVersion = CTL_CLIENT_MINOR;
    CtlQueryVersionReply rep{};
    Status ok = _XReply(dpy, reinterpret_cast<xReply*>(&rep), 0, xTrue);
    UnlockDisplay(dpy);
    SyncHandle();
    if (!ok)
        return 0;
    *eventBase = info->codes->first_event;
    *errorBase = info->codes->first_error;
    *major = rep.majorVersion;
    *minor = rep.minorVersion;
    return 1;
}

int ctlFakeKey(Display* dpy, unsigned keycode, int press, unsigned long delay) {
    return ctlCoreEvent(dpy, press ? KeyPress : KeyRelease, static_cast<int>(keycode), None, 0, 0,
                        delay);
}

int ctlFakeButton(Display* dpy, unsigned button, int press, unsigned long delay) {
    return ctlCoreEvent(dpy, press ? ButtonPress : ButtonRelease, static_cast<int>(button), None, 0,
                        0, delay);
}

int ctlFakeMotion(Display* dpy, int screen, int x, int y, unsigned long delay) {
    // Looked up before the request so that a bad screen never indexes past the display's screens.
    Window root = screen >= 0 && screen < ScreenCount(dpy) ? RootWindow(dpy, screen) : None;
    return ctlCoreEvent(dpy, MotionNotify, 0, root, x, y, delay);
}

int ctlFakeRelativeMotion(Display* dpy, int dx, int dy, unsigned long delay) {
    return ctlCoreEvent(dpy, MotionNotify, 1, None, dx, dy, delay);
}

int ctlFakeDeviceKey(Display* dpy, XDevice* device, unsigned keycode, int press, const int* axes,
                     int axisCount, unsigned long delay) {
    return ctlDeviceEvent(dpy, device, press ? XI_DEVICE_KEY_PRESS : XI_DEVICE_KEY_RELEASE,
                          static_cast<int>(keycode), 0, axes, axisCount, false, delay);
}

int ctlFakeDeviceButton(Display* dpy, XDevice* device, unsigned button, int press, const int* axes,
                        int axisCount, unsigned long delay) {
    return ctlDeviceEvent(dpy, device, press ? XI_DEVICE_BUTTON_PRESS : XI_DEVICE_BUTTON_RELEASE,
                          static_cast<int>(button), 0, axes, axisCount, false, delay);
}

int ctlFakeDeviceMotion(Display* dpy, XDevice* device, int relative, int firstAxis, const int* axes,
                        int axisCount, unsigned long delay) {
    return ctlDeviceEvent(dpy, device, XI_DEVICE_MOTION, relative ? 1 : 0, firstAxis, axes,
                          axisCount, true, delay);
}

int ctlFakeDeviceProximity(Display* dpy, XDevice* device, int in, const int* axes, int axisCount,
                           unsigned long delay) {
    return ctlDeviceEvent(dpy, device, in ? XI_PROXIMITY_IN : XI_PROXIMITY_OUT, 0, 0, axes,
                          axisCount, false, delay);
}

void ctlAppendValuators(Display* dpy, XExtDisplayInfo* info, CtlFakeInputRequest* req,
                        XDevice* device, int firstAxis, const int* axes, int axisCount) {
    int count = axisCount > 0 ? axisCount : 0;
    int records = (count + AXES_PER_RECORD - 1) / AXES_PER_RECORD;
    // The request may leave the buffer with the first record sent as extra data, so it is
    // completed before anything is appended.
    req->deviceid |= DEVICE_HAS_VALUATORS;
    req->length = static_cast<uint16_t>(req->length + records * (sizeof(CtlValuatorRecord) / 4));
    for (int k = 0; k < records; k++) {
        CtlValuatorRecord record{};
        record.type = static_cast<uint8_t>(xinputBase(info) + XI_DEVICE_VALUATOR);
        record.deviceid = static_cast<uint8_t>(device->device_id);
        record.axisCount = static_cast<uint8_t>(count);
        record.firstAxis = static_cast<uint8_t>(firstAxis + k * AXES_PER_RECORD);
        int inRecord = count - k * AXES_PER_RECORD;
        if (inRecord > AXES_PER_RECORD)
            inRecord = AXES_PER_RECORD;
        for (int i = 0; i < inRecord; i++)
            record.values[i] = axes[k * AXES_PER_RECORD + i];
        if (dpy->bufptr + sizeof record <= dpy->bufmax) {
            std::memcpy(dpy->bufptr, &record, sizeof record);
            dpy->bufptr += sizeof record;
        } else {
            _XSend(dpy, reinterpret_cast<const char*>(&record), sizeof record);
        }
    }
}
