// The framework's process-wide X error handlers: a logging protocol-error handler and the fatal
// I/O-error handler in force while the toolkit runs.
#pragma once

#include <X11/Xlib.h>

// Logs the error's line on the Xerror category and returns 0; never stops the program.
int onXError(Display* display, XErrorEvent* event);
// Writes the fatal entry naming the broken connection and ends the process with status 1 at once.
[[noreturn]] int guiOnXIOError(Display* display);
