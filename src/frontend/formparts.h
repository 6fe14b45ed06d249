// What every form of the window is made of alike: widgets registered on their top-level window
// with a reference of their own, spin buttons, lists in scrolled windows, and the hint marks and
// notes beside options the master server ignores.
#pragma once

#include <gtk/gtk.h>

// Registers widget on top under name: object data of top holding a reference that top drops when
// it goes away, and the widget's name. Shows the widget unless hidden is set. Returns widget.
GtkWidget* formAdd(GtkWidget* top, GtkWidget* widget, const char* name, bool hidden = false);
// Registers a widget that top owns anyway (top itself, a dialog's own boxes) without an extra
// reference; shows nothing.
void formAddOwned(GtkWidget* top, GtkWidget* widget, const char* name);

// A spin button as every form makes it (value 1 in 0 to 100, step 1, page step and page size 10,
// climb rate 1, no decimals, numeric input only, Enter activating the default button), registered
// and shown. The window code sets its range and value before the user sees it.
GtkWidget* formSpinButton(GtkWidget* top, const char* name);

// A tree view with its column headers hidden, alone in a scrolled window with automatic scroll
// bars and an inset shadow; both registered and shown. Returns the scrolled window.
GtkWidget* formList(GtkWidget* top, const char* scrolledName, const char* listName);

// The mark beside an option the master server ignores: an asterisk in dark blue (translated
// unless untranslated is set).
GtkWidget* formHintMark(GtkWidget* top, const char* name, bool untranslated = false);
// The note that ends a page holding such options.
GtkWidget* formHintNote(GtkWidget* top, const char* name);
