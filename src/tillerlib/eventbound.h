// What another client can make the server send a connection of ours, bounded as it is read: an
// event another client sent posing as the server's own is dropped, the queue holds a fixed number
// of events at most, and selection requests past the bound become refusals owed, merged when
// alike.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <vector>

// Past this many queued events only those whose loss would cost the user something queue (keys,
// buttons, crossings, focus, mappings, selection answers and clears, a window's own configure, a
// property change of a window that is not a root, a client message to the awaited window); every
// other is dropped as it is read.
constexpr int DISPLAY_EVENTS_QUEUED = 4096;
// Past this many nothing but a client message to the awaited window queues.
constexpr int DISPLAY_EVENTS_QUEUED_MOST = 2 * DISPLAY_EVENTS_QUEUED;
// The distinct selection requests owed a refusal at most; one more is dropped.
constexpr size_t DISPLAY_REFUSALS_OWED = 1024;

// From now on the display's events are bounded as they are read. An event another client sent
// (send_event set) is dropped unless it is of a kind clients send by nature: a client message, a
// selection request, answer or clear, or a property event that tells no property change (as the
// lock's announcements between instances do). A property event like the one queued last, or a
// sent selection request like it, is merged into it. Past DISPLAY_EVENTS_QUEUED a selection
// request is not queued but owed a refusal (displayTakeOwedRefusals).
void displayBoundEvents(Display* display);
// How many events of the display were read so far, those the bound left out too: a count that
// moved by thousands says a flood was read, and what reading it took may go back to the system.
unsigned long displayEventsRead(Display* display);
// How many events of the display the bound dropped past DISPLAY_EVENTS_QUEUED so far (selection
// requests past the refusals' bound too): a count that moves says a flood is being read.
unsigned long displayEventsDropped(Display* display);
// The answer a caller waits for comes as a client message to window (None: none awaited): those
// are queued whatever the bound, so that a flood cannot hide it.
void displayAwaitClientMessages(Display* display, Window window);
// The selection requests the bound took off the queue, each owed a refusal, in the order they
// came; the display owes none afterwards.
std::vector<XSelectionRequestEvent> displayTakeOwedRefusals(Display* display);
