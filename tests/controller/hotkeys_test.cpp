// Hotkeys on real Xvfb servers, seen from other clients: every lock combination grabbed on every
// master screen and given back, the texts of duplicate, occupied and unknown keys with nothing left
// grabbed, dispatch without the lock modifiers, the GUI hotkey on its press, the warp that waits
// until every key and button is up, the Exit hotkey's stop, and the hotkeys grabbed anew after a
// keyboard or modifier mapping change.
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "mainloop.h"
#include "remotefixture.h"
#include "servertest.h"
#include "support/child.h"

#include "controller/control.h"
#include "controller/crossing.h"
#include "controller/hotkeys.h"
#include "controller/lock.h"
#include "controller/program.h"
#include "controller/screenruntime.h"
#include "framework/events.h"
#include "runtime/logging.h"
#include "tillerlib/keymap.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_hotkeys"));

constexpr const char* kShowText = "No configuration window to show";

using mainloop::loopUntil;

using remotefixture::warpPending;

// When the main loop next runs the pending warp timer, which moves on each round it runs; -1
// while none is pending.
gint64 warpDue() {
    for (const EventSource* source = guiSourceListHead(); source != nullptr;
         source = source->next) {
        if (source->kind != EVENT_SOURCE_TIMEOUT ||
            source->timeoutCallback != controllerOnWarpTimer)
            continue;
        GSource* timer = g_main_context_find_source_by_id(nullptr, source->timeoutSourceId);
        return timer != nullptr ? g_source_get_ready_time(timer) : -1;
    }
    return -1;
}

using servertest::canGrab;

// The mask of the modifier row holding keycode, as client o reads the map; 0 when none does.
unsigned rowMaskOf(Display* o, unsigned keycode) {
    XModifierKeymap* map = XGetModifierMapping(o);
    unsigned mask = 0;
    for (int row = 0; row < 8; row++) {
        for (int i = 0; i < map->max_keypermod; i++) {
            if (map->modifiermap[row * map->max_keypermod + i] == keycode)
                mask |= 1u << row;
        }
    }
    XFreeModifiermap(map);
    return mask;
}

// Every subset of the bits of mask.
std::vector<unsigned> subsetsOf(unsigned mask) {
    std::vector<unsigned> subsets = {0};
    for (unsigned bit = 1; bit != 0 && bit <= mask; bit <<= 1) {
        if (!(mask & bit))
            continue;
        size_t count = subsets.size();
        for (size_t i = 0; i < count; i++)
            subsets.push_back(subsets[i] | bit);
    }
    return subsets;
}

// A key combination as the observer sees it.
struct Combination {
    unsigned keycode;
    unsigned modifiers;
};

class Hotkeys : public servertest::ServersTest {
  protected:
    ScreenConfig* screenOf(size_t server, int number) {
        return screenOfServer(servers_.at(server), number, config_.c.screens);
    }
    Configuration& cfg() { return config_.c; }

    // Connects and makes the runtimes: enough to grab hotkeys and offer them events.
    void prepare() {
        const char* error = connectStage();
        ASSERT_EQ(error, nullptr) << error;
    }

    // prepare, then every server watched and the configuration running on the master's first
    // screen with crossing on, its key events offered to the master screen's hotkeys.
    void run() {
        ServerConfig* m = master();
        m->inputMode = INPUT_MODE_ON_ENTER;
        m->inputReserve = 1;
        m->telepointerMode = TELEPOINTER_MODE_NEVER;
        ASSERT_NO_FATAL_FAILURE(prepare());
        config_.c.masterScreen = screenOf(0, 0);
        const char* error =
            controllerAdvance(&config_.c, STAGE_CONNECTED, STAGE_CROSSING, RUNNING_BARE);
        ASSERT_EQ(error, nullptr) << error;
        reached_ = STAGE_CROSSING;
        ASSERT_TRUE(controllerIsActive());
        ASSERT_EQ(serverAddEventHandler(m, KeyPress, onKey, this, &keyHandlers_[0]), nullptr);
        ASSERT_EQ(serverAddEventHandler(m, KeyRelease, onKey, this, &keyHandlers_[1]), nullptr);
    }

    static int onKey(ServerConfig*, XEvent* event, int, void* data) {
        auto* self = static_cast<Hotkeys*>(data);
        (event->type == KeyPress ? self->presses_ : self->releases_)++;
        screenHotkeyDispatch(self->config_.c.masterScreen, &event->xkey);
        return 0;
    }

    // Our requests have reached the servers.
    void settle() {
        for (ServerConfig* server : servers_)
            if (Display* d = serverDisplay(server))
                XSync(d, False);
    }

    // XTEST input from the observer of server i.
    unsigned keycodeOf(size_t i, KeySym keysym) {
        KeyCode code = XKeysymToKeycode(observer(i), keysym);
        EXPECT_NE(code, 0) << keysym;
        return code;
    }
    void keycode(size_t i, unsigned code, bool press) {
        XTestFakeKeyEvent(observer(i), code, press ? True : False, 0);
        XSync(observer(i), False);
    }
    void key(size_t i, KeySym keysym, bool press) { keycode(i, keycodeOf(i, keysym), press); }
    void button(size_t i, unsigned number, bool press) {
        XTestFakeButtonEvent(observer(i), number, press ? True : False, 0);
        XSync(observer(i), False);
    }
    void moveTo(size_t i, int x, int y) {
        XTestFakeMotionEvent(observer(i), 0, x, y, 0);
        XSync(observer(i), False);
    }
    xharness::PointerState pointer(size_t i) { return observers_.at(i)->pointer().value(); }
    bool pointerAt(size_t i, int x, int y) {
        xharness::PointerState state = pointer(i);
        return state.x == x && state.y == y;
    }

    // The key texts and descriptions of a screen's hotkeys, in order.
    std::vector<std::pair<std::string, std::string>> entries(ScreenConfig* screen) {
        std::vector<std::pair<std::string, std::string>> result;
        for (ScreenHotkey* entry = screen->runtime->hotkeys; entry != nullptr; entry = entry->next)
            result.emplace_back(entry->key, entry->description);
        return result;
    }

    // Every combination of the key with the lock rows of the observer's map.
    std::vector<Combination> withLocks(unsigned code, unsigned modifiers, unsigned locks) {
        std::vector<Combination> result;
        for (unsigned subset : subsetsOf(locks))
            result.push_back({code, modifiers | subset});
        return result;
    }

    int logged(const std::string& text) {
        int count = 0;
        for (const std::string& message : testsupport::loggedMessages())
            count += message == text ? 1 : 0;
        return count;
    }

    void TearDown() override {
        controllerRemoveHotkeys(&config_.c);
        for (EventHandlerHandle& handle : keyHandlers_)
            handle.reset();
        crossingDisable();
        controllerRetreat(&config_.c, reached_, STAGE_CONNECTED, RUNNING_BARE);
        ServersTest::TearDown();
    }

    int presses_ = 0;
    int releases_ = 0;

  private:
    ControllerStage reached_ = STAGE_CONNECTED;
    EventHandlerHandle keyHandlers_[2];
};

// A master of two screens whose Scroll_Lock is a modifier too, so that all three lock keys make
// combinations.
class MasterHotkeys : public Hotkeys {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(
            startServers({xharness::XvfbOptions().withScreen(1024, 768).withScreen(800, 600)}));
        Display* o = observer(0);
        unsigned caps = keycodeOf(0, XK_Caps_Lock);
        unsigned num = keycodeOf(0, XK_Num_Lock);
        unsigned scroll = keycodeOf(0, XK_Scroll_Lock);
        ASSERT_NE(scroll, 0u);
        if (rowMaskOf(o, scroll) == 0) {
            XModifierKeymap* map = XGetModifierMapping(o);
            map = XInsertModifiermapEntry(map, static_cast<KeyCode>(scroll), Mod5MapIndex);
            ASSERT_EQ(XSetModifierMapping(o, map), MappingSuccess);
            XFreeModifiermap(map);
            XSync(o, False);
        }
        ASSERT_EQ(rowMaskOf(o, caps), static_cast<unsigned>(LockMask));
        numMask_ = rowMaskOf(o, num);
        scrollMask_ = rowMaskOf(o, scroll);
        ASSERT_NE(numMask_, 0u);
        ASSERT_NE(scrollMask_, 0u);
        ASSERT_NE(numMask_, scrollMask_);
        locks_ = LockMask | numMask_ | scrollMask_;
        m0_ = screenOf(0, 0);
        m1_ = screenOf(0, 1);
    }
    Window root(int screen) { return RootWindow(observer(0), screen); }
    // What another client can grab of the combinations on both roots: the combinations it could
    // not grab.
    std::vector<std::string> held(const std::vector<Combination>& combinations) {
        settle();
        std::vector<std::string> result;
        for (int screen : {0, 1}) {
            for (const Combination& c : combinations) {
                if (!canGrab(observer(0), root(screen), c.keycode, c.modifiers))
                    result.push_back(std::to_string(screen) + ": " + std::to_string(c.keycode) +
                                     "/" + std::to_string(c.modifiers));
            }
        }
        return result;
    }

    unsigned numMask_ = 0;
    unsigned scrollMask_ = 0;
    unsigned locks_ = 0;
    ScreenConfig* m0_ = nullptr;
    ScreenConfig* m1_ = nullptr;
};

TEST_F(MasterHotkeys, EveryLockCombinationIsGrabbedOnEveryMasterScreenUntilRemoved) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    // The defaults, "none" everywhere, register nothing and are no duplicates of each other.
    EXPECT_EQ(controllerInstallHotkeys(&config_.c), nullptr);
    EXPECT_EQ(m0_->runtime->hotkeys, nullptr);
    EXPECT_EQ(m1_->runtime->hotkeys, nullptr);

    strcpy(config_.c.guiHotkey, "Control F1");
    strcpy(config_.c.exitHotkey, "Control Shift F11");
    strcpy(m0_->hotkey, "Mod1 F2");
    strcpy(m1_->hotkey, "none");
    const char* error = controllerInstallHotkeys(&config_.c);
    ASSERT_EQ(error, nullptr) << error;

    unsigned f1 = keycodeOf(0, XK_F1), f11 = keycodeOf(0, XK_F11), f2 = keycodeOf(0, XK_F2);
    std::vector<Combination> all;
    for (const Combination& c :
         {Combination{f1, ControlMask}, Combination{f11, ControlMask | ShiftMask},
          Combination{f2, Mod1Mask}}) {
        for (const Combination& each : withLocks(c.keycode, c.modifiers, locks_))
            all.push_back(each);
    }
    ASSERT_EQ(all.size(), 24u);
    EXPECT_EQ(held(all).size(), 48u) << "each of the 8 lock subsets of 3 keys on both screens";
    // Only those: the key with other modifiers or without its own stays free.
    EXPECT_TRUE(
        held({{f1, ControlMask | ShiftMask}, {f1, 0}, {f2, Mod1Mask | ControlMask}}).empty());

    // The same list on both screens, in the order GUI, Exit, Warp; "none" registers nothing.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"Control F1", "GUI"},
        {"Control Shift F11", "Exit"},
        {"Mod1 F2", "Warp screen '" + name(0) + ".0'"},
    };
    EXPECT_EQ(entries(m0_), expected);
    EXPECT_EQ(entries(m1_), expected);
    EXPECT_TRUE(screenHotkeyExists(m1_, "control f1"));
    EXPECT_FALSE(screenHotkeyExists(m1_, "none"));

    // Installed again: the same in place, once, and no duplicate of itself.
    error = controllerInstallHotkeys(&config_.c);
    ASSERT_EQ(error, nullptr) << error;
    EXPECT_EQ(held(all).size(), 48u);
    EXPECT_EQ(entries(m0_), expected);
    EXPECT_EQ(entries(m1_), expected);

    controllerRemoveHotkeys(&config_.c);
    EXPECT_TRUE(held(all).empty());
    EXPECT_EQ(m0_->runtime->hotkeys, nullptr);
    EXPECT_EQ(m1_->runtime->hotkeys, nullptr);
}

TEST_F(MasterHotkeys, AFailedInstallGivesItsTextAndLeavesNothingGrabbed) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    unsigned f1 = keycodeOf(0, XK_F1), f3 = keycodeOf(0, XK_F3), f5 = keycodeOf(0, XK_F5);
    std::string screen0 = "Warp screen '" + name(0) + ".0'";
    std::string screen1 = "Warp screen '" + name(0) + ".1'";
    struct Case {
        const char* what;
        const char* gui;
        const char* exit;
        const char* warp0;
        const char* warp1;
        bool occupy; // another client holds Control F5 with NumLock on the second screen
        std::string text;
    };
    const Case cases[] = {
        {"GUI and Exit alike", "Control F1", "control f1", "none", "none", false,
         "Hotkey 'control f1' multible specified (GUI, Exit)"},
        {"two Warp hotkeys alike", "Control F1", "none", "Mod1 F3", "mod1 F3", false,
         "Hotkey 'mod1 F3' multible specified (" + screen0 + ", " + screen1 + ")"},
        {"a Warp hotkey like the GUI's", "Mod1 F3", "none", "none", "MOD1 F3", false,
         "Hotkey 'MOD1 F3' multible specified (GUI, " + screen1 + ")"},
        {"occupied on the second screen", "Control F1", "Mod1 F3", "none", "Control F5", true,
         "Hotkey 'Control F5' is already occupied on " + name(0)},
        {"no such key", "Control F1", "Control NoSuchKey", "none", "none", false,
         "Display " + name(0) + " has no NoSuchKey key for hotkey 'Control NoSuchKey'"},
    };
    std::vector<Combination> ours;
    for (const Combination& each : withLocks(f1, ControlMask, locks_))
        ours.push_back(each);
    for (const Combination& each : withLocks(f3, Mod1Mask, locks_))
        ours.push_back(each);
    for (const Combination& each : withLocks(f5, ControlMask, locks_)) {
        if (each.modifiers != (ControlMask | numMask_))
            ours.push_back(each);
    }

    Display* o = observer(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        strcpy(config_.c.guiHotkey, c.gui);
        strcpy(config_.c.exitHotkey, c.exit);
        strcpy(m0_->hotkey, c.warp0);
        strcpy(m1_->hotkey, c.warp1);
        if (c.occupy) {
            XGrabKey(o, static_cast<int>(f5), ControlMask | numMask_, root(1), False, GrabModeAsync,
                     GrabModeAsync);
            XSync(o, False);
        }
        const char* error = controllerInstallHotkeys(&config_.c);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error, c.text);
        EXPECT_EQ(m0_->runtime->hotkeys, nullptr);
        EXPECT_EQ(m1_->runtime->hotkeys, nullptr);
        // Also the combinations of the occupied key grabbed before the one the other client
        // holds.
        EXPECT_EQ(held(ours), std::vector<std::string>{});
        if (c.occupy) {
            XUngrabKey(o, static_cast<int>(f5), ControlMask | numMask_, root(1));
            XSync(o, False);
        }
    }
}

TEST_F(MasterHotkeys, DispatchIgnoresTheLockModifiersAndRunsTheFirstMatchOnly) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    auto record = [](XKeyEvent* event, void* data) {
        auto* calls = static_cast<std::vector<std::string>*>(data);
        calls->push_back(event->type == KeyPress ? "press" : "release");
    };
    std::vector<std::string> first, second;
    // Two combinations that both match Control F1 with NumLock on: the first listed wins.
    const std::string withNum = "Control Mod" + std::to_string(__builtin_ctz(numMask_) - 2) + " F1";
    ASSERT_EQ(screenHotkeyAdd(m0_, "Control F1", "first", record, &first), nullptr);
    ASSERT_EQ(screenHotkeyAdd(m0_, withNum.c_str(), "second", record, &second), nullptr);
    unsigned f1 = keycodeOf(0, XK_F1), f2 = keycodeOf(0, XK_F2);
    struct Case {
        int type;
        unsigned keycode;
        unsigned state;
        int matched;
    };
    const Case cases[] = {
        {KeyPress, f1, ControlMask, 1},
        {KeyRelease, f1, ControlMask, 1},
        {KeyPress, f1, ControlMask | locks_, 1},
        {KeyPress, f1, ControlMask | numMask_, 1},
        {KeyPress, f1, ControlMask | ShiftMask, 0},
        {KeyPress, f1, 0, 0},
        {KeyPress, f2, ControlMask, 0},
    };
    size_t expectedCalls = 0;
    for (const Case& c : cases) {
        XKeyEvent event{};
        event.type = c.type;
        event.display = display(0);
        event.root = RootWindow(display(0), 0);
        event.keycode = c.keycode;
        event.state = c.state;
        EXPECT_EQ(screenHotkeyDispatch(m0_, &event), c.matched)
            << c.keycode << " state " << c.state;
        expectedCalls += static_cast<size_t>(c.matched);
    }
    EXPECT_EQ(first.size(), expectedCalls);
    EXPECT_TRUE(second.empty());
    EXPECT_EQ(first.at(1), "release") << "releases are offered too";
    // The other screen has none of them.
    XKeyEvent event{};
    event.type = KeyPress;
    event.display = display(0);
    event.keycode = f1;
    event.state = ControlMask;
    EXPECT_EQ(screenHotkeyDispatch(m1_, &event), 0);
}

// A master M of 1024x768 and a remote S of 1280x1024, the keyboard and pointer typed on M's.
class Warp : public Hotkeys {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startServers({xharness::XvfbOptions().withScreen(1024, 768),
                                              xharness::XvfbOptions().withScreen(1280, 1024)}));
        m_ = screenOf(0, 0);
        s_ = screenOf(1, 0);
        servers_.at(1)->inputMode = INPUT_MODE_ON_ENTER;
        strcpy(s_->hotkey, "Control F2");
        s_->hotkeyCenter = 0;
        s_->hotkeyX = 100;
        s_->hotkeyY = 50;
        strcpy(m_->hotkey, "Control F3");
        m_->hotkeyCenter = 0;
        m_->hotkeyX = 200;
        m_->hotkeyY = 300;
    }
    // Presses Control and the key, and lets go of the key only.
    void pressWithControl(KeySym keysym) {
        key(0, XK_Control_L, true);
        key(0, keysym, true);
        key(0, keysym, false);
    }

    ScreenConfig* m_ = nullptr;
    ScreenConfig* s_ = nullptr;
};

TEST_F(Warp, MovesControlOnlyOnceEveryKeyAndButtonIsUp) {
    ASSERT_NO_FATAL_FAILURE(run());
    const char* error = controllerInstallHotkeys(&cfg());
    ASSERT_EQ(error, nullptr) << error;
    moveTo(1, 500, 500);

    for (bool withButton : {false, true}) {
        SCOPED_TRACE(withButton ? "a button held" : "Control held");
        int releases = releases_;
        pressWithControl(XK_F2);
        if (withButton) {
            button(0, 1, true);
            key(0, XK_Control_L, false);
        }
        ASSERT_TRUE(loopUntil([&] { return releases_ > releases && warpPending(); }));
        // Several rounds of the timer pass while the key or button stays down.
        int rounds = 0;
        gint64 due = warpDue();
        EXPECT_TRUE(loopUntil([&] {
            gint64 next = warpDue();
            if (next != due) {
                rounds++;
                due = next;
            }
            return rounds >= 3 || next == -1;
        }));
        EXPECT_TRUE(warpPending()) << "after " << rounds << " rounds";
        EXPECT_EQ(cfg().currentScreen, m_);
        EXPECT_TRUE(pointerAt(1, 500, 500));

        if (withButton)
            button(0, 1, false);
        else
            key(0, XK_Control_L, false);
        EXPECT_TRUE(loopUntil([&] { return cfg().currentScreen == s_ && pointerAt(1, 100, 50); }))
            << pointer(1).x << "," << pointer(1).y;
        EXPECT_FALSE(warpPending());

        // Back home by M's own hotkey, typed while M's keyboard serves S.
        pressWithControl(XK_F3);
        key(0, XK_Control_L, false);
        EXPECT_TRUE(loopUntil([&] { return cfg().currentScreen == m_ && pointerAt(0, 200, 300); }))
            << pointer(0).x << "," << pointer(0).y;
        moveTo(1, 500, 500);
    }
}

TEST_F(Warp, ToTheCurrentScreenLandsThreePixelsInside) {
    ASSERT_NO_FATAL_FAILURE(run());
    struct Case {
        int x, y;
        bool center;
        int landX, landY;
    };
    const Case cases[] = {
        {0, 0, false, 3, 3},         {5000, -20, false, 1021, 3}, {2, 766, false, 3, 765},
        {200, 300, false, 200, 300}, {0, 0, true, 512, 384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        m_->hotkeyX = c.x;
        m_->hotkeyY = c.y;
        m_->hotkeyCenter = c.center ? 1 : 0;
        const char* error = controllerInstallHotkeys(&cfg());
        ASSERT_EQ(error, nullptr) << error;
        moveTo(0, 700, 700);
        pressWithControl(XK_F3);
        key(0, XK_Control_L, false);
        EXPECT_TRUE(loopUntil([&] { return pointerAt(0, c.landX, c.landY); }))
            << pointer(0).x << "," << pointer(0).y;
        EXPECT_EQ(cfg().currentScreen, m_);
        EXPECT_TRUE(loopUntil([] { return !warpPending(); }));
        controllerRemoveHotkeys(&cfg());
    }
}

TEST_F(Warp, RemovingTheHotkeysDropsAWarpStillWaiting) {
    ASSERT_NO_FATAL_FAILURE(run());
    const char* error = controllerInstallHotkeys(&cfg());
    ASSERT_EQ(error, nullptr) << error;
    moveTo(1, 500, 500);
    pressWithControl(XK_F2);
    ASSERT_TRUE(loopUntil([&] { return releases_ > 0 && warpPending(); }));

    controllerRemoveHotkeys(&cfg());
    EXPECT_FALSE(warpPending());
    key(0, XK_Control_L, false);
    ASSERT_TRUE(loopUntilCalm());
    // A warp left behind would come from its timer, which no event announces; a timer of three
    // of its rounds, set after it, runs no earlier than any round still due.
    static bool passed;
    passed = false;
    GuiTimeoutCallback pass = [](void*) {
        passed = true;
        return 0;
    };
    ASSERT_EQ(guiAddTimeout(600, pass, nullptr, nullptr), nullptr);
    ASSERT_TRUE(loopUntil([] { return passed; }));
    EXPECT_EQ(cfg().currentScreen, m_);
    EXPECT_TRUE(pointerAt(1, 500, 500));
}

TEST_F(Warp, TheGuiHotkeyActsOnThePressAlone) {
    strcpy(config_.c.guiHotkey, "Control F1");
    ASSERT_NO_FATAL_FAILURE(run());
    testsupport::LogRecorder recorder;
    const char* error = controllerInstallHotkeys(&cfg());
    ASSERT_EQ(error, nullptr) << error;

    key(0, XK_Control_L, true);
    key(0, XK_F1, true);
    ASSERT_TRUE(loopUntil([&] { return logged(kShowText) > 0; }));
    key(0, XK_F1, false);
    key(0, XK_Control_L, false);
    ASSERT_TRUE(loopUntil([&] { return releases_ >= 1; }));
    // Both releases handled.
    ASSERT_TRUE(loopUntilCalm());
    EXPECT_EQ(logged(kShowText), 1);
    EXPECT_FALSE(warpPending());
}

// The keyboard or modifier map of the master changed by another client: the test's handler does
// what the master's mapping handler does.
class Remapped : public MasterHotkeys {
  protected:
    static int onMapping(ServerConfig*, XEvent* event, int, void* data) {
        keymapOnMappingNotify(event);
        int request = event->xmapping.request;
        if (request == MappingKeyboard || request == MappingModifier) {
            controllerReinstallHotkeys(&static_cast<Remapped*>(data)->config_.c);
            static_cast<Remapped*>(data)->reinstalls_++;
        }
        return 0;
    }
    void TearDown() override {
        mappingHandler_.reset();
        MasterHotkeys::TearDown();
    }
    int reinstalls_ = 0;
    EventHandlerHandle mappingHandler_;
};

TEST_F(Remapped, AMappingChangeGrabsTheHotkeysAnew) {
    strcpy(config_.c.guiHotkey, "Control F1");
    ASSERT_NO_FATAL_FAILURE(run());
    ASSERT_EQ(serverAddEventHandler(master(), MappingNotify, onMapping, this, &mappingHandler_),
              nullptr);
    const char* error = controllerInstallHotkeys(&cfg());
    ASSERT_EQ(error, nullptr) << error;
    Display* o = observer(0);
    unsigned oldKey = keycodeOf(0, XK_F1);
    unsigned newKey = keycodeOf(0, XK_F2);
    ASSERT_EQ(held({{oldKey, ControlMask}}).size(), 2u);

    // F1 and F2 change keys.
    KeySym f2 = XK_F2, f1 = XK_F1;
    XChangeKeyboardMapping(o, static_cast<int>(oldKey), 1, &f2, 1);
    XChangeKeyboardMapping(o, static_cast<int>(newKey), 1, &f1, 1);
    XSync(o, False);
    ASSERT_TRUE(loopUntil([&] {
        return reinstalls_ > 0 && held({{newKey, ControlMask}}).size() == 2;
    })) << reinstalls_;
    EXPECT_TRUE(held(withLocks(oldKey, ControlMask, locks_)).empty());
    EXPECT_EQ(held(withLocks(newKey, ControlMask, locks_)).size(), 16u);

    // Num_Lock moves to a row of its own: its new bit is a lock bit now.
    unsigned num = keycodeOf(0, XK_Num_Lock);
    unsigned newNum = 0;
    for (unsigned bit : {Mod3Mask, Mod4Mask, Mod5Mask}) {
        XModifierKeymap* map = XGetModifierMapping(o);
        int row = __builtin_ctz(bit);
        bool empty = true;
        for (int i = 0; i < map->max_keypermod; i++)
            empty = empty && map->modifiermap[row * map->max_keypermod + i] == 0;
        XFreeModifiermap(map);
        if (empty) {
            newNum = bit;
            break;
        }
    }
    ASSERT_NE(newNum, 0u);
    XModifierKeymap* map = XGetModifierMapping(o);
    map = XDeleteModifiermapEntry(map, static_cast<KeyCode>(num), __builtin_ctz(numMask_));
    map = XInsertModifiermapEntry(map, static_cast<KeyCode>(num), __builtin_ctz(newNum));
    ASSERT_EQ(XSetModifierMapping(o, map), MappingSuccess);
    XFreeModifiermap(map);
    XSync(o, False);
    int before = reinstalls_;
    unsigned locks = LockMask | newNum | scrollMask_;
    ASSERT_TRUE(loopUntil([&] { return reinstalls_ > before; }));
    EXPECT_EQ(held(withLocks(newKey, ControlMask, locks)).size(), 16u);
    // Nothing of the old lock row stays grabbed.
    EXPECT_TRUE(held(withLocks(newKey, ControlMask | numMask_, LockMask | scrollMask_)).empty());

    // The key now typed as F1 shows the window.
    testsupport::LogRecorder recorder;
    key(0, XK_Control_L, true);
    keycode(0, newKey, true);
    keycode(0, newKey, false);
    key(0, XK_Control_L, false);
    EXPECT_TRUE(loopUntil([&] { return logged(kShowText) == 1; }));
}

TEST_F(Hotkeys, TheExitHotkeyStopsTheProgramWithItsText) {
    ASSERT_NO_FATAL_FAILURE(startServers(1));
    const std::string logPath = testsupport::tempDir + "/exit.log";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        testsupport::skipLeakCheckAtExit();
        logSetDestination(logPath.c_str());
        if (connectStage() != nullptr)
            _exit(10);
        strcpy(config_.c.exitHotkey, "Control F12");
        if (controllerInstallHotkeys(&config_.c) != nullptr)
            _exit(12);
        char byte = 'r';
        if (write(ready[1], &byte, 1) != 1)
            _exit(13);
        Display* d = display(0);
        ScreenConfig* screen = screenOf(0, 0);
        for (;;) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == KeyPress || event.type == KeyRelease)
                screenHotkeyDispatch(screen, &event.xkey);
        }
    }
    close(ready[1]);
    char byte = 0;
    bool started = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    // The press alone ends it.
    if (started) {
        key(0, XK_Control_L, true);
        key(0, XK_F12, true);
    }
    const testsupport::ChildOutput ended = testsupport::finishChild(child, 20, "the child", "", "");
    key(0, XK_F12, false);
    key(0, XK_Control_L, false);
    EXPECT_EQ(ended.status, 1);
    const std::string log = testsupport::readFile(logPath);
    unlink(logPath.c_str());
    EXPECT_NE(log.find("EXITED: Stopped by hotkey ("), std::string::npos) << log;
}

} // namespace
