// What the suites of the window's logic share: the program's window opened through the
// controller's calls on a master display, configurations built from servers and screen counts,
// rows, lists and popups read by widget name, clicks that respect sensitivity, and real presses
// through XTest.
#pragma once

#include "pagetest.h"

#include "controller/config.h"
#include "controller/frontendcalls.h"
#include "controller/program.h"
#include "framework/gui/toolkit.h"
#include "framework/gui/trees.h"
#include "framework/gui/widgets.h"
#include "frontend/instances.h"
#include "frontend/mainwindow.h"
#include "frontend/widgetnames.h"
#include "support/xtestsupport.h"

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace windowtest {

// The master display of the configurations the tests make: the test program's display.
inline std::string masterName() {
    return guitest::server->displayName();
}

// The server or screen of cfg by name; a test failure when there is none.
inline ServerConfig* serverNamed(const Configuration& cfg, const std::string& name) {
    ServerConfig* server = serverFind(name.c_str(), cfg.servers);
    EXPECT_NE(server, nullptr) << name;
    return server;
}
inline ScreenConfig* screenNamed(const Configuration& cfg, const std::string& name) {
    ScreenConfig* screen = screenFindByName(name.c_str(), cfg.screens);
    EXPECT_NE(screen, nullptr) << name;
    return screen;
}

// A server of a test configuration and how many screens it has (numbered from 0).
struct ServerSpec {
    std::string name;
    int screens;
};

// A configuration of configInit's defaults with the servers, the first one the master with its
// screen 0 as master and current screen, the window shown; the caller owns it.
inline Configuration makeConfig(const std::vector<ServerSpec>& servers) {
    Configuration cfg{};
    EXPECT_EQ(configInit(&cfg), nullptr);
    for (const ServerSpec& spec : servers) {
        ServerConfig* server = nullptr;
        EXPECT_EQ(serverCreate(spec.name.c_str(), &cfg.servers, &server), nullptr) << spec.name;
        for (int number = 0; server != nullptr && number < spec.screens; number++) {
            ScreenConfig* screen = nullptr;
            EXPECT_EQ(screenCreate(number, server, &cfg.screens, &screen), nullptr);
        }
    }
    cfg.masterScreen = screenOfServer(cfg.servers, 0, cfg.screens);
    cfg.currentScreen = cfg.masterScreen;
    free(cfg.masterDisplayName);
    cfg.masterDisplayName = strdup(cfg.servers->canonicalName);
    cfg.gui = true;
    return cfg;
}

// The row path text of the tree for the names from the top level down.
inline std::string rowPath(std::initializer_list<std::string> names) {
    std::string path;
    for (const std::string& name : names) {
        char escaped[GUI_ROW_PATH_SIZE];
        EXPECT_GE(guiEscapeName(escaped, sizeof escaped, name.c_str()), 0) << name;
        path += (path.empty() ? "" : ":") + std::string(escaped);
    }
    return path;
}

// The texts of a list's rows.
inline std::vector<std::string> listRows(GtkWidget* top, const std::string& list) {
    std::vector<std::string> rows;
    GtkWidget* view = guiFindWidget(top, list.c_str());
    EXPECT_NE(view, nullptr) << list;
    GtkTreeModel* model = view ? gtk_tree_view_get_model(GTK_TREE_VIEW(view)) : nullptr;
    GtkTreeIter row;
    for (bool more = model && gtk_tree_model_get_iter_first(model, &row); more;
         more = gtk_tree_model_iter_next(model, &row)) {
        gchar* text = nullptr;
        gtk_tree_model_get(model, &row, 0, &text, -1);
        rows.push_back(text ? text : "");
        g_free(text);
    }
    return rows;
}

// The names of the screen's neighbours in direction, in link order.
inline std::vector<std::string> linkNames(const ScreenConfig* screen, int direction) {
    std::vector<std::string> names;
    for (const NeighbourLink* link = screen->links; link != nullptr; link = link->next)
        if (link->direction == direction)
            names.push_back(link->neighbour->name);
    return names;
}

// The labels of a popup's items; none for no popup.
inline std::vector<std::string> menuItems(GtkWidget* menu) {
    std::vector<std::string> labels;
    if (menu == nullptr)
        return labels;
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* item = items; item != nullptr; item = item->next)
        labels.push_back(gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(item->data)))));
    g_list_free(items);
    return labels;
}

// Activates the popup's item of that label, as a choice of the user does; whether it was there.
inline bool chooseMenuItem(GtkWidget* menu, const std::string& label) {
    GtkWidget* found = nullptr;
    GList* items = menu ? gtk_container_get_children(GTK_CONTAINER(menu)) : nullptr;
    for (GList* item = items; item != nullptr && found == nullptr; item = item->next)
        if (label == gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(item->data)))))
            found = GTK_WIDGET(item->data);
    g_list_free(items);
    if (found == nullptr)
        return false;
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), found, TRUE);
    guitest::settle();
    return true;
}

// Whether the record is one of the list's.
template <typename Record> bool holds(Record* list, const void* record) {
    for (Record* each = list; each != nullptr; each = each->next)
        if (each == record)
            return true;
    return false;
}

// The program's window on a master display, opened through the controller's calls from a
// configuration made running; everything it made is freed at the end, the window first.
class WindowTest : public guitest::GuiTest {
  protected:
    void SetUp() override {
        setenv("VARNOBEAM_HOME", testsupport::tempDir.c_str(), 1);
        frontendInstallCalls(frontendWindowCalls());
        frontendRegisterForms();
        // The toolkit's own start, on the test program's display.
        GtkWidget* none = nullptr;
        ASSERT_EQ(guiOpenForm("", guitest::server->displayName().c_str(), &none), nullptr);
    }
    void TearDown() override {
        frontendFree();
        configFree(&runningConfiguration);
        runningConfiguration = Configuration{};
        guitest::GuiTest::TearDown();
        frontendInstallCalls(nullptr);
    }

    // Opens the window of cfg, which becomes the running configuration, in mode; at 0,0 with the
    // page test's size once shown.
    void open(Configuration cfg, int mode = FRONTEND_CONFIGURATION_MODE) {
        runningConfiguration = cfg;
        ASSERT_EQ(frontendOpen(&runningConfiguration, runningConfiguration.masterScreen, mode),
                  nullptr);
        ASSERT_NE(currentInstance, nullptr);
        gtk_window_move(GTK_WINDOW(top()), 0, 0);
        gtk_window_resize(GTK_WINDOW(top()), 900, 650);
        ASSERT_TRUE(guitest::runUntil([this] { return gtk_widget_get_mapped(top()) != FALSE; }));
        guitest::settle();
    }

    GtkWidget* top() const { return currentInstance ? currentInstance->toplevel : nullptr; }
    GtkWidget* find(const std::string& name) const {
        GtkWidget* widget = guiFindWidget(top(), name.c_str());
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    std::string value(const std::string& name) const { return guiGetValue(top(), name.c_str()); }
    void set(const std::string& name, const std::string& text) {
        find(name);
        guiSetValue(top(), name.c_str(), text.c_str());
        guitest::settle();
    }
    bool sensitive(const std::string& name) const {
        GtkWidget* widget = find(name);
        return widget != nullptr && gtk_widget_is_sensitive(widget);
    }
    bool visible(const std::string& name) const {
        GtkWidget* widget = find(name);
        return widget != nullptr && gtk_widget_get_visible(widget);
    }
    // A click the user could make: on a sensitive button only.
    void click(const std::string& name) {
        ASSERT_TRUE(sensitive(name)) << name << " is insensitive";
        gtk_button_clicked(GTK_BUTTON(find(name)));
        guitest::settle();
    }
    // Selects the row of the tree by the names from the server down, as a click on it does.
    void select(std::initializer_list<std::string> names) {
        const std::string path = rowPath(names);
        set(WIDGET_CONFIGURATION_MENU, path);
        ASSERT_EQ(value(WIDGET_CONFIGURATION_MENU), path);
    }
    // Selects the list's row of that text.
    void selectInList(const std::string& list, const std::string& text) {
        GtkTreeView* view = GTK_TREE_VIEW(find(list));
        GtkTreeModel* model = gtk_tree_view_get_model(view);
        GtkTreeIter row;
        for (bool more = gtk_tree_model_get_iter_first(model, &row); more;
             more = gtk_tree_model_iter_next(model, &row)) {
            gchar* each = nullptr;
            gtk_tree_model_get(model, &row, 0, &each, -1);
            const bool same = each != nullptr && text == each;
            g_free(each);
            if (same) {
                TreePathOwner path(gtk_tree_model_get_path(model, &row));
                gtk_tree_view_set_cursor(view, path.get(), nullptr, FALSE);
                guitest::settle();
                return;
            }
        }
        ADD_FAILURE() << text << " is not in " << list;
    }

    // A real press and release of button at x, y of the window, with the modifier key (a
    // keysym, 0 for none) held, through XTest on the window's display.
    static void pressAt(GdkWindow* window, int x, int y, unsigned button = 1, KeySym modifier = 0) {
        Display* display = GDK_WINDOW_XDISPLAY(window);
        gint originX = 0, originY = 0;
        gdk_window_get_origin(window, &originX, &originY);
        const KeyCode key = modifier ? XKeysymToKeycode(display, modifier) : 0;
        XTestFakeMotionEvent(display, -1, originX + x, originY + y, CurrentTime);
        if (key)
            XTestFakeKeyEvent(display, key, True, CurrentTime);
        XTestFakeButtonEvent(display, button, True, CurrentTime);
        XTestFakeButtonEvent(display, button, False, CurrentTime);
        if (key)
            XTestFakeKeyEvent(display, key, False, CurrentTime);
        XSync(display, False);
    }
    // A real key press and release, with the modifier key held, on the widget's display; the
    // widget has the focus first.
    static void typeKey(GtkWidget* widget, KeySym key, KeySym modifier = 0) {
        gtk_widget_grab_focus(widget);
        guitest::settle();
        Display* display = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(widget));
        const KeyCode held = modifier ? XKeysymToKeycode(display, modifier) : 0;
        if (held)
            XTestFakeKeyEvent(display, held, True, CurrentTime);
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, CurrentTime);
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), False, CurrentTime);
        if (held)
            XTestFakeKeyEvent(display, held, False, CurrentTime);
        XSync(display, False);
    }
};

} // namespace windowtest
