// The General page: the default telepointer, the hot keys and the configuration-wide switches.
#include "frontend/generalpage.h"

#include "framework/gui/widgets.h"
#include "frontend/formparts.h"
#include "frontend/pageparts.h"
#include "frontend/general.h"
#include "frontend/widgetnames.h"
#include "runtime/textdomain.h"

namespace {

// Two rows in a vertical box. The first holds height and label, with a type combo and a text entry
// that takes the spare width; the second holds the two colour buttons. The label types are the
// translated texts frontendLabelTypeText returns, so the values general.cpp writes and reads match
// the combo's items.
GtkWidget* defaultTelepointer(GtkWidget* top) {
    GtkWidget* rows = formBox(top, "vbox56", true, 5);
    GtkWidget* first = formBox(top, "hbox106", false, 7);
    formPack(first, formLabel(top, "label147", tr("Height:")));
    formPack(first, formSpinButton(top, WIDGET_TELEPOINTER_HEIGHT));
    formPack(first, formLabel(top, "label162", tr("Label:")));
    formPack(first, formTextCombo(top, WIDGET_TELEPOINTER_LABEL_TYPE,
                                  {tr("user"), tr("server"), tr("user@server"), tr("text")}));
    formPack(first, formEntry(top, WIDGET_TELEPOINTER_LABEL_TEXT), true);
    formPack(rows, first, true);

    GtkWidget* second = formBox(top, "hbox152", false, 7);
    formPack(second, formLabel(top, "label148", tr("Foreground color:")));
    formPack(second, formColourButton(top, WIDGET_TELEPOINTER_FOREGROUND_COLOR));
    formPack(second, formLabel(top, "label213", tr("Background color:")));
    formPack(second, formColourButton(top, WIDGET_TELEPOINTER_BACKGROUND_COLOR));
    formPack(rows, second, true);
    return rows;
}

// A one-row, four-column table: each hot key's check button in a filling column, with its entry in
// a growing column beside it.
GtkWidget* hotkeys(GtkWidget* top) {
    GtkWidget* table = formTable(top, "table12", 1, 4);
    formAttach(table, formCheckButton(top, WIDGET_GUI_HOTKEY_SPECIFIED, tr("G_UI:")), 0, 0,
               GTK_FILL, GtkAttachOptions(0));
    GtkWidget* gui = formEntry(top, WIDGET_GUI_HOTKEY);
    // Starts disabled; connectHandlers ties it to its check button.
    gtk_widget_set_sensitive(gui, FALSE);
    formAttach(table, gui, 1, 0, FORM_GROW, GtkAttachOptions(0));
    formAttach(table, formCheckButton(top, WIDGET_EXIT_HOTKEY_SPECIFIED, tr("E_xit:")), 2, 0,
               GTK_FILL, GtkAttachOptions(0));
    GtkWidget* exit = formEntry(top, WIDGET_EXIT_HOTKEY);
    gtk_widget_set_sensitive(exit, FALSE);
    formAttach(table, exit, 3, 0, FORM_GROW, GtkAttachOptions(0));
    return table;
}

// A duration widget's unit box with the units the framework starts from.
GtkWidget* unitCombo(GtkWidget* top, const char* name) {
    return formTextCombo(top, name, {tr("milliseconds"), tr("seconds"), tr("minutes")});
}

// Whether a crossing counts between servers or between screens; the names are keywords.
GtkWidget* modeCombo(GtkWidget* top, const char* name) {
    // Untranslated, matching MODE_SERVERS and MODE_SCREENS in general.cpp, which compare these
    // exact texts.
    return formTextCombo(top, name, {"Servers", "Screens"});
}

// Four rows: the log destination with its file button, the two switches, cross delay, then
// knocking.
GtkWidget* miscellaneous(GtkWidget* top) {
    GtkWidget* rows = formBox(top, "vbox29", true, 5);

    GtkWidget* log = formBox(top, "hbox77", false, 5);
    formPack(log, formLabel(top, "label104", tr("Log Destination")));
    // A text combo box with an entry of the kind that says it has one, so that reading it gives
    // what the entry holds, typed or chosen.
    GtkWidget* destination =
        formAdd(top, gtk_combo_box_text_new_with_entry(), WIDGET_LOG_DESTINATION);
    // Preset choices only; the entry still takes any text, a file name among them.
    for (const char* item : {tr("stderr"), tr("stdout"), tr("syslog")})
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(destination), item);
    formPack(log, destination, true);
    // A stock open icon inside; clicking runs frontendOnLogFileClicked, which fills the
    // destination.
    GtkWidget* file = formAdd(top, gtk_button_new(), WIDGET_LOG_FILE_BUTTON);
    gtk_container_add(
        GTK_CONTAINER(file),
        formAdd(top, gtk_image_new_from_stock("gtk-open", GTK_ICON_SIZE_BUTTON), "image221"));
    formPack(log, file);
    formPack(rows, log);

    GtkWidget* feedback = formAlignment(top, "alignment176", 0, 0.5f, 0, 1);
    GtkWidget* switches = formBox(top, "hbox172", false, 7);
    formPack(switches, formCheckButton(top, WIDGET_INPUT_FEEDBACK, tr("Control _input feedback")),
             true);
    formPack(switches, formCheckButton(top, WIDGET_SHOW_GUI_ON_STARTUP, tr("Sho_w GUI on startup")),
             true);
    gtk_container_add(GTK_CONTAINER(feedback), switches);
    formPack(rows, feedback);

    GtkWidget* delay = formBox(top, "hbox175", false, 7);
    formPack(delay, formCheckButton(top, WIDGET_CROSS_DELAY_ENABLED, tr("Cross _delay:")));
    GtkWidget* delayGroup = formBox(top, WIDGET_CROSS_DELAY_GROUP, false, 7);
    // The spin button and its unit start disabled; connectHandlers ties the group to the cross
    // delay switch.
    gtk_widget_set_sensitive(delayGroup, FALSE);
    formPack(delayGroup, formSpinButton(top, WIDGET_CROSS_DELAY_TIMEOUT_VALUE));
    formPack(delayGroup, unitCombo(top, WIDGET_CROSS_DELAY_TIMEOUT_VALUE_UNIT));
    formPack(delay, delayGroup);
    GtkWidget* delayMode = formBox(top, "hbox178", false, 7, true);
    formPack(delayMode, formLabel(top, "label256", tr("Mode:")));
    formPack(delayMode, modeCombo(top, WIDGET_CROSS_DELAY_MODE));
    formPack(delay, delayMode);
    formPack(rows, delay, true);

    GtkWidget* knocking = formBox(top, "hbox177", false, 7);
    formPack(knocking,
             formCheckButton(top, WIDGET_CROSS_KNOCKING_ENABLED, tr("_Knock for crossing")));
    GtkWidget* knockingGroup = formBox(top, WIDGET_CROSS_KNOCKING_GROUP, false, 7, true);
    gtk_widget_set_sensitive(knockingGroup, FALSE);
    GtkWidget* window = formSpinButton(top, WIDGET_CROSS_KNOCKING_TIMEOUT_VALUE);
    // formSpinButton showed it, so it is hidden here. Collecting stores CONFIG_KNOCKING_ON
    // whatever it holds, while filling still sets its range and value.
    gtk_widget_hide(window);
    formPack(knockingGroup, window);
    formPack(knockingGroup, unitCombo(top, WIDGET_CROSS_KNOCKING_TIMEOUT_VALUE_UNIT));
    formPack(knockingGroup, formLabel(top, "label257", tr("Mode:")));
    formPack(knockingGroup, modeCombo(top, WIDGET_CROSS_KNOCKING_MODE));
    formPack(knocking, knockingGroup, true);
    formPack(rows, knocking, true);
    return rows;
}

// Once the page stands, in the order of its widgets.
void connectHandlers(GtkWidget* top) {
    formConnect(top, WIDGET_TELEPOINTER_LABEL_TYPE, "changed",
                G_CALLBACK(frontendOnLabelTypeChanged));
    // Each hot key entry is tied to its check button and takes key presses through
    // guiOnHotkeyKeyPress.
    formConnectSensitive(top, WIDGET_GUI_HOTKEY_SPECIFIED, WIDGET_GUI_HOTKEY);
    formConnect(top, WIDGET_GUI_HOTKEY, "key_press_event", G_CALLBACK(guiOnHotkeyKeyPress));
    formConnectSensitive(top, WIDGET_EXIT_HOTKEY_SPECIFIED, WIDGET_EXIT_HOTKEY);
    formConnect(top, WIDGET_EXIT_HOTKEY, "key_press_event", G_CALLBACK(guiOnHotkeyKeyPress));
    formConnect(top, WIDGET_LOG_FILE_BUTTON, "clicked", G_CALLBACK(frontendOnLogFileClicked));
    formConnectSensitive(top, WIDGET_CROSS_DELAY_ENABLED, WIDGET_CROSS_DELAY_GROUP);
    formConnectSensitive(top, WIDGET_CROSS_KNOCKING_ENABLED, WIDGET_CROSS_KNOCKING_GROUP);
}

} // namespace

// The three sections are built first and the handlers connected last. connectHandlers looks each
// widget up by name on top, so it would find none before formAdd registered it.
GtkWidget* formCreateGeneralPage(GtkWidget* top) {
    GtkWidget* page = formBox(top, WIDGET_GENERAL_PAGE, true, 5);
    gtk_container_set_border_width(GTK_CONTAINER(page), 7);
    formSection(top, page, "hbox103", "label145", tr("Default Telepointer"), "hseparator15",
                "alignment134", defaultTelepointer(top));
    formSection(top, page, "hbox73", "label101", tr("Hot keys"), "hseparator11", "alignment96",
                hotkeys(top));
    formSection(top, page, "hbox75", "label103", tr("Miscellaneous"), "hseparator12", "alignment97",
                miscellaneous(top));
    connectHandlers(top);
    return page;
}
