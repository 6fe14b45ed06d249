// Server connections shared by display name, and dispatch of each display's events to the
// handlers its servers registered.
#include "controller/server.h"

#include "controller/programcalls.h"
#include "controller/records.h"
#include "framework/displayname.h"
#include "framework/selection.h"
#include "runtime/durations.h"
#include "runtime/logging.h"
#include "runtime/sysinfo.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"
#include "tillerlib/capabilities.h"
#include "tillerlib/extanswers.h"
#include "tillerlib/display.h"
#include "tillerlib/eventbound.h"
#include "tillerlib/heads.h"
#include "tillerlib/target.h"
#include "tillerlib/window.h"
#include "xconn/xconn.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

ServerConnection* connections = nullptr;

namespace {

// The atoms every connection interns, in the order of their fields.
const char* const connectionAtomNames[] = {
    "_VARNOBEAM_LOCK",
    "_VARNOBEAM_IN",
    "_VARNOBEAM_TP",
    "_VARNOBEAM_POINTER_MASTER",
    "_VARNOBEAM_POINTER_SLAVE",
    "_VARNOBEAM_KEYBOARD_MASTER",
    "_VARNOBEAM_KEYBOARD_SLAVE",
};
constexpr int CONNECTION_ATOMS = sizeof connectionAtomNames / sizeof *connectionAtomNames;

const ServerConnectWait* connectWait = nullptr;

// One open of a display on a thread of its own: what it was asked and what it gave, the text
// copied at once (the temporary ring is shared with the waiting thread).
struct AsideOpen {
    ConnectOptions options;
    Display* display = nullptr;
    bool failed = false;
    ErrorText error;
    int ready = -1;                  // readable once the open is done
    std::atomic<bool> cancel{false}; // the wait was given up
};

void* asideOpenMain(void* arg) {
    auto* open = static_cast<AsideOpen*>(arg);
    if (ErrorText error = connectDisplay(&open->options, logProgramName(), &open->display)) {
        open->failed = true;
        open->error = std::move(error);
    }
    const uint64_t done = 1;
    while (write(open->ready, &done, sizeof done) < 0 && errno == EINTR) {
    }
    return nullptr;
}

// connectDisplay with every bound as it is, on a thread of its own while connectWait keeps the
// program going; false, having done nothing, when the thread cannot start. A wait the user gave
// up cancels the open, which then ends at once; a display it got all the same is closed.
bool connectAside(const ConnectOptions& options, const char* name, ErrorText* error,
                  Display** display) {
    AsideOpen open;
    open.options = options;
    open.options.cancel = &open.cancel;
    open.ready = eventfd(0, EFD_CLOEXEC);
    if (open.ready < 0)
        return false;
    // Looked up here once, so that the open only reads it.
    sysHostName();
    connectWait->announce(name, static_cast<unsigned long>(options.connectTimeoutMs));
    pthread_t thread;
    if (pthread_create(&thread, nullptr, asideOpenMain, &open) != 0) {
        close(open.ready);
        return false;
    }
    if (!connectWait->wait(open.ready))
        open.cancel.store(true, std::memory_order_release);
    pthread_join(thread, nullptr);
    close(open.ready);
    if (open.cancel.load(std::memory_order_acquire)) {
        LOG_INFO(tr("The connection to '%s' was cancelled"), name);
        if (open.display != nullptr)
            closeDisplay(open.display);
        *display = nullptr;
        *error = tmpPrintf(CONNECT_CANCELLED_TEXT, options.displayString);
        return true;
    }
    *display = open.display;
    *error = std::move(open.error);
    return true;
}

// Opens and equips a connection for server; null with the error text in *error. A server other
// than the master is never waited for longer than the answer bound, from the first question on.
ServerConnection* connectionOpen(const ServerConfig* server, bool master, ErrorText* error) {
    auto* connection = new (std::nothrow) ServerConnection{};
    if (connection == nullptr) {
        *error = SERVER_OUT_OF_MEMORY();
        return nullptr;
    }
    connection->referenceCount = 1;
    connection->connectTimeout = server->connectTimeout;
    if (ErrorText text =
            serverOpenDisplay(server->canonicalName, server->connectTimeout, &connection->display,
                              master ? 0 : SERVER_ANSWER_BOUND_MS)) {
        serverConnectionFree(connection);
        *error = std::move(text);
        return nullptr;
    }
    Display* display = connection->display;
    displayBoundEvents(display);
    connection->name = strdup(server->canonicalName);
    if (connection->name == nullptr) {
        serverConnectionFree(connection);
        *error = SERVER_OUT_OF_MEMORY();
        return nullptr;
    }
    connection->parsedName = parseDisplayName(connection->name);
    // The atoms (the centre hint's only when the display has it) go along the round trip of the
    // question for Xinerama, and whether it is active along a later one.
    AtomsQuestion named;
    named.ask(display, connectionAtomNames, CONNECTION_ATOMS, false);
    AtomsQuestion hint;
    const char* const hintName[] = {CENTER_HINT_NAME};
    hint.ask(display, hintName, 1, true);
    connection->xineramaAsked = std::make_unique<XineramaActiveQuestion>();
    connection->xineramaAsked->ask(display);
    const std::vector<Atom>& atoms = named.atoms();
    if (std::find(atoms.begin(), atoms.end(), None) != atoms.end()) {
        serverConnectionFree(connection);
        *error = SERVER_OUT_OF_MEMORY();
        return nullptr;
    }
    connection->centerHintAtom = hint.atoms().at(0);
    connection->lockAtom = atoms[0];
    connection->inputClaim.atom = atoms[1];
    connection->telepointerClaim.atom = atoms[2];
    connection->pointerMasterAtom = atoms[3];
    connection->pointerSlaveAtom = atoms[4];
    connection->keyboardMasterAtom = atoms[5];
    connection->keyboardSlaveAtom = atoms[6];
    connection->multi = 1;

    connection->ownerWindow = windowMakeInputOnly(display, 0, 0, false, 0);
    connection->focusWindow =
        windowMakeInputOnly(display, -1, -1, true, KeyPressMask | KeyReleaseMask | FocusChangeMask);
    if (!connection->ownerWindow || !connection->focusWindow) {
        serverConnectionFree(connection);
        *error = SERVER_OUT_OF_MEMORY();
        return nullptr;
    }
    windowShow(display, connection->focusWindow.get());
    return connection;
}

} // namespace

ErrorText serverOpenDisplay(const char* name, unsigned long connectTimeoutMs, Display** display,
                            uint32_t answerBoundMs) {
    ConnectOptions options;
    connectOptionsInit(&options);
    const char* local = displayNameLocalPart(name);
    options.displayString = local != nullptr ? local : name;
    options.connectTimeoutMs = connectTimeoutMs;
    options.ioTimeoutMs = 0;
    options.markerFlags = 1;
    Display* opened = nullptr;
    ErrorText error;
    if (connectWait == nullptr || !connectAside(options, name, &error, &opened))
        error = connectDisplay(&options, logProgramName(), &opened);
    if (error != nullptr)
        return error;
    *display = opened;
    if (answerBoundMs != 0)
        xconnSetIoTimeout(ConnectionNumber(opened), answerBoundMs);
    // Before the first extension client asks: their answers come along the next round trip.
    extensionsAskTogether(opened);
    windowRootsSelectNothingYet(opened);
    return targetAttach(opened, CAP_IMPERVIOUS);
}

void serverSetConnectWait(const ServerConnectWait* wait) {
    connectWait = wait;
}

const char* serversConnect(ServerConfig* list, const char* masterDisplayName) {
    const ParsedDisplayName master = displayNameParsed(masterDisplayName);
    for (ServerConfig* server = list; server != nullptr; server = server->next) {
        ServerRunState& run = server->run;
        if (run.connectCount == 0) {
            ServerConnection* connection = connections;
            while (connection != nullptr &&
                   !displayNamesEqual(connection->parsedName, server->parsedCanonical, false))
                connection = connection->next;
            if (connection != nullptr) {
                connection->referenceCount++;
                connection->connectTimeout = server->connectTimeout;
            } else {
                ErrorText opened;
                connection = connectionOpen(
                    server, displayNameEqual(masterDisplayName, server->canonicalName), &opened);
                if (connection == nullptr) {
                    // Where the configuration names the server that cannot be had.
                    ErrorText error = configPositionText(opened.get(), server->position);
                    for (ServerConfig* done = list; done != server; done = done->next)
                        serverDisconnect(done);
                    return tmpCopy(error.get());
                }
                Ring<ServerConnection>::append(connections, connection);
            }
            run.connection = connection;
            run.isMaster = displayNamesEqual(master, server->parsedCanonical, false) ? 1 : 0;
            // A server that stops answering must not hold the master's input hostage, and one
            // that is lost ends the waits on the others.
            xconnSetIoTimeout(ConnectionNumber(connection->display),
                              run.isMaster ? 0 : SERVER_ANSWER_BOUND_MS);
            xconnWatchLoss(ConnectionNumber(connection->display), true);
        }
        run.connectCount++;
        run.connection->offlineTimeout = server->offlineTimeout;
    }
    return nullptr;
}

void serverDisconnect(ServerConfig* server) {
    ServerRunState& run = server->run;
    if (run.connection == nullptr)
        return;
    if (--run.connectCount > 0)
        return;
    ServerConnection* connection = run.connection;
    run.connectCount = 0;
    run.connection = nullptr;
    if (--connection->referenceCount > 0)
        return;
    Ring<ServerConnection>::unlink(connections, connection);
    serverConnectionFree(connection);
}

void serversDisconnect(ServerConfig* list) {
    for (ServerConfig* server = list; server != nullptr; server = server->next)
        serverDisconnect(server);
}

void serverConnectionFree(ServerConnection* connection) {
    if (connection == nullptr)
        return;
    if (connection->keyboardGrabRetry != nullptr)
        guiRemoveSource(connection->keyboardGrabRetry);
    // Nothing is waited for on a display that goes, or went with a broken connection.
    if (connection->xineramaAsked)
        connection->xineramaAsked->forget();
    if (Display* display = connection->display) {
        connection->focusWindow.reset();
        connection->ownerWindow.reset();
        // Our windows go with the connection anyway; flushing makes them go at once.
        displayFlush(display);
        xconnSetIoTimeout(ConnectionNumber(display), 0);
        xconnWatchLoss(ConnectionNumber(display), false);
        closeDisplay(display);
    }
    free(connection->name);
    delete connection;
}

const ClaimState* serverClaimState(const ServerConfig* server, int kind) {
    const ServerConnection* connection = server->run.connection;
    if (connection == nullptr)
        return nullptr;
    if (kind == 0)
        return &connection->inputClaim;
    if (kind == 1)
        return &connection->telepointerClaim;
    return nullptr;
}

ClaimState* serverClaimState(ServerConfig* server, int kind) {
    return const_cast<ClaimState*>(
        serverClaimState(static_cast<const ServerConfig*>(server), kind));
}

int serverHasControl(const ServerConfig* server, int kind) {
    const ClaimState* claim = serverClaimState(server, kind);
    return claim != nullptr ? claim->held : 0;
}

int serverClaimMayTake(const ServerConfig* server, int kind, int which) {
    const ClaimState* claim = serverClaimState(server, kind);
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

Display* serverDisplay(const ServerConfig* server) {
    return server->run.connection != nullptr ? server->run.connection->display : nullptr;
}

int serverXineramaActive(const ServerConfig* server) {
    ServerConnection* connection = server->run.connection;
    if (connection == nullptr)
        return 0;
    if (connection->xineramaAsked) {
        connection->xinerama = connection->xineramaAsked->active() ? 1 : 0;
        connection->xineramaAsked.reset();
    }
    return connection->xinerama;
}

Atom serverCenterHintAtom(const ServerConfig* server) {
    return server->run.connection != nullptr ? server->run.connection->centerHintAtom : None;
}

int serverFlags(const ServerConfig* server) {
    return server->run.connection != nullptr ? server->run.connection->flags : 0;
}

void serverSetFlags(ServerConfig* server, int flags) {
    if (server->run.connection != nullptr)
        server->run.connection->flags = flags;
}

void serverSetHeartbeatTime(ServerConfig* server, long seconds) {
    if (server->run.connection != nullptr)
        server->run.connection->heartbeatTime = seconds;
}

namespace {

// Control is on the connection: the current screen or the keyboard of cfg is one of its servers'.
bool controlIsOn(const Configuration* cfg, const ServerConnection* connection) {
    if (cfg == nullptr)
        return false;
    const ScreenConfig* current = cfg->currentScreen;
    const ServerConfig* keyboard = cfg->keyboardServer;
    return (current != nullptr && current->server->run.connection == connection) ||
           (keyboard != nullptr && keyboard->run.connection == connection);
}

} // namespace

int serverOnHeartbeatTimer(void* data) {
    auto* server = static_cast<ServerConfig*>(data);
    ServerConnection* connection = server->run.connection;
    if (connection == nullptr)
        return 1;
    Display* display = connection->display;
    if (display == nullptr || connection->heartbeatBusy)
        return 1;
    // Only where control is does a silent server keep the user's keyboard and pointer: elsewhere
    // nothing wakes the program for it.
    if (!controlIsOn(server->run.configuration, connection)) {
        connection->heartbeatRequest = 0;
        connection->heartbeatTimer = nullptr;
        return 0;
    }
    connection->heartbeatBusy = 1;
    // The echo may wait unread on the socket while the loop was busy elsewhere.
    displayReadPending(display);
    const uint64_t now = monotonicMs();
    if (connection->heartbeatRequest != 0 &&
        LastKnownRequestProcessed(display) > connection->heartbeatRequest)
        connection->heartbeatRequest = 0;
    // The server may have gone silent right after it echoed the heartbeat before, one interval
    // before this one went out: the silence is judged within the bound all the same.
    uint64_t bound =
        connection->offlineTimeout != 0 ? connection->offlineTimeout : SERVER_ANSWER_BOUND_MS;
    if (bound > 2 * SERVER_HEARTBEAT_INTERVAL_MS)
        bound -= SERVER_HEARTBEAT_INTERVAL_MS;
    if (connection->heartbeatRequest != 0 && now - connection->heartbeatSentMs >= bound)
        programCallStopOffline(server->run.program, display);
    if (connection->heartbeatRequest == 0) {
        // The window is created and destroyed at once: the server has answered once it has
        // processed the second of the two requests.
        Window window = None;
        displayHeartbeat(display, &connection->heartbeatRequest, &window);
        connection->heartbeatSentMs = now;
    }
    connection->heartbeatBusy = 0;
    return 1;
}

void serverHeartbeatFollowControl(Configuration* cfg) {
    if (cfg == nullptr)
        return;
    for (ServerConfig* server = cfg->servers; server != nullptr; server = server->next) {
        ServerConnection* connection = server->run.connection;
        if (connection == nullptr || connection->display == nullptr || server->run.isMaster ||
            server->run.watchCount == 0)
            continue;
        // The record the server runs in, as the heartbeat itself judges it.
        const bool wanted = controlIsOn(server->run.configuration, connection);
        if (wanted && connection->heartbeatTimer == nullptr) {
            connection->heartbeatRequest = 0;
            if (const char* error =
                    guiAddTimeout(SERVER_HEARTBEAT_INTERVAL_MS, serverOnHeartbeatTimer, server,
                                  &connection->heartbeatTimer)) {
                connection->heartbeatTimer = nullptr;
                LOG_PROBLEM(error);
            }
        } else if (!wanted && connection->heartbeatTimer != nullptr) {
            guiRemoveSource(connection->heartbeatTimer);
            connection->heartbeatTimer = nullptr;
        }
    }
}

// Handlers ------------------------------------------------------------------------------------

namespace {

EventHandlerType* handlerTypeNode(ServerConfig* server, int type) {
    EventHandlerType* node = server->run.eventHandlers;
    while (node != nullptr && node->type != type)
        node = node->next;
    return node;
}

// Off its type's list; freed unless a dispatch under way still holds it.
void unregisterHandler(ServerConfig* server, EventHandler* handler) {
    if (EventHandlerType* node = handlerTypeNode(server, handler->type)) {
        Ring<EventHandler>::unlink(node->handlers, handler);
        if (node->handlers == nullptr) {
            Ring<EventHandlerType>::unlink(server->run.eventHandlers, node);
            free(node);
        }
    }
    if (handler->pins > 0)
        handler->removed = 1;
    else
        free(handler);
}

} // namespace

void EventHandlerHandle::reset() {
    if (handler_ != nullptr)
        unregisterHandler(server_, handler_);
    server_ = nullptr;
    handler_ = nullptr;
}

const char* serverAddEventHandler(ServerConfig* server, int type, EventCallback callback,
                                  void* data, EventHandlerHandle* handle) {
    handle->reset();
    EventHandlerType* node = handlerTypeNode(server, type);
    auto* handler = static_cast<EventHandler*>(calloc(1, sizeof(EventHandler)));
    if (handler == nullptr)
        return SERVER_OUT_OF_MEMORY();
    if (node == nullptr) {
        node = static_cast<EventHandlerType*>(calloc(1, sizeof(EventHandlerType)));
        if (node == nullptr) {
            free(handler);
            return SERVER_OUT_OF_MEMORY();
        }
        node->type = type;
        Ring<EventHandlerType>::append(server->run.eventHandlers, node);
    }
    handler->callback = callback;
    handler->data = data;
    handler->type = type;
    Ring<EventHandler>::append(node->handlers, handler);
    *handle = EventHandlerHandle(server, handler);
    return nullptr;
}

void serverRemoveEventHandler(EventHandlerHandle* handle) {
    handle->reset();
}

namespace {

void dispatchToType(ServerConfig* server, int type, XEvent* event, int remaining) {
    EventHandlerType* node = handlerTypeNode(server, type);
    if (node == nullptr)
        return;
    // The walk holds the handlers as they are now; one unregistered meanwhile is marked and
    // passed by, and stays allocated until the walk lets it go.
    size_t count = 0;
    for (const EventHandler* handler = node->handlers; handler != nullptr; handler = handler->next)
        count++;
    EventHandler* inlineSlots[16];
    std::unique_ptr<EventHandler*[]> heapSlots;
    EventHandler** slots = inlineSlots;
    if (count > std::size(inlineSlots)) {
        heapSlots.reset(new EventHandler*[count]);
        slots = heapSlots.get();
    }
    size_t taken = 0;
    for (EventHandler* handler = node->handlers; handler != nullptr; handler = handler->next) {
        handler->pins++;
        slots[taken++] = handler;
    }
    for (size_t i = 0; i < taken; i++) {
        EventHandler* handler = slots[i];
        if (!handler->removed)
            handler->callback(server, event, remaining, handler->data);
    }
    for (size_t i = 0; i < taken; i++) {
        EventHandler* handler = slots[i];
        if (--handler->pins == 0 && handler->removed)
            free(handler);
    }
}

} // namespace

void serverDispatchEvent(ServerConfig* server, XEvent* event, int remaining) {
    dispatchToType(server, event->type, event, remaining);
}

int serverOnEvents(GIOChannel*, GIOCondition, void* data) {
    auto* server = static_cast<ServerConfig*>(data);
    Display* display = serverDisplay(server);
    if (display == nullptr)
        return 1;
    int count = XEventsQueued(display, QueuedAfterReading);
    while (count > 0) {
        for (int i = 0; i < count; i++) {
            // A handler may have taken events of the batch off the queue (a re-centred
            // pointer drops its own motion); never wait for events that are gone.
            int queued = XQLength(display);
            if (queued == 0)
                break;
            XEvent event;
            XNextEvent(display, &event);
            serverDispatchEvent(server, &event, std::min(count - i, queued));
        }
        count = XEventsQueued(display, QueuedAlready);
    }
    dispatchToType(server, SERVER_EVENTS_READ, nullptr, 0);
    return 1;
}
