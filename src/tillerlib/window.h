// Small requests on a display's windows and pointer that a controller makes: events added to a
// window's selection, invisible windows of its own, the pointer's place on a root, atoms by name.
#pragma once

#include "tillerlib/xown.h"

#include <X11/Xlib.h>

// Adds mask to the events this client selects on window (its attributes read first, so nothing
// selected before is lost). Null, or the error text of a window whose attributes cannot be read.
const char* windowAddEvents(Display* display, Window window, long mask);
// An InputOnly 1x1 window at x,y on the default root, override-redirect when asked, selecting
// eventMask (none when 0). Empty when the server made none.
WindowOwner windowMakeInputOnly(Display* display, int x, int y, bool overrideRedirect,
                                long eventMask);
// Maps window and flushes.
void windowShow(Display* display, Window window);

// Where the pointer stands on the display: x,y on root when it is on root's screen (true), else
// the position on the root it is on (false).
bool pointerOnRoot(Display* display, Window root, int* x, int* y);

// The atoms of count names, made where missing. False when the server could not make them all.
bool atomsIntern(Display* display, const char* const* names, int count, Atom* atoms);

// The owners of count selections (None where none), asked together: one round trip for all.
void selectionOwnersQuery(Display* display, const Atom* selections, int count, Window* owners);
