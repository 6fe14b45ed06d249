// A running controller over real Xvfb servers for the crossing and switching tests: the first
// server is the master (input on enter, reserved, no telepointer), every server watched and its
// screens given runtimes, the fixture's configuration running with the master's first screen
// current, the controller active and crossing on. Main-loop helpers with generous deadlines, XTEST
// input from the observers, the checks that nothing stays locked, the count of lock releases
// announced on a server, and the two layouts the tests share: a master and a remote east of it,
// and a master of two screens.
// Include after the harness headers (brings in Xlib).
#pragma once

#include "mainloop.h"
#include "servertest.h"

#include "controller/control.h"
#include "controller/crossing.h"
#include "controller/lock.h"
#include "controller/program.h"
#include "controller/screenruntime.h"
#include "framework/events.h"

#include <X11/extensions/XTest.h>

#include <glib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace switchfixture {

class SwitchTest : public servertest::ServersTest {
  protected:
    ScreenConfig* screenOf(size_t server, int number) {
        return screenOfServer(servers_.at(server), number, config_.c.screens);
    }

    // The first stage (connected, runtimes made), then every server watched and the
    // configuration running with crossing on; settings of the records are made before. Unlike
    // the program's stages no handler is registered, no telepointer made and no master screen
    // polled (a test starts the polls it wants), control is placed without claims and no hotkey
    // is installed; with handlers the program's handlers are registered. A fatal failure when a
    // step fails.
    void run(bool handlers = false) {
        ServerConfig* m = master();
        m->inputMode = INPUT_MODE_ON_ENTER;
        m->inputReserve = 1;
        m->telepointerMode = TELEPOINTER_MODE_NEVER;
        const char* error = connectStage();
        ASSERT_EQ(error, nullptr) << error;
        config_.c.masterScreen = screenOf(0, 0);
        stages_.handlers = handlers;
        error = controllerAdvance(&config_.c, STAGE_CONNECTED, STAGE_CROSSING, stages_);
        ASSERT_EQ(error, nullptr) << error;
        reached_ = STAGE_CROSSING;
        ASSERT_TRUE(controllerIsActive());
    }

    Configuration& cfg() { return config_.c; }

    // The main loop helpers, as the tests call them.
    static bool loopUntil(const std::function<bool()>& done, int ms = 10000) {
        return mainloop::loopUntil(done, ms);
    }
    static void loopFor(int ms) { mainloop::loopFor(ms); }

    // The 50 ms poll of a master screen, ended by TearDown; the screen is away unless current,
    // as when the telepointers are made.
    void startPoll(ScreenConfig* screen) {
        screen->runtime->away = screen != config_.c.currentScreen ? 1 : 0;
        EventSource* source = nullptr;
        ASSERT_EQ(guiAddTimeout(50, crossingOnPollTimer, screen, &source), nullptr);
        polls_.push_back(source);
    }

    // The pointer of server i moved by its observer (a warp: XTEST motion stays on the screen
    // the pointer is on), and XTEST buttons and keys.
    void moveTo(size_t i, int screen, int x, int y) {
        // A warp of ours still on its way (a switch's, say) would land after this one.
        if (Display* ours = display(i))
            XSync(ours, False);
        Display* o = observer(i);
        XWarpPointer(o, 0, RootWindow(o, screen), 0, 0, 0, 0, x, y);
        XSync(o, False);
    }
    void button(size_t i, unsigned number, bool press) {
        XTestFakeButtonEvent(observer(i), number, press ? True : False, 0);
        XSync(observer(i), False);
    }
    void key(size_t i, KeySym keysym, bool press) {
        KeyCode code = XKeysymToKeycode(observer(i), keysym);
        ASSERT_NE(code, 0);
        XTestFakeKeyEvent(observer(i), code, press ? True : False, 0);
        XSync(observer(i), False);
    }
    // What another client sees, once our requests have reached the server.
    xharness::PointerState pointer(size_t i) {
        XSync(display(i), False);
        return observers_.at(i)->pointer().value();
    }
    bool inputWindowViewable(ScreenConfig* screen) {
        XSync(display(0), False);
        XWindowAttributes attributes{};
        Display* o = observer(0);
        if (!XGetWindowAttributes(o, screen->runtime->inputWindow.get(), &attributes))
            return false;
        return attributes.map_state == IsViewable;
    }

    // No lock is held or owned anywhere, as the records and other clients see it.
    void expectUnlocked() {
        for (size_t i = 0; i < servers_.size(); i++) {
            // Our releases reach the server before the observer asks.
            XSync(display(i), False);
            EXPECT_EQ(servers_[i]->run.connection->lockCount, 0) << name(i);
            EXPECT_EQ(observers_[i]->selectionOwner("_VARNOBEAM_LOCK"), 0u) << name(i);
        }
        EXPECT_TRUE(controllerIsActive());
    }
    // The owner of a claim on server i is our owner window.
    bool ownsClaim(size_t i, const char* atom) {
        XSync(display(i), False);
        return observers_[i]->selectionOwner(atom) ==
               servers_[i]->run.connection->ownerWindow.get();
    }

    void TearDown() override {
        for (EventSource* source : polls_)
            guiRemoveSource(source);
        polls_.clear();
        crossingDelayCancel();
        crossingKnockReset();
        crossingDisable();
        controllerRetreat(&config_.c, reached_, STAGE_CONNECTED, stages_);
        ServersTest::TearDown();
    }

  private:
    StageParameters stages_ = RUNNING_BARE;
    ControllerStage reached_ = STAGE_CONNECTED;
    std::vector<EventSource*> polls_;
};

// Counts the releases of the lock between instances announced on the root of a server's first
// screen: what wakes every other instance there.
class LockReleases {
  public:
    explicit LockReleases(const std::string& name) : display_(xharness::openDisplay(name)) {
        if (!display_)
            return;
        lock_ = XInternAtom(display_.get(), "_VARNOBEAM_LOCK", False);
        XSelectInput(display_.get(), RootWindow(display_.get(), 0), PropertyChangeMask);
        XSync(display_.get(), False);
    }
    bool ok() const { return display_ != nullptr; }
    // The announcements that have reached the server so far.
    int count() {
        XSync(display_.get(), False);
        while (XPending(display_.get()) > 0) {
            XEvent event;
            XNextEvent(display_.get(), &event);
            if (event.type == PropertyNotify && event.xproperty.send_event &&
                event.xproperty.state == 28 && event.xproperty.atom == lock_)
                count_++;
        }
        return count_;
    }

  private:
    xharness::DisplayPtr display_;
    Atom lock_ = None;
    int count_ = 0;
};

// A master M of 1280x1024 and a remote S of 1024x768 east of it, input on enter.
class MasterAndRemote : public SwitchTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startServers({xharness::XvfbOptions().withScreen(1280, 1024),
                                              xharness::XvfbOptions().withScreen(1024, 768)}));
        m_ = screenOf(0, 0);
        s_ = screenOf(1, 0);
        ASSERT_EQ(screenLink(m_, DIRECTION_EAST, s_), nullptr);
        remote()->inputMode = INPUT_MODE_ON_ENTER;
    }
    ServerConfig* remote() { return servers_.at(1); }

    ScreenConfig* m_ = nullptr;
    ScreenConfig* s_ = nullptr;
};

// A master with two screens side by side, m0 of 1280x1024 west of m1 of 1024x768: one server.
class TwoMasterScreens : public SwitchTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(
            startServers({xharness::XvfbOptions().withScreen(1280, 1024).withScreen(1024, 768)}));
        m0_ = screenOf(0, 0);
        m1_ = screenOf(0, 1);
        ASSERT_EQ(screenLink(m0_, DIRECTION_EAST, m1_), nullptr);
    }

    ScreenConfig* m0_ = nullptr;
    ScreenConfig* m1_ = nullptr;
};

} // namespace switchfixture
