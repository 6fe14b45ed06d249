// The keyboard following control on three real Xvfb servers, seen from other clients: the master
// keyboard grabbed once while the keyboard is away however often it moves, the input focus of a
// server with a shared focus saved and given back, the switch's focus, marks and screen saver,
// the feedback properties byte for byte, and screen savers woken at most once a second.
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "servertest.h"

#include "controller/bounds.h"
#include "controller/keyboard.h"
#include "controller/program.h"
#include "runtime/durations.h"

#include <X11/Xatom.h>
#include <X11/Xlibint.h>
#include <X11/extensions/saverproto.h>
#undef min
#undef max

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_keyboard"));

constexpr const char* kGrabWarning =
    "Can't grab the keyboard, keyboard events will not transfered to slave";

// The screen saver's state (ScreenSaverOff, On, ...) from MIT-SCREEN-SAVER's QueryInfo, asked
// with a request built here; -1 when the server has no such extension.
int saverInfoState(Display* dpy) {
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(dpy, ScreenSaverName, &opcode, &event, &error))
        return -1;
    LockDisplay(dpy);
    auto* req = static_cast<xScreenSaverQueryInfoReq*>(
        _XGetRequest(dpy, static_cast<CARD8>(opcode), sz_xScreenSaverQueryInfoReq));
    req->saverReqType = X_ScreenSaverQueryInfo;
    req->drawable = static_cast<CARD32>(DefaultRootWindow(dpy));
    xScreenSaverQueryInfoReply rep{};
    Status ok = _XReply(dpy, reinterpret_cast<xReply*>(&rep), 0, xTrue);
    UnlockDisplay(dpy);
    SyncHandle();
    return ok ? rep.state : -1;
}

// The period of the screen-saver sync the monotonic clock is in, counted as the sync counts it.
int64_t periodNow() {
    return static_cast<int64_t>(monotonicMs() / controllerBounds.screensaverSync.ms());
}

// Waits until the period is past after (a period taken once a sync had returned).
void waitPastPeriod(int64_t after) {
    while (periodNow() <= after)
        sleepMs(5);
}

class Keyboard : public servertest::ServersTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startServers(3));
        ASSERT_EQ(connect(), nullptr);
        m_ = servers_[0];
        s_ = servers_[1];
        t_ = servers_[2];
        runInFixture();
        config_.c.ignoreNextFocusOut = 0;
    }

    // Each read syncs our connection first: what it flushed has been processed by then.

    // Whether a client other than ours could grab the keyboard of display i (released at once).
    bool othersCanGrab(size_t i) {
        XSync(display(i), False);
        Display* o = observer(i);
        int result = XGrabKeyboard(o, DefaultRootWindow(o), False, GrabModeAsync, GrabModeAsync,
                                   CurrentTime);
        if (result == GrabSuccess)
            XUngrabKeyboard(o, CurrentTime);
        XSync(o, False);
        EXPECT_TRUE(result == GrabSuccess || result == AlreadyGrabbed) << result;
        return result == GrabSuccess;
    }

    // The input focus of display i and its revert-to, as another client reads it.
    std::pair<Window, int> focusOf(size_t i) {
        XSync(display(i), False);
        Window focus = None;
        int revertTo = 0;
        XGetInputFocus(observer(i), &focus, &revertTo);
        return {focus, revertTo};
    }

    // A mapped window of the observer on display i, focused by the observer.
    Window focusedObserverWindow(size_t i, int revertTo) {
        Display* o = observer(i);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        Window window = XCreateWindow(o, DefaultRootWindow(o), 10, 10, 20, 20, 0, CopyFromParent,
                                      InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        XMapWindow(o, window);
        XSync(o, False);
        XSetInputFocus(o, window, revertTo, CurrentTime);
        XSync(o, False);
        return window;
    }

    // Reads every event our connection to display i has got; the FocusOut events of our focus
    // window among them are counted.
    int drainFocusOuts(size_t i) {
        Display* d = display(i);
        XSync(d, False);
        int count = 0;
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == FocusOut && event.xfocus.window == serverFocusWindow(servers_[i]))
                count++;
        }
        return count;
    }

    // The value of a root property of display i as the observer reads it: its bytes when it is
    // STRING of format 8, a marker of its type and format otherwise, none when it is missing.
    std::optional<std::string> rootText(size_t i, const char* property) {
        XSync(display(i), False);
        Display* o = observer(i);
        auto value = observers_.at(i)->property(DefaultRootWindow(o), property);
        if (!value)
            return std::nullopt;
        if (value->typeName != "STRING" || value->format != 8)
            return "<" + value->typeName + "/" + std::to_string(value->format) + ">";
        return std::string(value->bytes.begin(), value->bytes.end());
    }

    // A feedback value as written: the name with its terminating zero byte.
    static std::string written(const ServerConfig* server) {
        return std::string(server->canonicalName) + '\0';
    }

    void setFeedback(int on) {
        for (ServerConfig* server : servers_) {
            server->pointerFeedback = on;
            server->keyboardFeedback = on;
        }
    }

    // This instance owns the input claim of server, driven in onEnter mode.
    static void holdInput(ServerConfig* server, int held) {
        server->run.connection->inputClaim.held = held;
        server->inputMode = INPUT_MODE_ON_ENTER;
    }

    ServerConfig* m_ = nullptr;
    ServerConfig* s_ = nullptr;
    ServerConfig* t_ = nullptr;
};

TEST_F(Keyboard, TheMasterKeyboardIsGrabbedOnceWhileTheKeyboardIsAway) {
    ServerConnection* master = m_->run.connection;
    ASSERT_TRUE(othersCanGrab(0));

    serverSwitchKeyboard(m_, s_, m_, 0);
    EXPECT_EQ(master->keyboardGrabCount, 1u);
    EXPECT_FALSE(othersCanGrab(0)) << "the keyboard left the master";
    EXPECT_TRUE(othersCanGrab(1)) << "the server it went to stays free";

    serverSwitchKeyboard(s_, t_, m_, 0);
    EXPECT_EQ(master->keyboardGrabCount, 1u) << "a move between servers neither grabs nor ungrabs";
    EXPECT_FALSE(othersCanGrab(0));
    serverSwitchKeyboard(t_, t_, m_, 0);
    EXPECT_EQ(master->keyboardGrabCount, 1u) << "a switch to itself does nothing";

    serverSwitchKeyboard(t_, m_, m_, 0);
    EXPECT_EQ(master->keyboardGrabCount, 0u);
    EXPECT_TRUE(othersCanGrab(0)) << "released once the keyboard is home";

    // A second round trip balances as well.
    serverSwitchKeyboard(m_, t_, m_, 0);
    EXPECT_FALSE(othersCanGrab(0));
    serverSwitchKeyboard(t_, m_, m_, 0);
    EXPECT_TRUE(othersCanGrab(0));
    EXPECT_EQ(master->keyboardGrabCount, 0u);
}

TEST_F(Keyboard, RedirectingGrabsOnlyForAnotherServerAndNests) {
    ServerConnection* master = m_->run.connection;
    serverRedirectKeyboardStart(m_, m_);
    EXPECT_EQ(master->keyboardGrabCount, 0u);
    EXPECT_TRUE(othersCanGrab(0)) << "a current screen on the master grabs nothing";
    serverRedirectKeyboardStop(m_, m_);
    EXPECT_EQ(master->keyboardGrabCount, 0u);

    // Control starts on S, the keyboard moves on to T and comes back to the master.
    serverRedirectKeyboardStart(s_, m_);
    EXPECT_EQ(master->keyboardGrabCount, 1u);
    EXPECT_FALSE(othersCanGrab(0));
    serverSwitchKeyboard(s_, t_, m_, 0);
    serverSwitchKeyboard(t_, m_, m_, 0);
    EXPECT_EQ(master->keyboardGrabCount, 0u);
    EXPECT_TRUE(othersCanGrab(0));

    // Nested grabs release with the last one; a stray release does not wrap the count.
    serverGrabKeyboard(m_);
    serverGrabKeyboard(m_);
    serverUngrabKeyboard(m_);
    EXPECT_FALSE(othersCanGrab(0)) << "one grab is still open";
    serverUngrabKeyboard(m_);
    EXPECT_TRUE(othersCanGrab(0));
    serverUngrabKeyboard(m_);
    EXPECT_EQ(master->keyboardGrabCount, 0u);
    serverGrabKeyboard(m_);
    EXPECT_FALSE(othersCanGrab(0)) << "the stray release left the count at zero";
    serverUngrabKeyboard(m_);
    EXPECT_TRUE(othersCanGrab(0));
}

TEST_F(Keyboard, ARefusedGrabWarnsAndStillCounts) {
    Display* o = observer(0);
    ASSERT_EQ(
        XGrabKeyboard(o, DefaultRootWindow(o), False, GrabModeAsync, GrabModeAsync, CurrentTime),
        GrabSuccess);
    XSync(o, False);
    {
        testsupport::LogRecorder recorder;
        serverSwitchKeyboard(m_, s_, m_, 0);
        EXPECT_EQ(testsupport::loggedMessages(), std::vector<std::string>{kGrabWarning});
    }
    EXPECT_EQ(m_->run.connection->keyboardGrabCount, 1u);
    XUngrabKeyboard(o, CurrentTime);
    XSync(o, False);
    EXPECT_TRUE(othersCanGrab(0)) << "a refused grab is not taken later";

    {
        testsupport::LogRecorder recorder;
        serverSwitchKeyboard(s_, m_, m_, 0);
        EXPECT_TRUE(testsupport::loggedMessages().empty());
    }
    EXPECT_EQ(m_->run.connection->keyboardGrabCount, 0u);
    EXPECT_TRUE(othersCanGrab(0));
}

struct FocusCase {
    const char* name;
    int commonKeyboardFocus;
    int inputReserve;
    bool focusTwice;     // focused again while our window has the focus
    bool windowGone;     // the saved window is destroyed before the restore
    bool oursWhileThere; // our focus window has the focus while control is on S
    bool restored;       // the saved window has the focus again afterwards
    bool ignoreNextFocusOut;
};

TEST_F(Keyboard, ASharedFocusIsSavedAndGivenBackWithOneFocusOutIgnored) {
    const FocusCase cases[] = {
        {"shared focus", 1, 0, false, false, true, true, true},
        {"own focus", 0, 0, false, false, false, true, false},
        {"shared and reserved keeps ours", 1, 1, false, false, true, false, false},
        {"focused twice", 1, 0, true, false, true, true, true},
        {"saved window gone", 1, 0, false, true, true, false, false},
    };
    const Window ours = serverFocusWindow(s_);
    ASSERT_NE(ours, static_cast<Window>(None));
    EXPECT_EQ(ours, s_->run.connection->focusWindow.get());
    for (const FocusCase& c : cases) {
        SCOPED_TRACE(c.name);
        s_->commonKeyboardFocus = c.commonKeyboardFocus;
        s_->inputReserve = c.inputReserve;
        s_->run.connection->savedFocus = None;
        config_.c.ignoreNextFocusOut = 0;
        Window window = focusedObserverWindow(1, RevertToParent);
        ASSERT_EQ(focusOf(1).first, window);

        serverMoveKeyboardFocus(m_, s_);
        if (c.focusTwice)
            serverFocusKeyboard(s_);
        auto there = focusOf(1);
        EXPECT_EQ(there.first, c.oursWhileThere ? ours : window);
        if (c.oursWhileThere) {
            EXPECT_EQ(there.second, RevertToPointerRoot);
        }
        EXPECT_EQ(config_.c.ignoreNextFocusOut, 0);
        if (c.windowGone) {
            XDestroyWindow(observer(1), window);
            XSync(observer(1), False);
        }
        drainFocusOuts(1);

        {
            testsupport::LogRecorder recorder;
            serverMoveKeyboardFocus(s_, t_);
            EXPECT_TRUE(testsupport::loggedMessages().empty());
        }
        auto after = focusOf(1);
        if (c.restored) {
            EXPECT_EQ(after.first, window);
            EXPECT_EQ(after.second, RevertToParent);
        } else {
            EXPECT_EQ(after.first, c.oursWhileThere ? ours : window);
        }
        EXPECT_EQ(config_.c.ignoreNextFocusOut, c.ignoreNextFocusOut ? 1 : 0);
        // The ignore stands for exactly the FocusOut our restore caused.
        EXPECT_EQ(drainFocusOuts(1), c.ignoreNextFocusOut ? 1 : 0);
        if (c.restored || !c.commonKeyboardFocus) {
            EXPECT_EQ(s_->run.connection->savedFocus, static_cast<Window>(None));
        }

        // A second move away has nothing left to restore.
        config_.c.ignoreNextFocusOut = 0;
        serverMoveKeyboardFocus(s_, nullptr);
        EXPECT_EQ(config_.c.ignoreNextFocusOut, 0);
        if (!c.windowGone)
            XDestroyWindow(observer(1), window);
        XSync(observer(1), False);
    }
}

TEST_F(Keyboard, ASwitchMovesTheMarkFocusesTheServerLeftAndForgetsTheTargetsFocus) {
    // The master shares its focus: leaving it focuses our window there, coming back does not
    // give the old focus back.
    m_->commonKeyboardFocus = 1;
    Window window = focusedObserverWindow(0, RevertToParent);
    serverMarkKeyboard(m_);
    EXPECT_NE(serverFlags(m_) & CONNECTION_KEYBOARD_TARGET, 0);

    serverSwitchKeyboard(m_, s_, m_, 0);
    EXPECT_EQ(focusOf(0).first, serverFocusWindow(m_));
    EXPECT_EQ(m_->run.connection->savedFocus, window);
    EXPECT_EQ(serverFlags(m_) & CONNECTION_KEYBOARD_TARGET, 0);
    EXPECT_NE(serverFlags(s_) & CONNECTION_KEYBOARD_TARGET, 0);

    // S is neither reserved nor the master: its focus is left alone when the keyboard leaves.
    s_->commonKeyboardFocus = 1;
    Window onS = focusedObserverWindow(1, RevertToParent);
    serverSwitchKeyboard(s_, t_, m_, 0);
    EXPECT_EQ(focusOf(1).first, onS);
    EXPECT_EQ(serverFlags(s_) & CONNECTION_KEYBOARD_TARGET, 0);
    EXPECT_NE(serverFlags(t_) & CONNECTION_KEYBOARD_TARGET, 0);

    // A reserved server keeps our focus window focused when the keyboard leaves it.
    t_->commonKeyboardFocus = 1;
    t_->inputReserve = 1;
    Window onT = focusedObserverWindow(2, RevertToParent);
    serverSwitchKeyboard(t_, m_, m_, 0);
    EXPECT_EQ(focusOf(2).first, serverFocusWindow(t_));
    EXPECT_EQ(t_->run.connection->savedFocus, onT);
    EXPECT_EQ(m_->run.connection->savedFocus, static_cast<Window>(None))
        << "the target's saved focus is not given back later";
    serverMoveKeyboardFocus(m_, nullptr);
    EXPECT_EQ(focusOf(0).first, serverFocusWindow(m_));
    EXPECT_EQ(config_.c.ignoreNextFocusOut, 0);
    EXPECT_NE(serverFlags(m_) & CONNECTION_KEYBOARD_TARGET, 0);
    EXPECT_EQ(serverFlags(t_) & CONNECTION_KEYBOARD_TARGET, 0);
    EXPECT_EQ(m_->run.connection->keyboardGrabCount, 0u);
}

struct SaverOnLeaveCase {
    const char* name;
    int activateScreensaver;
    int screensaverSync;
    int inputReserve;
    int keep;
    bool activated;
};

TEST_F(Keyboard, LeavingAReservedServerActivatesItsScreenSaverWhenAsked) {
    const SaverOnLeaveCase cases[] = {
        {"asked", 1, 0, 1, 0, true},
        {"not asked", 0, 0, 1, 0, false},
        {"kept in step with the master", 1, 1, 1, 0, false},
        {"not reserved", 1, 0, 0, 0, false},
        {"kept", 1, 0, 1, 1, false},
    };
    Display* o = observer(1);
    XSetScreenSaver(o, 600, 30, PreferBlanking, AllowExposures);
    XSync(o, False);
    for (const SaverOnLeaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        XResetScreenSaver(o);
        XSync(o, False);
        ASSERT_EQ(saverInfoState(o), ScreenSaverOff);
        s_->activateScreensaver = c.activateScreensaver;
        s_->screensaverSync = c.screensaverSync;
        s_->inputReserve = c.inputReserve;
        serverSwitchKeyboard(s_, t_, m_, c.keep);
        XSync(display(1), False);
        EXPECT_EQ(saverInfoState(o), c.activated ? ScreenSaverOn : ScreenSaverOff);
        serverSwitchKeyboard(t_, s_, m_, 0);
    }
    // Leaving the master never activates its saver.
    m_->activateScreensaver = 1;
    m_->inputReserve = 1;
    XSetScreenSaver(observer(0), 600, 30, PreferBlanking, AllowExposures);
    XSync(observer(0), False);
    serverSwitchKeyboard(m_, s_, m_, 0);
    XSync(display(0), False);
    EXPECT_EQ(saverInfoState(observer(0)), ScreenSaverOff);
    serverSwitchKeyboard(s_, m_, m_, 0);
}

TEST_F(Keyboard, PointerFeedbackNamesWhoDrivesWhichPointer) {
    const char* const kMaster = "_VARNOBEAM_POINTER_MASTER";
    const char* const kSlave = "_VARNOBEAM_POINTER_SLAVE";
    setFeedback(1);
    holdInput(m_, 1);
    holdInput(s_, 1);

    // Input on S: both displays name the master and S.
    serverFeedbackPointer(nullptr, s_, m_, 0);
    EXPECT_EQ(rootText(1, kMaster), written(m_));
    EXPECT_EQ(rootText(1, kSlave), written(s_));
    EXPECT_EQ(rootText(0, kMaster), written(m_));
    EXPECT_EQ(rootText(0, kSlave), written(s_));
    EXPECT_EQ(rootText(2, kMaster), std::nullopt);

    // Only a telepointer on T: S's pair goes, the master names itself twice, T gets none.
    serverFeedbackPointer(s_, t_, m_, 0);
    EXPECT_EQ(rootText(1, kMaster), std::nullopt);
    EXPECT_EQ(rootText(1, kSlave), std::nullopt);
    EXPECT_EQ(rootText(0, kMaster), written(m_));
    EXPECT_EQ(rootText(0, kSlave), written(m_));
    EXPECT_EQ(rootText(2, kMaster), std::nullopt);
    EXPECT_EQ(rootText(2, kSlave), std::nullopt);

    // Back on the master, which drives its own pointer.
    serverFeedbackPointer(t_, m_, m_, 0);
    EXPECT_EQ(rootText(0, kMaster), written(m_));
    EXPECT_EQ(rootText(0, kSlave), written(m_));

    // Released with keep: nothing goes; without: the master's pair goes.
    serverFeedbackPointer(nullptr, s_, m_, 0);
    serverFeedbackPointer(s_, nullptr, m_, 1);
    EXPECT_EQ(rootText(1, kSlave), written(s_));
    EXPECT_EQ(rootText(0, kSlave), written(s_));
    serverFeedbackPointer(s_, nullptr, m_, 0);
    EXPECT_EQ(rootText(1, kMaster), std::nullopt);
    EXPECT_EQ(rootText(1, kSlave), std::nullopt);
    EXPECT_EQ(rootText(0, kMaster), std::nullopt);
    EXPECT_EQ(rootText(0, kSlave), std::nullopt);

    // A server whose input claim another instance owns keeps what that instance wrote.
    serverFeedbackPointer(nullptr, s_, m_, 0);
    holdInput(s_, 0);
    serverFeedbackPointer(s_, t_, m_, 0);
    EXPECT_EQ(rootText(1, kSlave), written(s_));
    EXPECT_EQ(rootText(0, kSlave), written(m_));

    // Input clicked on: S in onTelepointerClicked mode holds input only after the click.
    serverDeleteFeedback(s_);
    serverDeleteFeedback(m_);
    holdInput(s_, 1);
    s_->inputMode = INPUT_MODE_ON_TELEPOINTER_CLICKED;
    serverFeedbackPointer(nullptr, s_, m_, 0);
    EXPECT_EQ(rootText(1, kSlave), std::nullopt);
    EXPECT_EQ(rootText(0, kSlave), written(m_));
    s_->run.telepointerClicked = 1;
    serverFeedbackPointer(nullptr, s_, m_, 0);
    EXPECT_EQ(rootText(1, kSlave), written(s_));
    EXPECT_EQ(rootText(0, kSlave), written(s_));

    // Feedback off writes nothing anywhere.
    serverDeleteFeedback(s_);
    serverDeleteFeedback(m_);
    setFeedback(0);
    serverFeedbackPointer(nullptr, s_, m_, 0);
    serverFeedbackPointer(s_, t_, m_, 0);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(rootText(i, kMaster), std::nullopt) << i;
        EXPECT_EQ(rootText(i, kSlave), std::nullopt) << i;
    }
}

TEST_F(Keyboard, KeyboardFeedbackFollowsTheSwitchAndIsKeptOrDeleted) {
    const char* const kMaster = "_VARNOBEAM_KEYBOARD_MASTER";
    const char* const kSlave = "_VARNOBEAM_KEYBOARD_SLAVE";
    setFeedback(1);

    serverSwitchKeyboard(m_, s_, m_, 0);
    EXPECT_EQ(rootText(1, kMaster), written(m_));
    EXPECT_EQ(rootText(1, kSlave), written(s_));
    EXPECT_EQ(rootText(0, kMaster), written(m_));
    EXPECT_EQ(rootText(0, kSlave), written(s_));

    serverSwitchKeyboard(s_, t_, m_, 0);
    EXPECT_EQ(rootText(1, kMaster), std::nullopt) << "the server left loses its pair";
    EXPECT_EQ(rootText(1, kSlave), std::nullopt);
    EXPECT_EQ(rootText(2, kMaster), written(m_));
    EXPECT_EQ(rootText(2, kSlave), written(t_));
    EXPECT_EQ(rootText(0, kSlave), written(t_));

    // Home again: the master names itself as both.
    serverSwitchKeyboard(t_, m_, m_, 0);
    EXPECT_EQ(rootText(2, kMaster), std::nullopt);
    EXPECT_EQ(rootText(0, kMaster), written(m_));
    EXPECT_EQ(rootText(0, kSlave), written(m_));

    // A switch with keep leaves the pair of the server left in place.
    serverSwitchKeyboard(m_, s_, m_, 0);
    serverSwitchKeyboard(s_, m_, m_, 1);
    EXPECT_EQ(rootText(1, kMaster), written(m_));
    EXPECT_EQ(rootText(1, kSlave), written(s_));
    EXPECT_EQ(rootText(0, kSlave), written(m_));

    // Released from the master without keep: the master's pair goes too.
    serverFeedbackKeyboard(m_, nullptr, m_, 0);
    EXPECT_EQ(rootText(0, kMaster), std::nullopt);
    EXPECT_EQ(rootText(0, kSlave), std::nullopt);
    // The pointer pair was never touched.
    EXPECT_EQ(rootText(0, "_VARNOBEAM_POINTER_SLAVE"), std::nullopt);

    // A server without feedback gets nothing; the master still names it.
    serverDeleteFeedback(s_);
    t_->keyboardFeedback = 0;
    serverFeedbackKeyboard(nullptr, t_, m_, 0);
    EXPECT_EQ(rootText(2, kSlave), std::nullopt);
    EXPECT_EQ(rootText(0, kSlave), written(t_));
}

TEST_F(Keyboard, ScreenSaversAreWokenAtMostOnceASecond) {
    EXPECT_EQ(controllerBounds.screensaverSync.defaultMs(), 1000u);
    // The sync counts periods of its bound; the test lives through shorter ones.
    BoundShortened quick(controllerBounds.screensaverSync, 250);
    for (size_t i = 0; i < 3; i++) {
        XSetScreenSaver(observer(i), 600, 30, PreferBlanking, AllowExposures);
        XSync(observer(i), False);
    }
    auto activateAll = [&] {
        for (size_t i = 0; i < 3; i++) {
            XActivateScreenSaver(observer(i));
            XSync(observer(i), False);
            ASSERT_EQ(saverInfoState(observer(i)), ScreenSaverOn) << i;
        }
    };
    auto woken = [&] {
        std::vector<bool> result;
        for (size_t i = 0; i < 3; i++) {
            XSync(display(i), False);
            result.push_back(saverInfoState(observer(i)) == ScreenSaverOff);
        }
        return result;
    };
    ServerConfig* list = config_.c.servers;
    holdInput(m_, 1);
    holdInput(s_, 1);
    s_->screensaverSync = 1;
    m_->screensaverSync = 1;
    t_->screensaverSync = 1; // but its claim is not ours

    struct Case {
        const char* name;
        ServerConfig* current;
        bool withList;
        std::vector<bool> woken; // M, S, T
    };
    const Case cases[] = {
        {"current in step with the master", s_, true, {false, true, false}},
        {"current not ours: woken with its own state", t_, true, {false, true, true}},
        {"no list", t_, false, {false, false, true}},
        {"current is the master", m_, false, {false, false, false}},
        {"current is the master, with the list", m_, true, {false, true, false}},
    };
    int64_t after = periodNow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(activateAll());
        waitPastPeriod(after);
        serverSyncScreensavers(c.current, m_, c.withList ? list : nullptr);
        after = periodNow();
        EXPECT_EQ(woken(), c.woken);
    }

    // A second call within the same period does nothing. Whether both calls fell in one period
    // is read from the clock around them; a pair that straddled a tick is tried again.
    bool tried = false;
    for (int attempt = 0; attempt < 40 && !tried; attempt++) {
        waitPastPeriod(after);
        int64_t before = periodNow();
        serverSyncScreensavers(s_, m_, list);
        // Its wakes reach the servers before the observers activate the savers again.
        for (size_t i = 0; i < 3; i++)
            XSync(display(i), False);
        ASSERT_NO_FATAL_FAILURE(activateAll());
        serverSyncScreensavers(s_, m_, list);
        after = periodNow();
        if (before != after)
            continue;
        tried = true;
        EXPECT_EQ(woken(), (std::vector<bool>{false, false, false}));
    }
    EXPECT_TRUE(tried);
    // The next period wakes again.
    waitPastPeriod(after);
    serverSyncScreensavers(s_, m_, list);
    EXPECT_EQ(woken(), (std::vector<bool>{false, true, false}));
}

TEST_F(Keyboard, TheMastersSavedStateIsAppliedToAnotherServer) {
    Display* o = observer(1);
    XSetScreenSaver(o, 45, 5, DontPreferBlanking, AllowExposures);
    XSync(o, False);
    ScreenSaverState& saved = m_->run.connection->savedScreenSaver;
    ASSERT_EQ(saverGetState(display(0), &saved), nullptr);
    saved.timeout = 1234;
    saved.interval = 56;
    saved.preferBlanking = PreferBlanking;
    saved.allowExposures = DontAllowExposures;
    serverApplyScreensaverState(m_, s_);
    XSync(display(1), False);
    int timeout = 0, interval = 0, blanking = 0, exposures = 0;
    XGetScreenSaver(o, &timeout, &interval, &blanking, &exposures);
    EXPECT_EQ(timeout, 1234);
    EXPECT_EQ(interval, 56);
    EXPECT_EQ(blanking, PreferBlanking);
    EXPECT_EQ(exposures, DontAllowExposures);
    int masterTimeout = 0;
    XGetScreenSaver(observer(0), &masterTimeout, &interval, &blanking, &exposures);
    EXPECT_NE(masterTimeout, 1234) << "the source display is not written";
}

} // namespace
