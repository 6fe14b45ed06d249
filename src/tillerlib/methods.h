// The injection methods, each one table of operations: the maker's control extension, XTEST (with
// GrabControl when impervious injection is wanted), XTestExtension1 (trusted as impervious only
// after its test) and synthetic events; the choice among them, and the XTestExtension1 set-up.
#pragma once

#include "runtime/errortext.h"
#include "tillerlib/target.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>

// One way of putting input into a display. Every operation gets a Target whose method it is;
// those returning an ErrorText give none or the error.
struct InjectionMethodOps {
    InjectionMethod method;
    // Makes it the Target's method when the display offers it, granting CAP_IMPERVIOUS when
    // impervious injection is wanted and the method gives it; false, with the method unchanged,
    // when it cannot serve. Null for a method the choice never takes.
    bool (*choose)(Target* target, bool impervious);
    // The core pointer to x,y on the screen; false (a logged "UNE") for a screen the display
    // lacks, where nothing is sent.
    bool (*pointerMotion)(Target* target, int screen, int x, int y);
    // An XInput device (0..255) to the axis values x, y; *sent is false when nothing went out (a
    // logged "WIP" for a method without device motion).
    ErrorText (*deviceMotion)(Target* target, int device, int x, int y, bool* sent);
    // A button of the core pointer, a key of the core keyboard.
    ErrorText (*button)(Target* target, unsigned button, int press);
    ErrorText (*key)(Target* target, unsigned keycode, int press);
    // A button of an opened XInput device at the axis values x, y (a touch); null for a method
    // without one.
    void (*deviceButton)(Target* target, XDevice* device, unsigned button, int press, int x, int y);
};

// The tables in the order the choice tries them; the last one is never chosen.
extern const InjectionMethodOps* const INJECTION_METHODS[4];

// The table of the Target's method; null (a logged "UNE") for a method outside the list.
const InjectionMethodOps* injectionMethodOf(const Target* target);

// Chooses the first method of the list the display can serve, impervious when asked. False when
// none can.
bool injectionMethodChoose(Target* target, bool impervious);

// Where the core pointer stands on the default root (0,0 when the query fails); answers the key
// and button state.
unsigned injectionPointerPosition(Display* display, int* x, int* y);

// Makes XTestExtension1 the Target's method; with test, only when it passes the impervious test
// (which also grants CAP_IMPERVIOUS). 1 when done, 0 otherwise.
int injectUseXTestExt1(Target* target, int test);
