// The injection methods as tables of operations, and the choice of a display's method.
#include "tillerlib/methods.h"

#include "runtime/errortext.h"
#include "tillerlib/ctlext.h"
#include "tillerlib/devices.h"
#include "tillerlib/display.h"
#include "tillerlib/xtest1.h"
#include "runtime/logging.h"

#include <X11/extensions/XTest.h>

#include <cstring>

namespace {

// A screen number is valid from 0 to one below the display's screen count; with two screens, 0 and
// 1 pass and 2 fails.
bool validScreen(Display* display, int screen) {
    return screen >= 0 && screen < ScreenCount(display);
}

// The core pointer warped to x,y on the screen's root: the pointer motion of every method but the
// control extension.
bool warpPointer(Target* target, int screen, int x, int y) {
    Display* display = target->display;
    if (!validScreen(display, screen)) {
        LOG_PROBLEM("UNE");
        return false;
    }
    // With None as the source window and a zero source rectangle the warp is unconditional, and
    // x,y are taken relative to that screen's root, so the pointer also changes screen when
    // needed.
    XWarpPointer(display, None, RootWindow(display, screen), 0, 0, 0, 0, x, y);
    return true;
}

// An XInput device's motion through its slot, by XTEST or the control extension.
ErrorText slotMotion(Target* target, int device, int x, int y, bool* sent) {
    *sent = false;
    // When the slot cannot be taken, *sent stays false and nothing goes out; otherwise the slot is
    // held only for this one event and released below.
    if (ErrorText error = deviceSlotUse(target, device))
        return error;
    // Two absolute axes starting at axis 0, first x then y; the XTEST call passes False for
    // relative motion.
    int axes[2] = {x, y};
    XDevice* opened = deviceRecordOf(target)->slots[device].device.get();
    // Both the XTEST and control-extension tables share this function, so the Target's method
    // picks the request.
    if (target->method == INJECT_XTEST)
        XTestFakeDeviceMotionEvent(target->display, opened, False, 0, axes, 2, 0);
    else
        ctlFakeDeviceMotion(target->display, opened, 0, 0, axes, 2, 0);
    deviceSlotRelease(target, device);
    *sent = true;
    return nullptr;
}

// --- XTEST ---

bool xtestChoose(Target* target, bool impervious) {
    // Without the extension the method stays as it was and injectionMethodChoose moves on to the
    // next table.
    if (!target->xtest)
        return false;
    // For example, version 2.1 is refused here, while 2.2 or 3.0 goes on to GrabControl.
    if (impervious) {
        // GrabControl, which keeps the connection's requests going under another client's
        // server grab, came with version 2.2.
        if (target->xtestMajor < 2 || (target->xtestMajor == 2 && target->xtestMinor < 2))
            return false;
        // True makes this connection's requests go on under another client's grab; the optional
        // flush sends the request at once instead of with the next batch.
        XTestGrabControl(target->display, True);
        if (target->params[PARAM_FLUSH_EACH_OPERATION])
            XFlush(target->display);
        target->capabilities |= CAP_IMPERVIOUS;
    }
    // The method is set only after any impervious request succeeded, so a refused impervious
    // choice leaves target->method unchanged.
    target->method = INJECT_XTEST;
    return true;
}

ErrorText xtestButton(Target* target, unsigned button, int press) {
    XTestFakeButtonEvent(target->display, button, press ? True : False, CurrentTime);
    return nullptr;
}

ErrorText xtestKey(Target* target, unsigned keycode, int press) {
    XTestFakeKeyEvent(target->display, keycode, press ? True : False, CurrentTime);
    return nullptr;
}

// Returns nothing; unlike the key and button operations there is no ErrorText to give.
void xtestDeviceButton(Target* target, XDevice* device, unsigned button, int press, int x, int y) {
    int axes[2] = {x, y};
    XTestFakeDeviceButtonEvent(target->display, device, button, press ? True : False, axes, 2, 0);
}

// --- The control extension ---

bool controlChoose(Target* target, bool impervious) {
    if (!target->controlExtension)
        return false;
    // The control extension is trusted without a test.
    target->method = INJECT_CONTROL_EXTENSION;
    // CAP_IMPERVIOUS is granted with no version check, unlike XTEST's 2.2 requirement.
    if (impervious)
        target->capabilities |= CAP_IMPERVIOUS;
    return true;
}

bool controlPointerMotion(Target* target, int screen, int x, int y) {
    // The screen goes straight to the extension without the range check warpPointer makes, and the
    // answer is always true.
    ctlFakeMotion(target->display, screen, x, y, 0);
    return true;
}

ErrorText controlButton(Target* target, unsigned button, int press) {
    ctlFakeButton(target->display, button, press, 0);
    return nullptr;
}

ErrorText controlKey(Target* target, unsigned keycode, int press) {
    ctlFakeKey(target->display, keycode, press, 0);
    return nullptr;
}

void controlDeviceButton(Target* target, XDevice* device, unsigned button, int press, int x,
                         int y) {
    int axes[2] = {x, y};
    ctlFakeDeviceButton(target->display, device, button, press, axes, 2, 0);
}

// --- XTestExtension1 ---

bool xtest1Choose(Target* target, bool impervious) {
    // The impervious flag becomes the test flag: an impervious choice needs the set-up's test to
    // pass, while otherwise the extension's presence suffices.
    return injectUseXTestExt1(target, impervious) != 0;
}

// The XTestExtension1 device number of a core device: its XInput id. Without one (a server
// without XInput leaves the core-device arguments in place of the ids), or with one the actions
// cannot carry, its input cannot be sent: that is an error, not a silent loss.
ErrorText xtest1DeviceNumber(Display* display, int device, int id, int* number) {
    // Ids outside 0..XTEST1_MAX_DEVICE are refused; an id of -1, for example, gives the error
    // naming the device.
    if (id < 0 || id > XTEST1_MAX_DEVICE)
        return targetErrorText(display, "No XTestExtension1 device number for the %s",
                               deviceName(display, device));
    *number = id;
    return nullptr;
}

ErrorText xtest1DeviceMotion(Target* target, int device, int x, int y, bool* sent) {
    // Queued until the next XTestExtension1 flush.
    const unsigned delay = 0;
    // One movement: the count 1 makes the call read one delay and one x,y pair.
    xtest1MovePointer(target->display, device, &delay, &x, &y, 1);
    *sent = true;
    return nullptr;
}

ErrorText xtest1Button(Target* target, unsigned button, int press) {
    Display* display = target->display;
    // A call with test 0 only checks the extension and sets the method; it does not fill
    // xtest1PointerId, so the number below uses what the Target already holds.
    if (!target->xtest1Ready)
        injectUseXTestExt1(target, 0);
    int number = 0;
    if (ErrorText error =
            xtest1DeviceNumber(display, DEVICE_MOUSE, target->xtest1PointerId, &number))
        return error;
    // The flush that follows sends the queued action now rather than at a later flush.
    xtest1PressButton(display, number, 0, button, press ? XTEST1_PRESS : XTEST1_RELEASE);
    xtest1Flush(display);
    // A pointer event of the core protocol after the extension's input.
    XWarpPointer(display, None, None, 0, 0, 0, 0, 0, 0);
    return nullptr;
}

ErrorText xtest1Key(Target* target, unsigned keycode, int press) {
    Display* display = target->display;
    if (!target->xtest1Ready)
        injectUseXTestExt1(target, 0);
    int number = 0;
    if (ErrorText error =
            xtest1DeviceNumber(display, DEVICE_KEYBOARD, target->xtest1KeyboardId, &number))
        return error;
    xtest1PressKey(display, number, 0, keycode, press ? XTEST1_PRESS : XTEST1_RELEASE);
    // Unlike the button, a key is followed by no core warp.
    xtest1Flush(display);
    return nullptr;
}

// --- Synthetic events ---

// A synthetic key or button event as the send-event method fills it: the default root as window
// and root, state 0, at the pointer's root position.
void sendSyntheticEvent(Display* display, int type, unsigned detail) {
    // The pointer's position is read first so the event carries it; it is 0,0 when the query
    // writes nothing.
    int x = 0, y = 0;
    injectionPointerPosition(display, &x, &y);
    Window root = DefaultRootWindow(display);
    XEvent event;
    // Zeroed so that every field not set below, such as serial, holds 0.
    memset(&event, 0, sizeof event);
    if (type == ButtonPress || type == ButtonRelease) {
        XButtonEvent& button = event.xbutton;
        button.type = type;
        button.display = display;
        button.window = root;
        button.root = root;
        button.subwindow = None;
        button.time = CurrentTime;
        button.x = x;
        button.y = y;
        button.x_root = x;
        button.y_root = y;
        button.state = 0;
        button.button = detail;
        button.same_screen = True;
        // Sent to PointerWindow with propagation, so the event climbs from the window under the
        // pointer to the first one selecting the mask.
        XSendEvent(display, PointerWindow, True,
                   type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
    } else {
        XKeyEvent& key = event.xkey;
        key.type = type;
        key.display = display;
        key.window = root;
        key.root = root;
        key.subwindow = None;
        key.time = CurrentTime;
        key.x = x;
        key.y = y;
        key.x_root = x;
        key.y_root = y;
        key.state = 0;
        key.keycode = detail;
        key.same_screen = True;
        // Key events go to the focus window without propagation.
        XSendEvent(display, InputFocus, False, type == KeyPress ? KeyPressMask : KeyReleaseMask,
                   &event);
    }
}

ErrorText sendEventDeviceMotion(Target*, int, int, int, bool* sent) {
    LOG_PROBLEM("WIP");
    *sent = false;
    return nullptr;
}

ErrorText sendEventButton(Target* target, unsigned button, int press) {
    sendSyntheticEvent(target->display, press ? ButtonPress : ButtonRelease, button);
    return nullptr;
}

ErrorText sendEventKey(Target* target, unsigned keycode, int press) {
    sendSyntheticEvent(target->display, press ? KeyPress : KeyRelease, keycode);
    return nullptr;
}

// Fields follow InjectionMethodOps: method, choose, pointerMotion, deviceMotion, button, key,
// deviceButton.
constexpr InjectionMethodOps CONTROL_EXTENSION_METHOD = {
    INJECT_CONTROL_EXTENSION,
    controlChoose,
    controlPointerMotion,
    slotMotion,
    controlButton,
    controlKey,
    controlDeviceButton,
};
constexpr InjectionMethodOps XTEST_METHOD = {
    INJECT_XTEST, xtestChoose, warpPointer, slotMotion, xtestButton, xtestKey, xtestDeviceButton,
};
// XTestExtension1 has no device button, so that entry is null.
constexpr InjectionMethodOps XTEST1_METHOD = {
    INJECT_XTESTEXT1, xtest1Choose, warpPointer, xtest1DeviceMotion,
    xtest1Button,     xtest1Key,    nullptr,
};
// The null choose keeps injectionMethodChoose from ever picking synthetic events.
constexpr InjectionMethodOps SEND_EVENT_METHOD = {
    INJECT_SEND_EVENT, nullptr,      warpPointer, sendEventDeviceMotion,
    sendEventButton,   sendEventKey, nullptr,
};

} // namespace

// The outputs are zeroed before the query so that they hold 0 if it writes nothing; the answered
// mask is the key and button state.
unsigned injectionPointerPosition(Display* display, int* x, int* y) {
    Window root = None, child = None;
    int windowX = 0, windowY = 0;
    unsigned mask = 0;
    *x = 0;
    *y = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, x, y, &windowX, &windowY,
                  &mask);
    return mask;
}

// The array order is the order of choice: control extension, XTEST, XTestExtension1, then
// synthetic events.
const InjectionMethodOps* const INJECTION_METHODS[4] = {
    &CONTROL_EXTENSION_METHOD,
    &XTEST_METHOD,
    &XTEST1_METHOD,
    &SEND_EVENT_METHOD,
};

const InjectionMethodOps* injectionMethodOf(const Target* target) {
    // A linear search; the first table whose method matches is returned.
    for (const InjectionMethodOps* ops : INJECTION_METHODS) {
        if (ops->method == target->method)
            return ops;
    }
    LOG_PROBLEM("UNE");
    return nullptr;
}

bool injectionMethodChoose(Target* target, bool impervious) {
    // The first choose that succeeds wins; a failing one leaves the method unchanged, so the next
    // can try.
    for (const InjectionMethodOps* ops : INJECTION_METHODS) {
        if (ops->choose && ops->choose(target, impervious))
            return true;
    }
    return false;
}

// Order: extension present, then an early return when no test is asked; with a test, ids, a move
// to the current position, a flush, and the impervious test.
int injectUseXTestExt1(Target* target, int test) {
    Display* display = target->display;
    if (!targetExtensionCodes(display, XTEST1_EXTENSION_NAME))
        return 0;
    if (!test) {
        target->method = INJECT_XTESTEXT1;
        return 1;
    }
    // The ids are read before the move because xtest1MovePointer is addressed by the pointer's id.
    target->xtest1PointerId = deviceCorePointerId(display);
    target->xtest1KeyboardId = deviceCoreKeyboardId(display);
    // The pointer goes to where it is, so that the extension knows the position it starts from.
    int x = 0, y = 0;
    injectionPointerPosition(display, &x, &y);
    const unsigned delay = 0;
    xtest1MovePointer(display, target->xtest1PointerId, &delay, &x, &y, 1);
    xtest1Flush(display);
    // On failure the error text is only logged, the method is left unchanged and 0 is returned.
    if (!xtest1ImperviousTest(display)) {
        (void)targetErrorText(display, "XTestExtension1 not impervious");
        return 0;
    }
    target->capabilities |= CAP_IMPERVIOUS;
    // Set only after the test passes, so xtest1Button and xtest1Key repeat the untested set-up
    // until then.
    target->xtest1Ready = 1;
    target->method = INJECT_XTESTEXT1;
    return 1;
}
