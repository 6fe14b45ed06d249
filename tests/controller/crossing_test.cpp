// Where a crossing lands: the target screen and position over the links and shared neighbours of
// an edge, in proportion, on the far edge, and the head entered on a screen with several heads.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/xtestsupport.h"
#include "testconfig.h"

// After the test headers: these bring in Xlib's macros.
#include "controller/crossing.h"
#include "controller/screenruntime.h"

namespace {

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

} // namespace
