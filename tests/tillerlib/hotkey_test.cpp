// Hotkeys on real Xvfb servers: texts parsed against the us keymap, grabs checked from a competing
// client for every lock-modifier combination on one and on every screen, grabs refused when another
// client was first, matching of synthetic and real key events, hotkeys as text and back, the slot
// table with its callbacks, and typing a hotkey seen by a recorder window.
// The harness and the standard headers come first: Xlib's macros break gtest, Xlibint.h's min and
// max break the standard headers.
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tillerlib/hotkey.h"

#include "tillerlib/display.h"
#include "tillerlib/keymap.h"
#include "tillerlib/target.h"
#include "runtime/logging.h"

#include "support/xtestsupport.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using testsupport::Connection;
using testsupport::loggedMessages;
using testsupport::LogRecorder;
using testsupport::Watchdog;
using xharness::Observer;
using xharness::XvfbOptions;
using xharness::XvfbServer;

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_hotkey"));

// Keycodes of Xvfb's us keymap.
constexpr unsigned KC_A = 38;
constexpr unsigned KC_S = 39;
constexpr unsigned KC_E = 26;
constexpr unsigned KC_X = 53;
constexpr unsigned KC_Y = 29;
constexpr unsigned KC_F1 = 67;
constexpr unsigned KC_F5 = 71;
constexpr unsigned KC_F6 = 72;
constexpr unsigned KC_F7 = 73;
constexpr unsigned KC_RETURN = 36;
constexpr unsigned KC_DELETE = 119;
constexpr unsigned KC_SHIFT_L = 50;
constexpr unsigned KC_SHIFT_R = 62;
constexpr unsigned KC_CONTROL_L = 37;
constexpr unsigned KC_CONTROL_R = 105;
constexpr unsigned KC_ALT_L = 64;
constexpr unsigned KC_CAPS_LOCK = 66;
constexpr unsigned KC_NUM_LOCK = 77;

// Caps_Lock sits on Lock and Num_Lock on Mod2.
constexpr unsigned US_LOCKS = LockMask | Mod2Mask;
constexpr unsigned CONTROL_ALT = ControlMask | Mod1Mask;

int lastErrorCode = 0;
int recordError(Display*, XErrorEvent* event) {
    lastErrorCode = event->error_code;
    return 0;
}

// What XGrabKey answers another client: Success, or BadAccess while someone holds the
// combination. A successful grab is let go again at once.
int competingGrab(Display* other, int screen, unsigned keycode, unsigned modifiers) {
    Window root = RootWindow(other, screen);
    XErrorHandler previous = XSetErrorHandler(recordError);
    lastErrorCode = Success;
    XGrabKey(other, static_cast<int>(keycode), modifiers, root, True, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    int result = lastErrorCode;
    if (result == Success)
        XUngrabKey(other, static_cast<int>(keycode), modifiers, root);
    XSync(other, False);
    XSetErrorHandler(previous);
    return result;
}

// The lock-modifier combinations a hotkey must cover on the us keymap.
const unsigned LOCK_SUBSETS[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Whether every lock combination of keycode with modifiers is held by someone else on the screen.
void expectHeld(Display* other, int screen, unsigned keycode, unsigned modifiers, bool held) {
    for (unsigned locks : LOCK_SUBSETS) {
        SCOPED_TRACE(testing::Message() << "screen " << screen << " keycode " << keycode
                                        << " modifiers 0x" << std::hex << (modifiers | locks));
        EXPECT_EQ(competingGrab(other, screen, keycode, modifiers | locks),
                  held ? BadAccess : Success);
    }
}

void fakeKey(Display* display, unsigned keycode, bool press) {
    XTestFakeKeyEvent(display, keycode, press ? True : False, CurrentTime);
    XSync(display, False);
}

// The next KeyPress of keycode that reached display, after the server handled everything sent
// so far by display and by the client that caused the event (synced before).
bool takeKeyPress(Display* display, unsigned keycode, XKeyEvent* out) {
    XSync(display, False);
    XEvent event;
    while (XCheckTypedEvent(display, KeyPress, &event)) {
        if (event.xkey.keycode == keycode) {
            *out = event.xkey;
            return true;
        }
    }
    return false;
}

Hotkey parsed(Display* display, const char* text) {
    Hotkey hotkey{};
    ErrorText error = hotkeyParse(text, display, &hotkey);
    EXPECT_EQ(error, nullptr) << text << ": " << error;
    return hotkey;
}

std::string noKeyText(const std::string& display, const std::string& word,
                      const std::string& text) {
    return "Display " + display + " has no " + word + " key for hotkey '" + text + "'";
}

// A running Xvfb with the us keymap and a library connection to it.
class HotkeyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(testsupport::openClients(server_, connection_, other_));
        display_ = connection_->display;
        ASSERT_EQ(keymapLockMask(display_, DEVICE_KEYBOARD), US_LOCKS);
    }
    Watchdog watchdog_{120};
    XvfbServer server_;
    std::unique_ptr<Connection> connection_;
    Display* display_ = nullptr;
    std::unique_ptr<Observer> other_;
};

} // namespace

TEST(HotkeySpreadBits, SelectsTheMaskBitsNamedByTheCounterBits) {
    struct Case {
        unsigned counter;
        unsigned mask;
        unsigned expected;
    };
    const Case cases[] = {
        {0, 0x12, 0}, {1, 0x12, 0x02}, {2, 0x12, 0x10},   {3, 0x12, 0x12},
        {4, 0x12, 0}, {5, 0x8a, 0x82}, {6, 0x8a, 0x88},   {7, 0x8a, 0x8a},
        {0xff, 0, 0}, {1, 0x80, 0x80}, {255, 0xff, 0xff},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hotkeySpreadBits(c.counter, c.mask), c.expected)
            << c.counter << " of 0x" << std::hex << c.mask;
}

TEST_F(HotkeyTest, ParsesTextsIntoModifiersAndKeycodes) {
    struct Case {
        const char* text;
        unsigned modifiers;
        unsigned keycode;
    };
    const Case cases[] = {
        {"Control+Alt+F1", CONTROL_ALT, KC_F1},
        {"ctrl shift x", ControlMask | ShiftMask, KC_X},
        {"Mod4-Return", Mod4Mask, KC_RETURN},
        {"SUPER+return", Mod4Mask, KC_RETURN}, // Super_L's key is on Mod4; keysym case swapped
        {"Command+AltGr+e", Mod1Mask | Mod5Mask, KC_E}, // Meta_L on Mod1, Mode_switch on Mod5
        {"  Control+Alt+Delete  ", CONTROL_ALT, KC_DELETE},
        {"Shift+Control", ShiftMask | ControlMask, HOTKEY_MODIFIER_ONLY},
        {"Shift_L+Control_R", ShiftMask | ControlMask, HOTKEY_MODIFIER_ONLY},
        {"Caps_Lock+a", LockMask, KC_A}, // a lock keysym adds its modifier
        {"Num_Lock", Mod2Mask, HOTKEY_MODIFIER_ONLY},
        {"x+y", 0, KC_Y}, // the later key wins
        {"none", 0, HOTKEY_NONE},
        {"NONE", 0, HOTKEY_NONE},
        {"NoNe", 0, HOTKEY_NONE},
        {"", 0, HOTKEY_NONE},
        {nullptr, 0, HOTKEY_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        Hotkey hotkey{0x55, 0x55, nullptr, nullptr};
        EXPECT_EQ(hotkeyParse(c.text, display_, &hotkey), nullptr);
        EXPECT_EQ(hotkey.modifiers, c.modifiers);
        EXPECT_EQ(hotkey.keycode, c.keycode);
    }
}

TEST_F(HotkeyTest, ParseErrorsNameTheShortDisplayTheKeyAndTheText) {
    // Connected as unix:N, the texts say :N.
    const std::string shortName = server_.displayName();
    Connection unixConnection("unix" + shortName);
    ASSERT_EQ(unixConnection.error, nullptr) << unixConnection.error;
    ASSERT_EQ(std::string(DisplayString(unixConnection.display)), "unix" + shortName);

    const std::string longWord(5000, 'q');
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"Control+Shift+Foo", noKeyText(shortName, "Foo", "Control+Shift+Foo")},
        // A keysym the us keymap has no key for: the keysym's own name, not the word.
        {"Control+Hebrew_aleph", noKeyText(shortName, "hebrew_aleph", "Control+Hebrew_aleph")},
        {"+-+ ", noKeyText(shortName, "", "+-+ ")},
        {"Control++Foo+a", noKeyText(shortName, "Foo", "Control++Foo+a")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Hotkey hotkey{};
        ErrorText error = hotkeyParse(c.text.c_str(), unixConnection.display, &hotkey);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(std::string(error.c_str()), c.expected);
    }

    // A word longer than the word buffer is cut, not overrun.
    Hotkey hotkey{};
    ErrorText error = hotkeyParse(longWord.c_str(), display_, &hotkey);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error.c_str()).rfind("Display " + shortName + " has no qqqq", 0), 0u);
}

TEST_F(HotkeyTest, GrabCoversEveryLockCombinationUntilUngrabbed) {
    Display* other = other_->display();
    Hotkey key = parsed(display_, "Control+Alt+Delete");
    ASSERT_EQ(hotkeyGrab(display_, 0, &key), 1);
    expectHeld(other, 0, KC_DELETE, CONTROL_ALT, true);
    // Only the lock modifiers are added: another modifier is somebody else's combination.
    EXPECT_EQ(competingGrab(other, 0, KC_DELETE, CONTROL_ALT | ShiftMask), Success);
    EXPECT_EQ(competingGrab(other, 0, KC_DELETE, ControlMask), Success);
    hotkeyUngrab(display_, 0, &key);
    XSync(display_, False);
    expectHeld(other, 0, KC_DELETE, CONTROL_ALT, false);

    // A modifier-only hotkey: every key of each of its rows, with the other modifiers held.
    Hotkey modifiers = parsed(display_, "Shift+Control");
    ASSERT_EQ(hotkeyGrab(display_, 0, &modifiers), 1);
    for (unsigned keycode : {KC_SHIFT_L, KC_SHIFT_R})
        expectHeld(other, 0, keycode, ControlMask, true);
    for (unsigned keycode : {KC_CONTROL_L, KC_CONTROL_R})
        expectHeld(other, 0, keycode, ShiftMask, true);
    EXPECT_EQ(competingGrab(other, 0, KC_CONTROL_L, ControlMask | ShiftMask), Success);
    EXPECT_EQ(competingGrab(other, 0, KC_A, ControlMask | ShiftMask), Success);
    hotkeyUngrab(display_, 0, &modifiers);
    XSync(display_, False);
    for (unsigned keycode : {KC_SHIFT_L, KC_SHIFT_R})
        expectHeld(other, 0, keycode, ControlMask, false);
    for (unsigned keycode : {KC_CONTROL_L, KC_CONTROL_R})
        expectHeld(other, 0, keycode, ShiftMask, false);

    // No hotkey grabs nothing and succeeds.
    Hotkey none = parsed(display_, "none");
    EXPECT_EQ(hotkeyGrab(display_, 0, &none), 1);
}

TEST(HotkeyScreens, GrabsOnEveryScreenOrOnTheOneGiven) {
    Watchdog watchdog(120);
    XvfbServer server(XvfbOptions().withScreen(640, 480).withScreen(640, 480));
    std::unique_ptr<Connection> connection;
    std::unique_ptr<Observer> observer;
    ASSERT_NO_FATAL_FAILURE(testsupport::openClients(server, connection, observer));
    Display* display = connection->display;
    ASSERT_EQ(ScreenCount(display), 2);
    Display* other = observer->display();

    Hotkey key = parsed(display, "Mod4+Return");
    ASSERT_EQ(hotkeyGrab(display, -2, &key), 1);
    expectHeld(other, 0, KC_RETURN, Mod4Mask, true);
    expectHeld(other, 1, KC_RETURN, Mod4Mask, true);
    hotkeyUngrab(display, -2, &key);
    XSync(display, False);
    expectHeld(other, 0, KC_RETURN, Mod4Mask, false);
    expectHeld(other, 1, KC_RETURN, Mod4Mask, false);

    ASSERT_EQ(hotkeyGrab(display, 1, &key), 1);
    expectHeld(other, 0, KC_RETURN, Mod4Mask, false);
    expectHeld(other, 1, KC_RETURN, Mod4Mask, true);
    hotkeyUngrab(display, 1, &key);
    XSync(display, False);
    expectHeld(other, 1, KC_RETURN, Mod4Mask, false);

    Hotkey modifiers = parsed(display, "Shift+Control");
    ASSERT_EQ(hotkeyGrab(display, -2, &modifiers), 1);
    expectHeld(other, 1, KC_CONTROL_R, ShiftMask, true);
    expectHeld(other, 0, KC_SHIFT_L, ControlMask, true);
    hotkeyUngrab(display, -2, &modifiers);
    XSync(display, False);
    expectHeld(other, 1, KC_CONTROL_R, ShiftMask, false);
    expectHeld(other, 0, KC_SHIFT_L, ControlMask, false);
}

TEST_F(HotkeyTest, GrabIsRefusedWhenAnotherClientHoldsACombination) {
    Display* other = other_->display();
    // The other client holds only the combination with both locks on.
    Window root = DefaultRootWindow(other);
    XGrabKey(other, KC_DELETE, CONTROL_ALT | US_LOCKS, root, True, GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    Hotkey key = parsed(display_, "Control+Alt+Delete");
    EXPECT_EQ(hotkeyGrab(display_, 0, &key), 0);
    hotkeyUngrab(display_, 0, &key);
    ErrorText error = hotkeyRegister(display_, 0, "Control+Alt+Delete", nullptr, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error.c_str()),
              "Hotkey 'Control+Alt+Delete' is already occupied on " + server_.displayName());
    hotkeyUngrab(display_, 0, &key);

    // The trap ends with the grab: a later error of the display is logged again.
    {
        LogRecorder recorder;
        XGrabKey(display_, KC_DELETE, CONTROL_ALT | US_LOCKS, DefaultRootWindow(display_), True,
                 GrabModeAsync, GrabModeAsync);
        XSync(display_, False);
        EXPECT_EQ(loggedMessages().size(), 1u);
    }

    XUngrabKey(other, KC_DELETE, CONTROL_ALT | US_LOCKS, root);
    XSync(other, False);
    EXPECT_EQ(hotkeyGrab(display_, 0, &key), 1);
    expectHeld(other, 0, KC_DELETE, CONTROL_ALT, true);
}

TEST_F(HotkeyTest, MatchesIgnoringLockModifiersOnly) {
    struct Case {
        const char* text;
        unsigned keycode;
        unsigned state;
        int expected;
    };
    const Case cases[] = {
        {"Control+a", KC_A, ControlMask, 1},
        {"Control+a", KC_A, ControlMask | LockMask, 1},
        {"Control+a", KC_A, ControlMask | Mod2Mask, 1}, // Num Lock on
        {"Control+a", KC_A, ControlMask | US_LOCKS, 1},
        {"Control+a", KC_A, ControlMask | Button1Mask, 1}, // buttons do not count
        {"Control+a", KC_A, ControlMask | 0x2000, 1},      // nor the keyboard group
        {"Control+a", KC_A, ControlMask | ShiftMask, 0},
        {"Control+a", KC_A, ControlMask | Mod1Mask, 0},
        {"Control+a", KC_A, 0, 0},
        {"Control+a", KC_S, ControlMask, 0},
        {"a", KC_A, LockMask, 1},
        {"a", KC_A, ShiftMask, 0},
        // A modifier-only hotkey: its last modifier key's press comes without its own modifier.
        {"Shift+Control", KC_CONTROL_L, ShiftMask, 1},
        {"Shift+Control", KC_CONTROL_R, ShiftMask | LockMask, 1},
        {"Shift+Control", KC_SHIFT_L, ControlMask | Mod2Mask, 1},
        {"Shift+Control", KC_CONTROL_L, ShiftMask | ControlMask, 1}, // its release
        {"Shift+Control", KC_A, ShiftMask | ControlMask, 1},
        {"Shift+Control", KC_A, ShiftMask, 0},
        {"Shift+Control", KC_ALT_L, ShiftMask, 0},
        {"Shift+Control", KC_CONTROL_L, 0, 0},
        {"Shift+Control", KC_CONTROL_L, ShiftMask | Mod1Mask, 0},
        {"Shift+Control", KC_CAPS_LOCK, ShiftMask, 0}, // its modifier is Lock, not Control
        {"Shift_L+Num_Lock", KC_NUM_LOCK, ShiftMask, 1},
        {"none", KC_A, 0, 0},
        {"none", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.text << " keycode " << c.keycode << " state 0x" << std::hex << c.state);
        Hotkey hotkey = parsed(display_, c.text);
        EXPECT_EQ(hotkeyMatches(&hotkey, display_, c.keycode, c.state), c.expected);
    }

    Hotkey any{AnyModifier, KC_A, nullptr, nullptr};
    EXPECT_EQ(hotkeyMatches(&any, display_, KC_A, ShiftMask | Mod4Mask), 1);
    EXPECT_EQ(hotkeyMatches(&any, display_, KC_S, 0), 0);
    Hotkey anyModifiers{AnyModifier, HOTKEY_MODIFIER_ONLY, nullptr, nullptr};
    EXPECT_EQ(hotkeyMatches(&anyModifiers, display_, KC_S, Mod5Mask), 1);
}

TEST_F(HotkeyTest, RealKeyEventsWithNumLockOnReachTheGrabAndMatch) {
    Display* other = other_->display();
    Hotkey key = parsed(display_, "Control+Alt+Delete");
    Hotkey modifiers = parsed(display_, "Shift+Control");
    ASSERT_EQ(hotkeyGrab(display_, 0, &key), 1);
    ASSERT_EQ(hotkeyGrab(display_, 0, &modifiers), 1);

    fakeKey(other, KC_NUM_LOCK, true);
    fakeKey(other, KC_NUM_LOCK, false);
    fakeKey(other, KC_CONTROL_L, true);
    fakeKey(other, KC_ALT_L, true);
    fakeKey(other, KC_DELETE, true);
    XKeyEvent event{};
    ASSERT_TRUE(takeKeyPress(display_, KC_DELETE, &event));
    EXPECT_EQ(event.state & 0xff, CONTROL_ALT | Mod2Mask);
    EXPECT_EQ(hotkeyMatches(&key, display_, event.keycode, event.state), 1);
    EXPECT_EQ(hotkeyMatches(&modifiers, display_, event.keycode, event.state), 0);
    fakeKey(other, KC_DELETE, false);
    fakeKey(other, KC_ALT_L, false);
    fakeKey(other, KC_CONTROL_L, false);

    // Shift held, then Control: the Control press is the modifier-only hotkey's event.
    fakeKey(other, KC_SHIFT_L, true);
    fakeKey(other, KC_CONTROL_R, true);
    ASSERT_TRUE(takeKeyPress(display_, KC_CONTROL_R, &event));
    EXPECT_EQ(event.state & 0xff, ShiftMask | Mod2Mask);
    EXPECT_EQ(hotkeyMatches(&modifiers, display_, event.keycode, event.state), 1);
    EXPECT_EQ(hotkeyMatches(&key, display_, event.keycode, event.state), 0);
    fakeKey(other, KC_CONTROL_R, false);
    fakeKey(other, KC_SHIFT_L, false);
    fakeKey(other, KC_NUM_LOCK, true);
    fakeKey(other, KC_NUM_LOCK, false);
    EXPECT_TRUE(other_->keysDown().empty());
}

TEST_F(HotkeyTest, TextNamesTheModifiersAndTheKey) {
    struct Case {
        Hotkey hotkey;
        const char* text;
    };
    const Case cases[] = {
        // The keysym's name in its own case.
        {{ControlMask, KC_A, nullptr, nullptr}, "Control a"},
        {{ShiftMask, KC_A, nullptr, nullptr}, "Shift A"},
        {{0, HOTKEY_MODIFIER_ONLY, nullptr, nullptr}, "none"},
        {{0, HOTKEY_NONE, nullptr, nullptr}, "none"},
        {{Mod1Mask, HOTKEY_MODIFIER_ONLY, nullptr, nullptr}, "Mod1"},
        {{ShiftMask | ControlMask, HOTKEY_MODIFIER_ONLY, nullptr, nullptr}, "Control Shift"},
        {{CONTROL_ALT, KC_DELETE, nullptr, nullptr}, "Control Mod1 Delete"},
        {{Mod4Mask | AnyModifier, KC_RETURN, nullptr, nullptr}, "Mod4 Return"},
        {{0, KC_F1, nullptr, nullptr}, "F1"},
        {{0xff, HOTKEY_MODIFIER_ONLY, nullptr, nullptr},
         "Control Shift Lock Mod1 Mod2 Mod3 Mod4 Mod5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char buffer[HOTKEY_TEXT_SIZE];
        ASSERT_EQ(hotkeyToText(display_, &c.hotkey, buffer, sizeof buffer), 1);
        EXPECT_STREQ(buffer, c.text);
    }

    // A text that does not fit is cut and refused.
    Hotkey key{ControlMask, KC_A, nullptr, nullptr};
    char small[8];
    EXPECT_EQ(hotkeyToText(display_, &key, small, sizeof small), 0);
    EXPECT_STREQ(small, "Control");
    char exact[10];
    EXPECT_EQ(hotkeyToText(display_, &key, exact, sizeof exact), 1);
    EXPECT_STREQ(exact, "Control a");

    // A keycode without any keysym has no text.
    int first = 0, last = 0;
    XDisplayKeycodes(display_, &first, &last);
    unsigned bare = 0;
    for (int keycode = last; keycode >= first && !bare; keycode--) {
        int perKeycode = 0;
        KeySym* keysyms =
            XGetKeyboardMapping(other_->display(), static_cast<KeyCode>(keycode), 1, &perKeycode);
        bool empty = true;
        for (int i = 0; keysyms && i < perKeycode; i++)
            empty = empty && keysyms[i] == NoSymbol;
        if (keysyms)
            XFree(keysyms);
        if (empty)
            bare = static_cast<unsigned>(keycode);
    }
    ASSERT_NE(bare, 0u);
    Hotkey unnamed{ControlMask, bare, nullptr, nullptr};
    char buffer[HOTKEY_TEXT_SIZE];
    EXPECT_EQ(hotkeyToText(display_, &unnamed, buffer, sizeof buffer), 0);
}

TEST_F(HotkeyTest, TextParsesBackToTheSameHotkey) {
    const char* texts[] = {
        "Control+Alt+Delete", "ctrl shift x", "Mod4-Return", "Shift+Control", "AltGr+e",
        "Control+Alt+F1",     "Lock+Mod5+a",  "F1",          "none",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        Hotkey first = parsed(display_, text);
        char buffer[HOTKEY_TEXT_SIZE];
        ASSERT_EQ(hotkeyToText(display_, &first, buffer, sizeof buffer), 1);
        SCOPED_TRACE(buffer);
        Hotkey second = parsed(display_, buffer);
        EXPECT_EQ(second.modifiers, first.modifiers);
        EXPECT_EQ(second.keycode, first.keycode);
    }
}

// Every key of a us and a de keymap, alone and with Shift, printed and parsed back: the same
// modifiers and keycode. Where the typed keysym sits on another key first or is a modifier keysym,
// the text names the key by another of its keysyms or by its keycode.
TEST(HotkeyTexts, EveryKeyReadsBackAsItself) {
    struct Example {
        unsigned modifiers;
        unsigned keycode;
        const char* text;
    };
    struct Layout {
        const char* name;
        std::vector<Example> examples;
    };
    const Layout layouts[] = {
        {"us",
         {{ShiftMask, 59, "Shift comma"}, // its '<' is the first keysym of key 94
          {ShiftMask, 94, "Shift less"},  // its '>' is on key 60
          {0, 94, "less"},
          {0, KC_SHIFT_L, "Keycode_50"}, // Shift_L would add Shift
          {ShiftMask, KC_SHIFT_L, "Shift Keycode_50"},
          {0, 170, "Keycode_170"}, // XF86Eject, which key 169 has too
          {0, KC_A, "a"}}},
        {"de",
         {{Mod5Mask, 41, "Mod5 dstroke"},
          {ShiftMask, 94, "Shift greater"},
          {0, 34, "udiaeresis"},
          {Mod5Mask, 24, "Mod5 at"}}},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        Watchdog watchdog(120);
        XvfbServer server;
        ASSERT_TRUE(server.ok()) << server.error();
        ASSERT_TRUE(server.setKeyboardLayout(layout.name));
        Connection connection(server.displayName());
        ASSERT_EQ(connection.error, nullptr) << connection.error;
        Display* display = connection.display;

        for (const Example& e : layout.examples) {
            Hotkey hotkey{e.modifiers, e.keycode, nullptr, nullptr};
            char buffer[HOTKEY_TEXT_SIZE];
            ASSERT_EQ(hotkeyToText(display, &hotkey, buffer, sizeof buffer), 1) << e.text;
            EXPECT_STREQ(buffer, e.text);
            Hotkey back{};
            ASSERT_EQ(hotkeyParse(buffer, display, &back), nullptr) << e.text;
            EXPECT_EQ(back.modifiers, e.modifiers) << e.text;
            EXPECT_EQ(back.keycode, e.keycode) << e.text;
        }

        int first = 0, last = 0;
        XDisplayKeycodes(display, &first, &last);
        int printed = 0;
        for (unsigned modifiers : {0u, unsigned(ShiftMask)}) {
            for (int keycode = first; keycode <= last; keycode++) {
                SCOPED_TRACE(testing::Message()
                             << "keycode " << keycode << " modifiers " << modifiers);
                Hotkey hotkey{modifiers, static_cast<unsigned>(keycode), nullptr, nullptr};
                char buffer[HOTKEY_TEXT_SIZE];
                if (!hotkeyToText(display, &hotkey, buffer, sizeof buffer)) {
                    // Only a key that types no keysym has no text.
                    EXPECT_EQ(
                        keymapKeysymFor(display, DEVICE_KEYBOARD, hotkey.keycode, modifiers, 1),
                        NoSymbol);
                    continue;
                }
                printed++;
                SCOPED_TRACE(buffer);
                Hotkey back{};
                ASSERT_EQ(hotkeyParse(buffer, display, &back), nullptr);
                EXPECT_EQ(back.modifiers, modifiers);
                EXPECT_EQ(back.keycode, hotkey.keycode);
            }
        }
        // Most keys have a keysym: the loop did test something.
        EXPECT_GT(printed, 300);
    }
}

TEST_F(HotkeyTest, KeycodeWordsNameKeysWithinTheKeymap) {
    struct Case {
        const char* text;
        const char* error; // the word in the error text; null: parses
        unsigned modifiers;
        unsigned keycode;
    };
    const Case cases[] = {
        {"Keycode_38", nullptr, 0, KC_A},
        {"control keycode_50", nullptr, ControlMask, KC_SHIFT_L},
        {"Keycode_255", nullptr, 0, 255},
        {"Keycode_7", "Keycode_7", 0, 0}, // below the first keycode
        {"Keycode_256", "Keycode_256", 0, 0},
        {"Keycode_", "Keycode_", 0, 0},
        {"Keycode_38x", "Keycode_38x", 0, 0},
        {"Keycode_0038", "Keycode_0038", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Hotkey hotkey{};
        ErrorText error = hotkeyParse(c.text, display_, &hotkey);
        if (c.error) {
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(std::string(error.c_str()),
                      noKeyText(server_.displayName(), c.error, c.text));
            continue;
        }
        ASSERT_EQ(error, nullptr) << error;
        EXPECT_EQ(hotkey.modifiers, c.modifiers);
        EXPECT_EQ(hotkey.keycode, c.keycode);
    }
}

namespace {

struct Calls {
    int count = 0;
    Display* display = nullptr;
};

void countCall(Display* display, void* userData) {
    auto* calls = static_cast<Calls*>(userData);
    calls->count++;
    calls->display = display;
}

void otherCall(Display* display, void* userData) {
    countCall(display, userData);
}

void fillerCall(Display*, void*) {}

} // namespace

TEST_F(HotkeyTest, SlotTableGrabsDispatchesAndUnregisters) {
    Display* other = other_->display();
    Calls first, second;
    ASSERT_EQ(hotkeyRegister(display_, 0, "Control+F5", countCall, &first), nullptr);
    ASSERT_EQ(hotkeyRegister(display_, 0, "Shift+F6", otherCall, &second), nullptr);
    expectHeld(other, 0, KC_F5, ControlMask, true);
    expectHeld(other, 0, KC_F6, ShiftMask, true);

    EXPECT_EQ(hotkeyDispatchRegistered(display_, KC_F5, ControlMask | Mod2Mask), 1);
    EXPECT_EQ(first.count, 1);
    EXPECT_EQ(first.display, display_);
    EXPECT_EQ(hotkeyDispatchRegistered(display_, KC_F6, ShiftMask | LockMask), 1);
    EXPECT_EQ(second.count, 1);
    EXPECT_EQ(hotkeyDispatchRegistered(display_, KC_F5, ShiftMask), 0);
    EXPECT_EQ(first.count, 1);

    // A text that does not parse leaves its slot free.
    ErrorText error = hotkeyRegister(display_, 0, "Control+Foo", countCall, &first);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error.c_str()), noKeyText(server_.displayName(), "Foo", "Control+Foo"));

    hotkeyUnregisterCallback(display_, countCall);
    XSync(display_, False);
    expectHeld(other, 0, KC_F5, ControlMask, false);
    expectHeld(other, 0, KC_F6, ShiftMask, true);
    EXPECT_EQ(hotkeyDispatchRegistered(display_, KC_F5, ControlMask), 0);
    EXPECT_EQ(first.count, 1);

    // 19 slots are left (the failed registration took none); the twenty-first finds none.
    {
        LogRecorder recorder;
        for (int i = 0; i < TARGET_HOTKEY_SLOTS - 1; i++)
            ASSERT_EQ(hotkeyRegister(display_, 0, "Control+F7", fillerCall, nullptr), nullptr) << i;
        EXPECT_TRUE(loggedMessages().empty());
        EXPECT_EQ(hotkeyRegister(display_, 0, "Control+F5", countCall, &first), nullptr);
        EXPECT_EQ(loggedMessages(), std::vector<std::string>{"UNE"});
    }
    expectHeld(other, 0, KC_F5, ControlMask, false);
    EXPECT_EQ(hotkeyDispatchRegistered(display_, KC_F5, ControlMask), 0);

    hotkeyUnregisterCallback(display_, fillerCall);
    hotkeyUnregisterCallback(display_, otherCall);
    XSync(display_, False);
    expectHeld(other, 0, KC_F7, ControlMask, false);
    expectHeld(other, 0, KC_F6, ShiftMask, false);
    EXPECT_EQ(hotkeyDispatchRegistered(display_, KC_F6, ShiftMask), 0);
    EXPECT_EQ(second.count, 1);
    ASSERT_EQ(hotkeyRegister(display_, 0, "Control+F5", countCall, &first), nullptr);
    EXPECT_EQ(hotkeyDispatchRegistered(display_, KC_F5, ControlMask), 1);
    EXPECT_EQ(first.count, 2);
}

TEST_F(HotkeyTest, TypingPressesTheModifiersAndTheKeyAndLeavesNothingDown) {
    xharness::EventRecorder recorder(server_.displayName());
    ASSERT_TRUE(recorder.ok());
    struct Case {
        const char* text;
        unsigned keycode; // 0: no key besides the modifiers
        unsigned modifiers;
        std::vector<unsigned> modifierKeys; // pressed before the key, in row order
        const char* keyText;                // what the key event gives the focus window
    };
    const std::vector<Case> cases = {
        {"Control+Alt+x", KC_X, CONTROL_ALT, {KC_CONTROL_L, KC_ALT_L}, "\x18"},
        {"Shift+a", KC_A, ShiftMask, {KC_SHIFT_L}, "A"},
        {"s", KC_S, 0, {}, "s"},
        {"Shift+Control", 0, ShiftMask | ControlMask, {KC_SHIFT_L, KC_CONTROL_L}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        size_t before = recorder.events().size();
        unsigned typed = targetStats.hotkeys;
        ASSERT_EQ(hotkeyType(display_, DEVICE_KEYBOARD, c.text), nullptr);
        XSync(display_, False);
        recorder.sync();
        EXPECT_EQ(targetStats.hotkeys, typed + 1);

        std::vector<xharness::RecordedEvent> seen(recorder.events().begin() + before,
                                                  recorder.events().end());
        std::vector<unsigned> presses;
        std::vector<unsigned> releases;
        for (const auto& event : seen)
            (event.type == KeyPress ? presses : releases).push_back(event.detail);
        std::vector<unsigned> expected = c.modifierKeys;
        if (c.keycode)
            expected.push_back(c.keycode);
        EXPECT_EQ(presses, expected);
        std::sort(releases.begin(), releases.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(releases, expected);
        if (c.keycode) {
            // The key goes down and up with exactly the hotkey's modifiers held.
            for (const auto& event : seen) {
                if (event.detail != c.keycode)
                    continue;
                EXPECT_EQ(event.state & 0xff, c.modifiers) << event.type;
                if (event.type == KeyPress) {
                    EXPECT_EQ(event.text, c.keyText);
                }
            }
        }
        EXPECT_TRUE(other_->keysDown().empty());
        EXPECT_EQ(other_->pointer()->mask & 0xff, 0u);
    }

    // A text that does not parse types nothing.
    size_t before = recorder.events().size();
    unsigned typed = targetStats.hotkeys;
    ErrorText error = hotkeyType(display_, DEVICE_KEYBOARD, "Control+Foo");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error.c_str()), noKeyText(server_.displayName(), "Foo", "Control+Foo"));
    XSync(display_, False);
    recorder.sync();
    EXPECT_EQ(recorder.events().size(), before);
    EXPECT_EQ(targetStats.hotkeys, typed);
}
