// The protocol between instances on every display in use: the lock that serialises changes,
// the input and telepointer claims with their texts, and watching a server.
#include "controller/lock.h"
#include "controller/claimtext.h"
#include "controller/frontendcalls.h"
#include "controller/keyboard.h"
#include "controller/program.h"
#include "controller/records.h"
#include "controller/server.h"

#include "runtime/durations.h"
#include "runtime/logging.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"
#include "framework/selection.h"
#include "framework/selsync.h"
#include "tillerlib/display.h"
#include "tillerlib/inject.h"
#include "tillerlib/keymap.h"
#include "tillerlib/target.h"
#include "tillerlib/xown.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

TimeBound LOCK_WAIT(3000);

namespace {

// Texts of other clients are read up to this many bytes (the terminating zero included).
constexpr long CLAIM_TEXT_READ_MAX = 4096;
// The state of the PropertyNotify that announces a released lock.
constexpr int LOCK_RELEASED_STATE = 28;
constexpr int PING_TRIES = 15;
constexpr unsigned PING_PAUSE_MS = 100;

// The end of the wait of the operation that took the first of the locks held now.
uint64_t lockDeadline = 0;
// LockWaitShared records alive, and whether the deadline of the outermost one was set.
int lockWaitShares = 0;
bool sharedDeadlineSet = false;
// Locks that had to wait for another instance's.
unsigned lockWaits = 0;
// Lock and claim changes of other clients seen so far.
unsigned lockChanges = 0;

enum class PingResult { ECHOED, SILENT, CUT_SHORT };

const ClaimState* claimOf(const ServerConfig* server, int kind) {
    const ServerConnection* connection = server->run.connection;
    if (connection == nullptr)
        return nullptr;
    if (kind == 0)
        return &connection->inputClaim;
    if (kind == 1)
        return &connection->telepointerClaim;
    return nullptr;
}

ClaimState* claimOf(ServerConfig* server, int kind) {
    return const_cast<ClaimState*>(claimOf(static_cast<const ServerConfig*>(server), kind));
}

ServerConfig* masterServer() {
    ScreenConfig* master = runningConfiguration.masterScreen;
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

enum class OwnerRead { NONE, UNREADABLE, TEXT };

// The owner of selection and its text (STRING, format 8, the whole property within the bound);
// data holds what the read returned, zero-terminated by the X library.
OwnerRead ownerTextRead(Display* display, Atom selection, Window* owner,
                        XFreePtr<unsigned char[]>& data) {
    *owner = XGetSelectionOwner(display, selection);
    if (*owner == None)
        return OwnerRead::NONE;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* bytes = nullptr;
    XErrorTrap trap(display);
    int status = XGetWindowProperty(display, *owner, selection, 0, CLAIM_TEXT_READ_MAX / 4, False,
                                    AnyPropertyType, &type, &format, &items, &after, &bytes);
    // The reply or error of the read has arrived: nothing else to wait for.
    trap.endWithoutSync();
    data.reset(status == Success ? bytes : nullptr);
    if (status != Success || bytes == nullptr || type != XA_STRING || format != 8 || after != 0)
        return OwnerRead::UNREADABLE;
    return OwnerRead::TEXT;
}

// Refreshes one claim from its owner's text against our priority.
void claimRead(ServerConfig* server, ClaimState* claim, int ourPriority, bool telepointer) {
    ServerConnection* connection = server->run.connection;
    Window owner = None;
    XFreePtr<unsigned char[]> data;
    OwnerRead read = ownerTextRead(connection->display, claim->atom, &owner, data);
    if (read == OwnerRead::NONE) {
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
    if (read == OwnerRead::TEXT)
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

// The lock may be taken from this owner by ending its client: it stayed silent, still owns the
// lock and is none of ours. A silent owner is removed whatever it carries: a hung client that
// kept the lock holds every instance up.
bool lockOwnerKillable(const ServerConnection* connection, Window owner) {
    if (isOwnWindow(connection, owner))
        return false;
    return XGetSelectionOwner(connection->display, connection->lockAtom) == owner;
}

// Answers one queued ping on every display of the running configuration, the one being waited on
// too: another instance that waits for us there is answered while we wait for it.
void answerQueuedPings() {
    for (ServerConfig* server = runningConfiguration.servers; server != nullptr;
         server = server->next) {
        ServerConnection* connection = server->run.connection;
        if (connection == nullptr || connection->display == nullptr)
            continue;
        Display* display = connection->display;
        XEvent event;
        if (XCheckTypedWindowEvent(display, connection->ownerWindow.get(), ClientMessage, &event)) {
            controllerOnClientMessage(server, &event, 1, nullptr);
            XFlush(display);
        }
    }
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

const char* serverStartWatching(ServerConfig* server) {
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
        // feedback naming a controller, are what an instance that was killed left behind.
        if (const char* error = injectReleaseButtons(display, DEVICE_MOUSE))
            LOG_PROBLEM(error);
        if (const char* error = injectReleaseKeys(display, DEVICE_KEYBOARD))
            LOG_PROBLEM(error);
        serverDeleteFeedback(server);
    }
    if (const char* error = saverGetState(display, &connection->savedScreenSaver)) {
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
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, root, &attributes)) {
        guiRemoveSource(connection->fdWatch);
        connection->fdWatch = nullptr;
        serverReleaseClaims(server);
        serverUnlock(server);
        return tr("XGetWindowAttributes() failed");
    }
    XSelectInput(display, root, attributes.your_event_mask | PropertyChangeMask);
    if (!server->run.isMaster) {
        connection->heartbeatRequest = 0;
        if (const char* error = guiAddTimeout(SERVER_HEARTBEAT_INTERVAL_MS, serverOnHeartbeatTimer,
                                              connection, &connection->heartbeatTimer)) {
            connection->heartbeatTimer = nullptr;
            guiRemoveSource(connection->fdWatch);
            connection->fdWatch = nullptr;
            serverReleaseClaims(server);
            serverUnlock(server);
            return error;
        }
    }
    serverUnlock(server);
    server->run.watchCount++;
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
    serverReleaseClaims(server);
    serverUnlock(server);
}

const char* serversStartWatching(ServerConfig* list, ServerConfig* master) {
    bool masterListed = false;
    for (ServerConfig* server = list; server != nullptr; server = server->next)
        masterListed = masterListed || server == master;
    if (masterListed) {
        if (const char* error = serverStartWatching(master))
            return error;
    }
    for (ServerConfig* server = list; server != nullptr; server = server->next) {
        if (server == master)
            continue;
        if (const char* error = serverStartWatching(server)) {
            for (ServerConfig* done = list; done != server; done = done->next) {
                if (done != master)
                    serverStopWatching(done);
            }
            if (masterListed)
                serverStopWatching(master);
            return error;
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

PingResult pingWindowUntil(Display* display, Window window, uint64_t deadline);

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
bool lockTake(ServerConnection* connection) {
    Display* display = connection->display;
    for (;;) {
        if (selectionClaimWithText(display, connection->lockAtom, connection->ownerWindow.get(),
                                   "")) {
            connection->stuckLockOwner = None;
            return true;
        }
        Window owner = None;
        XFreePtr<unsigned char[]> data;
        if (ownerTextRead(display, connection->lockAtom, &owner, data) == OwnerRead::NONE) {
            if (monotonicMs() >= lockDeadline)
                return false;
            continue; // released meanwhile
        }
        if (owner == connection->stuckLockOwner)
            return false;
        lockWaits++;
        const uint64_t now = monotonicMs();
        if (now >= lockDeadline) {
            connection->stuckLockOwner = owner;
            return false;
        }
        // An owner whose text cannot be read is pinged like any other: its silence is what
        // counts, and the pause below keeps a lasting one from making this loop spin.
        const PingResult ping = pingWindowUntil(display, owner, lockDeadline);
        if (ping == PingResult::SILENT && lockOwnerKillable(connection, owner)) {
            XErrorTrap trap(display);
            XKillClient(display, owner);
            trap.end();
            continue;
        }
        const uint64_t after = monotonicMs();
        if (ping != PingResult::CUT_SHORT && after < lockDeadline)
            sleepMs(static_cast<unsigned>(std::min<uint64_t>(PING_PAUSE_MS, lockDeadline - after)));
    }
}

} // namespace

unsigned serverLockWaits() {
    return lockWaits;
}

unsigned serverLockChanges() {
    return lockChanges;
}

int serverLock(ServerConfig* server) {
    ServerConnection* connection = server->run.connection;
    if (connection == nullptr)
        return 1;
    if (connection->lockCount == 0) {
        // The stop waits for nobody: what it gives back needs no lock.
        if (programIsStopping())
            lockDeadline = monotonicMs();
        else if (!anyLockHeld() && !(lockWaitShares > 0 && sharedDeadlineSet))
            lockDeadline = monotonicMs() + LOCK_WAIT.ms();
        if (lockWaitShares > 0)
            sharedDeadlineSet = true;
        if (!lockTake(connection))
            return 0;
        serverReadClaims(server);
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
    XSetSelectionOwner(connection->display, connection->lockAtom, None, CurrentTime);
    serverAnnounceRelease(server);
}

void serverAnnounceRelease(ServerConfig* server) {
    ServerConnection* connection = server->run.connection;
    if (connection == nullptr)
        return;
    Display* display = connection->display;
    XEvent event{};
    event.xproperty.type = PropertyNotify;
    event.xproperty.display = display;
    event.xproperty.window = connection->ownerWindow.get();
    event.xproperty.atom = connection->lockAtom;
    event.xproperty.time = CurrentTime;
    event.xproperty.state = LOCK_RELEASED_STATE;
    XSendEvent(display, RootWindow(display, 0), False, PropertyChangeMask, &event);
    XFlush(display);
}

LockWaitShared::LockWaitShared() {
    if (lockWaitShares++ == 0)
        sharedDeadlineSet = false;
}

LockWaitShared::~LockWaitShared() {
    lockWaitShares--;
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

namespace {

// The ping of window, its echo awaited for up to the fifteen tries or until the deadline.
PingResult pingWindowUntil(Display* display, Window window, uint64_t deadline) {
    WindowOwner replyWindow(display, XCreateWindow(display, DefaultRootWindow(display), -1, -1, 1,
                                                   1, 0, 0, InputOnly, CopyFromParent, 0, nullptr));
    Window reply = replyWindow.get();
    XEvent ping{};
    ping.xclient.type = ClientMessage;
    ping.xclient.window = window;
    ping.xclient.message_type = XA_POINT;
    ping.xclient.format = 32;
    ping.xclient.data.l[0] = static_cast<long>(reply);
    // The echo comes to the reply window alone, maybe while the ping is still sent: other client
    // messages queued meanwhile (pings of other instances, a flood) stay for their handlers, and
    // past the queue's bound the echo still gets in.
    displayAwaitClientMessages(display, reply);
    {
        // The window may be gone already; then no echo comes.
        XErrorTrap trap(display);
        XSendEvent(display, window, False, 0, &ping);
        XSync(display, False);
        trap.end();
    }
    PingResult result = PingResult::SILENT;
    for (int tries = 0; tries < PING_TRIES; tries++) {
        XEvent event;
        if (XCheckTypedWindowEvent(display, reply, ClientMessage, &event)) {
            result = PingResult::ECHOED;
            break;
        }
        answerQueuedPings();
        const uint64_t now = monotonicMs();
        if (now >= deadline) {
            result = PingResult::CUT_SHORT;
            break;
        }
        sleepMs(static_cast<unsigned>(std::min<uint64_t>(PING_PAUSE_MS, deadline - now)));
    }
    displayAwaitClientMessages(display, None);
    replyWindow.reset();
    XFlush(display);
    return result;
}

} // namespace

int serverPingWindow(Display* display, Window window) {
    return pingWindowUntil(display, window, UINT64_MAX) == PingResult::ECHOED ? 1 : 0;
}

int serverLockOwned(ServerConfig* server) {
    ServerConnection* connection = server->run.connection;
    if (connection == nullptr)
        return 0;
    Window owner = None;
    XFreePtr<unsigned char[]> data;
    return ownerTextRead(connection->display, connection->lockAtom, &owner, data) == OwnerRead::TEXT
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
    XSendEvent(display, reply, False, 0, event);
    return 0;
}

// Claims --------------------------------------------------------------------------------------

void serverReadClaims(ServerConfig* server) {
    ServerConnection* connection = server->run.connection;
    if (connection == nullptr)
        return;
    claimRead(server, &connection->inputClaim, server->inputPriority, false);
    claimRead(server, &connection->telepointerClaim, server->telepointerPriority, true);
}

int serverClaim(ServerConfig* server, int kind) {
    ServerConnection* connection = server->run.connection;
    ClaimState* claim = claimOf(server, kind);
    if (claim == nullptr)
        return 0;
    Display* display = connection->display;
    char text[CLAIM_TEXT_SIZE];
    if (kind == 0) {
        if ((connection->flags & CONNECTION_REFUSE_WHILE_BUTTON_DOWN) &&
            deviceButtonMask(display, DEVICE_MOUSE) != 0) {
            warn(tmpPrintf(tr("Remote control of '%s' denied: mouse buttons are still pressed"),
                           server->canonicalName));
            return 0;
        }
        if (connection->flags & CONNECTION_REFUSE_WHILE_KEY_DOWN) {
            if (KeySym key = keymapFirstPressedKey(display, DEVICE_KEYBOARD)) {
                warn(tmpPrintf(tr("Remote control of '%s' denied: key '%s' is still pressed"),
                               server->canonicalName, keymapKeysymName(key)));
                return 0;
            }
        }
        if (server->commonSelection) {
            if (const char* error = selectionSyncStart(display)) {
                warn(error);
                return 0;
            }
        }
        ServerConfig* master = masterServer();
        if (!server->run.isMaster && server->screensaverSync && master != nullptr)
            serverApplyScreensaverState(master, server);
    }
    claimTextFormat(server, kind, text);
    if (claim->ownerPresent)
        XSetSelectionOwner(display, claim->atom, None, CurrentTime);
    selectionClaimWithText(display, claim->atom, connection->ownerWindow.get(), text);
    claim->ownerPresent = 1;
    claim->outranks = 1;
    claim->held = 1;
    claim->ownerWindow = connection->ownerWindow.get();
    return 1;
}

void serverUnclaim(ServerConfig* server, int kind) {
    ServerConnection* connection = server->run.connection;
    ClaimState* claim = claimOf(server, kind);
    if (claim == nullptr)
        return;
    Display* display = connection->display;
    if (kind == 0) {
        if (server->commonSelection)
            selectionSyncStop(display);
        if (!server->run.isMaster && server->screensaverSync)
            serverApplyScreensaverState(server, server);
    }
    if (!claim->held)
        return;
    if (claim->ownerWindow == connection->ownerWindow.get()) {
        XSetSelectionOwner(display, claim->atom, None, CurrentTime);
        XFlush(display);
        claim->ownerPresent = 0;
    }
    claim->held = 0;
}

int serverHasControl(const ServerConfig* server, int kind) {
    const ClaimState* claim = claimOf(server, kind);
    return claim != nullptr ? claim->held : 0;
}

int serverClaimMayTake(const ServerConfig* server, int kind, int which) {
    const ClaimState* claim = claimOf(server, kind);
    if (claim == nullptr)
        return 0;
    return which ? claim->mayTake : claim->outranks;
}

int serverTelepointerMulti(const ServerConfig* server) {
    return server->run.connection != nullptr ? server->run.connection->multi : 0;
}

int serverHoldsInput(const ServerConfig* server) {
    if (!serverHasControl(server, 0))
        return 0;
    return server->inputMode == INPUT_MODE_ON_ENTER ||
           (server->inputMode == INPUT_MODE_ON_TELEPOINTER_CLICKED &&
            server->run.telepointerClicked == 1);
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

int serverOnLockEvent(ServerConfig* server, XEvent* event, int, void*) {
    ServerConnection* connection = server->run.connection;
    if (connection == nullptr)
        return 0;
    if (event->type == SelectionClear) {
        // Another client took a claim we still hold (our own release clears held first).
        const Atom selection = event->xselectionclear.selection;
        if ((selection == connection->inputClaim.atom && connection->inputClaim.held) ||
            (selection == connection->telepointerClaim.atom && connection->telepointerClaim.held))
            lockChanges++;
    }
    if (!serverIsLockEvent(server, event))
        return 0;
    Window window =
        event->type == PropertyNotify ? event->xproperty.window : event->xselectionclear.window;
    if (window == connection->ownerWindow.get())
        return 0;
    lockChanges++;
    // The owner that kept the lock let it go: it is waited for again.
    connection->stuckLockOwner = None;
    serverReadClaims(server);

    const ClaimState& input = connection->inputClaim;
    const ClaimState& telepointer = connection->telepointerClaim;
    ScreenConfig* current = runningConfiguration.currentScreen;
    bool onCurrentServer = current != nullptr && current->server == server;
    bool inputWanted = server->run.isMaster || server->inputReserve;
    bool somethingToDo = (input.held && !input.outranks) ||
                         (!input.held && input.outranks && inputWanted) ||
                         (telepointer.held && !telepointer.outranks) ||
                         (!telepointer.held && telepointer.outranks &&
                          (server->telepointerReserve || (onCurrentServer && !input.held)));
    if (!somethingToDo)
        return 0;

    ServerConfig* master = masterServer();
    if (!serverLock(server))
        return 0;
    if (master != nullptr && !serverLock(master)) {
        serverUnlock(server);
        return 0;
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
    return 0;
}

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
