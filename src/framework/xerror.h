// The framework's process-wide X error handlers: a logging protocol-error handler and the fatal
// I/O-error handler in force while the toolkit runs.
#pragma once

#include <X11/Xlib.h>

// Logs the error's line on the Xerror category and returns 0 (an error an open trap of the
// input-control library takes, or one of a request sent without waiting, is only taken); never
// stops the program.
int onXError(Display* display, XErrorEvent* event);
// Writes the fatal entry naming the broken connection and ends the process with status 1 at once;
// the hook, when one is set, runs first (and may end the process itself).
[[noreturn]] int guiOnXIOError(Display* display);
// What guiOnXIOError runs first with the broken display: the program gives back the input it
// holds on the servers still answering.
using GuiIoErrorHook = void (*)(Display* display);
void guiSetIoErrorHook(GuiIoErrorHook hook);
// The text of a broken connection to display, naming unit (by its base name) and line where it
// was found: "Broken connection to display %s (%u requests, %u processed, %s:%d) - Maybe ...", the
// display by its short name without a screen (":3" for a connection to localhost:3.0). A
// temporary text cut at 1,023 characters, so that it also fits a log message whole.
const char* brokenConnectionText(Display* display, const char* unit, int line);
