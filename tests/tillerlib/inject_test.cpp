// Input injection: pointer motion, buttons, keys, held-input reconciliation, the bell, clicks and
// pointer grabs seen from other clients of real Xvfb servers (also through another client's server
// grab), synthetic events, and the control extension and XTestExtension1 requests byte for byte on
// the fake server.
// The harness and the standard headers come first: Xlibint.h's min and max are macros.
#include "xharness/fakex.h"
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <utility>
#include <vector>

#include "tillerlib/inject.h"

#include "tillerlib/capabilities.h"
#include "tillerlib/ctlext.h"
#include "tillerlib/devices.h"
#include "tillerlib/display.h"
#include "tillerlib/keymap.h"
#include "tillerlib/keysnapshot.h"
#include "tillerlib/keystate.h"
#include "tillerlib/target.h"
#include "tillerlib/xtest1.h"
#include "runtime/logging.h"

#include "support/fakedisplay.h"
#include "support/xtestsupport.h"

#include <X11/XKBlib.h>
#include <X11/Xlibint.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using testsupport::Connection;
using testsupport::hex;
using testsupport::loggedMessages;
using testsupport::LogRecorder;
using testsupport::stdoutOf;
using testsupport::Watchdog;
using xharness::EventRecorder;
using xharness::FakeExchange;
using xharness::FakeRequest;
using xharness::FakeXOptions;
using xharness::FakeXServer;
using xharness::Observer;
using xharness::RecordedEvent;
using xharness::WireBytes;
using xharness::XvfbServer;

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_inject"));

// Xvfb's XInput ids: the XTEST pointer and keyboard of the core devices.
constexpr int XTEST_POINTER_ID = 4;

// Waits on display until an event matching the predicate arrives; false at the time-out. Events
// that do not match are dropped.
bool waitForEvent(Display* display, const std::function<bool(XEvent&)>& matches, XEvent* found,
                  int timeoutMs = xharness::kDefaultWaitMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    XSync(display, False);
    for (;;) {
        while (XPending(display)) {
            XNextEvent(display, found);
            if (matches(*found))
                return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            return false;
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left));
    }
}

std::vector<RecordedEvent> eventsOfType(const EventRecorder& recorder, int type) {
    std::vector<RecordedEvent> found;
    for (const RecordedEvent& e : recorder.events())
        if (e.type == type)
            found.push_back(e);
    return found;
}

std::vector<unsigned> details(const std::vector<RecordedEvent>& events) {
    std::vector<unsigned> found;
    for (const RecordedEvent& e : events)
        found.push_back(e.detail);
    return found;
}

void warp(Display* display, int x, int y) {
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
    XSync(display, False);
}

// One Xvfb with a library connection and an observer on it.
class Injection : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(testsupport::openClients(server_, connection_, observer_));
        display_ = connection_->display;
    }

    // The library's error text: message, " on display ", the short display name.
    std::string onDisplay(const std::string& message) const {
        return message + " on display " + server_.displayName();
    }

    // The library's requests have been handled once this returns.
    void sync() const { XSync(display_, False); }

    // The observer's reads, after the library's requests.
    std::pair<int, int> pointerAt() const {
        auto state = pointer();
        return state ? std::make_pair(state->x, state->y) : std::make_pair(-1, -1);
    }
    std::optional<xharness::PointerState> pointer() const {
        sync();
        return observer_->pointer();
    }
    unsigned buttonsDown() const {
        sync();
        return observer_->buttonsDown();
    }
    std::vector<unsigned> keysDown() const {
        sync();
        return observer_->keysDown();
    }
    bool isKeyDown(unsigned keycode) const {
        sync();
        return observer_->isKeyDown(keycode);
    }

    Watchdog watchdog_{120};
    XvfbServer server_;
    std::unique_ptr<Connection> connection_;
    Display* display_ = nullptr;
    std::unique_ptr<Observer> observer_;
};

} // namespace

TEST_F(Injection, MotionAbsoluteRelativeAndToWindowPointsMovesThePointer) {
    unsigned motionsBefore = targetStats.motions;
    ASSERT_EQ(injectMoveTo(display_, DEVICE_MOUSE, 0, 100, 200, 1), nullptr);
    sync();
    EXPECT_EQ(pointerAt(), std::make_pair(100, 200));
    EXPECT_EQ(targetStats.motions, motionsBefore + 1);
    ASSERT_EQ(targetFind(display_)->method, INJECT_XTEST);

    ASSERT_EQ(injectMoveBy(display_, DEVICE_MOUSE, -30, 15), nullptr);
    sync();
    EXPECT_EQ(pointerAt(), std::make_pair(70, 215));

    ASSERT_EQ(injectMoveToCentre(display_, DEVICE_MOUSE, 0, 1), nullptr);
    sync();
    EXPECT_EQ(pointerAt(),
              std::make_pair(DisplayWidth(display_, 0) / 2, DisplayHeight(display_, 0) / 2));

    Display* o = observer_->display();
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    Window window = XCreateWindow(o, DefaultRootWindow(o), 300, 250, 50, 50, 0, CopyFromParent,
                                  InputOnly, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapWindow(o, window);
    XSync(o, False);
    ASSERT_EQ(injectMoveToWindowPoint(display_, DEVICE_MOUSE, window, 10, 20), nullptr);
    sync();
    EXPECT_EQ(pointerAt(), std::make_pair(310, 270));

    // Devices the pointer warps do not handle move nothing.
    LogRecorder recorder;
    EXPECT_EQ(injectMoveBy(display_, DEVICE_KEYBOARD, 5, 5), nullptr);
    EXPECT_EQ(injectMoveToWindowPoint(display_, DEVICE_KEYBOARD, window, 0, 0), nullptr);
    EXPECT_EQ(injectMoveTo(display_, DEVICE_KEYBOARD, 0, 1, 1, 1), nullptr);
    sync();
    EXPECT_EQ(pointerAt(), std::make_pair(310, 270));
    EXPECT_EQ(loggedMessages(), std::vector<std::string>(3, "WIP"));
}

TEST_F(Injection, XInputDeviceMotionOpensTheDeviceOnlyForTheMove) {
    ASSERT_EQ(targetAttach(display_, CAP_INJECT), nullptr);
    Target* target = targetFind(display_);
    const DeviceRecord* devices = deviceRecordOf(target);
    ASSERT_NE(devices, nullptr);
    unsigned inputsBefore = targetStats.inputs;
    ASSERT_EQ(injectMoveTo(display_, XTEST_POINTER_ID, 0, 400, 300, 1), nullptr);
    sync();
    EXPECT_EQ(pointerAt(), std::make_pair(400, 300));
    EXPECT_EQ(targetStats.inputs, inputsBefore + 1);
    EXPECT_EQ(devices->slots[XTEST_POINTER_ID].openCount, 0);
    EXPECT_EQ(devices->slots[XTEST_POINTER_ID].device.get(), nullptr);

    // Held open by an outer use, the device is neither opened again nor closed.
    ASSERT_EQ(deviceSlotUse(target, XTEST_POINTER_ID), nullptr);
    XDevice* opened = devices->slots[XTEST_POINTER_ID].device.get();
    ASSERT_NE(opened, nullptr);
    ASSERT_EQ(injectMoveTo(display_, XTEST_POINTER_ID, 0, 20, 30, 1), nullptr);
    sync();
    EXPECT_EQ(pointerAt(), std::make_pair(20, 30));
    EXPECT_EQ(devices->slots[XTEST_POINTER_ID].openCount, 1);
    EXPECT_EQ(devices->slots[XTEST_POINTER_ID].device.get(), opened);
    EXPECT_EQ(targetStats.inputs, inputsBefore + 2);
    deviceSlotRelease(target, XTEST_POINTER_ID);

    ErrorText error = injectMoveTo(display_, 99, 0, 1, 1, 1);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error.c_str()), onDisplay("Can't open input device #99"));
    EXPECT_EQ(devices->slots[99].openCount, 0);
    sync();
    EXPECT_EQ(pointerAt(), std::make_pair(20, 30));
}

TEST_F(Injection, StepModeMovesOnePixelAtATimeDiagonallyThenStraight) {
    struct Case {
        const char* name;
        std::pair<int, int> from, to;
        std::vector<std::pair<int, int>> path;
    };
    const Case cases[] = {
        {"from 0,0 to 3,1", {0, 0}, {3, 1}, {{1, 1}, {2, 1}, {3, 1}}},
        {"down and right, then straight",
         {10, 10},
         {14, 12},
         {{11, 11}, {12, 12}, {13, 12}, {14, 12}}},
        {"up and left", {5, 5}, {3, 6}, {{4, 6}, {3, 6}}},
        {"already there: one move", {3, 1}, {3, 1}, {{3, 1}}},
    };
    EventRecorder recorder(server_.displayName());
    ASSERT_TRUE(recorder.ok());
    targetSetParam(display_, PARAM_MOTION_STEP_DELAY, 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        warp(observer_->display(), c.from.first, c.from.second);
        recorder.sync();
        size_t before = recorder.events().size();
        unsigned motionsBefore = targetStats.motions;
        ASSERT_EQ(injectMoveTo(display_, DEVICE_MOUSE, 0, c.to.first, c.to.second, 1), nullptr);
        sync();
        recorder.sync();
        EXPECT_EQ(targetStats.motions - motionsBefore, c.path.size());
        std::vector<std::pair<int, int>> seen;
        for (size_t i = before; i < recorder.events().size(); i++) {
            const RecordedEvent& e = recorder.events()[i];
            if (e.type == MotionNotify)
                seen.emplace_back(e.rootX, e.rootY);
        }
        EXPECT_EQ(seen, c.path);
        EXPECT_EQ(pointerAt(), c.to);
    }
}

// What another client holds, asked as one question (the buttons, the keys or both), answers as
// each asked alone; the connection answers in order after it.
TEST_F(Injection, HeldButtonsAndKeysAskedTogetherAnswerAsEachAlone) {
    struct Held {
        const char* name;
        unsigned button; // 0: none
        unsigned keycode;
        unsigned mask;
        KeySym key;
    };
    const Held cases[] = {
        {"nothing", 0, 0, 0, NoSymbol},
        {"button 1", 1, 0, 0x100, NoSymbol},
        {"key a", 0, 38, 0, XK_a},
        {"button 3 and key a", 3, 38, 0x400, XK_a},
        {"Caps Lock, a lock key", 0, 66, 0, NoSymbol},
    };
    Display* o = observer_->display();
    for (const Held& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.button != 0)
            XTestFakeButtonEvent(o, c.button, True, 0);
        if (c.keycode != 0)
            XTestFakeKeyEvent(o, c.keycode, True, 0);
        XSync(o, False);
        for (const bool buttons : {false, true}) {
            for (const bool keys : {false, true}) {
                unsigned mask = 1;
                KeySym key = 1;
                deviceHeldInputAsk(display_, buttons, keys, &mask, &key);
                EXPECT_EQ(mask, buttons ? c.mask : 0u) << buttons << keys;
                EXPECT_EQ(key, keys ? c.key : NoSymbol) << buttons << keys;
            }
        }
        EXPECT_EQ(deviceButtonMask(display_, DEVICE_MOUSE), c.mask);
        EXPECT_EQ(keymapFirstPressedKey(display_, DEVICE_KEYBOARD), c.key);
        if (c.button != 0)
            XTestFakeButtonEvent(o, c.button, False, 0);
        if (c.keycode != 0)
            XTestFakeKeyEvent(o, c.keycode, False, 0);
        XSync(o, False);
    }
    unsigned mask = 1;
    KeySym key = 1;
    deviceHeldInputAsk(display_, true, true, &mask, &key);
    EXPECT_EQ(mask, 0u);
    EXPECT_EQ(key, NoSymbol);
}

TEST_F(Injection, ButtonsArriveAndTheHeldMaskFollows) {
    EventRecorder recorder(server_.displayName());
    ASSERT_TRUE(recorder.ok());
    warp(observer_->display(), 50, 60);

    ASSERT_EQ(injectButtonPress(display_, DEVICE_MOUSE, 1), nullptr);
    auto press = recorder.waitForEvent(ButtonPress);
    ASSERT_TRUE(press.has_value());
    EXPECT_EQ(press->detail, 1u);
    EXPECT_EQ(press->rootX, 50);
    EXPECT_FALSE(press->sendEvent);
    EXPECT_EQ(buttonsDown(), unsigned(Button1Mask));
    EXPECT_EQ(deviceButtonMask(display_, DEVICE_MOUSE), 0x100u);
    ASSERT_EQ(injectButtonRelease(display_, DEVICE_MOUSE, 1), nullptr);
    auto release = recorder.waitForEvent(ButtonRelease);
    ASSERT_TRUE(release.has_value());
    EXPECT_EQ(release->detail, 1u);
    EXPECT_EQ(buttonsDown(), 0u);

    // Buttons 1 and 3 wanted: pressed once; the same mask again sends nothing.
    const unsigned wanted = injectButtonBit(1) | injectButtonBit(3);
    ASSERT_EQ(injectSetButtonMask(display_, DEVICE_MOUSE, wanted), nullptr);
    EXPECT_EQ(buttonsDown(), unsigned(Button1Mask | Button3Mask));
    recorder.sync();
    size_t before = recorder.events().size();
    ASSERT_EQ(injectSetButtonMask(display_, DEVICE_MOUSE, wanted), nullptr);
    sync();
    recorder.sync();
    EXPECT_EQ(recorder.events().size(), before);
    ASSERT_EQ(injectSetButtonMask(display_, DEVICE_MOUSE, injectButtonBit(3)), nullptr);
    EXPECT_EQ(buttonsDown(), unsigned(Button3Mask));
    ASSERT_EQ(injectReleaseButtons(display_, DEVICE_MOUSE), nullptr);
    EXPECT_EQ(buttonsDown(), 0u);

    // A mask pressed and released button by button, in button order.
    recorder.sync();
    before = recorder.events().size();
    ASSERT_EQ(
        injectPressButtonMask(display_, DEVICE_MOUSE, injectButtonBit(2) | injectButtonBit(1)),
        nullptr);
    EXPECT_EQ(buttonsDown(), unsigned(Button1Mask | Button2Mask));
    ASSERT_EQ(
        injectReleaseButtonMask(display_, DEVICE_MOUSE, injectButtonBit(1) | injectButtonBit(2)),
        nullptr);
    EXPECT_EQ(buttonsDown(), 0u);
    recorder.sync();
    std::vector<std::pair<int, unsigned>> sequence;
    for (size_t i = before; i < recorder.events().size(); i++)
        if (recorder.events()[i].type != MotionNotify)
            sequence.emplace_back(recorder.events()[i].type, recorder.events()[i].detail);
    const std::vector<std::pair<int, unsigned>> expected = {
        {ButtonPress, 1}, {ButtonPress, 2}, {ButtonRelease, 1}, {ButtonRelease, 2}};
    EXPECT_EQ(sequence, expected);
}

TEST_F(Injection, ButtonsOutsideThePointerMappingAreRefusedWithTheText) {
    EventRecorder recorder(server_.displayName());
    ASSERT_TRUE(recorder.ok());
    struct Case {
        unsigned button;
        int buttonCount;
        const char* text;
    };
    const Case cases[] = {
        {0, 10, "No mouse button #0"},
        {11, 10, "No mouse button #11"}, // Xvfb's pointer mapping has 10
        {6, 5, "No mouse button #6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        targetSetParam(display_, PARAM_BUTTON_COUNT, c.buttonCount);
        ErrorText error = injectButton(display_, DEVICE_MOUSE, c.button, 1);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(std::string(error.c_str()), onDisplay(c.text));
    }
    targetSetParam(display_, PARAM_BUTTON_COUNT, 10);

    // Every button wanted: 1 to 10 go down, button 11 ends it with the text.
    ErrorText error = injectPressAllButtons(display_, DEVICE_MOUSE);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error.c_str()), onDisplay("No mouse button #11"));
    EXPECT_EQ(buttonsDown(), 0x1f00u);
    recorder.sync();
    EXPECT_EQ(details(eventsOfType(recorder, ButtonPress)),
              (std::vector<unsigned>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    error = injectReleaseButtonMask(display_, DEVICE_MOUSE, INJECT_ALL_BUTTONS_MASK);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error.c_str()), onDisplay("No mouse button #11"));
    sync();
    recorder.sync();
    EXPECT_EQ(eventsOfType(recorder, ButtonRelease).size(), 10u);
    EXPECT_EQ(buttonsDown(), 0u);
}

TEST_F(Injection, KeysArriveOnlyForTheKeyboard) {
    EventRecorder recorder(server_.displayName());
    ASSERT_TRUE(recorder.ok());
    ASSERT_EQ(injectKeyPress(display_, DEVICE_KEYBOARD, 38), nullptr);
    auto press = recorder.waitForEvent(KeyPress);
    ASSERT_TRUE(press.has_value());
    EXPECT_EQ(press->detail, 38u);
    EXPECT_EQ(press->text, "a");
    EXPECT_TRUE(isKeyDown(38));
    ASSERT_EQ(injectKeyRelease(display_, DEVICE_KEYBOARD, 38), nullptr);
    ASSERT_TRUE(recorder.waitForEvent(KeyRelease).has_value());
    EXPECT_FALSE(isKeyDown(38));

    LogRecorder log;
    EXPECT_EQ(injectKey(display_, DEVICE_MOUSE, 38, 1), nullptr);
    EXPECT_EQ(injectButton(display_, DEVICE_KEYBOARD, 1, 1), nullptr);
    sync();
    EXPECT_EQ(loggedMessages(), (std::vector<std::string>{"WIP", "WIP"}));
    EXPECT_TRUE(keysDown().empty());
    EXPECT_EQ(buttonsDown(), 0u);
    recorder.sync();
    EXPECT_EQ(recorder.events().size(), 2u);
}

TEST_F(Injection, KeyVectorsAndModifierKeysAndReleasingThemAll) {
    char wanted[32] = {};
    wanted[38 / 8] |= static_cast<char>(1 << (38 % 8));
    wanted[40 / 8] |= static_cast<char>(1 << (40 % 8));
    ASSERT_EQ(injectSetKeymap(display_, DEVICE_KEYBOARD, wanted), nullptr);
    EXPECT_EQ(keysDown(), (std::vector<unsigned>{38, 40}));
    wanted[38 / 8] = 0;
    ASSERT_EQ(injectSetKeymap(display_, DEVICE_KEYBOARD, wanted), nullptr);
    EXPECT_EQ(keysDown(), (std::vector<unsigned>{40}));

    char vector[32] = {};
    vector[24 / 8] |= static_cast<char>(1 << (24 % 8));
    vector[25 / 8] |= static_cast<char>(1 << (25 % 8));
    ASSERT_EQ(injectPressKeyVector(display_, DEVICE_KEYBOARD, vector), nullptr);
    EXPECT_EQ(keysDown(), (std::vector<unsigned>{24, 25, 40}));
    ASSERT_EQ(injectReleaseKeyVector(display_, DEVICE_KEYBOARD, vector), nullptr);
    EXPECT_EQ(keysDown(), (std::vector<unsigned>{40}));

    // The first key of each row: Shift_L 50, Control_L 37, Mod5's ISO_Level3_Shift 92.
    ASSERT_EQ(
        injectPressModifierKeys(display_, DEVICE_KEYBOARD, ShiftMask | ControlMask | Mod5Mask),
        nullptr);
    EXPECT_EQ(keysDown(), (std::vector<unsigned>{37, 40, 50, 92}));
    auto state = pointer();
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->mask & 0xff, unsigned(ShiftMask | ControlMask | Mod5Mask));
    ASSERT_EQ(injectReleaseModifierKeys(display_, DEVICE_KEYBOARD, ControlMask), nullptr);
    EXPECT_EQ(keysDown(), (std::vector<unsigned>{40, 50, 92}));

    // Releasing the keys also forgets the injected key state.
    KeyState* keys = keyStateOf(display_);
    ASSERT_NE(keys, nullptr);
    keys->keyPressCount[50] = 1;
    keys->logicalModifiers[DEVICE_KEYBOARD] = ShiftMask;
    ASSERT_EQ(injectReleaseKeys(display_, DEVICE_KEYBOARD), nullptr);
    EXPECT_TRUE(keysDown().empty());
    EXPECT_EQ(keys->keyPressCount[50], 0);
    EXPECT_EQ(keys->logicalModifiers[DEVICE_KEYBOARD], 0u);
}

TEST_F(Injection, ReleaseAllLeavesNothingDownAndTouchesDisplaysWithoutAMethodNot) {
    ASSERT_EQ(injectButtonPress(display_, DEVICE_MOUSE, 2), nullptr);
    ASSERT_EQ(injectButtonPress(display_, DEVICE_MOUSE, 5), nullptr);
    for (unsigned keycode : {38u, 50u, 64u, 133u})
        ASSERT_EQ(injectKeyPress(display_, DEVICE_KEYBOARD, keycode), nullptr);
    ASSERT_EQ(keysDown().size(), 4u);
    ASSERT_EQ(buttonsDown(), unsigned(Button2Mask | Button5Mask));

    ASSERT_EQ(injectReleaseAll(display_), nullptr);
    sync();
    char keys[32];
    XQueryKeymap(observer_->display(), keys);
    EXPECT_EQ(hex(std::vector<uint8_t>(keys, keys + 32)), hex(std::vector<uint8_t>(32, 0)));
    auto state = pointer();
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->mask, 0u);

    // A connection whose Target chose no method releases nothing held by others.
    Connection other(server_.displayName());
    ASSERT_EQ(other.error, nullptr);
    ASSERT_EQ(targetAttach(other.display, 0), nullptr);
    XTestFakeKeyEvent(observer_->display(), 38, True, CurrentTime);
    XSync(observer_->display(), False);
    EXPECT_EQ(injectReleaseAll(other.display), nullptr);
    XSync(other.display, False);
    EXPECT_TRUE(isKeyDown(38));
    EXPECT_EQ(targetFind(other.display)->capabilities, 0);
    XTestFakeKeyEvent(observer_->display(), 38, False, CurrentTime);
    XSync(observer_->display(), False);
}

// With XTEST's grab control the server keeps handling the library's requests while another client
// holds a server grab: the grabbing client sees every effect before it lets go.
TEST_F(Injection, ImperviousInjectionArrivesDuringAnotherClientsServerGrab) {
    ASSERT_EQ(targetAttach(display_, CAP_IMPERVIOUS), nullptr);
    Observer grabber(server_.displayName());
    ASSERT_TRUE(grabber.ok());
    XGrabServer(grabber.display());
    XSync(grabber.display(), False);

    ASSERT_EQ(injectMoveTo(display_, DEVICE_MOUSE, 0, 222, 111, 1), nullptr);
    ASSERT_EQ(injectButtonPress(display_, DEVICE_MOUSE, 3), nullptr);
    ASSERT_EQ(injectKeyPress(display_, DEVICE_KEYBOARD, 38), nullptr);
    sync();
    auto state = grabber.pointer();
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(std::make_pair(state->x, state->y), std::make_pair(222, 111));
    EXPECT_EQ(state->mask & 0x1f00, unsigned(Button3Mask));
    EXPECT_TRUE(grabber.isKeyDown(38));

    ASSERT_EQ(injectReleaseAll(display_), nullptr);
    sync();
    EXPECT_EQ(grabber.buttonsDown(), 0u);
    EXPECT_TRUE(grabber.keysDown().empty());
    XUngrabServer(grabber.display());
    XSync(grabber.display(), False);
    EXPECT_EQ(targetFind(display_)->capabilities, CAP_INJECT | CAP_IMPERVIOUS);
}

// The X test library asks the server about its extension the first time it is used. Without
// grab control, the first injection of a fresh connection must still not wait for another client's
// server grab: it goes out during the grab and takes effect once the grab ends.
TEST_F(Injection, FirstPlainXTestInjectionDoesNotWaitForAnotherClientsServerGrab) {
    struct Case {
        const char* name;
        std::function<ErrorText(Display*, int)> inject; // press 1, release 0
        std::function<bool()> seen;
    };
    const Case cases[] = {
        {"key", [](Display* d, int press) { return injectKey(d, DEVICE_KEYBOARD, 38, press); },
         [&] { return isKeyDown(38); }},
        {"button", [](Display* d, int press) { return injectButton(d, DEVICE_MOUSE, 1, press); },
         [&] { return buttonsDown() == unsigned(Button1Mask); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connection fresh(server_.displayName());
        ASSERT_EQ(fresh.error, nullptr) << fresh.error;
        ASSERT_EQ(targetAttach(fresh.display, CAP_INJECT), nullptr);
        ASSERT_EQ(targetFind(fresh.display)->method, INJECT_XTEST);
        ASSERT_EQ(targetFind(fresh.display)->capabilities, CAP_INJECT);
        XSync(fresh.display, False);
        Observer grabber(server_.displayName());
        ASSERT_TRUE(grabber.ok());
        XGrabServer(grabber.display());
        XSync(grabber.display(), False);

        // A blocked injection returns only after the ungrab; the bound is for that case alone.
        auto injected = std::async(std::launch::async, [&] { return c.inject(fresh.display, 1); });
        bool returnedDuringGrab =
            injected.wait_for(std::chrono::milliseconds(xharness::kDefaultWaitMs)) ==
            std::future_status::ready;
        XUngrabServer(grabber.display());
        XSync(grabber.display(), False);
        EXPECT_TRUE(returnedDuringGrab);
        EXPECT_EQ(injected.get(), nullptr);
        XSync(fresh.display, False);
        EXPECT_TRUE(c.seen());
        EXPECT_EQ(c.inject(fresh.display, 0), nullptr);
        XSync(fresh.display, False);
    }
    EXPECT_TRUE(keysDown().empty());
    EXPECT_EQ(buttonsDown(), 0u);
}

TEST_F(Injection, SendEventMethodDeliversSyntheticEventsOnly) {
    ASSERT_EQ(targetAttach(display_, CAP_INJECT), nullptr);
    targetFind(display_)->method = INJECT_SEND_EVENT;
    // A plain window of the observer: synthetic events name the root as their window, which the
    // event recorder would drop.
    Display* o = observer_->display();
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask;
    Window window =
        XCreateWindow(o, DefaultRootWindow(o), 0, 0, 400, 400, 0, CopyFromParent, InputOnly,
                      CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(o, window);
    XSync(o, False);
    XSetInputFocus(o, window, RevertToPointerRoot, CurrentTime);
    warp(o, 40, 30);

    struct Case {
        const char* name;
        std::function<ErrorText()> inject;
        int type;
        unsigned detail;
    };
    const Case cases[] = {
        {"button press", [&] { return injectButtonPress(display_, DEVICE_MOUSE, 2); }, ButtonPress,
         2},
        {"button release", [&] { return injectButtonRelease(display_, DEVICE_MOUSE, 2); },
         ButtonRelease, 2},
        {"key press", [&] { return injectKeyPress(display_, DEVICE_KEYBOARD, 38); }, KeyPress, 38},
        {"key release", [&] { return injectKeyRelease(display_, DEVICE_KEYBOARD, 38); }, KeyRelease,
         38},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.inject(), nullptr);
        XEvent event;
        ASSERT_TRUE(waitForEvent(
            o, [&](XEvent& e) { return e.type == c.type; }, &event));
        EXPECT_TRUE(event.xany.send_event);
        if (c.type == ButtonPress || c.type == ButtonRelease) {
            EXPECT_EQ(event.xbutton.button, c.detail);
            EXPECT_EQ(event.xbutton.window, DefaultRootWindow(o));
            EXPECT_EQ(event.xbutton.x_root, 40);
            EXPECT_EQ(event.xbutton.y_root, 30);
            EXPECT_EQ(event.xbutton.state, 0u);
        } else {
            EXPECT_EQ(event.xkey.keycode, c.detail);
            EXPECT_EQ(event.xkey.window, DefaultRootWindow(o));
            EXPECT_EQ(event.xkey.x_root, 40);
        }
        EXPECT_EQ(buttonsDown(), 0u);
        EXPECT_TRUE(keysDown().empty());
    }
}

TEST_F(Injection, BellRingsAtTheAskedPitchAndTheOldSettingsReturn) {
    Display* o = observer_->display();
    int opcode = 0, xkbEvent = 0, xkbError = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    ASSERT_TRUE(XkbQueryExtension(o, &opcode, &xkbEvent, &xkbError, &major, &minor));
    ASSERT_TRUE(XkbSelectEvents(o, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask));
    XSync(o, False);
    auto isBell = [xkbEvent](XEvent& e) {
        return e.type == xkbEvent && reinterpret_cast<XkbAnyEvent&>(e).xkb_type == XkbBellNotify;
    };
    XKeyboardState before;
    XGetKeyboardControl(o, &before);

    struct Case {
        const char* name;
        std::function<ErrorText()> ring;
        int pitch, duration, volume;
    };
    const Case cases[] = {
        // The event carries the volume: 60 % of the way from Xvfb's base of 50 % to 100 %.
        {"ringing", [&] { return deviceRingBell(display_, DEVICE_KEYBOARD, 880, 45, 60); }, 880, 45,
         80},
        {"key press",
         [&]() -> ErrorText {
             targetSetParam(display_, PARAM_BELL_ON_KEY_PRESS, 1);
             ErrorText e = injectKeyPress(display_, DEVICE_KEYBOARD, 38);
             targetSetParam(display_, PARAM_BELL_ON_KEY_PRESS, 0);
             if (e)
                 return e;
             return injectKeyRelease(display_, DEVICE_KEYBOARD, 38);
         },
         300, 30, 100},
        {"button press",
         [&]() -> ErrorText {
             targetSetParam(display_, PARAM_BELL_ON_BUTTON_PRESS, 1);
             ErrorText e = injectButtonPress(display_, DEVICE_MOUSE, 1);
             targetSetParam(display_, PARAM_BELL_ON_BUTTON_PRESS, 0);
             if (e)
                 return e;
             return injectButtonRelease(display_, DEVICE_MOUSE, 1);
         },
         600, 30, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.ring(), nullptr);
        XEvent event;
        ASSERT_TRUE(waitForEvent(o, isBell, &event));
        const auto& bell = reinterpret_cast<XkbBellNotifyEvent&>(event);
        EXPECT_EQ(bell.pitch, c.pitch);
        EXPECT_EQ(bell.duration, c.duration);
        EXPECT_EQ(bell.percent, c.volume);
        XKeyboardState after;
        XGetKeyboardControl(o, &after);
        EXPECT_EQ(after.bell_pitch, before.bell_pitch);
        EXPECT_EQ(after.bell_duration, before.bell_duration);
        EXPECT_EQ(after.bell_percent, before.bell_percent);
    }
    // Releases ring nothing, and neither does a device without a bell.
    LogRecorder log;
    EXPECT_EQ(deviceRingBell(display_, DEVICE_MOUSE, 500, 10, 100), nullptr);
    EXPECT_EQ(loggedMessages(), std::vector<std::string>{"WIP"});
    XEvent event;
    EXPECT_FALSE(waitForEvent(o, isBell, &event, 300));
}

TEST_F(Injection, ClicksPressAndReleaseTheButtonWithTraces) {
    EventRecorder recorder(server_.displayName());
    ASSERT_TRUE(recorder.ok());
    targetSetParam(display_, PARAM_DELAY_SCALE_PERCENT, 10);
    targetSetParam(display_, PARAM_VERBOSE_TRACE, 1);
    struct Case {
        const char* name;
        ErrorText (*click)(Display*, int, unsigned);
        unsigned clicks;
        const char* trace; // before the press and release traces
        unsigned counted;  // added to the buttons statistics
    };
    const Case cases[] = {
        {"single", injectSingleClick, 1, "Clicking mouse button 3...", 1},
        {"double", injectDoubleClick, 2, "Double-clicking mouse button 3...", 0},
        {"triple", injectTripleClick, 3, "Triple-clicking mouse button 3...", 0},
        {"quadruple", injectQuadrupleClick, 4, "Quadruple-clicking mouse button 3...", 0},
        {"plain click", injectClick, 1, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.sync();
        size_t before = recorder.events().size();
        unsigned countedBefore = targetStats.buttons;
        std::string out = stdoutOf([&] { EXPECT_EQ(c.click(display_, DEVICE_MOUSE, 3), nullptr); });
        std::string expected = c.trace ? std::string("\n") + c.trace : "";
        for (unsigned i = 0; i < c.clicks; i++)
            expected += "\nPressing mouse button 3...\nReleasing mouse button 3...";
        EXPECT_EQ(out, expected);
        EXPECT_EQ(targetStats.buttons - countedBefore, c.counted);
        sync();
        recorder.sync();
        std::vector<int> types;
        for (size_t i = before; i < recorder.events().size(); i++)
            if (recorder.events()[i].type != MotionNotify)
                types.push_back(recorder.events()[i].type);
        std::vector<int> expectedTypes;
        for (unsigned i = 0; i < c.clicks; i++)
            expectedTypes.insert(expectedTypes.end(), {ButtonPress, ButtonRelease});
        EXPECT_EQ(types, expectedTypes);
    }
    EXPECT_EQ(buttonsDown(), 0u);
    EXPECT_EQ(stdoutOf([&] { injectMoveTo(display_, DEVICE_MOUSE, 0, 7, 8, 1); }),
              "\nMoving mouse to 7,8...");
    EXPECT_EQ(stdoutOf([&] { deviceRingBell(display_, DEVICE_KEYBOARD, 400, 10, 0); }),
              "\nRinging keyboard bell...");
}

TEST_F(Injection, PointerGrabWithCursorAndTheBlockedWarpTest) {
    Cursor cursor = XCreateFontCursor(display_, XC_crosshair);
    ASSERT_EQ(pointerGrabWithCursor(display_, DEVICE_MOUSE, cursor), GrabSuccess);
    Display* o = observer_->display();
    auto otherGrab = [o] {
        int status = XGrabPointer(o, DefaultRootWindow(o), False, 0, GrabModeAsync, GrabModeAsync,
                                  None, None, CurrentTime);
        if (status == GrabSuccess)
            XUngrabPointer(o, CurrentTime);
        XSync(o, False);
        return status;
    };
    EXPECT_EQ(otherGrab(), AlreadyGrabbed);
    ASSERT_EQ(pointerGrabWithCursor(display_, DEVICE_MOUSE, None), GrabSuccess);
    sync();
    EXPECT_EQ(otherGrab(), GrabSuccess);
    XFreeCursor(display_, cursor);

    // A free pointer follows the trial warp and is put back.
    warp(o, 100, 100);
    EXPECT_EQ(pointerWarpBlocked(display_, DEVICE_MOUSE), 0);
    EXPECT_EQ(pointerAt(), std::make_pair(100, 100));
    // At 1,1 the trial warp has nowhere to go.
    warp(o, 1, 1);
    EXPECT_EQ(pointerWarpBlocked(display_, DEVICE_MOUSE), 1);
    // Confined by another client's grab to a window whose corner it stands on.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    Window box = XCreateWindow(o, DefaultRootWindow(o), 200, 200, 20, 20, 0, CopyFromParent,
                               InputOnly, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapWindow(o, box);
    warp(o, 200, 200);
    ASSERT_EQ(XGrabPointer(o, box, False, 0, GrabModeAsync, GrabModeAsync, box, None, CurrentTime),
              GrabSuccess);
    XSync(o, False);
    EXPECT_EQ(pointerWarpBlocked(display_, DEVICE_MOUSE), 1);
    XUngrabPointer(o, CurrentTime);
    XSync(o, False);

    LogRecorder log;
    EXPECT_EQ(pointerWarpBlocked(display_, DEVICE_KEYBOARD), 0);
    EXPECT_EQ(pointerGrabWithCursor(display_, DEVICE_KEYBOARD, None), 0);
    EXPECT_EQ(loggedMessages(), (std::vector<std::string>{"WIP", "WIP"}));
}

TEST_F(Injection, KeymapRestoreReplaysTheSavedKeysOnlyWhenBothHoldThem) {
    Display* o = observer_->display();
    XTestFakeKeyEvent(o, 38, True, CurrentTime);
    XSync(o, False);
    KeyboardSnapshot withKeys;
    ASSERT_EQ(keymapSave(display_, 1, &withKeys), nullptr);
    KeyboardSnapshot withoutKeys;
    ASSERT_EQ(keymapSave(display_, 0, &withoutKeys), nullptr);
    XTestFakeKeyEvent(o, 38, False, CurrentTime);
    XTestFakeKeyEvent(o, 40, True, CurrentTime);
    XSync(o, False);

    ASSERT_EQ(keymapRestore(display_, 0, &withKeys), nullptr);
    sync();
    EXPECT_EQ(keysDown(), std::vector<unsigned>{40});
    ASSERT_EQ(keymapRestore(display_, 1, &withoutKeys), nullptr);
    sync();
    EXPECT_EQ(keysDown(), std::vector<unsigned>{40});
    ASSERT_EQ(keymapRestore(display_, 1, &withKeys), nullptr);
    sync();
    EXPECT_EQ(keysDown(), std::vector<unsigned>{38});
    keymapSnapshotFree(&withKeys);
    keymapSnapshotFree(&withoutKeys);
    ASSERT_EQ(injectReleaseAll(display_), nullptr);
}

// ---------------------------------------------------------------------------------------------
// The control extension, XTEST and XTestExtension1 on the fake server.

namespace {

constexpr uint8_t CTL_MAJOR = 140;
constexpr uint8_t XTEST_MAJOR = 141;
constexpr uint8_t XTEST_GET_VERSION = 0;
constexpr uint8_t XT1_MAJOR = 142;
constexpr uint8_t XT1_EVENT = 90; // input action event; the acknowledgement is 91
constexpr uint8_t XI_MAJOR = 131;
constexpr uint8_t XI_EVENT = 70;
constexpr uint8_t XI_GET_EXTENSION_VERSION = 1;
constexpr uint8_t XI_LIST_INPUT_DEVICES = 2;
constexpr uint8_t XI_OPEN_DEVICE = 3;
constexpr uint8_t XI_CLOSE_DEVICE = 4;
constexpr uint8_t FAKE_POINTER_ID = 2;
constexpr uint8_t FAKE_KEYBOARD_ID = 3;

// A control-extension FakeInput request (XTEST layout, length 9 before valuator records).
WireBytes ctlFakeInput(uint8_t type, uint8_t detail, uint32_t root, int16_t x, int16_t y,
                       uint8_t device, uint16_t length = 9) {
    WireBytes w;
    w.u8(35, device);
    w.u8(0, CTL_MAJOR).u8(1, CTL_FAKE_INPUT).u16(2, length).u8(4, type).u8(5, detail);
    w.u32(12, root).u16(24, static_cast<uint16_t>(x)).u16(26, static_cast<uint16_t>(y));
    return w;
}

// The XTestExtension1 FakeInput request carrying the action bytes, acknowledgement asked.
std::string xt1FakeInput(const std::vector<uint8_t>& actions) {
    WireBytes w;
    w.u8(71, 0);
    w.u8(0, XT1_MAJOR).u8(1, XTEST1_FAKE_INPUT).u16(2, 18).u32(4, 1);
    for (size_t i = 0; i < actions.size(); i++)
        w.u8(8 + i, actions[i]);
    return hex(w.bytes);
}

// WarpPointer from no window to dst at x,y.
std::string warpPointer(uint32_t dst, int16_t x, int16_t y) {
    WireBytes w;
    w.u8(0, X_WarpPointer).u16(2, 6).u32(8, dst);
    w.u16(20, static_cast<uint16_t>(x)).u16(22, static_cast<uint16_t>(y));
    return hex(w.bytes);
}

// The XInput device list: the core pointer and the core keyboard, no classes.
WireBytes deviceListReply(const FakeRequest& r) {
    WireBytes w = xharness::fakeReply(r, 5);
    w.u8(1, XI_LIST_INPUT_DEVICES).u8(8, 2);
    w.u8(32 + 4, FAKE_POINTER_ID).u8(32 + 6, IsXPointer);
    w.u8(40 + 4, FAKE_KEYBOARD_ID).u8(40 + 6, IsXKeyboard);
    w.u8(48, 1).u8(49, 'P').u8(50, 1).u8(51, 'K');
    return w;
}

struct FakeSetup {
    bool control = false;
    bool xtest = false;
    bool xtest1 = false;
    bool xinput = false;
    bool impervious = false; // a window moved during another client's grab shows up moved
};

// A fake server with the extensions of the set-up, one library connection to it, and the
// requests it sent.
class FakeInjection : public ::testing::Test {
  protected:
    void TearDown() override {
        if (display_)
            closeDisplay(display_);
        display_ = nullptr;
        fake_.reset();
    }

    void start(const FakeSetup& setup) {
        setup_ = setup;
        FakeXOptions options;
        if (setup.control)
            options.withExtension(CTL_EXTENSION_NAME, CTL_MAJOR, 95, 165);
        if (setup.xtest)
            options.withExtension("XTEST", XTEST_MAJOR);
        if (setup.xtest1)
            options.withExtension(XTEST1_EXTENSION_NAME, XT1_MAJOR, XT1_EVENT, 160);
        if (setup.xinput)
            options.withExtension("XInputExtension", XI_MAJOR, XI_EVENT, 150);
        options.handler = [this](FakeExchange& exchange) { return answer(exchange); };
        fake_ = std::make_unique<FakeXServer>(options);
        ASSERT_TRUE(fake_->ok()) << fake_->error();
        display_ = XOpenDisplay(fake_->displayName().c_str());
        ASSERT_NE(display_, nullptr);
    }

    bool answer(FakeExchange& exchange) {
        const FakeRequest& r = exchange.request;
        if (r.major == XI_MAJOR) {
            if (r.minor == XI_GET_EXTENSION_VERSION)
                exchange.send(xharness::fakeReply(r)
                                  .u8(1, XI_GET_EXTENSION_VERSION)
                                  .u16(8, 1)
                                  .u16(10, 3)
                                  .u8(12, 1));
            else if (r.minor == XI_LIST_INPUT_DEVICES)
                exchange.send(deviceListReply(r));
            else if (r.minor == XI_OPEN_DEVICE)
                exchange.send(xharness::fakeReply(r).u8(1, XI_OPEN_DEVICE));
            return true;
        }
        if (r.major == XT1_MAJOR) {
            if (r.minor == XTEST1_QUERY_INPUT_SIZE)
                exchange.send(xharness::fakeReply(r).u32(8, 100));
            else if (r.minor == XTEST1_FAKE_INPUT && r.u32(4) == 1)
                exchange.send(xharness::fakeEvent(XT1_EVENT + 1, r.sequence));
            return true;
        }
        // The impervious test's window, as the grabbing connection reads it back.
        if (testsupport::answerImperviousWindow(exchange, setup_.impervious ? 1 : 0))
            return true;
        // XTEST 2.2; fake input asks for no reply.
        if (r.major == XTEST_MAJOR && r.minor == XTEST_GET_VERSION)
            exchange.send(xharness::fakeReply(r).u8(1, 2).u16(8, 2));
        return r.major == CTL_MAJOR || r.major == XTEST_MAJOR;
    }

    // The requests of the library connection sent since `from`, after a sync, without the sync's
    // own, the pointer reads, the extension look-ups and the XTestExtension1 size query. The X
    // library leaves the pad bytes of its own requests as the buffer held them: they read as zero
    // here.
    std::vector<std::string> sentSince(size_t from) {
        XSync(display_, False);
        std::vector<std::string> found;
        for (FakeRequest r : fake_->requests(from)) {
            if (r.connection != 0 || r.major == X_GetInputFocus || r.major == X_QueryPointer ||
                r.major == X_QueryExtension ||
                (r.major == XT1_MAJOR && r.minor == XTEST1_QUERY_INPUT_SIZE))
                continue;
            if (r.major == X_WarpPointer && r.bytes.size() > 1)
                r.bytes[1] = 0;
            if (r.major == XI_MAJOR && r.bytes.size() == 8)
                std::fill(r.bytes.begin() + 5, r.bytes.end(), 0);
            found.push_back(hex(r.bytes));
        }
        return found;
    }

    FakeSetup setup_;
    std::unique_ptr<FakeXServer> fake_;
    Display* display_ = nullptr;
};

} // namespace

TEST_F(FakeInjection, ControlExtensionSendsFakeInputForCoreAndXInputDevices) {
    Watchdog watchdog(60);
    start({.control = true, .xtest = true, .xinput = true});
    ASSERT_EQ(targetAttach(display_, CAP_INJECT), nullptr);
    ASSERT_EQ(targetFind(display_)->method, INJECT_CONTROL_EXTENSION);
    XSync(display_, False);

    WireBytes deviceMotion = ctlFakeInput(XI_EVENT + 5, 0, 0, 0, 0, 7 | 0x80, 17);
    deviceMotion.u8(36 + 31, 0);
    deviceMotion.u8(36, XI_EVENT).u8(37, 7).u8(42, 2).u8(43, 0);
    deviceMotion.u32(44, 300).u32(48, static_cast<uint32_t>(-40));
    WireBytes openDevice;
    openDevice.u8(0, XI_MAJOR).u8(1, XI_OPEN_DEVICE).u16(2, 2).u8(4, 7).u8(7, 0);
    WireBytes closeDevice;
    closeDevice.u8(0, XI_MAJOR).u8(1, XI_CLOSE_DEVICE).u16(2, 2).u8(4, 7).u8(7, 0);

    struct Case {
        const char* name;
        std::function<ErrorText()> inject;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"core motion",
         [&] { return injectMoveTo(display_, DEVICE_MOUSE, 0, 100, 200, 1); },
         {hex(ctlFakeInput(MotionNotify, 0, FakeXServer::kRootWindow, 100, 200, 0).bytes)}},
        {"button press",
         [&] { return injectButtonPress(display_, DEVICE_MOUSE, 3); },
         {hex(ctlFakeInput(ButtonPress, 3, 0, 0, 0, 0).bytes)}},
        {"key release",
         [&] { return injectKeyRelease(display_, DEVICE_KEYBOARD, 38); },
         {hex(ctlFakeInput(KeyRelease, 38, 0, 0, 0, 0).bytes)}},
        {"XInput device motion",
         [&] { return injectMoveTo(display_, 7, 0, 300, -40, 1); },
         {hex(openDevice.bytes), hex(deviceMotion.bytes), hex(closeDevice.bytes)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t from = fake_->requestCount();
        ASSERT_EQ(c.inject(), nullptr);
        EXPECT_EQ(sentSince(from), c.sent);
    }
}

TEST_F(FakeInjection, XTestCoreMotionIsOneWarpPointer) {
    Watchdog watchdog(60);
    start({.xtest = true});
    ASSERT_EQ(targetAttach(display_, CAP_INJECT), nullptr);
    XSync(display_, False);
    size_t from = fake_->requestCount();
    ASSERT_EQ(injectMoveTo(display_, DEVICE_MOUSE, 0, 100, 200, 1), nullptr);
    EXPECT_EQ(sentSince(from),
              std::vector<std::string>{warpPointer(FakeXServer::kRootWindow, 100, 200)});

    // XInput devices need XInput.
    ErrorText error = injectMoveTo(display_, 7, 0, 1, 2, 1);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error.c_str()), "No XInputExtension on display " + fake_->displayName());
}

TEST_F(FakeInjection, XTestExtension1ActionsCarryTheCoreDevicesXInputIds) {
    Watchdog watchdog(60);
    auto head = [](uint8_t device, uint8_t action) {
        return static_cast<uint8_t>(device << 4 | action);
    };
    struct Case {
        const char* name;
        FakeSetup setup;
        unsigned capabilities;
        std::vector<std::string> setupSent; // FakeInput requests of the attach
        uint8_t pointer, keyboard;          // device numbers of the actions
    };
    const Case cases[] = {
        // Before the impervious set-up no id is known: the actions go as device 0.
        {"plain", {.xtest1 = true}, CAP_INJECT, {}, 0, 0},
        // The set-up moves the pointer to where it is, 0,0 on the fake server.
        {"impervious with XInput ids",
         {.xtest1 = true, .xinput = true, .impervious = true},
         CAP_INJECT | CAP_IMPERVIOUS,
         {xt1FakeInput({head(FAKE_POINTER_ID, 2), 0, 0, 0})},
         FAKE_POINTER_ID,
         FAKE_KEYBOARD_ID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.setup);
        XSync(display_, False);
        size_t from = fake_->requestCount();
        ASSERT_EQ(targetAttach(display_, c.capabilities), nullptr);
        Target* target = targetFind(display_);
        ASSERT_EQ(target->method, INJECT_XTESTEXT1);
        EXPECT_EQ(target->xtest1Ready, c.setup.impervious ? 1 : 0);
        std::vector<std::string> setupSent;
        for (const std::string& bytes : sentSince(from))
            if (bytes.rfind("8e01", 0) == 0)
                setupSent.push_back(bytes);
        EXPECT_EQ(setupSent, c.setupSent);

        from = fake_->requestCount();
        ASSERT_EQ(injectKeyPress(display_, DEVICE_KEYBOARD, 38), nullptr);
        ASSERT_EQ(injectButtonRelease(display_, DEVICE_MOUSE, 2), nullptr);
        // XInput device motion waits for the next flush of the actions.
        XSync(display_, False);
        size_t beforeMotion = fake_->requestCount();
        ASSERT_EQ(injectMoveTo(display_, 5, 0, 50, 60, 1), nullptr);
        EXPECT_EQ(sentSince(beforeMotion), std::vector<std::string>{});
        ASSERT_EQ(injectKeyRelease(display_, DEVICE_KEYBOARD, 38), nullptr);
        const std::vector<std::string> expected = {
            xt1FakeInput({head(c.keyboard, 1), 38, 0, 0}),
            xt1FakeInput({head(c.pointer, 5), 2, 0, 0}),
            warpPointer(0, 0, 0), // a core pointer event after the button
            xt1FakeInput({0x53, 0, 50, 0, 60, 0, 0, 0, head(c.keyboard, 5), 38, 0, 0}),
        };
        EXPECT_EQ(sentSince(from), expected);
        TearDown();
    }
}

// A server with XTestExtension1 and no XInput gives no ids for the core devices: their keys and
// buttons are refused with a text instead of vanishing.
TEST_F(FakeInjection, XTestExtension1WithoutXInputIdsRefusesCoreInputWithAText) {
    Watchdog watchdog(60);
    LogRecorder log;
    start({.xtest1 = true, .impervious = true});
    ASSERT_EQ(targetAttach(display_, CAP_INJECT | CAP_IMPERVIOUS), nullptr);
    Target* target = targetFind(display_);
    ASSERT_EQ(target->xtest1Ready, 1);
    EXPECT_EQ(target->xtest1KeyboardId, DEVICE_KEYBOARD);
    XSync(display_, False);
    size_t from = fake_->requestCount();
    const std::pair<std::function<ErrorText()>, const char*> refusals[] = {
        {[&] { return injectKeyPress(display_, DEVICE_KEYBOARD, 38); }, "keyboard"},
        {[&] { return injectButtonPress(display_, DEVICE_MOUSE, 1); }, "mouse"},
    };
    for (const auto& [inject, device] : refusals) {
        SCOPED_TRACE(device);
        ErrorText error = inject();
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(std::string(error.c_str()),
                  std::string("No XTestExtension1 device number for the ") + device +
                      " on display " + fake_->displayName());
    }
    EXPECT_EQ(sentSince(from), std::vector<std::string>{});
    // Core motion needs no device number.
    ASSERT_EQ(injectMoveTo(display_, DEVICE_MOUSE, 0, 9, 8, 1), nullptr);
    EXPECT_EQ(sentSince(from),
              std::vector<std::string>{warpPointer(FakeXServer::kRootWindow, 9, 8)});
    // The set-up's own pointer move was the one the extension client could only log.
    std::vector<std::string> messages = loggedMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("No XTestExtension1 device number for the core pointer"),
              std::string::npos);
}
