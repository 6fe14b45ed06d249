// Widgets by name, widget states and values as text.
#include "framework/gui/widgets.h"

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>

#include <X11/keysym.h>

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/events.h"
#include "runtime/durations.h"
#include "runtime/logging.h"
#include "runtime/strutil.h"
#include "runtime/tmptext.h"
#include "tillerlib/hotkey.h"

namespace {

// Reads that hand out a new string from the toolkit keep it here until the next read of the same
// kind, so that reading does not leak a string per call.
class HeldText {
  public:
    // Takes ownership of text and frees the string held before, so a pointer from the previous
    // hold of this holder is no longer valid. A null text reads as "".
    const char* hold(gchar* text) {
        g_free(text_);
        text_ = text;
        return text_ ? text_ : "";
    }

  private:
    gchar* text_ = nullptr;
};

// What the reads and names of this unit lend: each text lives until the next call of its kind.
struct LentTexts {
    // Separate holders, so a combo read does not invalidate a text view read that is still in use,
    // and the other way round.
    HeldText combo;
    HeldText textView;
    // Shared by both kinds of tree view read: the copied string of a list store and the joined
    // path of a tree store.
    char rowPath[GUI_ROW_PATH_SIZE];
    char colour[80];
    // guiConcatName writes to buffer 0, or to the buffer after the one its first argument lies in.
    // Nested calls therefore keep the inner results.
    char concatenated[5][256]; // guiConcatName's, in turn
};
// One instance for the whole program, so every window's reads share these texts.
LentTexts lent;

// Sends queued requests to the server now, so that a show, hide or policy change appears without
// waiting for the main loop.
void flushDisplay(GtkWidget* top) {
    gdk_display_flush(gtk_widget_get_display(top));
}

// Column 0 of a row as a new string, or null when it is no string column.
gchar* nameOfRow(GtkTreeModel* model, GtkTreeIter* row) {
    // Only a string column 0 is read. A model whose column 0 holds another type gives null, and
    // callers treat that as no match.
    if (gtk_tree_model_get_n_columns(model) < 1 ||
        gtk_tree_model_get_column_type(model, 0) != G_TYPE_STRING)
        return nullptr;
    gchar* name = nullptr;
    // gtk_tree_model_get hands out a new copy of a string column, which the caller frees with
    // g_free.
    gtk_tree_model_get(model, row, 0, &name, -1);
    return name;
}

// The active member of a radio group, or null.
GtkWidget* activeRadio(GtkRadioButton* radio) {
    // Walks the whole group, so any member can stand for its group.
    for (GSList* member = gtk_radio_button_get_group(radio); member; member = member->next)
        if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(member->data)))
            return GTK_WIDGET(member->data);
    return nullptr;
}

// The names of the selected row from the top level down, escaped and joined by ':'.
const char* rowPathOf(GtkTreeModel* model, GtkTreeIter* selected) {
    // Names are collected from the selected row up to the top level and then written in reverse.
    // For example, row "b" under top-level row "a:x" gives the names ["b", "a:x"] and the text
    // "a\:x:b".
    std::vector<gchar*> names; // from the selected row up
    GtkTreeIter row = *selected, parent;
    for (;;) {
        names.push_back(nameOfRow(model, &row));
        if (!gtk_tree_model_iter_parent(model, &parent, &row))
            break;
        row = parent;
    }
    size_t used = 0;
    bool fits = true;
    // Goes from the top-level name down. Each name except the topmost gets a ':' before it, and
    // that needs room for the separator plus at least the terminator.
    for (size_t i = names.size(); i-- > 0 && fits;) {
        if (i + 1 < names.size()) {
            if (used + 2 > sizeof lent.rowPath) {
                fits = false;
                break;
            }
            lent.rowPath[used++] = ':';
        }
        // guiEscapeName returns -1 when the escaped name and its terminator do not fit in what is
        // left of the buffer.
        int written = guiEscapeName(lent.rowPath + used, sizeof lent.rowPath - used,
                                    names[i] ? names[i] : "");
        if (written < 0)
            fits = false;
        else
            used += size_t(written);
    }
    for (gchar* name : names)
        g_free(name);
    // A path that does not fit gives "", never a cut-off path that could name another row.
    if (!fits)
        return "";
    lent.rowPath[used] = 0;
    return lent.rowPath;
}

// A list store gives its column 0 as "1"/"0" for a boolean, or as a copied string. A tree store
// gives the escaped path of names from rowPathOf. No selection, another column type or another
// model gives "".
const char* treeViewValue(GtkTreeView* view) {
    GtkTreeModel* model = nullptr;
    GtkTreeIter row;
    if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(view), &model, &row))
        return "";
    if (GTK_IS_LIST_STORE(model)) {
        GType type = gtk_tree_model_get_column_type(model, 0);
        if (type == G_TYPE_BOOLEAN) {
            gboolean value = FALSE;
            gtk_tree_model_get(model, &row, 0, &value, -1);
            return value ? "1" : "0";
        }
        if (type == G_TYPE_STRING) {
            gchar* text = nullptr;
            gtk_tree_model_get(model, &row, 0, &text, -1);
            strCopyBounded(lent.rowPath, text ? text : "", sizeof lent.rowPath);
            g_free(text);
            return lent.rowPath;
        }
        LOG_PROBLEM("UNE");
        return "";
    }
    if (GTK_IS_TREE_STORE(model))
        return rowPathOf(model, &row);
    return "";
}

// Splits a row path at its unescaped ':' into names of at most GUI_ROW_NAME_MAX characters.
std::vector<std::string> rowPathNames(const char* text) {
    std::vector<std::string> names(1);
    for (const char* p = text; *p; ++p) {
        char c = *p;
        if (c == '\\') {
            if (!p[1])
                break;
            c = *++p;
        } else if (c == ':') {
            names.emplace_back();
            continue;
        }
        if (names.back().size() < GUI_ROW_NAME_MAX)
            names.back() += c;
    }
    return names;
}

// Finds the row a path names and makes it the cursor row, its parents expanded and the row
// scrolled into the middle; nothing happens when a name is missing. The rows' operations of
// trees.h build on this unit, so the cursor is set here with the toolkit's own calls.
void selectRowPath(GtkTreeView* view, const char* text) {
    guiProcessPending();
    GtkTreeModel* model = gtk_tree_view_get_model(view);
    if (!model)
        return;
    GtkTreeIter row;
    bool haveRow = false;
    // Each name is looked up among the children of the row found so far. The first name is looked
    // up at the top level, because of the null parent. The first row with an equal, case-sensitive
    // name wins, so of two rows with the same name, only the first can be reached.
    for (const std::string& wanted : rowPathNames(text)) {
        GtkTreeIter child;
        gboolean more = gtk_tree_model_iter_children(model, &child, haveRow ? &row : nullptr);
        bool found = false;
        for (; more && !found; more = gtk_tree_model_iter_next(model, &child)) {
            gchar* rowName = nameOfRow(model, &child);
            found = rowName && wanted == rowName;
            g_free(rowName);
            if (found)
                row = child;
        }
        if (!found)
            return;
        haveRow = true;
    }
    std::unique_ptr<GtkTreePath, decltype(&gtk_tree_path_free)> path(
        gtk_tree_model_get_path(model, &row), gtk_tree_path_free);
    // Only the rows above are expanded, so the found row's own children keep their state. A
    // top-level row needs no expanding.
    if (gtk_tree_path_get_depth(path.get()) > 1) {
        std::unique_ptr<GtkTreePath, decltype(&gtk_tree_path_free)> parent(
            gtk_tree_path_copy(path.get()), gtk_tree_path_free);
        gtk_tree_path_up(parent.get());
        gtk_tree_view_expand_to_path(view, parent.get());
    }
    // Setting the cursor also selects the row. The scroll then puts it in the vertical middle
    // (0.5).
    gtk_tree_view_set_cursor(view, path.get(), nullptr, FALSE);
    gtk_tree_view_scroll_to_cell(view, path.get(), nullptr, TRUE, 0.5f, 0.0f);
}

// A label's text: markup and mnemonics keep their meaning where the label uses them, but a text
// that is no valid markup is shown as it stands instead of leaving the label empty.
void setLabelText(GtkLabel* label, const char* name, const char* text) {
    // Labels whose widget name starts with "Headline" are bold. The text is escaped into the
    // markup, so markup characters in it are shown as they stand.
    if (g_str_has_prefix(name, "Headline")) {
        gchar* markup = g_markup_printf_escaped("<b>%s</b>", text);
        gtk_label_set_markup(label, markup);
        g_free(markup);
        return;
    }
    const bool markup = gtk_label_get_use_markup(label);
    if (!markup && !gtk_label_get_use_underline(label)) {
        gtk_label_set_text(label, text);
        return;
    }
    // Parses with the same accelerator character the label uses. For example, "a < b" is no valid
    // markup, so it is escaped to "a &lt; b" and the label shows "a < b".
    if (markup && !pango_parse_markup(text, -1, gtk_label_get_use_underline(label) ? '_' : 0,
                                      nullptr, nullptr, nullptr, nullptr)) {
        gchar* escaped = g_markup_escape_text(text, -1);
        gtk_label_set_label(label, escaped);
        g_free(escaped);
        return;
    }
    // Reached for valid markup, or for a label with mnemonics but no markup, where the underscore
    // keeps marking its key.
    gtk_label_set_label(label, text);
}

// Compares ASCII letters without regard to case and activates the first equal row. Without a
// match, the active row stays as it was.
void selectComboRow(GtkComboBox* combo, const char* text) {
    GtkTreeModel* model = gtk_combo_box_get_model(combo);
    if (!model) {
        LOG_PROBLEM("UNE");
        return;
    }
    GtkTreeIter row;
    for (gboolean more = gtk_tree_model_get_iter_first(model, &row); more;
         more = gtk_tree_model_iter_next(model, &row)) {
        gchar* rowName = nameOfRow(model, &row);
        bool equal = rowName && g_ascii_strcasecmp(rowName, text) == 0;
        g_free(rowName);
        if (equal) {
            gtk_combo_box_set_active_iter(combo, &row);
            return;
        }
    }
}

// A text combo appends through its own call. Any other combo needs a list store with a string
// column 0. Position G_MAXINT puts the row at the end.
void appendComboText(GtkWidget* widget, const char* text) {
    if (GTK_IS_COMBO_BOX_TEXT(widget)) {
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(widget), text);
        return;
    }
    GtkTreeModel* model =
        GTK_IS_COMBO_BOX(widget) ? gtk_combo_box_get_model(GTK_COMBO_BOX(widget)) : nullptr;
    if (!model || !GTK_IS_LIST_STORE(model) ||
        gtk_tree_model_get_column_type(model, 0) != G_TYPE_STRING) {
        LOG_PROBLEM("UNE");
        return;
    }
    gtk_list_store_insert_with_values(GTK_LIST_STORE(model), nullptr, G_MAXINT, 0, text, -1);
}

// Applies one code to one widget. A shown notebook page is also brought to the front. Toggle and
// editable codes silently leave widgets of other types as they are.
void applyState(GtkWidget* top, GuiStateCode code, GtkWidget* widget, const char* appendText) {
    switch (code) {
    case GUI_SHOW: {
        gtk_widget_show(widget);
        GtkWidget* parent = gtk_widget_get_parent(widget);
        if (parent && GTK_IS_NOTEBOOK(parent)) {
            GtkNotebook* notebook = GTK_NOTEBOOK(parent);
            gtk_notebook_set_current_page(notebook, gtk_notebook_page_num(notebook, widget));
        }
        flushDisplay(top);
        break;
    }
    case GUI_HIDE:
        gtk_widget_hide(widget);
        flushDisplay(top);
        break;
    case GUI_SENSITIVE:
    case GUI_INSENSITIVE:
        gtk_widget_set_sensitive(widget, code == GUI_SENSITIVE);
        break;
    case GUI_TOGGLE_ON:
    case GUI_TOGGLE_OFF:
        if (GTK_IS_TOGGLE_BUTTON(widget))
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), code == GUI_TOGGLE_ON);
        break;
    case GUI_APPEND_TEXT:
        if (appendText)
            appendComboText(widget, appendText);
        break;
    case GUI_GRAB_FOCUS:
        gtk_widget_grab_focus(widget);
        break;
    case GUI_GRAB_DEFAULT:
        // gtk_widget_grab_default only works on a widget that can be the default, so that flag is
        // set first.
        gtk_widget_set_can_default(widget, TRUE);
        gtk_widget_grab_default(widget);
        break;
    case GUI_EDITABLE:
    case GUI_NOT_EDITABLE:
        if (GTK_IS_EDITABLE(widget))
            gtk_editable_set_editable(GTK_EDITABLE(widget), code == GUI_EDITABLE);
        else if (GTK_IS_TEXT_VIEW(widget))
            gtk_text_view_set_editable(GTK_TEXT_VIEW(widget), code == GUI_EDITABLE);
        break;
    default:
        LOG_PROBLEM("UNE");
        break;
    }
}

} // namespace

// Stores the widget as object data of top under name, with no reference taken, so a second widget
// with the same name replaces the first. Also sets it as the widget's name, which guiWidgetName
// returns.
void guiRegisterWidget(GtkWidget* top, GtkWidget* widget, const char* name) {
    if (!top || !widget || !name) {
        LOG_PROBLEM("UNE");
        return;
    }
    g_object_set_data(G_OBJECT(top), name, widget);
    gtk_widget_set_name(widget, name);
}

GtkWidget* guiFindWidget(GtkWidget* top, const char* name) {
    if (!top || !name)
        return nullptr;
    return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(top), name));
}

// The items are codes, each followed by the widget names it applies to. GUI_APPEND_TEXT first
// takes one text, and then names. For example, {GUI_APPEND_TEXT, "one", "ComboA", "ComboB"}
// appends "one" to both combos.
void guiSetStates(GtkWidget* top, std::initializer_list<GuiState> items) {
    GuiStateCode code = GuiStateCode(0);
    const char* appendText = nullptr;
    bool wantText = false; // the next text is GUI_APPEND_TEXT's
    for (const GuiState& item : items) {
        // A nonzero code starts a new group and drops the text of the group before.
        if (item.code) {
            if (wantText)
                LOG_PROBLEM("UNE");
            code = item.code;
            wantText = code == GUI_APPEND_TEXT;
            appendText = nullptr;
            continue;
        }
        // A name before any code, or a null text, is logged and skipped.
        if (!item.text || !code) {
            LOG_PROBLEM("UNE");
            continue;
        }
        if (wantText) {
            appendText = item.text;
            wantText = false;
            continue;
        }
        GtkWidget* widget = guiFindWidget(top, item.text);
        if (!widget) {
            LOG_PROBLEM("UNE");
            continue;
        }
        applyState(top, code, widget, appendText);
    }
    // GUI_APPEND_TEXT was the last item, with no text after it.
    if (wantText)
        LOG_PROBLEM("UNE");
    if (top)
        flushDisplay(top);
}

// The order of the checks matters because of subclasses. A spin button is read as an entry, a
// radio button is caught before the toggle check, and a colour button before the plain button.
// Strings of entries, labels and buttons belong to the widget; the others are lent.
const char* guiGetValue(GtkWidget* top, const char* name) {
    GtkWidget* widget = guiFindWidget(top, name);
    if (!widget)
        return "";
    if (GTK_IS_ENTRY(widget))
        return gtk_entry_get_text(GTK_ENTRY(widget));
    if (GTK_IS_RADIO_BUTTON(widget)) {
        // The label of the active member of the group, which need not be the named button.
        GtkWidget* active = activeRadio(GTK_RADIO_BUTTON(widget));
        const char* label = active ? gtk_button_get_label(GTK_BUTTON(active)) : nullptr;
        return label ? label : "";
    }
    if (GTK_IS_TOGGLE_TOOL_BUTTON(widget))
        return gtk_toggle_tool_button_get_active(GTK_TOGGLE_TOOL_BUTTON(widget)) ? "1" : "0";
    if (GTK_IS_TOGGLE_BUTTON(widget)) {
        GtkToggleButton* toggle = GTK_TOGGLE_BUTTON(widget);
        if (gtk_toggle_button_get_inconsistent(toggle))
            return "-";
        return gtk_toggle_button_get_active(toggle) ? "1" : "0";
    }
    if (GTK_IS_COMBO_BOX(widget)) {
        GtkComboBox* combo = GTK_COMBO_BOX(widget);
        if (gtk_combo_box_get_has_entry(combo)) {
            GtkWidget* entry = gtk_bin_get_child(GTK_BIN(combo));
            return entry && GTK_IS_ENTRY(entry) ? gtk_entry_get_text(GTK_ENTRY(entry)) : "";
        }
        GtkTreeModel* model = gtk_combo_box_get_model(combo);
        GtkTreeIter row;
        if (!model || !gtk_combo_box_get_active_iter(combo, &row))
            return "";
        // Column 0 of the active row, held until the next combo read.
        return lent.combo.hold(nameOfRow(model, &row));
    }
    if (GTK_IS_LABEL(widget))
        return gtk_label_get_text(GTK_LABEL(widget));
    if (GTK_IS_TEXT_VIEW(widget)) {
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget));
        GtkTextIter start, end;
        gtk_text_buffer_get_bounds(buffer, &start, &end);
        return lent.textView.hold(gtk_text_buffer_get_text(buffer, &start, &end, FALSE));
    }
    if (GTK_IS_TREE_VIEW(widget))
        return treeViewValue(GTK_TREE_VIEW(widget));
    if (GTK_IS_RANGE(widget)) {
        // Negative values and values beyond the type would not convert.
        double value = gtk_range_get_value(GTK_RANGE(widget));
        unsigned long whole = 0;
        // For example, 42.7 gives "42", -3 gives "0", and anything at or above ULONG_MAX gives
        // ULONG_MAX.
        if (value >= double(ULONG_MAX))
            whole = ULONG_MAX;
        else if (value > 0)
            whole = static_cast<unsigned long>(value);
        return ulongText(whole);
    }
    if (GTK_IS_NOTEBOOK(widget)) {
        GtkNotebook* notebook = GTK_NOTEBOOK(widget);
        int page = gtk_notebook_get_current_page(notebook);
        GtkWidget* child = page < 0 ? nullptr : gtk_notebook_get_nth_page(notebook, page);
        const char* label = child ? gtk_notebook_get_tab_label_text(notebook, child) : nullptr;
        return label ? label : "";
    }
    if (GTK_IS_COLOR_BUTTON(widget)) {
        GdkColor colour;
        gtk_color_button_get_color(GTK_COLOR_BUTTON(widget), &colour);
        // Four hex digits per channel. For example, pure red gives "#ffff00000000", a form that
        // gdk_color_parse in guiSetValue reads back.
        snprintf(lent.colour, sizeof lent.colour, "#%04x%04x%04x", colour.red, colour.green,
                 colour.blue);
        return lent.colour;
    }
    if (GTK_IS_BUTTON(widget)) {
        const char* label = gtk_button_get_label(GTK_BUTTON(widget));
        return label ? label : "";
    }
    return "";
}

// "Title" and "Icon" are taken as the window's own values before any lookup, so widgets registered
// under those names cannot be set here. An unknown name does nothing.
void guiSetValue(GtkWidget* top, const char* name, const char* text) {
    if (!top) {
        LOG_PROBLEM("UNE");
        return;
    }
    if (!text)
        text = "";
    if (name && strcmp(name, "Title") == 0) {
        guiSetTitle(top, text);
        return;
    }
    if (name && strcmp(name, "Icon") == 0) {
        // The icon name belongs to the X window, which exists once the window is realized.
        gtk_widget_realize(top);
        if (GdkWindow* window = gtk_widget_get_window(top))
            gdk_window_set_icon_name(window, text);
        return;
    }
    GtkWidget* widget = guiFindWidget(top, name);
    if (!widget)
        return;
    // Checked before the entry, which it derives from, so the value goes through its adjustment
    // rather than as raw text.
    if (GTK_IS_SPIN_BUTTON(widget)) {
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(widget), g_ascii_strtod(text, nullptr));
    } else if (GTK_IS_ENTRY(widget)) {
        gtk_entry_set_text(GTK_ENTRY(widget), text);
    } else if (GTK_IS_RADIO_BUTTON(widget)) {
        for (GSList* member = gtk_radio_button_get_group(GTK_RADIO_BUTTON(widget)); member;
             member = member->next) {
            const char* label = gtk_button_get_label(GTK_BUTTON(member->data));
            // Activates the member whose label equals text exactly. Without one, nothing changes.
            if (label && strcmp(label, text) == 0) {
                gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(member->data), TRUE);
                break;
            }
        }
    } else if (GTK_IS_TOGGLE_BUTTON(widget)) {
        GtkToggleButton* toggle = GTK_TOGGLE_BUTTON(widget);
        // Any text starting with '-' means inconsistent, "-1" included. Otherwise the integer
        // decides: "abc" and "0" switch off, and "2" switches on.
        if (text[0] == '-') {
            gtk_toggle_button_set_inconsistent(toggle, TRUE);
        } else {
            gtk_toggle_button_set_inconsistent(toggle, FALSE);
            gtk_toggle_button_set_active(toggle, strtol(text, nullptr, 10) != 0);
        }
    } else if (GTK_IS_COMBO_BOX(widget)) {
        GtkComboBox* combo = GTK_COMBO_BOX(widget);
        if (gtk_combo_box_get_has_entry(combo)) {
            GtkWidget* entry = gtk_bin_get_child(GTK_BIN(combo));
            if (entry && GTK_IS_ENTRY(entry))
                gtk_entry_set_text(GTK_ENTRY(entry), text);
        } else {
            selectComboRow(combo, text);
        }
    } else if (GTK_IS_STATUSBAR(widget)) {
        // The message replaces the one before: the bar's stack would grow with every text.
        gtk_statusbar_pop(GTK_STATUSBAR(widget), 0);
        gtk_statusbar_push(GTK_STATUSBAR(widget), 0, text);
    } else if (GTK_IS_LABEL(widget)) {
        setLabelText(GTK_LABEL(widget), name, text);
    } else if (GTK_IS_TEXT_VIEW(widget)) {
        gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget)), text, -1);
    } else if (GTK_IS_TREE_VIEW(widget)) {
        // An empty text leaves the selection as it is.
        if (*text)
            selectRowPath(GTK_TREE_VIEW(widget), text);
    } else if (GTK_IS_RANGE(widget)) {
        gtk_range_set_value(GTK_RANGE(widget), uintParseRadix(text));
    } else if (GTK_IS_NOTEBOOK(widget)) {
        GtkNotebook* notebook = GTK_NOTEBOOK(widget);
        for (int page = 0, pages = gtk_notebook_get_n_pages(notebook); page < pages; ++page) {
            const char* label = gtk_notebook_get_tab_label_text(
                notebook, gtk_notebook_get_nth_page(notebook, page));
            // Pages are chosen by their tab label, the same text guiGetValue returns for a
            // notebook.
            if (label && strcmp(label, text) == 0) {
                gtk_notebook_set_current_page(notebook, page);
                break;
            }
        }
    } else if (GTK_IS_COLOR_BUTTON(widget)) {
        GdkColor colour;
        if (gdk_color_parse(text, &colour))
            gtk_color_button_set_color(GTK_COLOR_BUTTON(widget), &colour);
    } else if (GTK_IS_BUTTON(widget)) {
        gtk_button_set_label(GTK_BUTTON(widget), text);
    }
}

// Puts a backslash before each ':' and '\'. For example, "a:b" with size 5 gives "a\:b" and
// returns 4. With size 4 it stops before 'b', leaves "a\:" terminated, and returns -1. A null name
// gives "" and 0.
int guiEscapeName(char* buffer, size_t size, const char* name) {
    if (!buffer || size == 0)
        return -1;
    size_t used = 0;
    for (const char* p = name ? name : ""; *p; ++p) {
        const bool escape = *p == ':' || *p == '\\';
        // Room for the character, its escape if any, and the terminator.
        if (used + (escape ? 3 : 2) > size) {
            buffer[used] = 0;
            return -1;
        }
        if (escape)
            buffer[used++] = '\\';
        buffer[used++] = *p;
    }
    buffer[used] = 0;
    return int(used);
}

void guiSetTitle(GtkWidget* top, const char* title) {
    if (!top || !GTK_IS_WINDOW(top)) {
        LOG_PROBLEM("UNE");
        return;
    }
    gtk_window_set_title(GTK_WINDOW(top), title ? title : "");
}

// The name guiRegisterWidget gave, or the toolkit's default name.
const char* guiWidgetName(GtkWidget* widget) {
    return widget ? gtk_widget_get_name(widget) : "";
}

void guiSetTooltip(GtkWidget* top, const char* name, const char* format, ...) {
    GtkWidget* widget = guiFindWidget(top, name);
    if (!widget) {
        LOG_PROBLEM("UNE");
        return;
    }
    // The formatted tooltip is cut at 4095 bytes.
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    gtk_widget_set_tooltip_text(widget, text);
}

void guiClearList(GtkWidget* top, const char* name) {
    GtkWidget* widget = guiFindWidget(top, name);
    if (widget && GTK_IS_COMBO_BOX(widget)) {
        GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(widget));
        if (model && GTK_IS_LIST_STORE(model)) {
            GtkListStore* store = GTK_LIST_STORE(model);
            gtk_list_store_clear(store);
            // A box that had an active row keeps showing it until the model changes again.
            GtkTreeIter blank;
            gtk_list_store_append(store, &blank);
            gtk_list_store_remove(store, &blank);
            return;
        }
        if (model && GTK_IS_TREE_STORE(model)) {
            gtk_tree_store_clear(GTK_TREE_STORE(model));
            return;
        }
    } else if (widget && GTK_IS_TREE_VIEW(widget)) {
        GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(widget));
        if (model && GTK_IS_LIST_STORE(model)) {
            gtk_list_store_clear(GTK_LIST_STORE(model));
            return;
        }
        if (model && GTK_IS_TREE_STORE(model)) {
            gtk_tree_store_clear(GTK_TREE_STORE(model));
            return;
        }
    }
    LOG_PROBLEM("UNE");
}

// Compares with exact case, unlike the selection by text in guiSetValue, which ignores ASCII case.
int guiComboContains(GtkWidget* top, const char* name, const char* text) {
    GtkWidget* widget = guiFindWidget(top, name);
    if (!widget || !GTK_IS_COMBO_BOX(widget) || !text)
        return 0;
    GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(widget));
    if (!model)
        return 0;
    GtkTreeIter row;
    for (gboolean more = gtk_tree_model_get_iter_first(model, &row); more;
         more = gtk_tree_model_iter_next(model, &row)) {
        gchar* rowName = nameOfRow(model, &row);
        bool equal = rowName && strcmp(rowName, text) == 0;
        g_free(rowName);
        if (equal)
            return 1;
    }
    return 0;
}

const char* guiConcatName(const char* first, const char* second) {
    auto& buffers = lent.concatenated;
    size_t next = 0;
    // Only buffers 0 to 3 are checked. A first argument in buffer 4, or anywhere else, puts the
    // result in buffer 0 again, so a sixth nested call overwrites the first.
    const auto at = reinterpret_cast<uintptr_t>(first);
    for (size_t i = 0; i < 4; ++i) {
        const auto start = reinterpret_cast<uintptr_t>(buffers[i]);
        if (at >= start && at < start + sizeof buffers[i]) {
            next = i + 1;
            break;
        }
    }
    // second may lie in the buffer the result goes to.
    char joined[sizeof buffers[0]];
    // Joined texts longer than 255 characters are cut.
    snprintf(joined, sizeof joined, "%s%s", first ? first : "", second ? second : "");
    memcpy(buffers[next], joined, sizeof joined);
    return buffers[next];
}

void guiSetRange(GtkWidget* top, const char* name, double lower, double upper) {
    GtkWidget* widget = guiFindWidget(top, name);
    if (!widget || !GTK_IS_SPIN_BUTTON(widget)) {
        LOG_PROBLEM("UNE");
        return;
    }
    GtkSpinButton* spin = GTK_SPIN_BUTTON(widget);
    GtkAdjustment* adjustment = gtk_spin_button_get_adjustment(spin);
    gtk_adjustment_set_lower(adjustment, lower);
    gtk_adjustment_set_upper(adjustment, upper);
    gtk_spin_button_set_adjustment(spin, adjustment);
    // Handing the same adjustment back changes nothing by itself: setting the value clamps it.
    gtk_adjustment_set_value(adjustment, gtk_adjustment_get_value(adjustment));
    gtk_spin_button_update(spin);
}

int guiIsExpanded(GtkWidget* top, const char* name) {
    GtkWidget* widget = guiFindWidget(top, name);
    if (!widget || !GTK_IS_EXPANDER(widget))
        return 0;
    return gtk_expander_get_expanded(GTK_EXPANDER(widget)) ? 1 : 0;
}

// Policy 0 is automatic, 1 always and 2 never, applied to both scroll bars. Another value is
// logged and changes nothing.
void guiSetScrollPolicy(GtkWidget* top, const char* name, int policy) {
    GtkWidget* widget = guiFindWidget(top, name);
    if (!widget || !GTK_IS_SCROLLED_WINDOW(widget))
        return;
    GtkPolicyType type;
    switch (policy) {
    case 0:
        type = GTK_POLICY_AUTOMATIC;
        break;
    case 1:
        type = GTK_POLICY_ALWAYS;
        break;
    case 2:
        type = GTK_POLICY_NEVER;
        break;
    default:
        LOG_PROBLEM("UNE");
        return;
    }
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(widget), type, type);
    flushDisplay(top);
}

// Collapses the container itself when it is an expander, and then recurses into its children.
// gtk_container_foreach skips internal children, and widgets that are no container end the
// recursion.
void guiCollapseExpanders(GtkWidget* container) {
    if (!container || !GTK_IS_CONTAINER(container))
        return;
    if (GTK_IS_EXPANDER(container))
        gtk_expander_set_expanded(GTK_EXPANDER(container), FALSE);
    gtk_container_foreach(
        GTK_CONTAINER(container), [](GtkWidget* child, gpointer) { guiCollapseExpanders(child); },
        nullptr);
}

void guiCollapseAllExpanders(GtkWidget* top) {
    guiCollapseExpanders(top);
}

namespace {

// Whether the key is a modifier of its own: Shift, Control, Alt, Meta, Super, Hyper, the level
// and group shifts, latches and locks, or any key the server's modifier map holds.
bool isModifierKey(const GdkEventKey* event) {
    // The range from XK_Shift_L to XK_Hyper_R covers Shift, Control, the Caps and Shift locks,
    // Meta, Alt, Super and Hyper. The ISO range covers the level and group shifts, latches and
    // locks.
    const guint key = event->keyval;
    return event->is_modifier || (key >= XK_Shift_L && key <= XK_Hyper_R) ||
           (key >= XK_ISO_Lock && key <= XK_ISO_Level5_Lock) || key == XK_Mode_switch ||
           key == XK_Num_Lock;
}

} // namespace

void guiOnToggleSetSensitive(GtkWidget* dependent, GtkToggleButton* toggle) {
    // The dependent widget is enabled exactly while the toggle is active.
    gtk_widget_set_sensitive(dependent, gtk_toggle_button_get_active(toggle));
}

gboolean guiOnHotkeyKeyPress(GtkWidget* entry, GdkEventKey* event, gpointer) {
    // Tab and Shift+Tab move the focus on and back as in every other field.
    const guint held = event->state & gtk_accelerator_get_default_mod_mask();
    if ((event->keyval == GDK_Tab || event->keyval == GDK_ISO_Left_Tab) &&
        (held & ~guint(GDK_SHIFT_MASK)) == 0)
        return FALSE;
    // A modifier alone is no hotkey: the combination is taken with the key that comes with it.
    // Passed on, so that Alt with a marked letter still brings its page or button up.
    if (isModifierKey(event))
        return FALSE;
    Hotkey hotkey{};
    // The low 13 bits of the state hold the modifiers and buttons, and the keyboard group goes in
    // bits 13 and 14. For example, Control (0x4) in group 1 gives 0x2004. The hardware keycode is
    // stored rather than the symbol.
    hotkey.modifiers = (event->state & 0x1fffu) | (unsigned(event->group & 3) << 13);
    hotkey.keycode = event->hardware_keycode;
    char text[HOTKEY_TEXT_SIZE];
    Display* display = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(entry));
    if (hotkeyToText(display, &hotkey, text, sizeof text))
        gtk_entry_set_text(GTK_ENTRY(entry), text);
    else
        LOG_PROBLEM("UNE");
    // The key is consumed, so the entry only ever shows the hotkey text and never the typed key.
    return TRUE;
}
