// Widgets by name: the registry of a form's widgets on its top-level window, state changes in
// batches, values of every widget kind read and written as text, and small widget utilities
// (tooltips, clearing lists, spin ranges, expanders, scroll policy, the hotkey entry's key handler
// and the toggle that makes another widget sensitive).
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <initializer_list>

// Stores widget as object data of top under name and gives the widget that name.
void guiRegisterWidget(GtkWidget* top, GtkWidget* widget, const char* name);
// The widget registered on top under name, or null (also for a null top or name).
GtkWidget* guiFindWidget(GtkWidget* top, const char* name);

// The actions of guiSetStates on each widget named after them.
enum GuiStateCode : int {
    GUI_SHOW = 1,          // show; a notebook page also becomes the current page
    GUI_HIDE = 2,          // hide
    GUI_SENSITIVE = 3,     // make sensitive
    GUI_INSENSITIVE = 4,   // make insensitive
    GUI_TOGGLE_ON = 5,     // set a toggle button active
    GUI_TOGGLE_OFF = 6,    // set it inactive
    GUI_APPEND_TEXT = 8,   // the next text of the list is appended as a row of each combo box
    GUI_GRAB_FOCUS = 11,   // give it the keyboard focus
    GUI_GRAB_DEFAULT = 12, // make it the default widget of its window
    GUI_EDITABLE = 13,     // make an editable widget editable
    GUI_NOT_EDITABLE = 14, // make it read-only
};

// One item of guiSetStates' list: an action code or a text (a widget name, or the text after
// GUI_APPEND_TEXT).
struct GuiState {
    GuiState(GuiStateCode action) : code(action) {}
    GuiState(const char* widgetName) : text(widgetName) {}
    GuiStateCode code = GuiStateCode(0); // 0 for a text
    const char* text = nullptr;
};

// Applies the current action to each name of the list, which begins with a code: {GUI_HIDE, "A",
// "B", GUI_SENSITIVE, "C"} hides A and B and makes C sensitive. A missing widget, a name before
// any code or a null text is a potential problem. The display's output is flushed at the end, and
// after each widget shown or hidden.
void guiSetStates(GtkWidget* top, std::initializer_list<GuiState> items);

// The value of the named widget as text, by the first kind it is: entry text, the active radio
// member's label, "1"/"0" (and "-" when inconsistent) for toggles, combo texts, label text, a text
// view's text, a list view's selected column 0, a tree view's row path, a range's value, the
// current notebook tab's label, "#rrrrggggbbbb" of a colour button, a button's label; "" for a
// missing widget or anything else. The text lives until the next read of the same kind.
const char* guiGetValue(GtkWidget* top, const char* name);
// Sets the named widget from text (null: ""), by the first kind it is; the names "Title" and
// "Icon" set the window's title and icon name. A missing widget is left alone without a log entry.
void guiSetValue(GtkWidget* top, const char* name, const char* text);

// Size of the row-path text guiGetValue gives (with its zero byte).
constexpr size_t GUI_ROW_PATH_SIZE = 512;
// Longest name of one row when a row path is selected.
constexpr size_t GUI_ROW_NAME_MAX = 127;
// Copies name into buffer of size bytes with each ':' and '\' preceded by a '\'; always
// terminates (size above 0). The bytes written, or -1 when it does not fit (a terminated prefix).
int guiEscapeName(char* buffer, size_t size, const char* name);

// Sets the window's title.
void guiSetTitle(GtkWidget* top, const char* title);
// The widget's name.
const char* guiWidgetName(GtkWidget* widget);
// Formats at most 4,095 characters as the named widget's tooltip.
void guiSetTooltip(GtkWidget* top, const char* name, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Removes every row of a combo box (which then shows nothing) or of a tree view's list or tree
// store; anything else is a potential problem.
void guiClearList(GtkWidget* top, const char* name);
// 1 when the named combo box has a row whose column 0 equals text exactly.
int guiComboContains(GtkWidget* top, const char* name, const char* text);
// "%s%s" of both texts (cut at 255 characters) in one of five rotating buffers: the one after the
// buffer first lies in, so that a result can be concatenated again.
const char* guiConcatName(const char* first, const char* second);
// Sets the bounds of the named spin button and clamps its value into them.
void guiSetRange(GtkWidget* top, const char* name, double lower, double upper);
// 1 when the named expander is expanded; 0 also for a missing widget.
int guiIsExpanded(GtkWidget* top, const char* name);
// Scroll bars of the named scrolled window in both directions: 0 automatic, 1 always, 2 never.
void guiSetScrollPolicy(GtkWidget* top, const char* name, int policy);
// Collapses every expander in container and in the containers below it.
void guiCollapseExpanders(GtkWidget* container);
// The same for the whole window.
void guiCollapseAllExpanders(GtkWidget* top);
// "toggled" handler connected swapped, with the dependent widget as data: that widget is
// sensitive exactly when the toggle button is active.
void guiOnToggleSetSensitive(GtkWidget* dependent, GtkToggleButton* toggle);
// "key_press_event" handler of a hotkey entry: Tab and Shift+Tab move the focus as usual, and a
// modifier key pressed alone changes nothing (it passes on, so mnemonics still work); any other
// key, with the modifiers held, becomes the entry's text as a hotkey of the entry's display, and
// is consumed.
gboolean guiOnHotkeyKeyPress(GtkWidget* entry, GdkEventKey* event, gpointer data);
