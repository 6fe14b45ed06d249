// What the tests of the window's pages share: the toolkit started with the resource text, a page
// built into a plain window named as the main window (so that the resource text styles it as it
// styles the real one), the widget table every page is checked against, the page walked widget
// by widget, handler look-ups, and screenshots read back pixel by pixel.
#pragma once

#include "framework/gui/guitest.h"

#include "framework/gui/pictures.h"
#include "framework/gui/widgets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace pagetest {

// The resource text is parsed before the toolkit starts, as the program's start-up does.
class Environment : public guitest::Environment {
  public:
    explicit Environment(const char* program) : guitest::Environment(program) {}
    void SetUp() override {
        setenv("GTK2_RC_FILES", VARNOBEAM_GTKRC, 1);
        gtk_rc_parse_string(guiResourceText());
        guitest::Environment::SetUp();
    }
};

// The hint mark and the note of options the master server ignores.
inline constexpr const char* HINT = "<span color=\"#003366\">*</span>";
inline constexpr const char* NOTE =
    "<span color=\"#003366\">*</span> Configuration ignored for master X Window server";

// Own states a row expects besides visible and sensitive.
enum Flags : unsigned { NONE = 0, HIDDEN = 1, INSENSITIVE = 2 };

// A widget of the page: its name, kind, the widget it sits in, its text (see textOf) and states.
struct WidgetRow {
    const char* name;
    GType type;
    const char* parent;
    const char* text = "";
    unsigned flags = NONE;
};

// The text a widget shows: a label's label (markup as given), a button's label, a combo box's
// items joined by '|'.
inline std::string textOf(GtkWidget* widget) {
    if (GTK_IS_LABEL(widget))
        return gtk_label_get_label(GTK_LABEL(widget));
    if (GTK_IS_BUTTON(widget)) {
        const char* label = gtk_button_get_label(GTK_BUTTON(widget));
        return label ? label : "";
    }
    if (GTK_IS_COMBO_BOX(widget)) {
        std::string items;
        GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(widget));
        GtkTreeIter row;
        for (bool more = model && gtk_tree_model_get_iter_first(model, &row); more;
             more = gtk_tree_model_iter_next(model, &row)) {
            gchar* item = nullptr;
            gtk_tree_model_get(model, &row, 0, &item, -1);
            items += (items.empty() ? "" : "|") + std::string(item ? item : "");
            g_free(item);
        }
        return items;
    }
    return "";
}

// The widgets the page made below widget: the insides that buttons with a label, colour buttons
// and combo boxes make themselves are left out; of a notebook its pages and tab labels.
inline void collect(GtkWidget* widget, std::vector<GtkWidget*>* out) {
    out->push_back(widget);
    if (GTK_IS_NOTEBOOK(widget)) {
        GtkNotebook* notebook = GTK_NOTEBOOK(widget);
        for (int i = 0; i < gtk_notebook_get_n_pages(notebook); ++i) {
            GtkWidget* page = gtk_notebook_get_nth_page(notebook, i);
            collect(page, out);
            collect(gtk_notebook_get_tab_label(notebook, page), out);
        }
        return;
    }
    if (!GTK_IS_CONTAINER(widget) || GTK_IS_COMBO_BOX(widget) || GTK_IS_COLOR_BUTTON(widget) ||
        (GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget))))
        return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child; child = child->next)
        collect(GTK_WIDGET(child->data), out);
    g_list_free(children);
}

// A page built into a plain window named Main_Window on which its widgets are registered; the
// window is placed at 0,0 and drawn at a fixed size when shown.
class PageTest : public guitest::GuiTest {
  protected:
    static constexpr int WIDTH = 760, HEIGHT = 520;

    // Builds the page with build(top) and puts it into the window; the log of the building in
    // builtLog.
    template <typename Build> void buildPage(Build build) {
        top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_set_name(top, "Main_Window");
        g_object_set_data(G_OBJECT(top), "Main_Window", top);
        gtk_window_set_default_size(GTK_WINDOW(top), WIDTH, HEIGHT);
        gtk_window_move(GTK_WINDOW(top), 0, 0);
        testsupport::LogRecorder recorder;
        page = build(top);
        builtLog = testsupport::loggedMessages();
        ASSERT_NE(page, nullptr);
        gtk_container_add(GTK_CONTAINER(top), page);
    }

    GtkWidget* find(const char* name) {
        GtkWidget* widget = guiFindWidget(top, name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    GtkWidget* find(const std::string& name) { return find(name.c_str()); }

    // Shows the window alone, as the window code does, and waits until it is drawn.
    void showWindow() {
        gtk_widget_show(top);
        ASSERT_TRUE(guitest::runUntil([this] { return gtk_widget_get_mapped(top) != FALSE; }));
        guitest::settle();
    }

    // Every row: registered under its name, of its kind, in its parent, with its text, its own
    // visibility and sensitivity, and without a tooltip (tooltips are the window code's).
    void checkRows(const std::vector<WidgetRow>& rows) {
        for (const WidgetRow& row : rows) {
            SCOPED_TRACE(row.name);
            GtkWidget* widget = guiFindWidget(top, row.name);
            ASSERT_NE(widget, nullptr);
            EXPECT_STREQ(gtk_widget_get_name(widget), row.name);
            EXPECT_EQ(G_OBJECT_TYPE(widget), row.type) << G_OBJECT_TYPE_NAME(widget);
            GtkWidget* parent = gtk_widget_get_parent(widget);
            EXPECT_EQ(parent, guiFindWidget(top, row.parent))
                << "in " << (parent ? gtk_widget_get_name(parent) : "nothing");
            EXPECT_EQ(textOf(widget), row.text);
            EXPECT_EQ(gtk_widget_get_visible(widget) != FALSE, !(row.flags & HIDDEN));
            EXPECT_EQ(gtk_widget_get_sensitive(widget) != FALSE, !(row.flags & INSENSITIVE));
            gchar* tooltip = gtk_widget_get_tooltip_text(widget);
            EXPECT_EQ(tooltip, nullptr);
            g_free(tooltip);
        }
    }

    // The widgets found by walking the page are registered and are exactly the rows.
    void checkWalk(const std::vector<WidgetRow>& rows) {
        std::vector<GtkWidget*> found;
        collect(page, &found);
        std::set<std::string> names;
        for (GtkWidget* widget : found) {
            const char* name = gtk_widget_get_name(widget);
            EXPECT_EQ(guiFindWidget(top, name), widget) << name << " is not registered";
            EXPECT_TRUE(names.insert(name).second) << name << " twice";
        }
        std::set<std::string> listed;
        for (const WidgetRow& row : rows)
            listed.insert(row.name);
        EXPECT_EQ(names, listed);
    }

    GtkWidget* top = nullptr;
    GtkWidget* page = nullptr;
    std::vector<std::string> builtLog;
};

// The ids of the handlers func has on the widget's signal with data, in connection order.
inline std::vector<gulong> handlerIds(GtkWidget* widget, const char* signal, GCallback func,
                                      gpointer data) {
    std::vector<gulong> ids;
    guint signalId = g_signal_lookup(signal, G_OBJECT_TYPE(widget));
    for (;;) {
        gulong id = g_signal_handler_find(
            widget, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_FUNC | G_SIGNAL_MATCH_DATA),
            signalId, 0, nullptr, reinterpret_cast<gpointer>(func), data);
        if (id == 0 || std::find(ids.begin(), ids.end(), id) != ids.end())
            break;
        ids.push_back(id);
        g_signal_handler_block(widget, id); // so that the next search finds another
    }
    for (gulong id : ids)
        g_signal_handler_unblock(widget, id);
    return ids;
}

// Whether the widget's signal has a handler that is not blocked.
inline bool hasUnblockedHandler(GtkWidget* widget, const char* signal) {
    return g_signal_has_handler_pending(widget, g_signal_lookup(signal, G_OBJECT_TYPE(widget)), 0,
                                        FALSE);
}

// A screenshot of the window read back.
class Shot {
  public:
    Shot(GtkWidget* window, const std::string& name) {
        path_ = guitest::saveScreenshot(window, name);
        if (path_.empty())
            return;
        GError* error = nullptr;
        pixels_ = gdk_pixbuf_new_from_file(path_.c_str(), &error);
        if (!pixels_) {
            ADD_FAILURE() << path_ << ": " << (error ? error->message : "unreadable");
            g_clear_error(&error);
        }
    }
    ~Shot() {
        if (pixels_)
            g_object_unref(pixels_);
    }
    Shot(const Shot&) = delete;
    Shot& operator=(const Shot&) = delete;

    bool ok() const { return pixels_ != nullptr; }
    const std::string& path() const { return path_; }

    // The RGB at (x, y) of the widget's allocation as "#rrggbb" ("outside" beyond the shot).
    std::string at(GtkWidget* widget, int x, int y) const {
        int tx = 0, ty = 0;
        gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), x, y, &tx, &ty);
        return pixel(tx, ty);
    }
    // The same at the middle of the widget.
    std::string middle(GtkWidget* widget) const {
        GtkAllocation a;
        gtk_widget_get_allocation(widget, &a);
        return at(widget, a.width / 2, a.height / 2);
    }
    // How many pixels of the widget's area pass test(r, g, b).
    template <typename Test> int countWhere(GtkWidget* widget, Test test) const {
        GtkAllocation a;
        gtk_widget_get_allocation(widget, &a);
        int x0 = 0, y0 = 0, n = 0;
        gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x0, &y0);
        for (int y = y0; y < y0 + a.height; ++y)
            for (int x = x0; x < x0 + a.width; ++x) {
                unsigned r = 0, g = 0, b = 0;
                if (std::sscanf(pixel(x, y).c_str(), "#%02x%02x%02x", &r, &g, &b) == 3 &&
                    test(int(r), int(g), int(b)))
                    ++n;
            }
        return n;
    }
    // How many pixels of the widget's area have exactly the colour "#rrggbb".
    int count(GtkWidget* widget, const std::string& colour) const {
        unsigned r = 0, g = 0, b = 0;
        std::sscanf(colour.c_str(), "#%02x%02x%02x", &r, &g, &b);
        return countWhere(widget, [&](int pr, int pg, int pb) {
            return pr == int(r) && pg == int(g) && pb == int(b);
        });
    }

  private:
    std::string pixel(int x, int y) const {
        if (!pixels_ || x < 0 || y < 0 || x >= gdk_pixbuf_get_width(pixels_) ||
            y >= gdk_pixbuf_get_height(pixels_))
            return "outside";
        const guchar* p = gdk_pixbuf_get_pixels(pixels_) + y * gdk_pixbuf_get_rowstride(pixels_) +
                          x * gdk_pixbuf_get_n_channels(pixels_);
        char text[8];
        std::snprintf(text, sizeof text, "#%02x%02x%02x", p[0], p[1], p[2]);
        return text;
    }

    std::string path_;
    GdkPixbuf* pixels_ = nullptr;
};

// Pixel tests for the pictures.
inline bool yellow(int r, int g, int b) {
    return r > 200 && g > 140 && b < 100;
}
inline bool green(int r, int g, int b) {
    return g > r + 60 && g > b + 60;
}
// The hint marks' dark blue, also where it blends into the grey around the glyph.
inline bool darkBlue(int r, int g, int b) {
    return b > r + 25 && b > g + 10;
}

} // namespace pagetest
