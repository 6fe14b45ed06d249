// The protocol between instances on every display in use: the lock that serialises changes,
// the input and telepointer claims with their texts, and watching a server.
#include "controller/lock.h"
#include "runtime/errortext.h"
#include "controller/bounds.h"
#include "controller/claimtext.h"
#include "controller/frontendcalls.h"
#include "controller/keyboard.h"
#include "controller/programcalls.h"
#include "controller/records.h"
#include "controller/server.h"

#include "runtime/durations.h"
#include "runtime/logging.h"
#include "runtime/signals.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"
#include "framework/selection.h"
#include "framework/selsync.h"
#include "tillerlib/display.h"
#include "tillerlib/inject.h"
#include "tillerlib/keymap.h"
#include "tillerlib/keystate.h"
#include "tillerlib/sparekeys.h"
#include "tillerlib/target.h"
#include "tillerlib/window.h"
#include "tillerlib/xown.h"
#include "xconn/xconn.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <vector>

namespace {

// Texts of other clients are read up to this many bytes (the terminating zero included).
constexpr long CLAIM_TEXT_READ_MAX = 4096;
// The state of the PropertyNotify that announces a released lock.
constexpr int LOCK_RELEASED_STATE = 28;
// The look at the lock an announcement asks for waits until announcements have stopped for this
// long, and at most this long from the first one.
constexpr unsigned LOCK_LOOK_QUIET_MS = 50;
constexpr uint64_t LOCK_LOOK_PUT_OFF_MOST_MS = 1000;
constexpr int PING_TRIES = 15;
constexpr unsigned PING_PAUSE_MS = 100;

// The lock's state of the whole program: the one wait of an operation and the counts others read.
struct LockState {
    // The end of the wait of the operation that took the first of the locks held now.
    uint64_t deadline;
    // LockWaitShared records alive, and whether the deadline of the outermost one was set.
    int waitShares;
    bool sharedDeadlineSet;
    // Locks that had to wait for another instance's.
    unsigned waits;
    // Lock and claim changes of other clients seen so far.
    unsigned changes;
    // The last lock refused was refused because the program is stopping or a server was lost,
    // not for another instance.
    bool cutShort;
    // The innermost SelectionSyncDeferral alive, if any.
    SelectionSyncDeferral* deferral;
};

LockState lockState{};

// The master server of the record server runs in.
ServerConfig* masterServer(const ServerConfig* server) {
    const Configuration* cfg = server->run.configuration;
    ScreenConfig* master = cfg != nullptr ? cfg->masterScreen : nullptr;
    return master != nullptr ? master->server : nullptr;
}

// A window this instance made on the connection's display, or no window at all (0 and 1 name
// the pointer's and the focus window as event destinations).
bool isOwnWindow(const ServerConnection* connection, Window window) {
    if (window == None || window == InputFocus)
        return true;
    if (window == connection->ownerWindow.get() || window == connection->focusWindow.get())
        return true;
    unsigned long mask = displayResourceMask(connection->display);
    return (window & ~mask) == displayResourceBase(connection->display);
}

// Refreshes one claim from its owner's text against our priority.
void claimRead(ServerConfig* server, ClaimState* claim, Window owner, int ourPriority,
               bool telepointer) {
    ServerConnection* connection = server->run.connection;
    XFreePtr<unsigned char[]> data;
    SelectionOwnerRead read =
        selectionOwnerTextRead(connection->display, claim->atom, owner, CLAIM_TEXT_READ_MAX, data);
    if (read == SelectionOwnerRead::NONE) {
        claim->ownerWindow = None;
        claim->mayTake = 1;
        claim->outranks = 1;
        claim->ownerPresent = 0;
        if (telepointer)
            connection->multi = 1;
        return;
    }
    claim->ownerWindow = owner;
    claim->ownerPresent = 1;
    ClaimText text;
    if (read == SelectionOwnerRead::TEXT)
        text = claimTextParse(reinterpret_cast<const char*>(data.get()), telepointer);
    switch (text.verdict) {
    case ClaimText::MALFORMED:
        // Nothing we can rank against: free to take.
        claim->mayTake = 1;
        claim->outranks = 1;
        if (telepointer)
            connection->multi = 1;
        return;
    case ClaimText::INCOMPATIBLE:
        warn(tmpPrintf(tr("Incompatible %s version on X Window server '%s'"), logProgramName(),
                       server->canonicalName));
        claim->mayTake = 0;
        claim->outranks = 0;
        if (telepointer)
            connection->multi = 0;
        return;
    case ClaimText::VALID:
        break;
    }
    if (telepointer)
        connection->multi = text.multi;
    if (owner == connection->ownerWindow.get())
        return;
    claim->mayTake = ourPriority >= text.priority ? 1 : 0;
    claim->outranks = ourPriority > text.priority ? 1 : 0;
}

// Refreshes both claims from their owners, input's first.
void claimsRead(ServerConfig* server, const std::vector<Window>& owners) {
    ServerConnection* connection = server->run.connection;
    const Window input = owners.size() > 0 ? owners[0] : None;
    const Window telepointer = owners.size() > 1 ? owners[1] : None;
    claimRead(server, &connection->inputClaim, input, server->inputPriority, false);
    claimRead(server, &connection->telepointerClaim, telepointer, server->telepointerPriority,
              true);
}

// The lock may be taken from this owner by ending its client: it stayed silent, still owns the
// lock and is none of ours. A silent owner is removed whatever it carries: a hung client that
// kept the lock holds every instance up.
bool lockOwnerKillable(const ServerConnection* connection, Window owner) {
    if (isOwnWindow(connection, owner))
        return false;
    return selectionOwner(connection->display, connection->lockAtom) == owner;
}

// Answers one queued ping on every display of cfg (when given), the one being waited on too:
// another instance that waits for us there is answered while we wait for it.
void answerQueuedPings(const Configuration* cfg) {
    for (ServerConfig* server = cfg != nullptr ? cfg->servers : nullptr; server != nullptr;
         server = server->next) {
        ServerConnection* connection = server->run.connection;
        if (connection == nullptr || connection->display == nullptr)
            continue;
        Display* display = connection->display;
        XEvent event;
        if (clientMessageTake(display, connection->ownerWindow.get(), &event)) {
            controllerOnClientMessage(server, &event, 1, nullptr);
            displayFlush(display);
        }
    }
}

// Whether a wait for another client should end now: the program is stopping, or a server of ours
// was lost, which the stop that follows must not wait for.
bool waitCutShort() {
    return signalStopping() || xconnLostConnection() >= 0;
}

// answerQueuedPings as the ping's wait calls it, with the configuration it was given; false once
// the wait is to end.
bool answerPingsOf(const void* cfg) {
    answerQueuedPings(static_cast<const Configuration*>(cfg));
    return !waitCutShort();
}

// The control handler of kind; without one the claim is kept (FREE) or given up (WANTED).
int runControlHandler(ServerConfig* server, ControlKind kind) {
    for (ControlHandler* handler = server->run.controlHandlers; handler != nullptr;
         handler = handler->next) {
        if (handler->kind == kind)
            return handler->callback(server, handler->data);
    }
    return 1;
}

void claimTextFormat(const ServerConfig* server, int kind, char (&text)[CLAIM_TEXT_SIZE]) {
    if (kind == 0)
        claimTextWrite(server->inputPriority, false, 0, text);
    else
        claimTextWrite(server->telepointerPriority, true, server->multi, text);
}

} // namespace

const char* serverLockRefusedText(const ServerConfig* server) {
    return tmpPrintf(tr("Display %s is locked from another %s"), server->displayName,
                     logProgramName());
}

// Watching ------------------------------------------------------------------------------------

ErrorText serverStartWatching(ServerConfig* server) {
    if (server->run.watchCount != 0) {
        server->run.watchCount++;
        return nullptr;
    }
    ServerConnection* connection = server->run.connection;
    if (connection == nullptr)
        return SERVER_OUT_OF_MEMORY();
    Display* display = connection->display;
    if (!serverLock(server))
        return serverLockRefusedText(server);
    connection->multi = server->multi;
    if (!server->run.isMaster && !connection->inputClaim.ownerPresent &&
        !connection->telepointerClaim.ownerPresent) {
        // Nobody controls the server: keys and buttons its injection device still holds, and
        // feedback naming a controller, are what an instance that was killed left behind. Both
        // are asked in one round trip; only what is held is let go.
        unsigned buttons = 0;
        char keys[32];
        deviceHeldInput(display, &buttons, keys);
        if (buttons != 0) {
            if (ErrorText error = injectReleaseButtons(display, DEVICE_MOUSE))
                LOG_PROBLEM(error.get());
        }
        if (std::any_of(std::begin(keys), std::end(keys), [](char bits) { return bits != 0; })) {
            if (ErrorText error = injectReleaseKeys(display, DEVICE_KEYBOARD))
                LOG_PROBLEM(error.get());
        } else if (ErrorText error = targetResetInputState(display)) {
            LOG_PROBLEM(error.get());
        } else {
            // What the library lent of the keyboard goes back, as a release gives it back.
            spareKeysGiveBack(display);
        }
        serverDeleteFeedback(server);
    }
    if (ErrorText error = saverGetState(display, &connection->savedScreenSaver)) {
        serverUnlock(server);
        return error;
    }
    serverTakeInitialClaims(server);
    if (const char* error =
            guiAddDisplayWatch(display, serverOnEvents, server, &connection->fdWatch)) {
        connection->fdWatch = nullptr;
        serverReleaseClaims(server);
        serverUnlock(server);
        return error;
    }
    // Other instances announce the release of their lock on this root.
    Window root = RootWindow(display, 0);
    if (ErrorText error = windowAddEvents(display, root, PropertyChangeMask)) {
        guiRemoveSource(connection->fdWatch);
        connection->fdWatch = nullptr;
        serverReleaseClaims(server);
        serverUnlock(server);
        return error;
    }
    serverUnlock(server);
    server->run.watchCount++;
    // The heartbeat runs only while control is on the server.
    serverHeartbeatFollowControl(server->run.configuration);
    return nullptr;
}

void serverStopWatching(ServerConfig* server) {
    if (server->run.watchCount == 0 || --server->run.watchCount > 0)
        return;
    ServerConnection* connection = server->run.connection;
    if (connection == nullptr)
        return;
    serverLock(server);
    if (connection->fdWatch != nullptr) {
        guiRemoveSource(connection->fdWatch);
        connection->fdWatch = nullptr;
    }
    if (connection->heartbeatTimer != nullptr) {
        guiRemoveSource(connection->heartbeatTimer);
        connection->heartbeatTimer = nullptr;
    }
    if (connection->grabWatchTimer != nullptr) {
        guiRemoveSource(connection->grabWatchTimer);
        connection->grabWatchTimer = nullptr;
    }
    if (connection->lockLookTimer != nullptr) {
        guiRemoveSource(connection->lockLookTimer);
        connection->lockLookTimer = nullptr;
    }
    serverReleaseClaims(server);
    serverUnlock(server);
}

const char* serversStartWatching(ServerConfig* list, ServerConfig* master) {
    bool masterListed = false;
    for (ServerConfig* server = list; server != nullptr; server = server->next)
        masterListed = masterListed || server == master;
    if (masterListed) {
        if (ErrorText error = serverStartWatching(master))
            return tmpCopy(error.get());
    }
    for (ServerConfig* server = list; server != nullptr; server = server->next) {
        if (server == master)
            continue;
        if (ErrorText error = serverStartWatching(server)) {
            for (ServerConfig* done = list; done != server; done = done->next) {
                if (done != master)
                    serverStopWatching(done);
            }
            if (masterListed)
                serverStopWatching(master);
            return tmpCopy(error.get());
        }
    }
    return nullptr;
}

void serversStopWatching(ServerConfig* list) {
    for (ServerConfig* server = list; server != nullptr; server = server->next)
        serverStopWatching(server);
}

// Lock ----------------------------------------------------------------------------------------

namespace {

// Whether this instance holds the lock of any display: then a lock taken now belongs to the same
// operation and shares its wait.
bool anyLockHeld() {
    for (const ServerConnection* each = connections; each != nullptr; each = each->next)
        if (each->lockCount > 0)
            return true;
    return false;
}

// Takes the lock of the connection's display within the operation's deadline: a silent owner is
// pinged and removed, a living one waited for until the deadline. An owner that kept the lock
// past a deadline once is refused at once until it lets go, so that trying again never blocks.
// The owners of both claims are asked under the grab of each try: those of the try that took the
// lock come in its round trip, as they stand once it is ours.
bool lockTake(ServerConnection* connection, const Configuration* answering,
              std::optional<OwnersQuestion>* claimOwners) {
    Display* display = connection->display;
    lockState.cutShort = false;
    const Atom claims[] = {connection->inputClaim.atom, connection->telepointerClaim.atom};
    for (;;) {
        claimOwners->emplace();
        if (selectionClaimWithText(display, connection->lockAtom, connection->ownerWindow.get(), "",
                                   [&] { (*claimOwners)->ask(display, claims, 2); })) {
            connection->stuckLockOwner = None;
            return true;
        }
        Window owner = None;
        XFreePtr<unsigned char[]> data;
        if (selectionOwnerRead(display, connection->lockAtom, CLAIM_TEXT_READ_MAX, &owner, data) ==
            SelectionOwnerRead::NONE) {
            if (monotonicMs() >= lockState.deadline)
                return false;
            continue; // released meanwhile
        }
        if (owner == connection->stuckLockOwner)
            return false;
        const uint64_t now = monotonicMs();
        if (now >= lockState.deadline) {
            connection->stuckLockOwner = owner;
            return false;
        }
        // A stop, or a server lost, is served before any wait for another client.
        if (waitCutShort()) {
            lockState.cutShort = true;
            return false;
        }
        lockState.waits++;
        // An owner whose text cannot be read is pinged like any other: its silence is what
        // counts, and the pause below keeps a lasting one from making this loop spin.
        const PingResult ping = selectionPing(display, owner, lockState.deadline, PING_TRIES,
                                              PING_PAUSE_MS, answerPingsOf, answering);
        if (ping == PingResult::SILENT && lockOwnerKillable(connection, owner)) {
            selectionKillOwner(display, owner);
            continue;
        }
        const uint64_t after = monotonicMs();
        if (ping != PingResult::CUT_SHORT && after < lockState.deadline)
            signalSleepUnlessStopping(
                std::min<uint64_t>(PING_PAUSE_MS, lockState.deadline - after));
    }
}

} // namespace

unsigned serverLockWaits() {
    return lockState.waits;
}

unsigned serverLockChanges() {
    return lockState.changes;
}

bool serverLockCutShort() {
    return lockState.cutShort;
}

int serverLock(ServerConfig* server) {
    ServerConnection* connection = server->run.connection;
    if (connection == nullptr)
        return 1;
    if (connection->lockCount == 0) {
        // The stop waits for nobody: what it gives back needs no lock.
        if (programCallIsStopping(server->run.program))
            lockState.deadline = monotonicMs();
        else if (!anyLockHeld() && !(lockState.waitShares > 0 && lockState.sharedDeadlineSet))
            lockState.deadline = monotonicMs() + controllerBounds.lockWait.ms();
        if (lockState.waitShares > 0)
            lockState.sharedDeadlineSet = true;
        // The pings of the displays of the record it runs in are answered meanwhile.
        std::optional<OwnersQuestion> claimOwners;
        if (!lockTake(connection, server->run.configuration, &claimOwners))
            return 0;
        claimsRead(server, claimOwners->owners());
    }
    connection->lockCount++;
    return 1;
}

void serverUnlock(ServerConfig* server) {
    ServerConnection* connection = server->run.connection;
    if (connection == nullptr || connection->lockCount == 0)
        return;
    if (--connection->lockCount > 0)
        return;
    selectionRelease(connection->display, connection->lockAtom);
    serverAnnounceRelease(server);
}

void serverAnnounceRelease(ServerConfig* server) {
    ServerConnection* connection = server->run.connection;
    if (connection == nullptr)
        return;
    selectionAnnounce(connection->display, connection->ownerWindow.get(), connection->lockAtom,
                      LOCK_RELEASED_STATE);
}

LockWaitShared::LockWaitShared() {
    if (lockState.waitShares++ == 0)
        lockState.sharedDeadlineSet = false;
}

LockWaitShared::~LockWaitShared() {
    lockState.waitShares--;
}

int serversLock(ServerConfig* list, ServerConfig** refused) {
    for (ServerConfig* server = list; server != nullptr; server = server->next) {
        if (serverLock(server))
            continue;
        for (ServerConfig* done = list; done != server; done = done->next)
            serverUnlock(done);
        if (refused != nullptr)
            *refused = server;
        return 0;
    }
    return 1;
}

void serversUnlock(ServerConfig* list) {
    for (ServerConfig* server = list; server != nullptr; server = server->next)
        serverUnlock(server);
}

int serverPingWindow(Display* display, Window window, const Configuration* answering) {
    return selectionPing(display, window, UINT64_MAX, PING_TRIES, PING_PAUSE_MS, answerPingsOf,
                         answering) == PingResult::ECHOED
               ? 1
               : 0;
}

int serverLockOwned(ServerConfig* server) {
    ServerConnection* connection = server->run.connection;
    if (connection == nullptr)
        return 0;
    Window owner = None;
    XFreePtr<unsigned char[]> data;
    return selectionOwnerRead(connection->display, connection->lockAtom, CLAIM_TEXT_READ_MAX,
                              &owner, data) == SelectionOwnerRead::TEXT
               ? 1
               : 0;
}

int controllerOnClientMessage(ServerConfig* server, XEvent* event, int, void*) {
    ServerConnection* connection = server->run.connection;
    XClientMessageEvent& message = event->xclient;
    // Other instances ping the window that owns our lock; pings to any other go unanswered.
    if (connection == nullptr || !message.send_event || message.window == None ||
        message.window != connection->ownerWindow.get() || message.message_type != XA_POINT ||
        message.format != 32)
        return 0;
    Window reply = static_cast<Window>(message.data.l[0]);
    // An echo to one of our windows would come back to us as a ping again, without end.
    if (isOwnWindow(connection, reply))
        return 0;
    Display* display = connection->display;
    // No round trip per echo: a window gone meanwhile makes an error that is dropped when it
    // comes, and a flood of pings is echoed only as far as those errors are kept track of. The
    // echo goes out with the next flush, before the loop waits or where a wait answers pings.
    if (!errorIgnoreNextRequest(display))
        return 0;
    message.window = reply;
    selectionEchoPing(display, event);
    return 0;
}

// Claims --------------------------------------------------------------------------------------

void serverReadClaims(ServerConfig* server) {
    ServerConnection* connection = server->run.connection;
    if (connection == nullptr)
        return;
    // Both owners asked in one round trip, then each owner's text read.
    const Atom claims[] = {connection->inputClaim.atom, connection->telepointerClaim.atom};
    Window owners[2] = {None, None};
    selectionOwnersQuery(connection->display, claims, 2, owners);
    claimsRead(server, {owners[0], owners[1]});
}

int serverClaim(ServerConfig* server, int kind) {
    ServerConnection* connection = server->run.connection;
    ClaimState* claim = serverClaimState(server, kind);
    if (claim == nullptr)
        return 0;
    Display* display = connection->display;
    char text[CLAIM_TEXT_SIZE];
    if (kind == 0) {
        const bool buttons = (connection->flags & CONNECTION_REFUSE_WHILE_BUTTON_DOWN) != 0;
        const bool keys = (connection->flags & CONNECTION_REFUSE_WHILE_KEY_DOWN) != 0;
        unsigned mask = 0;
        KeySym key = NoSymbol;
        deviceHeldInputAsk(display, buttons, keys, &mask, &key);
        if (mask != 0) {
            warn(tmpPrintf(tr("Remote control of '%s' denied: mouse buttons are still pressed"),
                           server->canonicalName));
            return 0;
        }
        if (key != NoSymbol) {
            warn(tmpPrintf(tr("Remote control of '%s' denied: key '%s' is still pressed"),
                           server->canonicalName, keymapKeysymName(key)));
            return 0;
        }
        if (server->commonSelection) {
            if (lockState.deferral != nullptr) {
                lockState.deferral->add(server);
            } else if (const char* error = selectionSyncStart(display)) {
                warn(error);
                return 0;
            }
        }
        ServerConfig* master = masterServer(server);
        if (!server->run.isMaster && server->screensaverSync && master != nullptr)
            serverApplyScreensaverState(master, server);
    }
    claimTextFormat(server, kind, text);
    if (claim->ownerPresent)
        selectionRelease(display, claim->atom);
    selectionClaimWithText(display, claim->atom, connection->ownerWindow.get(), text);
    claim->ownerPresent = 1;
    claim->outranks = 1;
    claim->held = 1;
    claim->ownerWindow = connection->ownerWindow.get();
    return 1;
}

void serverUnclaim(ServerConfig* server, int kind) {
    ServerConnection* connection = server->run.connection;
    ClaimState* claim = serverClaimState(server, kind);
    if (claim == nullptr)
        return;
    Display* display = connection->display;
    if (kind == 0) {
        for (SelectionSyncDeferral* each = lockState.deferral; each != nullptr; each = each->outer_)
            each->drop(server);
        if (server->commonSelection)
            selectionSyncStop(display);
        if (!server->run.isMaster && server->screensaverSync)
            serverApplyScreensaverState(server, server);
    }
    if (!claim->held)
        return;
    if (claim->ownerWindow == connection->ownerWindow.get()) {
        selectionRelease(display, claim->atom);
        displayFlush(display);
        claim->ownerPresent = 0;
    }
    claim->held = 0;
}

SelectionSyncDeferral::SelectionSyncDeferral() : outer_(lockState.deferral) {
    lockState.deferral = this;
}

SelectionSyncDeferral::~SelectionSyncDeferral() {
    run();
    lockState.deferral = outer_;
}

void SelectionSyncDeferral::run() {
    std::vector<ServerConfig*> due;
    due.swap(pending_);
    for (ServerConfig* server : due) {
        const ServerConnection* connection = server->run.connection;
        if (connection == nullptr || !connection->inputClaim.held)
            continue;
        if (const char* error = selectionSyncStart(connection->display))
            warn(error);
    }
}

void SelectionSyncDeferral::add(ServerConfig* server) {
    if (std::find(pending_.begin(), pending_.end(), server) == pending_.end())
        pending_.push_back(server);
}

void SelectionSyncDeferral::drop(const ServerConfig* server) {
    pending_.erase(std::remove(pending_.begin(), pending_.end(), server), pending_.end());
}

void serverTakeInitialClaims(ServerConfig* server) {
    ServerConnection* connection = server->run.connection;
    if (connection == nullptr)
        return;
    constexpr int refuse = CONNECTION_REFUSE_WHILE_KEY_DOWN | CONNECTION_REFUSE_WHILE_BUTTON_DOWN;
    if (server->run.isMaster)
        connection->flags &= ~refuse;
    else
        connection->flags |= refuse;
    if (server->inputReserve) {
        if (connection->inputClaim.mayTake && serverClaim(server, 0))
            serverDeleteFeedback(server);
        serverFocusKeyboard(server);
    }
    if (server->telepointerReserve && connection->telepointerClaim.mayTake)
        serverClaim(server, 1);
}

int serverClaimOnEnter(ServerConfig* server) {
    ServerConnection* connection = server->run.connection;
    if (connection == nullptr)
        return 0;
    bool inputOnEnter = server->inputMode == INPUT_MODE_ON_ENTER;
    bool telepointerOnEnter = (server->telepointerMode & TELEPOINTER_MODE_ON_ENTER) != 0;
    if (inputOnEnter) {
        if (server->inputReserve) {
            if (connection->inputClaim.held)
                return 1;
        } else if (connection->inputClaim.mayTake) {
            return serverClaim(server, 0);
        }
    }
    if ((!connection->inputClaim.held || server->inputReserve) && telepointerOnEnter) {
        if (server->telepointerReserve) {
            if (connection->telepointerClaim.held)
                return 1;
        } else if (connection->telepointerClaim.mayTake) {
            return serverClaim(server, 1);
        }
        if (connection->multi)
            return 1;
    }
    return inputOnEnter || telepointerOnEnter ? 0 : 1;
}

void serverReleaseUnreserved(ServerConfig* server) {
    if (!server->inputReserve && serverHasControl(server, 0))
        serverUnclaim(server, 0);
    else if (!server->telepointerReserve && serverHasControl(server, 1))
        serverUnclaim(server, 1);
}

void serverReleaseClaims(ServerConfig* server) {
    if (serverHasControl(server, 0))
        serverUnclaim(server, 0);
    if (serverHasControl(server, 1))
        serverUnclaim(server, 1);
}

int serverIsLockEvent(const ServerConfig* server, const XEvent* event) {
    const ServerConnection* connection = server->run.connection;
    if (connection == nullptr)
        return 0;
    if (event->type == PropertyNotify)
        return event->xproperty.send_event && event->xproperty.state == LOCK_RELEASED_STATE &&
               event->xproperty.atom == connection->lockAtom;
    if (event->type == SelectionClear)
        return event->xselectionclear.selection == connection->lockAtom;
    return 0;
}

namespace {

void lockLook(ServerConfig* server);

// The look an announcement put off, once announcements have stopped coming or it was put off
// long enough.
int onLockLookTimer(void* data) {
    auto* server = static_cast<ServerConfig*>(data);
    ServerConnection* connection = server->run.connection;
    if (connection->lockAnnouncedSinceTick && monotonicMs() < connection->lockLookLatestMs) {
        connection->lockAnnouncedSinceTick = 0;
        return 1;
    }
    connection->lockLookTimer = nullptr;
    lockLook(server);
    return 0;
}

// One look for any number of announcements: each look waits on replies, and while it waits the
// X library reads in whatever the server queued for us, a flood of announcements too.
void lockLookLater(ServerConfig* server) {
    ServerConnection* connection = server->run.connection;
    if (connection->lockLookTimer != nullptr) {
        connection->lockAnnouncedSinceTick = 1;
        return;
    }
    connection->lockAnnouncedSinceTick = 0;
    connection->lockLookLatestMs = monotonicMs() + LOCK_LOOK_PUT_OFF_MOST_MS;
    if (guiAddTimeout(LOCK_LOOK_QUIET_MS, onLockLookTimer, server, &connection->lockLookTimer) !=
        nullptr) {
        connection->lockLookTimer = nullptr;
        lockLook(server);
    }
}

} // namespace

int serverOnLockEvent(ServerConfig* server, XEvent* event, int, void*) {
    ServerConnection* connection = server->run.connection;
    if (connection == nullptr)
        return 0;
    if (event->type == SelectionClear) {
        // Another client took a claim we still hold (our own release clears held first).
        const Atom selection = event->xselectionclear.selection;
        if ((selection == connection->inputClaim.atom && connection->inputClaim.held) ||
            (selection == connection->telepointerClaim.atom && connection->telepointerClaim.held))
            lockState.changes++;
    }
    if (!serverIsLockEvent(server, event))
        return 0;
    Window window =
        event->type == PropertyNotify ? event->xproperty.window : event->xselectionclear.window;
    if (window == connection->ownerWindow.get())
        return 0;
    lockState.changes++;
    if (event->type == PropertyNotify)
        lockLookLater(server);
    else
        lockLook(server);
    return 0;
}

namespace {

void lockLook(ServerConfig* server) {
    ServerConnection* connection = server->run.connection;
    if (connection == nullptr)
        return;
    // An announcement is only a hint to look again (any client can send one): the owner that kept
    // the lock is waited for again only once it no longer holds it, so that a wait's bound counts
    // from its start whatever is announced meanwhile.
    if (connection->stuckLockOwner != None &&
        selectionOwner(connection->display, connection->lockAtom) != connection->stuckLockOwner)
        connection->stuckLockOwner = None;
    serverReadClaims(server);

    const ClaimState& input = connection->inputClaim;
    const ClaimState& telepointer = connection->telepointerClaim;
    const Configuration* cfg = server->run.configuration;
    ScreenConfig* current = cfg != nullptr ? cfg->currentScreen : nullptr;
    bool onCurrentServer = current != nullptr && current->server == server;
    bool inputWanted = server->run.isMaster || server->inputReserve;
    bool somethingToDo = (input.held && !input.outranks) ||
                         (!input.held && input.outranks && inputWanted) ||
                         (telepointer.held && !telepointer.outranks) ||
                         (!telepointer.held && telepointer.outranks &&
                          (server->telepointerReserve || (onCurrentServer && !input.held)));
    if (!somethingToDo)
        return;

    ServerConfig* master = masterServer(server);
    if (!serverLock(server))
        return;
    if (master != nullptr && !serverLock(master)) {
        serverUnlock(server);
        return;
    }

    // A claim held but outranked belongs to the other instance now: nothing of ours may count it
    // held, neither while its handler moves control away (S's pointer is the winner's) nor after a
    // handler that keeps what is left of it.
    bool inputLost = false;
    if (input.held && !input.outranks) {
        connection->inputClaim.held = 0;
        if (runControlHandler(server, CONTROL_INPUT_WANTED))
            serverUnclaim(server, 0);
        inputLost = true;
    } else if (input.outranks && !input.held && inputWanted) {
        if (serverClaim(server, 0) && !runControlHandler(server, CONTROL_INPUT_FREE))
            serverUnclaim(server, 0);
    }

    if (telepointer.held && !telepointer.outranks) {
        connection->telepointerClaim.held = 0;
        if (runControlHandler(server, CONTROL_TELEPOINTER_WANTED))
            serverUnclaim(server, 1);
    } else if (!telepointer.held && (telepointer.outranks || (inputLost && telepointer.mayTake))) {
        if (server->telepointerReserve ||
            (onCurrentServer && !input.held && server->telepointerMode != TELEPOINTER_MODE_NEVER)) {
            if (serverClaim(server, 1) && !runControlHandler(server, CONTROL_TELEPOINTER_FREE))
                serverUnclaim(server, 1);
        }
    }

    if (master != nullptr)
        serverUnlock(master);
    serverUnlock(server);
}

} // namespace

// Control handlers ----------------------------------------------------------------------------

const char* serverSetControlHandler(ServerConfig* server, ControlKind kind,
                                    ControlCallback callback, void* data) {
    for (ControlHandler* handler = server->run.controlHandlers; handler != nullptr;
         handler = handler->next) {
        if (handler->kind == kind) {
            handler->callback = callback;
            handler->data = data;
            return nullptr;
        }
    }
    auto* handler = static_cast<ControlHandler*>(calloc(1, sizeof(ControlHandler)));
    if (handler == nullptr)
        return SERVER_OUT_OF_MEMORY();
    handler->kind = kind;
    handler->callback = callback;
    handler->data = data;
    Ring<ControlHandler>::append(server->run.controlHandlers, handler);
    return nullptr;
}

void serverRemoveControlHandler(ServerConfig* server, ControlKind kind, ControlCallback callback) {
    for (ControlHandler* handler = server->run.controlHandlers; handler != nullptr;
         handler = handler->next) {
        if (handler->kind == kind && (callback == nullptr || handler->callback == callback)) {
            Ring<ControlHandler>::unlink(server->run.controlHandlers, handler);
            free(handler);
            return;
        }
    }
}
