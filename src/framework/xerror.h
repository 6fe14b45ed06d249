// The framework's process-wide X error handlers: a logging protocol-error handler and the fatal
// I/O-error handler in force while the toolkit runs.
#pragma once

#include "runtime/bound.h"

#include <X11/Xlib.h>

// How long the repeats of an X error are counted before one line tells their number.
extern TimeBound X_ERROR_REPEATS_INTERVAL;

// Logs the error's line on the Xerror category, once per interval for errors alike (the same error
// of the same request on the same display): the first at once, the repeats within
// X_ERROR_REPEATS_INTERVAL counted and told in one line as it ends, "LINE: N more like it within
// INTERVAL" with the last one's line. A main-loop timer runs only while an interval does. The
// input-control library's handler logs through it too (displaySetErrorLogger).
void xErrorLog(Display* display, XErrorEvent* event);
// Tells the repeats counted so far at once and ends every interval: before the program ends.
void xErrorLogRepeats();
// Logs the error with xErrorLog and returns 0 (an error an open trap of the input-control library
// takes, or one of a request sent without waiting, is only taken); never stops the program.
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
