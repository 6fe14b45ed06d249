// Small requests on windows, the pointer and atoms.
#include "tillerlib/window.h"

#include "runtime/textdomain.h"

const char* windowAddEvents(Display* display, Window window, long mask) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return tr("XGetWindowAttributes() failed");
    XSelectInput(display, window, attributes.your_event_mask | mask);
    return nullptr;
}

WindowOwner windowMakeInputOnly(Display* display, int x, int y, bool overrideRedirect,
                                long eventMask) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = overrideRedirect ? True : False;
    attributes.event_mask = eventMask;
    unsigned long mask = CWOverrideRedirect | (eventMask != 0 ? CWEventMask : 0);
    return WindowOwner(display, XCreateWindow(display, DefaultRootWindow(display), x, y, 1, 1, 0, 0,
                                              InputOnly, CopyFromParent, mask, &attributes));
}

void windowShow(Display* display, Window window) {
    XMapWindow(display, window);
    XFlush(display);
}

bool pointerOnRoot(Display* display, Window root, int* x, int* y) {
    Window pointerRoot = None, child = None;
    int windowX = 0, windowY = 0;
    unsigned mask = 0;
    return XQueryPointer(display, root, &pointerRoot, &child, x, y, &windowX, &windowY, &mask) !=
           False;
}

bool atomsIntern(Display* display, const char* const* names, int count, Atom* atoms) {
    // The X library takes the names as writable; it does not change them.
    return XInternAtoms(display, const_cast<char**>(names), count, False, atoms) != 0;
}
