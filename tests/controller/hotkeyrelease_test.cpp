// Hotkeys typed in every order on real Xvfb servers while the master's keyboard serves a remote
// server, seen from other clients: the release of a hotkey's key acts whatever modifiers are still
// held, a key whose press was no hotkey reaches the remote with its release, and nothing stays
// pressed; and hotkeys written in different words are one combination when their keycode and
// modifiers are.
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mainloop.h"
#include "remotefixture.h"
#include "servertest.h"

#include "controller/handlers.h"
#include "controller/hotkeys.h"
#include "controller/program.h"
#include "framework/events.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// Registering at namespace scope runs during static initialization, so the environment is in place
// before any test here runs.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_hotkeyrelease"));

using mainloop::loopUntil;

constexpr const char* kShowText = "No configuration window to show";

// Counts every logged message equal to kShowText, so a case compares against the count it read
// before its own steps rather than relying on a fresh log.
int shown() {
    int count = 0;
    for (const std::string& message : testsupport::loggedMessages())
        count += message == kShowText ? 1 : 0;
    return count;
}

// Control on S (index 1, east of M) with the configuration's hotkeys installed, so that M's keys
// are replayed at S after the hotkeys.
class OnRemote : public remotefixture::ControlOnRemote {
  protected:
    // Installs the hotkeys only after the base fixture has started control on the remote in
    // INPUT_MODE_ON_ENTER; a non-null error text fails the test and is printed.
    void start() {
        ASSERT_NO_FATAL_FAILURE(ControlOnRemote::start(INPUT_MODE_ON_ENTER));
        const char* error = controllerInstallHotkeys(&config_.c);
        ASSERT_EQ(error, nullptr) << error;
    }

    // After our requests have reached the server.
    bool pointerAt(size_t server, int x, int y) {
        // Flushing the fixture's own connection first means a warp it requested has been processed
        // before the pointer is read; a server with no display is skipped.
        if (Display* d = display(server))
            XSync(d, False);
        return ControlOnRemote::pointerAt(server, x, y);
    }
};

TEST_F(OnRemote, AHotkeyActsOnItsKeysReleaseWhateverTheModifiersAndOnlyAfterItsPress) {
    // Set before start so that start's install grabs it; the install further down runs again once
    // S's Warp hotkey is filled in.
    strcpy(config_.c.guiHotkey, "Control F1");
    ASSERT_NO_FATAL_FAILURE(start());
    // S's own Warp hotkey: control stays on S, its pointer goes to the hotkey's position.
    ScreenConfig* s = screen(1);
    // S's hotkey fields take effect only through the install that follows; hotkeyCenter 0 makes
    // the warp use (100,50) instead of the centre.
    strcpy(s->hotkey, "Control F2");
    s->hotkeyCenter = 0;
    s->hotkeyX = 100;
    s->hotkeyY = 50;
    const char* error = controllerInstallHotkeys(&config_.c);
    ASSERT_EQ(error, nullptr) << error;
    // Recorder on S; each case reads it only from index `first` on, so events of earlier cases are
    // never counted.
    xharness::EventRecorder onRemote(name(1));
    ASSERT_TRUE(onRemote.ok());
    testsupport::LogRecorder log;

    // Warps is checked by S's pointer reaching (100,50), Shows by the log count rising by one, and
    // Nothing by neither happening.
    enum class Effect { Warps, Shows, Nothing };
    struct Step {
        KeySym keysym;
        bool press;
    };
    struct Case {
        const char* what;
        KeySym hotkeyKey;
        std::vector<Step> steps;
        Effect effect;
    };
    const KeySym ctrl = XK_Control_L, shift = XK_Shift_L;
    // Control pressed before the key acts, whatever order the releases come in and even with Shift
    // added before the key's release; Control pressed after the key does nothing, and the key then
    // reaches S.
    const Case cases[] = {
        {"key up, then Control",
         XK_F2,
         {{ctrl, true}, {XK_F2, true}, {XK_F2, false}, {ctrl, false}},
         Effect::Warps},
        {"Control up, then the key",
         XK_F2,
         {{ctrl, true}, {XK_F2, true}, {ctrl, false}, {XK_F2, false}},
         Effect::Warps},
        {"Shift added before the key's release",
         XK_F2,
         {{ctrl, true},
          {XK_F2, true},
          {shift, true},
          {XK_F2, false},
          {shift, false},
          {ctrl, false}},
         Effect::Warps},
        {"Control pressed after the key",
         XK_F2,
         {{XK_F2, true}, {ctrl, true}, {XK_F2, false}, {ctrl, false}},
         Effect::Nothing},
        {"GUI: Control up, then the key",
         XK_F1,
         {{ctrl, true}, {XK_F1, true}, {ctrl, false}, {XK_F1, false}},
         Effect::Shows},
        {"GUI: Control pressed after the key",
         XK_F1,
         {{XK_F1, true}, {ctrl, true}, {XK_F1, false}, {ctrl, false}},
         Effect::Nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with S's pointer at (500,500), away from the warp target, so a warp is
        // visible and Nothing can check the pointer stayed.
        XWarpPointer(observer(1), None, DefaultRootWindow(observer(1)), 0, 0, 0, 0, 500, 500);
        XSync(observer(1), False);
        onRemote.sync();
        // Read after the recorder syncs, so everything S already recorded lies before this index.
        const size_t first = onRemote.events().size();
        const int shownBefore = shown();

        for (const Step& step : c.steps)
            ASSERT_NO_FATAL_FAILURE(key(step.keysym, step.press));
        // A key typed last: once its release is on S, every step before it has been handled.
        ASSERT_NO_FATAL_FAILURE(key(XK_a, true));
        ASSERT_NO_FATAL_FAILURE(key(XK_a, false));
        std::vector<int> hotkeyKeyOnRemote;
        // Polls until the marker's release shows up among this case's events; loopUntil returning
        // false fails the assertion.
        ASSERT_TRUE(loopUntil([&] {
            onRemote.sync();
            const std::vector<xharness::RecordedEvent>& events = onRemote.events();
            for (size_t i = first; i < events.size(); i++) {
                if (events[i].type == KeyRelease && events[i].keysym == XK_a)
                    return true;
            }
            return false;
        })) << "the marker key reaches S";
        // Keeps only the event types of the hotkey's key; for "Control pressed after the key" this
        // gives {KeyPress, KeyRelease}, since F2's press came without Control.
        for (size_t i = first; i < onRemote.events().size(); i++) {
            const xharness::RecordedEvent& event = onRemote.events()[i];
            if (event.keysym == c.hotkeyKey)
                hotkeyKeyOnRemote.push_back(event.type);
        }

        switch (c.effect) {
        case Effect::Warps:
            EXPECT_TRUE(loopUntil([&] {
                // Requires both the pointer's arrival and an empty warp queue, so no second warp
                // can follow.
                return pointerAt(1, 100, 50) && !remotefixture::warpPending();
            })) << "the warp moved S's pointer";
            break;
        case Effect::Shows:
            EXPECT_TRUE(loopUntil([&] { return shown() == shownBefore + 1; }));
            EXPECT_FALSE(remotefixture::warpPending());
            break;
        case Effect::Nothing:
            // A warp would be on its way by now.
            EXPECT_FALSE(remotefixture::warpPending());
            EXPECT_TRUE(pointerAt(1, 500, 500));
            EXPECT_EQ(shown(), shownBefore);
            break;
        }
        // None of the cases moves control: the Warp hotkey targets S itself and the GUI hotkey
        // only logs.
        EXPECT_EQ(config_.c.currentScreen, s);
        const std::vector<int> expected = c.effect == Effect::Nothing
                                              ? std::vector<int>{KeyPress, KeyRelease}
                                              : std::vector<int>{};
        EXPECT_EQ(hotkeyKeyOnRemote, expected) << "the hotkey's key stays off S; a press that was "
                                                  "no hotkey reaches it with its release";
        EXPECT_EQ(observers_[1]->keysDown(), std::vector<unsigned>{}) << "nothing held on S";
        EXPECT_EQ(observers_[0]->keysDown(), std::vector<unsigned>{}) << "nothing held on M";
    }
    // Of the six cases only "GUI: Control up, then the key" shows the window, so exactly one
    // showing is expected overall.
    EXPECT_EQ(shown(), 1);
}

// Hotkeys on the master alone, installed without running.
class Spellings : public servertest::ServersTest {};

TEST_F(Spellings, TwoTextsOfOneKeycodeAndModifierMaskAreOneCombination) {
    // A single master server; connectStage connects without running control.
    ASSERT_NO_FATAL_FAILURE(startServers(1));
    const char* error = connectStage();
    ASSERT_EQ(error, nullptr) << error;
    Display* o = observer(0);
    Window root = DefaultRootWindow(o);
    // A keycode of 0 means this server has no key for the keysym; the failure is recorded, but 0
    // is still returned.
    auto code = [&](KeySym keysym) {
        unsigned keycode = XKeysymToKeycode(o, keysym);
        EXPECT_NE(keycode, 0u) << keysym;
        return keycode;
    };
    // Alt is the modifier of Alt_L's row, Mod1 on these servers.
    XModifierKeymap* map = XGetModifierMapping(o);
    unsigned altRow = 0;
    // The map holds 8 rows of max_keypermod keycodes each, so i / max_keypermod is the row: Alt_L
    // in row 3 gives 1 << 3, which is Mod1Mask.
    for (int i = 0; i < 8 * map->max_keypermod; i++) {
        if (map->modifiermap[i] == code(XK_Alt_L))
            altRow = 1u << (i / map->max_keypermod);
    }
    XFreeModifiermap(map);
    ASSERT_EQ(altRow, static_cast<unsigned>(Mod1Mask));
    // Spells F1 by this server's own keycode, e.g. "Control Keycode_67" if F1 were keycode 67.
    const std::string f1ByKeycode = "Control Keycode_" + std::to_string(code(XK_F1));

    struct Case {
        std::string gui;
        std::string exit;
        bool same;
        // What the GUI and Exit texts grab, as another client tries them.
        unsigned guiKey, guiModifiers, exitKey, exitModifiers;
    };
    const unsigned f1 = code(XK_F1), f2 = code(XK_F2), a = code(XK_a);
    // For the "same" cases the install must fail and name both hotkeys; "Control Shift" has no key
    // other than modifiers, so its keycodes are 0 and the grab check is skipped.
    const Case cases[] = {
        {"Control F1", "Ctrl+F1", true, f1, ControlMask, f1, ControlMask},
        {"Control F1", "ctrl-f1", true, f1, ControlMask, f1, ControlMask},
        {"Control Shift F1", "Shift Ctrl F1", true, f1, ControlMask | ShiftMask, f1,
         ControlMask | ShiftMask},
        {"Mod1 F2", "Alt+F2", true, f2, Mod1Mask, f2, Mod1Mask},
        {"Control_L F1", "Control F1", true, f1, ControlMask, f1, ControlMask},
        {"Control F1", f1ByKeycode, true, f1, ControlMask, f1, ControlMask},
        {"Shift a", "Shift A", true, a, ShiftMask, a, ShiftMask},
        {"Control Shift", "Shift+Ctrl", true, 0, 0, 0, 0},
        {"Control F1", "Control Shift F1", false, f1, ControlMask, f1, ControlMask | ShiftMask},
        {"Control F1", "F1", false, f1, ControlMask, f1, 0},
        {"Control F1", "Control F2", false, f1, ControlMask, f2, ControlMask},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gui + " / " + c.exit);
        strcpy(config_.c.guiHotkey, c.gui.c_str());
        strcpy(config_.c.exitHotkey, c.exit.c_str());
        // Removal at the end of the loop runs in both branches, so each case starts with nothing
        // grabbed.
        error = controllerInstallHotkeys(&config_.c);
        // Syncs so that grabs and ungrabs have reached the server before canGrab tries them.
        XSync(display(0), False);
        if (c.same) {
            ASSERT_NE(error, nullptr);
            // The text quotes the Exit spelling exactly as given, e.g. "Hotkey 'ctrl-f1' multible
            // specified (GUI, Exit)".
            EXPECT_EQ(std::string(error), "Hotkey '" + c.exit + "' multible specified (GUI, Exit)");
            EXPECT_FALSE(controllerHotkeysInstalled(&config_.c));
            if (c.guiKey != 0) {
                // canGrab succeeding means another client can take the combination, so the failed
                // install left no grab behind.
                EXPECT_TRUE(servertest::canGrab(o, root, c.guiKey, c.guiModifiers))
                    << "nothing stays grabbed";
            }
        } else {
            EXPECT_EQ(error, nullptr) << error;
            // Here a failed grab means the controller holds the combination.
            EXPECT_FALSE(servertest::canGrab(o, root, c.guiKey, c.guiModifiers)) << "GUI grabbed";
            EXPECT_FALSE(servertest::canGrab(o, root, c.exitKey, c.exitModifiers))
                << "Exit grabbed";
        }
        controllerRemoveHotkeys(&config_.c);
        XSync(display(0), False);
    }
}

} // namespace
