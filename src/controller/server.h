// The servers of a running configuration: the shared connection of each display with the
// windows and atoms of the protocol between instances, its open and close, the offline check, and
// event dispatch to the handlers of a server. The lock, the claims and watching are lock.h's; the
// keyboard, focus, screen savers and feedback keyboard.h's.
//
// Everything runs on the main loop's thread. Operations that can fail return an error text
// (temporary ring) or null.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>

#include "runtime/errortext.h"
#include "controller/config.h"
#include "controller/recordhandlers.h"
#include "framework/events.h"
#include "tillerlib/heads.h"
#include "tillerlib/screensaver.h"
#include "tillerlib/xown.h"

// Bits of ServerConnection::flags.
enum ConnectionFlags : int {
    CONNECTION_KEYBOARD_TARGET = 1,          // this display receives the master keyboard
    CONNECTION_INPUT_TAKEN = 2,              // its real pointer is driven (input mode)
    CONNECTION_REFUSE_WHILE_KEY_DOWN = 4,    // refuse an input claim while a key is held here
    CONNECTION_REFUSE_WHILE_BUTTON_DOWN = 8, // likewise for a button
};

// What this instance knows of one claim (_VARNOBEAM_IN or _VARNOBEAM_TP) on a display.
struct ClaimState {
    int held;         // this instance owns the claim
    int ownerPresent; // some window owned it at the last read, or we claimed it
    int mayTake;      // no other owner, an unreadable text, or an owner not above our priority
    int outranks;     // no other owner, an unreadable text, or an owner below our priority
    Window ownerWindow;
    Atom atom;
};

// The open display of one X server, shared by every ServerConfig that names it. Its windows go
// before its display closes (serverConnectionFree).
struct ServerConnection {
    ServerConnection* next;
    ServerConnection* previous; // the head's previous is the tail
    int referenceCount;         // ServerConfig records using it
    Display* display;
    char* name;                   // canonical display name it was opened for
    ParsedDisplayName parsedName; // name parsed once, for the sharing of the connection
    EventSource* fdWatch;
    Atom pointerMasterAtom;
    Atom pointerSlaveAtom;
    Atom keyboardMasterAtom;
    Atom keyboardSlaveAtom;
    ClaimState inputClaim;
    ClaimState telepointerClaim;
    int multi; // telepointers of several instances may show here
    Atom lockAtom;
    WindowOwner ownerWindow; // 1x1 input-only, never mapped; owns the lock and our claims
    int lockCount;
    Window stuckLockOwner;   // kept the lock past a wait's bound; refused at once until it lets go
    WindowOwner focusWindow; // 1x1 input-only override-redirect at (-1,-1), mapped
    Window savedFocus;       // 0 when none
    int savedRevertTo;
    unsigned keyboardGrabCount;
    int keyboardGrabRefused;        // the count holds a grab the server refused; taken again later
    EventSource* keyboardGrabRetry; // tries a refused grab again while it stays refused
    // The request that gave the keyboard grab back: key events made before it came to the grab.
    unsigned long keyboardUngrabSerial;
    ScreenSaverState savedScreenSaver;
    unsigned long connectTimeout; // ms
    unsigned long offlineTimeout; // ms; 0 disables the offline check
    long heartbeatTime;           // seconds; last DestroyNotify seen
    int flags;                    // ConnectionFlags
    int xinerama;                 // XineramaIsActive at connect time
    // Asked at connect time, answered on the way of a later round trip, taken when first read.
    std::unique_ptr<XineramaActiveQuestion> xineramaAsked;
    Atom centerHintAtom; // XINERAMA_CENTER_HINT as it was at connect time, else None
    int headsWarned;     // physical heads were asked of it without Xinerama: reported
    // The offline check of a server other than the master, while it is watched.
    EventSource* heartbeatTimer;
    unsigned long heartbeatRequest; // the first request of the heartbeat awaiting its echo; 0 none
    uint64_t heartbeatSentMs;       // when that heartbeat went out, monotonic
    int heartbeatBusy;
    // The master's watch for another client's grab of its pointer or keyboard, while control is
    // on another server (grabwatch.h).
    EventSource* grabWatchTimer;
    // The look at the lock that announcements put off while they keep coming (lock.cpp): a
    // look's round trips would read in all the server queued for us meanwhile.
    EventSource* lockLookTimer;
    int lockAnnouncedSinceTick; // an announcement came since the timer last ran
    uint64_t lockLookLatestMs;  // monotonic; the look is put off no longer than this
};

// How long a server other than the master may take to answer: a round trip or a flush that waits
// longer, or a heartbeat not echoed within it while control is there, counts the server offline
// and stops the program, which gives the master's keyboard and pointer back.
constexpr uint32_t SERVER_ANSWER_BOUND_MS = 5000;
// How often the offline check sends a heartbeat to the server that has control.
constexpr unsigned SERVER_HEARTBEAT_INTERVAL_MS = 1000;

// Every open connection, in creation order.
extern ServerConnection* connections;

// Connections (server.cpp) ------------------------------------------------------------------

// Opens name (this host's name as the host becomes local) with the time-out, marked, and asks
// for an impervious target. The display is stored whenever it opened, even when the target
// could not be attached; the text is that call's. With answerBoundMs, every wait for the server's
// answer is bounded from the moment it opened, the target's questions included.
ErrorText serverOpenDisplay(const char* name, unsigned long connectTimeoutMs, Display** display,
                            uint32_t answerBoundMs = 0);
// What the program does while serverOpenDisplay waits for a display: announce says, before the
// open starts, which display name it waits for and how long at most (the connect time-out); wait
// then returns true once readyFd is readable (the open, on a thread of its own, is done), or
// false at once when the user gave up waiting, which cancels the open (its text is
// CONNECT_CANCELLED_TEXT).
struct ServerConnectWait {
    void (*announce)(const char* name, unsigned long timeoutMs);
    bool (*wait)(int readyFd);
};
// Puts wait in force; null, as at first: the open waits in place.
void serverSetConnectWait(const ServerConnectWait* wait);
// Gives every server of list its connection, shared with servers naming the same display. On a
// failure the servers before the failing one are disconnected again and the text returned.
const char* serversConnect(ServerConfig* list, const char* masterDisplayName);
void serverDisconnect(ServerConfig* server);
void serversDisconnect(ServerConfig* list);
// Frees a connection that is not (yet) in connections.
void serverConnectionFree(ServerConnection* connection);

Display* serverDisplay(const ServerConfig* server);
int serverXineramaActive(const ServerConfig* server);
// XINERAMA_CENTER_HINT of the server's display as it stood at connect time; None when it had none.
Atom serverCenterHintAtom(const ServerConfig* server);
int serverFlags(const ServerConfig* server);
void serverSetFlags(ServerConfig* server, int flags);
void serverSetHeartbeatTime(ServerConfig* server, long seconds);
// The claims as last read or taken (lock.h's operations keep them). kind 0 input, 1 telepointer;
// null without a connection or for another kind.
const ClaimState* serverClaimState(const ServerConfig* server, int kind);
ClaimState* serverClaimState(ServerConfig* server, int kind);
// Whether this instance holds it.
int serverHasControl(const ServerConfig* server, int kind);
// Its real pointer is ours to drive: we own its input claim and its input mode is onEnter, or
// onTelepointerClicked after a click on the telepointer.
int serverHoldsInput(const ServerConfig* server);
// which 1: may take, which 0: outranks.
int serverClaimMayTake(const ServerConfig* server, int kind, int which);
int serverTelepointerMulti(const ServerConfig* server);
// The offline check of a watched server other than the master (the timer's callback, data: the
// ServerConfig that watches its connection): while control is on it (in the record the server
// runs in), a heartbeat goes out and must come back within the offline time-out
// (SERVER_ANSWER_BOUND_MS unless the connection has one); else the program stops for it
// (programCallStopOffline with the server's ServerRunState::program). Returns 1; 0, having ended
// the timer, once control has left.
int serverOnHeartbeatTimer(void* data);
// The heartbeat of each watched server of cfg other than the master runs while control or the
// keyboard (of the record the server runs in) is on its connection, and not otherwise: called
// whenever they move. Null cfg: nothing.
void serverHeartbeatFollowControl(Configuration* cfg);

// Appending a handler (serverAddEventHandler) is declared in recordhandlers.h.
// Unregisters what handle holds and leaves it empty; the node goes with its last handler. An
// empty handle changes nothing. The handle's reset and its end do the same.
void serverRemoveEventHandler(EventHandlerHandle* handle);
// Dispatches one event to the handlers of its type in order. The walk goes over the handlers as
// they stood when it began: any of them may unregister itself or another, and one unregistered
// before its turn is not called. remaining as for EventCallback.
void serverDispatchEvent(ServerConfig* server, XEvent* event, int remaining);
// The display watch's callback (data: the ServerConfig): reads and dispatches every queued
// event in batches, also those a round trip elsewhere already read, then runs the handlers of
// SERVER_EVENTS_READ once. Returns 1.
int serverOnEvents(GIOChannel* channel, GIOCondition condition, void* data);
