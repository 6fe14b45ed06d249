// Event sources on the main loop: timers in order, idle calls, fd watches, the results that keep or
// end a source, removal from inside callbacks and the list of all sources; display watches on Xvfb.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include "framework/events.h"
#include "support/xtestsupport.h"
#include "tillerlib/display.h"

#include <X11/Xatom.h>

using testsupport::loggedUneProblems;
using testsupport::LogRecorder;

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_events"));

// Bound on every loop run of these tests.
constexpr unsigned kLoopLimitMs = 5000;

// Every source still listed, in list order; checks the links on the way.
std::vector<const EventSource*> listed() {
    std::vector<const EventSource*> records;
    const EventSource* head = guiSourceListHead();
    for (const EventSource* s = head; s; s = s->next) {
        if (s != head) {
            EXPECT_EQ(s->previous->next, s);
        }
        records.push_back(s);
    }
    if (head) {
        EXPECT_EQ(head->previous, records.back()) << "the head's back link names the tail";
    }
    return records;
}

// Quits the running loop when the test has not ended it in time.
int onLoopLimit(void* data) {
    *static_cast<bool*>(data) = true;
    guiQuitMainLoop();
    return 0;
}

// Runs the loop until a callback quits it or the limit passes; false when the limit did.
bool runLoopBounded() {
    bool expired = false;
    EventSource* limit = nullptr;
    EXPECT_EQ(guiAddTimeout(kLoopLimitMs, onLoopLimit, &expired, &limit), nullptr);
    guiRunMainLoop();
    if (!expired)
        guiRemoveSource(limit);
    return !expired;
}

// A pipe whose ends are closed at the end of the test.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        close(fds[0]);
        close(fds[1]);
    }
    int readEnd() const { return fds[0]; }
    void put(const char* text) const {
        EXPECT_EQ(write(fds[1], text, strlen(text)), static_cast<ssize_t>(strlen(text)));
    }
};

class EventSources : public ::testing::Test {
  protected:
    void TearDown() override { EXPECT_TRUE(listed().empty()) << "a test left sources behind"; }
    LogRecorder recorder;
};

struct Timer {
    int id;
    std::vector<int>* order;
    int* remaining;
};

int recordAndEnd(void* data) {
    auto* t = static_cast<Timer*>(data);
    t->order->push_back(t->id);
    if (--*t->remaining == 0)
        guiQuitMainLoop();
    return 0;
}

TEST_F(EventSources, TimeoutsFireInTheOrderOfTheirDelays) {
    std::vector<int> order;
    int remaining = 3;
    // Added out of order, with gaps no scheduling delay of a loaded machine comes near.
    Timer timers[] = {
        {320, &order, &remaining}, {40, &order, &remaining}, {160, &order, &remaining}};
    for (Timer& t : timers)
        ASSERT_EQ(guiAddTimeout(static_cast<unsigned>(t.id), recordAndEnd, &t, nullptr), nullptr);
    EXPECT_EQ(listed().size(), 3u);
    ASSERT_TRUE(runLoopBounded());
    EXPECT_EQ(order, (std::vector<int>{40, 160, 320}));
}

TEST_F(EventSources, IdleCallsRunByPriorityOncePending) {
    std::vector<int> order;
    int remaining = 3;
    Timer idles[] = {{300, &order, &remaining},
                     {100, &order, &remaining},
                     {G_PRIORITY_DEFAULT_IDLE, &order, &remaining}};
    for (Timer& t : idles)
        ASSERT_EQ(guiAddIdle(t.id, recordAndEnd, &t, nullptr), nullptr);
    guiProcessPending();
    EXPECT_EQ(order, (std::vector<int>{100, G_PRIORITY_DEFAULT_IDLE, 300}));
    // Nothing left: returns at once.
    guiProcessPending();
    EXPECT_EQ(order.size(), 3u);
}

struct Writer {
    const Pipe* pipe;
    const char* text;
};

int writeLater(void* data) {
    auto* w = static_cast<Writer*>(data);
    w->pipe->put(w->text);
    return 0;
}

struct Reader {
    int fd;
    Writer* rest; // written once the first part has been read
    std::string got{};
    int calls = 0;
    bool argsNull = true;
};

int readPipe(GIOChannel* channel, GIOCondition condition, void* data) {
    auto* r = static_cast<Reader*>(data);
    r->calls++;
    r->argsNull = r->argsNull && channel == nullptr && condition == 0;
    char block[64];
    ssize_t n = read(r->fd, block, sizeof block);
    if (n > 0)
        r->got.append(block, static_cast<size_t>(n));
    if (r->got.find('\n') == std::string::npos) {
        if (r->rest) {
            EXPECT_EQ(guiAddTimeout(10, writeLater, r->rest, nullptr), nullptr);
            r->rest = nullptr;
        }
        return 1;
    }
    guiQuitMainLoop();
    return 0;
}

TEST_F(EventSources, FdWatchSeesDataWrittenToAPipe) {
    Pipe p;
    // Written in two parts once the loop runs, the second after the first was read: the watch
    // wakes for each.
    Writer first{&p, "first "}, second{&p, "second\n"};
    Reader reader{p.readEnd(), &second};
    EventSource* watch = nullptr;
    ASSERT_EQ(guiAddFdWatch(p.readEnd(), readPipe, &reader, &watch), nullptr);
    EXPECT_EQ(watch->kind, EVENT_SOURCE_FD_WATCH);
    EXPECT_EQ(watch->descriptor, p.readEnd());
    ASSERT_EQ(guiAddTimeout(10, writeLater, &first, nullptr), nullptr);
    ASSERT_TRUE(runLoopBounded());
    EXPECT_EQ(reader.got, "first second\n");
    EXPECT_GE(reader.calls, 2);
    EXPECT_TRUE(reader.argsNull) << "an fd callback gets a null channel and condition 0";
}

// A callback that answers from a script of results; after the script it quits the loop.
struct Script {
    std::vector<int> results;
    size_t calls = 0;
};

int scripted(void* data) {
    auto* s = static_cast<Script*>(data);
    int result = s->results[s->calls++];
    if (s->calls == s->results.size())
        guiQuitMainLoop();
    return result;
}

int scriptedWatch(GIOChannel*, GIOCondition, void* data) {
    return scripted(data);
}

int never(void*) {
    ADD_FAILURE() << "a removed source ran";
    return 0;
}

std::string kindName(EventSourceKind kind) {
    switch (kind) {
    case EVENT_SOURCE_TIMEOUT:
        return "Timeout";
    case EVENT_SOURCE_IDLE:
        return "Idle";
    default:
        return "FdWatch";
    }
}

struct ResultCase {
    const char* name;
    std::vector<int> results; // the last one ends the source
    int problems;
};

class CallbackResults
    : public EventSources,
      public ::testing::WithParamInterface<std::tuple<EventSourceKind, ResultCase>> {};

TEST_P(CallbackResults, KeepOnOneEndOnAnythingElse) {
    const auto& [kind, c] = GetParam();
    Pipe p;
    p.put("x"); // never read: the watch stays ready
    // Sources around the scripted one, so that the list's order around it can be checked.
    EventSource* before = nullptr;
    EventSource* after = nullptr;
    ASSERT_EQ(guiAddTimeout(100000, never, nullptr, &before), nullptr);
    Script script{c.results};
    EventSource* source = nullptr;
    switch (kind) {
    case EVENT_SOURCE_TIMEOUT:
        ASSERT_EQ(guiAddTimeout(1, scripted, &script, &source), nullptr);
        break;
    case EVENT_SOURCE_IDLE:
        ASSERT_EQ(guiAddIdle(G_PRIORITY_DEFAULT_IDLE, scripted, &script, &source), nullptr);
        break;
    default:
        ASSERT_EQ(guiAddFdWatch(p.readEnd(), scriptedWatch, &script, &source), nullptr);
        break;
    }
    ASSERT_EQ(guiAddTimeout(100000, never, nullptr, &after), nullptr);
    EXPECT_EQ(listed(), (std::vector<const EventSource*>{before, source, after}));
    ASSERT_TRUE(runLoopBounded());
    // Gone from the loop too: more iterations do not call it again.
    guiProcessPending();
    EXPECT_EQ(script.calls, c.results.size());
    EXPECT_EQ(listed(), (std::vector<const EventSource*>{before, after}));
    EXPECT_EQ(loggedUneProblems(), c.problems);
    guiRemoveSource(before);
    guiRemoveSource(after);
}

const ResultCase resultCases[] = {
    {"OnceZero", {0}, 0},
    {"ThreeTimesOneThenZero", {1, 1, 1, 0}, 0},
    {"Two", {2}, 1},
    {"OneThenMinusOne", {1, -1}, 1},
};

INSTANTIATE_TEST_SUITE_P(Kinds, CallbackResults,
                         ::testing::Combine(::testing::Values(EVENT_SOURCE_TIMEOUT,
                                                              EVENT_SOURCE_IDLE,
                                                              EVENT_SOURCE_FD_WATCH),
                                            ::testing::ValuesIn(resultCases)),
                         [](const auto& info) {
                             return kindName(std::get<0>(info.param)) +
                                    std::get<1>(info.param).name;
                         });

// Removes a source, its own or another, from inside its callback.
struct Remover {
    EventSource* self = nullptr;
    EventSource* victim = nullptr; // removed on the first call; self when it removes itself
    int calls = 0;
};

int removeVictim(void* data) {
    auto* r = static_cast<Remover*>(data);
    r->calls++;
    guiRemoveSource(r->victim);
    guiQuitMainLoop();
    return 1; // its own record may be gone: 1 tells the dispatcher to leave it alone
}

int removeVictimWatch(GIOChannel*, GIOCondition, void* data) {
    return removeVictim(data);
}

class SelfRemoval : public EventSources, public ::testing::WithParamInterface<EventSourceKind> {};

TEST_P(SelfRemoval, RemovedInItsOwnCallbackItDoesNotRunAgain) {
    Pipe p;
    p.put("x");
    Remover r;
    switch (GetParam()) {
    case EVENT_SOURCE_TIMEOUT:
        ASSERT_EQ(guiAddTimeout(1, removeVictim, &r, &r.self), nullptr);
        break;
    case EVENT_SOURCE_IDLE:
        ASSERT_EQ(guiAddIdle(G_PRIORITY_DEFAULT_IDLE, removeVictim, &r, &r.self), nullptr);
        break;
    default:
        ASSERT_EQ(guiAddFdWatch(p.readEnd(), removeVictimWatch, &r, &r.self), nullptr);
        break;
    }
    r.victim = r.self;
    // The only source: its removal empties the list and drops the last reference to its record
    // (and, for the watch, the record's reference to the channel) while it is being dispatched.
    ASSERT_EQ(listed().size(), 1u);
    ASSERT_TRUE(runLoopBounded());
    guiProcessPending();
    EXPECT_EQ(r.calls, 1);
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(loggedUneProblems(), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SelfRemoval,
                         ::testing::Values(EVENT_SOURCE_TIMEOUT, EVENT_SOURCE_IDLE,
                                           EVENT_SOURCE_FD_WATCH),
                         [](const auto& info) { return kindName(info.param); });

int neverWatch(GIOChannel*, GIOCondition, void*) {
    return never(nullptr);
}

TEST_F(EventSources, RemovingAnotherPendingSourceFromACallback) {
    struct Case {
        const char* name;
        EventSourceKind victimKind;
    };
    const Case cases[] = {
        {"pending timeout", EVENT_SOURCE_TIMEOUT},
        {"idle call ready in the same iteration", EVENT_SOURCE_IDLE},
        {"watch ready in the same iteration", EVENT_SOURCE_FD_WATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe p;
        p.put("x");
        Remover r;
        // The remover runs first: an fd watch (default priority) before the victim's idle call
        // or second watch on the same ready pipe, a short timer before a long one.
        if (c.victimKind == EVENT_SOURCE_IDLE) {
            ASSERT_EQ(guiAddFdWatch(p.readEnd(), removeVictimWatch, &r, &r.self), nullptr);
            ASSERT_EQ(guiAddIdle(G_PRIORITY_DEFAULT, never, nullptr, &r.victim), nullptr);
        } else if (c.victimKind == EVENT_SOURCE_FD_WATCH) {
            ASSERT_EQ(guiAddFdWatch(p.readEnd(), removeVictimWatch, &r, &r.self), nullptr);
            ASSERT_EQ(guiAddFdWatch(p.readEnd(), neverWatch, nullptr, &r.victim), nullptr);
        } else {
            ASSERT_EQ(guiAddTimeout(1, removeVictim, &r, &r.self), nullptr);
            ASSERT_EQ(guiAddTimeout(200, never, nullptr, &r.victim), nullptr);
        }
        ASSERT_TRUE(runLoopBounded());
        EXPECT_EQ(r.calls, 1);
        EXPECT_EQ(listed(), (std::vector<const EventSource*>{r.self}));
        guiRemoveSource(r.self);
        guiProcessPending();
    }
}

TEST_F(EventSources, RemovingFirstMiddleOrLastKeepsTheListLinked) {
    for (int removed = 0; removed < 3; removed++) {
        SCOPED_TRACE(removed);
        EventSource* s[3] = {};
        for (EventSource*& source : s)
            ASSERT_EQ(guiAddTimeout(100000, never, nullptr, &source), nullptr);
        guiRemoveSource(s[removed]);
        std::vector<const EventSource*> rest;
        for (int i = 0; i < 3; i++)
            if (i != removed)
                rest.push_back(s[i]);
        EXPECT_EQ(listed(), rest);
        guiRemoveSource(const_cast<EventSource*>(rest.back()));
        EXPECT_EQ(listed(), (std::vector<const EventSource*>{rest.front()}));
        guiRemoveSource(const_cast<EventSource*>(rest.front()));
    }
}

TEST_F(EventSources, UnknownKindIsAProblemButTheRecordStillGoes) {
    EventSource* s = nullptr;
    ASSERT_EQ(guiAddTimeout(100000, never, nullptr, &s), nullptr);
    g_source_remove(s->timeoutSourceId); // the loop must not keep a source for a freed record
    s->kind = static_cast<EventSourceKind>(7);
    guiRemoveSource(s);
    EXPECT_EQ(loggedUneProblems(), 1);
}

TEST_F(EventSources, NestedLoopsQuitInnermostFirst) {
    std::vector<std::string> steps;
    struct Nest {
        std::vector<std::string>* steps;
    } nest{&steps};
    auto inner = [](void* data) -> int {
        auto* n = static_cast<Nest*>(data);
        n->steps->push_back("inner start");
        guiAddIdle(
            G_PRIORITY_DEFAULT_IDLE,
            [](void*) -> int {
                guiQuitMainLoop();
                return 0;
            },
            nullptr, nullptr);
        guiRunMainLoop();
        n->steps->push_back("inner end");
        guiQuitMainLoop();
        return 0;
    };
    ASSERT_EQ(guiAddIdle(G_PRIORITY_DEFAULT_IDLE, inner, &nest, nullptr), nullptr);
    ASSERT_TRUE(runLoopBounded());
    EXPECT_EQ(steps, (std::vector<std::string>{"inner start", "inner end"}));
}

// What a watch's callback saw of an X connection.
struct Seen {
    Display* display;
    int calls = 0;
    int propertyNotifies = 0;
    std::vector<int> conditions{};
    bool argsNull = true;
    bool quitOnHangUp = false;
    int quitAfter = 0; // quits the loop once that many PropertyNotify events were read
    EventSource* removeOnHangUp = nullptr; // removed from the callback, which then returns 1
};

constexpr int kBroken = G_IO_HUP | G_IO_ERR | G_IO_NVAL;

// Reads every event it can, the way a server's dispatch does; ends the source on a hang-up
// without reading from the dead connection.
int drainDisplay(GIOChannel* channel, GIOCondition condition, void* data) {
    auto* seen = static_cast<Seen*>(data);
    seen->calls++;
    seen->conditions.push_back(condition);
    seen->argsNull = seen->argsNull && channel == nullptr;
    if (condition & kBroken) {
        if (seen->quitOnHangUp)
            guiQuitMainLoop();
        if (seen->removeOnHangUp) {
            guiRemoveSource(seen->removeOnHangUp);
            return 1;
        }
        return 0;
    }
    while (XEventsQueued(seen->display, QueuedAfterReading) > 0) {
        XEvent event;
        XNextEvent(seen->display, &event);
        if (event.type == PropertyNotify)
            seen->propertyNotifies++;
    }
    if (seen->quitAfter && seen->propertyNotifies >= seen->quitAfter)
        guiQuitMainLoop();
    return 1;
}

// Iterations of the loop that do not wait; returns how many dispatched something.
int iterateWithoutWaiting(int times) {
    int dispatched = 0;
    for (int i = 0; i < times; i++)
        dispatched += g_main_context_iteration(nullptr, FALSE) ? 1 : 0;
    return dispatched;
}

// Whether display receives an event of type within the bound (a bound, not a measured time).
bool awaitEvent(Display* display, int type) {
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == type)
                return true;
        }
        struct pollfd ready = {ConnectionNumber(display), POLLIN, 0};
        if (poll(&ready, 1, xharness::kDefaultWaitMs) != 1)
            return false;
    }
}

// A one-shot timer that records that it fired.
int quitOnTimer(void* data) {
    *static_cast<bool*>(data) = true;
    return 0;
}

// A connection of the X library on Xvfb, the one the watches watch, with a window of its own that
// selects property changes; another client changes its properties.
class DisplayWatch : public EventSources {
  protected:
    void SetUp() override {
        server_ = std::make_unique<xharness::XvfbServer>();
        ASSERT_TRUE(server_->ok()) << server_->error();
        display_ = XOpenDisplay(server_->displayName().c_str());
        ASSERT_NE(display_, nullptr);
        other_ = xharness::openDisplay(server_->displayName());
        ASSERT_TRUE(other_);
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display_, window_, PropertyChangeMask);
        XSync(display_, False);
        atom_ = XInternAtom(display_, "_VARNOBEAM_WATCH_TEST", False);
    }
    void TearDown() override {
        EventSources::TearDown();
        // closeDisplay also copes with a connection the server has closed.
        if (display_)
            closeDisplay(display_);
    }
    // Changes the window's property from the other client, which waits until the server did.
    void changeFromOther(int times) {
        for (int i = 0; i < times; i++)
            XChangeProperty(other_.get(), window_, atom_, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&i), 1);
        XSync(other_.get(), False);
    }

    std::unique_ptr<xharness::XvfbServer> server_;
    Display* display_ = nullptr;
    xharness::DisplayPtr other_;
    Window window_ = 0;
    Atom atom_ = 0;
};

TEST_F(DisplayWatch, EventsQueuedByARoundTripElsewhereAreDispatchedOnTheNextIteration) {
    struct Case {
        const char* name;
        bool displayWatch;
        int expectCalls;
    };
    const Case cases[] = {
        {"display watch", true, 1},
        // What the display watch is for: the events sit in the queue, the socket stays quiet.
        {"fd watch", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen{display_};
        EventSource* watch = nullptr;
        if (c.displayWatch) {
            ASSERT_EQ(guiAddDisplayWatch(display_, drainDisplay, &seen, &watch), nullptr);
            EXPECT_EQ(watch->kind, EVENT_SOURCE_DISPLAY_WATCH);
            EXPECT_EQ(watch->descriptor, ConnectionNumber(display_));
        } else {
            ASSERT_EQ(guiAddFdWatch(ConnectionNumber(display_), drainDisplay, &seen, &watch),
                      nullptr);
        }
        EXPECT_EQ(iterateWithoutWaiting(5), 0);
        changeFromOther(2);
        // A round trip outside the dispatch reads both PropertyNotify events into the queue.
        XSync(display_, False);
        ASSERT_EQ(XEventsQueued(display_, QueuedAlready), 2);
        // One iteration that may wait: a ready watch is dispatched without waiting, else the
        // guard timer ends the wait.
        bool guardFired = false;
        EventSource* guard = nullptr;
        ASSERT_EQ(guiAddTimeout(3000, quitOnTimer, &guardFired, &guard), nullptr);
        g_main_context_iteration(nullptr, TRUE);
        EXPECT_EQ(guardFired, c.expectCalls == 0) << "the iteration waited for the guard";
        if (!guardFired)
            guiRemoveSource(guard);
        EXPECT_EQ(seen.calls, c.expectCalls);
        EXPECT_EQ(seen.propertyNotifies, 2 * c.expectCalls);
        // Nothing more arrives: later iterations call nobody.
        iterateWithoutWaiting(10);
        EXPECT_EQ(seen.calls, c.expectCalls);
        EXPECT_TRUE(seen.argsNull);
        guiRemoveSource(watch);
        XSync(display_, True); // what the fd watch left queued
    }
}

TEST_F(DisplayWatch, EventsArrivingOnTheSocketAreDispatched) {
    Seen seen{display_};
    EventSource* watch = nullptr;
    ASSERT_EQ(guiAddDisplayWatch(display_, drainDisplay, &seen, &watch), nullptr);
    seen.quitAfter = 3;
    changeFromOther(3);
    ASSERT_TRUE(runLoopBounded());
    EXPECT_EQ(seen.propertyNotifies, 3);
    guiRemoveSource(watch);
}

TEST_F(DisplayWatch, FlushesBeforeWaitingAndAnIdleDisplayWakesNobody) {
    Seen seen{display_};
    EventSource* watch = nullptr;
    ASSERT_EQ(guiAddDisplayWatch(display_, drainDisplay, &seen, &watch), nullptr);
    // A request left in the output buffer goes out with the loop's next wait.
    Window root = DefaultRootWindow(other_.get());
    XSelectInput(other_.get(), root, PropertyChangeMask);
    XSync(other_.get(), False);
    int value = 7;
    XChangeProperty(display_, DefaultRootWindow(display_), atom_, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    iterateWithoutWaiting(1);
    EXPECT_TRUE(awaitEvent(other_.get(), PropertyNotify)) << "the change was never sent";

    // Waiting iterations until a timer ends them: the idle display neither wakes the loop nor
    // reaches its callback.
    bool timerFired = false;
    ASSERT_EQ(guiAddTimeout(100, quitOnTimer, &timerFired, nullptr), nullptr);
    int iterations = 0;
    while (!timerFired && iterations < 100) {
        g_main_context_iteration(nullptr, TRUE);
        iterations++;
    }
    EXPECT_TRUE(timerFired);
    EXPECT_LE(iterations, 2) << "the loop woke without anything to do";
    EXPECT_EQ(seen.calls, 0);
    guiRemoveSource(watch);
}

// Waiting iterations of the loop until a timer of ms fires; how many it took.
int iterationsUntilTimer(unsigned ms) {
    bool fired = false;
    EventSource* timer = nullptr;
    if (guiAddTimeout(ms, quitOnTimer, &fired, &timer) != nullptr)
        return -1;
    int iterations = 0;
    while (!fired && iterations < 100) {
        g_main_context_iteration(nullptr, TRUE);
        iterations++;
    }
    if (!fired)
        guiRemoveSource(timer);
    return iterations;
}

TEST_F(DisplayWatch, ABatchWakesTheLoopOnceAndLoopsInsideItsCallbackLeaveTheDisplayAlone) {
    struct Nested {
        std::function<void()> moreEvents;
        Seen seen;
        int depth = 0;
        int deepest = 0;
        int nestedIterations = 0;
    } nested{[this] { changeFromOther(2); }, Seen{display_}};
    auto callback = [](GIOChannel* channel, GIOCondition condition, void* data) -> int {
        auto* n = static_cast<Nested*>(data);
        n->deepest = std::max(n->deepest, ++n->depth);
        const int result = drainDisplay(channel, condition, &n->seen);
        if (n->seen.calls == 1) {
            // More events reach the socket while a loop runs inside the callback: that loop
            // neither dispatches the watch again nor spins on the ready descriptor.
            n->moreEvents();
            n->nestedIterations = iterationsUntilTimer(100);
        }
        --n->depth;
        return result;
    };
    EventSource* watch = nullptr;
    ASSERT_EQ(guiAddDisplayWatch(display_, callback, &nested, &watch), nullptr);
    nested.seen.quitAfter = 3;
    changeFromOther(1);
    ASSERT_TRUE(runLoopBounded());
    EXPECT_EQ(nested.deepest, 1) << "the watch ran inside itself";
    // One pass for the timer, and one for the loop's own wake-up when the watch's descriptor left
    // its poll set; a loop that woke for the ready display would spin until the timer.
    EXPECT_LE(nested.nestedIterations, 2) << "the loop inside the callback woke for the display";
    EXPECT_EQ(nested.seen.calls, 2);
    // A batch takes one pass of the loop and leaves nothing that wakes it again: one pass
    // dispatches, the next ends with the timer. (The pass first takes the quit's wake-up.)
    iterateWithoutWaiting(1);
    changeFromOther(1);
    EXPECT_EQ(iterationsUntilTimer(100), 2) << "the batch woke the loop once more";
    EXPECT_EQ(nested.seen.propertyNotifies, 4);
    guiRemoveSource(watch);
}

// As in the program: several connections watched (the window's, the master's, two servers'),
// and a callback that runs the loop itself, as showing or hiding the window does. The loop keeps
// its poll records sorted by descriptor; the dispatching watch's lies between the others'.
TEST_F(DisplayWatch, LoopsRunInsideACallbackAmongOtherWatchedDescriptorsStayWhole) {
    struct Watched {
        xharness::DisplayPtr display;
        Window window = 0;
        Seen seen{nullptr};
        EventSource* watch = nullptr;
    };
    std::vector<std::unique_ptr<Watched>> watched;
    for (int i = 0; i < 4; i++) {
        auto one = std::make_unique<Watched>();
        one->display = xharness::openDisplay(server_->displayName());
        ASSERT_TRUE(one->display);
        Display* d = one->display.get();
        one->window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(d, one->window, PropertyChangeMask);
        XSync(d, False);
        one->seen.display = d;
        watched.push_back(std::move(one));
    }
    Watched& middle = *watched[2];
    ASSERT_GT(ConnectionNumber(middle.display.get()), ConnectionNumber(watched[1]->display.get()));
    // Another client changes a property of every other watched window; each of those watches
    // has its events read into its queue, so that it is ready without a wait.
    auto othersChange = [&] {
        for (auto& one : watched) {
            if (one.get() == &middle)
                continue;
            int value = 1;
            XChangeProperty(other_.get(), one->window, atom_, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&value), 1);
        }
        XSync(other_.get(), False);
        for (auto& one : watched)
            if (one.get() != &middle)
                XSync(one->display.get(), False);
    };
    auto othersSeen = [&] {
        int sum = 0;
        for (auto& one : watched)
            sum += one.get() == &middle ? 0 : one->seen.propertyNotifies;
        return sum;
    };
    struct Nested {
        Seen* seen;
        std::function<void()> othersChange;
        std::function<int()> othersSeen;
        int depth = 0;
        int deepest = 0;
        int waitingIterations = 0;
        std::vector<int> seenInside{};
    } nested{&middle.seen, othersChange, othersSeen};
    auto callback = [](GIOChannel* channel, GIOCondition condition, void* data) -> int {
        auto* n = static_cast<Nested*>(data);
        n->deepest = std::max(n->deepest, ++n->depth);
        const int result = drainDisplay(channel, condition, n->seen);
        if (n->seen->calls == 1) {
            // Iterations that do not wait, then ones that wait for a timer: each passes over
            // every watched descriptor.
            n->othersChange();
            guiProcessPending();
            for (int i = 0; i < 5; i++)
                g_main_context_iteration(nullptr, FALSE);
            n->seenInside.push_back(n->othersSeen());
            n->othersChange();
            n->waitingIterations = iterationsUntilTimer(50);
            n->seenInside.push_back(n->othersSeen());
        }
        --n->depth;
        return result;
    };
    for (auto& one : watched) {
        if (one.get() == &middle)
            ASSERT_EQ(guiAddDisplayWatch(one->display.get(), callback, &nested, &one->watch),
                      nullptr);
        else
            ASSERT_EQ(guiAddDisplayWatch(one->display.get(), drainDisplay, &one->seen, &one->watch),
                      nullptr);
    }
    auto changeMiddle = [&] {
        int value = 2;
        XChangeProperty(other_.get(), middle.window, atom_, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&value), 1);
        XSync(other_.get(), False);
    };
    changeMiddle();
    XSync(middle.display.get(), False);
    guiProcessPending();
    ASSERT_EQ(middle.seen.calls, 1);
    EXPECT_EQ(nested.deepest, 1) << "the watch ran inside itself";
    EXPECT_LE(nested.waitingIterations, 3) << "the loop inside the callback spun";
    // The other watches were served by the loops inside the callback.
    EXPECT_EQ(nested.seenInside, (std::vector<int>{3, 6}));
    // Once the callback is over its descriptor is watched again: an event that reaches its
    // socket is dispatched.
    middle.seen.quitAfter = 2;
    changeMiddle();
    ASSERT_TRUE(runLoopBounded());
    EXPECT_EQ(middle.seen.propertyNotifies, 2);
    for (auto& one : watched)
        guiRemoveSource(one->watch);
}

// Our requests written without a read (as the relay writes them) while events wait on the socket:
// the connection layer takes those events in as it writes, the socket no longer shows them, and
// the next iteration still dispatches them without waiting.
TEST_F(DisplayWatch, EventsTakenInWhileOurRequestsWentOutAreDispatched) {
    Seen seen{display_};
    EventSource* watch = nullptr;
    ASSERT_EQ(guiAddDisplayWatch(display_, drainDisplay, &seen, &watch), nullptr);
    changeFromOther(3); // three events now wait on our socket
    int value = 1;
    XChangeProperty(display_, DefaultRootWindow(display_), atom_, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    displaySendOutput(display_);
    struct pollfd ready = {ConnectionNumber(display_), POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 0), 0) << "the events were not taken in by the write";
    EXPECT_EQ(XQLength(display_), 0);
    bool guardFired = false;
    EventSource* guard = nullptr;
    ASSERT_EQ(guiAddTimeout(3000, quitOnTimer, &guardFired, &guard), nullptr);
    g_main_context_iteration(nullptr, TRUE);
    EXPECT_FALSE(guardFired) << "the iteration waited";
    if (!guardFired)
        guiRemoveSource(guard);
    EXPECT_EQ(seen.propertyNotifies, 3);
    guiRemoveSource(watch);
}

TEST_F(DisplayWatch, ConnectionClosedByTheServerReachesTheCallbackWithTheCondition) {
    struct Case {
        const char* name;
        bool removesItself;
    };
    for (const Case c : {Case{"callback returns 0", false}, Case{"callback removes it", true}}) {
        SCOPED_TRACE(c.name);
        if (!display_) {
            display_ = XOpenDisplay(server_->displayName().c_str());
            ASSERT_NE(display_, nullptr);
        }
        Seen seen{display_};
        seen.quitOnHangUp = true;
        EventSource* watch = nullptr;
        ASSERT_EQ(guiAddDisplayWatch(display_, drainDisplay, &seen, &watch), nullptr);
        if (c.removesItself)
            seen.removeOnHangUp = watch;
        // The other client has the server close the watched connection.
        Window owned =
            XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        XSync(display_, False);
        XKillClient(other_.get(), owned);
        XSync(other_.get(), False);
        ASSERT_TRUE(runLoopBounded());
        ASSERT_EQ(seen.calls, 1);
        EXPECT_NE(seen.conditions[0] & kBroken, 0) << "condition " << seen.conditions[0];
        EXPECT_TRUE(listed().empty());
        // Gone from the loop as well.
        iterateWithoutWaiting(5);
        EXPECT_EQ(seen.calls, 1);
        closeDisplay(display_);
        display_ = nullptr;
    }
}

TEST(EventSourcesAtStop, SourcesFreeEmptiesTheList) {
    // The loop must never run after this, so it runs in a child of its own.
    EXPECT_EXIT(
        {
            Pipe p;
            guiAddTimeout(1000, never, nullptr, nullptr);
            guiAddIdle(G_PRIORITY_DEFAULT_IDLE, never, nullptr, nullptr);
            guiAddFdWatch(p.readEnd(), neverWatch, nullptr, nullptr);
            guiSourcesFree();
            _exit(guiSourceListHead() == nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
