// Where a crossing lands: the target screen and position over the links and shared neighbours of
// an edge, in proportion, on the far edge, and the head entered on a screen with several heads.
// When it happens, on real Xvfb servers: the poll of the master pointer, the edge test of a
// remote position, refusals while input is held, a refusal at an edge where the pointer rests
// (warned once per contact, no lock taken again), the cross delay and knocking, and a master
// without Xinerama whose physical heads are asked for.
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dlfcn.h>
#include <csignal>
#include <iterator>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/lockholder.h"
#include "support/xtestsupport.h"
#include "tillerlib/display.h"
#include "switchfixture.h"
#include "testconfig.h"

#include "controller/bounds.h"
#include "controller/control.h"
#include "controller/crossingtarget.h"
#include "controller/handlers.h"
#include "controller/lock.h"
#include "controller/switch.h"
#include "controller/warps.h"
#include "framework/selection.h"
#include "runtime/bound.h"
#include "runtime/logging.h"

#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>

namespace {

// While set, the server's answer to RECORD's query reads "absent" (XRecordQueryVersion below).
bool recordAbsent = false;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_crossing"));

// Screens of named sizes on unconnected servers; links are made by the cases.
class Layout {
  public:
    ScreenConfig* add(const char* server, int number, unsigned width, unsigned height) {
        ServerConfig* record = serverFind(server, config_.c.servers);
        if (record == nullptr)
            record = config_.server(server);
        ScreenConfig* screen = config_.screen(record, number);
        auto runtime = std::make_unique<ScreenRuntime>();
        runtime->width = width;
        runtime->height = height;
        screen->runtime = runtime.get();
        runtimes_.push_back(std::move(runtime));
        return screen;
    }
    static void link(ScreenConfig* screen, Direction direction, ScreenConfig* neighbour) {
        ASSERT_EQ(screenLink(screen, direction, neighbour), nullptr);
    }
    ~Layout() {
        for (ScreenConfig* screen = config_.c.screens; screen != nullptr; screen = screen->next)
            screen->runtime = nullptr;
    }

  private:
    testconfig::Config config_;
    std::vector<std::unique_ptr<ScreenRuntime>> runtimes_;
};

struct Landing {
    ScreenConfig* screen;
    int x;
    int y;
};

Landing cross(ScreenConfig* from, Direction direction, int x, int y) {
    Landing result{};
    result.screen = crossingTarget(from, direction, x, y, &result.x, &result.y);
    return result;
}

TEST(CrossingTarget, OneNeighbourScalesAlongTheEdgeAndLandsOnItsFarEdge) {
    Layout layout;
    ScreenConfig* m = layout.add(":1", 0, 1280, 1024);
    ScreenConfig* s = layout.add(":2", 0, 1024, 768);
    ScreenConfig* n = layout.add(":3", 0, 1280, 1024);
    ScreenConfig* b = layout.add(":4", 0, 640, 480);
    ASSERT_NO_FATAL_FAILURE(Layout::link(m, DIRECTION_EAST, s));
    ASSERT_NO_FATAL_FAILURE(Layout::link(s, DIRECTION_NORTH, n));
    ASSERT_NO_FATAL_FAILURE(Layout::link(s, DIRECTION_SOUTH, b));

    struct Case {
        const char* what;
        ScreenConfig* from;
        Direction direction;
        int x, y;
        ScreenConfig* to;
        int tx, ty;
    };
    const Case cases[] = {
        {"east, y scaled 768/1024", m, DIRECTION_EAST, 1279, 512, s, 0, 384},
        {"east, top corner", m, DIRECTION_EAST, 1279, 0, s, 0, 0},
        {"east, bottom row", m, DIRECTION_EAST, 1279, 1023, s, 0, 767},
        {"back west, y scaled 1024/768", s, DIRECTION_WEST, 0, 384, m, 1279, 512},
        {"west, bottom row", s, DIRECTION_WEST, 0, 767, m, 1279, 1022},
        {"north, x scaled, bottom row of the target", s, DIRECTION_NORTH, 512, 0, n, 640, 1023},
        {"back south, top row of the target", n, DIRECTION_SOUTH, 640, 1023, s, 512, 0},
        {"south to a smaller screen", s, DIRECTION_SOUTH, 1023, 767, b, 639, 0},
        // A remote position may lie outside the screen: clamped to it first.
        {"beyond the east edge and above the top", m, DIRECTION_EAST, 5000, -50, s, 0, 0},
        {"below the bottom", m, DIRECTION_EAST, 1300, 4000, s, 0, 767},
    };
    for (const Case& c : cases) {
        Landing landing = cross(c.from, c.direction, c.x, c.y);
        EXPECT_EQ(landing.screen, c.to) << c.what;
        EXPECT_EQ(landing.x, c.tx) << c.what;
        EXPECT_EQ(landing.y, c.ty) << c.what;
    }
}

TEST(CrossingTarget, TwoNeighboursOnOneEdgeSplitItInProportion) {
    // A has C above D to the east, in that order; all 1024x768: the edge is 1536 long.
    Layout layout;
    ScreenConfig* a = layout.add(":1", 0, 1024, 768);
    ScreenConfig* c = layout.add(":2", 0, 1024, 768);
    ScreenConfig* d = layout.add(":2", 1, 1024, 768);
    ASSERT_NO_FATAL_FAILURE(Layout::link(a, DIRECTION_EAST, c));
    ASSERT_NO_FATAL_FAILURE(Layout::link(a, DIRECTION_EAST, d));

    struct Case {
        int y;
        ScreenConfig* to;
        int ty;
    };
    const Case cases[] = {
        {0, c, 0},     {100, c, 200},
        {383, c, 766}, {384, c, 768}, // exactly C's height still selects C
        {385, d, 2},   {600, d, 432}, // 1200 along the edge: past C
        {767, d, 766},
    };
    for (const Case& each : cases) {
        Landing landing = cross(a, DIRECTION_EAST, 1023, each.y);
        EXPECT_EQ(landing.screen, each.to) << "y " << each.y;
        EXPECT_EQ(landing.x, 0) << "y " << each.y;
        EXPECT_EQ(landing.y, each.ty) << "y " << each.y;
    }
    // The screens of a neighbour server are told apart: screen 1 of :2 is D.
    EXPECT_EQ(cross(a, DIRECTION_EAST, 1023, 600).screen->number, 1);

    // North with two neighbours of different widths side by side: 800 + 1280 over A's 1024.
    ScreenConfig* left = layout.add(":3", 0, 800, 600);
    ScreenConfig* right = layout.add(":3", 1, 1280, 1024);
    ASSERT_NO_FATAL_FAILURE(Layout::link(a, DIRECTION_NORTH, left));
    ASSERT_NO_FATAL_FAILURE(Layout::link(a, DIRECTION_NORTH, right));
    Landing first = cross(a, DIRECTION_NORTH, 300, 0); // 2080 * 300 / 1024 = 609 along
    EXPECT_EQ(first.screen, left);
    EXPECT_EQ(first.x, 609);
    EXPECT_EQ(first.y, 599);
    Landing second = cross(a, DIRECTION_NORTH, 700, 0); // 1421 along: 621 on the right one
    EXPECT_EQ(second.screen, right);
    EXPECT_EQ(second.x, 621);
    EXPECT_EQ(second.y, 1023);
    Landing edge = cross(a, DIRECTION_NORTH, 394, 0); // 800 along: still the left one
    EXPECT_EQ(edge.screen, left);
    EXPECT_EQ(edge.x, 800);
}

TEST(CrossingTarget, ScreensSharingOneNeighbourFormOneEdge) {
    // A above B, both west of C: the neighbour's edge is shared in the order C lists them.
    Layout layout;
    ScreenConfig* a = layout.add(":1", 0, 1024, 768);
    ScreenConfig* b = layout.add(":2", 0, 1024, 768);
    ScreenConfig* c = layout.add(":3", 0, 1280, 1024);
    ASSERT_NO_FATAL_FAILURE(Layout::link(a, DIRECTION_EAST, c));
    ASSERT_NO_FATAL_FAILURE(Layout::link(b, DIRECTION_EAST, c));

    Landing fromA = cross(a, DIRECTION_EAST, 1023, 100);
    EXPECT_EQ(fromA.screen, c);
    EXPECT_EQ(fromA.x, 0);
    EXPECT_EQ(fromA.y, 100 * 1024 / (768 + 768));
    Landing fromB = cross(b, DIRECTION_EAST, 1023, 100);
    EXPECT_EQ(fromB.screen, c);
    EXPECT_EQ(fromB.y, (768 + 100) * 1024 / (768 + 768));

    // Siblings of different sizes: a 600-high D listed after B, leaving D at its middle.
    ScreenConfig* d = layout.add(":4", 0, 800, 600);
    ASSERT_NO_FATAL_FAILURE(Layout::link(d, DIRECTION_EAST, c));
    Landing fromD = cross(d, DIRECTION_EAST, 799, 300);
    EXPECT_EQ(fromD.screen, c);
    EXPECT_EQ(fromD.y, (768 + 768 + 300) * 1024 / (768 + 768 + 600));
    // A's share shrank with the third sibling.
    EXPECT_EQ(cross(a, DIRECTION_EAST, 1023, 767).y, 767 * 1024 / (768 + 768 + 600));

    // Back from C west: C has three neighbours there, so its own height is the divisor.
    Landing back = cross(c, DIRECTION_WEST, 0, 512); // 2136 * 512 / 1024 = 1068: past A
    EXPECT_EQ(back.screen, b);
    EXPECT_EQ(back.x, 1023);
    EXPECT_EQ(back.y, 1068 - 768);
}

TEST(CrossingTarget, TheMappingIsUnsigned32BitBeyondTheSignedRange) {
    // 80000 * 30000 = 2.4e9: above INT_MAX, below UINT32_MAX.
    Layout layout;
    ScreenConfig* a = layout.add(":1", 0, 1000, 60000);
    ScreenConfig* c = layout.add(":2", 0, 1000, 40000);
    ScreenConfig* d = layout.add(":2", 1, 1000, 40000);
    ASSERT_NO_FATAL_FAILURE(Layout::link(a, DIRECTION_WEST, c));
    ASSERT_NO_FATAL_FAILURE(Layout::link(a, DIRECTION_WEST, d));
    Landing landing = cross(a, DIRECTION_WEST, 0, 30000);
    EXPECT_EQ(landing.screen, c);
    EXPECT_EQ(landing.x, 999);
    EXPECT_EQ(landing.y, 40000);
    Landing lower = cross(a, DIRECTION_WEST, 0, 45000); // 3.6e9 / 60000 = 60000: 20000 on D
    EXPECT_EQ(lower.screen, d);
    EXPECT_EQ(lower.y, 20000);
}

TEST(CrossingTarget, NoLinkInTheDirectionStaysOnTheScreen) {
    Layout layout;
    ScreenConfig* a = layout.add(":1", 0, 1024, 768);
    ScreenConfig* c = layout.add(":2", 0, 1024, 768);
    ASSERT_NO_FATAL_FAILURE(Layout::link(a, DIRECTION_EAST, c));
    EXPECT_EQ(screenNeighbour(a->links, DIRECTION_EAST), c);
    EXPECT_EQ(screenNeighbour(a->links, DIRECTION_WEST), nullptr);
    EXPECT_EQ(screenNeighbour(c->links, DIRECTION_WEST), a);
    EXPECT_EQ(cross(a, DIRECTION_NORTH, 2000, 10).screen, a);
    // Physical heads asked for on a server without a connection: the far edge as it is.
    c->usePhysicalHeads = 1;
    Landing unsnapped = cross(a, DIRECTION_EAST, 1023, 300);
    EXPECT_EQ(unsnapped.screen, c);
    EXPECT_EQ(unsnapped.x, 0);
    EXPECT_EQ(unsnapped.y, 300);
}

XineramaScreenInfo head(int x, int y, int width, int height) {
    XineramaScreenInfo info{};
    info.x_org = static_cast<short>(x);
    info.y_org = static_cast<short>(y);
    info.width = static_cast<short>(width);
    info.height = static_cast<short>(height);
    return info;
}

TEST(CrossingHeads, TheEdgeTakesTheHeadAtTheSideEntered) {
    const std::vector<XineramaScreenInfo> sideBySide = {head(0, 0, 1280, 1024),
                                                        head(1280, 0, 1280, 1024)};
    const std::vector<XineramaScreenInfo> reversed = {head(1280, 0, 1280, 1024),
                                                      head(0, 0, 1280, 1024)};
    const std::vector<XineramaScreenInfo> stacked = {head(0, 0, 1024, 768),
                                                     head(0, 768, 1024, 768)};
    // Two heads holding y = 500 at its end (inclusive) and its start: the smaller origin wins.
    const std::vector<XineramaScreenInfo> touching = {head(0, 0, 1000, 500),
                                                      head(1000, 500, 1000, 500)};
    // Equal origins: the first listed wins.
    const std::vector<XineramaScreenInfo> tie = {head(0, 0, 1000, 500), head(0, 0, 500, 800)};
    struct Case {
        const char* what;
        const std::vector<XineramaScreenInfo>* heads;
        Direction direction;
        int x, y;
        int tx, ty;
    };
    const Case cases[] = {
        {"entered from the east: the right-hand head's last column", &sideBySide, DIRECTION_WEST,
         2559, 500, 2559, 500},
        {"entered from the west: the left-hand head", &sideBySide, DIRECTION_EAST, 0, 500, 0, 500},
        {"the leftmost head also when listed last", &reversed, DIRECTION_EAST, 0, 500, 0, 500},
        {"the rightmost head also when listed first", &reversed, DIRECTION_WEST, 100, 500, 2559,
         500},
        {"entered from below: the lower head's last row", &stacked, DIRECTION_NORTH, 100, 10, 100,
         1535},
        {"entered from above: the upper head", &stacked, DIRECTION_SOUTH, 100, 1535, 100, 0},
        {"both ends of a head hold the position", &touching, DIRECTION_EAST, 5, 500, 0, 500},
        {"a position held by the right head only", &touching, DIRECTION_EAST, 5, 501, 1000, 501},
        {"no head holds the position", &stacked, DIRECTION_WEST, 77, 2000, 77, 2000},
        {"ties go to the first head", &tie, DIRECTION_NORTH, 100, 0, 100, 499},
    };
    for (const Case& c : cases) {
        int x = c.x, y = c.y;
        crossingSnapToHeads(c.heads->data(), static_cast<int>(c.heads->size()), c.direction, &x,
                            &y);
        EXPECT_EQ(x, c.tx) << c.what;
        EXPECT_EQ(y, c.ty) << c.what;
    }
    int x = 9, y = 9;
    crossingSnapToHeads(nullptr, 0, DIRECTION_EAST, &x, &y);
    EXPECT_EQ(x, 9);
    EXPECT_EQ(y, 9);
}

// A clock of the test's own for the crossing: its time moves only when the test advances it, and
// the timers armed on it run then, in the order they fall due, at the time they fall due.
class TestClock {
  public:
    TestClock() {
        current_ = this;
        previous_ = crossingSetClock(&CLOCK);
    }
    ~TestClock() {
        crossingSetClock(previous_);
        current_ = nullptr;
    }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    // Moves the time on by ms, running each timer that falls due meanwhile.
    void advance(uint64_t ms) {
        const uint64_t end = now_ + ms;
        for (;;) {
            auto next =
                std::min_element(timers_.begin(), timers_.end(),
                                 [](const Timer& a, const Timer& b) { return a.due < b.due; });
            if (next == timers_.end() || next->due > end)
                break;
            now_ = next->due;
            EventSource* source = next->source.get();
            const int keep = next->callback(next->data);
            auto found = find(source);
            if (found == timers_.end())
                continue; // removed by its callback
            if (keep == 1)
                found->due += found->interval;
            else
                timers_.erase(found);
        }
        now_ = end;
    }
    // The timers armed now.
    size_t armed() const { return timers_.size(); }

  private:
    struct Timer {
        std::unique_ptr<EventSource> source;
        uint64_t due;
        unsigned interval;
        int (*callback)(void*);
        void* data;
    };
    std::vector<Timer>::iterator find(EventSource* source) {
        return std::find_if(timers_.begin(), timers_.end(),
                            [&](const Timer& t) { return t.source.get() == source; });
    }
    static uint64_t nowMs() { return current_->now_; }
    static const char* addTimer(unsigned intervalMs, int (*callback)(void*), void* data,
                                EventSource** timer) {
        Timer made{std::make_unique<EventSource>(), current_->now_ + intervalMs, intervalMs,
                   callback, data};
        *timer = made.source.get();
        current_->timers_.push_back(std::move(made));
        return nullptr;
    }
    static void removeTimer(EventSource* timer) {
        auto found = current_->find(timer);
        ASSERT_NE(found, current_->timers_.end()) << "a timer of another clock";
        current_->timers_.erase(found);
    }
    static constexpr CrossingClock CLOCK = {nowMs, addTimer, removeTimer};
    static inline TestClock* current_ = nullptr;

    const CrossingClock* previous_ = nullptr;
    uint64_t now_ = 1000000;
    std::vector<Timer> timers_;
};

// The edge test with the margins of a screen's own positions.
int edges(ScreenConfig* screen, int x, int y) {
    unsigned width = screen->runtime->width, height = screen->runtime->height;
    return crossingCheckEdges(screen, x, y, 1, width - 2, 1, height - 2);
}

// M and S with the checks of where control is and what was logged.
class Crossing : public switchfixture::MasterAndRemote {
  protected:
    bool onRemote() { return cfg().currentScreen == s_; }
    bool onMaster() { return cfg().currentScreen == m_; }
    static bool logged(const std::string& text) {
        std::vector<std::string> messages = testsupport::loggedMessages();
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    }
    // count polls of screen one after another, each seeing what the ones before it did: where how
    // many polls saw a position is what is tested.
    void polls(ScreenConfig* screen, int count) {
        for (int i = 0; i < count; i++) {
            crossingOnPollTimer(screen);
            ASSERT_TRUE(loopUntilCalm());
        }
    }

    // The crossing's time, from the start of a test that asks for it until after TearDown.
    std::optional<TestClock> clock_;
};

TEST_F(Crossing, ThePollCrossesAtTheEastEdgeAndTheRemoteEdgeBack) {
    ASSERT_NO_FATAL_FAILURE(run());
    ASSERT_NO_FATAL_FAILURE(startPoll(m_));
    moveTo(0, 0, 1279, 512);
    ASSERT_TRUE(loopUntil([&] { return onRemote(); }));
    xharness::PointerState remote = pointer(1);
    EXPECT_EQ(remote.x, 3);
    EXPECT_EQ(remote.y, 384);
    xharness::PointerState home = pointer(0);
    EXPECT_EQ(home.x, 640);
    EXPECT_EQ(home.y, 512);
    EXPECT_TRUE(inputWindowViewable(m_));
    // Away: the poll leaves the master pointer alone now.
    ASSERT_NO_FATAL_FAILURE(polls(m_, 4));
    EXPECT_TRUE(onRemote());

    // A remote position inside the margins takes nothing; at the west edge it crosses home.
    EXPECT_EQ(edges(s_, 2, 384), 0);
    EXPECT_TRUE(onRemote());
    EXPECT_EQ(edges(s_, 1, 384), 1);
    EXPECT_TRUE(onMaster());
    home = pointer(0);
    EXPECT_EQ(home.x, 1277);
    EXPECT_EQ(home.y, 512);
    EXPECT_FALSE(inputWindowViewable(m_));
    // Placed inside the margin: the poll does not bounce it back.
    ASSERT_NO_FATAL_FAILURE(polls(m_, 6));
    EXPECT_TRUE(onMaster());
    expectUnlocked();
}

TEST_F(Crossing, EdgesAreTestedWestEastNorthSouthOnlyWhereANeighbourIs) {
    ASSERT_NO_FATAL_FAILURE(run());
    // M has only an east neighbour: the other edges take nothing.
    EXPECT_EQ(edges(m_, 0, 512), 0);
    EXPECT_EQ(edges(m_, 640, 0), 0);
    EXPECT_EQ(edges(m_, 640, 1023), 0);
    EXPECT_EQ(edges(m_, 0, 0), 0);
    EXPECT_TRUE(onMaster());
    // The corner at the bottom right is the east edge.
    EXPECT_EQ(edges(m_, 1278, 1023), 1);
    EXPECT_TRUE(onRemote());
    // A remote position beyond the west edge (negative) is an edge too.
    EXPECT_EQ(edges(s_, -25, 100), 1);
    EXPECT_TRUE(onMaster());
    // Nothing while crossing is off or the controller inactive.
    crossingDisable();
    EXPECT_EQ(edges(m_, 1279, 512), 0);
    crossingEnable();
    controllerSetInactive();
    EXPECT_EQ(edges(m_, 1279, 512), 0);
    controllerSetActive();
    EXPECT_TRUE(onMaster());
    expectUnlocked();
}

TEST_F(Crossing, HeldInputOnTheRemoteServerRefusesWithAWarningUntilReleased) {
    testsupport::LogRecorder recorder;
    ASSERT_NO_FATAL_FAILURE(run());
    ASSERT_EQ(edges(m_, 1279, 512), 1);
    ASSERT_TRUE(onRemote());

    button(1, 1, true);
    EXPECT_EQ(edges(s_, 0, 384), 0);
    EXPECT_TRUE(onRemote());
    EXPECT_TRUE(
        logged("Screen crossing denied: button (mask 256) on '" + name(1) + "' still pressed"));
    // A further test at the same edge asks again but warns no more.
    size_t before = testsupport::logged.size();
    EXPECT_EQ(edges(s_, 0, 384), 0);
    EXPECT_EQ(testsupport::logged.size(), before);
    button(1, 1, false);

    key(1, XK_a, true);
    EXPECT_EQ(edges(s_, 0, 384), 0);
    EXPECT_TRUE(onRemote());
    EXPECT_TRUE(logged("Screen crossing denied: key 'a' on '" + name(1) + "' still pressed"));
    key(1, XK_a, false);
    expectUnlocked();

    EXPECT_EQ(edges(s_, 0, 384), 1);
    EXPECT_TRUE(onMaster());
    expectUnlocked();
}

TEST_F(Crossing, TheCrossDelayWaitsAndLeavingTheEdgeCancelsIt) {
    m_->crossDelay = 500;
    clock_.emplace();
    ASSERT_NO_FATAL_FAILURE(run());
    // Left before the delay ends: no crossing, however long it waits.
    EXPECT_EQ(edges(m_, 1279, 512), 0);
    EXPECT_TRUE(onMaster());
    EXPECT_EQ(clock_->armed(), 1u);
    EXPECT_EQ(edges(m_, 640, 512), 0);
    EXPECT_EQ(clock_->armed(), 0u);
    clock_->advance(1200);
    EXPECT_TRUE(onMaster());

    // Resting at the edge under the poll: it crosses when the delay ends, not before.
    moveTo(0, 0, 1279, 512);
    ASSERT_NO_FATAL_FAILURE(polls(m_, 1));
    ASSERT_EQ(clock_->armed(), 1u);
    clock_->advance(250);
    ASSERT_NO_FATAL_FAILURE(polls(m_, 1));
    clock_->advance(249);
    EXPECT_TRUE(onMaster()) << "the delay runs from the first poll at the edge";
    clock_->advance(1);
    EXPECT_TRUE(onRemote());
    EXPECT_EQ(pointer(1).x, 3);
    EXPECT_EQ(pointer(1).y, 384);
    expectUnlocked();
}

TEST_F(Crossing, KnockingCrossesOnTheSecondKnockInsideTheWindow) {
    m_->crossKnocking = CONFIG_KNOCKING_ON;
    clock_.emplace(); // the knocks come at once, however slowly the test runs
    // S also west of M, for a knock in another direction.
    ASSERT_EQ(screenLink(m_, DIRECTION_WEST, s_), nullptr);
    ASSERT_NO_FATAL_FAILURE(run());
    EXPECT_EQ(edges(m_, 640, 512), 0);  // seen away from the edges
    EXPECT_EQ(edges(m_, 1279, 512), 0); // the first knock
    EXPECT_EQ(edges(m_, 1279, 512), 0); // staying at the edge is no knock
    EXPECT_EQ(edges(m_, 1279, 600), 0);
    EXPECT_TRUE(onMaster());
    EXPECT_EQ(edges(m_, 640, 512), 0);
    EXPECT_EQ(edges(m_, 1279, 512), 1); // the second knock
    EXPECT_TRUE(onRemote());
    ASSERT_EQ(screenSwitch(s_, 3, 384, m_, 640, 512, DIRECTION_ANY), nullptr);

    // A knock in another direction starts over there.
    EXPECT_EQ(edges(m_, 640, 512), 0);
    EXPECT_EQ(edges(m_, 1279, 512), 0); // east
    EXPECT_EQ(edges(m_, 640, 512), 0);
    EXPECT_EQ(edges(m_, 0, 512), 0); // west: a first knock there
    EXPECT_EQ(edges(m_, 640, 512), 0);
    EXPECT_EQ(edges(m_, 1279, 512), 0); // east again: a first knock
    EXPECT_TRUE(onMaster());
    EXPECT_EQ(edges(m_, 640, 512), 0);
    EXPECT_EQ(edges(m_, 1279, 512), 1);
    EXPECT_TRUE(onRemote());
    expectUnlocked();
}

TEST_F(Crossing, AKnockAfterTheWindowOnlyEndsTheKnock) {
    m_->crossKnocking = CONFIG_KNOCKING_ON;
    clock_.emplace();
    ASSERT_NO_FATAL_FAILURE(run());
    EXPECT_EQ(edges(m_, 640, 512), 0);
    EXPECT_EQ(edges(m_, 1279, 512), 0);
    EXPECT_EQ(edges(m_, 640, 512), 0);
    clock_->advance(CONFIG_KNOCKING_ON + 1);
    EXPECT_EQ(edges(m_, 1279, 512), 0); // expired
    EXPECT_TRUE(onMaster());
    EXPECT_EQ(edges(m_, 1279, 512), 0); // at the edge still: a new first knock
    EXPECT_EQ(edges(m_, 640, 512), 0);
    EXPECT_EQ(edges(m_, 1279, 512), 1);
    EXPECT_TRUE(onRemote());
    expectUnlocked();
}

// M and S with M's pointer followed as the program follows it: its raw motion runs the edge test,
// and the poll runs on the crossing's clock, whose time moves only when a test advances it: a
// crossing made while the time stands still was made by the motion alone.
class RawMotionCrossing : public Crossing {
  protected:
    // M followed, control on it: the poll makes the first test there. The raw motion is selected
    // while control is on M: the round trip makes sure the server has it before the test moves.
    void follow() {
        screenSetPolled(m_, 1);
        followed_ = true;
        screenSetAway(m_, 0);
        XSync(display(0), False);
    }
    // XTEST motion on M from its observer: the device moves, unlike with a warp.
    void xtestTo(int x, int y) {
        XTestFakeMotionEvent(observer(0), 0, x, y, 0);
        XSync(observer(0), False);
    }
    // The motion to x, y was tested: the position stored is where it went.
    bool testedAt(int x, int y) {
        int storedX = 0, storedY = 0;
        screenStoredPosition(m_, &storedX, &storedY);
        return storedX == x && storedY == y;
    }
    void xtestAndTest(int x, int y) {
        xtestTo(x, y);
        ASSERT_TRUE(loopUntil([&] { return testedAt(x, y); })) << x << "," << y;
    }
    bool pollRuns() { return m_->runtime->pollTimer != nullptr; }
    void home() {
        ASSERT_EQ(screenSwitch(s_, 3, 384, m_, 640, 512, DIRECTION_ANY), nullptr);
        XSync(display(0), False);
    }
    // Control went to S at remoteX, remoteY with no poll nor timer; back on M the poll makes its
    // first test, as it always did, and ends there.
    void crossedWithoutThePollAndHome(int remoteX, int remoteY) {
        ASSERT_TRUE(loopUntil([&] { return onRemote(); }));
        xharness::PointerState remote = pointer(1);
        EXPECT_EQ(remote.x, remoteX);
        EXPECT_EQ(remote.y, remoteY);
        EXPECT_EQ(pointer(0).x, 640);
        EXPECT_FALSE(pollRuns());
        EXPECT_EQ(clock_->armed(), 0u);
        ASSERT_NO_FATAL_FAILURE(home());
        EXPECT_TRUE(pollRuns());
        clock_->advance(TELEPOINTER_POLL_MS);
        EXPECT_TRUE(onMaster());
        EXPECT_FALSE(pollRuns());
    }
    void TearDown() override {
        if (followed_)
            screenSetPolled(m_, 0);
        Crossing::TearDown();
    }

  private:
    bool followed_ = false;
};

TEST_F(RawMotionCrossing, MotionAtEachEdgeCrossesWithoutThePoll) {
    for (Direction direction : {DIRECTION_WEST, DIRECTION_NORTH, DIRECTION_SOUTH})
        ASSERT_EQ(screenLink(m_, direction, s_), nullptr);
    clock_.emplace();
    ASSERT_NO_FATAL_FAILURE(run());
    ASSERT_NO_FATAL_FAILURE(follow());
    ASSERT_NE(m_->runtime->rawMotionOpcode, 0) << "Xvfb gives XInput 2.1 raw motion";
    struct Case {
        const char* what;
        int x, y;     // on M
        bool crosses; // else stays inside the margins
        int remoteX, remoteY;
    };
    const Case cases[] = {
        {"inside the margins", 2, 512, false, 0, 0}, {"the east edge", 1279, 512, true, 3, 384},
        {"the east margin", 1278, 100, true, 3, 75}, {"the west margin", 1, 512, true, 1021, 384},
        {"the north edge", 640, 0, true, 512, 765},  {"the south edge", 640, 1023, true, 512, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.crosses) {
            ASSERT_NO_FATAL_FAILURE(xtestAndTest(c.x, c.y));
            EXPECT_TRUE(onMaster());
            EXPECT_FALSE(pollRuns()) << "nothing held: no poll at rest";
            continue;
        }
        xtestTo(c.x, c.y);
        ASSERT_NO_FATAL_FAILURE(crossedWithoutThePollAndHome(c.remoteX, c.remoteY));
    }
    expectUnlocked();
}

TEST_F(RawMotionCrossing, TheCrossDelayHeldAtTheEdgeIsPolledAndLeavingEndsBoth) {
    m_->crossDelay = 500;
    clock_.emplace();
    ASSERT_NO_FATAL_FAILURE(run());
    ASSERT_NO_FATAL_FAILURE(follow());
    ASSERT_NO_FATAL_FAILURE(xtestAndTest(1279, 512));
    EXPECT_TRUE(onMaster());
    EXPECT_TRUE(pollRuns()) << "the pointer rests at an edge that holds the crossing back";
    EXPECT_EQ(clock_->armed(), 2u);
    clock_->advance(499);
    EXPECT_TRUE(onMaster());
    clock_->advance(1);
    EXPECT_TRUE(onRemote());
    EXPECT_EQ(pointer(1).x, 3);
    EXPECT_EQ(pointer(1).y, 384);
    EXPECT_EQ(clock_->armed(), 0u);

    // Left before the delay ends: neither the delay nor the poll goes on.
    ASSERT_NO_FATAL_FAILURE(home());
    ASSERT_NO_FATAL_FAILURE(xtestAndTest(1279, 600));
    EXPECT_EQ(clock_->armed(), 2u);
    clock_->advance(250);
    ASSERT_NO_FATAL_FAILURE(xtestAndTest(640, 600));
    EXPECT_EQ(clock_->armed(), 0u);
    clock_->advance(1200);
    EXPECT_TRUE(onMaster());
    expectUnlocked();
}

TEST_F(RawMotionCrossing, KnocksAreMotionAndTheExpiredKnockAtTheEdgeIsPolled) {
    m_->crossKnocking = CONFIG_KNOCKING_ON;
    clock_.emplace();
    ASSERT_NO_FATAL_FAILURE(run());
    ASSERT_NO_FATAL_FAILURE(follow());
    ASSERT_NO_FATAL_FAILURE(xtestAndTest(640, 512));
    EXPECT_FALSE(pollRuns());
    ASSERT_NO_FATAL_FAILURE(xtestAndTest(1279, 512)); // the first knock
    EXPECT_TRUE(pollRuns());
    clock_->advance(200); // resting at the edge is no knock
    EXPECT_TRUE(onMaster());
    ASSERT_NO_FATAL_FAILURE(xtestAndTest(640, 512));
    EXPECT_FALSE(pollRuns());
    xtestTo(1279, 512); // the second, inside the window
    ASSERT_TRUE(loopUntil([&] { return onRemote(); }));

    // A knock after the window only ends the knock; the poll at the edge starts a new one.
    ASSERT_NO_FATAL_FAILURE(home());
    ASSERT_NO_FATAL_FAILURE(xtestAndTest(640, 512));
    ASSERT_NO_FATAL_FAILURE(xtestAndTest(1279, 512));
    ASSERT_NO_FATAL_FAILURE(xtestAndTest(640, 512));
    clock_->advance(CONFIG_KNOCKING_ON + 1);
    ASSERT_NO_FATAL_FAILURE(xtestAndTest(1279, 512)); // expired
    EXPECT_TRUE(onMaster());
    EXPECT_TRUE(pollRuns());
    clock_->advance(TELEPOINTER_POLL_MS); // the new first knock
    ASSERT_NO_FATAL_FAILURE(xtestAndTest(640, 512));
    EXPECT_TRUE(onMaster());
    xtestTo(1279, 512);
    ASSERT_TRUE(loopUntil([&] { return onRemote(); }));
    expectUnlocked();
}

TEST_F(RawMotionCrossing, ARefusalAtTheEdgeIsPolledUntilThePointerLeavesOrItCrosses) {
    testsupport::LogRecorder recorder;
    clock_.emplace();
    ASSERT_NO_FATAL_FAILURE(run());
    ASSERT_NO_FATAL_FAILURE(follow());
    const std::string text = "Screen crossing denied: button (mask 256) on '" +
                             std::string(master()->displayName) + "' still pressed";
    const auto refusals = [&] {
        std::vector<std::string> messages = testsupport::loggedMessages();
        return std::count(messages.begin(), messages.end(), text);
    };
    button(0, 1, true);
    ASSERT_NO_FATAL_FAILURE(xtestAndTest(1279, 512));
    EXPECT_EQ(refusals(), 1);
    EXPECT_TRUE(pollRuns()) << "a refusal waits at the edge";
    clock_->advance(10 * TELEPOINTER_POLL_MS);
    EXPECT_TRUE(onMaster());
    EXPECT_EQ(refusals(), 1) << "warned once while the pointer rests";
    ASSERT_NO_FATAL_FAILURE(xtestAndTest(640, 512));
    EXPECT_FALSE(pollRuns()) << "the pointer left the edge";

    ASSERT_NO_FATAL_FAILURE(xtestAndTest(1279, 512));
    EXPECT_EQ(refusals(), 2);
    EXPECT_TRUE(pollRuns());
    // The button goes up without a motion: the poll finds the crossing free.
    button(0, 1, false);
    clock_->advance(TELEPOINTER_POLL_MS);
    EXPECT_TRUE(onRemote());
    EXPECT_FALSE(pollRuns());
    expectUnlocked();
}

// A connection the server gives XInput 2.0, whose raw motion does not come while another client
// grabs: the poll stays the whole mechanism.
TEST_F(RawMotionCrossing, WithoutXInput21ThePollIsTheWholeMechanism) {
    testsupport::LogRecorder recorder;
    clock_.emplace();
    ASSERT_NO_FATAL_FAILURE(run());
    int major = 2, minor = 0;
    ASSERT_EQ(XIQueryVersion(display(0), &major, &minor), Success);
    ASSERT_NO_FATAL_FAILURE(follow());
    EXPECT_EQ(m_->runtime->rawMotionOpcode, 0);
    EXPECT_TRUE(logged("No XInput 2.1 raw motion on '" + std::string(m_->canonicalName) +
                       "': its pointer is polled every 50 ms"));
    clock_->advance(10 * TELEPOINTER_POLL_MS);
    EXPECT_TRUE(pollRuns()) << "at rest too";
    xtestTo(1279, 512);
    ASSERT_TRUE(loopUntilCalm());
    EXPECT_TRUE(onMaster()) << "only the poll looks";
    clock_->advance(TELEPOINTER_POLL_MS);
    EXPECT_TRUE(onRemote());
    ASSERT_NO_FATAL_FAILURE(home());
    EXPECT_TRUE(pollRuns());
    expectUnlocked();
}

// Another client moves M's pointer without moving a device: a warp to a position, one by an
// offset, or XInput's own warp. The server tells of it and the edge test runs at once while the
// poll stands still; a warp inside the margins is tested and crosses nothing.
TEST_F(RawMotionCrossing, AWarpByAnotherClientCrossesAtEachEdgeWithoutThePoll) {
    for (Direction direction : {DIRECTION_WEST, DIRECTION_NORTH, DIRECTION_SOUTH})
        ASSERT_EQ(screenLink(m_, direction, s_), nullptr);
    clock_.emplace();
    ASSERT_NO_FATAL_FAILURE(run());
    ASSERT_NO_FATAL_FAILURE(follow());
    ASSERT_TRUE(screenWarpsWatched(m_)) << "Xvfb records the requests of other clients";
    Display* o = observer(0);
    const int pointerId = testsupport::masterPointerId(o);
    ASSERT_NE(pointerId, 0);
    enum class Warp { TO, BY, XI };
    struct Case {
        const char* what;
        Warp warp;
        int x, y; // the position warped to, or the offset from M's middle
        bool crosses;
        int remoteX, remoteY;
    };
    const Case cases[] = {
        {"to a position inside the margins", Warp::TO, 2, 512, false, 0, 0},
        {"to the east edge", Warp::TO, 1279, 512, true, 3, 384},
        {"to the west edge", Warp::TO, 0, 600, true, 1021, 450},
        {"to the north edge", Warp::TO, 640, 0, true, 512, 765},
        {"to the south edge", Warp::TO, 640, 1023, true, 512, 3},
        {"by an offset onto the east margin", Warp::BY, 638, 88, true, 3, 450},
        {"by XInput's warp to the south edge", Warp::XI, 320, 1023, true, 256, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(xtestAndTest(640, 512));
        switch (c.warp) {
        case Warp::TO:
            XWarpPointer(o, None, RootWindow(o, 0), 0, 0, 0, 0, c.x, c.y);
            break;
        case Warp::BY:
            XWarpPointer(o, None, None, 0, 0, 0, 0, c.x, c.y);
            break;
        case Warp::XI:
            XIWarpPointer(o, pointerId, None, RootWindow(o, 0), 0, 0, 0, 0, c.x, c.y);
            break;
        }
        XSync(o, False);
        if (!c.crosses) {
            ASSERT_TRUE(loopUntil([&] { return testedAt(c.x, c.y); }));
            EXPECT_TRUE(onMaster());
            EXPECT_FALSE(pollRuns()) << "nothing held: no poll at rest";
            continue;
        }
        ASSERT_NO_FATAL_FAILURE(crossedWithoutThePollAndHome(c.remoteX, c.remoteY));
    }
    expectUnlocked();
}

// Another client ends the recording of warps that the server makes for the program (any client
// may free a record context it can name): the program says so once and the poll takes the
// warps over.
TEST_F(RawMotionCrossing, ARecordingEndedByAnotherClientLeavesThePollToFindTheWarps) {
    testsupport::LogRecorder recorder;
    clock_.emplace();
    ASSERT_NO_FATAL_FAILURE(run());
    ASSERT_NO_FATAL_FAILURE(follow());
    ASSERT_TRUE(screenWarpsWatched(m_));
    {
        // Every resource of the program's connection that could be a record context, named from
        // a window of it.
        testsupport::Connection hostile(name(0));
        ASSERT_NE(hostile.display, nullptr) << hostile.error;
        const XID base =
            master()->run.connection->ownerWindow.get() & XRecordIdBaseMask(hostile.display);
        XErrorTrap trap(hostile.display);
        for (XID id = base; id < base + 0x4000; id++)
            XRecordFreeContext(hostile.display, id);
        trap.end();
    }
    ASSERT_TRUE(loopUntil([&] { return !screenWarpsWatched(m_); }));
    EXPECT_EQ(testsupport::loggedMessages(),
              std::vector<std::string>{"Other clients' pointer warps on '" +
                                       std::string(m_->canonicalName) +
                                       "' are no longer told: its pointer is polled every 50 ms"});
    EXPECT_TRUE(pollRuns());
    moveTo(0, 0, 1279, 512);
    ASSERT_TRUE(loopUntilCalm());
    EXPECT_TRUE(onMaster()) << "only the poll looks";
    clock_->advance(TELEPOINTER_POLL_MS);
    EXPECT_TRUE(onRemote());
    expectUnlocked();
}

// A master server that records nothing for its clients, as the program's connection sees it:
// Xvfb drops XTEST, which the master needs, with RECORD, so the server's answer to RECORD's
// query is made "absent" here while a test asks for it. Raw motion still drives the edge test,
// and the poll runs whenever control is on M, since only it finds a warp.
class RawMotionCrossingWithoutRecord : public RawMotionCrossing {
  protected:
    void SetUp() override {
        recordAbsent = true;
        RawMotionCrossing::SetUp();
    }
    void TearDown() override {
        RawMotionCrossing::TearDown();
        recordAbsent = false;
    }
};

TEST_F(RawMotionCrossingWithoutRecord, ThePollFindsTheWarpsAndRawMotionStillCrossesAtOnce) {
    testsupport::LogRecorder recorder;
    clock_.emplace();
    ASSERT_NO_FATAL_FAILURE(run());
    ASSERT_NO_FATAL_FAILURE(follow());
    EXPECT_NE(m_->runtime->rawMotionOpcode, 0);
    EXPECT_FALSE(screenWarpsWatched(m_));
    EXPECT_TRUE(logged("No RECORD extension on '" + std::string(m_->canonicalName) +
                       "': its pointer is polled every 50 ms"));
    clock_->advance(10 * TELEPOINTER_POLL_MS);
    EXPECT_TRUE(pollRuns()) << "at rest too";
    moveTo(0, 0, 1279, 512);
    ASSERT_TRUE(loopUntilCalm());
    EXPECT_TRUE(onMaster()) << "only the poll looks";
    clock_->advance(TELEPOINTER_POLL_MS);
    EXPECT_TRUE(onRemote());
    EXPECT_EQ(pointer(1).x, 3);

    ASSERT_NO_FATAL_FAILURE(home());
    clock_->advance(TELEPOINTER_POLL_MS);
    EXPECT_TRUE(pollRuns());
    xtestTo(1279, 600);
    ASSERT_TRUE(loopUntil([&] { return onRemote(); })) << "raw motion, while the time stands";
    expectUnlocked();
}

using switchfixture::LockReleases;

// The pointer rests at M's east edge while the crossing there is refused: the refusal is warned
// once per contact with the edge, and one found under the locks takes no lock again while the
// pointer rests (no release announced to other instances) until it leaves the edge or another
// client's claim or lock changes; one for a held button, or for another client's grab of M's
// pointer or keyboard, is asked again and crosses once the button is up or the grab is over.
TEST_F(Crossing, ARefusalAtTheEdgeIsWarnedOncePerContactAndTakesNoLockWhileThePointerRests) {
    enum class Grab { NONE, POINTER, KEYBOARD };
    struct Case {
        const char* what;
        InputMode input;
        bool buttonHeld;          // on M
        const char* foreignInput; // another instance's input claim on S, or null
        bool lockKept;            // another client keeps S's lock
        bool crossesOnceFreed;    // the button let go, the grab ended, or the claim or lock freed
                                  // and announced
        Grab grab = Grab::NONE;   // another client's active grab on M
    };
    const Case cases[] = {
        {"a button held on the master", INPUT_MODE_ON_ENTER, true, nullptr, false, true},
        {"input another instance holds", INPUT_MODE_ON_ENTER, false, "1.0 5", false, true},
        {"another client keeps the lock", INPUT_MODE_ON_ENTER, false, nullptr, true, true},
        {"S wants neither input nor a telepointer", INPUT_MODE_NEVER, false, nullptr, false, false},
        {"another client grabs the master's pointer", INPUT_MODE_ON_ENTER, false, nullptr, false,
         true, Grab::POINTER},
        {"another client grabs the master's keyboard", INPUT_MODE_ON_ENTER, false, nullptr, false,
         true, Grab::KEYBOARD},
    };
    // The first try waits for the living owner of the lock that long.
    BoundShortened quicker(controllerBounds.lockWait, 1000);
    remote()->telepointerMode = TELEPOINTER_MODE_NEVER;
    ASSERT_NO_FATAL_FAILURE(run());
    ASSERT_NO_FATAL_FAILURE(startPoll(m_));
    LockReleases releasedOnMaster(name(0)), releasedOnRemote(name(1));
    ASSERT_TRUE(releasedOnMaster.ok() && releasedOnRemote.ok());
    const auto releases = [&] {
        XSync(display(0), False);
        XSync(display(1), False);
        return releasedOnMaster.count() + releasedOnRemote.count();
    };
    const auto storedX = [&] {
        int x = 0, y = 0;
        screenStoredPosition(m_, &x, &y);
        return x;
    };
    const std::string texts[] = {
        "Screen crossing denied: button (mask 256) on '" + std::string(master()->displayName) +
            "' still pressed",
        "Display " + name(1) + " is locked from another " + logProgramName(),
        "Display " + name(1) + " is locked from another " + logProgramName(),
        "Switching to X Window server '" + name(1) + "' is not configured",
        "Screen crossing denied: pointer of '" + std::string(master()->displayName) +
            "' grabbed by another client",
        "Screen crossing denied: keyboard of '" + std::string(master()->displayName) +
            "' grabbed by another client",
    };

    for (size_t i = 0; i < std::size(cases); i++) {
        const Case& c = cases[i];
        const std::string& text = texts[i];
        SCOPED_TRACE(c.what);
        testsupport::LogRecorder recorder;
        const auto refusals = [&] {
            std::vector<std::string> messages = testsupport::loggedMessages();
            return std::count(messages.begin(), messages.end(), text);
        };
        remote()->inputMode = c.input;
        Window foreign = None;
        std::optional<testsupport::LockHolder> kept;
        if (c.lockKept) {
            kept.emplace(name(1));
            ASSERT_TRUE(kept->ok());
        }
        if (c.buttonHeld)
            button(0, 1, true);
        xharness::DisplayPtr grabber;
        if (c.grab != Grab::NONE) {
            grabber = xharness::openDisplay(name(0));
            ASSERT_TRUE(grabber);
            Display* g = grabber.get();
            ASSERT_EQ(c.grab == Grab::POINTER
                          ? XGrabPointer(g, DefaultRootWindow(g), False, ButtonPressMask,
                                         GrabModeAsync, GrabModeAsync, None, None, CurrentTime)
                          : XGrabKeyboard(g, DefaultRootWindow(g), False, GrabModeAsync,
                                          GrabModeAsync, CurrentTime),
                      GrabSuccess);
            XSync(g, False);
        }
        if (c.foreignInput != nullptr) {
            Display* o = observer(1);
            foreign = XCreateWindow(o, DefaultRootWindow(o), -1, -1, 1, 1, 0, 0, InputOnly,
                                    CopyFromParent, 0, nullptr);
            ASSERT_EQ(selectionClaimWithText(o, XInternAtom(o, "_VARNOBEAM_IN", False), foreign,
                                             c.foreignInput),
                      1);
            XSync(o, False);
        }
        for (long contact = 1; contact <= 2; contact++) {
            moveTo(0, 0, 1279, 512);
            ASSERT_TRUE(loopUntil([&] { return refusals() >= contact; })) << contact;
            const int released = releases();
            ASSERT_NO_FATAL_FAILURE(polls(m_, 20));
            EXPECT_EQ(refusals(), contact);
            EXPECT_EQ(releases(), released) << "locks taken while the pointer rests";
            EXPECT_TRUE(onMaster());
            if (contact == 1) {
                // Away from the edge, seen by the poll, and back: a new contact.
                moveTo(0, 0, 640, 512);
                ASSERT_TRUE(loopUntil([&] { return storedX() == 640; }));
            }
        }
        if (c.buttonHeld)
            button(0, 1, false);
        if (grabber) {
            XUngrabPointer(grabber.get(), CurrentTime);
            XUngrabKeyboard(grabber.get(), CurrentTime);
            XSync(grabber.get(), False);
        }
        if (kept.has_value()) {
            kept->end();
            Display* o = observer(1);
            foreign = XCreateWindow(o, DefaultRootWindow(o), -1, -1, 1, 1, 0, 0, InputOnly,
                                    CopyFromParent, 0, nullptr);
        }
        if (foreign != None) {
            // Freed, and the change announced as an instance announces it.
            Display* o = observer(1);
            if (!c.lockKept)
                XSetSelectionOwner(o, XInternAtom(o, "_VARNOBEAM_IN", False), None, CurrentTime);
            XEvent announce{};
            announce.xproperty.type = PropertyNotify;
            announce.xproperty.window = foreign;
            announce.xproperty.atom = XInternAtom(o, "_VARNOBEAM_LOCK", False);
            announce.xproperty.state = 28;
            XSendEvent(o, RootWindow(o, 0), False, PropertyChangeMask, &announce);
            XSync(o, False);
        }
        if (c.crossesOnceFreed) {
            EXPECT_TRUE(loopUntil([&] { return onRemote(); })) << "the resting pointer crosses";
            EXPECT_EQ(refusals(), 2);
            ASSERT_EQ(screenSwitch(s_, 3, 384, m_, 640, 512, DIRECTION_ANY), nullptr);
        }
        moveTo(0, 0, 640, 512);
        ASSERT_TRUE(loopUntil([&] { return storedX() == 640; }));
        expectUnlocked();
    }
}

// A master without Xinerama whose screen asks for physical heads, S east of it.
class CrossingWithoutXinerama : public switchfixture::SwitchTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startServers({xharness::XvfbOptions()
                                                  .withScreen(1280, 1024)
                                                  .withoutExtension("RANDR")
                                                  .withoutExtension("XINERAMA"),
                                              xharness::XvfbOptions().withScreen(1024, 768)}));
        m_ = screenOf(0, 0);
        s_ = screenOf(1, 0);
        ASSERT_EQ(screenLink(m_, DIRECTION_EAST, s_), nullptr);
        servers_.at(1)->inputMode = INPUT_MODE_ON_ENTER;
        m_->usePhysicalHeads = 1;
    }

    ScreenConfig* m_ = nullptr;
    ScreenConfig* s_ = nullptr;
};

// Crossings there and back with many motions in between, each motion and each crossing asking
// for the master's head: the missing Xinerama is reported once.
TEST_F(CrossingWithoutXinerama, PhysicalHeadsWithoutXineramaAreReportedOncePerServer) {
    testsupport::LogRecorder recorder;
    ASSERT_NO_FATAL_FAILURE(run(true));
    ASSERT_FALSE(serverXineramaActive(master()));
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        // The master pointer where the crossing finds it, back from the middle.
        moveTo(0, 0, 1279, 512);
        ASSERT_EQ(edges(m_, 1279, 512), 1);
        const int entered = pointer(1).x;
        // Each motion asks for the master's head; none goes back to S's west edge.
        for (int i = 0; i < 50; i++)
            XTestFakeRelativeMotionEvent(observer(0), i % 2 == 0 ? 37 : -30, 0, 0);
        XSync(observer(0), False);
        ASSERT_TRUE(loopUntil([&] { return pointer(1).x == entered + 25 * 7; }))
            << "S at " << pointer(1).x;
        ASSERT_EQ(screenSwitch(s_, 3, 384, m_, 640, 512, DIRECTION_ANY), nullptr);
    }
    const std::string warning = "Can't use physical heads from '" +
                                std::string(master()->canonicalName) +
                                "', Xinerama is not available";
    EXPECT_EQ(testsupport::loggedMessages(), std::vector<std::string>{warning});
}

// A master with two screens side by side, one server.
using CrossingOnOneServer = switchfixture::TwoMasterScreens;

TEST_F(CrossingOnOneServer, BetweenServersModesCrossAtOnceOnOneServer) {
    m0_->crossDelay = 500;
    m0_->crossKnocking = CONFIG_KNOCKING_ON;
    ASSERT_NO_FATAL_FAILURE(run());
    cfg().crossDelayMode = CROSSING_BETWEEN_SERVERS;
    cfg().crossKnockingMode = CROSSING_BETWEEN_SERVERS;
    EXPECT_EQ(edges(m0_, 1279, 512), 1);
    EXPECT_EQ(cfg().currentScreen, m1_);
    ASSERT_EQ(screenSwitch(m1_, 3, 384, m0_, 640, 512, DIRECTION_ANY), nullptr);
    // Between screens, the delay holds the same crossing back.
    cfg().crossDelayMode = CROSSING_BETWEEN_SCREENS;
    EXPECT_EQ(edges(m0_, 1279, 512), 0);
    EXPECT_EQ(cfg().currentScreen, m0_);
    crossingDelayCancel();
    expectUnlocked();
}

TEST_F(CrossingOnOneServer, ThePointerOnAnotherMasterScreenCrossesByTheSideItLeft) {
    ASSERT_NO_FATAL_FAILURE(run());
    ASSERT_NO_FATAL_FAILURE(startPoll(m0_));
    ASSERT_NO_FATAL_FAILURE(startPoll(m1_));
    // Left through the right half: the east neighbour is entered.
    moveTo(0, 0, 1000, 300);
    ASSERT_TRUE(loopUntil([&] {
        int x = 0, y = 0;
        screenStoredPosition(m0_, &x, &y);
        return x == 1000 && y == 300;
    }));
    moveTo(0, 1, 500, 500);
    ASSERT_TRUE(loopUntil([&] { return cfg().currentScreen == m1_; }));
    xharness::PointerState p = pointer(0);
    EXPECT_EQ(p.screen, 1);
    EXPECT_EQ(p.x, 3);
    EXPECT_EQ(p.y, 300 * 768 / 1024);
    EXPECT_EQ(m0_->runtime->away, 1);
    EXPECT_TRUE(inputWindowViewable(m0_));

    // Back on m0 by a switch, then left through a side without a neighbour: pulled back.
    ASSERT_EQ(screenSwitch(m1_, 3, 225, m0_, 100, 300, DIRECTION_ANY), nullptr);
    ASSERT_TRUE(loopUntil([&] {
        int x = 0, y = 0;
        screenStoredPosition(m0_, &x, &y);
        return x == 100 && y == 300 && pointer(0).screen == 0;
    }));
    moveTo(0, 1, 500, 500);
    ASSERT_TRUE(loopUntil([&] {
        xharness::PointerState q = pointer(0);
        return q.screen == 0 && q.x == 100 && q.y == 300;
    }));
    EXPECT_EQ(cfg().currentScreen, m0_);
    expectUnlocked();
}

TEST_F(CrossingOnOneServer, RawMotionOntoTheOtherMasterScreenCrossesByTheSideItLeftOrComesBack) {
    TestClock clock; // the poll never runs: the motion alone decides
    ASSERT_NO_FATAL_FAILURE(run());
    struct Followed {
        std::vector<ScreenConfig*> screens;
        ~Followed() {
            for (ScreenConfig* screen : screens)
                screenSetPolled(screen, 0);
        }
    } followed{{m0_, m1_}};
    for (ScreenConfig* screen : followed.screens)
        screenSetPolled(screen, 1);
    screenSetAway(m0_, 0);
    XSync(display(0), False);
    // Onto the other screen by a warp (XTEST motion stays on the screen the pointer is on), then
    // a step of XTEST motion there: the device moves.
    const auto xtestTo = [&](int screen, int x, int y) {
        Display* o = observer(0);
        if (screen != 0) {
            XWarpPointer(o, 0, RootWindow(o, screen), 0, 0, 0, 0, x - 1, y);
            XTestFakeRelativeMotionEvent(o, 1, 0, 0);
        } else {
            XTestFakeMotionEvent(o, screen, x, y, 0);
        }
        XSync(o, False);
    };
    const auto storedOnM0 = [&](int x, int y) {
        int storedX = 0, storedY = 0;
        screenStoredPosition(m0_, &storedX, &storedY);
        return storedX == x && storedY == y;
    };
    // Left through the right half: the east neighbour is entered.
    xtestTo(0, 1000, 300);
    ASSERT_TRUE(loopUntil([&] { return storedOnM0(1000, 300); }));
    xtestTo(1, 500, 500);
    ASSERT_TRUE(loopUntil([&] { return cfg().currentScreen == m1_; }));
    xharness::PointerState p = pointer(0);
    EXPECT_EQ(p.screen, 1);
    EXPECT_EQ(p.x, 3);
    EXPECT_EQ(p.y, 300 * 768 / 1024);

    // Back on m0, then off through a side without a neighbour: pulled back where it was.
    ASSERT_EQ(screenSwitch(m1_, 3, 225, m0_, 100, 300, DIRECTION_ANY), nullptr);
    XSync(display(0), False);
    xtestTo(0, 100, 300);
    ASSERT_TRUE(loopUntil([&] { return storedOnM0(100, 300); }));
    xtestTo(1, 500, 500);
    ASSERT_TRUE(loopUntil([&] {
        xharness::PointerState q = pointer(0);
        return q.screen == 0 && q.x == 100 && q.y == 300;
    }));
    EXPECT_EQ(cfg().currentScreen, m0_);
    expectUnlocked();
}

// A screen whose size changes while the configuration runs, as a user's display settings change
// it (RandR on Xvfb, which allows sizes up to the one it started with): M 1280x1024 and S
// 1024x768 linked east and west of each other, the handlers and M's poll running.
struct ResizeCase {
    const char* name;
    size_t server;  // 0: M, 1: S
    int startWidth; // the size it has when the configuration starts
    int startHeight;
    int width; // the size it is given while the configuration runs
    int height;
    bool whileControlOnS; // resized while control is on S, else while it is on M
};

// The case's name wherever a value is printed (the test lists): stable from build to build.
void PrintTo(const ResizeCase& c, std::ostream* out) {
    *out << c.name;
}

class ResizedScreen : public Crossing, public ::testing::WithParamInterface<ResizeCase> {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Crossing::SetUp());
        ASSERT_EQ(screenLink(s_, DIRECTION_EAST, m_), nullptr);
    }
    void resize(int width, int height) {
        ASSERT_TRUE(xharness::setScreenSize(observer(GetParam().server), width, height))
            << width << "x" << height;
        // Once the program has handled what its servers sent, it has seen the root's change.
        ASSERT_TRUE(loopUntilCalm());
    }
    // The size the servers give their screens now, as another client reads it.
    void sizeOf(size_t i, int* width, int* height) {
        XWindowAttributes attributes{};
        ASSERT_TRUE(XGetWindowAttributes(observer(i), DefaultRootWindow(observer(i)), &attributes));
        *width = attributes.width;
        *height = attributes.height;
    }
    // The remote pointer walked east by relative master motion to x.
    void walkRemoteTo(int x) {
        while (pointer(1).x != x) {
            const int step = std::min(150, x - pointer(1).x);
            const int expected = pointer(1).x + step;
            XTestFakeRelativeMotionEvent(observer(0), step, 0, 0);
            XSync(observer(0), False);
            ASSERT_TRUE(loopUntil([&] { return pointer(1).x == expected; }))
                << "S at " << pointer(1).x << ", expected " << expected;
        }
    }
    static int within(int value, int size) { return std::clamp(value, 3, size - 3); }
};

// Every edge is where the screen ends now, and the positions along it are mapped by the sizes
// in force: M's east edge into S and back over S's east edge, then M's west edge into S.
TEST_P(ResizedScreen, CrossingsHappenAtTheNewEdgesAtTheRightPositions) {
    const ResizeCase& c = GetParam();
    if (c.startWidth != 0) {
        ASSERT_TRUE(xharness::setScreenSize(observer(c.server), c.startWidth, c.startHeight));
    }
    ASSERT_NO_FATAL_FAILURE(run(true));
    ASSERT_NO_FATAL_FAILURE(startPoll(m_));
    if (!c.whileControlOnS) {
        ASSERT_NO_FATAL_FAILURE(resize(c.width, c.height));
    }
    int mw = 0, mh = 0, sw = 0, sh = 0;
    ASSERT_NO_FATAL_FAILURE(sizeOf(0, &mw, &mh));
    ASSERT_NO_FATAL_FAILURE(sizeOf(1, &sw, &sh));

    // Just inside M's east margin nothing crosses, however many polls see it there.
    const int y0 = mh / 4;
    moveTo(0, 0, mw - 3, y0);
    ASSERT_NO_FATAL_FAILURE(polls(m_, 5));
    EXPECT_TRUE(onMaster()) << "crossed at x " << mw - 3 << " of " << mw;
    // On the edge it does, and lands in proportion to the heights.
    moveTo(0, 0, mw - 1, y0);
    ASSERT_TRUE(loopUntil([&] { return onRemote(); })) << "no crossing at x " << mw - 1;
    EXPECT_EQ(pointer(1).x, 3);
    EXPECT_EQ(pointer(1).y, within(sh * y0 / mh, sh));

    if (c.whileControlOnS) {
        ASSERT_NO_FATAL_FAILURE(resize(c.width, c.height));
        ASSERT_NO_FATAL_FAILURE(sizeOf(1, &sw, &sh));
    }
    // S's east edge: the remote position walks up to its margin, then one pixel onto it.
    const int sy = pointer(1).y;
    ASSERT_NO_FATAL_FAILURE(walkRemoteTo(sw - 3));
    ASSERT_TRUE(loopUntilCalm());
    EXPECT_TRUE(onRemote()) << "crossed at x " << sw - 3 << " of " << sw;
    XTestFakeRelativeMotionEvent(observer(0), 1, 0, 0);
    XSync(observer(0), False);
    ASSERT_TRUE(loopUntil([&] { return onMaster(); })) << "no crossing at x " << sw - 2;
    EXPECT_EQ(pointer(0).x, 3);
    EXPECT_EQ(pointer(0).y, within(mh * sy / sh, mh));

    // M's west edge into S's east side.
    const int y1 = mh * 3 / 4;
    moveTo(0, 0, 0, y1);
    ASSERT_TRUE(loopUntil([&] { return onRemote(); }));
    EXPECT_EQ(pointer(1).x, sw - 3);
    EXPECT_EQ(pointer(1).y, within(sh * y1 / mh, sh));
    ASSERT_EQ(screenSwitch(s_, 3, 3, m_, mw / 2, mh / 2, DIRECTION_ANY), nullptr);
    expectUnlocked();
}

INSTANTIATE_TEST_SUITE_P(
    Crossing, ResizedScreen,
    ::testing::Values(ResizeCase{"MasterShrunk", 0, 0, 0, 1024, 768, false},
                      ResizeCase{"MasterGrown", 0, 1024, 768, 1280, 1024, false},
                      ResizeCase{"RemoteShrunkWhileControlIsOnIt", 1, 0, 0, 800, 600, true},
                      ResizeCase{"RemoteGrown", 1, 800, 600, 1024, 768, false}),
    [](const ::testing::TestParamInfo<ResizeCase>& info) { return std::string(info.param.name); });

} // namespace

// RECORD's query as the program makes it: "absent" while a test of a server without RECORD
// runs, else the X library's own.
extern "C" Status XRecordQueryVersion(Display* display, int* major, int* minor) {
    if (recordAbsent)
        return 0;
    using Query = Status (*)(Display*, int*, int*);
    static const auto real = reinterpret_cast<Query>(dlsym(RTLD_NEXT, "XRecordQueryVersion"));
    return real != nullptr ? real(display, major, minor) : 0;
}
