// The General page: the edit copy's top-level values (hot keys, log destination, start-up and
// feedback switches, the default telepointer, cross delay and knocking) filled and read back,
// the reading also handing the crossing values and the telepointer defaults to every screen.
#pragma once

#include "controller/config.h"
#include "controller/options.h"

#include <gtk/gtk.h>

#include <cstddef>

// Fills the page of top from cfg; null.
const char* frontendFillGeneralPage(GtkWidget* top, Configuration* cfg);
// Stores the General page of top into cfg, then every screen gets the crossing values and,
// where it has none of its own, the telepointer defaults.
void frontendCollectGeneralPage(GtkWidget* top, Configuration* cfg);
// "changed" of Telepointer_Label_Type: the label text is for the type "text" only.
void frontendOnLabelTypeChanged(GtkComboBox* combo, gpointer data);
// "clicked" of button85: a log file chosen becomes the log destination.
void frontendOnLogFileClicked(GtkButton* button, gpointer data);

// What the General page and the Servers & Screens page read and write alike.
// The label type's text of mode (translated); a mode outside 0 to 3 is an "Internal error".
const char* frontendLabelTypeText(int mode);
// The mode of a label type's text; false for another text.
bool frontendLabelTypeMode(const char* text, LabelMode* mode);
// A hot key switch and its entry: on with the text, or off and empty for an empty text or
// "none" in any case.
void frontendFillHotkey(GtkWidget* top, const char* toggle, const char* entry, const char* text);
// The entry's text when the switch is on and the text is not empty, else "none"; cut to size. A
// text that changes is no longer the statement's at *at, which is then forgotten.
void frontendCollectHotkey(GtkWidget* top, const char* toggle, const char* entry, char* out,
                           size_t size, SourcePosition* at);
// A switch as "1" or "0".
void frontendFillFlag(GtkWidget* top, const char* name, int value);
// A value read as a decimal number ("1" for a switch that is on).
int frontendReadFlag(GtkWidget* top, const char* name);
// A heap copy of text in place of *field; out of memory ends the program.
void frontendReplaceText(char** field, const char* text);

// The widgets of the telepointer settings (TELEPOINTER_OPTIONS): the General page's of the
// default telepointer, the Screen_Page's of a screen's own with the switch of its flag. A
// label has two: its type and its text.
struct TelepointerWidgets {
    size_t option;           // the row in TELEPOINTER_OPTIONS
    const char* general;     // a label: its type
    const char* generalText; // a label: its text; else empty
    const char* screen;      // likewise on the Screen_Page
    const char* screenText;  //
    const char* screenSpecified;
};
// The telepointer's values on its page: the default's on the General page, a screen's with its
// flags on the Screen_Page.
void frontendFillTelepointer(GtkWidget* top, TelepointerSettings settings);
// Read back from the page into settings; a screen's values only where its switch is on.
void frontendCollectTelepointer(GtkWidget* top, TelepointerSettings settings);
