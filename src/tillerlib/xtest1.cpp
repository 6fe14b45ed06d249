// Client of XTestExtension1: per-display records, action packing, the hand-built requests and the
// acknowledgement wait.
#include "tillerlib/xtest1.h"

#include "tillerlib/displayrecords.h"
#include "tillerlib/extrequest.h"
#include "runtime/durations.h"
#include "runtime/logging.h"
#include "runtime/tmptext.h"
#include "xconn/wirebytes.h"

#include <X11/Xlibint.h>

#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char UNIT[] = "XTestExt1";

// The library's device arguments for the core pointer and keyboard, which a server without XInput
// leaves in place of XInput ids; XTestExtension1 has no device number for them.
constexpr int CORE_POINTER_DEVICE = 256;
constexpr int CORE_KEYBOARD_DEVICE = 257;

// Action headers: device number in the high nibble, action type in the low two bits.
constexpr unsigned char ACTION_KEY = 1;
constexpr unsigned char ACTION_MOTION = 2;
constexpr unsigned char ACTION_JUMP = 3;
constexpr unsigned char ACTION_KEY_UP = 4;
constexpr unsigned char MOTION_DX_NEGATIVE = 4;
constexpr unsigned char MOTION_DY_NEGATIVE = 8;
constexpr unsigned char ACTION_DELAY = 0xF0;
constexpr int MAX_MOTION_STEP = 15;

constexpr int KEY_ACTION_SIZE = 4;
constexpr int MOTION_ACTION_SIZE = 4;
constexpr int JUMP_ACTION_SIZE = 8;
constexpr int DELAY_ACTION_SIZE = 8;

// FakeInput request, 72 bytes.
struct FakeInputRequest {
    uint8_t reqType;
    uint8_t xtReqType;
    uint16_t length;
    uint32_t ack;
    unsigned char actions[XTEST1_ACTION_LIST_SIZE];
};
static_assert(sizeof(FakeInputRequest) == 72);

// GetInput request, 8 bytes.
struct GetInputRequest {
    uint8_t reqType;
    uint8_t xtReqType;
    uint16_t length;
    uint32_t mode;
};
static_assert(sizeof(GetInputRequest) == 8);

// StopInput, Reset and QueryInputSize: the bare 4-byte header.
struct PlainRequest {
    uint8_t reqType;
    uint8_t xtReqType;
    uint16_t length;
};
static_assert(sizeof(PlainRequest) == 4);

struct QueryInputSizeReply {
    uint8_t type;
    uint8_t pad0;
    uint16_t sequence;
    uint32_t length;
    uint32_t size;
    uint32_t pad1[5];
};
static_assert(sizeof(QueryInputSizeReply) == sizeof(xReply));

unsigned ackTimeoutMs = XTEST1_ACK_TIMEOUT_MS;

constexpr DisplayRecordKind XTEST1_RECORD = {XTEST1_EXTENSION_NAME, xtest1FreeDisplayRecord};

// The display's record if it has one; never makes one.
const XTestExt1Display* findRecord(Display* dpy) {
    return static_cast<const XTestExt1Display*>(displayRecordFind(dpy, &XTEST1_RECORD));
}

using xwire::put16;
using xwire::put32;

int sendPlainRequest(Display* dpy, int minor) {
    XTestExt1Display* rec = xtest1DisplayRecord(dpy);
    if (!rec)
        return -1;
    LockDisplay(dpy);
    void* req = extensionRequestZeroed(dpy, rec->majorOpcode, minor, sizeof(PlainRequest));
    UnlockDisplay(dpy);
    SyncHandle();
    return req ? 0 : -1;
}

// Waits up to the acknowledgement time-out, keeping every other event queued.
int waitForAck(Display* dpy) {
    uint64_t start = monotonicMs();
    for (;;) {
        XEvent event;
        if (XCheckIfEvent(dpy, &event, xtest1IsAckEvent, nullptr))
            return 0;
        uint64_t elapsed = monotonicMs() - start;
        if (elapsed >= ackTimeoutMs)
            break;
        pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(ackTimeoutMs - elapsed)) < 0 && errno != EINTR)
            break;
    }
    logProblem(tmpPrintf("No XTestExtension1 acknowledgement from display %s within %s",
                         DisplayString(dpy), millisText(ackTimeoutMs)),
               UNIT, __LINE__);
    return -1;
}

// Refuses a device number outside 0-15. The core-device arguments mean the server gave no XInput id
// for the core devices: that is logged once per display, so that input lost for it shows in the
// log.
int refuseDevice(Display* dpy, int device) {
    if (device == CORE_POINTER_DEVICE || device == CORE_KEYBOARD_DEVICE) {
        XTestExt1Display* rec = xtest1DisplayRecord(dpy);
        if (rec && !rec->coreDeviceReported) {
            rec->coreDeviceReported = true;
            logProblem(
                tmpPrintf(
                    "No XTestExtension1 device number for the core %s on display %s (no XInput "
                    "ids); its input is not sent",
                    device == CORE_POINTER_DEVICE ? "pointer" : "keyboard", DisplayString(dpy)),
                UNIT, __LINE__);
        }
    }
    return -1;
}

int packKeyAction(Display* dpy, unsigned char header, unsigned code, unsigned delay) {
    unsigned char action[KEY_ACTION_SIZE] = {header, static_cast<unsigned char>(code), 0, 0};
    put16(action + 2, delay);
    return xtest1PackAction(dpy, action, sizeof action);
}

} // namespace

XTestExt1Display* xtest1DisplayRecord(Display* dpy) {
    return displayRecordFindOrAdd<XTestExt1Display>(dpy, &XTEST1_RECORD, [](Display* d) {
        XExtCodes* codes = XInitExtension(d, XTEST1_EXTENSION_NAME);
        if (!codes)
            return static_cast<XTestExt1Display*>(nullptr);
        auto* rec = static_cast<XTestExt1Display*>(std::calloc(1, sizeof(XTestExt1Display)));
        if (!rec)
            return rec;
        rec->display = d;
        rec->majorOpcode = codes->major_opcode;
        rec->inputActionType = codes->first_event;
        rec->fakeAckType = codes->first_event + 1;
        // Without a converter the X library drops the acknowledgement and the wait for it never
        // ends.
        XESetWireToEvent(d, rec->inputActionType, XTestWireToEvent);
        XESetWireToEvent(d, rec->fakeAckType, XTestWireToEvent);
        return rec;
    });
}

void xtest1FreeDisplayRecord(Display*, void* record) {
    std::free(record);
}

int xtest1QueryInputSize(Display* dpy, unsigned long* size) {
    XTestExt1Display* rec = xtest1DisplayRecord(dpy);
    if (!rec)
        return -1;
    LockDisplay(dpy);
    void* req = extensionRequestZeroed(dpy, rec->majorOpcode, XTEST1_QUERY_INPUT_SIZE,
                                       sizeof(PlainRequest));
    QueryInputSizeReply rep{};
    Status ok = req && _XReply(dpy, reinterpret_cast<xReply*>(&rep), 0, xTrue);
    UnlockDisplay(dpy);
    SyncHandle();
    if (!ok)
        return -1;
    *size = rep.size;
    return 0;
}

int xtest1FakeInput(Display* dpy, const unsigned char* actions, int length, int ack) {
    if (length < 0 || length > XTEST1_ACTION_LIST_SIZE)
        return -1;
    XTestExt1Display* rec = xtest1DisplayRecord(dpy);
    if (!rec)
        return -1;
    LockDisplay(dpy);
    auto* req = static_cast<FakeInputRequest*>(
        extensionRequestZeroed(dpy, rec->majorOpcode, XTEST1_FAKE_INPUT, sizeof(FakeInputRequest)));
    if (req) {
        req->ack = ack ? 1 : 0;
        std::memcpy(req->actions, actions, static_cast<size_t>(length));
    }
    UnlockDisplay(dpy);
    SyncHandle();
    return req ? 0 : -1;
}

int xtest1SendActions(Display* dpy, const unsigned char* actions, int length, int ack) {
    XTestExt1Display* rec = xtest1DisplayRecord(dpy);
    if (!rec || xtest1FakeInput(dpy, actions, length, ack) != 0)
        return -1;
    XFlush(dpy);
    rec->actionIndex = 0;
    if (!ack)
        return 0;
    if (waitForAck(dpy) != 0)
        return -1;
    rec->actionCount = 0;
    return 0;
}

int xtest1PackAction(Display* dpy, const unsigned char* action, int size) {
    if (size <= 0 || size > XTEST1_ACTION_LIST_SIZE)
        return -1;
    XTestExt1Display* rec = xtest1DisplayRecord(dpy);
    if (!rec)
        return -1;
    if (rec->actionArraySize == 0) {
        unsigned long inputSize = 0;
        if (xtest1QueryInputSize(dpy, &inputSize) != 0 || inputSize == 0) {
            // One action per acknowledgement is slow but never overruns the server.
            logProblem(
                tmpPrintf(
                    "No XTestExtension1 input size from display %s; sending one action at a time",
                    DisplayString(dpy)),
                UNIT, __LINE__);
            inputSize = 1;
        }
        rec->actionArraySize = inputSize;
    }
    int result = 0;
    if (rec->actionIndex + size > XTEST1_ACTION_LIST_SIZE ||
        rec->actionCount + 1 >= rec->actionArraySize) {
        int ack = rec->actionCount >= rec->actionArraySize ? 1 : 0;
        // An empty list with no acknowledgement due (the first action at an input size of 1) is not
        // sent.
        if (rec->actionIndex != 0 || ack)
            result = xtest1SendActions(dpy, rec->actionBuffer, rec->actionIndex, ack);
        // Also after a failed send: the action must fit.
        rec->actionIndex = 0;
    }
    std::memcpy(rec->actionBuffer + rec->actionIndex, action, static_cast<size_t>(size));
    rec->actionIndex += size;
    rec->actionCount++;
    return result;
}

int xtest1PackDelay(Display* dpy, unsigned* delay) {
    if (!xtest1DisplayRecord(dpy))
        return -1;
    if (*delay <= XTEST1_MAX_ACTION_DELAY)
        return 0;
    unsigned char action[DELAY_ACTION_SIZE] = {ACTION_DELAY, 0, 0, 0, 0, 0, 0, 0};
    put32(action + 4, *delay);
    *delay = 0;
    return xtest1PackAction(dpy, action, sizeof action);
}

int xtest1MovePointer(Display* dpy, int device, const unsigned* delays, const int* xs,
                      const int* ys, int count) {
    if (device < 0 || device > XTEST1_MAX_DEVICE)
        return refuseDevice(dpy, device);
    XTestExt1Display* rec = xtest1DisplayRecord(dpy);
    if (!rec || count < 0)
        return -1;
    for (int i = 0; i < count; i++) {
        unsigned delay = delays[i];
        if (xtest1PackDelay(dpy, &delay) != 0)
            return -1;
        int dx = xs[i] - rec->currentX;
        int dy = ys[i] - rec->currentY;
        rec->currentX = xs[i];
        rec->currentY = ys[i];
        auto header = static_cast<unsigned char>(device << 4);
        int result;
        if (std::abs(dx) <= MAX_MOTION_STEP && std::abs(dy) <= MAX_MOTION_STEP) {
            header |= ACTION_MOTION;
            if (dx < 0)
                header |= MOTION_DX_NEGATIVE;
            if (dy < 0)
                header |= MOTION_DY_NEGATIVE;
            unsigned char action[MOTION_ACTION_SIZE] = {
                header, static_cast<unsigned char>(std::abs(dx) | std::abs(dy) << 4), 0, 0};
            put16(action + 2, delay);
            result = xtest1PackAction(dpy, action, sizeof action);
        } else {
            unsigned char action[JUMP_ACTION_SIZE] = {
                static_cast<unsigned char>(header | ACTION_JUMP), 0};
            put16(action + 2, static_cast<unsigned>(xs[i]));
            put16(action + 4, static_cast<unsigned>(ys[i]));
            put16(action + 6, delay);
            result = xtest1PackAction(dpy, action, sizeof action);
        }
        if (result != 0)
            return -1;
    }
    return 0;
}

int xtest1KeyOrButton(Display* dpy, int device, unsigned delay, unsigned code, int action) {
    if (device < 0 || device > XTEST1_MAX_DEVICE)
        return refuseDevice(dpy, device);
    if (code > 255 ||
        (action != XTEST1_PRESS && action != XTEST1_RELEASE && action != XTEST1_STROKE))
        return -1;
    if (!xtest1DisplayRecord(dpy))
        return -1;
    auto down = static_cast<unsigned char>(device << 4 | ACTION_KEY);
    auto up = static_cast<unsigned char>(down | ACTION_KEY_UP);
    if (xtest1PackDelay(dpy, &delay) != 0)
        return -1;
    switch (action) {
    case XTEST1_PRESS:
        return packKeyAction(dpy, down, code, delay);
    case XTEST1_RELEASE:
        return packKeyAction(dpy, up, code, delay);
    default:
        if (packKeyAction(dpy, down, code, delay) != 0)
            return -1;
        return packKeyAction(dpy, up, code, XTEST1_STROKE_DELAY);
    }
}

int xtest1PressButton(Display* dpy, int device, unsigned delay, unsigned button, int action) {
    if (button > 7)
        return -1;
    return xtest1KeyOrButton(dpy, device, delay, button, action);
}

int xtest1PressKey(Display* dpy, int device, unsigned delay, unsigned keycode, int action) {
    if (keycode < 8 || keycode > 255)
        return -1;
    return xtest1KeyOrButton(dpy, device, delay, keycode, action);
}

int xtest1Flush(Display* dpy) {
    XTestExt1Display* rec = xtest1DisplayRecord(dpy);
    if (!rec)
        return -1;
    if (rec->actionIndex == 0)
        return 0;
    return xtest1SendActions(dpy, rec->actionBuffer, rec->actionIndex, 1);
}

Bool xtest1IsAckEvent(Display* dpy, XEvent* event, XPointer) {
    const XTestExt1Display* rec = findRecord(dpy);
    return rec && event->type == rec->fakeAckType ? True : False;
}

Bool XTestWireToEvent(Display* dpy, XEvent* event, xEvent* wire) {
    int type = wire->u.u.type & 0x7f;
    std::memset(event, 0, sizeof *event);
    const XTestExt1Display* rec = findRecord(dpy);
    if (rec && type == rec->inputActionType) {
        auto* action = reinterpret_cast<XTestExt1ActionEvent*>(event);
        action->type = type;
        action->send_event = (wire->u.u.type & 0x80) != 0;
        action->display = dpy;
        std::memcpy(action->actions, reinterpret_cast<const unsigned char*>(wire) + 4,
                    XTEST1_EVENT_ACTIONS_SIZE);
    } else if (rec && type == rec->fakeAckType) {
        auto* ack = reinterpret_cast<XTestExt1AckEvent*>(event);
        ack->type = type;
        ack->send_event = (wire->u.u.type & 0x80) != 0;
        ack->display = dpy;
    } else {
        event->type = type;
        event->xany.display = dpy;
        logEntry(logCat.error, UNIT, __LINE__,
                 logFormat("XTestWireToEvent(): unknown wire event %d", type));
    }
    return True;
}

int xtest1Reset(Display* dpy) {
    return sendPlainRequest(dpy, XTEST1_RESET);
}

int xtest1StopInput(Display* dpy) {
    return sendPlainRequest(dpy, XTEST1_STOP_INPUT);
}

int xtest1GetInput(Display* dpy, int mode) {
    XTestExt1Display* rec = xtest1DisplayRecord(dpy);
    if (!rec)
        return -1;
    LockDisplay(dpy);
    auto* req = static_cast<GetInputRequest*>(
        extensionRequestZeroed(dpy, rec->majorOpcode, XTEST1_GET_INPUT, sizeof(GetInputRequest)));
    if (req)
        req->mode = static_cast<uint32_t>(mode);
    UnlockDisplay(dpy);
    SyncHandle();
    return req ? 0 : -1;
}

unsigned xtest1SetAckTimeout(unsigned ms) {
    unsigned previous = ackTimeoutMs;
    ackTimeoutMs = ms;
    return previous;
}
