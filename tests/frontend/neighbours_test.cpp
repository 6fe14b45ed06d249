// The neighbour lists with the program's window: one store per direction behind both modes'
// lists in every window, the add-screen popups offering what a list lacks and rebuilt on every
// change, new links after the selected row or at the end, self links in both opposite lists,
// moves and deletes in step with the edit copy's links, Go into the tree, and the popup opened
// under its button by a real press wherever the window stands.
#include "windowfixture.h"

#include "frontend/neighbours.h"
#include "frontend/widgetnames.h"
#include "frontend/windowcalls.h"

#include <memory>

namespace {

using namespace windowfixture;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new pagetest::Environment("test_neighbours"));

std::string masterScreen(int number) {
    return masterName() + "." + std::to_string(number);
}

// The master with two screens, a server whose screen 2 is missing and one of one screen.
Configuration withAGap() {
    Configuration cfg = makeConfig({{masterName(), 2}, {":301", 4}, {":302", 1}});
    ServerConfig* gap = serverNamed(cfg, ":301");
    screenFree(screenNamed(cfg, ":301.2"), &cfg.screens, &cfg.servers);
    EXPECT_EQ(gap->screenCount, 3);
    return cfg;
}

class Neighbours : public WindowTest {
  protected:
    // Opens the window and edits the master's first screen.
    void openEditing(Configuration cfg) {
        open(cfg);
        select({masterName(), masterScreen(0)});
        edited = screenNamed(frontend.editCopy, masterScreen(0));
        ASSERT_EQ(frontend.editedScreen, edited);
    }
    GtkWidget* menu(int slot) const { return frontend.currentInstance->addScreenMenu[slot]; }
    std::vector<std::string> rows(const char* list) const { return listRows(window(), list); }
    void unselect(const char* list) {
        gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(find(list))));
        guitest::settle();
    }

    ScreenConfig* edited = nullptr;
};

TEST_F(Neighbours, OneStorePerDirectionBehindBothModesListsInEveryWindow) {
    Configuration cfg = makeConfig({{masterName(), 1}, {":301", 2}});
    ASSERT_EQ(screenLink(cfg.masterScreen, DIRECTION_NORTH, screenNamed(cfg, ":301.0")), nullptr);
    ASSERT_EQ(screenLink(cfg.masterScreen, DIRECTION_WEST, screenNamed(cfg, ":301.1")), nullptr);
    open(cfg);
    select({masterName(), masterScreen(0)});
    for (int d = 0; d < 4; d++) {
        const pagetest::DirectionNames& names = pagetest::DIRECTION_NAMES[d];
        for (const char* list : {names.configurationList, names.navigationList})
            EXPECT_EQ(gtk_tree_view_get_model(GTK_TREE_VIEW(find(list))),
                      GTK_TREE_MODEL(frontend.neighbourStores[d]));
    }
    EXPECT_EQ(listRows(window(), WIDGET_NAVIGATION_SCREENS_NORTH),
              std::vector<std::string>{":301.0"});
    EXPECT_EQ(listRows(window(), WIDGET_NAVIGATION_SCREENS_WEST),
              std::vector<std::string>{":301.1"});

    // A window on another display, in navigation mode, shows its current screen in the same
    // stores: the configuration lists of the first window follow.
    static std::unique_ptr<xharness::XvfbServer> other;
    if (!other)
        other = std::make_unique<xharness::XvfbServer>(xharness::XvfbOptions());
    ASSERT_TRUE(other->ok()) << other->error();
    Configuration second = makeConfig({{other->displayName(), 1}, {":302", 1}});
    ASSERT_EQ(screenLink(second.masterScreen, DIRECTION_SOUTH, screenNamed(second, ":302.0")),
              nullptr);
    GuiInstance* instance = nullptr;
    ASSERT_EQ(frontendCreateInstance(&second, 0, &instance), nullptr);
    ASSERT_NE(instance, nullptr);
    ASSERT_NE(instance, frontend.currentInstance);
    guitest::settle();
    for (int d = 0; d < 4; d++)
        EXPECT_EQ(gtk_tree_view_get_model(GTK_TREE_VIEW(guiFindWidget(
                      instance->toplevel, pagetest::DIRECTION_NAMES[d].configurationList))),
                  GTK_TREE_MODEL(frontend.neighbourStores[d]));
    EXPECT_EQ(listRows(instance->toplevel, WIDGET_NAVIGATION_SCREENS_SOUTH),
              std::vector<std::string>{":302.0"});
    EXPECT_EQ(rows(WIDGET_CONFIGURATION_SCREENS_SOUTH), std::vector<std::string>{":302.0"});
    EXPECT_TRUE(rows(WIDGET_CONFIGURATION_SCREENS_NORTH).empty());

    // Emptying a navigation list empties the configuration list of its direction.
    guiClearList(instance->toplevel, WIDGET_NAVIGATION_SCREENS_SOUTH);
    EXPECT_TRUE(rows(WIDGET_CONFIGURATION_SCREENS_SOUTH).empty());
    frontendCloseConfigGui(&second);
    configFree(&second);
}

// A choice in a direction's popup, and what follows.
struct AddStep {
    const char* list;
    int slot;
    std::string choice;
    std::vector<std::string> rows; // the direction's list, also the edit copy's link order
    std::vector<std::string> menu; // what the popup offers afterwards
};

TEST_F(Neighbours, ThePopupOffersWhatTheListLacksAndEachChoiceLinksAtOnce) {
    openEditing(withAGap());
    const std::string m0 = masterScreen(0), m1 = masterScreen(1);
    // The master's screens first, then each server's up to the first number it lacks; the
    // edited screen too.
    for (int slot = 0; slot < 4; slot++)
        EXPECT_EQ(menuItems(menu(slot)),
                  (std::vector<std::string>{m0, m1, ":301.0", ":301.1", ":302.0"}));
    const AddStep steps[] = {
        {WIDGET_CONFIGURATION_SCREENS_NORTH, 0, ":301.1", {":301.1"}, {m0, m1, ":301.0", ":302.0"}},
        {WIDGET_CONFIGURATION_SCREENS_NORTH, 0, ":302.0", {":301.1", ":302.0"}, {m0, m1, ":301.0"}},
        {WIDGET_CONFIGURATION_SCREENS_NORTH, 0, m1, {":301.1", ":302.0", m1}, {m0, ":301.0"}},
        {WIDGET_CONFIGURATION_SCREENS_NORTH, 0, ":301.0", {":301.1", ":302.0", m1, ":301.0"}, {m0}},
        {WIDGET_CONFIGURATION_SCREENS_NORTH, 0, m0, {":301.1", ":302.0", m1, ":301.0", m0}, {}},
    };
    for (const AddStep& step : steps) {
        SCOPED_TRACE(step.choice);
        ASSERT_TRUE(chooseMenuItem(menu(step.slot), step.choice));
        EXPECT_EQ(rows(step.list), step.rows);
        EXPECT_EQ(linkNames(edited, DIRECTION_NORTH), step.rows);
        EXPECT_EQ(menuItems(menu(step.slot)), step.menu);
        EXPECT_EQ(value(WIDGET_CONFIGURATION_SCREENS_NORTH), step.choice)
            << "the new row is selected";
    }
    // Every candidate listed: no popup, and its button is insensitive.
    EXPECT_EQ(menu(0), nullptr);
    EXPECT_FALSE(sensitive(WIDGET_ADD_SCREEN_NORTH));
    // Each link has its twin; the self link shows in the opposite list as well.
    EXPECT_EQ(linkNames(screenNamed(frontend.editCopy, ":302.0"), DIRECTION_SOUTH),
              std::vector<std::string>{m0});
    EXPECT_EQ(rows(WIDGET_CONFIGURATION_SCREENS_SOUTH), std::vector<std::string>{m0});
    EXPECT_EQ(menuItems(menu(2)), (std::vector<std::string>{m1, ":301.0", ":301.1", ":302.0"}));
    EXPECT_EQ(menuItems(menu(1)), (std::vector<std::string>{m0, m1, ":301.0", ":301.1", ":302.0"}));
    EXPECT_TRUE(linkNames(screenNamed(runningConfiguration, m0), DIRECTION_NORTH).empty());
}

TEST_F(Neighbours, ANewNeighbourGoesAfterTheSelectedRowOrAtTheEnd) {
    openEditing(withAGap());
    ASSERT_TRUE(chooseMenuItem(menu(1), ":301.0"));
    ASSERT_TRUE(chooseMenuItem(menu(1), ":301.1"));
    selectInList(WIDGET_CONFIGURATION_SCREENS_EAST, ":301.0");
    ASSERT_TRUE(chooseMenuItem(menu(1), ":302.0"));
    EXPECT_EQ(rows(WIDGET_CONFIGURATION_SCREENS_EAST),
              (std::vector<std::string>{":301.0", ":302.0", ":301.1"}));
    unselect(WIDGET_CONFIGURATION_SCREENS_EAST);
    ASSERT_TRUE(chooseMenuItem(menu(1), masterScreen(1)));
    const std::vector<std::string> expected = {":301.0", ":302.0", ":301.1", masterScreen(1)};
    EXPECT_EQ(rows(WIDGET_CONFIGURATION_SCREENS_EAST), expected);
    EXPECT_EQ(linkNames(edited, DIRECTION_EAST), expected);
}

TEST_F(Neighbours, ASelfLinkShowsInBothOppositeListsAndGoesFromBoth) {
    openEditing(withAGap());
    const std::string m0 = masterScreen(0);
    ASSERT_TRUE(chooseMenuItem(menu(3), ":302.0"));
    ASSERT_TRUE(chooseMenuItem(menu(3), m0));
    EXPECT_EQ(rows(WIDGET_CONFIGURATION_SCREENS_WEST), (std::vector<std::string>{":302.0", m0}));
    EXPECT_EQ(rows(WIDGET_CONFIGURATION_SCREENS_EAST), std::vector<std::string>{m0});
    EXPECT_EQ(linkNames(edited, DIRECTION_EAST), std::vector<std::string>{m0});

    // Deleting it from the east list takes both rows and both links.
    selectInList(WIDGET_CONFIGURATION_SCREENS_EAST, m0);
    click(WIDGET_DELETE_SCREEN_EAST);
    EXPECT_TRUE(rows(WIDGET_CONFIGURATION_SCREENS_EAST).empty());
    EXPECT_EQ(rows(WIDGET_CONFIGURATION_SCREENS_WEST), std::vector<std::string>{":302.0"});
    EXPECT_EQ(linkNames(edited, DIRECTION_WEST), std::vector<std::string>{":302.0"});
    EXPECT_TRUE(linkNames(edited, DIRECTION_EAST).empty());
    EXPECT_EQ(menuItems(menu(1)).front(), m0);
    EXPECT_EQ(menuItems(menu(3)).front(), m0);
    // Nothing left to delete in the east.
    for (const char* button : {WIDGET_DELETE_SCREEN_EAST, WIDGET_MOVE_UP_SCREEN_EAST,
                               WIDGET_MOVE_DOWN_SCREEN_EAST, WIDGET_CONFIG_GO_SCREEN_EAST})
        EXPECT_FALSE(sensitive(button)) << button;
}

TEST_F(Neighbours, DeletingUnlinksBothSidesSelectsTheNextRowAndOffersTheScreenAgain) {
    openEditing(withAGap());
    for (const char* choice : {":301.0", ":301.1", ":302.0"})
        ASSERT_TRUE(chooseMenuItem(menu(2), choice));
    selectInList(WIDGET_CONFIGURATION_SCREENS_SOUTH, ":301.1");
    click(WIDGET_DELETE_SCREEN_SOUTH);
    EXPECT_EQ(rows(WIDGET_CONFIGURATION_SCREENS_SOUTH),
              (std::vector<std::string>{":301.0", ":302.0"}));
    EXPECT_EQ(value(WIDGET_CONFIGURATION_SCREENS_SOUTH), ":302.0");
    EXPECT_TRUE(linkNames(screenNamed(frontend.editCopy, ":301.1"), DIRECTION_NORTH).empty());
    EXPECT_EQ(menuItems(menu(2)),
              (std::vector<std::string>{masterScreen(0), masterScreen(1), ":301.1"}));
    // The last row: the one before it is selected.
    click(WIDGET_DELETE_SCREEN_SOUTH);
    EXPECT_EQ(rows(WIDGET_CONFIGURATION_SCREENS_SOUTH), std::vector<std::string>{":301.0"});
    EXPECT_EQ(value(WIDGET_CONFIGURATION_SCREENS_SOUTH), ":301.0");
    EXPECT_EQ(linkNames(edited, DIRECTION_SOUTH), std::vector<std::string>{":301.0"});
}

// A move button pressed, the list then, and the move buttons' sensitivity.
struct MoveStep {
    const char* button;
    std::vector<std::string> rows;
    bool upSensitive;
    bool downSensitive;
};

TEST_F(Neighbours, MovesKeepTheListAndTheLinksInStep) {
    Configuration cfg = withAGap();
    for (const char* name : {":301.0", ":301.1", ":302.0"})
        ASSERT_EQ(screenLink(cfg.masterScreen, DIRECTION_NORTH, screenNamed(cfg, name)), nullptr);
    // A link of another direction between them: the order of one direction is what moves.
    ASSERT_EQ(screenLink(cfg.masterScreen, DIRECTION_EAST, screenNamed(cfg, ":301.1")), nullptr);
    openEditing(cfg);
    EXPECT_EQ(value(WIDGET_CONFIGURATION_SCREENS_NORTH), ":301.0")
        << "the first row has the cursor";
    EXPECT_FALSE(sensitive(WIDGET_MOVE_UP_SCREEN_NORTH));
    EXPECT_TRUE(sensitive(WIDGET_MOVE_DOWN_SCREEN_NORTH));
    const MoveStep steps[] = {
        {WIDGET_MOVE_DOWN_SCREEN_NORTH, {":301.1", ":301.0", ":302.0"}, true, true},
        {WIDGET_MOVE_DOWN_SCREEN_NORTH, {":301.1", ":302.0", ":301.0"}, true, false},
        {WIDGET_MOVE_UP_SCREEN_NORTH, {":301.1", ":301.0", ":302.0"}, true, true},
        {WIDGET_MOVE_UP_SCREEN_NORTH, {":301.0", ":301.1", ":302.0"}, false, true},
    };
    for (const MoveStep& step : steps) {
        SCOPED_TRACE(step.button);
        click(step.button);
        EXPECT_EQ(rows(WIDGET_CONFIGURATION_SCREENS_NORTH), step.rows);
        EXPECT_EQ(linkNames(edited, DIRECTION_NORTH), step.rows);
        EXPECT_EQ(value(WIDGET_CONFIGURATION_SCREENS_NORTH), ":301.0")
            << "the moved row stays selected";
        EXPECT_EQ(sensitive(WIDGET_MOVE_UP_SCREEN_NORTH), step.upSensitive);
        EXPECT_EQ(sensitive(WIDGET_MOVE_DOWN_SCREEN_NORTH), step.downSensitive);
    }
    EXPECT_EQ(linkNames(edited, DIRECTION_EAST), std::vector<std::string>{":301.1"});
    // A list of one row moves nowhere.
    EXPECT_FALSE(sensitive(WIDGET_MOVE_UP_SCREEN_EAST));
    EXPECT_FALSE(sensitive(WIDGET_MOVE_DOWN_SCREEN_EAST));
}

TEST_F(Neighbours, GoSelectsTheNeighbourInTheTreeAfterReadingThePageLeft) {
    Configuration cfg = withAGap();
    ASSERT_EQ(screenLink(cfg.masterScreen, DIRECTION_WEST, screenNamed(cfg, ":301.1")), nullptr);
    openEditing(cfg);
    set(WIDGET_SCREEN_WARP_HOTKEY_SPECIFIED, "1");
    set(WIDGET_SCREEN_WARP_HOTKEY, "Control+F5");
    click(WIDGET_CONFIG_GO_SCREEN_WEST);
    EXPECT_EQ(value(WIDGET_CONFIGURATION_MENU), rowPath({":301", ":301.1"}));
    EXPECT_EQ(value(WIDGET_CURRENT_CONFIGURATION_SCREEN_NAME), ":301.1");
    EXPECT_EQ(frontend.editedScreen, screenNamed(frontend.editCopy, ":301.1"));
    EXPECT_EQ(rows(WIDGET_CONFIGURATION_SCREENS_EAST), std::vector<std::string>{masterScreen(0)});
    EXPECT_TRUE(rows(WIDGET_CONFIGURATION_SCREENS_WEST).empty());
    EXPECT_STREQ(edited->hotkey, "Control+F5");
}

// Where a widget's allocation starts on the root window.
std::pair<int, int> rootOrigin(GtkWidget* widget) {
    gint x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    if (!gtk_widget_get_has_window(widget)) {
        x += a.x;
        y += a.y;
    }
    return {x, y};
}

TEST_F(Neighbours, ThePopupOpensUnderItsButtonWhereverTheWindowStands) {
    openEditing(withAGap());
    // No window manager: the window stands where it is moved, off the root's corner.
    gtk_window_move(GTK_WINDOW(window()), 120, 90);
    ASSERT_TRUE(guitest::runUntil([&] {
        gint x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(window()), &x, &y);
        return x == 120 && y == 90;
    }));
    guitest::settle();
    for (int slot = 0; slot < 4; slot++) {
        const std::string button = pagetest::DIRECTION_NAMES[slot].buttons[0];
        SCOPED_TRACE(button);
        GtkWidget* add = find(button);
        GtkWidget* popup = menu(slot);
        ASSERT_NE(popup, nullptr);
        GtkAllocation a;
        gtk_widget_get_allocation(add, &a);
        const auto [x, y] = rootOrigin(add);
        // A real press; the handler takes it, so the button itself never sees it.
        bool clicked = false;
        const gulong probe = g_signal_connect(
            add, "clicked",
            G_CALLBACK(+[](GtkButton*, gpointer flag) { *static_cast<bool*>(flag) = true; }),
            &clicked);
        pressAt(gtk_widget_get_window(add), a.x + a.width / 2, a.y + a.height / 2);
        ASSERT_TRUE(guitest::runUntil([&] { return gtk_widget_get_mapped(popup) != FALSE; }));
        guitest::settle();
        GtkWidget* window = gtk_widget_get_toplevel(popup);
        gint mx = 0, my = 0;
        gdk_window_get_origin(gtk_widget_get_window(window), &mx, &my);
        EXPECT_EQ(mx, x);
        EXPECT_EQ(my, y + a.height);
        EXPECT_FALSE(clicked);
        g_signal_handler_disconnect(add, probe);
        if (slot == 0)
            guitest::saveScreenshot(nullptr, "neighbours-add-popup");
        gtk_menu_popdown(GTK_MENU(popup));
        guitest::settle();

        // From the keyboard, through "clicked": the same place.
        gtk_button_clicked(GTK_BUTTON(add));
        ASSERT_TRUE(guitest::runUntil([&] { return gtk_widget_get_mapped(popup) != FALSE; }));
        gdk_window_get_origin(gtk_widget_get_window(window), &mx, &my);
        EXPECT_EQ(mx, x);
        EXPECT_EQ(my, y + a.height);
        gtk_menu_popdown(GTK_MENU(popup));
        guitest::settle();
    }
}

TEST_F(Neighbours, TheListsAsDrawn) {
    Configuration cfg = withAGap();
    ASSERT_EQ(screenLink(cfg.masterScreen, DIRECTION_NORTH, screenNamed(cfg, ":301.0")), nullptr);
    ASSERT_EQ(screenLink(cfg.masterScreen, DIRECTION_NORTH, screenNamed(cfg, ":301.1")), nullptr);
    ASSERT_EQ(screenLink(cfg.masterScreen, DIRECTION_WEST, screenNamed(cfg, ":302.0")), nullptr);
    openEditing(cfg);
    ASSERT_TRUE(chooseMenuItem(menu(1), masterScreen(0)));
    pagetest::Shot shot(window(), "neighbours-lists");
    ASSERT_TRUE(shot.ok());
    // The selected first rows, below the heading, in the selection colour, an empty list in the
    // normal base.
    for (const char* name :
         {WIDGET_CONFIGURATION_SCREENS_NORTH, WIDGET_CONFIGURATION_SCREENS_EAST}) {
        GtkWidget* list = find(name);
        gint x = 0, rowsTop = 0;
        gtk_tree_view_convert_bin_window_to_widget_coords(GTK_TREE_VIEW(list), 0, 0, &x, &rowsTop);
        EXPECT_GT(rowsTop, 0) << name << ": no heading above the rows";
        EXPECT_EQ(shot.at(list, 4, rowsTop + 4), "#003366") << name;
    }
    EXPECT_EQ(shot.middle(find(WIDGET_CONFIGURATION_SCREENS_SOUTH)), "#505050");
    // The self link in the east and the west; up and down of a list of one row insensitive.
    EXPECT_EQ(rows(WIDGET_CONFIGURATION_SCREENS_WEST),
              (std::vector<std::string>{":302.0", masterScreen(0)}));
    EXPECT_FALSE(sensitive(WIDGET_MOVE_UP_SCREEN_EAST));
    EXPECT_FALSE(sensitive(WIDGET_MOVE_DOWN_SCREEN_EAST));
    EXPECT_TRUE(sensitive(WIDGET_DELETE_SCREEN_EAST));
}

} // namespace
