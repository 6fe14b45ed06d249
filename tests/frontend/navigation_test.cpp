// The Navigation page on real Xvfb servers: the menu lists every screen, the master's first;
// choosing a screen moves control to its centre, as the servers' observers see it, also while a
// key is still held on the server left; choosing the current screen does nothing; a refused
// switch leaves control where it was, puts the menu back, restores the server's bits and shows
// the controller's text; a screen with no way back to the master is refused while no GUI, Exit
// or Warp hotkey is set; a go button chooses its list's selected neighbour.
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include "windowfixture.h"

#include "controller/server.h"
#include "frontend/navigation.h"
#include "frontend/widgetnames.h"

#include <X11/keysym.h>

#include <string>
#include <vector>

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new pagetest::Environment("test_navigation"));

class Navigation : public windowfixture::WindowTest {
  protected:
    // The master and two more servers, one screen of their own each.
    Navigation() : WindowTest(3) {}

    // The second server east of the master, the third west of it.
    void startLinked(std::vector<std::string> third = {}) {
        if (third.empty())
            third = server(B, {"westOf", screen(M)});
        ASSERT_NO_FATAL_FAILURE(
            start({server(A, {"eastOf", screen(M)}), third}, FRONTEND_NAVIGATION_MODE));
        ASSERT_EQ(page(), windowfixture::NAVIGATION);
    }

    std::vector<std::string> menuItems() {
        std::vector<std::string> items;
        GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(find(WIDGET_NAVIGATION_MENU)));
        GtkTreeIter row;
        for (bool more = gtk_tree_model_get_iter_first(model, &row); more;
             more = gtk_tree_model_iter_next(model, &row)) {
            gchar* text = nullptr;
            gtk_tree_model_get(model, &row, 0, &text, -1);
            items.push_back(text != nullptr ? text : "");
            g_free(text);
        }
        return items;
    }

    // The user's choice of a screen in the menu.
    void choose(const std::string& name) {
        guiSetValue(window(), WIDGET_NAVIGATION_MENU, name.c_str());
        guitest::settle();
    }
    std::string menuValue() { return guiGetValue(window(), WIDGET_NAVIGATION_MENU); }
    std::string current() const {
        return runningConfiguration.currentScreen != nullptr
                   ? runningConfiguration.currentScreen->name
                   : "";
    }
    ServerConfig* running(size_t i) {
        return serverFind(name(i).c_str(), runningConfiguration.servers);
    }

    // Whether another client of the master can take its keyboard: not while control is away.
    bool masterKeyboardFree() {
        Display* display = observerDisplay(M);
        const int status = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync,
                                         GrabModeAsync, CurrentTime);
        if (status == GrabSuccess)
            XUngrabKeyboard(display, CurrentTime);
        XSync(display, False);
        return status == GrabSuccess;
    }

    // The pointer of the server stands at the centre of its screen.
    bool pointerCentred(size_t i) {
        Display* display = observerDisplay(i);
        const int x = DisplayWidth(display, 0) / 2, y = DisplayHeight(display, 0) / 2;
        const bool centred = guitest::runUntil([&] {
            const xharness::PointerState p = pointer(i);
            return p.x == x && p.y == y;
        });
        EXPECT_TRUE(centred) << "at " << pointer(i).x << "," << pointer(i).y << ", not " << x << ","
                             << y;
        return centred;
    }
};

TEST_F(Navigation, ChoosingAScreenMovesControlToItsCentre) {
    ASSERT_NO_FATAL_FAILURE(startLinked());
    std::vector<std::string> expected{screen(M)};
    for (ServerConfig* each = runningConfiguration.servers; each != nullptr; each = each->next) {
        if (each != runningConfiguration.masterScreen->server)
            expected.push_back(std::string(each->displayName) + ".0");
    }
    EXPECT_EQ(menuItems(), expected);

    // Wherever the master's pointer stood, the second server's lands at its centre.
    XTestFakeMotionEvent(observerDisplay(M), 0, 100, 100, 0);
    XSync(observerDisplay(M), False);
    choose(screen(A));
    EXPECT_EQ(current(), screen(A));
    EXPECT_TRUE(pointerCentred(A));
    EXPECT_TRUE(claimed(A));
    EXPECT_EQ(runningConfiguration.keyboardServer, running(A));
    EXPECT_EQ(menuValue(), screen(A));

    // The current screen chosen again: nothing happens.
    const xharness::PointerState before = pointer(A);
    g_signal_emit_by_name(find(WIDGET_NAVIGATION_MENU), "changed");
    guitest::settle();
    EXPECT_EQ(current(), screen(A));
    EXPECT_EQ(pointer(A).x, before.x);
    EXPECT_EQ(pointer(A).y, before.y);

    // On to the third server, then back to the master.
    choose(screen(B));
    EXPECT_EQ(current(), screen(B));
    EXPECT_TRUE(pointerCentred(B));
    EXPECT_TRUE(claimed(B));
    EXPECT_TRUE(guitest::runUntil([this] { return !claimed(A); }));
    choose(screen(M));
    EXPECT_EQ(current(), screen(M));
    EXPECT_TRUE(pointerCentred(M));
    EXPECT_EQ(runningConfiguration.keyboardServer, running(M));
    EXPECT_TRUE(guitest::runUntil([this] { return !claimed(B); }));
    EXPECT_EQ(dialogs.seen().size(), 0u);
    guitest::saveScreenshot(window(), "navigation-chosen");
}

// A key still down on the server being left refuses a crossing, but not a switch by hand.
TEST_F(Navigation, AKeyHeldOnTheServerLeftDoesNotStopAChoice) {
    ASSERT_NO_FATAL_FAILURE(startLinked());
    choose(screen(A));
    ASSERT_EQ(current(), screen(A));
    ASSERT_TRUE(serverFlags(running(A)) & CONNECTION_KEYBOARD_TARGET);
    Display* second = observerDisplay(A);
    const KeyCode key = XKeysymToKeycode(second, XK_a);
    XTestFakeKeyEvent(second, key, True, 0);
    XSync(second, False);
    ASSERT_TRUE(observer(A).isKeyDown(key));

    choose(screen(M));
    EXPECT_EQ(current(), screen(M));
    EXPECT_TRUE(pointerCentred(M));
    EXPECT_EQ(dialogs.seen().size(), 0u);
    XTestFakeKeyEvent(second, key, False, 0);
    XSync(second, False);
}

// The third server takes neither input nor a telepointer: the switch there is refused.
TEST_F(Navigation, ARefusedSwitchPutsTheMenuBackAndShowsTheError) {
    ASSERT_NO_FATAL_FAILURE(
        startLinked({"server", name(B), "control", "input", "mode", "never", "telepointer", "mode",
                     "never", "screen", "0", "westOf", screen(M)}));
    choose(screen(A));
    ASSERT_EQ(current(), screen(A));
    ASSERT_TRUE(pointerCentred(A));
    const int flags = serverFlags(running(A));
    ASSERT_EQ(flags & (CONNECTION_KEYBOARD_TARGET | CONNECTION_INPUT_TAKEN),
              CONNECTION_KEYBOARD_TARGET | CONNECTION_INPUT_TAKEN);
    const std::string text = "Switching to X Window server '" + name(B) + "' is not configured";
    dialogs.expect({text, GTK_RESPONSE_OK, {}});

    choose(screen(B));
    ASSERT_EQ(dialogs.seen().size(), 1u);
    EXPECT_EQ(dialogs.seen()[0].text, text);
    EXPECT_EQ(current(), screen(A));
    EXPECT_EQ(menuValue(), screen(A));
    EXPECT_EQ(serverFlags(running(A)), flags);
    EXPECT_TRUE(claimed(A));
    EXPECT_FALSE(claimed(B));
    EXPECT_TRUE(pointerCentred(A));

    // Control still follows the user's choices.
    choose(screen(M));
    EXPECT_EQ(current(), screen(M));
    guitest::saveScreenshot(window(), "navigation-refused");
}

// The third server's screen chosen: linked west of the master or not at all, with hotkeys or not.
struct WayBackCase {
    const char* what;
    std::vector<std::string> topLevel; // before the server blocks
    std::vector<std::string> third;    // after "screen 0" of the third server
    bool linked;
    bool allowed;
};

class NavigationWayBack : public Navigation, public ::testing::WithParamInterface<WayBackCase> {};

// A screen that control could not leave again would keep the master's keyboard and pointer for
// good: without a link path back or a GUI, Exit or Warp hotkey the switch is refused.
TEST_P(NavigationWayBack, AScreenWithoutAWayBackIsRefused) {
    const WayBackCase& c = GetParam();
    std::vector<std::vector<std::string>> blocks;
    if (!c.topLevel.empty())
        blocks.push_back(c.topLevel);
    blocks.push_back(server(A, {"eastOf", screen(M)}));
    std::vector<std::string> third = c.third;
    if (c.linked)
        third.insert(third.end(), {"westOf", screen(M)});
    blocks.push_back(server(B, third));
    ASSERT_NO_FATAL_FAILURE(start(blocks, FRONTEND_NAVIGATION_MODE));
    ASSERT_EQ(current(), screen(M));
    // The third server's pointer away from where a switch puts it.
    XTestFakeMotionEvent(observerDisplay(B), 0, 10, 10, 0);
    XSync(observerDisplay(B), False);
    ASSERT_TRUE(guitest::runUntil([this] { return pointer(B).x == 10 && pointer(B).y == 10; }));
    const int flags = serverFlags(running(M));
    const std::string text = "Screen '" + screen(B) +
                             "' has no way back to the master: link it to a neighbour, or set a "
                             "GUI, Exit or Warp hotkey";
    if (!c.allowed)
        dialogs.expect({text, GTK_RESPONSE_OK, {}});

    choose(screen(B));
    if (c.allowed) {
        EXPECT_EQ(current(), screen(B));
        EXPECT_TRUE(pointerCentred(B));
        EXPECT_TRUE(guitest::runUntil([this] { return claimed(B); }));
        EXPECT_FALSE(masterKeyboardFree());
        EXPECT_EQ(dialogs.seen().size(), 0u);
        return;
    }
    EXPECT_EQ(current(), screen(M));
    EXPECT_EQ(menuValue(), screen(M));
    EXPECT_EQ(serverFlags(running(M)), flags);
    EXPECT_FALSE(claimed(B));
    EXPECT_EQ(pointer(B).x, 10);
    EXPECT_EQ(pointer(B).y, 10);
    EXPECT_TRUE(masterKeyboardFree());
    ASSERT_EQ(dialogs.seen().size(), 1u);
    EXPECT_EQ(dialogs.seen()[0].text, text);
    // Control still follows the user's choices.
    choose(screen(A));
    EXPECT_EQ(current(), screen(A));
    EXPECT_TRUE(pointerCentred(A));
}

INSTANTIATE_TEST_SUITE_P(
    Choices, NavigationWayBack,
    ::testing::Values(
        WayBackCase{"UnlinkedWithoutHotkeys", {}, {}, false, false},
        WayBackCase{"UnlinkedWithAGuiHotkey", {"hotkey", "gui", "control", "F9"}, {}, false, true},
        WayBackCase{
            "UnlinkedWithAnExitHotkey", {"hotkey", "exit", "control", "F10"}, {}, false, true},
        WayBackCase{"UnlinkedWithAWarpHotkey", {}, {"hotkey", "control", "F8"}, false, true},
        WayBackCase{"LinkedWithoutHotkeys", {}, {}, true, true}),
    [](const ::testing::TestParamInfo<WayBackCase>& info) { return info.param.what; });

// The go button of a direction chooses the neighbour selected in its list.
TEST_F(Navigation, AGoButtonChoosesItsListsSelectedNeighbour) {
    ASSERT_NO_FATAL_FAILURE(startLinked());
    GtkTreeView* east = GTK_TREE_VIEW(find(WIDGET_NAVIGATION_SCREENS_EAST));
    GtkTreeModel* model = gtk_tree_view_get_model(east);
    GtkTreeIter row;
    if (!gtk_tree_model_get_iter_first(model, &row)) {
        // The lists are not filled yet: the row the master's east link gives.
        gtk_list_store_append(GTK_LIST_STORE(model), &row);
        gtk_list_store_set(GTK_LIST_STORE(model), &row, 0, screen(A).c_str(), -1);
    }
    gtk_tree_selection_select_iter(gtk_tree_view_get_selection(east), &row);
    gtk_button_clicked(GTK_BUTTON(find(WIDGET_NAV_GO_SCREEN_EAST)));
    guitest::settle();
    EXPECT_EQ(current(), screen(A));
    EXPECT_TRUE(pointerCentred(A));
    EXPECT_EQ(menuValue(), screen(A));
}

} // namespace
