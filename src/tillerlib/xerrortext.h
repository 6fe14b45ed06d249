// One readable line for an X protocol error.
#pragma once

#include <X11/Xlib.h>

// "X error <name> <resource> in request <major>.<minor> #<serial> from <display>" in a 256-byte
// temporary text; codes past the core table are named by the X library (extension errors).
const char* xErrorText(const XErrorEvent* event);
