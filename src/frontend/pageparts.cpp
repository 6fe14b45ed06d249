// The pieces the pages of the configuration window are built from.
#include "frontend/pageparts.h"

#include "framework/gui/widgets.h"
#include "frontend/formparts.h"
#include "runtime/logging.h"

// Picks a vertical or horizontal box from vertical. Children do not share space evenly, and
// spacing is the pixel gap between them. The name and the hidden flag go on to formAdd.
GtkWidget* formBox(GtkWidget* top, const char* name, bool vertical, int spacing, bool hidden) {
    GtkWidget* box = vertical ? gtk_vbox_new(FALSE, spacing) : gtk_hbox_new(FALSE, spacing);
    return formAdd(top, box, name, hidden);
}

// The one flag sets both expand and fill. So a child either takes its share of spare room and
// fills it, or keeps its natural size; padding is always 0.
void formPack(GtkWidget* box, GtkWidget* child, bool expand) {
    gtk_box_pack_start(GTK_BOX(box), child, expand, expand, 0);
}

// The scales are the share of spare room the child takes, from 0 (natural size) to 1 (all of it).
// The aligns place the child within the rest.
GtkWidget* formAlignment(GtkWidget* top, const char* name, float xalign, float yalign, float xscale,
                         float yscale) {
    return formAdd(top, gtk_alignment_new(xalign, yalign, xscale, yscale), name);
}

// Cells are not forced to one size. Every table gets the same gaps: 5 pixels between rows and 7
// between columns.
GtkWidget* formTable(GtkWidget* top, const char* name, guint rows, guint columns) {
    GtkWidget* table = formAdd(top, gtk_table_new(rows, columns, FALSE), name);
    gtk_table_set_row_spacings(GTK_TABLE(table), 5);
    gtk_table_set_col_spacings(GTK_TABLE(table), 7);
    return table;
}

// The child spans columns from column up to column + columns and exactly one row. For example,
// column 1 with columns 2 covers columns 1 and 2 of that row. No extra padding is added.
void formAttach(GtkWidget* table, GtkWidget* child, guint column, guint row,
                GtkAttachOptions xoptions, GtkAttachOptions yoptions, guint columns) {
    gtk_table_attach(GTK_TABLE(table), child, column, column + columns, row, row + 1, xoptions,
                     yoptions, 0, 0);
}

GtkWidget* formLabel(GtkWidget* top, const char* name, const char* text, float xalign,
                     float yalign) {
    GtkWidget* label = formAdd(top, gtk_label_new(text), name);
    gtk_misc_set_alignment(GTK_MISC(label), xalign, yalign);
    return label;
}

// Starts with the fixed text given here until something sets another. Being selectable and
// focusable lets the user select and copy the value by keyboard.
GtkWidget* formValueLabel(GtkWidget* top, const char* name, float xalign, float yalign) {
    GtkWidget* label = formLabel(top, name, "(byC)", xalign, yalign);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    gtk_widget_set_can_focus(label, TRUE);
    return label;
}

GtkWidget* formCheckButton(GtkWidget* top, const char* name, const char* text) {
    return formAdd(top, gtk_check_button_new_with_mnemonic(text), name);
}

// With a null member the button starts a new group; otherwise it joins member's group, so only one
// of them is active at a time.
GtkWidget* formRadioButton(GtkWidget* top, const char* name, const char* text, GtkWidget* member) {
    GtkWidget* radio =
        member ? gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(member), text)
               : gtk_radio_button_new_with_label(nullptr, text);
    return formAdd(top, radio, name);
}

// Items are appended in the order given, so the first item has index 0 in the combo.
GtkWidget* formTextCombo(GtkWidget* top, const char* name,
                         std::initializer_list<const char*> items) {
    GtkWidget* combo = formAdd(top, gtk_combo_box_new_text(), name);
    for (const char* item : items)
        gtk_combo_box_append_text(GTK_COMBO_BOX(combo), item);
    return combo;
}

GtkWidget* formEntry(GtkWidget* top, const char* name) {
    return formAdd(top, gtk_entry_new(), name);
}

GtkWidget* formColourButton(GtkWidget* top, const char* name) {
    return formAdd(top, gtk_color_button_new(), name);
}

// The image gets its own name through formAdd, so the button and its picture can each be looked up
// separately.
GtkWidget* formPictureButton(GtkWidget* top, const char* name, Picture picture,
                             const char* imageName) {
    GtkWidget* button = formAdd(top, gtk_button_new(), name);
    gtk_container_add(GTK_CONTAINER(button), formAdd(top, pictureImage(picture), imageName));
    return button;
}

GtkWidget* formSeparator(GtkWidget* top, const char* name) {
    return formAdd(top, gtk_hseparator_new(), name);
}

// The tab label takes a mnemonic from text, and the page goes after the notebook's existing pages.
void formNotebookPage(GtkWidget* top, GtkWidget* notebook, GtkWidget* page, const char* tabName,
                      const char* text) {
    GtkWidget* tab = formAdd(top, gtk_label_new_with_mnemonic(text), tabName);
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), page, tab);
}

// The separator is packed with expand set, so it fills the row's width beyond the heading, 7
// pixels from it.
GtkWidget* formHeadingRow(GtkWidget* top, const char* name, GtkWidget* heading,
                          const char* separatorName) {
    GtkWidget* row = formBox(top, name, false, 7);
    formPack(row, heading);
    formPack(row, formSeparator(top, separatorName), true);
    return row;
}

// Centred with both scales at 1, so the content fills the alignment. The 15-pixel left padding
// indents the body under its heading row.
GtkWidget* formSectionBody(GtkWidget* top, const char* name, GtkWidget* content) {
    GtkWidget* body = formAlignment(top, name, 0.5f, 0.5f, 1, 1);
    gtk_alignment_set_padding(GTK_ALIGNMENT(body), 0, 0, 15, 0);
    gtk_container_add(GTK_CONTAINER(body), content);
    return body;
}

void formSection(GtkWidget* top, GtkWidget* page, const char* row, const char* label,
                 const char* text, const char* separator, const char* body, GtkWidget* content) {
    formPack(page, formHeadingRow(top, row, formLabel(top, label, text), separator));
    formPack(page, formSectionBody(top, body, content));
}

// Returns without connecting when no widget has the name. The user data is always null, so the
// handler must find its state another way.
void formConnect(GtkWidget* top, const char* name, const char* signal, GCallback handler) {
    GtkWidget* widget = guiFindWidget(top, name);
    if (!widget) {
        LOG_PROBLEM("UNE");
        return;
    }
    g_signal_connect(widget, signal, handler, nullptr);
}

// Swapped, so the handler receives dependent first. Nothing here sets the dependent's sensitivity
// before the first toggle.
void formConnectSensitive(GtkWidget* top, const char* toggleName, const char* dependentName) {
    GtkWidget* toggle = guiFindWidget(top, toggleName);
    GtkWidget* dependent = guiFindWidget(top, dependentName);
    if (!toggle || !dependent) {
        LOG_PROBLEM("UNE");
        return;
    }
    g_signal_connect_swapped(toggle, "toggled", G_CALLBACK(guiOnToggleSetSensitive), dependent);
}
