// A display with two screens (Xvfb -screen 0 and -screen 1, no Xinerama): pointer motion, the
// telepointer (window and XInput 2 master kinds) and cursors aimed at screen 1 land on screen 1's
// root, as another client sees it.
// The harness and the standard headers come first: Xlibint.h's min and max are macros.
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "tillerlib/cursor.h"
#include "tillerlib/inject.h"
#include "tillerlib/target.h"
#include "tillerlib/telepointer.h"

#include "support/xtestsupport.h"

#include <X11/extensions/XInput2.h>

using xharness::CursorPicture;
using xharness::EventRecorder;
using xharness::XvfbOptions;

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_twoscreens"));

// Screen 0 as the default screen, screen 1 smaller so that a position on it is easy to tell.
class TwoScreens : public testsupport::XvfbClientsTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(
            startServer(XvfbOptions().withScreen(800, 600).withScreen(640, 480)));
        ASSERT_EQ(ScreenCount(d_), 2);
        // The pointer starts on screen 0, so a move that ignores the screen stays there.
        XWarpPointer(o_, None, RootWindow(o_, 0), 0, 0, 0, 0, 400, 300);
        XSync(o_, False);
    }

    // Where the core pointer is, as the observer reads it.
    xharness::PointerState pointer() {
        XSync(d_, False);
        auto state = observer_->pointer();
        EXPECT_TRUE(state);
        return state ? *state : xharness::PointerState{};
    }
};

TEST_F(TwoScreens, PointerMotionGoesToTheScreensRoot) {
    struct Case {
        const char* name;
        int stepDelay;
        int x, y;
    };
    const Case cases[] = {{"a jump", 0, 123, 45}, {"one-pixel steps", 1, 126, 45}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        targetSetParam(d_, PARAM_MOTION_STEP_DELAY, c.stepDelay);
        ASSERT_EQ(injectMoveTo(d_, DEVICE_MOUSE, 1, c.x, c.y, 1), nullptr);
        xharness::PointerState state = pointer();
        EXPECT_EQ(state.screen, 1);
        EXPECT_EQ(state.x, c.x);
        EXPECT_EQ(state.y, c.y);
    }
}

// The steps start where the pointer stands on the target screen: from 123,45 to 126,45 on screen 1
// a window there sees three one-pixel moves, not one jump.
TEST_F(TwoScreens, StepsStartFromThePositionOnTheScreen) {
    ASSERT_EQ(injectMoveTo(d_, DEVICE_MOUSE, 1, 123, 45, 1), nullptr);
    EventRecorder recorder(server_->displayName(), 1, false);
    ASSERT_TRUE(recorder.ok());
    recorder.sync();
    size_t before = recorder.events().size();
    targetSetParam(d_, PARAM_MOTION_STEP_DELAY, 1);
    ASSERT_EQ(injectMoveTo(d_, DEVICE_MOUSE, 1, 126, 45, 1), nullptr);
    XSync(d_, False);
    std::vector<int> xs;
    for (int i = 0; i < 3; i++) {
        auto motion = recorder.waitForEvent(MotionNotify);
        ASSERT_TRUE(motion) << "motion " << i;
        xs.push_back(motion->rootX);
    }
    EXPECT_EQ(xs, (std::vector<int>{124, 125, 126}));
    EXPECT_GE(recorder.events().size(), before + 3);
}

TEST_F(TwoScreens, WindowTelepointerIsAChildOfTheScreensRootAndShownThere) {
    Telepointer tp = {};
    ASSERT_EQ(telepointerCreate(d_, 1, "test_twoscreens", RootWindow(d_, 1), DefaultDepth(d_, 1),
                                CopyFromParent, DefaultColormap(d_, 1), 0, 1, &tp),
              1);
    ASSERT_EQ(tp.kind, TELEPOINTER_WINDOW);
    ASSERT_EQ(telepointerMove(d_, &tp, 200, 100), nullptr);
    XSync(d_, False);
    XWindowAttributes attributes = {};
    ASSERT_TRUE(XGetWindowAttributes(o_, tp.window.get(), &attributes));
    EXPECT_EQ(attributes.root, RootWindow(o_, 1));
    EXPECT_EQ(attributes.map_state, IsViewable);
    EXPECT_EQ(attributes.x, 200);
    EXPECT_EQ(attributes.y, 100);
    // Over the telepointer the pointer shows its invisible cursor.
    XWarpPointer(o_, None, RootWindow(o_, 1), 0, 0, 0, 0, 200, 100);
    XSync(o_, False);
    auto picture = xharness::shownCursor(o_);
    if (picture) {
        EXPECT_EQ(picture->width, 1);
        EXPECT_EQ(picture->pixels, std::vector<uint32_t>{0u});
    }
    EXPECT_EQ(telepointerDestroy(d_, &tp), nullptr);
}

// The master pointer's root and position as the observer reads them.
std::pair<Window, std::pair<int, int>> masterAt(Display* observer, int id) {
    Window root = None, child = None;
    double rootX = 0, rootY = 0, winX = 0, winY = 0;
    XIButtonState buttons = {};
    XIModifierState modifiers = {};
    XIGroupState group = {};
    XIQueryPointer(observer, id, DefaultRootWindow(observer), &root, &child, &rootX, &rootY, &winX,
                   &winY, &buttons, &modifiers, &group);
    free(buttons.mask);
    return {root, {static_cast<int>(rootX), static_cast<int>(rootY)}};
}

TEST_F(TwoScreens, MasterTelepointerMovesAndParksOnTheScreensRoot) {
    ASSERT_GE(targetXInputVersion(d_), 128u) << "Xvfb without XInput 2";
    Telepointer tp = {};
    ASSERT_EQ(telepointerCreate(d_, 1, "test_twoscreens", RootWindow(d_, 1), DefaultDepth(d_, 1),
                                CopyFromParent, DefaultColormap(d_, 1), 1, 1, &tp),
              1);
    ASSERT_EQ(tp.kind, TELEPOINTER_XI2_MASTER);
    XSync(d_, False);
    const int right = DisplayWidth(o_, 1) - 1, bottom = DisplayHeight(o_, 1) - 1;
    using At = std::pair<Window, std::pair<int, int>>;
    EXPECT_EQ(masterAt(o_, tp.masterId), At(RootWindow(o_, 1), {right, bottom}));

    ASSERT_EQ(telepointerMove(d_, &tp, 200, 100), nullptr);
    XSync(d_, False);
    EXPECT_EQ(masterAt(o_, tp.masterId), At(RootWindow(o_, 1), {200, 100}));

    ASSERT_EQ(telepointerHide(d_, &tp), nullptr);
    XSync(d_, False);
    EXPECT_EQ(masterAt(o_, tp.masterId), At(RootWindow(o_, 1), {right, bottom}));
    EXPECT_EQ(telepointerDestroy(d_, &tp), nullptr);
    XSync(d_, False);
}

TEST_F(TwoScreens, CursorsAppliedOnTheScreensRootShowThere) {
    XWarpPointer(o_, None, RootWindow(o_, 1), 0, 0, 0, 0, 300, 200);
    XSync(o_, False);
    std::optional<CursorPicture> before = xharness::shownCursor(o_);
    if (!before)
        GTEST_SKIP() << "the server has no XFIXES cursor image: cursors are not checked";

    cursorSetInvisible(d_, 1, RootWindow(d_, 1), DEVICE_MOUSE);
    XSync(d_, False);
    auto invisible = xharness::shownCursor(o_);
    ASSERT_TRUE(invisible);
    EXPECT_EQ(invisible->width, 1);
    EXPECT_EQ(invisible->pixels, std::vector<uint32_t>{0u});

    // The 2x2 dot: its top row black, hot spot 2,2.
    cursorSetDot(d_, 1, RootWindow(d_, 1), DEVICE_MOUSE);
    XSync(d_, False);
    auto dot = xharness::shownCursor(o_);
    ASSERT_TRUE(dot);
    EXPECT_EQ(dot->width, 2);
    EXPECT_EQ(dot->height, 2);
    EXPECT_EQ(dot->xhot, 2);
    EXPECT_EQ(dot->yhot, 2);
    EXPECT_EQ(dot->pixels, (std::vector<uint32_t>{0xff000000, 0xff000000, 0, 0}));

    // Screen 0 keeps its own cursor.
    XWarpPointer(o_, None, RootWindow(o_, 0), 0, 0, 0, 0, 10, 10);
    XSync(o_, False);
    auto onScreen0 = xharness::shownCursor(o_);
    ASSERT_TRUE(onScreen0);
    EXPECT_EQ(*onScreen0, *before);
}

} // namespace
