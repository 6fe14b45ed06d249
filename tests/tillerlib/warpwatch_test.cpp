// The watch of other clients' pointer warps on Xvfb: the warps of other clients counted while it
// records (the core warp by position and by offset, XInput's warp), none of the watched
// connection's own and none while it does not record; its end is the server's last word; a
// server without RECORD offers no watch.
#include <poll.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "xharness/fakex.h"
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

// The X headers last: their macros (None, Bool, min, max) break the headers above.
#include "tillerlib/warpwatch.h"

#include "support/fakedisplay.h"
#include "support/xtestsupport.h"

#include <X11/extensions/XInput2.h>

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_warpwatch"));

class WarpWatchTest : public testsupport::XvfbClientsTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startServer());
        int major = 2, minor = 2;
        ASSERT_EQ(XIQueryVersion(o_, &major, &minor), Success);
        int event = 0, error = 0;
        ASSERT_TRUE(XQueryExtension(d_, "XInputExtension", &xiOpcode_, &event, &error));
        ASSERT_TRUE(warpWatchOffered(d_));
        ASSERT_EQ(warpWatchOpen(d_, xiOpcode_, 5000, 5000, &watch_), nullptr);
    }
    void TearDown() override {
        if (watch_)
            warpWatchEnd(watch_.get(), d_, 5000);
        watch_.reset();
        XvfbClientsTest::TearDown();
    }

    // The warps counted once what was sent reached the server and its word the watch: read until
    // the count stops at want (or passes it), at most a generous while.
    long warpsRead(long want) {
        XSync(o_, False);
        XSync(d_, False);
        long total = 0;
        for (int waits = 0; waits < 100; waits++) {
            pollfd ready{warpWatchDescriptor(watch_.get()), POLLIN, 0};
            const int shortWait = total >= want ? 100 : 200;
            if (poll(&ready, 1, shortWait) <= 0) {
                if (total >= want)
                    break;
                continue;
            }
            const long read = warpWatchRead(watch_.get());
            EXPECT_GE(read, 0);
            if (read < 0)
                break;
            total += read;
        }
        return total;
    }
    int xiOpcode_ = 0;
    WarpWatchPtr watch_;
};

TEST_F(WarpWatchTest, OtherClientsWarpsAreCountedWhileItRecordsAndItsOwnNever) {
    const Window root = DefaultRootWindow(o_);
    const int pointer = testsupport::masterPointerId(o_);
    ASSERT_NE(pointer, 0);

    struct Case {
        const char* what;
        bool recording;
        std::function<void()> warp;
        long counted;
    };
    const Case cases[] = {
        {"another client's warp before the watch records", false,
         [&] { XWarpPointer(o_, None, root, 0, 0, 0, 0, 10, 10); }, 0},
        {"another client's warps to a position and by an offset", true,
         [&] {
             XWarpPointer(o_, None, root, 0, 0, 0, 0, 100, 100);
             XWarpPointer(o_, None, None, 0, 0, 0, 0, 5, 5);
         },
         2},
        {"XInput's warp by another client", true,
         [&] { XIWarpPointer(o_, pointer, None, root, 0, 0, 0, 0, 300, 200); }, 1},
        {"the watched connection's own warps", true,
         [&] {
             XWarpPointer(d_, None, root, 0, 0, 0, 0, 400, 400);
             XIWarpPointer(d_, pointer, None, root, 0, 0, 0, 0, 410, 400);
         },
         0},
        {"another client's warp once the watch no longer records", false,
         [&] { XWarpPointer(o_, None, root, 0, 0, 0, 0, 20, 20); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        warpWatchRecord(watch_.get(), d_, c.recording);
        XSync(d_, False);
        c.warp();
        EXPECT_EQ(warpsRead(c.counted), c.counted);
    }

    // The end frees the recording at the server, whose last word has come by its return.
    warpWatchRecord(watch_.get(), d_, true);
    warpWatchEnd(watch_.get(), d_, 5000);
    EXPECT_EQ(warpWatchRead(watch_.get()), -1);
    watch_.reset();
}

class WarpWatchFakeTest : public testsupport::FakeDisplayTest {};

TEST_F(WarpWatchFakeTest, AServerWithoutRecordOffersNoWatch) {
    ASSERT_NO_FATAL_FAILURE(openFake(xharness::FakeXOptions()));
    EXPECT_FALSE(warpWatchOffered(dpy_));
}

} // namespace
