// What a new server record registers of the run-time side: the append to a server's event
// handler list (server.cpp) and the handler of other instances' lock releases (lock.cpp), which
// serverCreate makes the first of every record. A header of its own, so that the records reach
// neither the connections nor the lock; server.h and lock.h include it.
#pragma once

// As config.h declares them, so that the records' own header need not be included here.
struct ServerConfig;
class EventHandlerHandle;
typedef union _XEvent XEvent;
using EventCallback = int (*)(ServerConfig* server, XEvent* event, int remaining, void* data);

// The type of the handlers that run after each read of a display's queued events, once the
// events it brought are dispatched: with a null event and remaining 0. No X event has it.
constexpr int SERVER_EVENTS_READ = -1;

// Appends a handler for the X event type, called with data; a type gets its node on first
// registration. *handle owns the registration (what it held before is unregistered first); on a
// failure it stays empty and the text is returned.
const char* serverAddEventHandler(ServerConfig* server, int type, EventCallback callback,
                                  void* data, EventHandlerHandle* handle);
// Follows another instance's lock release and a claim of ours that another client took (its
// SelectionClear and PropertyNotify); serverCreate registers it before any other handler.
int serverOnLockEvent(ServerConfig* server, XEvent* event, int remaining, void* data);
