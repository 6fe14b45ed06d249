// Watching of the servers (counted) and the lock and claims between instances: the lock on each
// display with its wait bound, the claims for input and the telepointer, the pings of silent
// owners and the control handlers run when another instance takes or frees a claim.
//
// Everything runs on the main loop's thread. Operations that can fail return an error text
// (temporary ring) or null.
#pragma once

#include <X11/Xlib.h>

#include "runtime/errortext.h"
#include "controller/config.h"
#include "controller/recordhandlers.h"

#include <vector>

// Watching, counted ---------------------------------------------------------------------------

ErrorText serverStartWatching(ServerConfig* server);
void serverStopWatching(ServerConfig* server);
// The master first, then the others in order; on a failure the ones started are stopped.
const char* serversStartWatching(ServerConfig* list, ServerConfig* master);
void serversStopWatching(ServerConfig* list);

// Lock and claims between instances --------------------------------------------------------

// Takes the lock between instances on the server's display (nested: counted). A silent owner
// is removed; a living one that keeps the lock past the wait bound of the operation
// (controllerBounds.lockWait, which the locks taken one after another share) refuses it, and is
// refused at once after that until it lets go (an announced release is looked at, never taken
// on trust). A stop, or a server lost, ends the wait at once (within SIGNAL_STOP_SLICE_MS of a
// pause). 1 when locked, 0 when refused (then nothing is held to unlock).
int serverLock(ServerConfig* server);
void serverUnlock(ServerConfig* server);
// Has other instances read the server's claims again, as the release of our lock does: for a
// change made without the lock, which another client kept.
void serverAnnounceRelease(ServerConfig* server);
// While one lives, the locks taken one after another share one wait bound, also after one of them
// was refused (an operation that may go on without it).
class LockWaitShared {
  public:
    LockWaitShared();
    ~LockWaitShared();
    LockWaitShared(const LockWaitShared&) = delete;
    LockWaitShared& operator=(const LockWaitShared&) = delete;
};
// While one lives, the input claims serverClaim takes start their selection sync only at run()
// (or at its end): a switch shows the pointer on the server it claimed before the sync asks that
// server for the selections' owners. A start that fails then is warned; the claim stays.
class SelectionSyncDeferral {
  public:
    SelectionSyncDeferral();
    ~SelectionSyncDeferral();
    SelectionSyncDeferral(const SelectionSyncDeferral&) = delete;
    SelectionSyncDeferral& operator=(const SelectionSyncDeferral&) = delete;
    // Starts the sync of every server claimed since, whose input claim is still held.
    void run();

  private:
    friend int serverClaim(ServerConfig* server, int kind);
    friend void serverUnclaim(ServerConfig* server, int kind);
    void add(ServerConfig* server);
    void drop(const ServerConfig* server);

    SelectionSyncDeferral* outer_;
    std::vector<ServerConfig*> pending_;
};
// Every server of list in order; on a refusal the ones locked are unlocked again, the refused
// one is stored in *refused (when given) and 0 is returned.
int serversLock(ServerConfig* list, ServerConfig** refused = nullptr);
void serversUnlock(ServerConfig* list);
// How many times a lock had to wait for another instance's so far.
unsigned serverLockWaits();
// How many times another client's lock or claim was seen to change so far: the release of its
// lock announced, or a claim of ours taken.
unsigned serverLockChanges();
// Whether the last lock refused was refused because the program is stopping or a server of ours
// was lost (a refusal that is no other instance's doing, and nothing to warn about).
bool serverLockCutShort();
// "Display %s is locked from another %s" for the server.
const char* serverLockRefusedText(const ServerConfig* server);
void serverReadClaims(ServerConfig* server);
// kind 0 input, 1 telepointer; 1 when claimed.
int serverClaim(ServerConfig* server, int kind);
void serverUnclaim(ServerConfig* server, int kind);
// What the claims say (serverHasControl, serverHoldsInput, serverClaimMayTake,
// serverTelepointerMulti) is read with server.h's accessors.
void serverTakeInitialClaims(ServerConfig* server);
int serverClaimOnEnter(ServerConfig* server);
void serverReleaseUnreserved(ServerConfig* server);
void serverReleaseClaims(ServerConfig* server);
int serverIsLockEvent(const ServerConfig* server, const XEvent* event);
// The handler of other instances' lock releases, serverOnLockEvent, is in recordhandlers.h.
// 1 when the window's client echoed a ping; meanwhile the queued pings of the displays of
// answering (when given) are answered.
int serverPingWindow(Display* display, Window window, const Configuration* answering = nullptr);
int serverLockOwned(ServerConfig* server);
const char* serverSetControlHandler(ServerConfig* server, ControlKind kind,
                                    ControlCallback callback, void* data);
// callback null: any callback of that kind.
void serverRemoveControlHandler(ServerConfig* server, ControlKind kind, ControlCallback callback);
// The echo of another instance's ping (registered for ClientMessage on every server).
int controllerOnClientMessage(ServerConfig* server, XEvent* event, int remaining, void* data);
