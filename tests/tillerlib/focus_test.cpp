// The core keyboard's grab and the input focus on Xvfb, seen by a second client: a grab that keeps
// the other's out until it is released, the focus given and given back, and a focus that cannot
// go back to a window gone.
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include "tillerlib/focus.h"

#include "tillerlib/display.h"

#include "support/xtestsupport.h"

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_focus"));

class Focus : public testsupport::XvfbClientsTest {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startServer()); }

    Window mappedWindow(Display* display) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0,
                                      InputOnly, CopyFromParent, CWOverrideRedirect, &attributes);
        XMapWindow(display, window);
        XSync(display, False);
        return window;
    }
    // Whether another client can grab the keyboard now; its grab is let go at once.
    bool otherCanGrab() {
        const int result = XGrabKeyboard(o_, DefaultRootWindow(o_), False, GrabModeAsync,
                                         GrabModeAsync, CurrentTime);
        XUngrabKeyboard(o_, CurrentTime);
        XSync(o_, False);
        return result == GrabSuccess;
    }
    Window focusSeen() {
        Window focus = None;
        int revertTo = 0;
        XGetInputFocus(o_, &focus, &revertTo);
        return focus;
    }
};

TEST_F(Focus, AGrabKeepsOtherClientsOutUntilItIsReleased) {
    Window window = mappedWindow(d_);
    ASSERT_TRUE(keyboardGrab(d_, window));
    XSync(d_, False);
    EXPECT_FALSE(otherCanGrab());
    EXPECT_TRUE(keyboardGrab(d_, window)) << "a second grab of our own is granted";

    const unsigned long serial = keyboardUngrab(d_);
    EXPECT_LT(serial, NextRequest(d_)) << "the serial of the ungrab itself";
    EXPECT_GE(serial, LastKnownRequestProcessed(d_));
    EXPECT_FALSE(displayHasOutput(d_)) << "flushed";
    XSync(d_, False);
    EXPECT_TRUE(otherCanGrab());

    // Another client's grab refuses ours.
    ASSERT_EQ(
        XGrabKeyboard(o_, DefaultRootWindow(o_), False, GrabModeAsync, GrabModeAsync, CurrentTime),
        GrabSuccess);
    XSync(o_, False);
    EXPECT_FALSE(keyboardGrab(d_, window));
    XUngrabKeyboard(o_, CurrentTime);
    XSync(o_, False);
}

TEST_F(Focus, TheFocusIsGivenAndGivenBackUnlessTheWindowIsGone) {
    Window before = mappedWindow(o_);
    XSetInputFocus(o_, before, RevertToParent, CurrentTime);
    XSync(o_, False);

    Window focus = None;
    int revertTo = -1;
    focusQuery(d_, &focus, &revertTo);
    EXPECT_EQ(focus, before);
    EXPECT_EQ(revertTo, RevertToParent);

    Window ours = mappedWindow(d_);
    focusGive(d_, ours);
    EXPECT_FALSE(displayHasOutput(d_)) << "flushed";
    XSync(d_, False);
    EXPECT_EQ(focusSeen(), ours);

    EXPECT_FALSE(focusGiveBack(d_, focus, revertTo));
    EXPECT_EQ(focusSeen(), before);

    focusGive(d_, ours);
    XSync(d_, False);
    XDestroyWindow(o_, before);
    XSync(o_, False);
    EXPECT_TRUE(focusGiveBack(d_, before, RevertToParent)) << "refused, its error trapped";
    EXPECT_EQ(focusSeen(), ours);
}

} // namespace
