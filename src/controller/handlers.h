// The X event handlers of the running configuration's servers: master motion turned into the
// position on the current remote screen, master keys and buttons replayed where input is held,
// hotkeys, the master's input window kept on top, the shared keyboard focus, keyboard mappings,
// heartbeats, the selection sync and the echo of other instances' pings.
//
// Every handler has the EventCallback shape: the server whose display delivered the event, the
// event, the number of events of the batch not yet dispatched (this one included) and the data
// pointer, the Configuration they act on; the result is ignored.
#pragma once

#include "controller/config.h"

#include <X11/Xlib.h>

// Registration ---------------------------------------------------------------------------------

// Registers the handlers below on every server of list (the master's own ones on the master
// only), with cfg, the configuration they act on, as their data; then the four control handlers
// (controlhandlers.h). On a failure nothing stays registered and the text is returned.
const char* controllerAddEventHandlers(ServerConfig* list, Configuration* cfg);
// Removes exactly what controllerAddEventHandlers registers, from every server of list.
void controllerRemoveEventHandlers(ServerConfig* list);

// The master ----------------------------------------------------------------------------------

int controllerOnMasterMotion(ServerConfig* server, XEvent* event, int remaining, void* data);
int controllerOnMasterKey(ServerConfig* server, XEvent* event, int remaining, void* data);
int controllerOnMasterButton(ServerConfig* server, XEvent* event, int remaining, void* data);
int controllerOnMasterConfigure(ServerConfig* server, XEvent* event, int remaining, void* data);
int controllerOnMasterLeave(ServerConfig* server, XEvent* event, int remaining, void* data);

// Every server (controllerOnClientMessage, the echo, is in server.h) -----------------------------

// A root's ConfigureNotify: its screen's size, centre and heads follow it.
int controllerOnRootConfigure(ServerConfig* server, XEvent* event, int remaining, void* data);
int controllerOnFocusOut(ServerConfig* server, XEvent* event, int remaining, void* data);
int controllerOnDestroyNotify(ServerConfig* server, XEvent* event, int remaining, void* data);
int controllerOnMappingNotify(ServerConfig* server, XEvent* event, int remaining, void* data);
int controllerOnSelectionClear(ServerConfig* server, XEvent* event, int remaining, void* data);
int controllerOnSelectionRequest(ServerConfig* server, XEvent* event, int remaining, void* data);
int controllerOnSelectionNotify(ServerConfig* server, XEvent* event, int remaining, void* data);
// After each read of the server's events (SERVER_EVENTS_READ): the selection requests its queue's
// bound took off the queue are refused, each alike once.
int controllerOnRequestsOwed(ServerConfig* server, XEvent* event, int remaining, void* data);
// The pieces of incremental selection transfers.
int controllerOnSelectionProperty(ServerConfig* server, XEvent* event, int remaining, void* data);
