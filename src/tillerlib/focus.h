// The core keyboard's grab and the input focus of a display: the requests a controller makes when
// the keyboard follows control from one display to another.
#pragma once

#include <X11/Xlib.h>

// Grabs the core keyboard for window (asynchronous, owner events off, at the current time). True
// when the grab was granted; another client's grab or a frozen keyboard refuse it.
bool keyboardGrab(Display* display, Window window);
// Releases our grab of the core keyboard and flushes; the serial of the ungrab, by which the
// events it brings (a FocusOut, a FocusIn) are told from later ones.
unsigned long keyboardUngrab(Display* display);

// The window focused now and what the focus reverts to.
void focusQuery(Display* display, Window* focus, int* revertTo);
// Focuses window (reverting to the pointer root) and flushes.
void focusGive(Display* display, Window window);
// Gives the focus back to window with its revertTo, trapped: true when the server refused it (the
// window gone or no longer viewable), and the focus then stays where it was.
bool focusGiveBack(Display* display, Window window, int revertTo);
