// The main window's form: every widget of its frame and Navigation page under its name with its
// kind, place, text and state; the settings of boxes, tables, alignments, lists and buttons; the
// handlers connected once each, in the form's order, after the form is built; Quit; the form from
// the registry; and the Navigation page as the server draws it.
#include "framework/gui/guitest.h"

#include "framework/gui/dialogs.h"
#include "framework/gui/pictures.h"
#include "framework/gui/toolkit.h"
#include "framework/gui/widgets.h"
#include "frontend/files.h"
#include "frontend/mainwindow.h"
#include "frontend/navigation.h"
#include "frontend/widgetnames.h"
#include "support/child.h"

#include "pagetest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new pagetest::Environment("test_mainwindow"));

// The form built afresh for each test, ended as the window code ends it (a window destroyed any
// other way counts as closed by the user, which quits).
class MainWindowTest : public guitest::GuiTest {
  protected:
    void SetUp() override {
        testsupport::LogRecorder recorder;
        top = formCreateMainForm();
        ASSERT_NE(top, nullptr);
        builtLog = testsupport::loggedMessages();
    }
    void TearDown() override {
        if (top != nullptr)
            guiDestroyForm(top);
        guitest::GuiTest::TearDown();
    }

    GtkWidget* find(const char* name) {
        GtkWidget* widget = guiFindWidget(top, name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    GtkWidget* top = nullptr;
    std::vector<std::string> builtLog;
};

struct WidgetRow {
    const char* name;
    GType type;
    const char* parent; // null: none
    const char* text;   // what pagetest::formTextOf gives
    bool visible = true;
};

// Every name of the frame and the Navigation page, in the form's order.
std::vector<WidgetRow> frameRows() {
    return {
        {WIDGET_MAIN_WINDOW, GTK_TYPE_WINDOW, nullptr, "(Vendor name) (Program name) (byC)"},
        {"vbox2", GTK_TYPE_VBOX, WIDGET_MAIN_WINDOW, ""},
        {"vbox1", GTK_TYPE_VBOX, "vbox2", ""},
        {WIDGET_CONTROL_MENU, GTK_TYPE_NOTEBOOK, "vbox1", ""},
        {WIDGET_NAVIGATION_PAGE, GTK_TYPE_VBOX, WIDGET_CONTROL_MENU, ""},
        {"table23", GTK_TYPE_TABLE, WIDGET_NAVIGATION_PAGE, ""},
        {"alignment157", GTK_TYPE_ALIGNMENT, "table23", ""},
        {WIDGET_NAV_GO_SCREEN_WEST, GTK_TYPE_BUTTON, "alignment157", ""},
        {"image329", GTK_TYPE_IMAGE, WIDGET_NAV_GO_SCREEN_WEST, ""},
        {"alignment159", GTK_TYPE_ALIGNMENT, "table23", ""},
        {WIDGET_NAV_GO_SCREEN_EAST, GTK_TYPE_BUTTON, "alignment159", ""},
        {"image330", GTK_TYPE_IMAGE, WIDGET_NAV_GO_SCREEN_EAST, ""},
        {"scrolledwindow32", GTK_TYPE_SCROLLED_WINDOW, "table23", ""},
        {WIDGET_NAVIGATION_SCREENS_NORTH, GTK_TYPE_TREE_VIEW, "scrolledwindow32", ""},
        {"scrolledwindow31", GTK_TYPE_SCROLLED_WINDOW, "table23", ""},
        {WIDGET_NAVIGATION_SCREENS_SOUTH, GTK_TYPE_TREE_VIEW, "scrolledwindow31", ""},
        {"scrolledwindow29", GTK_TYPE_SCROLLED_WINDOW, "table23", ""},
        {WIDGET_NAVIGATION_SCREENS_EAST, GTK_TYPE_TREE_VIEW, "scrolledwindow29", ""},
        {"scrolledwindow30", GTK_TYPE_SCROLLED_WINDOW, "table23", ""},
        {WIDGET_NAVIGATION_SCREENS_WEST, GTK_TYPE_TREE_VIEW, "scrolledwindow30", ""},
        {"vbox60", GTK_TYPE_VBOX, "table23", ""},
        {"alignment154", GTK_TYPE_ALIGNMENT, "vbox60", ""},
        {WIDGET_NAV_GO_SCREEN_NORTH, GTK_TYPE_BUTTON, "alignment154", ""},
        {"image328", GTK_TYPE_IMAGE, WIDGET_NAV_GO_SCREEN_NORTH, ""},
        {"alignment177", GTK_TYPE_ALIGNMENT, "vbox60", ""},
        {WIDGET_NAVIGATION_MENU, GTK_TYPE_COMBO_BOX, "alignment177", ""},
        {"alignment158", GTK_TYPE_ALIGNMENT, WIDGET_NAVIGATION_PAGE, ""},
        {WIDGET_NAV_GO_SCREEN_SOUTH, GTK_TYPE_BUTTON, "alignment158", ""},
        {"image331", GTK_TYPE_IMAGE, WIDGET_NAV_GO_SCREEN_SOUTH, ""},
        {"label124", GTK_TYPE_LABEL, WIDGET_CONTROL_MENU, "_Navigation"},
        {"label114", GTK_TYPE_LABEL, WIDGET_CONTROL_MENU, "Se_rvers & Screens"},
        {"label33", GTK_TYPE_LABEL, WIDGET_CONTROL_MENU, "_General"},
        {"label34", GTK_TYPE_LABEL, WIDGET_CONTROL_MENU, "A_bout"},
        {WIDGET_BUTTON_BOX, GTK_TYPE_HBUTTON_BOX, "vbox1", ""},
        {WIDGET_HIDE_BUTTON, GTK_TYPE_BUTTON, WIDGET_BUTTON_BOX, ""},
        {"alignment88", GTK_TYPE_ALIGNMENT, WIDGET_HIDE_BUTTON, ""},
        {"hbox65", GTK_TYPE_HBOX, "alignment88", ""},
        {"image207", GTK_TYPE_IMAGE, "hbox65", ""},
        {"label62", GTK_TYPE_LABEL, "hbox65", "_Hide"},
        {WIDGET_LOAD_BUTTON, GTK_TYPE_BUTTON, WIDGET_BUTTON_BOX, "gtk-open"},
        {WIDGET_SAVE_BUTTON, GTK_TYPE_BUTTON, WIDGET_BUTTON_BOX, "gtk-save"},
        {WIDGET_SAVE_AS_BUTTON, GTK_TYPE_BUTTON, WIDGET_BUTTON_BOX, "gtk-save-as"},
        {WIDGET_QUIT_BUTTON, GTK_TYPE_BUTTON, WIDGET_BUTTON_BOX, "gtk-quit"},
        // Shown by the window code only while a wait runs.
        {WIDGET_CANCEL_BUTTON, GTK_TYPE_BUTTON, WIDGET_BUTTON_BOX, "gtk-cancel", false},
        {WIDGET_STATUS_MESSAGE, GTK_TYPE_STATUSBAR, "vbox2", ""},
    };
}

TEST_F(MainWindowTest, EveryWidgetUnderItsNameWithItsKindPlaceTextAndState) {
    gtk_window_move(GTK_WINDOW(top), 0, 0);
    // The window code shows the toplevel alone.
    gtk_widget_show(top);
    ASSERT_TRUE(guitest::runUntil([this] { return gtk_widget_get_mapped(top) != FALSE; }));
    for (const WidgetRow& row : frameRows()) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(pagetest::checkWidget(top, row.name, row.type, row.parent,
                                                      pagetest::formTextOf, row.text, row.visible,
                                                      true));
    }
    // The Navigation page is the current one: all of it is on screen.
    for (const char* name : {WIDGET_NAVIGATION_SCREENS_WEST, WIDGET_NAVIGATION_MENU, "image331",
                             WIDGET_STATUS_MESSAGE, "label62"})
        EXPECT_TRUE(gtk_widget_get_mapped(find(name))) << name;
}

// Layout widgets are registered like the ones code addresses, and nothing of the frame or the
// Navigation page is left out: the widgets found by walking the form are exactly the list.
TEST_F(MainWindowTest, TheFrameAndNavigationPageHoldExactlyTheRegisteredWidgets) {
    std::vector<GtkWidget*> found;
    pagetest::collect(top, &found, pagetest::Pages::FIRST);
    std::set<std::string> listed;
    for (const WidgetRow& row : frameRows())
        listed.insert(row.name);
    pagetest::expectRegisteredExactly(top, found, listed);
}

// The whole form: the four pages in their places, every widget of every page registered under
// its name, every spin button showing 1, and the groups the pages keep hidden still hidden once
// the toplevel is shown, whichever page is forward; each page saved as a PNG with the normal
// background in the page's border and on its tab.
TEST_F(MainWindowTest, TheWholeFormWithEveryPage) {
    GtkNotebook* notebook = GTK_NOTEBOOK(find(WIDGET_CONTROL_MENU));
    const char* roots[] = {WIDGET_NAVIGATION_PAGE, "hbox118", WIDGET_GENERAL_PAGE,
                           WIDGET_ABOUT_PAGE};
    for (int page = 0; page < 4; ++page)
        EXPECT_EQ(gtk_notebook_get_nth_page(notebook, page), find(roots[page])) << roots[page];

    std::vector<GtkWidget*> all;
    pagetest::collect(top, &all);
    EXPECT_GT(all.size(), 300u);
    int spins = 0;
    for (GtkWidget* widget : all) {
        const char* name = gtk_widget_get_name(widget);
        EXPECT_EQ(guiFindWidget(top, name), widget)
            << name << " is not registered, in "
            << G_OBJECT_TYPE_NAME(gtk_widget_get_parent(widget));
        if (GTK_IS_SPIN_BUTTON(widget)) {
            ++spins;
            EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(widget)), "1") << name;
        }
    }
    EXPECT_GT(spins, 5);

    gtk_window_move(GTK_WINDOW(top), 0, 0);
    gtk_widget_show(top);
    ASSERT_TRUE(guitest::runUntil([this] { return gtk_widget_get_mapped(top) != FALSE; }));
    for (int page = 0; page < 4; ++page) {
        SCOPED_TRACE(roots[page]);
        gtk_notebook_set_current_page(notebook, page);
        guitest::settle();
        EXPECT_TRUE(gtk_widget_get_mapped(find(roots[page])));
        pagetest::Shot shot(top, std::string("main-window-page") + std::to_string(page));
        ASSERT_TRUE(shot.ok()) << shot.path();
        EXPECT_EQ(shot.at(find(roots[page]), 1, 1), "#505050") << shot.path();
        EXPECT_EQ(shot.at(gtk_notebook_get_tab_label(notebook, find(roots[page])), 0, 0), "#505050")
            << shot.path();
        for (const char* hidden :
             {WIDGET_SCREEN_USE_ON_STARTUP_GROUP, "hbox174", WIDGET_DISPLAY_OFFLINE_TIMEOUT_VALUE,
              WIDGET_CROSS_KNOCKING_GROUP}) {
            EXPECT_FALSE(gtk_widget_get_visible(find(hidden))) << hidden;
            EXPECT_FALSE(gtk_widget_get_mapped(find(hidden))) << hidden;
        }
    }
}

TEST_F(MainWindowTest, TheFramesSettings) {
    EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(top)));
    EXPECT_EQ(gtk_window_get_type_hint(GTK_WINDOW(top)), GDK_WINDOW_TYPE_HINT_NORMAL);
    EXPECT_TRUE(gtk_widget_get_events(top) & GDK_BUTTON_PRESS_MASK);
    GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(top));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 48);
    EXPECT_EQ(gdk_pixbuf_get_height(icon), 48);
    EXPECT_EQ(g_object_get_data(G_OBJECT(top), WIDGET_MAIN_WINDOW), top);

    struct Box {
        const char* name;
        int spacing;
        guint border;
    };
    for (const Box& box :
         {Box{"vbox2", 0, 0}, Box{"vbox1", 5, 5}, Box{WIDGET_NAVIGATION_PAGE, 5, 0},
          Box{"vbox60", 0, 0}, Box{"hbox65", 2, 0}, Box{WIDGET_BUTTON_BOX, 7, 0}}) {
        SCOPED_TRACE(box.name);
        EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(find(box.name))), box.spacing);
        EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(find(box.name))), box.border);
    }

    // Where each child sits in its box and how it takes the room.
    struct Packing {
        const char* child;
        int position;
        bool expand = false, fill = false;
    };
    for (const Packing& p :
         {Packing{"vbox1", 0, true, true}, Packing{WIDGET_STATUS_MESSAGE, 1, false, true},
          Packing{WIDGET_CONTROL_MENU, 0, true, true}, Packing{WIDGET_BUTTON_BOX, 1, false, true},
          Packing{"table23", 0, true, true}, Packing{"alignment158", 1, false, true},
          Packing{"alignment154", 0, true, true}, Packing{"alignment177", 1, true, true},
          Packing{"image207", 0, false, false}, Packing{"label62", 1, false, false},
          Packing{WIDGET_HIDE_BUTTON, 0}, Packing{WIDGET_LOAD_BUTTON, 1},
          Packing{WIDGET_SAVE_BUTTON, 2}, Packing{WIDGET_SAVE_AS_BUTTON, 3},
          Packing{WIDGET_QUIT_BUTTON, 4}, Packing{WIDGET_CANCEL_BUTTON, 5}}) {
        SCOPED_TRACE(p.child);
        GtkWidget* child = find(p.child);
        gint position = -1;
        gboolean expand = FALSE, fill = FALSE;
        gtk_container_child_get(GTK_CONTAINER(gtk_widget_get_parent(child)), child, "position",
                                &position, "expand", &expand, "fill", &fill, nullptr);
        EXPECT_EQ(position, p.position);
        if (GTK_IS_BUTTON(child))
            continue; // the button box decides
        EXPECT_EQ(bool(expand), p.expand);
        EXPECT_EQ(bool(fill), p.fill);
    }

    GtkWidget* notebook = find(WIDGET_CONTROL_MENU);
    EXPECT_EQ(gtk_notebook_get_tab_pos(GTK_NOTEBOOK(notebook)), GTK_POS_TOP);
    ASSERT_EQ(gtk_notebook_get_n_pages(GTK_NOTEBOOK(notebook)), 4);
    const char* tabs[] = {"label124", "label114", "label33", "label34"};
    EXPECT_EQ(gtk_notebook_get_nth_page(GTK_NOTEBOOK(notebook), 0), find(WIDGET_NAVIGATION_PAGE));
    for (int page = 0; page < 4; ++page) {
        SCOPED_TRACE(tabs[page]);
        GtkWidget* tab = gtk_notebook_get_tab_label(
            GTK_NOTEBOOK(notebook), gtk_notebook_get_nth_page(GTK_NOTEBOOK(notebook), page));
        EXPECT_EQ(tab, find(tabs[page]));
        gint xpad = 0, ypad = 0;
        gtk_misc_get_padding(GTK_MISC(tab), &xpad, &ypad);
        EXPECT_EQ(xpad, 1);
        EXPECT_EQ(ypad, 1);
    }
    // The window code finds the pages by their tab label.
    EXPECT_STREQ(guiGetValue(top, WIDGET_CONTROL_MENU), "Navigation");

    EXPECT_EQ(gtk_button_box_get_layout(GTK_BUTTON_BOX(find(WIDGET_BUTTON_BOX))),
              GTK_BUTTONBOX_DEFAULT_STYLE);
    for (const char* name : {WIDGET_HIDE_BUTTON, WIDGET_LOAD_BUTTON, WIDGET_SAVE_BUTTON,
                             WIDGET_SAVE_AS_BUTTON, WIDGET_QUIT_BUTTON, WIDGET_CANCEL_BUTTON}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(gtk_widget_get_can_default(find(name)));
        EXPECT_FALSE(gtk_widget_has_default(find(name)));
    }
    for (const char* name : {WIDGET_LOAD_BUTTON, WIDGET_SAVE_BUTTON, WIDGET_SAVE_AS_BUTTON,
                             WIDGET_QUIT_BUTTON, WIDGET_CANCEL_BUTTON})
        EXPECT_TRUE(gtk_button_get_use_stock(GTK_BUTTON(find(name)))) << name;
    EXPECT_EQ(gtk_window_get_default_widget(GTK_WINDOW(top)), nullptr);
    GtkWidget* hideImage = find("image207");
    ASSERT_EQ(gtk_image_get_storage_type(GTK_IMAGE(hideImage)), GTK_IMAGE_STOCK);
    gchar* stock = nullptr;
    GtkIconSize size = GTK_ICON_SIZE_INVALID;
    gtk_image_get_stock(GTK_IMAGE(hideImage), &stock, &size);
    EXPECT_STREQ(stock, "gtk-clear");
    EXPECT_EQ(size, GTK_ICON_SIZE_BUTTON);
    EXPECT_TRUE(gtk_label_get_use_underline(GTK_LABEL(find("label62"))));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(find("label62"))), "Hide");

    EXPECT_FALSE(gtk_statusbar_get_has_resize_grip(GTK_STATUSBAR(find(WIDGET_STATUS_MESSAGE))));
}

TEST_F(MainWindowTest, TheNavigationPagesSettings) {
    GtkWidget* table = find("table23");
    guint rows = 0, columns = 0;
    gtk_table_get_size(GTK_TABLE(table), &rows, &columns);
    EXPECT_EQ(rows, 3u);
    EXPECT_EQ(columns, 3u);
    EXPECT_TRUE(gtk_table_get_homogeneous(GTK_TABLE(table)));
    EXPECT_EQ(gtk_table_get_default_row_spacing(GTK_TABLE(table)), 5u);
    EXPECT_EQ(gtk_table_get_default_col_spacing(GTK_TABLE(table)), 7u);

    constexpr guint GROW = GTK_EXPAND | GTK_FILL;
    struct Cell {
        const char* child;
        guint column, row, options;
    };
    for (const Cell& c :
         {Cell{"scrolledwindow32", 1, 0, GROW}, Cell{"scrolledwindow30", 0, 1, GROW},
          Cell{"scrolledwindow29", 2, 1, GROW}, Cell{"scrolledwindow31", 1, 2, GROW},
          Cell{"vbox60", 1, 1, GROW}, Cell{"alignment157", 0, 2, GTK_FILL},
          Cell{"alignment159", 2, 2, GTK_FILL}}) {
        SCOPED_TRACE(c.child);
        guint left = 0, right = 0, topRow = 0, bottom = 0, xoptions = 0, yoptions = 0;
        gtk_container_child_get(GTK_CONTAINER(table), find(c.child), "left-attach", &left,
                                "right-attach", &right, "top-attach", &topRow, "bottom-attach",
                                &bottom, "x-options", &xoptions, "y-options", &yoptions, nullptr);
        EXPECT_EQ(left, c.column);
        EXPECT_EQ(right, c.column + 1);
        EXPECT_EQ(topRow, c.row);
        EXPECT_EQ(bottom, c.row + 1);
        EXPECT_EQ(xoptions, c.options);
        EXPECT_EQ(yoptions, c.options);
    }

    struct Align {
        const char* name;
        float xalign, yalign;
    };
    for (const Align& a : {Align{"alignment157", 0.5, 0}, Align{"alignment159", 0.5, 0},
                           Align{"alignment154", 0.5, 0}, Align{"alignment177", 0.5, 0.5},
                           Align{"alignment158", 0.5, 0}, Align{"alignment88", 0.5, 0.5}}) {
        SCOPED_TRACE(a.name);
        gfloat xalign = -1, yalign = -1, xscale = -1, yscale = -1;
        g_object_get(find(a.name), "xalign", &xalign, "yalign", &yalign, "xscale", &xscale,
                     "yscale", &yscale, nullptr);
        EXPECT_FLOAT_EQ(xalign, a.xalign);
        EXPECT_FLOAT_EQ(yalign, a.yalign);
        EXPECT_FLOAT_EQ(xscale, 0);
        EXPECT_FLOAT_EQ(yscale, 0);
    }

    for (const pagetest::DirectionNames& names : pagetest::DIRECTION_NAMES) {
        std::string list = names.navigationList;
        SCOPED_TRACE(list);
        GtkWidget* view = find(list.c_str());
        EXPECT_FALSE(gtk_tree_view_get_headers_visible(GTK_TREE_VIEW(view)));
        EXPECT_EQ(gtk_tree_view_get_model(GTK_TREE_VIEW(view)), nullptr)
            << "models are the window code's";
        GtkWidget* scrolled = gtk_widget_get_parent(view);
        GtkPolicyType h = GTK_POLICY_NEVER, v = GTK_POLICY_NEVER;
        gtk_scrolled_window_get_policy(GTK_SCROLLED_WINDOW(scrolled), &h, &v);
        EXPECT_EQ(h, GTK_POLICY_AUTOMATIC);
        EXPECT_EQ(v, GTK_POLICY_AUTOMATIC);
        EXPECT_EQ(gtk_scrolled_window_get_shadow_type(GTK_SCROLLED_WINDOW(scrolled)),
                  GTK_SHADOW_IN);
    }

    // Each go button has the go picture in a pixbuf of its own.
    std::set<GdkPixbuf*> pixbufs;
    for (const char* name : {"image328", "image329", "image330", "image331"}) {
        SCOPED_TRACE(name);
        GtkImage* image = GTK_IMAGE(find(name));
        ASSERT_EQ(gtk_image_get_storage_type(image), GTK_IMAGE_PIXBUF);
        GdkPixbuf* pixbuf = gtk_image_get_pixbuf(image);
        EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 12);
        EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 12);
        EXPECT_EQ(gdk_pixbuf_get_pixels(pixbuf), pictureData(Picture::Go) + 24)
            << "the go picture's pixels in place";
        pixbufs.insert(pixbuf);
    }
    EXPECT_EQ(pixbufs.size(), 4u);

    // One untranslated placeholder item, none active.
    GtkComboBox* menu = GTK_COMBO_BOX(find(WIDGET_NAVIGATION_MENU));
    GtkTreeModel* model = gtk_combo_box_get_model(menu);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(gtk_tree_model_iter_n_children(model, nullptr), 1);
    GtkTreeIter first;
    ASSERT_TRUE(gtk_tree_model_get_iter_first(model, &first));
    gchar* item = nullptr;
    gtk_tree_model_get(model, &first, 0, &item, -1);
    EXPECT_STREQ(item, "(byC)");
    g_free(item);
    EXPECT_EQ(gtk_combo_box_get_active(menu), -1);
    EXPECT_STREQ(guiGetValue(top, WIDGET_NAVIGATION_MENU), "");
}

struct Connection {
    const char* widget;
    const char* signal;
    GCallback handler;
};

// The handlers of the frame and the Navigation page, in the order of the widgets in the form.
std::vector<Connection> connections() {
    void (*hide)(GtkButton*, gpointer) = frontendHide;
    return {
        {WIDGET_MAIN_WINDOW, "delete-event", G_CALLBACK(frontendOnMainDelete)},
        {WIDGET_MAIN_WINDOW, "destroy", G_CALLBACK(frontendOnMainDestroy)},
        {WIDGET_MAIN_WINDOW, "button_press_event", G_CALLBACK(guiOnWindowButtonPress)},
        {WIDGET_NAV_GO_SCREEN_WEST, "clicked", G_CALLBACK(frontendOnNavGoWestClicked)},
        {WIDGET_NAV_GO_SCREEN_EAST, "clicked", G_CALLBACK(frontendOnNavGoEastClicked)},
        {WIDGET_NAV_GO_SCREEN_NORTH, "clicked", G_CALLBACK(frontendOnNavGoNorthClicked)},
        {WIDGET_NAVIGATION_MENU, "changed", G_CALLBACK(frontendOnNavigationMenuChanged)},
        {WIDGET_NAV_GO_SCREEN_SOUTH, "clicked", G_CALLBACK(frontendOnNavGoSouthClicked)},
        {WIDGET_HIDE_BUTTON, "clicked", G_CALLBACK(hide)},
        {WIDGET_LOAD_BUTTON, "clicked", G_CALLBACK(frontendOnLoadClicked)},
        {WIDGET_SAVE_BUTTON, "clicked", G_CALLBACK(frontendOnSaveClicked)},
        {WIDGET_SAVE_AS_BUTTON, "clicked", G_CALLBACK(frontendOnSaveAsClicked)},
        {WIDGET_QUIT_BUTTON, "clicked", G_CALLBACK(frontendQuit)},
    };
}

TEST_F(MainWindowTest, HandlersAreConnectedOnceEachInTheFormsOrderAfterTheFormIsBuilt) {
    EXPECT_TRUE(builtLog.empty()) << "a handler ran while the form was built: " << builtLog[0];
    gulong last = 0;
    for (const Connection& c : connections()) {
        SCOPED_TRACE(std::string(c.widget) + " " + c.signal);
        GtkWidget* widget = find(c.widget);
        std::vector<gulong> ids = pagetest::handlerIds(widget, c.signal, c.handler, nullptr);
        ASSERT_EQ(ids.size(), 1u);
        EXPECT_GT(ids[0], last) << "connected out of order";
        last = ids[0];
    }
}

// Quit ends the program with status 0; a main window that is no instance's going away does not
// (the user closing the window is the window logic's own test).
TEST_F(MainWindowTest, QuitEndsTheProgramWithStatusZero) {
    // A child of its own: a forked one would end this program's server on its way out.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testsupport::skipLeakCheckAtExit();
            gtk_button_clicked(GTK_BUTTON(find(WIDGET_QUIT_BUTTON)));
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    gtk_widget_destroy(top);
    top = nullptr;
    SUCCEED() << "still running";
}

TEST_F(MainWindowTest, TheRegistryBuildsThisFormForMainWindow) {
    setenv("VARNOBEAM_HOME", testsupport::tempDir.c_str(), 1);
    frontendRegisterForms();
    GtkWidget* window = nullptr;
    ASSERT_EQ(guiOpenForm(WIDGET_MAIN_WINDOW, guitest::server->displayName().c_str(), &window),
              nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_NE(window, top);
    EXPECT_FALSE(gtk_widget_get_visible(window));
    for (const WidgetRow& row : frameRows())
        EXPECT_NE(guiFindWidget(window, row.name), nullptr) << row.name;
    guiDestroyForm(window);
}

// A window made taller than its content (as a geometry asks for a size the user cannot change)
// gives the height to the pages: the status line keeps the height it asks for, the notebook
// grows by all of it.
TEST_F(MainWindowTest, ATallerWindowGivesItsHeightToThePages) {
    gtk_window_move(GTK_WINDOW(top), 0, 0);
    gtk_widget_show(top);
    ASSERT_TRUE(guitest::runUntil([this] { return gtk_widget_get_mapped(top) != FALSE; }));
    guitest::settle();
    GtkWidget* status = find(WIDGET_STATUS_MESSAGE);
    GtkWidget* pages = find(WIDGET_CONTROL_MENU);
    GtkAllocation window, before;
    gtk_widget_get_allocation(top, &window);
    gtk_widget_get_allocation(pages, &before);
    gtk_widget_set_size_request(top, window.width, window.height + 200);
    ASSERT_TRUE(guitest::runUntil([&] {
        GtkAllocation now;
        gtk_widget_get_allocation(top, &now);
        return now.height == window.height + 200;
    }));
    guitest::settle();
    GtkRequisition asked;
    gtk_widget_get_child_requisition(status, &asked);
    GtkAllocation line, after;
    gtk_widget_get_allocation(status, &line);
    gtk_widget_get_allocation(pages, &after);
    EXPECT_EQ(line.height, asked.height);
    EXPECT_EQ(after.height, before.height + 200);
    pagetest::Shot shot(top, "main-window-taller");
    EXPECT_TRUE(shot.ok()) << shot.path();
}

// The Navigation page at the window's natural size at 0,0, saved as a PNG and read back: the
// styles of the resource text at known places, and the page drawn (lists, buttons, pictures).
TEST_F(MainWindowTest, TheNavigationPageAsDrawn) {
    gtk_window_move(GTK_WINDOW(top), 0, 0);
    gtk_widget_show(top);
    ASSERT_TRUE(guitest::runUntil([this] { return gtk_widget_get_mapped(top) != FALSE; }));
    guitest::settle();
    pagetest::Shot shot(top, "main-window-navigation");
    ASSERT_TRUE(shot.ok()) << shot.path();
    SCOPED_TRACE(shot.path());

    // The page's own background beside the north go button: the normal background.
    EXPECT_EQ(shot.at(find("vbox60"), 1, 1), "#505050");
    // The current tab on the normal background, the others in dark blue (inside each tab, in
    // the label's padding).
    EXPECT_EQ(shot.at(find("label124"), 0, 0), "#505050");
    for (const char* tab : {"label114", "label33", "label34"})
        EXPECT_EQ(shot.at(find(tab), 0, 0), "#003366") << tab;
    // Label text in the normal foreground.
    EXPECT_GT(shot.count(find("label124"), "#ebebeb"), 5);
    EXPECT_GT(shot.count(find("label62"), "#ebebeb"), 5);
    // The empty lists show the normal base inside their frames.
    for (const char* list : {WIDGET_NAVIGATION_SCREENS_NORTH, WIDGET_NAVIGATION_SCREENS_EAST,
                             WIDGET_NAVIGATION_SCREENS_SOUTH, WIDGET_NAVIGATION_SCREENS_WEST}) {
        GtkAllocation a;
        gtk_widget_get_allocation(find(list), &a);
        EXPECT_EQ(shot.middle(find(list)), "#505050") << list;
        EXPECT_GT(a.width, 40) << list;
        EXPECT_GT(a.height, 20) << list;
    }
    // Every go button shows its picture: green pixels of the arrow.
    for (const char* image : {"image328", "image329", "image330", "image331"})
        EXPECT_GT(shot.countWhere(find(image), pagetest::green), 3) << image;
    // The status bar on the normal background.
    EXPECT_EQ(shot.at(find(WIDGET_STATUS_MESSAGE), 2, 2), "#505050");
}

} // namespace
