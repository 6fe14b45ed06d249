// The pieces every form of the window is made of alike.
#include "frontend/formparts.h"

#include "runtime/textdomain.h"

// Returns the widget itself, so a call can sit inside the packing of its parent, as the page
// builders do.
GtkWidget* formAdd(GtkWidget* top, GtkWidget* widget, const char* name, bool hidden) {
    // The extra reference ties the widget's life to top's object data. It lasts until top is
    // finalized or the same name is set again, even if the widget leaves its container.
    g_object_set_data_full(G_OBJECT(top), name, g_object_ref(widget), g_object_unref);
    gtk_widget_set_name(widget, name);
    if (!hidden)
        gtk_widget_show(widget);
    return widget;
}

// Unlike formAdd, no reference is taken and nothing is shown, so the widget must live as long as
// top does.
void formAddOwned(GtkWidget* top, GtkWidget* widget, const char* name) {
    g_object_set_data(G_OBJECT(top), name, widget);
    gtk_widget_set_name(widget, name);
}

GtkWidget* formSpinButton(GtkWidget* top, const char* name) {
    // The floating adjustment is taken over by the spin button created from it.
    GtkObject* adjustment = gtk_adjustment_new(1, 0, 100, 1, 10, 10);
    GtkWidget* spin = gtk_spin_button_new(GTK_ADJUSTMENT(adjustment), 1, 0);
    gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(spin), TRUE);
    gtk_entry_set_activates_default(GTK_ENTRY(spin), TRUE);
    return formAdd(top, spin, name);
}

// The scrolled window and its tree view are each registered under their own name, so the list can
// be looked up directly. The caller packs the returned scrolled window.
GtkWidget* formList(GtkWidget* top, const char* scrolledName, const char* listName) {
    GtkWidget* scrolled = formAdd(top, gtk_scrolled_window_new(nullptr, nullptr), scrolledName);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
    GtkWidget* list = formAdd(top, gtk_tree_view_new(), listName);
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(list), FALSE);
    gtk_container_add(GTK_CONTAINER(scrolled), list);
    return scrolled;
}

namespace {

constexpr const char* HINT_MARK = "<span color=\"#003366\">*</span>";

GtkWidget* markupLabel(GtkWidget* top, const char* name, const char* markup) {
    GtkWidget* label = formAdd(top, gtk_label_new(nullptr), name);
    gtk_label_set_markup(GTK_LABEL(label), markup);
    return label;
}

} // namespace

GtkWidget* formHintMark(GtkWidget* top, const char* name, bool untranslated) {
    // tr receives the whole markup, so a translation may change the mark's text or colour;
    // untranslated bypasses that.
    return markupLabel(top, name, untranslated ? HINT_MARK : tr(HINT_MARK));
}

GtkWidget* formHintNote(GtkWidget* top, const char* name) {
    return markupLabel(
        top, name,
        tr("<span color=\"#003366\">*</span> Configuration ignored for master X Window server"));
}
