// Every control of the program's window says what it is, on the test program's display: the
// picture buttons have tooltips, the neighbour lists headings that name their side, the tabs and
// check boxes keys of their own that reach them with Alt, and none of it makes the window larger.
#include "windowfixture.h"

#include "frontend/widgetnames.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <gdk/gdkkeysyms.h>

#include <map>
#include <string>
#include <vector>

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new pagetest::Environment("test_controls"));

class Controls : public windowfixture::WindowTest {
  protected:
    void SetUp() override {
        windowfixture::WindowTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(open(FRONTEND_CONFIGURATION_MODE));
    }
    std::string tooltip(const char* name) const {
        gchar* text = gtk_widget_get_tooltip_text(find(name));
        std::string kept = text != nullptr ? text : "";
        g_free(text);
        return kept;
    }
    GtkRequisition requested() const {
        GtkRequisition size{};
        gtk_widget_size_request(window(), &size);
        return size;
    }
};

struct TipCase {
    const char* widget;
    const char* tip;
};

TEST_F(Controls, PictureButtonsSayWhatTheyDo) {
    // The master's row is selected: the tree's buttons speak of servers.
    const TipCase cases[] = {
        {WIDGET_ADD_BUTTON, "Add a new X Window server"},
        {WIDGET_DELETE_BUTTON, "Delete the current X Window server"},
        {WIDGET_LOG_FILE_BUTTON, "Choose a log file"},
        {WIDGET_ADD_SCREEN_NORTH, "Add a neighbour to the north"},
        {WIDGET_ADD_SCREEN_EAST, "Add a neighbour to the east"},
        {WIDGET_ADD_SCREEN_SOUTH, "Add a neighbour to the south"},
        {WIDGET_ADD_SCREEN_WEST, "Add a neighbour to the west"},
    };
    for (const TipCase& c : cases)
        EXPECT_EQ(tooltip(c.widget), c.tip) << c.widget;
    for (const pagetest::DirectionNames& direction : pagetest::DIRECTION_NAMES) {
        SCOPED_TRACE(direction.configurationList);
        EXPECT_EQ(tooltip(direction.buttons[1]), "Remove the selected neighbour");
        EXPECT_EQ(tooltip(direction.buttons[2]), "Move the selected neighbour up");
        EXPECT_EQ(tooltip(direction.buttons[3]), "Move the selected neighbour down");
        EXPECT_EQ(tooltip(direction.buttons[4]), "Go to the selected neighbour");
    }
    for (const char* go : {WIDGET_NAV_GO_SCREEN_NORTH, WIDGET_NAV_GO_SCREEN_EAST,
                           WIDGET_NAV_GO_SCREEN_SOUTH, WIDGET_NAV_GO_SCREEN_WEST})
        EXPECT_EQ(tooltip(go), "Switch to the selected neighbour") << go;
}

// Both lists of a direction, the Screen_Page's and the Navigation page's, are headed by the side
// of the screen they hold.
TEST_F(Controls, EachNeighbourListIsHeadedByItsSide) {
    const char* sides[] = {"North", "East", "South", "West"};
    for (size_t i = 0; i < std::size(sides); i++) {
        const pagetest::DirectionNames& direction = pagetest::DIRECTION_NAMES[i];
        for (const char* list : {direction.configurationList, direction.navigationList}) {
            SCOPED_TRACE(list);
            GtkTreeView* view = GTK_TREE_VIEW(find(list));
            EXPECT_TRUE(gtk_tree_view_get_headers_visible(view));
            GtkTreeViewColumn* column = gtk_tree_view_get_column(view, 0);
            ASSERT_NE(column, nullptr);
            EXPECT_STREQ(gtk_tree_view_column_get_title(column), sides[i]);
        }
    }
    pagetest::Shot shot(window(), "controls-neighbour-headings");
    EXPECT_TRUE(shot.ok());
}

// Alt and the key a tab or check box marks reach it from the keyboard: pressed for real, Alt+G
// brings the General page up, Alt+I there ticks "Control input feedback", Alt+R brings the
// Servers & Screens page back. The keys of what one page shows are all different.
TEST_F(Controls, AltAndTheMarkedKeyReachTabsAndCheckBoxes) {
    GtkWidget* focus = find(WIDGET_CONFIGURATION_MENU);
    typeKey(focus, XK_g, XK_Alt_L);
    ASSERT_TRUE(guitest::runUntil([this] { return page() == windowfixture::GENERAL; }));
    ASSERT_EQ(value(WIDGET_INPUT_FEEDBACK), "0");
    typeKey(find(WIDGET_GUI_HOTKEY_SPECIFIED), XK_i, XK_Alt_L);
    EXPECT_TRUE(guitest::runUntil([this] { return value(WIDGET_INPUT_FEEDBACK) == "1"; }));
    typeKey(find(WIDGET_GUI_HOTKEY_SPECIFIED), XK_r, XK_Alt_L);
    EXPECT_TRUE(guitest::runUntil([this] { return page() == windowfixture::SERVERS_AND_SCREENS; }));

    // The tabs and the configuration mode's buttons stand on every page.
    const std::vector<const char*> always = {"label124", "label114", "label33", "label34"};
    // Each page with the tabs above it: the General page; a screen's pages; a server's.
    const std::vector<std::vector<const char*>> pages = {
        {WIDGET_GUI_HOTKEY_SPECIFIED, WIDGET_EXIT_HOTKEY_SPECIFIED, WIDGET_INPUT_FEEDBACK,
         WIDGET_SHOW_GUI_ON_STARTUP, WIDGET_CROSS_DELAY_ENABLED, WIDGET_CROSS_KNOCKING_ENABLED},
        {"label217", "label218"},
        {"label217", "label218", WIDGET_SCREEN_WARP_HOTKEY_SPECIFIED,
         WIDGET_SCREEN_TELEPOINTER_LABEL_SPECIFIED, WIDGET_SCREEN_TELEPOINTER_HEIGHT_SPECIFIED,
         WIDGET_SCREEN_TELEPOINTER_FOREGROUND_COLOR_SPECIFIED,
         WIDGET_SCREEN_TELEPOINTER_BACKGROUND_COLOR_SPECIFIED},
        {"label224", "label223", WIDGET_INPUT_RESERVED, WIDGET_TELEPOINTER_RESERVED,
         WIDGET_TELEPOINTER_MULTIPLE},
        {"label224", "label223", WIDGET_OPTION_MOTION_SYNC, WIDGET_OPTION_MOTION_COMPRESSION,
         WIDGET_OPTION_SELECTION_SYNC, WIDGET_OPTION_COMMON_KEYBOARD_FOCUS,
         WIDGET_OPTION_SCREENSAVER_SYNC},
    };
    // The keys of the buttons' own stock labels.
    const std::map<guint, std::string> buttons = {
        {GDK_o, "Open"}, {GDK_s, "Save"}, {GDK_a, "Save As"}, {GDK_q, "Quit"}};
    for (const std::vector<const char*>& shown : pages) {
        std::map<guint, std::string> keys = buttons;
        std::vector<const char*> names = always;
        names.insert(names.end(), shown.begin(), shown.end());
        for (const char* name : names) {
            SCOPED_TRACE(name);
            GtkWidget* widget = find(name);
            GtkWidget* label = GTK_IS_LABEL(widget) ? widget : gtk_bin_get_child(GTK_BIN(widget));
            ASSERT_TRUE(GTK_IS_LABEL(label));
            const guint key = gdk_keyval_to_lower(gtk_label_get_mnemonic_keyval(GTK_LABEL(label)));
            EXPECT_NE(key, guint(GDK_VoidSymbol)) << "no key of its own";
            const auto [at, added] = keys.emplace(key, name);
            EXPECT_TRUE(added) << "the key of " << at->second;
        }
    }
}

// The headings of the lists and the Cancel_Button a wait shows leave the window as large as the
// form makes it without them.
TEST_F(Controls, NothingOfItMakesTheWindowLarger) {
    const GtkRequisition with = requested();
    for (const pagetest::DirectionNames& direction : pagetest::DIRECTION_NAMES)
        for (const char* list : {direction.configurationList, direction.navigationList})
            gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(find(list)), FALSE);
    const GtkRequisition without = requested();
    EXPECT_EQ(with.width, without.width);
    EXPECT_EQ(with.height, without.height);
    for (const pagetest::DirectionNames& direction : pagetest::DIRECTION_NAMES)
        for (const char* list : {direction.configurationList, direction.navigationList})
            gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(find(list)), TRUE);

    gtk_widget_show(find(WIDGET_CANCEL_BUTTON));
    const GtkRequisition waiting = requested();
    EXPECT_EQ(waiting.width, with.width);
    EXPECT_EQ(waiting.height, with.height);
    guitest::saveScreenshot(window(), "controls-cancel-shown");
    gtk_widget_hide(find(WIDGET_CANCEL_BUTTON));
}

} // namespace
