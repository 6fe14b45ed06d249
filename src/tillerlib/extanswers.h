// The server's answers about the extensions this program uses, asked together as a connection
// opens: the X library asks its server once at each extension client's first call and at each
// XInitExtension, one round trip each; its XQueryExtension answers from here instead once asked.
#pragma once

#include <X11/Xlib.h>

// Queues the question for every extension this program uses on display (nothing when asked
// already); the questions go out without waiting and their answers come along the display's next
// round trip.
void extensionsAskTogether(Display* display);

// Whether display's server was asked so and name is among the extensions asked.
bool extensionsAskedTogether(Display* display, const char* name);
