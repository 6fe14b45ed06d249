// Keysym injection across keyboard maps: keys of a us-layout master replayed as keysyms onto a
// de-layout Xvfb, seen by a recording window there with the text they type and the modifier keys
// pressed and released around them; lock keys, the second keyboard group, logical modifiers,
// missing keysyms and text typing.
// The harness and the standard headers come first.
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tillerlib/keysym.h"

#include "tillerlib/display.h"
#include "tillerlib/inject.h"
#include "tillerlib/keymap.h"
#include "tillerlib/keystate.h"
#include "tillerlib/sparekeys.h"
#include "tillerlib/target.h"

#include "support/xtestsupport.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/Xproto.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <X11/extensions/xtestproto.h>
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
    ErrorText replay(unsigned keycode, unsigned state, bool press) {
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
        const KeyState* keys = keyStateOf(target());
        ASSERT_NE(keys, nullptr);
        EXPECT_EQ(keys->logicalModifiers[DEVICE_KEYBOARD], 0u);
        for (int keycode = 0; countsZero && keycode < TARGET_KEYCODE_COUNT; keycode++)
            EXPECT_EQ(keys->keyPressCount[keycode], 0) << keycode;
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

    // The de map has no key for C with cedilla, and no spare keycode is left to lend: what came
    // before it is typed, nothing after.
    ASSERT_GT(xharness::fillSpareKeycodes(observer_->display()), 0);
    const std::pair<const char*, ErrorText (*)(Display*, int, const char*)> stopping[] = {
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
        ErrorText error = type(target(), DEVICE_KEYBOARD, typed);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(std::string(error.c_str()), onTarget("No keysym 'Ccedilla' in keyboard mapping"));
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

TEST_F(KeysymTyping, AKeysymWithoutKeyOrSpareKeycodeGivesTheTextAndSendsNothing) {
    ASSERT_GT(xharness::fillSpareKeycodes(observer_->display()), 0);
    stepsSince();
    ErrorText error = injectKeysym(target(), DEVICE_KEYBOARD, XK_Greek_alpha, 1);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error.c_str()), onTarget("No keysym 'Greek_alpha' in keyboard mapping"));
    EXPECT_EQ(stepsSince(), std::vector<KeyStep>{});
    expectNothingHeld();
}

TEST_F(KeysymTyping, ModifierKeysymsAreHeldLogicallyThroughTheTargetsOwnKey) {
    // Shift_R of the master: the target's Shift row has Shift_L first.
    ASSERT_EQ(replay(62, 0, true), nullptr);
    const KeyState* keys = keyStateOf(target());
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys->logicalModifiers[DEVICE_KEYBOARD], unsigned(ShiftMask));
    EXPECT_EQ(stepsSince(), std::vector<KeyStep>{P(SHIFT_L)});
    EXPECT_EQ(modifierState(), unsigned(ShiftMask));
    EXPECT_EQ(keys->keyPressCount[SHIFT_L], 1);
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
    EXPECT_EQ(keyStateOf(target())->keyPressCount[CAPS_LOCK], -1);
}

namespace {

// The requests one client of a server sends, as the server's RECORD extension tells them: what a
// slow link would cost is seen without slowing anything.
class RequestRecord {
  public:
    RequestRecord(const std::string& name, Display* client)
        : control_(xharness::openDisplay(name)), data_(xharness::openDisplay(name)),
          base_(displayResourceBase(client)) {
        if (!control_ || !data_)
            return;
        XRecordRange* range = XRecordAllocRange();
        range->core_requests.first = 1;
        range->core_requests.last = 127;
        range->ext_requests.ext_major.first = 128;
        range->ext_requests.ext_major.last = 255;
        range->ext_requests.ext_minor.first = 0;
        range->ext_requests.ext_minor.last = 0xffff;
        XRecordClientSpec all = XRecordAllClients;
        context_ = XRecordCreateContext(control_.get(), 0, &all, 1, &range, 1);
        XFree(range);
        XSync(control_.get(), False);
        int opcode = 0, event = 0, error = 0;
        XQueryExtension(control_.get(), "XTEST", &opcode, &event, &error);
        xtest_ = opcode;
        XRecordEnableContextAsync(data_.get(), context_, onData, reinterpret_cast<XPointer>(this));
        XFlush(data_.get());
    }
    ~RequestRecord() {
        if (context_) {
            XRecordDisableContext(control_.get(), context_);
            XSync(control_.get(), False);
        }
    }

    // The client's requests other than XTEST's fake input, up to its next sync; false when the
    // sync's request did not come within the bound.
    bool requestsUntilSync(std::vector<std::pair<int, int>>* others) {
        for (int round = 0; round < 200 && !synced_; round++) {
            XRecordProcessReplies(data_.get());
            if (!synced_)
                usleep(20000);
        }
        *others = others_;
        return synced_;
    }
    int fakeInputs() const { return fakeInputs_; }

  private:
    static void onData(XPointer closure, XRecordInterceptData* data) {
        auto* self = reinterpret_cast<RequestRecord*>(closure);
        if (data->category == XRecordFromClient && data->id_base == self->base_ &&
            data->data_len > 0 && !self->synced_) {
            const int major = data->data[0], minor = data->data[1];
            if (major == X_GetInputFocus)
                self->synced_ = true;
            else if (major == self->xtest_ && minor == X_XTestFakeInput)
                self->fakeInputs_++;
            else
                self->others_.emplace_back(major, minor);
        }
        XRecordFreeData(data);
    }

    xharness::DisplayPtr control_;
    xharness::DisplayPtr data_;
    unsigned long base_;
    XRecordContext context_ = 0;
    int xtest_ = 0;
    bool synced_ = false;
    int fakeInputs_ = 0;
    std::vector<std::pair<int, int>> others_;
};

} // namespace

// Once the target's state is known, a typed key sends its fake input and nothing that waits for
// an answer; the state a user of the target sets meanwhile is still reconciled.
TEST_F(KeysymTyping, KeysAskTheTargetNothingAndItsUsersModifiersStillCount) {
    // The first keys read the state and the maps once.
    ASSERT_EQ(injectTypeKeysym(target(), DEVICE_KEYBOARD, XK_y), nullptr);
    ASSERT_EQ(injectTypeKeysym(target(), DEVICE_KEYBOARD, XK_Z), nullptr);
    XSync(target(), False);
    stepsSince();
    {
        RequestRecord record(targetServer_.displayName(), target());
        for (int i = 0; i < 10; i++) {
            ASSERT_EQ(injectTypeKeysym(target(), DEVICE_KEYBOARD, XK_y), nullptr);
            ASSERT_EQ(injectTypeKeysym(target(), DEVICE_KEYBOARD, XK_Z), nullptr);
        }
        XSync(target(), False);
        std::vector<std::pair<int, int>> others;
        ASSERT_TRUE(record.requestsUntilSync(&others));
        EXPECT_EQ(others, (std::vector<std::pair<int, int>>{}));
        // y: press, release; Z: Shift, press, release, Shift.
        EXPECT_EQ(record.fakeInputs(), 10 * 2 + 10 * 4);
    }
    std::string text;
    stepsSince(&text);
    EXPECT_EQ(text, "yZyZyZyZyZyZyZyZyZyZ");

    // Shift pressed at the target by another client (its state read on the connection, as the
    // program's loop reads it): a "y" lets it go for the key; a "Z" uses it, presses no Shift of
    // its own and reconciles to what is held logically afterwards, none.
    Display* o = observer_->display();
    for (KeySym keysym : {KeySym(XK_y), KeySym(XK_Z)}) {
        SCOPED_TRACE(XKeysymToString(keysym));
        XTestFakeKeyEvent(o, SHIFT_L, True, CurrentTime);
        XSync(o, False);
        XSync(target(), False);
        ASSERT_EQ(injectTypeKeysym(target(), DEVICE_KEYBOARD, keysym), nullptr);
        text.clear();
        const std::vector<KeyStep> steps = stepsSince(&text);
        if (keysym == XK_y) {
            EXPECT_EQ(steps, (std::vector<KeyStep>{P(SHIFT_L), R(SHIFT_L), P(52), R(52)}));
            EXPECT_EQ(text, "y");
        } else {
            EXPECT_EQ(steps, (std::vector<KeyStep>{P(SHIFT_L), P(29), R(29), R(SHIFT_L)}));
            EXPECT_EQ(text, "Z");
        }
        EXPECT_EQ(modifierState(), 0u);
        EXPECT_EQ(observer_->keysDown(), std::vector<unsigned>{});
    }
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
        EXPECT_EQ(keymapRecordOf(target())->modifierState[DEVICE_KEYBOARD], c.wanted);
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

    // A key press the recorder got: its key, state and keysym as the target's map shows them now.
    struct Press {
        unsigned keycode;
        unsigned state;
        KeySym keysym;
    };
    // The presses of other keys than modifier keys since the last call, each looked up in the
    // target's map as it is now: right after its key was typed, what the press meant.
    std::vector<Press> keyPressesNow() {
        XSync(display(), False);
        recorder->sync();
        const xharness::KeyboardMapping mapping = observer->keyboardMapping();
        std::vector<Press> presses;
        for (; seen < recorder->events().size(); seen++) {
            const RecordedEvent& e = recorder->events()[seen];
            if (e.type != KeyPress ||
                std::count(mapping.modifiers.begin(), mapping.modifiers.end(), e.detail) > 0)
                continue;
            presses.push_back({e.detail, e.state, observer->keysymNow(e.detail, e.state)});
        }
        return presses;
    }
    // Types keysym; the keycode its one press went to when that press means keysym, else 0.
    unsigned typeAndSee(KeySym keysym) {
        if (injectTypeKeysym(display(), DEVICE_KEYBOARD, keysym) != nullptr)
            return 0;
        std::vector<Press> presses = keyPressesNow();
        return presses.size() == 1 && presses[0].keysym == keysym ? presses[0].keycode : 0;
    }

    // No key down, no modifier or group, and no press left counted.
    void expectNothingHeld() const {
        XSync(display(), False);
        EXPECT_EQ(observer->keysDown(), std::vector<unsigned>{});
        EXPECT_EQ(observer->pointer()->mask & KEYMAP_STATE_MASK, 0u);
        const KeyState* keys = keyStateOf(display());
        ASSERT_NE(keys, nullptr);
        for (int keycode = 0; keycode < TARGET_KEYCODE_COUNT; keycode++)
            EXPECT_EQ(keys->keyPressCount[keycode], 0) << keycode;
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

    // Where no group the keymap offers yields it (the third), it goes through a spare keycode;
    // with none left, nothing is sent.
    LayoutTarget third("us,de,ru");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const unsigned lent = third.typeAndSee(XK_Cyrillic_zhe);
    EXPECT_NE(lent, 0u);
    EXPECT_NE(lent, XKeysymToKeycode(third.observer->display(), XK_semicolon));
    ASSERT_EQ(injectReleaseKeys(third.display(), DEVICE_KEYBOARD), nullptr);
    ASSERT_GT(xharness::fillSpareKeycodes(third.observer->display()), 0);
    third.recorder->sync();
    third.seen = third.recorder->events().size();
    ErrorText error = injectTypeKeysym(third.display(), DEVICE_KEYBOARD, XK_Cyrillic_zhe);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error.c_str()),
              "No keysym 'Cyrillic_zhe' in keyboard mapping on display " +
                  third.server.displayName());
    XSync(third.display(), False);
    third.recorder->sync();
    EXPECT_EQ(third.recorder->events().size(), third.seen);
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

namespace {

// Hands every MappingNotify that reached display to the library, as the program's handler does.
void handMappingsToLibrary(Display* display) {
    XSync(display, False);
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MappingNotify) {
            keymapOnMappingNotify(&event);
            spareKeysOnMappingNotify(&event.xmapping);
        }
    }
}

// Whether keycode has no keysym in the mapping.
bool emptyKeycode(const xharness::KeyboardMapping& mapping, unsigned keycode) {
    const size_t rows = mapping.keysyms.size() / static_cast<size_t>(mapping.keysymsPerKeycode);
    if (keycode < static_cast<unsigned>(mapping.firstKeycode) ||
        keycode - static_cast<unsigned>(mapping.firstKeycode) >= rows)
        return false;
    auto row = mapping.keysyms.begin() +
               static_cast<long>(keycode - static_cast<unsigned>(mapping.firstKeycode)) *
                   mapping.keysymsPerKeycode;
    return std::all_of(row, row + mapping.keysymsPerKeycode,
                       [](xharness::XId keysym) { return keysym == NoSymbol; });
}

// Keysyms no layout here has.
constexpr KeySym GREEK[] = {
    XK_Greek_alpha, XK_Greek_beta,  XK_Greek_gamma, XK_Greek_delta, XK_Greek_epsilon, XK_Greek_zeta,
    XK_Greek_eta,   XK_Greek_theta, XK_Greek_iota,  XK_Greek_kappa, XK_Greek_lamda,
};
static_assert(sizeof GREEK / sizeof GREEK[0] >= SPARE_KEY_COUNT + 3);

} // namespace

// Every printable ASCII keysym and the dead keys, typed onto a de and a us target, arrive as
// themselves; what a layout lacks goes through spare keycodes, which go back once the keys are
// released, leaving the mapping as it was.
TEST(SpareKeycodes, EveryPrintableCharacterAndDeadKeyArrivesOnEitherLayout) {
    std::vector<KeySym> keysyms;
    for (KeySym keysym = 0x21; keysym <= 0x7e; keysym++)
        keysyms.push_back(keysym);
    for (KeySym keysym : {XK_dead_circumflex, XK_dead_grave, XK_dead_acute, XK_dead_tilde,
                          XK_dead_diaeresis, XK_dead_cedilla, XK_dead_abovering, XK_dead_caron})
        keysyms.push_back(keysym);
    for (const char* layout : {"de", "us"}) {
        SCOPED_TRACE(layout);
        LayoutTarget target(layout);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const xharness::KeyboardMapping before = target.observer->keyboardMapping();
        std::vector<std::string> lost;
        for (KeySym keysym : keysyms)
            if (!target.typeAndSee(keysym))
                lost.push_back(keymapKeysymName(keysym));
        EXPECT_EQ(lost, std::vector<std::string>{});
        target.expectNothingHeld();
        ASSERT_EQ(injectReleaseKeys(target.display(), DEVICE_KEYBOARD), nullptr);
        EXPECT_TRUE(target.observer->keyboardMapping() == before);
    }
}

// At most SPARE_KEY_COUNT keycodes are lent: a keysym still bound is typed on its keycode again
// without a change of the mapping, a new one takes the keycode used least recently, and a keysym
// whose keycode went to another one is bound anew, never typed on its old keycode.
TEST(SpareKeycodes, ThePoolReusesTheLeastRecentlyUsedKeycode) {
    LayoutTarget target("us");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const xharness::KeyboardMapping start = target.observer->keyboardMapping();
    std::vector<unsigned> lent;
    for (int i = 0; i < SPARE_KEY_COUNT; i++) {
        lent.push_back(target.typeAndSee(GREEK[i]));
        ASSERT_NE(lent.back(), 0u) << keymapKeysymName(GREEK[i]);
        EXPECT_TRUE(emptyKeycode(start, lent.back()));
    }
    EXPECT_EQ(std::set<unsigned>(lent.begin(), lent.end()).size(), lent.size());

    const xharness::KeyboardMapping full = target.observer->keyboardMapping();
    EXPECT_EQ(target.typeAndSee(GREEK[0]), lent[0]);
    EXPECT_TRUE(target.observer->keyboardMapping() == full) << "alpha was bound already";
    // alpha was used again since: beta's keycode goes first, then gamma's. beta comes right
    // after its keycode went, before our copy of the mapping can have heard of it (nothing reads
    // from the server in between while the modifier state is read only once).
    targetSetParam(target.display(), PARAM_CACHE_MODIFIER_STATE, 1);
    ASSERT_EQ(keymapModifierState(target.display(), DEVICE_KEYBOARD), 0u);
    ASSERT_EQ(injectTypeKeysym(target.display(), DEVICE_KEYBOARD, GREEK[SPARE_KEY_COUNT]), nullptr);
    ASSERT_EQ(injectTypeKeysym(target.display(), DEVICE_KEYBOARD, GREEK[1]), nullptr);
    const std::vector<LayoutTarget::Press> presses = target.keyPressesNow();
    ASSERT_EQ(presses.size(), 2u);
    EXPECT_EQ(presses[0].keycode, lent[1]);
    EXPECT_EQ(presses[0].keysym, GREEK[SPARE_KEY_COUNT]);
    EXPECT_EQ(presses[1].keycode, lent[2]);
    EXPECT_EQ(presses[1].keysym, GREEK[1]);
    targetSetParam(target.display(), PARAM_CACHE_MODIFIER_STATE, 0);
    EXPECT_EQ(target.typeAndSee(GREEK[2]), lent[3]);

    int greek = 0;
    const xharness::KeyboardMapping now = target.observer->keyboardMapping();
    for (xharness::XId keysym : now.keysyms)
        greek += std::count(std::begin(GREEK), std::end(GREEK), keysym) > 0 ? 1 : 0;
    EXPECT_LE(greek, SPARE_KEY_COUNT * now.keysymsPerKeycode);
    target.expectNothingHeld();
    ASSERT_EQ(injectReleaseKeys(target.display(), DEVICE_KEYBOARD), nullptr);
    EXPECT_TRUE(target.observer->keyboardMapping() == start);

    // Typed again at once, with nothing else read from the server: bound anew.
    targetSetParam(target.display(), PARAM_CACHE_MODIFIER_STATE, 1);
    ASSERT_EQ(keymapModifierState(target.display(), DEVICE_KEYBOARD), 0u);
    ASSERT_EQ(injectTypeKeysym(target.display(), DEVICE_KEYBOARD, XK_Greek_alpha), nullptr);
    const std::vector<LayoutTarget::Press> afterwards = target.keyPressesNow();
    ASSERT_EQ(afterwards.size(), 1u);
    EXPECT_EQ(afterwards[0].keysym, static_cast<KeySym>(XK_Greek_alpha));
    ASSERT_EQ(injectReleaseKeys(target.display(), DEVICE_KEYBOARD), nullptr);
    EXPECT_TRUE(target.observer->keyboardMapping() == start);
}

// A spare keycode held down keeps its keysym, also through a give-back, and its release goes to
// it; when every lent keycode is held, a new keysym gets the library's text and sends nothing.
TEST(SpareKeycodes, AHeldSpareKeycodeIsNeitherReboundNorGivenBack) {
    LayoutTarget target("us");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    Display* d = target.display();
    const xharness::KeyboardMapping start = target.observer->keyboardMapping();
    ASSERT_EQ(injectKeysymPress(d, DEVICE_KEYBOARD, XK_Greek_alpha), nullptr);
    std::vector<LayoutTarget::Press> presses = target.keyPressesNow();
    ASSERT_EQ(presses.size(), 1u);
    ASSERT_EQ(presses[0].keysym, static_cast<KeySym>(XK_Greek_alpha));
    const unsigned held = presses[0].keycode;
    for (int i = 1; i <= SPARE_KEY_COUNT; i++) {
        unsigned keycode = target.typeAndSee(GREEK[i]);
        EXPECT_NE(keycode, 0u) << keymapKeysymName(GREEK[i]);
        EXPECT_NE(keycode, held) << keymapKeysymName(GREEK[i]);
    }
    spareKeysGiveBack(d);
    EXPECT_EQ(target.observer->keysymNow(held, 0), static_cast<xharness::XId>(XK_Greek_alpha));
    EXPECT_EQ(target.observer->keysDown(), std::vector<unsigned>{held});
    const size_t mark = target.recorder->events().size();
    ASSERT_EQ(injectKeysymRelease(d, DEVICE_KEYBOARD, XK_Greek_alpha), nullptr);
    target.recorder->sync();
    ASSERT_EQ(target.recorder->events().size(), mark + 1);
    EXPECT_EQ(target.recorder->events().back().type, KeyRelease);
    EXPECT_EQ(target.recorder->events().back().detail, held);
    spareKeysGiveBack(d);
    EXPECT_TRUE(target.observer->keyboardMapping() == start);

    target.keyPressesNow();
    for (int i = 0; i < SPARE_KEY_COUNT; i++)
        ASSERT_EQ(injectKeysymPress(d, DEVICE_KEYBOARD, GREEK[i]), nullptr);
    EXPECT_EQ(target.keyPressesNow().size(), static_cast<size_t>(SPARE_KEY_COUNT));
    ErrorText error = injectKeysymPress(d, DEVICE_KEYBOARD, GREEK[SPARE_KEY_COUNT]);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error.c_str()),
              std::string("No keysym '") + keymapKeysymName(GREEK[SPARE_KEY_COUNT]) +
                  "' in keyboard mapping on display " + target.server.displayName());
    EXPECT_EQ(target.keyPressesNow().size(), 0u);
    for (int i = 0; i < SPARE_KEY_COUNT; i++)
        ASSERT_EQ(injectKeysymRelease(d, DEVICE_KEYBOARD, GREEK[i]), nullptr);
    target.expectNothingHeld();
    spareKeysGiveBack(d);
    EXPECT_TRUE(target.observer->keyboardMapping() == start);
}

// What another client makes of a lent keycode is theirs: once the change is handed to the
// library the keycode is no longer used, and nothing of it is given back, also where the change
// was never handed over; another keycode is lent in its place.
TEST(SpareKeycodes, AnotherClientsMappingOfALentKeycodeIsNeverOverwritten) {
    LayoutTarget target("us");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    Display* d = target.display();
    Display* other = target.observer->display();

    const unsigned mapped = target.typeAndSee(XK_Greek_alpha);
    ASSERT_NE(mapped, 0u);
    KeySym f20 = XK_F20;
    XChangeKeyboardMapping(other, static_cast<int>(mapped), 1, &f20, 1);
    XSync(other, False);
    handMappingsToLibrary(d);
    const unsigned again = target.typeAndSee(XK_Greek_alpha);
    EXPECT_NE(again, 0u);
    EXPECT_NE(again, mapped);

    const unsigned moved = target.typeAndSee(XK_Greek_beta);
    ASSERT_NE(moved, 0u);
    XModifierKeymap* modifiers = XGetModifierMapping(other);
    modifiers = XInsertModifiermapEntry(modifiers, static_cast<KeyCode>(moved), Mod3MapIndex);
    ASSERT_EQ(XSetModifierMapping(other, modifiers), MappingSuccess);
    XFreeModifiermap(modifiers);
    handMappingsToLibrary(d);
    // beta is a modifier of the display now; another keysym takes a keycode of its own.
    const unsigned delta = target.typeAndSee(XK_Greek_delta);
    EXPECT_NE(delta, 0u);
    EXPECT_NE(delta, moved);

    // Never handed to the library.
    const unsigned unseen = target.typeAndSee(XK_Greek_gamma);
    ASSERT_NE(unseen, 0u);
    KeySym f21 = XK_F21;
    XChangeKeyboardMapping(other, static_cast<int>(unseen), 1, &f21, 1);
    XSync(other, False);

    ASSERT_EQ(injectReleaseKeys(d, DEVICE_KEYBOARD), nullptr);
    const xharness::KeyboardMapping after = target.observer->keyboardMapping();
    EXPECT_EQ(target.observer->keysymNow(mapped, 0), static_cast<xharness::XId>(XK_F20));
    EXPECT_EQ(target.observer->keysymNow(unseen, 0), static_cast<xharness::XId>(XK_F21));
    EXPECT_EQ(target.observer->keysymNow(moved, 0), static_cast<xharness::XId>(XK_Greek_beta));
    EXPECT_TRUE(emptyKeycode(after, again));
    EXPECT_TRUE(emptyKeycode(after, delta));
}

// Only what types a character, or a dead key, goes through a spare keycode: a keysym that acts on
// a server as it is pressed (ends it, switches its screen, moves its pointer, changes its group or
// modifiers) is never bound, wherever it is missing.
TEST(SpareKeycodes, OnlyCharactersAndDeadKeysAreBound) {
    const std::pair<KeySym, bool> kinds[] = {
        {XK_a, true},
        {XK_udiaeresis, true},
        {XK_dead_circumflex, true},
        {XK_dead_greek, true},
        {XK_Greek_alpha, true},
        {XK_EuroSign, true},
        {0x100263a, true},  // a Unicode keysym
        {0x1000085, false}, // a control character
        {XK_Terminate_Server, false},
        {XK_Pointer_Button1, false},
        {0x1008fe01, false}, // XF86Switch_VT_1
        {0x1008fe20, false}, // XF86Ungrab
        {XK_ISO_Next_Group, false},
        {XK_ISO_Level3_Shift, false},
        {XK_Hyper_L, false},
        {XK_Caps_Lock, false},
        {XK_F35, false},
        {XK_BackSpace, false},
        {NoSymbol, false},
    };
    for (const auto& [keysym, typed] : kinds)
        EXPECT_EQ(spareKeyTypes(keysym), typed) << keymapKeysymName(keysym);

    LayoutTarget target("us");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const xharness::KeyboardMapping start = target.observer->keyboardMapping();
    for (KeySym keysym : {KeySym(XK_Terminate_Server), KeySym(XK_Pointer_Button1)}) {
        SCOPED_TRACE(keymapKeysymName(keysym));
        ErrorText error = injectTypeKeysym(target.display(), DEVICE_KEYBOARD, keysym);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(std::string(error.c_str()),
                  std::string("No keysym '") + keymapKeysymName(keysym) +
                      "' in keyboard mapping on display " + target.server.displayName());
    }
    EXPECT_TRUE(target.observer->keyboardMapping() == start);
    EXPECT_EQ(target.keyPressesNow().size(), 0u);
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
