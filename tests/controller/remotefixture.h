// A running configuration over two servers with control on the second: what the suites of the
// program's handlers and hotkeys share.
#pragma once

#include "mainloop.h"
#include "servertest.h"
#include "xharness/observer.h"

#include "controller/control.h"
#include "controller/controlhandlers.h"
#include "controller/crossing.h"
#include "controller/handlers.h"
#include "controller/hotkeys.h"
#include "controller/lock.h"
#include "controller/program.h"
#include "controller/screenruntime.h"
#include "controller/server.h"
#include "controller/switch.h"
#include "controller/telepointers.h"
#include "framework/events.h"

#include <X11/extensions/XTest.h>

#include <gtest/gtest.h>

namespace remotefixture {

// Whether a warp timer is on the main loop.
inline bool warpPending() {
    for (const EventSource* source = guiSourceListHead(); source != nullptr;
         source = source->next) {
        if (source->kind == EVENT_SOURCE_TIMEOUT &&
            source->timeoutCallback == controllerOnWarpTimer)
            return true;
    }
    return false;
}

class ControlOnRemote : public servertest::ServersTest {
  protected:
    // M (index 0) and S (index 1, east of M), the handlers registered, every server watched, the
    // configuration running on M (control placed without claims, no hotkey) with crossing on;
    // then control goes over to S.
    void start(InputMode remoteMode, bool telepointers = false, bool commonFocus = false) {
        ASSERT_NO_FATAL_FAILURE(startServers(2));
        // The servers' layouts, before the program reads their keyboards.
        for (size_t i = 0; i < layouts_.size(); i++)
            ASSERT_TRUE(xvfb_.at(i)->setKeyboardLayout(layouts_[i])) << layouts_[i];
        ServerConfig* m = master();
        m->inputMode = INPUT_MODE_ON_ENTER;
        m->inputReserve = 1;
        m->telepointerMode = TELEPOINTER_MODE_NEVER;
        servers_[1]->inputMode = remoteMode;
        servers_[1]->commonKeyboardFocus = commonFocus ? 1 : 0;
        const char* error = connectStage();
        ASSERT_EQ(error, nullptr) << error;
        ASSERT_EQ(screenLink(screen(0), DIRECTION_EAST, screen(1)), nullptr);
        config_.c.masterScreen = screen(0);
        if (telepointers) {
            for (ScreenConfig* each = config_.c.screens; each != nullptr; each = each->next)
                screenCopyTelepointerDefaults(&config_.c, each);
        }
        stages_ = RUNNING_BARE;
        stages_.handlers = true;
        stages_.telepointers = telepointers;
        error = controllerAdvance(&config_.c, STAGE_CONNECTED, STAGE_CROSSING, stages_);
        ASSERT_EQ(error, nullptr) << error;
        reached_ = STAGE_CROSSING;
        ASSERT_TRUE(controllerIsActive());

        unsigned width = 0, height = 0;
        screenSize(screen(0), &width, &height);
        // A crossing from where the pointer stands at the edge: motion made since goes along.
        XWarpPointer(observer(0), None, DefaultRootWindow(observer(0)), 0, 0, 0, 0,
                     static_cast<int>(width) - 1, 300);
        XSync(observer(0), False);
        error = screenSwitch(screen(0), static_cast<int>(width) - 1, 300, screen(1), 0, 300,
                             DIRECTION_EAST);
        ASSERT_EQ(error, nullptr) << error;
        ASSERT_EQ(config_.c.currentScreen, screen(1));
        // Whatever the switch itself caused is dispatched before a test's input.
        ASSERT_TRUE(loopUntilCalm());
    }

    void TearDown() override {
        crossingDisable();
        // What a test installed itself.
        controllerRemoveHotkeys(&config_.c);
        controllerRetreat(&config_.c, reached_, STAGE_CONNECTED, stages_);
        ServersTest::TearDown();
    }

    ScreenConfig* screen(size_t server) {
        return screenOfServer(servers_.at(server), 0, config_.c.screens);
    }

    // Our requests have reached the servers.
    void settle() {
        for (ServerConfig* server : servers_)
            if (Display* d = serverDisplay(server))
                XSync(d, False);
    }

    // XTEST input on the master from its observer, as the user's devices would give it.
    void moveBy(int dx, int dy) {
        XTestFakeRelativeMotionEvent(observer(0), dx, dy, 0);
        XSync(observer(0), False);
    }
    void key(KeySym keysym, bool press) {
        KeyCode code = XKeysymToKeycode(observer(0), keysym);
        ASSERT_NE(code, 0) << keysym;
        XTestFakeKeyEvent(observer(0), code, press ? True : False, 0);
        XSync(observer(0), False);
    }
    void type(KeySym keysym) {
        ASSERT_NO_FATAL_FAILURE(key(keysym, true));
        ASSERT_NO_FATAL_FAILURE(key(keysym, false));
    }
    void button(unsigned number, bool press) {
        XTestFakeButtonEvent(observer(0), number, press ? True : False, 0);
        XSync(observer(0), False);
    }

    xharness::PointerState pointer(size_t server) {
        return observers_.at(server)->pointer().value_or(xharness::PointerState{});
    }
    bool pointerAt(size_t server, int x, int y) {
        xharness::PointerState state = pointer(server);
        return state.x == x && state.y == y;
    }
    // The middle of the master's screen, where the anchor waits while control is away.
    void masterMiddle(int* x, int* y) {
        *x = static_cast<int>(screen(0)->runtime->width / 2);
        *y = static_cast<int>(screen(0)->runtime->height / 2);
    }

    bool inputClaimOurs(size_t server) {
        return XGetSelectionOwner(observer(server),
                                  XInternAtom(observer(server), "_VARNOBEAM_IN", False)) ==
               servers_.at(server)->run.connection->ownerWindow.get();
    }

    int countOf(const xharness::EventRecorder& recorder, int type) {
        int count = 0;
        for (const xharness::RecordedEvent& event : recorder.events())
            count += event.type == type ? 1 : 0;
        return count;
    }

    // The keyboard layout of each server, in start order ("us", "de", ...); empty: Xvfb's own.
    std::vector<std::string> layouts_;
    StageParameters stages_ = RUNNING_BARE;
    ControllerStage reached_ = STAGE_CONNECTED;
};

} // namespace remotefixture
