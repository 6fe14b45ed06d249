// What the tests of the window's pages share: the toolkit started with the resource text, a page
// built into a plain window named as the main window (so that the resource text styles it as it
// styles the real one), the widget table every page is checked against, the page walked widget
// by widget, handler look-ups, and screenshots read back pixel by pixel.
#pragma once

#include "framework/gui/guitest.h"

#include "framework/gui/pictures.h"
#include "framework/gui/widgets.h"
#include "frontend/widgetnames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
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

// Each direction's named widgets of both modes: north, east, south and west.
struct DirectionNames {
    const char* configurationList;
    const char* navigationList;
    const char* buttons[5]; // add, delete, move up, move down, go
};
inline constexpr DirectionNames DIRECTION_NAMES[] = {
    {WIDGET_CONFIGURATION_SCREENS_NORTH,
     WIDGET_NAVIGATION_SCREENS_NORTH,
     {WIDGET_ADD_SCREEN_NORTH, WIDGET_DELETE_SCREEN_NORTH, WIDGET_MOVE_UP_SCREEN_NORTH,
      WIDGET_MOVE_DOWN_SCREEN_NORTH, WIDGET_CONFIG_GO_SCREEN_NORTH}},
    {WIDGET_CONFIGURATION_SCREENS_EAST,
     WIDGET_NAVIGATION_SCREENS_EAST,
     {WIDGET_ADD_SCREEN_EAST, WIDGET_DELETE_SCREEN_EAST, WIDGET_MOVE_UP_SCREEN_EAST,
      WIDGET_MOVE_DOWN_SCREEN_EAST, WIDGET_CONFIG_GO_SCREEN_EAST}},
    {WIDGET_CONFIGURATION_SCREENS_SOUTH,
     WIDGET_NAVIGATION_SCREENS_SOUTH,
     {WIDGET_ADD_SCREEN_SOUTH, WIDGET_DELETE_SCREEN_SOUTH, WIDGET_MOVE_UP_SCREEN_SOUTH,
      WIDGET_MOVE_DOWN_SCREEN_SOUTH, WIDGET_CONFIG_GO_SCREEN_SOUTH}},
    {WIDGET_CONFIGURATION_SCREENS_WEST,
     WIDGET_NAVIGATION_SCREENS_WEST,
     {WIDGET_ADD_SCREEN_WEST, WIDGET_DELETE_SCREEN_WEST, WIDGET_MOVE_UP_SCREEN_WEST,
      WIDGET_MOVE_DOWN_SCREEN_WEST, WIDGET_CONFIG_GO_SCREEN_WEST}},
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

// Which pages of a notebook a walk enters: all, or only the first where the others are forms of
// their own.
enum class Pages { ALL, FIRST };

// The text a widget of a form with a window of its own shows: a window's title, a label's label,
// an entry's text, a button's label or stock item.
inline std::string formTextOf(GtkWidget* widget) {
    const char* text = nullptr;
    if (GTK_IS_WINDOW(widget))
        text = gtk_window_get_title(GTK_WINDOW(widget));
    else if (GTK_IS_LABEL(widget))
        text = gtk_label_get_label(GTK_LABEL(widget));
    else if (GTK_IS_ENTRY(widget))
        text = gtk_entry_get_text(GTK_ENTRY(widget));
    else if (GTK_IS_BUTTON(widget))
        text = gtk_button_get_label(GTK_BUTTON(widget));
    return text ? text : "";
}

// The widget registered on top under name: named so, of its kind, in its parent (none where
// parent is null), showing text as textOf gives it, visible and sensitive as stated, and without
// a tooltip (tooltips are the window code's).
inline void checkWidget(GtkWidget* top, const char* name, GType type, const char* parent,
                        std::string (*textOf)(GtkWidget*), const char* text, bool visible,
                        bool sensitive) {
    GtkWidget* widget = guiFindWidget(top, name);
    ASSERT_NE(widget, nullptr) << name << " is not registered";
    EXPECT_STREQ(gtk_widget_get_name(widget), name);
    EXPECT_EQ(G_OBJECT_TYPE(widget), type)
        << "a " << G_OBJECT_TYPE_NAME(widget) << ", listed as a " << g_type_name(type);
    GtkWidget* in = gtk_widget_get_parent(widget);
    EXPECT_EQ(in, parent ? guiFindWidget(top, parent) : nullptr)
        << "in " << (in ? gtk_widget_get_name(in) : "nothing");
    EXPECT_EQ(textOf(widget), text);
    EXPECT_EQ(gtk_widget_get_visible(widget) != FALSE, visible);
    EXPECT_EQ(gtk_widget_get_sensitive(widget) != FALSE, sensitive);
    gchar* tooltip = gtk_widget_get_tooltip_text(widget);
    EXPECT_EQ(tooltip, nullptr) << "tooltips are the window code's";
    g_free(tooltip);
}

// The widgets the page made below widget: the insides that buttons with a label, colour buttons,
// combo boxes and status bars make themselves are left out; of a notebook its tab labels and the
// pages asked for.
inline void collect(GtkWidget* widget, std::vector<GtkWidget*>* out, Pages pages = Pages::ALL) {
    out->push_back(widget);
    if (GTK_IS_NOTEBOOK(widget)) {
        GtkNotebook* notebook = GTK_NOTEBOOK(widget);
        for (int i = 0; i < gtk_notebook_get_n_pages(notebook); ++i) {
            GtkWidget* page = gtk_notebook_get_nth_page(notebook, i);
            if (i == 0 || pages == Pages::ALL)
                collect(page, out, pages);
            collect(gtk_notebook_get_tab_label(notebook, page), out, pages);
        }
        return;
    }
    if (!GTK_IS_CONTAINER(widget) || GTK_IS_COMBO_BOX(widget) || GTK_IS_COLOR_BUTTON(widget) ||
        GTK_IS_STATUSBAR(widget) ||
        (GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget))))
        return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child; child = child->next)
        collect(GTK_WIDGET(child->data), out, pages);
    g_list_free(children);
}

// The names of some that others lacks, each followed by a blank.
inline std::string namesOnlyIn(const std::set<std::string>& some,
                               const std::set<std::string>& others) {
    std::string text;
    for (const std::string& name : some)
        if (others.count(name) == 0)
            text += name + ' ';
    return text;
}

// Every widget found is registered on top under its name, once, and their names are exactly
// listed; a difference names only the names missing and the names extra.
inline void expectRegisteredExactly(GtkWidget* top, const std::vector<GtkWidget*>& found,
                                    const std::set<std::string>& listed) {
    std::set<std::string> names;
    for (GtkWidget* widget : found) {
        const char* name = gtk_widget_get_name(widget);
        EXPECT_EQ(guiFindWidget(top, name), widget) << name << " is not registered";
        EXPECT_TRUE(names.insert(name).second) << name << " twice";
    }
    const std::string missing = namesOnlyIn(listed, names);
    const std::string extra = namesOnlyIn(names, listed);
    EXPECT_TRUE(missing.empty()) << "listed, not found: " << missing;
    EXPECT_TRUE(extra.empty()) << "found, not listed: " << extra;
}

// The window's status bar text.
inline std::string statusText(GtkWidget* top) {
    GtkWidget* bar = guiFindWidget(top, WIDGET_STATUS_MESSAGE);
    GtkWidget* area = gtk_statusbar_get_message_area(GTK_STATUSBAR(bar));
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    std::string text = children != nullptr && GTK_IS_LABEL(children->data)
                           ? gtk_label_get_text(GTK_LABEL(children->data))
                           : "";
    g_list_free(children);
    return text;
}

// What the page leaves open in an alignment.
inline constexpr float ANY = -1;

// How an alignment places what it holds; its padding is leftPadding on the left, none elsewhere.
struct Align {
    const char* name;
    float xalign, yalign, xscale, yscale;
    guint leftPadding = 0;
};

// How a table is laid out.
struct TableShape {
    const char* name;
    guint rows, columns, rowSpacing, columnSpacing, border;
};

// Where a label or an image lies in its space.
struct Misc {
    const char* name;
    float xalign, yalign;
};

// A handler connection of the page.
struct Connection {
    const char* widget;
    const char* signal;
    GCallback handler;
    const char* data; // the dependent widget of a sensitivity toggle, connected swapped
};

inline void expectStated(float value, float stated, const char* what) {
    if (stated != ANY) {
        EXPECT_FLOAT_EQ(value, stated) << what;
    }
}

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

// A page built into a plain window named Main_Window on which its widgets are registered; the
// window is placed at 0,0 and drawn at a fixed size when shown.
class PageTest : public guitest::GuiTest {
  protected:
    static constexpr int WIDTH = 760, HEIGHT = 520;

    // Builds the page with build(top) and puts it into the window; the log of the building in
    // builtLog.
    template <typename Build> void buildPage(Build build) {
        top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_set_name(top, WIDGET_MAIN_WINDOW);
        g_object_set_data(G_OBJECT(top), WIDGET_MAIN_WINDOW, top);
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
    // visibility and sensitivity, and without a tooltip (see checkWidget). A row whose widget is
    // missing fails alone; the rows after it are still checked, each naming only what differs.
    void checkRows(const std::vector<WidgetRow>& rows) {
        for (const WidgetRow& row : rows) {
            SCOPED_TRACE(row.name);
            checkWidget(top, row.name, row.type, row.parent, textOf, row.text,
                        !(row.flags & HIDDEN), !(row.flags & INSENSITIVE));
        }
    }

    // The widgets found by walking the page are registered and are exactly the rows.
    void checkWalk(const std::vector<WidgetRow>& rows) {
        std::vector<GtkWidget*> found;
        collect(page, &found);
        std::set<std::string> listed;
        for (const WidgetRow& row : rows)
            listed.insert(row.name);
        expectRegisteredExactly(top, found, listed);
    }

    // How many widgets of each kind checkBuiltState met.
    struct Kinds {
        int checks = 0, spins = 0, colours = 0;
    };

    // Every widget found by walking the page as it was built: check buttons off, combo boxes
    // without an item, entries empty, colour buttons the default colour, and every spin button at
    // 1 and made alike. Radio buttons are left to the page's own test.
    Kinds checkBuiltState() {
        std::vector<GtkWidget*> widgets;
        collect(page, &widgets);
        Kinds met;
        for (GtkWidget* widget : widgets) {
            const char* name = gtk_widget_get_name(widget);
            SCOPED_TRACE(name);
            if (GTK_IS_CHECK_BUTTON(widget) && !GTK_IS_RADIO_BUTTON(widget)) {
                ++met.checks;
                EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget)));
                EXPECT_STREQ(guiGetValue(top, name), "0");
            } else if (GTK_IS_COMBO_BOX(widget)) {
                EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(widget)), -1);
                EXPECT_STREQ(guiGetValue(top, name), "");
            } else if (GTK_IS_SPIN_BUTTON(widget)) {
                ++met.spins;
                GtkSpinButton* spin = GTK_SPIN_BUTTON(widget);
                EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(widget)), "1");
                GtkAdjustment* a = gtk_spin_button_get_adjustment(spin);
                EXPECT_EQ(gtk_adjustment_get_value(a), 1);
                EXPECT_EQ(gtk_adjustment_get_lower(a), 0);
                EXPECT_EQ(gtk_adjustment_get_upper(a), 100);
                EXPECT_EQ(gtk_adjustment_get_step_increment(a), 1);
                EXPECT_EQ(gtk_adjustment_get_page_increment(a), 10);
                EXPECT_EQ(gtk_adjustment_get_page_size(a), 10);
                EXPECT_EQ(gtk_spin_button_get_digits(spin), 0u);
                EXPECT_TRUE(gtk_spin_button_get_numeric(spin));
                EXPECT_TRUE(gtk_entry_get_activates_default(GTK_ENTRY(widget)));
                gdouble climb = 0;
                g_object_get(widget, "climb-rate", &climb, nullptr);
                EXPECT_EQ(climb, 1);
            } else if (GTK_IS_ENTRY(widget)) {
                EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(widget)), "");
            } else if (GTK_IS_COLOR_BUTTON(widget)) {
                ++met.colours;
                EXPECT_STREQ(guiGetValue(top, name), "#000000000000");
            }
        }
        return met;
    }

    // Every box of the page: its spacing by the rule (vertical 5, horizontal 7) unless spacing
    // names it, no border unless border names it; exactly the children in expanding take a
    // share of the extra room, and each fills the share it takes. Every box of rows is met.
    void checkBoxes(const std::vector<WidgetRow>& rows, const std::set<std::string>& expanding,
                    const std::map<std::string, int>& spacing,
                    const std::map<std::string, guint>& border) {
        std::vector<GtkWidget*> widgets;
        collect(page, &widgets);
        size_t boxes = 0;
        for (GtkWidget* box : widgets) {
            if (!GTK_IS_BOX(box))
                continue;
            ++boxes;
            const std::string name = gtk_widget_get_name(box);
            SCOPED_TRACE(name);
            auto s = spacing.find(name);
            EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(box)), s != spacing.end() ? s->second
                                                         : GTK_IS_VBOX(box) ? 5
                                                                            : 7);
            auto b = border.find(name);
            EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(box)),
                      b != border.end() ? b->second : 0u);
            EXPECT_FALSE(gtk_box_get_homogeneous(GTK_BOX(box)));
            GList* children = gtk_container_get_children(GTK_CONTAINER(box));
            for (GList* item = children; item; item = item->next) {
                GtkWidget* child = GTK_WIDGET(item->data);
                gboolean expand = FALSE, fill = FALSE;
                gtk_box_query_child_packing(GTK_BOX(box), child, &expand, &fill, nullptr, nullptr);
                EXPECT_EQ(expand != FALSE, expanding.count(gtk_widget_get_name(child)) == 1)
                    << gtk_widget_get_name(child);
                EXPECT_EQ(fill, expand) << gtk_widget_get_name(child);
            }
            g_list_free(children);
        }
        EXPECT_EQ(boxes, size_t(std::count_if(rows.begin(), rows.end(), [](const WidgetRow& r) {
                      return r.type == GTK_TYPE_HBOX || r.type == GTK_TYPE_VBOX;
                  })));
    }

    // Every table: its rows and columns, its default spacings and border, never homogeneous.
    void checkTables(const std::vector<TableShape>& tables) {
        for (const TableShape& s : tables) {
            SCOPED_TRACE(s.name);
            GtkTable* table = GTK_TABLE(find(s.name));
            guint rows = 0, columns = 0;
            gtk_table_get_size(table, &rows, &columns);
            EXPECT_EQ(rows, s.rows);
            EXPECT_EQ(columns, s.columns);
            EXPECT_FALSE(gtk_table_get_homogeneous(table));
            EXPECT_EQ(gtk_table_get_default_row_spacing(table), s.rowSpacing);
            EXPECT_EQ(gtk_table_get_default_col_spacing(table), s.columnSpacing);
            EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(table)), s.border);
        }
    }

    void checkAlignments(const std::vector<Align>& alignments) {
        for (const Align& a : alignments) {
            SCOPED_TRACE(a.name);
            gfloat xalign = -1, yalign = -1, xscale = -1, yscale = -1;
            g_object_get(find(a.name), "xalign", &xalign, "yalign", &yalign, "xscale", &xscale,
                         "yscale", &yscale, nullptr);
            expectStated(xalign, a.xalign, "xalign");
            expectStated(yalign, a.yalign, "yalign");
            expectStated(xscale, a.xscale, "xscale");
            expectStated(yscale, a.yscale, "yscale");
            guint top = 9, bottom = 9, left = 9, right = 9;
            gtk_alignment_get_padding(GTK_ALIGNMENT(find(a.name)), &top, &bottom, &left, &right);
            EXPECT_EQ(left, a.leftPadding);
            EXPECT_EQ(top + bottom + right, 0u);
        }
    }

    void checkMiscAlignments(const std::vector<Misc>& widgets) {
        for (const Misc& m : widgets) {
            SCOPED_TRACE(m.name);
            gfloat xalign = -1, yalign = -1;
            gtk_misc_get_alignment(GTK_MISC(find(m.name)), &xalign, &yalign);
            expectStated(xalign, m.xalign, "xalign");
            expectStated(yalign, m.yalign, "yalign");
        }
    }

    // Each handler once, in the order given (so a toggle's sensitivity handler runs before the
    // window code's handler of the same toggle), none run while the page was built, and no
    // other handler on those signals.
    void checkConnections(const std::vector<Connection>& connections) {
        EXPECT_TRUE(builtLog.empty()) << "a handler ran while the page was built: " << builtLog[0];
        gulong last = 0;
        std::vector<std::pair<GtkWidget*, gulong>> found;
        for (const Connection& c : connections) {
            SCOPED_TRACE(std::string(c.widget) + " " + c.signal);
            GtkWidget* widget = find(c.widget);
            ASSERT_NE(widget, nullptr);
            std::vector<gulong> ids =
                handlerIds(widget, c.signal, c.handler, c.data ? find(c.data) : nullptr);
            ASSERT_EQ(ids.size(), 1u);
            EXPECT_GT(ids[0], last) << "connected out of order";
            last = ids[0];
            found.emplace_back(widget, ids[0]);
        }
        for (auto& [widget, id] : found)
            g_signal_handler_block(widget, id);
        for (const Connection& c : connections)
            EXPECT_FALSE(hasUnblockedHandler(find(c.widget), c.signal))
                << c.widget << " " << c.signal << " has a handler of its own";
        for (auto& [widget, id] : found)
            g_signal_handler_unblock(widget, id);
    }

    GtkWidget* top = nullptr;
    GtkWidget* page = nullptr;
    std::vector<std::string> builtLog;
};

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

    // How many pixels differ from the other shot inside the widget's area, or outside it.
    int differences(const Shot& other, GtkWidget* widget, bool inside) const {
        if (!pixels_ || !other.pixels_)
            return -1;
        GtkAllocation a;
        gtk_widget_get_allocation(widget, &a);
        int x0 = 0, y0 = 0, n = 0;
        gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x0, &y0);
        const int width =
            std::min(gdk_pixbuf_get_width(pixels_), gdk_pixbuf_get_width(other.pixels_));
        const int height =
            std::min(gdk_pixbuf_get_height(pixels_), gdk_pixbuf_get_height(other.pixels_));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if ((x >= x0 && x < x0 + a.width && y >= y0 && y < y0 + a.height) == inside &&
                    pixel(x, y) != other.pixel(x, y))
                    ++n;
        return n;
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
