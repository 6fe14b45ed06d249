// The add-server dialog's form.
#include "frontend/adddisplay.h"

#include "frontend/adddisplaylogic.h"
#include "frontend/formparts.h"
#include "frontend/widgetnames.h"
#include "runtime/textdomain.h"

namespace {

// Registers a label under name and aligns it left. The default yalign of 0.5 centres the text in
// its cell, and 0 puts it at the top of a tall cell.
GtkWidget* leftLabel(GtkWidget* top, const char* name, const char* text, float yalign = 0.5) {
    GtkWidget* label = formAdd(top, gtk_label_new(text), name);
    gtk_misc_set_alignment(GTK_MISC(label), 0, yalign);
    return label;
}

// Places child in one row of table, starting at column and spanning columns columns, with no
// padding. For example, column 0 with columns 2 covers both columns of row 0.
void attach(GtkWidget* table, GtkWidget* child, guint column, guint row, GtkAttachOptions xoptions,
            GtkAttachOptions yoptions, guint columns = 1) {
    gtk_table_attach(GTK_TABLE(table), child, column, column + columns, row, row + 1, xoptions,
                     yoptions, 0, 0);
}

// WIDE takes spare width and fills it; NONE neither grows nor fills.
constexpr GtkAttachOptions WIDE = GtkAttachOptions(GTK_EXPAND | GTK_FILL);
constexpr GtkAttachOptions NONE = GtkAttachOptions(0);

// Adds the stock button to the dialog's action area with response, so gtk_dialog_run returns
// response when the button is clicked. The button can take the default, which
// gtk_widget_grab_default needs.
GtkWidget* actionButton(GtkWidget* top, const char* name, const char* stock, int response) {
    GtkWidget* button = formAdd(top, gtk_button_new_from_stock(stock), name);
    gtk_widget_set_can_default(button, TRUE);
    gtk_dialog_add_action_widget(GTK_DIALOG(top), button, response);
    return button;
}

} // namespace

GtkWidget* formCreateAddServerDialog() {
    GtkWidget* top = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(top), tr("Add X Window server"));
    gtk_window_set_resizable(GTK_WINDOW(top), FALSE);
    // The dialog is destroyed together with the window it is made transient for.
    gtk_window_set_destroy_with_parent(GTK_WINDOW(top), TRUE);
    gtk_window_set_type_hint(GTK_WINDOW(top), GDK_WINDOW_TYPE_HINT_DIALOG);
    formAddOwned(top, top, WIDGET_ADD_DISPLAY_NAME);

    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(top));
    formAddOwned(top, content, "dialog_vbox5");
    gtk_widget_show(content);

    // The table has four rows and two columns: row 0 holds the heading across both columns, row 1
    // the name, row 2 its state and row 3 the screens.
    GtkWidget* table = formAdd(top, gtk_table_new(4, 2, FALSE), "table25");
    gtk_container_set_border_width(GTK_CONTAINER(table), 10);
    gtk_table_set_row_spacings(GTK_TABLE(table), 5);
    gtk_table_set_col_spacings(GTK_TABLE(table), 7);
    gtk_box_pack_start(GTK_BOX(content), table, TRUE, TRUE, 0);

    attach(table, leftLabel(top, "label198", tr("X display name:")), 0, 1, GTK_FILL, NONE);

    // "Number of screens:" stays level with the first choice however tall the choices make
    // its cell.
    GtkWidget* screens = formAdd(top, gtk_table_new(2, 2, FALSE), "table26");
    gtk_table_set_row_spacings(GTK_TABLE(screens), 5);
    gtk_table_set_col_spacings(GTK_TABLE(screens), 7);
    attach(table, screens, 1, 3, GTK_FILL, GTK_FILL);
    GtkWidget* automatic =
        formAdd(top, gtk_radio_button_new_with_label(nullptr, tr("Look up automatically")),
                WIDGET_NUMBER_OF_SCREENS_MODE);
    attach(screens, automatic, 0, 0, GTK_FILL, NONE);
    // This button joins the group of automatic, so exactly one of the two is active; automatic,
    // being first, is the active one at the start.
    GtkWidget* manual = formAdd(top,
                                gtk_radio_button_new_with_label_from_widget(
                                    GTK_RADIO_BUTTON(automatic), tr("Specify manually")),
                                WIDGET_SPECIFY_MANUALLY);
    attach(screens, manual, 0, 1, GTK_FILL, NONE);
    GtkWidget* count = formSpinButton(top, WIDGET_NUMBER_OF_SCREENS);
    // The spin button is not limited to digits while the user types.
    gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(count), FALSE);
    attach(screens, count, 1, 1, GTK_FILL, NONE);
    attach(table, leftLabel(top, "label201", tr("Number of screens:"), 0), 0, 3, GTK_FILL,
           GTK_FILL);

    GtkWidget* name = formAdd(top, gtk_entry_new(), WIDGET_NEW_DISPLAY_NAME);
    // Enter in the name entry activates the dialog's default, which is the Add button.
    gtk_entry_set_activates_default(GTK_ENTRY(name), TRUE);
    attach(table, name, 1, 1, WIDE, NONE);
    attach(table, leftLabel(top, "label205", tr("Add a new X Window server:")), 0, 0, GTK_FILL,
           NONE, 2);

    // Written by the window code only: no frame, no typing, not in the Tab chain.
    GtkWidget* state = formAdd(top, gtk_entry_new(), WIDGET_DISPLAY_NAME_SYNTAX_STATE);
    gtk_editable_set_editable(GTK_EDITABLE(state), FALSE);
    gtk_entry_set_has_frame(GTK_ENTRY(state), FALSE);
    gtk_widget_set_can_focus(state, FALSE);
    attach(table, state, 1, 2, WIDE, NONE);
    attach(table, leftLabel(top, "label200", tr("Name state:")), 0, 2, GTK_FILL, NONE);

    GtkWidget* actions = gtk_dialog_get_action_area(GTK_DIALOG(top));
    formAddOwned(top, actions, "dialog_action_area5");
    gtk_widget_show(actions);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(actions), GTK_BUTTONBOX_END);
    actionButton(top, WIDGET_ADD_SERVER_CANCEL, "gtk-cancel", GTK_RESPONSE_CANCEL);
    GtkWidget* add = actionButton(top, WIDGET_ADD_NEW_DISPLAY_NAME, "gtk-add", GTK_RESPONSE_APPLY);
    // This call comes after actionButton has let the button take the default; until then the
    // button cannot hold it.
    gtk_widget_grab_default(add);

    // Both radio buttons are connected, since a change of choice toggles each of them.
    g_signal_connect(automatic, "toggled", G_CALLBACK(frontendOnScreensModeToggled), nullptr);
    g_signal_connect(manual, "toggled", G_CALLBACK(frontendOnScreensModeToggled), nullptr);
    // Each edit of the name updates the state text and whether Add is sensitive.
    g_signal_connect(name, "changed", G_CALLBACK(frontendOnNewDisplayNameChanged), nullptr);
    return top;
}
