// The form "Main_Window": the frame of the configuration window and its Navigation page.
#include "frontend/mainwindow.h"

#include "framework/gui/dialogs.h"
#include "framework/gui/pictures.h"
#include "framework/gui/toolkit.h"
#include "frontend/aboutpage.h"
#include "frontend/adddisplay.h"
#include "frontend/files.h"
#include "frontend/formparts.h"
#include "frontend/generalpage.h"
#include "frontend/navigation.h"
#include "frontend/serverspage.h"
#include "frontend/widgetnames.h"
#include "runtime/textdomain.h"

namespace {

GtkWidget* widget(GtkWidget* top, const char* name) {
    return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(top), name));
}

// A plain button holding the go picture.
GtkWidget* goButton(GtkWidget* top, const char* name, const char* imageName) {
    GtkWidget* button = formAdd(top, gtk_button_new(), name);
    gtk_container_add(GTK_CONTAINER(button), formAdd(top, pictureImage(Picture::Go), imageName));
    return button;
}

// An alignment that is not scaled, at xalign and yalign.
GtkWidget* alignment(GtkWidget* top, const char* name, float xalign, float yalign) {
    return formAdd(top, gtk_alignment_new(xalign, yalign, 0, 0), name);
}

void attach(GtkWidget* table, GtkWidget* child, guint column, guint row, GtkAttachOptions options) {
    gtk_table_attach(GTK_TABLE(table), child, column, column + 1, row, row + 1, options, options, 0,
                     0);
}

constexpr GtkAttachOptions GROW = GtkAttachOptions(GTK_EXPAND | GTK_FILL);

// The go button of each direction sits right below that direction's list; the screen chooser
// sits in the middle of the four lists.
GtkWidget* navigationPage(GtkWidget* top) {
    GtkWidget* page = formAdd(top, gtk_vbox_new(FALSE, 5), WIDGET_NAVIGATION_PAGE);

    GtkWidget* table = formAdd(top, gtk_table_new(3, 3, TRUE), "table23");
    gtk_table_set_row_spacings(GTK_TABLE(table), 5);
    gtk_table_set_col_spacings(GTK_TABLE(table), 7);
    gtk_box_pack_start(GTK_BOX(page), table, TRUE, TRUE, 0);

    GtkWidget* west = alignment(top, "alignment157", 0.5, 0);
    gtk_container_add(GTK_CONTAINER(west), goButton(top, WIDGET_NAV_GO_SCREEN_WEST, "image329"));
    attach(table, west, 0, 2, GTK_FILL);
    GtkWidget* east = alignment(top, "alignment159", 0.5, 0);
    gtk_container_add(GTK_CONTAINER(east), goButton(top, WIDGET_NAV_GO_SCREEN_EAST, "image330"));
    attach(table, east, 2, 2, GTK_FILL);

    attach(table, formList(top, "scrolledwindow32", WIDGET_NAVIGATION_SCREENS_NORTH), 1, 0, GROW);
    attach(table, formList(top, "scrolledwindow31", WIDGET_NAVIGATION_SCREENS_SOUTH), 1, 2, GROW);
    attach(table, formList(top, "scrolledwindow29", WIDGET_NAVIGATION_SCREENS_EAST), 2, 1, GROW);
    attach(table, formList(top, "scrolledwindow30", WIDGET_NAVIGATION_SCREENS_WEST), 0, 1, GROW);

    GtkWidget* middle = formAdd(top, gtk_vbox_new(FALSE, 0), "vbox60");
    attach(table, middle, 1, 1, GROW);
    GtkWidget* north = alignment(top, "alignment154", 0.5, 0);
    gtk_box_pack_start(GTK_BOX(middle), north, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(north), goButton(top, WIDGET_NAV_GO_SCREEN_NORTH, "image328"));
    GtkWidget* chooser = alignment(top, "alignment177", 0.5, 0.5);
    gtk_box_pack_start(GTK_BOX(middle), chooser, TRUE, TRUE, 0);
    GtkWidget* menu = formAdd(top, gtk_combo_box_new_text(), WIDGET_NAVIGATION_MENU);
    gtk_combo_box_append_text(GTK_COMBO_BOX(menu), "(byC)");
    gtk_container_add(GTK_CONTAINER(chooser), menu);

    GtkWidget* south = alignment(top, "alignment158", 0.5, 0);
    gtk_box_pack_start(GTK_BOX(page), south, FALSE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(south), goButton(top, WIDGET_NAV_GO_SCREEN_SOUTH, "image331"));
    return page;
}

void appendPage(GtkWidget* top, GtkWidget* notebook, GtkWidget* page, const char* tabName,
                const char* tabText) {
    // Alt and the marked key bring the page up.
    GtkWidget* tab = formAdd(top, gtk_label_new_with_mnemonic(tabText), tabName);
    gtk_misc_set_padding(GTK_MISC(tab), 1, 1);
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), page, tab);
}

GtkWidget* stockButton(GtkWidget* top, const char* name, const char* stock, bool hidden = false) {
    GtkWidget* button = formAdd(top, gtk_button_new_from_stock(stock), name, hidden);
    gtk_widget_set_can_default(button, TRUE);
    return button;
}

GtkWidget* buttonBox(GtkWidget* top) {
    GtkWidget* box = formAdd(top, gtk_hbutton_box_new(), WIDGET_BUTTON_BOX);
    gtk_box_set_spacing(GTK_BOX(box), 7);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(box), GTK_BUTTONBOX_DEFAULT_STYLE);

    GtkWidget* hide = formAdd(top, gtk_button_new(), WIDGET_HIDE_BUTTON);
    gtk_widget_set_can_default(hide, TRUE);
    gtk_container_add(GTK_CONTAINER(box), hide);
    GtkWidget* content = formAdd(top, gtk_alignment_new(0.5, 0.5, 0, 0), "alignment88");
    gtk_container_add(GTK_CONTAINER(hide), content);
    GtkWidget* row = formAdd(top, gtk_hbox_new(FALSE, 2), "hbox65");
    gtk_container_add(GTK_CONTAINER(content), row);
    gtk_box_pack_start(
        GTK_BOX(row),
        formAdd(top, gtk_image_new_from_stock("gtk-clear", GTK_ICON_SIZE_BUTTON), "image207"),
        FALSE, FALSE, 0);
    GtkWidget* label = formAdd(top, gtk_label_new_with_mnemonic(tr("_Hide")), "label62");
    gtk_box_pack_start(GTK_BOX(row), label, FALSE, FALSE, 0);

    gtk_container_add(GTK_CONTAINER(box), stockButton(top, WIDGET_LOAD_BUTTON, "gtk-open"));
    gtk_container_add(GTK_CONTAINER(box), stockButton(top, WIDGET_SAVE_BUTTON, "gtk-save"));
    gtk_container_add(GTK_CONTAINER(box), stockButton(top, WIDGET_SAVE_AS_BUTTON, "gtk-save-as"));
    gtk_container_add(GTK_CONTAINER(box), stockButton(top, WIDGET_QUIT_BUTTON, "gtk-quit"));
    // Gives up a wait for a server; the window code shows it while one runs.
    gtk_container_add(GTK_CONTAINER(box),
                      stockButton(top, WIDGET_CANCEL_BUTTON, "gtk-cancel", true));
    return box;
}

void connect(GtkWidget* top, const char* name, const char* signal, GCallback handler) {
    g_signal_connect(widget(top, name), signal, handler, nullptr);
}

// The frame's and the Navigation page's handlers, once the whole form stands, so that none runs
// while it is built; in the order of the widgets. The other pages connect theirs as they are
// finished.
void connectHandlers(GtkWidget* top) {
    connect(top, WIDGET_MAIN_WINDOW, "delete-event", G_CALLBACK(frontendOnMainDelete));
    connect(top, WIDGET_MAIN_WINDOW, "destroy", G_CALLBACK(frontendOnMainDestroy));
    connect(top, WIDGET_MAIN_WINDOW, "button_press_event", G_CALLBACK(guiOnWindowButtonPress));
    connect(top, WIDGET_NAV_GO_SCREEN_WEST, "clicked", G_CALLBACK(frontendOnNavGoWestClicked));
    connect(top, WIDGET_NAV_GO_SCREEN_EAST, "clicked", G_CALLBACK(frontendOnNavGoEastClicked));
    connect(top, WIDGET_NAV_GO_SCREEN_NORTH, "clicked", G_CALLBACK(frontendOnNavGoNorthClicked));
    connect(top, WIDGET_NAVIGATION_MENU, "changed", G_CALLBACK(frontendOnNavigationMenuChanged));
    connect(top, WIDGET_NAV_GO_SCREEN_SOUTH, "clicked", G_CALLBACK(frontendOnNavGoSouthClicked));
    void (*hide)(GtkButton*, gpointer) = frontendHide;
    connect(top, WIDGET_HIDE_BUTTON, "clicked", G_CALLBACK(hide));
    connect(top, WIDGET_LOAD_BUTTON, "clicked", G_CALLBACK(frontendOnLoadClicked));
    connect(top, WIDGET_SAVE_BUTTON, "clicked", G_CALLBACK(frontendOnSaveClicked));
    connect(top, WIDGET_SAVE_AS_BUTTON, "clicked", G_CALLBACK(frontendOnSaveAsClicked));
    connect(top, WIDGET_QUIT_BUTTON, "clicked", G_CALLBACK(frontendQuit));
}

} // namespace

GtkWidget* formCreateMainForm() {
    GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(top), tr("(Vendor name) (Program name) (byC)"));
    gtk_window_set_resizable(GTK_WINDOW(top), FALSE);
    GdkPixbuf* icon = pictureNew(Picture::WindowIcon);
    gtk_window_set_icon(GTK_WINDOW(top), icon);
    g_object_unref(icon);
    gtk_widget_add_events(top, GDK_BUTTON_PRESS_MASK);
    formAddOwned(top, top, WIDGET_MAIN_WINDOW);

    GtkWidget* outer = formAdd(top, gtk_vbox_new(FALSE, 0), "vbox2");
    gtk_container_add(GTK_CONTAINER(top), outer);
    GtkWidget* inner = formAdd(top, gtk_vbox_new(FALSE, 5), "vbox1");
    gtk_container_set_border_width(GTK_CONTAINER(inner), 5);
    gtk_box_pack_start(GTK_BOX(outer), inner, TRUE, TRUE, 0);

    GtkWidget* notebook = formAdd(top, gtk_notebook_new(), WIDGET_CONTROL_MENU);
    gtk_notebook_set_tab_pos(GTK_NOTEBOOK(notebook), GTK_POS_TOP);
    gtk_box_pack_start(GTK_BOX(inner), notebook, TRUE, TRUE, 0);
    appendPage(top, notebook, navigationPage(top), "label124", tr("_Navigation"));
    appendPage(top, notebook, formCreateServersPage(top), "label114", tr("Se_rvers & Screens"));
    appendPage(top, notebook, formCreateGeneralPage(top), "label33", tr("_General"));
    appendPage(top, notebook, formCreateAboutPage(top), "label34", tr("A_bout"));

    gtk_box_pack_start(GTK_BOX(inner), buttonBox(top), FALSE, TRUE, 0);

    GtkWidget* status = formAdd(top, gtk_statusbar_new(), WIDGET_STATUS_MESSAGE);
    gtk_statusbar_set_has_resize_grip(GTK_STATUSBAR(status), FALSE);
    // A larger window gives its room to the pages, not to the status line.
    gtk_box_pack_start(GTK_BOX(outer), status, FALSE, TRUE, 0);

    connectHandlers(top);
    return top;
}

void frontendRegisterForms() {
    guiSetFormBuilder(WIDGET_MAIN_WINDOW, formCreateMainForm);
    guiSetFormBuilder(WIDGET_ADD_NEW_DISPLAY_NAME, formCreateAddServerDialog);
}
