// What the suites of the program's window share: the window opened in either mode over a number
// of servers (none started: the test program's own display is the master; or that many Xvfb
// servers kept for the test program, the first the master), configurations made running from
// records or read from words and applied as start-up applies them, everything freed at the end
// through the stages; and the helpers: rows, lists and popups read by name, the status text, the
// window as another client sees it, clicks that respect sensitivity, real presses and keys
// through XTest, observers of every server, page switches, and `RingChurn`.
#pragma once

#include "pagetest.h"

#include "controller/control.h"
#include "controller/testconfig.h"

#include "controller/config.h"
#include "controller/crossing.h"
#include "controller/frontendcalls.h"
#include "controller/handlers.h"
#include "controller/hotkeys.h"
#include "controller/parser.h"
#include "controller/program.h"
#include "framework/displayname.h"
#include "framework/events.h"
#include "framework/gui/toolkit.h"
#include "framework/gui/trees.h"
#include "framework/gui/widgets.h"
#include "framework/install.h"
#include "frontend/instances.h"
#include "frontend/windowcalls.h"
#include "frontend/mainwindow.h"
#include "frontend/widgetnames.h"
#include "runtime/logging.h"
#include "runtime/tmptext.h"
#include "support/child.h"
#include "support/tempdir.h"
#include "support/xtestsupport.h"
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <utility>

namespace windowfixture {

// The notebook's pages by number.
enum Page : int { NAVIGATION = 0, SERVERS_AND_SCREENS = 1, GENERAL = 2, ABOUT = 3 };

// The Xvfb servers of a suite that asks for them, one observer each. They live as long as the
// test program: the toolkit keeps its connection to the master to the end.
struct Servers {
    std::vector<std::unique_ptr<xharness::XvfbServer>> xvfb;
    std::vector<std::unique_ptr<xharness::Observer>> observers;
};
inline Servers servers;

using pagetest::statusText;

// Goes round the temporary ring, as any call between an error and its showing may.
inline void goRoundTheRing() {
    for (int i = 0; i < 100; i++)
        tmpPrintf("ring text %d overwriting what came before it", i);
}

// While it lives, every log entry goes round the temporary ring after it is written, as a
// destination using the ring would: a text that travels through logging calls uncopied is gone.
class RingChurn {
  public:
    RingChurn() : previous_(logWriterHook) {
        before = previous_;
        logWriterHook = churn;
    }
    ~RingChurn() { logWriterHook = previous_; }
    RingChurn(const RingChurn&) = delete;
    RingChurn& operator=(const RingChurn&) = delete;

  private:
    static inline LogWriter before = nullptr;
    static void churn(LogCategory* category, const char* unit, int line, const char* message) {
        before(category, unit, line, message);
        goRoundTheRing();
    }
    LogWriter previous_;
};

// The display name as the configuration files write a server: this host, ':', number, without
// the screen.
inline std::string canonical(const std::string& name) {
    char* made = displayNameCanonical(name.c_str());
    std::string text = made != nullptr ? made : name;
    free(made);
    const size_t dot = text.rfind('.');
    if (dot != std::string::npos && dot > text.rfind(':'))
        text.erase(dot);
    return text;
}

// The test program's display, the master of the configurations of suites without servers of
// their own: as the harness names it, and as the configuration files write it.
inline std::string masterName() {
    return guitest::server->displayName();
}
inline std::string canonicalMasterName() {
    return canonical(masterName());
}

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

// A server of a test configuration and how many screens it has (numbered from 0).
struct ServerSpec {
    std::string name;
    int screens;
};

// A configuration of configInit's defaults with the servers, the first one the master with its
// screen 0 as master and current screen, the window shown; the caller owns it.
inline Configuration makeConfig(const std::vector<ServerSpec>& specs) {
    Configuration cfg{};
    EXPECT_EQ(configInit(&cfg), nullptr);
    for (const ServerSpec& spec : specs) {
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

// Whether the record is one of the list's.
template <typename Record> bool holds(Record* list, const void* record) {
    for (Record* each = list; each != nullptr; each = each->next)
        if (each == record)
            return true;
    return false;
}

// The names of the screen's neighbours in direction, in link order.
inline std::vector<std::string> linkNames(const ScreenConfig* screen, int direction) {
    std::vector<std::string> names;
    for (const NeighbourLink* link = screen->links; link != nullptr; link = link->next)
        if (link->direction == direction)
            names.push_back(link->neighbour->name);
    return names;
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

// A part of the screen.
struct Area {
    int x, y, width, height;
};
// Where the window stands on its screen.
inline Area windowArea(GtkWidget* top) {
    Area area{};
    GdkWindow* window = gtk_widget_get_window(top);
    gdk_window_get_origin(window, &area.x, &area.y);
    gdk_drawable_get_size(window, &area.width, &area.height);
    return area;
}

// What a client sees of the area, 0xRRGGBB pixel by pixel; empty when unreadable.
inline std::vector<uint32_t> pixelsOf(Display* display, const Area& area) {
    std::vector<uint32_t> pixels;
    XImage* image = XGetImage(display, DefaultRootWindow(display), area.x, area.y,
                              unsigned(area.width), unsigned(area.height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return pixels;
    pixels.reserve(size_t(area.width) * size_t(area.height));
    for (int y = 0; y < area.height; y++)
        for (int x = 0; x < area.width; x++)
            pixels.push_back(uint32_t(XGetPixel(image, x, y)) & 0xffffff);
    XDestroyImage(image);
    return pixels;
}

// Saves pixels of the area as a screenshot NAME.png in the test build's shots folder.
inline void savePixels(const std::vector<uint32_t>& pixels, const Area& area,
                       const std::string& name) {
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, area.width, area.height);
    guchar* row = gdk_pixbuf_get_pixels(picture);
    for (int y = 0; y < area.height; y++, row += gdk_pixbuf_get_rowstride(picture))
        for (int x = 0; x < area.width; x++) {
            const uint32_t pixel = pixels[size_t(y) * size_t(area.width) + size_t(x)];
            row[3 * x] = guchar(pixel >> 16);
            row[3 * x + 1] = guchar(pixel >> 8);
            row[3 * x + 2] = guchar(pixel);
        }
    const std::string path = guitest::shotDirectory() + "/" + name + ".png";
    EXPECT_TRUE(gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr)) << path;
    g_object_unref(picture);
}

// Another client on the display of a window that, once waiting() holds, covers the window with a
// black window of its own and takes it away again, then looks until the window shows what it
// showed before: on a thread of its own, as the window's thread is busy meanwhile. Its display
// is opened at once, as no display of the process opens while another one's set-up is awaited.
class RedrawWatch {
  public:
    RedrawWatch(GtkWidget* top, std::function<bool()> waiting)
        : area_(windowArea(top)),
          display_(XOpenDisplay(gdk_display_get_name(gtk_widget_get_display(top)))) {
        EXPECT_NE(display_, nullptr);
        if (display_ != nullptr)
            thread_ = std::thread([this, waiting] { watch(waiting); });
    }
    ~RedrawWatch() { finish(); }
    RedrawWatch(const RedrawWatch&) = delete;
    RedrawWatch& operator=(const RedrawWatch&) = delete;

    // The wait watched is over.
    void end() { ended_ = true; }
    const Area& area() const { return area_; }
    // Ended, the watch done and its display closed.
    void finish() {
        end();
        if (thread_.joinable())
            thread_.join();
        if (display_ != nullptr)
            XCloseDisplay(display_);
        display_ = nullptr;
    }

    bool waiting = false;      // the wait was seen to begin
    bool drawn = false;        // the window showed more than one colour before
    bool covered = false;      // the window over the area was seen
    bool redrawn = false;      // the area as before once it went
    bool beforeTheEnd = false; // ... while the wait went on
    std::vector<uint32_t> before, after;

  private:
    // Drawn and still: the same pixels twice in a row.
    std::vector<uint32_t> settled() {
        std::vector<uint32_t> last = pixelsOf(display_, area_);
        for (int tries = 0; tries < 50; tries++) {
            usleep(100 * 1000);
            std::vector<uint32_t> now = pixelsOf(display_, area_);
            if (now == last)
                return now;
            last = std::move(now);
        }
        return {};
    }

    void watch(const std::function<bool()>& waitingNow) {
        waiting = waitingNow();
        if (!waiting)
            return;
        before = settled();
        drawn =
            std::adjacent_find(before.begin(), before.end(), std::not_equal_to<>()) != before.end();
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = BlackPixel(display_, DefaultScreen(display_));
        Window cover = XCreateWindow(display_, DefaultRootWindow(display_), area_.x, area_.y,
                                     unsigned(area_.width), unsigned(area_.height), 0,
                                     CopyFromParent, InputOutput, CopyFromParent,
                                     CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(display_, cover);
        XSync(display_, False);
        for (int tries = 0; tries < 250 && !covered; tries++) {
            const std::vector<uint32_t> now = pixelsOf(display_, area_);
            covered = !now.empty() && std::all_of(now.begin(), now.end(),
                                                  [](uint32_t pixel) { return pixel == 0; });
            if (!covered)
                usleep(20 * 1000);
        }
        XDestroyWindow(display_, cover);
        XSync(display_, False);
        for (int tries = 0; tries < 250 && !redrawn && !ended_; tries++) {
            after = pixelsOf(display_, area_);
            redrawn = !before.empty() && after == before;
            if (redrawn)
                beforeTheEnd = !ended_;
            else
                usleep(20 * 1000);
        }
    }

    Area area_;
    Display* display_;
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

// The toolkit's double-click time set, on every screen of the displays open now, for as long as
// it lives, then as before.
class DoubleClickTime {
  public:
    explicit DoubleClickTime(int ms) {
        GSList* displays = gdk_display_manager_list_displays(gdk_display_manager_get());
        for (GSList* item = displays; item != nullptr; item = item->next) {
            GdkDisplay* display = GDK_DISPLAY_OBJECT(item->data);
            for (gint i = 0; i < gdk_display_get_n_screens(display); i++) {
                GtkSettings* settings =
                    gtk_settings_get_for_screen(gdk_display_get_screen(display, i));
                gint before = 0;
                g_object_get(settings, "gtk-double-click-time", &before, nullptr);
                g_object_set(settings, "gtk-double-click-time", ms, nullptr);
                before_.emplace_back(GTK_SETTINGS(g_object_ref(settings)), before);
            }
        }
        g_slist_free(displays);
    }
    ~DoubleClickTime() {
        for (auto& [settings, before] : before_) {
            g_object_set(settings, "gtk-double-click-time", before, nullptr);
            g_object_unref(settings);
        }
    }
    DoubleClickTime(const DoubleClickTime&) = delete;
    DoubleClickTime& operator=(const DoubleClickTime&) = delete;

  private:
    std::vector<std::pair<GtkSettings*, gint>> before_;
};

// How the user gives a wait of the window's thread up.
enum class GiveUp { Click, Escape };

// Where: the window that takes Escape, and the root position of the button to click. A button
// the wait shows is clicked once its area shows what it showed when it was shown before.
struct GiveUpPlace {
    Window window = 0;
    int x = -1, y = -1;
    Area area{};                 // the button's, for looks
    std::vector<uint32_t> looks; // empty: the button stands already
};

// The place of a shown widget of a shown window: the middle of it, its area and, with looks,
// what it shows.
inline GiveUpPlace placeOf(GtkWidget* widget, bool looks = false) {
    GiveUpPlace place;
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    place.window = GDK_WINDOW_XID(gtk_widget_get_window(top));
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    gint originX = 0, originY = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &originX, &originY);
    place.area = {originX + allocation.x, originY + allocation.y, allocation.width,
                  allocation.height};
    place.x = place.area.x + allocation.width / 2;
    place.y = place.area.y + allocation.height / 2;
    if (looks)
        place.looks = pixelsOf(GDK_WINDOW_XDISPLAY(gtk_widget_get_window(widget)), place.area);
    return place;
}

// Another client on the display of a window that, once waiting() holds, gives the wait up as the
// user would, through XTest, on a thread of its own (the window's thread is busy meanwhile):
// Escape with the input focus on the place's window, or a click on its button. place() is asked
// on that thread once the wait runs. When it acted is kept, and how it saw the window then. Its
// display is opened at once, as RedrawWatch's is.
class UserGivesUp {
  public:
    UserGivesUp(GtkWidget* top, GiveUp how, std::function<bool()> waiting,
                std::function<GiveUpPlace()> place)
        : how_(how), display_(XOpenDisplay(gdk_display_get_name(gtk_widget_get_display(top)))) {
        EXPECT_NE(display_, nullptr);
        if (display_ == nullptr)
            return;
        // The extension and the key are found now, and the input is sent by requests of its
        // own: while another thread opens a display it holds the X library's global lock, which
        // the extension library's look-up of a display takes.
        int event = 0, error = 0;
        EXPECT_TRUE(XQueryExtension(display_, "XTEST", &xtest_, &event, &error));
        escape_ = XKeysymToKeycode(display_, XK_Escape);
        thread_ = std::thread([this, waiting, place] { act(waiting, place); });
    }
    ~UserGivesUp() { finish(); }
    UserGivesUp(const UserGivesUp&) = delete;
    UserGivesUp& operator=(const UserGivesUp&) = delete;

    // Done, and its display closed.
    void finish() {
        if (thread_.joinable())
            thread_.join();
        if (display_ != nullptr)
            XCloseDisplay(display_);
        display_ = nullptr;
    }

    bool acted = false;       // the wait was seen and given up
    bool buttonShown = false; // the button the wait shows was seen
    std::chrono::steady_clock::time_point actedAt;
    // The place's window as this client saw it just before it gave up: where, and its pixels.
    Area seenArea{};
    std::vector<uint32_t> seenPixels;

  private:
    void act(const std::function<bool()>& waiting, const std::function<GiveUpPlace()>& where) {
        if (!waiting())
            return;
        const GiveUpPlace place = where();
        if (how_ == GiveUp::Click && !place.looks.empty()) {
            for (int tries = 0; tries < 500 && !buttonShown; tries++) {
                buttonShown = pixelsOf(display_, place.area) == place.looks;
                if (!buttonShown)
                    usleep(10 * 1000);
            }
            if (!buttonShown)
                return;
        }
        XWindowAttributes attributes;
        Window ignored = 0;
        if (XGetWindowAttributes(display_, place.window, &attributes) &&
            XTranslateCoordinates(display_, place.window, attributes.root, 0, 0, &seenArea.x,
                                  &seenArea.y, &ignored)) {
            seenArea.width = attributes.width;
            seenArea.height = attributes.height;
            seenPixels = pixelsOf(display_, seenArea);
        }
        if (how_ == GiveUp::Escape) {
            XSetInputFocus(display_, place.window, RevertToParent, CurrentTime);
            fakeInput(KeyPress, escape_);
            fakeInput(KeyRelease, escape_);
        } else {
            fakeInput(MotionNotify, 0, place.x, place.y);
            fakeInput(ButtonPress, 1);
            fakeInput(ButtonRelease, 1);
        }
        XSync(display_, False);
        actedAt = std::chrono::steady_clock::now();
        acted = true;
    }

    void fakeInput(int type, unsigned detail, int x = 0, int y = 0) {
        testsupport::fakeInputRequest(display_, xtest_, type, detail, x, y);
    }

    GiveUp how_;
    Display* display_;
    int xtest_ = 0;
    KeyCode escape_ = 0;
    std::thread thread_;
};

// An installation of its own whose look-up program is a shell script, fixed as start-up fixes
// the helpers; $ROOT names the installation. Afterwards the test program's own again.
class LookUpProgram {
  public:
    explicit LookUpProgram(const std::string& body) : dir_("lookup") {
        const char* home = getenv("VARNOBEAM_HOME");
        home_ = home != nullptr ? home : "";
        mkdir((dir_ / "bin").c_str(), 0755);
        const std::string program = dir_ / "bin/displayLookup";
        std::ofstream(program) << "#!/bin/sh\nROOT='" << dir_.path() << "'\n" << body << "\n";
        EXPECT_EQ(chmod(program.c_str(), 0755), 0);
        setenv("VARNOBEAM_HOME", dir_.path().c_str(), 1);
        EXPECT_EQ(installFixHelpers(), nullptr);
    }
    ~LookUpProgram() {
        setenv("VARNOBEAM_HOME", home_.c_str(), 1);
        installFixHelpers();
    }
    LookUpProgram(const LookUpProgram&) = delete;
    LookUpProgram& operator=(const LookUpProgram&) = delete;

    // A process id the script wrote into the file name of the installation.
    pid_t pidIn(const std::string& name) const {
        const std::string text = testsupport::readFile(dir_ / name);
        return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
    }

  private:
    testsupport::TempDir dir_;
    std::string home_;
};

// A configuration of the test's made running without servers, as the apply's last step makes one:
// its records and the running configuration's change places, so that the window reads them through
// controllerRunning(). Stopping changes them back, and the test's record frees what it holds
// again; so does the end of the holder.
class RunningConfig {
  public:
    RunningConfig() = default;
    RunningConfig(const RunningConfig&) = delete;
    RunningConfig& operator=(const RunningConfig&) = delete;
    ~RunningConfig() { stop(); }

    // The records of *cfg, left empty, run (a configuration run before stops first); the
    // running configuration.
    Configuration* run(Configuration* cfg) {
        stop();
        configMove(cfg, &held_);
        configSwap(&held_, controllerRunning());
        running_ = true;
        return controllerRunning();
    }
    // Call after the window let the running configuration go.
    void stop() {
        if (!running_)
            return;
        configSwap(&held_, controllerRunning());
        configFree(&held_);
        held_ = Configuration{};
        running_ = false;
    }

  private:
    Configuration held_{};
    bool running_ = false;
};

// The program's window over the fixture's servers: with none, on the test program's display,
// from configurations made running as they are (their other servers may be names nothing
// serves); with some, on the first of them, from configurations applied through the stages as
// start-up applies them. The window's calls are installed and the toolkit's forms open on the
// test program's display (the master is another of its connections, as the program's own master
// would be), with an observer client on the master. Everything made goes in TearDown, the window
// first, what ran back through the stages.
class WindowTest : public guitest::GuiTest {
  protected:
    static constexpr size_t M = 0, A = 1, B = 2;

    explicit WindowTest(size_t serverCount = 0, xharness::XvfbOptions options = {})
        : serverCount_(serverCount), options_(std::move(options)) {}

    void SetUp() override {
        setenv("VARNOBEAM_HOME", testsupport::tempDir.c_str(), 1);
        frontendInstallCalls(frontendWindowCalls());
        frontendRegisterForms();
        const size_t missing =
            serverCount_ > servers.xvfb.size() ? serverCount_ - servers.xvfb.size() : 0;
        for (auto& server :
             xharness::startXvfbServers(std::vector<xharness::XvfbOptions>(missing, options_))) {
            servers.xvfb.push_back(std::move(server));
            ASSERT_TRUE(servers.xvfb.back()->ok()) << servers.xvfb.back()->error();
            servers.observers.push_back(
                std::make_unique<xharness::Observer>(servers.xvfb.back()->displayName()));
            ASSERT_TRUE(servers.observers.back()->ok());
        }
        GtkWidget* none = nullptr;
        ASSERT_EQ(guiOpenForm("", guitest::server->displayName().c_str(), &none), nullptr);
        observer_ = XOpenDisplay((serverCount_ == 0 ? masterName() : name(M)).c_str());
        ASSERT_NE(observer_, nullptr);
        title_ = std::string("Brannoxite ") + logProgramName();
    }

    void TearDown() override {
        Configuration* cfg = controllerRunning();
        if (stage_ != STAGE_STOPPED) {
            // The backup's free and the revert run first.
            guitest::settle();
            crossingDisable();
            if (cfg->masterScreen != nullptr) {
                frontendFree();
                controllerRetreat(cfg, stage_, STAGE_STOPPED);
            }
            // What the apply made running goes as it came, by moving.
            Configuration ran{};
            configMove(cfg, &ran);
            configFree(&ran);
        } else {
            frontendFree();
            running_.stop();
        }
        if (stage_ != STAGE_STOPPED) {
            programProgress.nothingApplied = 1;
            frontend.editCopy = Configuration{};
        }
        stage_ = STAGE_STOPPED;
        guitest::GuiTest::TearDown();
        if (observer_ != nullptr)
            XCloseDisplay(observer_);
        observer_ = nullptr;
        frontendInstallCalls(nullptr);
    }

    // The fixture's servers: the name, screen 0 as the window lists it, the observer.
    std::string name(size_t i) const { return servers.xvfb.at(i)->displayName(); }
    std::string screen(size_t i) const { return name(i) + ".0"; }
    const xharness::Observer& observer(size_t i) const { return *servers.observers.at(i); }
    Display* observerDisplay(size_t i) const { return servers.observers.at(i)->display(); }
    bool claimed(size_t i, const char* atom = "_VARNOBEAM_IN") const {
        return observer(i).selectionOwner(atom) != 0;
    }

    // Opens the window of cfg, which becomes the running configuration as it is, in mode; at
    // 0,0 with the page test's size once shown.
    void open(Configuration cfg, int mode = FRONTEND_CONFIGURATION_MODE) {
        Configuration* running = running_.run(&cfg);
        ASSERT_EQ(frontendOpen(running, running->masterScreen, mode), nullptr);
        ASSERT_NE(frontend.currentInstance, nullptr);
        gtk_window_move(GTK_WINDOW(window()), 0, 0);
        gtk_window_resize(GTK_WINDOW(window()), 900, 650);
        ASSERT_TRUE(guitest::runUntil([this] { return gtk_widget_get_mapped(window()) != FALSE; }));
        guitest::settle();
    }

    // Opens the window of a running configuration of the master with one screen in mode; in
    // configuration mode the edit copy is the running configuration's copy, as start-up gives
    // it. Once another client sees it.
    void open(int mode, const char* guiHotkey = "none") {
        Configuration made = oneServer(canonicalMasterName(), 1, guiHotkey);
        Configuration* running = running_.run(&made);
        ASSERT_EQ(frontendOpen(running, running->masterScreen, mode), nullptr);
        if (mode == FRONTEND_CONFIGURATION_MODE) {
            ASSERT_EQ(frontendLoadConfiguration(running), nullptr);
        }
        ASSERT_NE(frontend.currentInstance, nullptr);
        ASSERT_TRUE(guitest::runUntil([this] { return seen().viewable; }));
        guitest::settle();
    }

    // The words of a server block giving the server's screen 0 input on entering, then more.
    std::vector<std::string> server(size_t i, std::vector<std::string> more = {}) const {
        std::vector<std::string> words{"server", name(i),   "control", "input",
                                       "mode",   "onEnter", "screen",  "0"};
        words.insert(words.end(), more.begin(), more.end());
        return words;
    }

    // The words read into *cfg on the master display.
    void parse(const std::vector<std::string>& words, Configuration* cfg) {
        std::vector<std::string> all{"gui", "on"};
        all.insert(all.end(), words.begin(), words.end());
        testconfig::parseWords(all, cfg, name(M));
    }

    // As start-up does it: the words of the blocks applied and the window opened on the master in
    // the mode; in configuration mode with its edit copy, in navigation mode with hotkeys and
    // crossing on.
    void start(const std::vector<std::vector<std::string>>& blocks, int mode) {
        std::vector<std::string> words;
        for (const std::vector<std::string>& block : blocks)
            words.insert(words.end(), block.begin(), block.end());
        Configuration cfg{};
        ASSERT_NO_FATAL_FAILURE(parse(words, &cfg));
        stage_ = STAGE_CROSSING;
        const char* error = controllerApply(&cfg, name(M).c_str());
        ASSERT_EQ(error, nullptr) << error;
        // What ran before: nothing, as at start-up.
        configFree(&cfg);
        error = frontendOpen(&runningConfiguration, runningConfiguration.masterScreen, mode);
        ASSERT_EQ(error, nullptr) << error;
        if (mode == FRONTEND_CONFIGURATION_MODE) {
            error = frontendLoadConfiguration(&runningConfiguration);
            ASSERT_EQ(error, nullptr) << error;
        } else {
            error = controllerAdvance(&runningConfiguration, STAGE_CONTROL, STAGE_CROSSING);
            ASSERT_EQ(error, nullptr) << error;
        }
        controllerSetActive();
        ASSERT_NE(window(), nullptr);
        gtk_window_move(GTK_WINDOW(window()), 0, 0);
        ASSERT_TRUE(guitest::runUntil([this] { return gtk_widget_get_mapped(window()) != FALSE; }));
        guitest::settle();
    }

    GtkWidget* window() const {
        return frontend.currentInstance ? frontend.currentInstance->toplevel : nullptr;
    }
    // The window as the observer sees it, under the title it has now.
    SeenWindow seen() const {
        const char* now =
            window() != nullptr ? gtk_window_get_title(GTK_WINDOW(window())) : nullptr;
        return seenWindow(observer_, now != nullptr ? now : title_);
    }

    GtkWidget* find(const std::string& name) const {
        GtkWidget* widget = guiFindWidget(window(), name.c_str());
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    std::string value(const std::string& name) const { return guiGetValue(window(), name.c_str()); }
    void set(const std::string& name, const std::string& text) {
        find(name);
        guiSetValue(window(), name.c_str(), text.c_str());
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

    int page() const {
        return gtk_notebook_get_current_page(GTK_NOTEBOOK(find(WIDGET_CONTROL_MENU)));
    }
    // Switches the notebook as a click on the tab does, then runs the loop until the window is
    // sensitive again (a failed apply turns the page back first).
    void switchTo(int number) {
        gtk_notebook_set_current_page(GTK_NOTEBOOK(find(WIDGET_CONTROL_MENU)), number);
        EXPECT_TRUE(guitest::runUntil([this] {
            return !frontend.pageSwitchGuard &&
                   (window() == nullptr || gtk_widget_get_sensitive(window()));
        }));
        guitest::settle();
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

    // The server's pointer as an observer sees it; a position off every screen when unreadable.
    xharness::PointerState pointer(size_t i) const {
        return observer(i).pointer().value_or(xharness::PointerState{});
    }
    // The master's pointer put onto its east edge, then the loop runs until the server holds
    // input.
    bool crossesEastTo(size_t i) {
        Display* master = observerDisplay(M);
        XTestFakeMotionEvent(master, 0, DisplayWidth(master, 0) - 1, 300, 0);
        XSync(master, False);
        return guitest::runUntil([&] { return claimed(i); });
    }

    // The other client on the master display.
    Display* observer_ = nullptr;
    // The window's title.
    std::string title_;
    // The test's configuration made running without servers; TearDown stops it after the window.
    RunningConfig running_;

  private:
    size_t serverCount_;
    xharness::XvfbOptions options_;
    // How far what the fixture started got; what TearDown takes back.
    ControllerStage stage_ = STAGE_STOPPED;
};

} // namespace windowfixture
