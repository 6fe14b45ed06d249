// What the suites of the window's logic share: the running configuration of one master display
// (the test program's own server) with the window open on it in either mode, the tree's rows as
// text, the status bar's text, and the main window as another client sees it.
#pragma once

#include "pagetest.h"

#include "controller/config.h"
#include "controller/frontendcalls.h"
#include "controller/program.h"
#include "framework/displayname.h"
#include "framework/gui/toolkit.h"
#include "framework/gui/trees.h"
#include "framework/gui/widgets.h"
#include "frontend/instances.h"
#include "frontend/mainwindow.h"
#include "runtime/logging.h"
#include "runtime/tmptext.h"
#include "support/child.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace logictest {

// A configuration of one server with its screens, the screen numbered master the master.
inline Configuration oneServer(const std::string& display, int screens, const char* guiHotkey,
                               int master = 0, bool gui = true) {
    Configuration cfg{};
    EXPECT_EQ(configInit(&cfg), nullptr);
    ServerConfig* server = nullptr;
    EXPECT_EQ(serverCreate(display.c_str(), &cfg.servers, &server), nullptr);
    for (int number = 0; number < screens; number++) {
        ScreenConfig* screen = nullptr;
        EXPECT_EQ(screenCreate(number, server, &cfg.screens, &screen), nullptr);
    }
    cfg.masterScreen = screenOfServer(server, master, cfg.screens);
    cfg.currentScreen = cfg.masterScreen;
    free(cfg.masterDisplayName);
    cfg.masterDisplayName = strdup(server->canonicalName);
    cfg.gui = gui;
    snprintf(cfg.guiHotkey, sizeof cfg.guiHotkey, "%s", guiHotkey);
    return cfg;
}

// One row of a menu tree: its name (children indented by two blanks), kind and record.
struct Row {
    std::string name;
    int kind;
    void* record;
    GdkPixbuf* icon; // the store's, valid while the row is
};

inline void collectRows(GtkTreeModel* model, GtkTreeIter* parent, int depth,
                        std::vector<Row>* rows) {
    GtkTreeIter row;
    for (bool more = gtk_tree_model_iter_children(model, &row, parent); more;
         more = gtk_tree_model_iter_next(model, &row)) {
        gchar* name = nullptr;
        int kind = -1;
        void* record = nullptr;
        GdkPixbuf* icon = nullptr;
        gtk_tree_model_get(model, &row, MENU_COLUMN_NAME, &name, MENU_COLUMN_KIND, &kind,
                           MENU_COLUMN_RECORD, &record, MENU_COLUMN_ICON, &icon, -1);
        rows->push_back({std::string(2 * depth, ' ') + (name ? name : ""), kind, record, icon});
        g_free(name);
        if (icon != nullptr)
            g_object_unref(icon);
        collectRows(model, &row, depth + 1, rows);
    }
}

// Every row of the tree, depth first.
inline std::vector<Row> treeRows(MenuTree* tree) {
    std::vector<Row> rows;
    collectRows(menuTreeModel(tree), nullptr, 0, &rows);
    return rows;
}

// Whether pixbuf shows the picture, pixel for pixel.
inline bool showsPicture(GdkPixbuf* pixbuf, Picture picture) {
    if (pixbuf == nullptr)
        return false;
    GdkPixbuf* expected = pictureNew(picture);
    const int height = gdk_pixbuf_get_height(expected);
    bool same = gdk_pixbuf_get_width(pixbuf) == gdk_pixbuf_get_width(expected) &&
                gdk_pixbuf_get_height(pixbuf) == height &&
                gdk_pixbuf_get_n_channels(pixbuf) == gdk_pixbuf_get_n_channels(expected);
    for (int y = 0; same && y < height; y++) {
        const size_t bytes =
            size_t(gdk_pixbuf_get_width(expected)) * gdk_pixbuf_get_n_channels(expected);
        same = memcmp(gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf),
                      gdk_pixbuf_get_pixels(expected) + y * gdk_pixbuf_get_rowstride(expected),
                      bytes) == 0;
    }
    g_object_unref(expected);
    return same;
}

using pagetest::statusText;

// A window named title among the children of that screen's root, as another client sees it.
struct SeenWindow {
    bool found = false;
    bool viewable = false;
};
inline SeenWindow seenWindow(Display* display, int screen, const std::string& title) {
    SeenWindow seen;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    XSync(display, False);
    xharness::IgnoredXErrors ignored(display);
    if (!XQueryTree(display, RootWindow(display, screen), &root, &parent, &children, &count))
        return seen;
    for (unsigned i = 0; i < count && !seen.found; i++) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name != nullptr && title == name) {
            seen.found = true;
            XWindowAttributes attributes;
            seen.viewable = XGetWindowAttributes(display, children[i], &attributes) &&
                            attributes.map_state == IsViewable;
        }
        XFree(name);
    }
    XFree(children);
    return seen;
}
// The same on the display's default screen.
inline SeenWindow seenWindow(Display* display, const std::string& title) {
    return seenWindow(display, DefaultScreen(display), title);
}

// Goes round the temporary ring, as any call between an error and its showing may.
inline void goRoundTheRing() {
    for (int i = 0; i < 100; i++)
        tmpPrintf("ring text %d overwriting what came before it", i);
}

// The window's calls installed and the toolkit's forms open on the test program's display, with
// an observer client on the display the window goes to. Everything goes in TearDown.
class WindowCallsTest : public guitest::GuiTest {
  protected:
    void startWindowCalls(const std::string& observed) {
        setenv("VARNOBEAM_HOME", testsupport::tempDir.c_str(), 1);
        frontendInstallCalls(frontendWindowCalls());
        frontendRegisterForms();
        GtkWidget* none = nullptr;
        ASSERT_EQ(guiOpenForm("", guitest::server->displayName().c_str(), &none), nullptr);
        observer_ = XOpenDisplay(observed.c_str());
        ASSERT_NE(observer_, nullptr);
        title_ = std::string("Brannoxite ") + logProgramName();
    }
    void TearDown() override {
        frontendFree();
        configFree(&runningConfiguration);
        runningConfiguration = Configuration{};
        guitest::GuiTest::TearDown();
        if (observer_ != nullptr)
            XCloseDisplay(observer_);
        frontendInstallCalls(nullptr);
    }
    GtkWidget* window() const { return currentInstance ? currentInstance->toplevel : nullptr; }

    Display* observer_ = nullptr;
    std::string title_;
};

// The window open on the test program's display as the running configuration's master, in
// either mode; the observer on the same display.
class WindowLogicTest : public WindowCallsTest {
  protected:
    void SetUp() override { startWindowCalls(guitest::server->displayName()); }

    // Opens the window of the running configuration in mode; in configuration mode the edit copy
    // is the running configuration's copy, as start-up gives it.
    void open(int mode, const char* guiHotkey = "none") {
        runningConfiguration = oneServer(masterName(), 1, guiHotkey);
        ASSERT_EQ(frontendOpen(&runningConfiguration, runningConfiguration.masterScreen, mode),
                  nullptr);
        if (mode == FRONTEND_CONFIGURATION_MODE) {
            ASSERT_EQ(frontendLoadConfiguration(&runningConfiguration), nullptr);
        }
        ASSERT_NE(currentInstance, nullptr);
        ASSERT_TRUE(guitest::runUntil([this] { return seenWindow(observer_, title_).viewable; }));
        guitest::settle();
    }
    // The master display's name as the configuration files write it: this host, ':', number.
    static std::string masterName() { return canonical(guitest::server->displayName()); }
    static std::string canonical(const std::string& name) {
        char* made = displayNameCanonical(name.c_str());
        std::string text = made != nullptr ? made : name;
        free(made);
        // Without the screen, as a server is named.
        const size_t dot = text.rfind('.');
        if (dot != std::string::npos && dot > text.rfind(':'))
            text.erase(dot);
        return text;
    }
    SeenWindow seen() const { return seenWindow(observer_, title_); }
};

} // namespace logictest
