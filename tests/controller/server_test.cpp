// Server connections on real Xvfb servers: one connection for two spellings of a display, its
// windows seen from another client, the roll-back of a connect that fails at a later server, and
// the dispatch of queued events to the handlers of their type.
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "servertest.h"

#include <X11/Xatom.h>

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_server"));

std::string hostName() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return host;
}

// The children of the default root of display, as another client sees them.
std::vector<Window> rootChildren(Display* display) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    std::vector<Window> result(children, children + count);
    XFree(children);
    return result;
}

bool windowExists(Display* display, Window window) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    testsupport::xErrors = 0;
    XErrorHandler previous = XSetErrorHandler(testsupport::countXError);
    XQueryTree(display, window, &root, &parent, &children, &count);
    XSync(display, False);
    XSetErrorHandler(previous);
    if (children != nullptr)
        XFree(children);
    return testsupport::xErrors == 0;
}

using ServerConnections = servertest::ServersTest;

TEST_F(ServerConnections, TwoSpellingsOfOneDisplayShareOneConnectionUntilTheLastGoes) {
    ASSERT_NO_FATAL_FAILURE(startServers(1));
    Display* o = observer(0);
    size_t before = rootChildren(o).size();
    ASSERT_EQ(connect(), nullptr);
    ServerConnection* connection = master()->run.connection;
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(master()->run.isMaster, 1);

    // The same display with this host's name and screen 0, in another configuration.
    testconfig::Config other;
    std::string spelled = hostName();
    spelled += name(0);
    spelled += ".0";
    ServerConfig* second = other.server(spelled.c_str());
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(serversConnect(other.c.servers, config_.c.masterDisplayName), nullptr);
    EXPECT_EQ(second->run.connection, connection);
    EXPECT_EQ(second->run.isMaster, 1);
    EXPECT_EQ(connection->referenceCount, 2);
    EXPECT_EQ(connections, connection);
    EXPECT_EQ(connection->next, nullptr);

    // The owner window unmapped at 0,0 and the focus window mapped, override-redirect at -1,-1.
    XSync(display(0), False); // our requests are handled before the observer asks
    EXPECT_EQ(rootChildren(o).size(), before + 2);
    XWindowAttributes owner{}, focus{};
    ASSERT_TRUE(XGetWindowAttributes(o, connection->ownerWindow.get(), &owner));
    ASSERT_TRUE(XGetWindowAttributes(o, connection->focusWindow.get(), &focus));
    EXPECT_EQ(owner.c_class, InputOnly);
    EXPECT_EQ(owner.map_state, IsUnmapped);
    EXPECT_EQ(owner.x, 0);
    EXPECT_EQ(owner.width, 1);
    EXPECT_EQ(focus.c_class, InputOnly);
    EXPECT_EQ(focus.map_state, IsViewable);
    EXPECT_TRUE(focus.override_redirect);
    EXPECT_EQ(focus.x, -1);
    EXPECT_EQ(focus.y, -1);
    EXPECT_EQ(focus.your_event_mask, 0); // the observer's own mask
    EXPECT_EQ(focus.all_event_masks & (KeyPressMask | KeyReleaseMask | FocusChangeMask),
              KeyPressMask | KeyReleaseMask | FocusChangeMask);
    Atom lock = XInternAtom(o, "_VARNOBEAM_LOCK", True);
    EXPECT_NE(lock, static_cast<Atom>(None)) << "the atoms exist on the server";
    EXPECT_EQ(connection->lockAtom, lock);

    // A second connect of the same record only counts.
    ASSERT_EQ(serversConnect(other.c.servers, config_.c.masterDisplayName), nullptr);
    EXPECT_EQ(second->run.connectCount, 2);
    EXPECT_EQ(connection->referenceCount, 2);
    serverDisconnect(second);
    EXPECT_EQ(second->run.connection, connection);

    serverDisconnect(second);
    EXPECT_EQ(second->run.connection, nullptr);
    EXPECT_EQ(connection->referenceCount, 1);
    EXPECT_TRUE(windowExists(o, connection->focusWindow.get())) << "the first record still uses it";
    Window ownerWindow = connection->ownerWindow.get();
    XSync(display(0), False);

    serverDisconnect(master());
    EXPECT_EQ(master()->run.connection, nullptr);
    EXPECT_EQ(connections, nullptr);
    EXPECT_FALSE(windowExists(o, ownerWindow));
    EXPECT_EQ(rootChildren(o).size(), before);
}

TEST_F(ServerConnections, AFailingThirdServerLeavesTheFirstTwoAsTheyWere) {
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    std::vector<size_t> before = {rootChildren(observer(0)).size(),
                                  rootChildren(observer(1)).size()};
    // No test server takes a display number this high.
    ServerConfig* dead = config_.server(":65001");
    ASSERT_NE(dead, nullptr);
    dead->connectTimeout = 500;

    const char* error = connect();
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error).find(":65001"), std::string::npos) << error;
    for (ServerConfig* server = config_.c.servers; server != nullptr; server = server->next) {
        EXPECT_EQ(server->run.connection, nullptr) << server->displayName;
        EXPECT_EQ(server->run.connectCount, 0) << server->displayName;
    }
    EXPECT_EQ(connections, nullptr);
    EXPECT_EQ(rootChildren(observer(0)).size(), before[0]);
    EXPECT_EQ(rootChildren(observer(1)).size(), before[1]);

    // A server connected before keeps its connection and its count.
    serverFree(dead, &config_.c.servers);
    ASSERT_EQ(connect(), nullptr);
    ServerConfig* late = config_.server(":65001");
    ASSERT_NE(late, nullptr);
    late->connectTimeout = 500;
    ServerConnection* kept = master()->run.connection;
    EXPECT_NE(serversConnect(config_.c.servers, config_.c.masterDisplayName), nullptr);
    EXPECT_EQ(master()->run.connection, kept);
    EXPECT_EQ(master()->run.connectCount, 1);
    EXPECT_EQ(servers_[1]->run.connectCount, 1);
    EXPECT_EQ(servers_[1]->run.isMaster, 0);
}

struct Seen {
    int tag;
    int type;
    int remaining;
};
std::vector<Seen> seen;

template <int Tag> int record(ServerConfig*, XEvent* event, int remaining, void*) {
    seen.push_back({Tag, event->type, remaining});
    return 0;
}

// Three messages from another client to our owner window; once the observer's sync is back and
// ours after it, all of them are on our side.
void sendMessages(Display* o, Display* ours, Window to, int count) {
    XSync(ours, False); // the owner window exists on the server before the observer sends
    for (long i = 0; i < count; i++) {
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.window = to;
        message.xclient.message_type = XA_INTEGER;
        message.xclient.format = 32;
        message.xclient.data.l[0] = i;
        XSendEvent(o, message.xclient.window, False, 0, &message);
    }
    XSync(o, False);
    XSync(ours, False);
}

TEST_F(ServerConnections, QueuedEventsReachTheirHandlersWithTheRemainingCount) {
    ASSERT_NO_FATAL_FAILURE(startServers(1));
    ASSERT_EQ(connect(), nullptr);
    ServerConfig* server = master();
    EventHandlerHandle one, two, three, four;
    ASSERT_EQ(serverAddEventHandler(server, ClientMessage, record<1>, nullptr, &one), nullptr);
    ASSERT_EQ(serverAddEventHandler(server, FocusOut, record<2>, nullptr, &two), nullptr);
    ASSERT_EQ(serverAddEventHandler(server, ClientMessage, record<3>, nullptr, &three), nullptr);

    sendMessages(observer(0), display(0), server->run.connection->ownerWindow.get(), 3);
    seen.clear();
    EXPECT_EQ(serverOnEvents(nullptr, GIOCondition(0), server), 1);
    std::vector<std::vector<int>> got;
    for (const Seen& each : seen)
        got.push_back({each.tag, each.type, each.remaining});
    std::vector<std::vector<int>> expected = {
        {1, ClientMessage, 3}, {3, ClientMessage, 3}, {1, ClientMessage, 2},
        {3, ClientMessage, 2}, {1, ClientMessage, 1}, {3, ClientMessage, 1},
    };
    EXPECT_EQ(got, expected);

    // Handlers of one type in registration order; removing one keeps the others, removing the
    // last takes the type away, removing what is no longer there changes nothing.
    XEvent focusOut{};
    focusOut.type = FocusOut;
    ASSERT_EQ(serverAddEventHandler(server, FocusOut, record<4>, nullptr, &four), nullptr);
    seen.clear();
    serverDispatchEvent(server, &focusOut, 1);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].tag, 2);
    EXPECT_EQ(seen[1].tag, 4);

    serverRemoveEventHandler(&two);
    EXPECT_FALSE(two);
    serverRemoveEventHandler(&two);
    EventHandlerHandle moved = std::move(four);
    serverRemoveEventHandler(&four);
    seen.clear();
    serverDispatchEvent(server, &focusOut, 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].tag, 4);

    moved.reset();
    for (EventHandlerType* node = server->run.eventHandlers; node != nullptr; node = node->next)
        EXPECT_NE(node->type, FocusOut) << "an empty type node was left";
    seen.clear();
    serverDispatchEvent(server, &focusOut, 1);
    XEvent message{};
    message.type = ClientMessage;
    serverDispatchEvent(server, &message, 1);
    ASSERT_EQ(seen.size(), 2u) << "the handlers of another type stay";
    EXPECT_EQ(seen[0].tag, 1);
    EXPECT_EQ(seen[1].tag, 3);

    // A handle that goes unregisters its handler.
    {
        EventHandlerHandle scoped;
        ASSERT_EQ(serverAddEventHandler(server, FocusOut, record<5>, nullptr, &scoped), nullptr);
    }
    seen.clear();
    serverDispatchEvent(server, &focusOut, 1);
    EXPECT_TRUE(seen.empty());
}

// A handler of the removal cases: it records its turn, then unregisters the handlers it was given
// (on its first turn only).
struct Remover {
    int tag;
    std::vector<EventHandlerHandle*> removes;
};

int recordAndRemove(ServerConfig*, XEvent* event, int remaining, void* data) {
    auto* self = static_cast<Remover*>(data);
    seen.push_back({self->tag, event->type, remaining});
    for (EventHandlerHandle* each : self->removes)
        each->reset();
    self->removes.clear();
    return 0;
}

struct RemovalCase {
    const char* what;
    std::vector<std::pair<int, int>> removals; // (the handler that removes, the one it removes)
    std::vector<int> calls;                    // the handlers called over two events, in order
};

// Handlers 1, 2 and 3 of one type, two events: a handler removed while the first is dispatched is
// never called again, one not reached yet in that walk is not called in it either, and the walk
// goes on with the others. Under the sanitizer a freed handler reached would be caught.
TEST_F(ServerConnections, AHandlerMayRemoveItselfOrAnyOtherWhileAnEventIsDispatched) {
    const RemovalCase cases[] = {
        {"a later one", {{1, 3}}, {1, 2, 1, 2}},
        {"the next one", {{1, 2}}, {1, 3, 1, 3}},
        {"itself", {{2, 2}}, {1, 2, 3, 1, 3}},
        {"an earlier one", {{3, 1}}, {1, 2, 3, 2, 3}},
        {"itself and every later one", {{1, 1}, {1, 2}, {1, 3}}, {1}},
        {"each the next, the last the first", {{1, 2}, {3, 1}}, {1, 3, 3}},
    };
    ASSERT_NO_FATAL_FAILURE(startServers(1));
    ASSERT_EQ(connect(), nullptr);
    ServerConfig* server = master();
    for (const RemovalCase& row : cases) {
        SCOPED_TRACE(row.what);
        Remover removers[3] = {{1, {}}, {2, {}}, {3, {}}};
        EventHandlerHandle handles[3];
        for (int i = 0; i < 3; i++)
            ASSERT_EQ(serverAddEventHandler(server, ClientMessage, recordAndRemove, &removers[i],
                                            &handles[i]),
                      nullptr);
        for (const auto& [who, whom] : row.removals)
            removers[who - 1].removes.push_back(&handles[whom - 1]);

        sendMessages(observer(0), display(0), server->run.connection->ownerWindow.get(), 2);
        seen.clear();
        EXPECT_EQ(serverOnEvents(nullptr, GIOCondition(0), server), 1);
        std::vector<int> calls;
        for (const Seen& each : seen)
            calls.push_back(each.tag);
        EXPECT_EQ(calls, row.calls);
    }
    for (EventHandlerType* node = server->run.eventHandlers; node != nullptr; node = node->next)
        EXPECT_NE(node->type, ClientMessage) << "the handles went, their type node stayed";
}

// A handler that takes the rest of its batch off the queue (as the re-centred master pointer
// drops its own motion) ends the batch: the watch returns instead of waiting for new events.
int dropQueued(ServerConfig* server, XEvent* event, int remaining, void*) {
    seen.push_back({0, event->type, remaining});
    XEvent dropped;
    while (XCheckTypedEvent(serverDisplay(server), ClientMessage, &dropped)) {
    }
    return 0;
}

TEST_F(ServerConnections, AHandlerDroppingItsBatchDoesNotMakeTheWatchWait) {
    ASSERT_NO_FATAL_FAILURE(startServers(1));
    ASSERT_EQ(connect(), nullptr);
    ServerConfig* server = master();
    EventHandlerHandle dropping;
    ASSERT_EQ(serverAddEventHandler(server, ClientMessage, dropQueued, nullptr, &dropping),
              nullptr);
    sendMessages(observer(0), display(0), server->run.connection->ownerWindow.get(), 3);
    seen.clear();
    // Would block in XNextEvent for ever; the alarm ends a hang with a failure.
    alarm(30);
    EXPECT_EQ(serverOnEvents(nullptr, GIOCondition(0), server), 1);
    alarm(0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].remaining, 3);
    EXPECT_EQ(XQLength(display(0)), 0);
}

} // namespace
