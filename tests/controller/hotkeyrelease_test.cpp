// Hotkeys on real Xvfb servers, seen from other clients: hotkeys written in different words are
// one combination when their keycode and modifiers are.
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mainloop.h"
#include "servertest.h"

#include "controller/crossing.h"
#include "controller/handlers.h"
#include "controller/hotkeys.h"
#include "controller/program.h"
#include "controller/screenruntime.h"
#include "controller/server.h"
#include "framework/events.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_hotkeyrelease"));

// Hotkeys on the master alone, installed without running.
class Spellings : public servertest::ServersTest {};

TEST_F(Spellings, TwoTextsOfOneKeycodeAndModifierMaskAreOneCombination) {
    ASSERT_NO_FATAL_FAILURE(startServers(1));
    const char* error = connectStage();
    ASSERT_EQ(error, nullptr) << error;
    Display* o = observer(0);
    Window root = DefaultRootWindow(o);
    auto code = [&](KeySym keysym) {
        unsigned keycode = XKeysymToKeycode(o, keysym);
        EXPECT_NE(keycode, 0u) << keysym;
        return keycode;
    };
    // Alt is the modifier of Alt_L's row, Mod1 on these servers.
    XModifierKeymap* map = XGetModifierMapping(o);
    unsigned altRow = 0;
    for (int i = 0; i < 8 * map->max_keypermod; i++) {
        if (map->modifiermap[i] == code(XK_Alt_L))
            altRow = 1u << (i / map->max_keypermod);
    }
    XFreeModifiermap(map);
    ASSERT_EQ(altRow, static_cast<unsigned>(Mod1Mask));
    const std::string f1ByKeycode = "Control Keycode_" + std::to_string(code(XK_F1));

    struct Case {
        std::string gui;
        std::string exit;
        bool same;
        // What the GUI and Exit texts grab, as another client tries them.
        unsigned guiKey, guiModifiers, exitKey, exitModifiers;
    };
    const unsigned f1 = code(XK_F1), f2 = code(XK_F2), a = code(XK_a);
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
        error = controllerInstallHotkeys(&config_.c);
        XSync(display(0), False);
        if (c.same) {
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(std::string(error), "Hotkey '" + c.exit + "' multible specified (GUI, Exit)");
            EXPECT_FALSE(controllerHotkeysInstalled(&config_.c));
            if (c.guiKey != 0) {
                EXPECT_TRUE(servertest::canGrab(o, root, c.guiKey, c.guiModifiers))
                    << "nothing stays grabbed";
            }
        } else {
            EXPECT_EQ(error, nullptr) << error;
            EXPECT_FALSE(servertest::canGrab(o, root, c.guiKey, c.guiModifiers)) << "GUI grabbed";
            EXPECT_FALSE(servertest::canGrab(o, root, c.exitKey, c.exitModifiers))
                << "Exit grabbed";
        }
        controllerRemoveHotkeys(&config_.c);
        XSync(display(0), False);
    }
}

} // namespace
