// The X error trap and the library's error handlers on Xvfb: nested traps keep each error with the
// trap its request was made in, traps of two displays do not mix, the library's own users of the
// trap leave a caller's trap open, and errors of displays other parts of the process opened go to
// the handler that was in force before the library's.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include "support/xtestsupport.h"
#include "tillerlib/display.h"
#include "tillerlib/hotkey.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xext.h>
#include <X11/keysym.h>

using testsupport::Connection;
using testsupport::logged;
using testsupport::LogRecorder;
using testsupport::stderrOf;
using xharness::XvfbOptions;
using xharness::XvfbServer;

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_errortrap"));

// Queues a request that fails with BadWindow: a window id of the connection's own range that it
// never allocated. Not flushed, so the error can only arrive at a later round trip.
void queueFailure(Display* display) {
    XMapWindow(display, displayResourceBase(display) | displayResourceMask(display));
}

// Xvfb without XTEST (so that a request of it reaches the extension error handler) and two
// library connections to it; the log is recorded.
class ErrorTrapTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = std::make_unique<XvfbServer>(XvfbOptions().withoutExtension("XTEST"));
        ASSERT_TRUE(server_->ok()) << server_->error();
        a_ = std::make_unique<Connection>(server_->displayName());
        b_ = std::make_unique<Connection>(server_->displayName());
        ASSERT_EQ(a_->error, nullptr) << a_->error;
        ASSERT_EQ(b_->error, nullptr) << b_->error;
        recorder_ = std::make_unique<LogRecorder>();
    }
    void TearDown() override {
        recorder_.reset();
        a_.reset();
        b_.reset();
    }
    Display* a() { return a_->display; }
    Display* b() { return b_->display; }

    std::unique_ptr<XvfbServer> server_;
    std::unique_ptr<Connection> a_, b_;
    std::unique_ptr<LogRecorder> recorder_;
};

TEST_F(ErrorTrapTest, NestedTrapTakesOnlyTheErrorsOfRequestsMadeInsideIt) {
    struct Case {
        const char* name;
        bool before, inside, after; // where a failing request is made
        bool expectOuter, expectInner;
    };
    const Case cases[] = {
        // Not yet read when the inner trap opens: its error arrives at the inner trap's sync.
        {"before the inner trap", true, false, false, true, false},
        {"inside the inner trap", false, true, false, false, true},
        {"after the inner trap", false, false, true, true, false},
        {"before and inside", true, true, false, true, true},
        {"none", false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XErrorTrap outer(a());
        if (c.before)
            queueFailure(a());
        bool inner;
        {
            XErrorTrap trap(a());
            if (c.inside)
                queueFailure(a());
            inner = trap.end();
        }
        if (c.after)
            queueFailure(a());
        EXPECT_EQ(outer.end(), c.expectOuter);
        EXPECT_EQ(inner, c.expectInner);
    }
    EXPECT_TRUE(logged.empty()) << logged.front().message;
}

TEST_F(ErrorTrapTest, TrapsOfTwoDisplaysDoNotMix) {
    struct Case {
        bool failA, failB;
    };
    for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(testing::Message() << "a fails " << c.failA << ", b fails " << c.failB);
        auto onA = std::make_unique<XErrorTrap>(a());
        XErrorTrap onB(b());
        if (c.failA)
            queueFailure(a());
        if (c.failB)
            queueFailure(b());
        // Ended out of order: the trap of a, opened first, ends first.
        EXPECT_EQ(onA->end(), c.failA);
        onA.reset();
        EXPECT_EQ(onB.end(), c.failB);
    }
    EXPECT_TRUE(logged.empty()) << logged.front().message;
    // Without a trap the error is logged again.
    queueFailure(a());
    XSync(a(), False);
    EXPECT_EQ(logged.size(), 1u);
}

TEST_F(ErrorTrapTest, LibraryUsersOfTheTrapLeaveTheCallersTrapOpen) {
    // Another client holds every combination of Delete, so the library's hotkey grab fails.
    xharness::Observer other(server_->displayName());
    ASSERT_TRUE(other.ok());
    const KeyCode del = XKeysymToKeycode(a(), XK_Delete);
    ASSERT_NE(del, 0);
    XGrabKey(other.display(), del, AnyModifier, DefaultRootWindow(other.display()), True,
             GrabModeAsync, GrabModeAsync);
    XSync(other.display(), False);

    struct Case {
        const char* name;
        bool (*run)(Display* trapped, const std::string& server);
    };
    const Case cases[] = {
        {"closeDisplay of another display",
         [](Display*, const std::string& server) {
             Connection closed(server);
             if (closed.error)
                 return false;
             queueFailure(closed.display); // discarded unsent
             int trapped = closeDisplay(closed.display);
             closed.display = nullptr;
             return trapped == 0;
         }},
        {"a refused hotkey grab",
         [](Display* trapped, const std::string&) {
             Hotkey key{};
             return hotkeyParse("Control+Delete", trapped, &key) == nullptr &&
                    hotkeyGrab(trapped, 0, &key) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            XErrorTrap trap(a());
            ASSERT_TRUE(c.run(a(), server_->displayName()));
            queueFailure(a());
            EXPECT_TRUE(trap.end());
        }
        // The pair of calls, with the caller's own sync.
        errorTrapBegin(a());
        ASSERT_TRUE(c.run(a(), server_->displayName()));
        queueFailure(a());
        XSync(a(), False);
        EXPECT_EQ(errorTrapEnd(), 1);
    }
    EXPECT_TRUE(logged.empty()) << logged.front().message;
}

TEST_F(ErrorTrapTest, ClosingTheTrappedDisplayEndsItsTrapWithoutASync) {
    Connection closed(server_->displayName());
    ASSERT_EQ(closed.error, nullptr) << closed.error;
    XErrorTrap outer(a());
    XErrorTrap trap(closed.display);
    closeDisplay(closed.display);
    closed.display = nullptr;
    // A new connection may get the freed record's address; its errors are not the old trap's.
    Connection next(server_->displayName());
    ASSERT_EQ(next.error, nullptr) << next.error;
    queueFailure(next.display);
    XSync(next.display, False);
    EXPECT_FALSE(trap.end());
    queueFailure(a());
    EXPECT_TRUE(outer.end());
    EXPECT_EQ(logged.size(), 1u) << "the new connection's error";
}

// What reached the handlers that were in force before the library's.
std::vector<std::string> earlierHandlerSaw;
Display* foreignDisplay = nullptr;

int earlierXError(Display* display, XErrorEvent* event) {
    earlierHandlerSaw.push_back(std::string(display == foreignDisplay ? "foreign" : "library") +
                                " error " + std::to_string(event->error_code));
    return 0;
}

int earlierExtensionError(Display* display, const char* name, const char* reason) {
    earlierHandlerSaw.push_back(std::string(display == foreignDisplay ? "foreign" : "library") +
                                " " + name + " " + reason);
    return 0;
}

TEST(ErrorHandlers, ErrorsOfOtherDisplaysGoToTheHandlerInForceBefore) {
    XvfbServer server(XvfbOptions().withoutExtension("XTEST"));
    ASSERT_TRUE(server.ok()) << server.error();
    XErrorHandler savedX = XSetErrorHandler(earlierXError);
    XextErrorHandler savedExtension = XSetExtensionErrorHandler(earlierExtensionError);
    {
        // Two connects: the second must not take the first's handler for the earlier one.
        Connection library(server.displayName());
        Connection second(server.displayName());
        ASSERT_EQ(library.error, nullptr) << library.error;
        ASSERT_EQ(second.error, nullptr) << second.error;
        xharness::DisplayPtr foreign = xharness::openDisplay(server.displayName());
        ASSERT_TRUE(foreign);
        foreignDisplay = foreign.get();

        struct Case {
            const char* name;
            Display* display;
            bool trapped;
            bool viaExtension;
            std::vector<std::string> expectEarlier;
            size_t expectLogged;
        };
        const Case cases[] = {
            {"foreign display", foreign.get(), false, false, {"foreign error 3"}, 0},
            {"foreign display, trapped", foreign.get(), true, false, {}, 0},
            {"library display", library.display, false, false, {}, 1},
            {"second library display", second.display, false, false, {}, 1},
            {"foreign display, missing extension",
             foreign.get(),
             false,
             true,
             {"foreign XTEST missing"},
             0},
            {"library display, missing extension", library.display, false, true, {}, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            earlierHandlerSaw.clear();
            LogRecorder recorder;
            std::unique_ptr<XErrorTrap> trap;
            if (c.trapped)
                trap = std::make_unique<XErrorTrap>(c.display);
            std::string err = stderrOf([&] {
                if (c.viaExtension)
                    XTestFakeKeyEvent(c.display, 38, True, CurrentTime);
                else
                    queueFailure(c.display);
                XSync(c.display, False);
            });
            EXPECT_EQ(err, "");
            if (trap) {
                EXPECT_TRUE(trap->end());
            }
            EXPECT_EQ(earlierHandlerSaw, c.expectEarlier);
            EXPECT_EQ(logged.size(), c.expectLogged);
        }
        foreignDisplay = nullptr;
    }
    XSetErrorHandler(savedX);
    XSetExtensionErrorHandler(savedExtension);
}

TEST(ErrorHandlers, WithoutAnEarlierHandlerOtherDisplaysErrorsAreLogged) {
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    // The X library's default ends the program on any error: it is never called.
    XSetErrorHandler(nullptr);
    XSetExtensionErrorHandler(nullptr);
    Connection library(server.displayName());
    ASSERT_EQ(library.error, nullptr) << library.error;
    xharness::DisplayPtr foreign = xharness::openDisplay(server.displayName());
    ASSERT_TRUE(foreign);
    LogRecorder recorder;
    queueFailure(foreign.get());
    XSync(foreign.get(), False);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].category, "Xerror");
    EXPECT_EQ(logged[0].message.rfind("X error BadWindow ", 0), 0u) << logged[0].message;
}

} // namespace
