// Where the master's keyboard and buttons go when other clients get in the way, on real Xvfb
// servers with the handlers registered, seen from other clients: the keyboard's feedback and mark
// leaving the server that had the keyboard, a keyboard grab another client kept taken once it
// lets go (on the next master event, or by the retry when none comes), a passing grab on a server
// with a shared focus leaving the keyboard where it was, and clicks on a screen of the master that
// is not current never replayed into the master.
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "switchfixture.h"

#include "controller/handlers.h"
#include "controller/keyboard.h"
#include "controller/switch.h"
#include "runtime/logging.h"

#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_keyboardfaults"));

constexpr const char* GRAB_REFUSED =
    "Can't grab the keyboard, keyboard events will not transfered to slave";

// The handlers of the running configuration registered on top of the switching fixture.
class WithHandlers {
  protected:
    void addHandlers(Configuration* cfg) {
        handled_ = cfg->servers;
        const char* error = controllerAddEventHandlers(cfg->servers, cfg);
        ASSERT_EQ(error, nullptr) << error;
    }
    void removeHandlers() {
        if (handled_ != nullptr)
            controllerRemoveEventHandlers(handled_);
        handled_ = nullptr;
    }

  private:
    ServerConfig* handled_ = nullptr;
};

// Every event our connection to the display had read or had on its way has been dispatched.
bool drained(Display* display) {
    XSync(display, False);
    return mainloop::loopUntil([&] { return XQLength(display) == 0; });
}

// The key presses with text a recorder got.
std::vector<std::string> typed(xharness::EventRecorder& recorder) {
    recorder.sync();
    std::vector<std::string> texts;
    for (const xharness::RecordedEvent& event : recorder.events())
        if (event.type == KeyPress && !event.text.empty())
            texts.push_back(event.text);
    return texts;
}

int countOf(const std::vector<std::string>& messages, const std::string& message) {
    int count = 0;
    for (const std::string& each : messages)
        count += each == message ? 1 : 0;
    return count;
}

// Whether another client can grab the keyboard of display o (it lets go at once).
bool keyboardFree(Display* o) {
    int result =
        XGrabKeyboard(o, DefaultRootWindow(o), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (result == GrabSuccess) {
        XUngrabKeyboard(o, CurrentTime);
        XSync(o, False);
    }
    return result == GrabSuccess;
}

// Counts the button presses of every master device of a server, whatever window they go to, as
// another client sees them through raw events.
class RawPresses {
  public:
    explicit RawPresses(const std::string& display) : display_(xharness::openDisplay(display)) {
        Display* d = display_.get();
        int event = 0, error = 0, major = 2, minor = 0;
        if (d == nullptr || !XQueryExtension(d, "XInputExtension", &opcode_, &event, &error) ||
            XIQueryVersion(d, &major, &minor) != Success) {
            display_.reset();
            return;
        }
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawButtonPress);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
        XSync(d, False);
    }
    bool ok() const { return display_ != nullptr; }
    // The presses so far, once the server has served whatever other clients had synced.
    int count() {
        Display* d = display_.get();
        XSync(d, False);
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.xcookie.type == GenericEvent && event.xcookie.extension == opcode_ &&
                event.xcookie.evtype == XI_RawButtonPress)
                count_++;
        }
        return count_;
    }

  private:
    xharness::DisplayPtr display_;
    int opcode_ = 0;
    int count_ = 0;
};

// M and S east of it, with the handlers.
class KeyboardRemote : public switchfixture::MasterAndRemote, public WithHandlers {
  protected:
    void start() {
        ASSERT_NO_FATAL_FAILURE(run());
        ASSERT_NO_FATAL_FAILURE(addHandlers(&config_.c));
    }
    // As a crossing finds it: the master pointer at the edge, so that no motion since goes along.
    const char* toRemote() {
        moveTo(0, 0, 1279, 512);
        return screenSwitch(m_, 1279, 512, s_, 0, 384, DIRECTION_EAST);
    }
    // As a Warp hotkey or the window's Navigation page moves control: no edge, which another
    // client's grab of the master's keyboard would refuse.
    const char* toRemoteByHand() { return screenSwitch(m_, 1279, 512, s_, 0, 384, DIRECTION_ANY); }
    // XTEST input on the master from its observer.
    void moveBy(int dx, int dy) {
        XTestFakeRelativeMotionEvent(observer(0), dx, dy, 0);
        XSync(observer(0), False);
    }
    void type(KeySym keysym) {
        ASSERT_NO_FATAL_FAILURE(key(0, keysym, true));
        ASSERT_NO_FATAL_FAILURE(key(0, keysym, false));
    }
    void TearDown() override {
        removeHandlers();
        MasterAndRemote::TearDown();
    }
};

// Another client holds the master's keyboard while control goes over by hand: once it lets go,
// the next master event takes the keyboard, and the refusal is warned about once.
TEST_F(KeyboardRemote, AKeyboardGrabRefusedIsTakenOnceTheOtherClientLetsGo) {
    xharness::DisplayPtr holder = xharness::openDisplay(name(0));
    ASSERT_TRUE(holder);
    ASSERT_EQ(XGrabKeyboard(holder.get(), DefaultRootWindow(holder.get()), False, GrabModeAsync,
                            GrabModeAsync, CurrentTime),
              GrabSuccess);
    XSync(holder.get(), False);
    ASSERT_NO_FATAL_FAILURE(start());
    testsupport::LogRecorder log;
    ASSERT_EQ(toRemoteByHand(), nullptr);
    ASSERT_EQ(cfg().keyboardServer, remote());
    EXPECT_EQ(countOf(testsupport::loggedMessages(), GRAB_REFUSED), 1);
    xharness::EventRecorder onRemote(name(1));
    ASSERT_TRUE(onRemote.ok());

    // Master events while the other client still holds it: no further warning.
    for (int i = 1; i <= 3; i++) {
        const int x = pointer(1).x;
        moveBy(5, 0);
        ASSERT_TRUE(loopUntil([&] { return pointer(1).x == x + 5; })) << "move " << i;
    }
    EXPECT_EQ(countOf(testsupport::loggedMessages(), GRAB_REFUSED), 1);

    XUngrabKeyboard(holder.get(), CurrentTime);
    XSync(holder.get(), False);
    moveBy(5, 0);
    EXPECT_TRUE(loopUntil([&] { return !keyboardFree(observer(0)); }))
        << "the next master event grabs the keyboard";
    ASSERT_NO_FATAL_FAILURE(type(XK_k));
    EXPECT_TRUE(loopUntil([&] { return typed(onRemote) == std::vector<std::string>{"k"}; }))
        << "a key typed on M reaches S";
    EXPECT_EQ(countOf(testsupport::loggedMessages(), GRAB_REFUSED), 1);

    // Coming home gives the keyboard back.
    ASSERT_EQ(screenSwitch(s_, 3, 384, m_, 1279, 512, DIRECTION_WEST), nullptr);
    EXPECT_TRUE(keyboardFree(observer(0)));
}

// Another client holds the master's keyboard while control goes over by hand, then lets go: no
// event of the master comes in between (the pointer stays still), yet the keys typed go to S, none
// to the master's focused window, and the refusal was warned about once.
TEST_F(KeyboardRemote, KeysTypedOnceAnotherClientsKeyboardGrabEndsGoWhereControlIs) {
    xharness::DisplayPtr holder = xharness::openDisplay(name(0));
    ASSERT_TRUE(holder);
    ASSERT_EQ(XGrabKeyboard(holder.get(), DefaultRootWindow(holder.get()), False, GrabModeAsync,
                            GrabModeAsync, CurrentTime),
              GrabSuccess);
    XSync(holder.get(), False);
    ASSERT_NO_FATAL_FAILURE(start());
    testsupport::LogRecorder log;
    ASSERT_EQ(toRemoteByHand(), nullptr);
    ASSERT_EQ(cfg().keyboardServer, remote());
    xharness::EventRecorder onMaster(name(0));
    ASSERT_TRUE(onMaster.ok());
    xharness::EventRecorder onRemote(name(1));
    ASSERT_TRUE(onRemote.ok());
    ASSERT_TRUE(drained(display(0)));

    XUngrabKeyboard(holder.get(), CurrentTime);
    XSync(holder.get(), False);
    EXPECT_TRUE(loopUntil([&] { return !keyboardFree(observer(0)); }))
        << "taken again without an event of the master";
    for (KeySym keysym : {XK_k, XK_j, XK_l})
        ASSERT_NO_FATAL_FAILURE(type(keysym));
    EXPECT_TRUE(loopUntil([&] {
        return typed(onRemote) == std::vector<std::string>{"k", "j", "l"};
    })) << "the keys reach S";
    EXPECT_EQ(typed(onMaster), std::vector<std::string>{});
    EXPECT_EQ(countOf(testsupport::loggedMessages(), GRAB_REFUSED), 1);
}

// S shares its focus: entering it focuses our window there and the keyboard waits on M for a
// focus change. A popup's grab and ungrab on S is none.
TEST_F(KeyboardRemote, APassingGrabOnASharedFocusServerLeavesTheKeyboardWhereItWas) {
    remote()->commonKeyboardFocus = 1;
    ASSERT_NO_FATAL_FAILURE(start());
    xharness::EventRecorder onMaster(name(0));
    ASSERT_TRUE(onMaster.ok());
    ASSERT_EQ(toRemote(), nullptr);
    ASSERT_EQ(cfg().keyboardServer, master());
    Window focus = None;
    int revertTo = 0;
    XSync(display(1), False);
    XGetInputFocus(observer(1), &focus, &revertTo);
    ASSERT_EQ(focus, serverFocusWindow(remote()));
    ASSERT_NO_FATAL_FAILURE(type(XK_a));
    ASSERT_TRUE(loopUntil([&] { return typed(onMaster) == std::vector<std::string>{"a"}; }));

    struct Grab {
        const char* name;
        bool pointerToo;
    };
    const Grab grabs[] = {{"keyboard", false}, {"keyboard and pointer", true}};
    std::vector<std::string> expected{"a"};
    for (const Grab& grab : grabs) {
        xharness::EventRecorder popup(name(1), 0, false);
        ASSERT_TRUE(popup.ok());
        Display* p = popup.display();
        if (grab.pointerToo) {
            ASSERT_EQ(XGrabPointer(p, popup.window(), False, ButtonPressMask, GrabModeAsync,
                                   GrabModeAsync, None, None, CurrentTime),
                      GrabSuccess);
        }
        ASSERT_EQ(
            XGrabKeyboard(p, popup.window(), False, GrabModeAsync, GrabModeAsync, CurrentTime),
            GrabSuccess)
            << grab.name;
        XSync(p, False);
        XUngrabKeyboard(p, CurrentTime);
        if (grab.pointerToo)
            XUngrabPointer(p, CurrentTime);
        XSync(p, False);
        ASSERT_TRUE(drained(display(1))) << grab.name;

        EXPECT_EQ(cfg().keyboardServer, master()) << grab.name;
        EXPECT_FALSE(serverFlags(remote()) & CONNECTION_KEYBOARD_TARGET) << grab.name;
        XGetInputFocus(observer(1), &focus, &revertTo);
        EXPECT_EQ(focus, serverFocusWindow(remote())) << grab.name;
        ASSERT_NO_FATAL_FAILURE(type(XK_b));
        expected.push_back("b");
        EXPECT_TRUE(loopUntil([&] { return typed(onMaster) == expected; }))
            << grab.name << ": a key typed on M still reaches M";
    }
}

// M, S1 (input reserved), S2 (only a telepointer) and S3: the keyboard stays on S1 while the
// telepointer shows on S2, and going on to S3 takes it from S1.
class KeyboardPath : public switchfixture::SwitchTest, public WithHandlers {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startServers(4)); }
    void TearDown() override {
        removeHandlers();
        SwitchTest::TearDown();
    }
    // The text of the feedback property on server i; empty when it has none.
    std::string feedback(size_t i, const char* property) {
        XSync(display(i), False);
        Display* o = observer(i);
        std::optional<xharness::PropertyValue> value =
            observers_.at(i)->property(DefaultRootWindow(o), property);
        if (!value)
            return {};
        return std::string(value->bytes.begin(), value->bytes.end());
    }
    static std::string named(const ServerConfig* server) {
        return std::string(server->canonicalName) + '\0';
    }
};

TEST_F(KeyboardPath, TheKeyboardsFeedbackAndMarkLeaveTheServerThatHadIt) {
    config_.c.feedback = 1;
    ServerConfig* s1 = servers_[1];
    ServerConfig* s2 = servers_[2];
    ServerConfig* s3 = servers_[3];
    s1->inputMode = INPUT_MODE_ON_ENTER;
    s1->inputReserve = 1;
    s2->inputMode = INPUT_MODE_NEVER;
    s2->telepointerMode = TELEPOINTER_MODE_ON_ENTER;
    s3->inputMode = INPUT_MODE_ON_ENTER;
    ASSERT_NO_FATAL_FAILURE(run());
    ASSERT_NO_FATAL_FAILURE(addHandlers(&config_.c));

    ASSERT_EQ(screenSwitch(screenOf(0, 0), 640, 400, screenOf(1, 0), 100, 100, DIRECTION_ANY),
              nullptr);
    ASSERT_EQ(cfg().keyboardServer, s1);
    EXPECT_EQ(feedback(1, "_VARNOBEAM_KEYBOARD_SLAVE"), named(s1));
    ASSERT_EQ(screenSwitch(screenOf(1, 0), 100, 100, screenOf(2, 0), 100, 100, DIRECTION_ANY),
              nullptr);
    ASSERT_EQ(cfg().keyboardServer, s1) << "the reserved server keeps the keyboard";
    ASSERT_EQ(screenSwitch(screenOf(2, 0), 100, 100, screenOf(3, 0), 100, 100, DIRECTION_ANY),
              nullptr);
    ASSERT_EQ(cfg().keyboardServer, s3);

    // Seen from other clients: S1 tells of no keyboard any more, S3 and M tell of S3's.
    for (const char* property : {"_VARNOBEAM_KEYBOARD_MASTER", "_VARNOBEAM_KEYBOARD_SLAVE"}) {
        EXPECT_EQ(feedback(1, property), "") << property << " on S1";
        EXPECT_EQ(feedback(2, property), "") << property << " on S2";
    }
    EXPECT_EQ(feedback(3, "_VARNOBEAM_KEYBOARD_MASTER"), named(master()));
    EXPECT_EQ(feedback(3, "_VARNOBEAM_KEYBOARD_SLAVE"), named(s3));
    EXPECT_EQ(feedback(0, "_VARNOBEAM_KEYBOARD_MASTER"), named(master()));
    EXPECT_EQ(feedback(0, "_VARNOBEAM_KEYBOARD_SLAVE"), named(s3));
    EXPECT_FALSE(serverFlags(s1) & CONNECTION_KEYBOARD_TARGET);
    EXPECT_FALSE(serverFlags(s2) & CONNECTION_KEYBOARD_TARGET);
    EXPECT_TRUE(serverFlags(s3) & CONNECTION_KEYBOARD_TARGET);

    // Keys go to S3 only.
    xharness::EventRecorder on1(name(1));
    xharness::EventRecorder on3(name(3));
    ASSERT_TRUE(on1.ok());
    ASSERT_TRUE(on3.ok());
    ASSERT_NO_FATAL_FAILURE(key(0, XK_c, true));
    ASSERT_NO_FATAL_FAILURE(key(0, XK_c, false));
    EXPECT_TRUE(loopUntil([&] { return typed(on3) == std::vector<std::string>{"c"}; }));
    EXPECT_EQ(typed(on1), std::vector<std::string>{});

    // Home again: the master tells of its own keyboard.
    ASSERT_EQ(screenSwitch(screenOf(3, 0), 100, 100, screenOf(0, 0), 640, 400, DIRECTION_ANY),
              nullptr);
    EXPECT_EQ(feedback(0, "_VARNOBEAM_KEYBOARD_SLAVE"), named(master()));
    EXPECT_TRUE(keyboardFree(observer(0)));
    expectUnlocked();
}

// A master of two screens with control on the first: a click that lands on the second is no
// click to replay on the master.
class MasterButtons : public switchfixture::TwoMasterScreens, public WithHandlers {
  protected:
    void TearDown() override {
        removeHandlers();
        TwoMasterScreens::TearDown();
    }
};

TEST_F(MasterButtons, AClickOnAnotherScreenOfTheMasterIsNotReplayedOnTheCurrentOne) {
    ASSERT_NO_FATAL_FAILURE(run());
    ASSERT_NO_FATAL_FAILURE(addHandlers(&config_.c));
    ASSERT_EQ(cfg().currentScreen, m0_);
    ASSERT_TRUE(inputWindowViewable(m1_));
    xharness::EventRecorder onScreen0(name(0), 0, false);
    ASSERT_TRUE(onScreen0.ok());
    RawPresses presses(name(0));
    ASSERT_TRUE(presses.ok());

    moveTo(0, 1, 500, 400);
    for (unsigned number : {1u, 3u}) {
        button(0, number, true);
        button(0, number, false);
    }
    ASSERT_TRUE(drained(display(0)));
    // Whatever the handlers sent for them has been served too.
    XSync(display(0), False);
    EXPECT_EQ(presses.count(), 2) << "the two clicks, and no click of ours";
    onScreen0.sync();
    for (const xharness::RecordedEvent& event : onScreen0.events())
        EXPECT_TRUE(event.type != ButtonPress && event.type != ButtonRelease)
            << "button " << event.detail << " at " << event.rootX << "," << event.rootY;
    EXPECT_EQ(observers_[0]->buttonsDown(), 0u);
    EXPECT_EQ(pointer(0).screen, 1);
}

} // namespace
