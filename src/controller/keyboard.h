// The keyboard of a running configuration: the master's keyboard grab (retried while another
// client holds it), the redirection and focus of the keyboard on the server that has control,
// the feedback properties, and the screen savers kept in step between servers.
#pragma once

#include <X11/Xlib.h>

#include "controller/config.h"

// How often a keyboard grab the server refused is tried again: keys typed once the other
// client lets go go where control is.
constexpr unsigned KEYBOARD_GRAB_RETRY_MS = 50;

void serverGrabKeyboard(ServerConfig* server);
void serverUngrabKeyboard(ServerConfig* server);
// While the count holds a grab the server refused (another client had the keyboard), tries it
// again without a further warning: every KEYBOARD_GRAB_RETRY_MS, and on each of the master's
// input events, whose handlers call it.
void serverRetryKeyboardGrab(ServerConfig* server);
void serverRedirectKeyboardStart(ServerConfig* target, ServerConfig* master);
void serverRedirectKeyboardStop(ServerConfig* target, ServerConfig* master);
void serverFocusKeyboard(ServerConfig* server);
void serverMoveKeyboardFocus(ServerConfig* oldServer, ServerConfig* newServer);
Window serverFocusWindow(const ServerConfig* server);
void serverMarkKeyboard(ServerConfig* server);
void serverSwitchKeyboard(ServerConfig* from, ServerConfig* to, ServerConfig* master, int keep);
void serverFeedbackPointer(ServerConfig* from, ServerConfig* to, ServerConfig* master, int keep);
void serverFeedbackKeyboard(ServerConfig* from, ServerConfig* to, ServerConfig* master, int keep);
// Deletes the four feedback properties from the root of screen 0.
void serverDeleteFeedback(ServerConfig* server);
// Wakes the screen savers at most once within a period of controllerBounds.screensaverSync.
void serverSyncScreensavers(ServerConfig* current, ServerConfig* master, ServerConfig* list);
void serverApplyScreensaverState(ServerConfig* source, ServerConfig* target);
void serverActivateScreensaver(ServerConfig* server);
