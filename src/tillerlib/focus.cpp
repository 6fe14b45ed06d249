// The core keyboard's grab and the input focus.
#include "tillerlib/focus.h"

#include "tillerlib/display.h"

bool keyboardGrab(Display* display, Window window) {
    return XGrabKeyboard(display, window, False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
           GrabSuccess;
}

unsigned long keyboardUngrab(Display* display) {
    // Taken before the ungrab is queued, this is the ungrab's own serial, which the caller can
    // match against later errors or events. The flush sends the request without waiting.
    unsigned long serial = NextRequest(display);
    XUngrabKeyboard(display, CurrentTime);
    XFlush(display);
    return serial;
}

void focusQuery(Display* display, Window* focus, int* revertTo) {
    XGetInputFocus(display, focus, revertTo);
}

void focusGive(Display* display, Window window) {
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    XFlush(display);
}

bool focusGiveBack(Display* display, Window window, int revertTo) {
    XErrorTrap trap(display);
    // Errors that come of this request land in the trap, and its end gives the result.
    XSetInputFocus(display, window, revertTo, CurrentTime);
    return trap.end();
}
