// Keysym injection across keyboard maps: keys of a us-layout master replayed as keysyms onto a
// de-layout Xvfb, seen by a recording window there with the text they type and the modifier keys
// pressed and released around them; lock keys, the second keyboard group, logical modifiers,
// missing keysyms and text typing.
// The harness and the standard headers come first.
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tillerlib/keysym.h"

#include "tillerlib/inject.h"
#include "tillerlib/keymap.h"
#include "tillerlib/target.h"

#include "support/xtestsupport.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using testsupport::Connection;
using testsupport::Watchdog;
using xharness::EventRecorder;
using xharness::Observer;
using xharness::RecordedEvent;
using xharness::XvfbServer;

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_keysym"));

// A key event as the target saw it: press (true) or release, and the keycode.
using KeyStep = std::pair<bool, unsigned>;
KeyStep P(unsigned keycode) {
    return {true, keycode};
}
KeyStep R(unsigned keycode) {
    return {false, keycode};
}

// Keycodes of the de layout (Xvfb's evdev keycodes).
constexpr unsigned SHIFT_L = 50;
constexpr unsigned CAPS_LOCK = 66;
constexpr unsigned LEVEL3 = 92; // ISO_Level3_Shift, on Mod5
constexpr unsigned MODE_SWITCH = 203;

// A us master and a de target, a recording window focused on the target and an observer there.
class KeysymTyping : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(masterServer_.ok()) << masterServer_.error();
        ASSERT_TRUE(targetServer_.ok()) << targetServer_.error();
        ASSERT_TRUE(targetServer_.setKeyboardLayout("de"));
        master_ = std::make_unique<Connection>(masterServer_.displayName());
        target_ = std::make_unique<Connection>(targetServer_.displayName());
        ASSERT_EQ(master_->error, nullptr) << master_->error;
        ASSERT_EQ(target_->error, nullptr) << target_->error;
        recorder_ = std::make_unique<EventRecorder>(targetServer_.displayName());
        ASSERT_TRUE(recorder_->ok());
        observer_ = std::make_unique<Observer>(targetServer_.displayName());
        ASSERT_TRUE(observer_->ok());
        // Hold times are not what is tested here.
        targetSetParam(target(), PARAM_DELAY_SCALE_PERCENT, 0);
    }

    Display* master() const { return master_->display; }
    Display* target() const { return target_->display; }

    // A key event of the master replayed on the target as the keysym it means on the master.
    const char* replay(unsigned keycode, unsigned state, bool press) {
        KeySym keysym = keymapKeysymFor(master(), DEVICE_KEYBOARD, keycode, state, press ? 1 : 0);
        return injectKeysym(target(), DEVICE_KEYBOARD, keysym, press ? 1 : 0);
    }

    // The key events the target reported since the last call, and the text of its presses.
    std::vector<KeyStep> stepsSince(std::string* text = nullptr) {
        XSync(target(), False);
        recorder_->sync();
        std::vector<KeyStep> steps;
        const std::vector<RecordedEvent>& all = recorder_->events();
        for (; seen_ < all.size(); seen_++) {
            const RecordedEvent& e = all[seen_];
            if (e.type != KeyPress && e.type != KeyRelease)
                continue;
            steps.emplace_back(e.type == KeyPress, e.detail);
            if (text && e.type == KeyPress)
                *text += e.text;
        }
        return steps;
    }

    // The state of the target's character key presses since the last call.
    unsigned modifierState() const {
        XSync(target(), False);
        auto pointer = observer_->pointer();
        return pointer ? pointer->mask & KEYMAP_STATE_MASK : ~0u;
    }

    // Nothing held on the target: no key down, no modifier, no logical modifier, and (unless a
    // lock was switched off that the library never switched on) no press counted.
    void expectNothingHeld(bool countsZero = true) {
        XSync(target(), False);
        EXPECT_EQ(observer_->keysDown(), std::vector<unsigned>{});
        EXPECT_EQ(modifierState(), 0u);
        Target* t = targetFind(target());
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->slots[DEVICE_KEYBOARD].logicalModifiers, 0u);
        for (int keycode = 0; countsZero && keycode < TARGET_KEYCODE_COUNT; keycode++)
            EXPECT_EQ(t->keyPressCount[keycode], 0) << keycode;
    }

    std::string onTarget(const std::string& message) const {
        return message + " on display " + targetServer_.displayName();
    }

    Watchdog watchdog_{120};
    XvfbServer masterServer_;
    XvfbServer targetServer_;
    std::unique_ptr<Connection> master_;
    std::unique_ptr<Connection> target_;
    std::unique_ptr<EventRecorder> recorder_;
    std::unique_ptr<Observer> observer_;
    size_t seen_ = 0;
};

} // namespace

TEST_F(KeysymTyping, UsKeysTypeTheirCharactersOnADeLayoutWithItsOwnModifiers) {
    struct Case {
        const char* name;
        unsigned keycode;        // on the us master
        bool shift;              // with Shift_L held on the master
        bool shiftReleasedFirst; // Shift_L goes up before the key
        const char* text;        // what the target types
        unsigned state;          // the target's modifiers at the character's press
        std::vector<KeyStep> steps;
    };
    const Case cases[] = {
        {"y", 29, false, false, "y", 0, {P(52), R(52)}},
        {"z", 52, false, false, "z", 0, {P(29), R(29)}},
        {"Z", 52, true, false, "Z", ShiftMask, {P(SHIFT_L), P(29), R(29), R(SHIFT_L)}},
        // Shift held for the master, AltGr (Level 3) for the target, and Shift back afterwards.
        {"@",
         11,
         true,
         false,
         "@",
         Mod5Mask,
         {P(SHIFT_L), R(SHIFT_L), P(LEVEL3), P(24), R(24), R(LEVEL3), P(SHIFT_L), R(SHIFT_L)}},
        {"#",
         12,
         true,
         false,
         "#",
         0,
         {P(SHIFT_L), R(SHIFT_L), P(51), R(51), P(SHIFT_L), R(SHIFT_L)}},
        {"|",
         51,
         true,
         false,
         "|",
         Mod5Mask,
         {P(SHIFT_L), R(SHIFT_L), P(LEVEL3), P(94), R(94), R(LEVEL3), P(SHIFT_L), R(SHIFT_L)}},
        // Shift let go while '@' is held: its release is still '@', so key 24 goes up.
        {"@ with Shift released first",
         11,
         true,
         true,
         "@",
         Mod5Mask,
         {P(SHIFT_L), R(SHIFT_L), P(LEVEL3), P(24), R(LEVEL3), R(24)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stepsSince();
        unsigned state = c.shift ? ShiftMask : 0;
        if (c.shift) {
            ASSERT_EQ(replay(SHIFT_L, 0, true), nullptr);
        }
        ASSERT_EQ(replay(c.keycode, state, true), nullptr);
        // The character's own press: the target's state then.
        XSync(target(), False);
        recorder_->sync();
        const RecordedEvent* press = nullptr;
        for (const RecordedEvent& e : recorder_->events())
            if (e.type == KeyPress && !e.text.empty())
                press = &e;
        ASSERT_NE(press, nullptr);
        EXPECT_EQ(press->text, c.text);
        EXPECT_EQ(press->state & 0xff, c.state);
        if (c.shiftReleasedFirst) {
            ASSERT_EQ(replay(SHIFT_L, ShiftMask, false), nullptr);
            ASSERT_EQ(replay(c.keycode, 0, false), nullptr);
        } else {
            ASSERT_EQ(replay(c.keycode, state, false), nullptr);
            if (c.shift) {
                ASSERT_EQ(replay(SHIFT_L, ShiftMask, false), nullptr);
            }
        }
        EXPECT_EQ(stepsSince(), c.steps);
        expectNothingHeld();
    }
}

TEST_F(KeysymTyping, TextTypesEachCharacterAndStopsAtTheFirstError) {
    std::string text;
    ASSERT_EQ(injectTypeUtf8Text(target(), DEVICE_KEYBOARD, "yz@Z#\xc3\xa4|"), nullptr);
    stepsSince(&text);
    EXPECT_EQ(text, "yz@Z#\xe4|"); // XLookupString's Latin-1
    expectNothingHeld();

    text.clear();
    ASSERT_EQ(injectTypeLatin1Text(target(), DEVICE_KEYBOARD, "a\xe4Y\t"), nullptr);
    stepsSince(&text);
    EXPECT_EQ(text, "a\xe4Y\t");
    expectNothingHeld();

    // The de map has no key for C with cedilla: what came before it is typed, nothing after.
    const std::pair<const char*, const char* (*)(Display*, int, const char*)> stopping[] = {
        {"ab\xc3\x87"
         "c",
         injectTypeUtf8Text},
        {"ab\xc7"
         "c",
         injectTypeLatin1Text},
    };
    for (const auto& [typed, type] : stopping) {
        SCOPED_TRACE(typed);
        text.clear();
        const char* error = type(target(), DEVICE_KEYBOARD, typed);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(std::string(error), onTarget("No keysym 'Ccedilla' in keyboard mapping"));
        stepsSince(&text);
        EXPECT_EQ(text, "ab");
    }

    // An invalid sequence ends the text.
    text.clear();
    ASSERT_EQ(injectTypeUtf8Text(target(), DEVICE_KEYBOARD, "x\xc1\x81y"), nullptr);
    stepsSince(&text);
    EXPECT_EQ(text, "x");
    expectNothingHeld();
}

TEST_F(KeysymTyping, MissingKeysymGivesTheTextAndSendsNothing) {
    stepsSince();
    const char* error = injectKeysym(target(), DEVICE_KEYBOARD, XK_Greek_alpha, 1);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error), onTarget("No keysym 'Greek_alpha' in keyboard mapping"));
    EXPECT_EQ(stepsSince(), std::vector<KeyStep>{});
    expectNothingHeld();
}

TEST_F(KeysymTyping, ModifierKeysymsAreHeldLogicallyThroughTheTargetsOwnKey) {
    Target* t = nullptr;
    // Shift_R of the master: the target's Shift row has Shift_L first.
    ASSERT_EQ(replay(62, 0, true), nullptr);
    t = targetFind(target());
    EXPECT_EQ(t->slots[DEVICE_KEYBOARD].logicalModifiers, unsigned(ShiftMask));
    EXPECT_EQ(stepsSince(), std::vector<KeyStep>{P(SHIFT_L)});
    EXPECT_EQ(modifierState(), unsigned(ShiftMask));
    EXPECT_EQ(t->keyPressCount[SHIFT_L], 1);
    ASSERT_EQ(replay(62, ShiftMask, false), nullptr);
    EXPECT_EQ(stepsSince(), std::vector<KeyStep>{R(SHIFT_L)});
    expectNothingHeld();

    // Released keys leave no logical modifier behind: the next key goes without Shift.
    ASSERT_EQ(replay(SHIFT_L, 0, true), nullptr);
    ASSERT_EQ(injectReleaseKeys(target(), DEVICE_KEYBOARD), nullptr);
    EXPECT_EQ(stepsSince(), (std::vector<KeyStep>{P(SHIFT_L), R(SHIFT_L)}));
    expectNothingHeld();
    std::string text;
    ASSERT_EQ(injectTypeKeysym(target(), DEVICE_KEYBOARD, XK_a), nullptr);
    EXPECT_EQ(stepsSince(&text), (std::vector<KeyStep>{P(38), R(38)}));
    EXPECT_EQ(text, "a");
}

TEST_F(KeysymTyping, LockKeysToggleTheirModifier) {
    // Caps_Lock replayed: its press switches Lock on, its release off; the key never stays down.
    ASSERT_EQ(injectKeysymPress(target(), DEVICE_KEYBOARD, XK_Caps_Lock), nullptr);
    EXPECT_EQ(modifierState(), unsigned(LockMask));
    EXPECT_EQ(stepsSince(), (std::vector<KeyStep>{P(CAPS_LOCK), R(CAPS_LOCK)}));
    ASSERT_EQ(injectKeysymRelease(target(), DEVICE_KEYBOARD, XK_Caps_Lock), nullptr);
    EXPECT_EQ(modifierState(), 0u);
    EXPECT_EQ(stepsSince(), (std::vector<KeyStep>{P(CAPS_LOCK), R(CAPS_LOCK)}));
    expectNothingHeld();

    // Caps Lock switched on at the target itself: "a" still types "a", "A" types "A".
    Display* o = observer_->display();
    XTestFakeKeyEvent(o, CAPS_LOCK, True, CurrentTime);
    XTestFakeKeyEvent(o, CAPS_LOCK, False, CurrentTime);
    XSync(o, False);
    ASSERT_EQ(modifierState(), unsigned(LockMask));
    stepsSince();
    std::string text;
    ASSERT_EQ(injectTypeKeysym(target(), DEVICE_KEYBOARD, XK_a), nullptr);
    ASSERT_EQ(injectTypeKeysym(target(), DEVICE_KEYBOARD, XK_A), nullptr);
    stepsSince(&text);
    EXPECT_EQ(text, "aA");
    expectNothingHeld(false);
    EXPECT_EQ(targetFind(target())->keyPressCount[CAPS_LOCK], -1);
}

TEST_F(KeysymTyping, CharactersAndKeysymsPressedAndReleasedApart) {
    ASSERT_EQ(injectCharPress(target(), DEVICE_KEYBOARD, 'Z'), nullptr);
    XSync(target(), False);
    EXPECT_EQ(observer_->keysDown(), (std::vector<unsigned>{29, SHIFT_L}));
    ASSERT_EQ(injectCharRelease(target(), DEVICE_KEYBOARD, 'Z'), nullptr);
    expectNothingHeld();
    ASSERT_EQ(injectKeysymPress(target(), DEVICE_KEYBOARD, XK_at), nullptr);
    XSync(target(), False);
    EXPECT_EQ(observer_->keysDown(), (std::vector<unsigned>{24, LEVEL3}));
    ASSERT_EQ(injectKeysymRelease(target(), DEVICE_KEYBOARD, XK_at), nullptr);
    expectNothingHeld();
    std::string text;
    ASSERT_EQ(injectTypeChar(target(), DEVICE_KEYBOARD, 10), nullptr); // Return
    EXPECT_EQ(stepsSince(&text).back(), R(36));
    EXPECT_EQ(text.back(), '\r');
}

TEST_F(KeysymTyping, SetModifiersPressesAndReleasesRowByRow) {
    struct Case {
        const char* name;
        unsigned wanted;
        std::vector<KeyStep> steps;
        unsigned state;
    };
    const Case cases[] = {
        {"Shift and Control",
         ShiftMask | ControlMask,
         {P(SHIFT_L), P(37)},
         ShiftMask | ControlMask},
        {"Control to Mod1 and Mod5",
         Mod1Mask | Mod5Mask,
         {R(SHIFT_L), R(37), P(64), P(LEVEL3)},
         Mod1Mask | Mod5Mask},
        {"Lock on", LockMask, {R(64), R(LEVEL3), P(CAPS_LOCK), R(CAPS_LOCK)}, LockMask},
        {"all off", 0, {P(CAPS_LOCK), R(CAPS_LOCK)}, 0},
        {"nothing to do", 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(injectSetModifiers(target(), DEVICE_KEYBOARD, c.wanted, nullptr), nullptr);
        EXPECT_EQ(stepsSince(), c.steps);
        EXPECT_EQ(modifierState(), c.state);
        EXPECT_EQ(targetFind(target())->slots[DEVICE_KEYBOARD].modifierState, c.wanted);
    }
}

// Holding Mode_switch selects the second group without any modifier bit; reconciling to no
// modifiers counts that group as the Mod5 row and lets go of the key holding it.
TEST(KeysymGroups, SecondGroupIsReleasedWithTheModifierRowThatHoldsIt) {
    Watchdog watchdog(60);
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_TRUE(server.setKeyboardLayout("us,de"));
    Connection connection(server.displayName());
    ASSERT_EQ(connection.error, nullptr) << connection.error;
    Observer observer(server.displayName());
    ASSERT_TRUE(observer.ok());
    XTestFakeKeyEvent(observer.display(), MODE_SWITCH, True, CurrentTime);
    XSync(observer.display(), False);
    ASSERT_EQ(observer.pointer()->mask & KEYMAP_STATE_MASK, 0x2000u);

    // The Mode_switch key counts as pressed for the release, so it is the one chosen.
    int8_t counts[TARGET_KEYCODE_COUNT] = {};
    counts[MODE_SWITCH] = 1;
    ASSERT_EQ(injectSetModifiers(connection.display, DEVICE_KEYBOARD, 0, counts), nullptr);
    XSync(connection.display, False);
    EXPECT_EQ(observer.pointer()->mask & KEYMAP_STATE_MASK, 0u);
    EXPECT_EQ(observer.keysDown(), std::vector<unsigned>{});
    EXPECT_EQ(counts[MODE_SWITCH], 0);
}

namespace {

// A target with the given layouts, a focused recorder window and an observer on it.
struct LayoutTarget {
    explicit LayoutTarget(const char* layout) {
        EXPECT_TRUE(server.ok()) << server.error();
        EXPECT_TRUE(server.setKeyboardLayout(layout)) << layout;
        connection = std::make_unique<Connection>(server.displayName());
        recorder = std::make_unique<EventRecorder>(server.displayName());
        observer = std::make_unique<Observer>(server.displayName());
        EXPECT_EQ(connection->error, nullptr) << connection->error;
        EXPECT_TRUE(recorder->ok());
        EXPECT_TRUE(observer->ok());
        targetSetParam(display(), PARAM_DELAY_SCALE_PERCENT, 0);
    }
    Display* display() const { return connection->display; }

    // The keysyms of the key presses the recorder got since the last call, as its own connection
    // looks them up in the state each press came with.
    std::vector<KeySym> pressesSince() {
        XSync(display(), False);
        recorder->sync();
        std::vector<KeySym> keysyms;
        for (; seen < recorder->events().size(); seen++) {
            const RecordedEvent& e = recorder->events()[seen];
            if (e.type == KeyPress)
                keysyms.push_back(e.keysym);
        }
        return keysyms;
    }

    // No key down, no modifier or group, and no press left counted.
    void expectNothingHeld() const {
        XSync(display(), False);
        EXPECT_EQ(observer->keysDown(), std::vector<unsigned>{});
        EXPECT_EQ(observer->pointer()->mask & KEYMAP_STATE_MASK, 0u);
        Target* t = targetFind(display());
        ASSERT_NE(t, nullptr);
        for (int keycode = 0; keycode < TARGET_KEYCODE_COUNT; keycode++)
            EXPECT_EQ(t->keyPressCount[keycode], 0) << keycode;
    }

    Watchdog watchdog{120};
    XvfbServer server;
    std::unique_ptr<Connection> connection;
    std::unique_ptr<EventRecorder> recorder;
    std::unique_ptr<Observer> observer;
    size_t seen = 0;
};

} // namespace

// The key of a second-group keysym yields another keysym in the first group (';' for
// Cyrillic_zhe on us,ru): it is typed with the group key held, and where no group the keymap
// offers yields it (the third), nothing is sent.
TEST(KeysymGroups, SecondGroupKeysymsAreTypedWithTheGroupKeyHeld) {
    LayoutTarget target("us,ru");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    struct Case {
        KeySym keysym;
        std::vector<KeySym> presses; // at the recorder, the group key's own press included
    };
    const Case cases[] = {
        {XK_Cyrillic_zhe, {XK_Mode_switch, XK_Cyrillic_zhe}},
        {XK_Cyrillic_ZHE, {XK_Shift_L, XK_Mode_switch, XK_Cyrillic_ZHE}},
        {XK_semicolon, {XK_semicolon}}, // the same key in the first group, without the group key
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(keymapKeysymName(c.keysym));
        ASSERT_EQ(injectTypeKeysym(target.display(), DEVICE_KEYBOARD, c.keysym), nullptr);
        EXPECT_EQ(target.pressesSince(), c.presses);
        target.expectNothingHeld();
    }

    // Pressed and released apart: the group holds while the key is down, and a first-group key
    // pressed meanwhile lets go of it; also when the modifier state is read from the server only
    // once.
    for (int cached : {0, 1}) {
        SCOPED_TRACE(cached);
        targetSetParam(target.display(), PARAM_CACHE_MODIFIER_STATE, cached);
        ASSERT_EQ(injectKeysymPress(target.display(), DEVICE_KEYBOARD, XK_Cyrillic_ZHE), nullptr);
        XSync(target.display(), False);
        EXPECT_EQ(target.observer->pointer()->mask & KEYMAP_STATE_MASK, 0x2001u);
        ASSERT_EQ(injectKeysymPress(target.display(), DEVICE_KEYBOARD, XK_a), nullptr);
        ASSERT_EQ(injectKeysymRelease(target.display(), DEVICE_KEYBOARD, XK_a), nullptr);
        ASSERT_EQ(injectKeysymRelease(target.display(), DEVICE_KEYBOARD, XK_Cyrillic_ZHE), nullptr);
        EXPECT_EQ(target.pressesSince(),
                  (std::vector<KeySym>{XK_Shift_L, XK_Mode_switch, XK_Cyrillic_ZHE, XK_a}));
        target.expectNothingHeld();
    }

    LayoutTarget third("us,de,ru");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const char* error = injectTypeKeysym(third.display(), DEVICE_KEYBOARD, XK_Cyrillic_zhe);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error), "No keysym 'Cyrillic_zhe' in keyboard mapping on display " +
                                      third.server.displayName());
    XSync(third.display(), False);
    third.recorder->sync();
    EXPECT_EQ(third.recorder->events().size(), 0u);
    third.expectNothingHeld();
}

// Characters whose Unicode keysym a legacy keymap lacks go as its legacy keysym.
TEST(KeysymGroups, TextOnLegacyKeymapsTypesEveryCharacter) {
    struct Case {
        const char* layout;
        const char* text;
        std::vector<KeySym> presses;
    };
    const Case cases[] = {
        {"ru", "\xd0\xb6\xd0\x96", {XK_Cyrillic_zhe, XK_Shift_L, XK_Cyrillic_ZHE}},
        {"us,ru", "a\xd0\xb6", {XK_a, XK_Mode_switch, XK_Cyrillic_zhe}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        LayoutTarget target(c.layout);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_EQ(injectTypeUtf8Text(target.display(), DEVICE_KEYBOARD, c.text), nullptr);
        EXPECT_EQ(target.pressesSince(), c.presses);
        target.expectNothingHeld();
        // Pressed and released apart, as characters.
        ASSERT_EQ(injectCharPress(target.display(), DEVICE_KEYBOARD, 0x436), nullptr);
        ASSERT_EQ(injectCharRelease(target.display(), DEVICE_KEYBOARD, 0x436), nullptr);
        EXPECT_EQ(target.pressesSince().back(), XK_Cyrillic_zhe);
        target.expectNothingHeld();
    }
}

// AltGr held on a de master is held on the us target's level-three key, but let go under a key
// that yields its keysym without it, as Shift is; it comes back for what the user still holds.
TEST(KeysymLevels, ALevelKeyTheTargetsKeyDoesNotNeedIsLetGoUnderIt) {
    XvfbServer masterServer;
    ASSERT_TRUE(masterServer.ok()) << masterServer.error();
    ASSERT_TRUE(masterServer.setKeyboardLayout("de"));
    Connection master(masterServer.displayName());
    ASSERT_EQ(master.error, nullptr) << master.error;
    LayoutTarget target("us");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    // The us layout's keycodes.
    constexpr unsigned US_SHIFT_L = 50;
    constexpr unsigned US_LEVEL3 = 92;
    const unsigned altGr = XKeysymToKeycode(master.display, XK_ISO_Level3_Shift);
    ASSERT_NE(altGr, 0u);
    auto replay = [&](unsigned keycode, unsigned state, bool press) {
        KeySym keysym = keymapKeysymFor(master.display, DEVICE_KEYBOARD, keycode, state, press);
        return injectKeysym(target.display(), DEVICE_KEYBOARD, keysym, press ? 1 : 0);
    };
    struct Case {
        const char* text;
        unsigned keycode; // on the de master, typed with AltGr
        unsigned state;   // the target's modifiers under the character
        std::vector<KeyStep> steps;
    };
    const Case cases[] = {
        {"]", 18, 0, {P(US_LEVEL3), R(US_LEVEL3), P(35), R(35), P(US_LEVEL3), R(US_LEVEL3)}},
        {"\\", 20, 0, {P(US_LEVEL3), R(US_LEVEL3), P(51), R(51), P(US_LEVEL3), R(US_LEVEL3)}},
        {"@",
         24,
         ShiftMask,
         {P(US_LEVEL3), R(US_LEVEL3), P(US_SHIFT_L), P(11), R(11), R(US_SHIFT_L), P(US_LEVEL3),
          R(US_LEVEL3)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        target.recorder->sync();
        const size_t mark = target.recorder->events().size();
        ASSERT_EQ(replay(altGr, 0, true), nullptr);
        ASSERT_EQ(replay(c.keycode, Mod5Mask, true), nullptr);
        ASSERT_EQ(replay(c.keycode, Mod5Mask, false), nullptr);
        ASSERT_EQ(replay(altGr, Mod5Mask, false), nullptr);
        XSync(target.display(), False);
        target.recorder->sync();
        std::vector<KeyStep> steps;
        const RecordedEvent* character = nullptr;
        for (size_t i = mark; i < target.recorder->events().size(); i++) {
            const RecordedEvent& e = target.recorder->events()[i];
            steps.emplace_back(e.type == KeyPress, e.detail);
            if (e.type == KeyPress && e.detail != US_LEVEL3 && e.detail != US_SHIFT_L)
                character = &e;
        }
        EXPECT_EQ(steps, c.steps);
        ASSERT_NE(character, nullptr);
        EXPECT_EQ(character->text, c.text);
        EXPECT_EQ(character->state & 0xff, c.state);
        target.expectNothingHeld();
    }
}
