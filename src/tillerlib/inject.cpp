// Input injection through the operations of the Target's method: the control extension, XTEST,
// XTestExtension1 or synthetic events.
#include "tillerlib/inject.h"

#include "runtime/errortext.h"
#include "tillerlib/capabilities.h"
#include "tillerlib/devices.h"
#include "tillerlib/display.h"
#include "tillerlib/keymap.h"
#include "tillerlib/keystate.h"
#include "tillerlib/methods.h"
#include "tillerlib/sparekeys.h"
#include "tillerlib/target.h"
#include "runtime/logging.h"

#include <X11/extensions/XInput.h>

#include <cstring>

// After the standard headers, whose names the X library's min and max macros would break.
#include "tillerlib/extrequest.h"

namespace {

constexpr unsigned LAST_BUTTON = 20;

bool validScreen(Display* display, int screen) {
    return screen >= 0 && screen < ScreenCount(display);
}

uint64_t paramMs(const Target* target, int index) {
    int value = target->params[index];
    return value > 0 ? static_cast<uint64_t>(value) : 0;
}

// injectButton once its Target has CAP_INJECT.
ErrorText pressButton(Target* target, int device, unsigned button, int press) {
    Display* display = target->display;
    targetTrace(target, "%s %s button %u...", press ? "Pressing" : "Releasing",
                deviceName(display, device), button);
    if (button == 0 || static_cast<long long>(button) > target->params[PARAM_BUTTON_COUNT])
        return targetErrorText(display, "No %s button #%d", deviceName(display, device),
                               static_cast<int>(button));
    if (device != DEVICE_MOUSE) {
        LOG_PROBLEM("WIP");
        targetFlushIfAsked(target);
        return nullptr;
    }
    if (const InjectionMethodOps* method = injectionMethodOf(target)) {
        if (ErrorText error = method->button(target, button, press))
            return error;
    }
    if (press && target->params[PARAM_BELL_ON_BUTTON_PRESS] == 1)
        deviceRingBell(display, DEVICE_KEYBOARD, 600, 30, 100);
    targetFlushIfAsked(target);
    return nullptr;
}

// injectKey once its Target has CAP_INJECT.
ErrorText pressKey(Target* target, int device, unsigned keycode, int press) {
    Display* display = target->display;
    if (device != DEVICE_KEYBOARD) {
        LOG_PROBLEM("WIP");
        targetFlushIfAsked(target);
        return nullptr;
    }
    if (const InjectionMethodOps* method = injectionMethodOf(target)) {
        if (ErrorText error = method->key(target, keycode, press))
            return error;
    }
    if (press && target->params[PARAM_BELL_ON_KEY_PRESS] == 1)
        deviceRingBell(display, device, 300, 30, 100);
    targetFlushIfAsked(target);
    return nullptr;
}

ErrorText click(Target* target, int device, unsigned button) {
    if (ErrorText error = pressButton(target, device, button, 1))
        return error;
    targetSleep(target, paramMs(target, PARAM_CLICK_HOLD_TIME));
    return pressButton(target, device, button, 0);
}

// The click operations: the preamble, the trace, then count clicks with the gap parameter between
// them; a lone click counts in the statistics.
ErrorText clicks(Display* display, int device, unsigned button, const char* verb, int count,
                 int gapParam) {
    ErrorText error;
    Target* target = targetAttached(display, CAP_INJECT, &error);
    if (!target)
        return error;
    targetTrace(target, "%s %s button %u...", verb, deviceName(display, device), button);
    for (int i = 0; i < count; i++) {
        if (i > 0)
            targetSleep(target, paramMs(target, gapParam));
        if ((error = click(target, device, button)))
            return error;
    }
    if (count == 1)
        targetStats.buttons++;
    return nullptr;
}

ErrorText setKeyVector(Display* display, int device, const char keys[32], int press) {
    int first = keymapMinKeycode(display, device);
    int last = keymapMaxKeycode(display, device);
    for (int keycode = first; keycode <= last && keycode < 256; keycode++) {
        if (!((static_cast<unsigned char>(keys[keycode / 8]) >> (keycode % 8)) & 1))
            continue;
        if (ErrorText error = injectKey(display, device, static_cast<unsigned>(keycode), press))
            return error;
    }
    return nullptr;
}

ErrorText setModifierKeys(Display* display, int device, unsigned mask, int press) {
    for (int row = 0; row < 8; row++) {
        if (!(mask & (1u << row)))
            continue;
        unsigned keycode = keymapKeycodeForModifier(display, device, row, nullptr);
        if (!keycode)
            continue;
        if (ErrorText error = injectKey(display, device, keycode, press))
            return error;
    }
    return nullptr;
}

ErrorText setButtons(Display* display, int device, unsigned mask, int press) {
    for (unsigned button = 1; button <= LAST_BUTTON; button++) {
        if (!(mask & injectButtonBit(button)))
            continue;
        if (ErrorText error = injectButton(display, device, button, press))
            return error;
    }
    return nullptr;
}

} // namespace

ErrorText injectMotion(Target* target, int device, int screen, int x, int y, int flush) {
    Display* display = target->display;
    if (device != DEVICE_MOUSE && (device < 0 || device > DEVICE_ID_MAX)) {
        LOG_PROBLEM("WIP");
        return nullptr;
    }
    const InjectionMethodOps* method = injectionMethodOf(target);
    if (!method)
        return nullptr;
    if (device == DEVICE_MOUSE) {
        if (!method->pointerMotion(target, screen, x, y))
            return nullptr;
    } else {
        bool sent = false;
        if (ErrorText error = method->deviceMotion(target, device, x, y, &sent))
            return error;
        if (!sent)
            return nullptr;
    }
    if (flush == 1 && target->params[PARAM_FLUSH_EACH_OPERATION])
        displaySendOutput(display);
    targetStats.motions++;
    return nullptr;
}

ErrorText injectMoveTo(Display* display, int device, int screen, int x, int y, int flush) {
    ErrorText error;
    Target* target = targetAttached(display, CAP_INJECT, &error);
    if (!target)
        return error;
    targetTrace(target, "Moving %s to %d,%d...", deviceName(display, device), x, y);
    int stepDelay = target->params[PARAM_MOTION_STEP_DELAY];
    Window root = None, child = None;
    int currentX = 0, currentY = 0, windowX = 0, windowY = 0;
    unsigned mask = 0;
    if (stepDelay == 0 || !validScreen(display, screen) ||
        !XQueryPointer(display, RootWindow(display, screen), &root, &child, &currentX, &currentY,
                       &windowX, &windowY, &mask))
        return injectMotion(target, device, screen, x, y, flush);
    // Diagonal until one coordinate is reached, then straight; always at least one move.
    do {
        if (currentX != x)
            currentX += currentX < x ? 1 : -1;
        if (currentY != y)
            currentY += currentY < y ? 1 : -1;
        if ((error = injectMotion(target, device, screen, currentX, currentY, flush)))
            return error;
        targetSleep(target, paramMs(target, PARAM_MOTION_STEP_DELAY));
    } while (currentX != x || currentY != y);
    return nullptr;
}

ErrorText injectMoveToCentre(Display* display, int device, int screen, int flush) {
    if (!validScreen(display, screen)) {
        LOG_PROBLEM("UNE");
        return nullptr;
    }
    return injectMoveTo(display, device, screen, DisplayWidth(display, screen) / 2,
                        DisplayHeight(display, screen) / 2, flush);
}

ErrorText injectMoveBy(Display* display, int device, int dx, int dy) {
    if (device == DEVICE_MOUSE)
        XWarpPointer(display, None, None, 0, 0, 0, 0, dx, dy);
    else
        LOG_PROBLEM("WIP");
    targetFlushIfAsked(display);
    return nullptr;
}

ErrorText injectMoveToWindowPoint(Display* display, int device, Window window, int x, int y) {
    if (device == DEVICE_MOUSE)
        XWarpPointer(display, None, window, 0, 0, 0, 0, x, y);
    else
        LOG_PROBLEM("WIP");
    targetFlushIfAsked(display);
    return nullptr;
}

ErrorText injectButton(Display* display, int device, unsigned button, int press) {
    ErrorText error;
    Target* target = targetAttached(display, CAP_INJECT, &error);
    if (!target)
        return error;
    return pressButton(target, device, button, press);
}

ErrorText injectButtonPress(Display* display, int device, unsigned button) {
    return injectButton(display, device, button, 1);
}

ErrorText injectButtonRelease(Display* display, int device, unsigned button) {
    return injectButton(display, device, button, 0);
}

ErrorText injectKey(Display* display, int device, unsigned keycode, int press) {
    ErrorText error;
    Target* target = targetAttached(display, CAP_INJECT, &error);
    if (!target)
        return error;
    return pressKey(target, device, keycode, press);
}

ErrorText injectKeyPress(Display* display, int device, unsigned keycode) {
    return injectKey(display, device, keycode, 1);
}

ErrorText injectKeyRelease(Display* display, int device, unsigned keycode) {
    return injectKey(display, device, keycode, 0);
}

unsigned deviceButtonMask(Display* display, int device) {
    if (device != DEVICE_MOUSE) {
        LOG_PROBLEM("WIP");
        return 0;
    }
    int x = 0, y = 0;
    return injectionPointerPosition(display, &x, &y) & INJECT_HELD_BUTTONS_MASK;
}

namespace {

// The pointer's answer taken on its way while the keyboard's is waited for.
struct PointerAnswer {
    unsigned long sequence;
    bool answered;
    unsigned mask;
};

Bool takePointerAnswer(Display* dpy, xReply* reply, char* buffer, int length, XPointer data) {
    auto* answer = reinterpret_cast<PointerAnswer*>(data);
    if (dpy->last_request_read != answer->sequence)
        return False;
    // An error goes to the error handling as for any request.
    if (reply->generic.type == X_Error)
        return False;
    xQueryPointerReply room;
    auto* pointer = reinterpret_cast<xQueryPointerReply*>(
        _XGetAsyncReply(dpy, reinterpret_cast<char*>(&room), reply, buffer, length,
                        (SIZEOF(xQueryPointerReply) - SIZEOF(xReply)) >> 2, True));
    answer->mask = pointer->mask;
    answer->answered = true;
    return True;
}

} // namespace

void deviceHeldInput(Display* dpy, unsigned* buttons, char keys[32]) {
    *buttons = 0;
    memset(keys, 0, 32);
    PointerAnswer answer{0, false, 0};
    _XAsyncHandler handler;
    LockDisplay(dpy);
    asyncHandlerPush(dpy, &handler, takePointerAnswer, &answer);
    xResourceReq* pointerRequest;
    GetResReq(QueryPointer, DefaultRootWindow(dpy), pointerRequest);
    answer.sequence = dpy->request;
    xReq* keysRequest;
    GetEmptyReq(QueryKeymap, keysRequest);
    (void)keysRequest;
    (void)pointerRequest;
    xQueryKeymapReply reply;
    if (_XReply(dpy, reinterpret_cast<xReply*>(&reply),
                (SIZEOF(xQueryKeymapReply) - SIZEOF(xReply)) >> 2, xTrue))
        memcpy(keys, &reply.map[0], 32);
    DeqAsyncHandler(dpy, &handler);
    UnlockDisplay(dpy);
    SyncHandle();
    if (answer.answered)
        *buttons = answer.mask & INJECT_HELD_BUTTONS_MASK;
}

void deviceHeldInputAsk(Display* display, bool buttons, bool keys, unsigned* mask, KeySym* key) {
    *mask = 0;
    *key = NoSymbol;
    if (buttons && keys) {
        char down[32];
        deviceHeldInput(display, mask, down);
        *key = keymapFirstPressedKeyOf(display, down);
    } else if (buttons) {
        *mask = deviceButtonMask(display, DEVICE_MOUSE);
    } else if (keys) {
        *key = keymapFirstPressedKey(display, DEVICE_KEYBOARD);
    }
}

ErrorText injectSetButtonMask(Display* display, int device, unsigned wanted) {
    ErrorText error;
    Target* target = targetAttached(display, CAP_INJECT, &error);
    if (!target)
        return error;
    unsigned held = deviceButtonMask(display, device);
    if (held == wanted)
        return nullptr;
    for (unsigned button = 1; button <= LAST_BUTTON; button++) {
        unsigned bit = injectButtonBit(button);
        if ((wanted & bit) && !(held & bit))
            error = pressButton(target, device, button, 1);
        else if ((held & bit) && !(wanted & bit))
            error = pressButton(target, device, button, 0);
        if (error)
            return error;
    }
    return nullptr;
}

ErrorText injectReleaseButtons(Display* display, int device) {
    return injectSetButtonMask(display, device, 0);
}

ErrorText injectPressAllButtons(Display* display, int device) {
    return injectSetButtonMask(display, device, INJECT_ALL_BUTTONS_MASK);
}

ErrorText injectPressButtonMask(Display* display, int device, unsigned mask) {
    return setButtons(display, device, mask, 1);
}

ErrorText injectReleaseButtonMask(Display* display, int device, unsigned mask) {
    return setButtons(display, device, mask, 0);
}

ErrorText injectSetKeymap(Display* display, int device, const char wanted[32]) {
    char keys[32];
    if (ErrorText error = keymapQueryKeys(display, device, keys))
        return error;
    for (unsigned byte = 0; byte < 32; byte++) {
        unsigned differ = static_cast<unsigned char>(keys[byte] ^ wanted[byte]);
        for (unsigned bit = 0; differ && bit < 8; bit++) {
            if (!(differ & (1u << bit)))
                continue;
            int press = (static_cast<unsigned char>(wanted[byte]) >> bit) & 1;
            if (ErrorText error = injectKey(display, device, 8 * byte + bit, press))
                return error;
        }
    }
    return nullptr;
}

ErrorText injectReleaseKeys(Display* display, int device) {
    const char none[32] = {};
    if (ErrorText error = injectSetKeymap(display, device, none))
        return error;
    if (ErrorText error = targetResetInputState(display))
        return error;
    // Nothing is held now: every spare keycode lent goes back.
    spareKeysGiveBack(display);
    return nullptr;
}

ErrorText injectPressAllKeys(Display* display, int device) {
    char all[32];
    memset(all, 0xff, sizeof all);
    return injectSetKeymap(display, device, all);
}

ErrorText injectPressKeyVector(Display* display, int device, const char keys[32]) {
    return setKeyVector(display, device, keys, 1);
}

ErrorText injectReleaseKeyVector(Display* display, int device, const char keys[32]) {
    return setKeyVector(display, device, keys, 0);
}

ErrorText injectPressModifierKeys(Display* display, int device, unsigned mask) {
    return setModifierKeys(display, device, mask, 1);
}

ErrorText injectReleaseModifierKeys(Display* display, int device, unsigned mask) {
    return setModifierKeys(display, device, mask, 0);
}

ErrorText injectReleaseAll(Display* display) {
    // A display the library never injected into has nothing of ours held.
    const Target* target = targetFind(display);
    if (!target || !(target->capabilities & CAP_INJECT))
        return nullptr;
    // The keys go up even when the buttons could not.
    ErrorText buttons = injectReleaseButtons(display, DEVICE_MOUSE);
    ErrorText keys = injectReleaseKeys(display, DEVICE_KEYBOARD);
    if (buttons)
        return buttons;
    return keys;
}

ErrorText deviceRingBell(Display* display, int device, int pitch, int duration, int percent) {
    targetTrace(display, "Ringing %s bell...", deviceName(display, device));
    if (device != DEVICE_KEYBOARD) {
        LOG_PROBLEM("WIP");
        return nullptr;
    }
    // Under the grab nobody else rings the bell with the changed settings or sees them.
    XGrabServer(display);
    XKeyboardState saved;
    memset(&saved, 0, sizeof saved);
    XGetKeyboardControl(display, &saved);
    XKeyboardControl control;
    memset(&control, 0, sizeof control);
    control.bell_pitch = pitch;
    control.bell_duration = duration;
    XChangeKeyboardControl(display, KBBellPitch | KBBellDuration, &control);
    XBell(display, percent);
    control.bell_pitch = static_cast<int>(saved.bell_pitch);
    control.bell_duration = static_cast<int>(saved.bell_duration);
    XChangeKeyboardControl(display, KBBellPitch | KBBellDuration, &control);
    XUngrabServer(display);
    targetFlushIfAsked(display);
    return nullptr;
}

ErrorText deviceTouch(Display* display, int device, int x, int y) {
    ErrorText error;
    Target* target = targetAttached(display, CAP_INJECT, &error);
    if (!target)
        return error;
    targetTrace(target, "Single touch at %d,%d...", x, y);
    if ((error = deviceSlotUse(target, device)))
        return error;
    XDevice* opened = deviceRecordOf(target)->slots[device].device.get();
    unsigned button = static_cast<unsigned>(target->params[PARAM_TOUCH_BUTTON]);
    const InjectionMethodOps* method = injectionMethodOf(target);
    if (method && method->deviceButton) {
        method->deviceButton(target, opened, button, 1, x, y);
        // The press goes out before the hold, or the server would see no touch at all.
        targetFlushIfAsked(target);
        targetSleep(target, paramMs(target, PARAM_TOUCH_HOLD_TIME));
        method->deviceButton(target, opened, button, 0, x, y);
    } else if (method) {
        LOG_PROBLEM("UNE");
    }
    deviceSlotRelease(target, device);
    targetFlushIfAsked(target);
    targetStats.touches++;
    return nullptr;
}

ErrorText injectClick(Display* display, int device, unsigned button) {
    ErrorText error;
    Target* target = targetAttached(display, CAP_INJECT, &error);
    if (!target)
        return error;
    return click(target, device, button);
}

ErrorText injectSingleClick(Display* display, int device, unsigned button) {
    return clicks(display, device, button, "Clicking", 1, PARAM_DOUBLE_CLICK_GAP);
}

ErrorText injectDoubleClick(Display* display, int device, unsigned button) {
    return clicks(display, device, button, "Double-clicking", 2, PARAM_DOUBLE_CLICK_GAP);
}

ErrorText injectTripleClick(Display* display, int device, unsigned button) {
    return clicks(display, device, button, "Triple-clicking", 3, PARAM_MULTI_CLICK_GAP);
}

ErrorText injectQuadrupleClick(Display* display, int device, unsigned button) {
    return clicks(display, device, button, "Quadruple-clicking", 4, PARAM_MULTI_CLICK_GAP);
}

int pointerGrabWithCursor(Display* display, int device, Cursor cursor) {
    if (device != DEVICE_MOUSE) {
        LOG_PROBLEM("WIP");
        return 0;
    }
    if (cursor != None)
        return XGrabPointer(display, DefaultRootWindow(display), False, 0, GrabModeAsync,
                            GrabModeAsync, None, cursor, CurrentTime);
    XUngrabPointer(display, CurrentTime);
    targetFlushIfAsked(display);
    return GrabSuccess;
}

int pointerWarpBlocked(Display* display, int device) {
    if (device != DEVICE_MOUSE) {
        LOG_PROBLEM("WIP");
        return 0;
    }
    XGrabServer(display);
    Window root = None, child = None, rootAfter = None;
    int x = 0, y = 0, xAfter = 0, yAfter = 0, windowX = 0, windowY = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &windowX, &windowY,
                  &mask);
    XWarpPointer(display, None, root, 0, 0, 0, 0, x - 1 < 1 ? 1 : x - 1, y - 1 < 1 ? 1 : y - 1);
    XQueryPointer(display, DefaultRootWindow(display), &rootAfter, &child, &xAfter, &yAfter,
                  &windowX, &windowY, &mask);
    XWarpPointer(display, None, root, 0, 0, 0, 0, x, y);
    XUngrabServer(display);
    targetFlushIfAsked(display);
    return rootAfter == root && xAfter == x && yAfter == y;
}
