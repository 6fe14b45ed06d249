// The General page: the default telepointer, the hot keys and the configuration-wide switches.
#include "frontend/generalpage.h"

#include "framework/gui/widgets.h"
#include "frontend/formparts.h"
#include "frontend/pageparts.h"
#include "frontend/general.h"
#include "runtime/textdomain.h"

namespace {

GtkWidget* defaultTelepointer(GtkWidget* top) {
    GtkWidget* rows = formBox(top, "vbox56", true, 5);
    GtkWidget* first = formBox(top, "hbox106", false, 7);
    formPack(first, formLabel(top, "label147", tr("Height:")));
    formPack(first, formSpinButton(top, "Telepointer_Height"));
    formPack(first, formLabel(top, "label162", tr("Label:")));
    formPack(first, formTextCombo(top, "Telepointer_Label_Type",
                                  {tr("user"), tr("server"), tr("user@server"), tr("text")}));
    formPack(first, formEntry(top, "Telepointer_Label_Text"), true);
    formPack(rows, first, true);

    GtkWidget* second = formBox(top, "hbox152", false, 7);
    formPack(second, formLabel(top, "label148", tr("Foreground color:")));
    formPack(second, formColourButton(top, "Telepointer_Foreground_Color"));
    formPack(second, formLabel(top, "label213", tr("Background color:")));
    formPack(second, formColourButton(top, "Telepointer_Background_Color"));
    formPack(rows, second, true);
    return rows;
}

GtkWidget* hotkeys(GtkWidget* top) {
    GtkWidget* table = formTable(top, "table12", 1, 4);
    formAttach(table, formCheckButton(top, "GUI_Hotkey_Specified", tr("GUI:")), 0, 0, GTK_FILL,
               GtkAttachOptions(0));
    GtkWidget* gui = formEntry(top, "GUI_Hotkey");
    gtk_widget_set_sensitive(gui, FALSE);
    formAttach(table, gui, 1, 0, FORM_GROW, GtkAttachOptions(0));
    formAttach(table, formCheckButton(top, "Exit_Hotkey_Specified", tr("Exit:")), 2, 0, GTK_FILL,
               GtkAttachOptions(0));
    GtkWidget* exit = formEntry(top, "Exit_Hotkey");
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
    return formTextCombo(top, name, {"Servers", "Screens"});
}

GtkWidget* miscellaneous(GtkWidget* top) {
    GtkWidget* rows = formBox(top, "vbox29", true, 5);

    GtkWidget* log = formBox(top, "hbox77", false, 5);
    formPack(log, formLabel(top, "label104", tr("Log Destination")));
    // A text combo box with an entry of the kind that says it has one, so that reading it gives
    // what the entry holds, typed or chosen.
    GtkWidget* destination = formAdd(top, gtk_combo_box_text_new_with_entry(), "Log_Destination");
    for (const char* item : {tr("stderr"), tr("stdout"), tr("syslog")})
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(destination), item);
    formPack(log, destination, true);
    GtkWidget* file = formAdd(top, gtk_button_new(), "button85");
    gtk_container_add(
        GTK_CONTAINER(file),
        formAdd(top, gtk_image_new_from_stock("gtk-open", GTK_ICON_SIZE_BUTTON), "image221"));
    formPack(log, file);
    formPack(rows, log);

    GtkWidget* feedback = formAlignment(top, "alignment176", 0, 0.5f, 0, 1);
    GtkWidget* switches = formBox(top, "hbox172", false, 7);
    formPack(switches, formCheckButton(top, "Input_Feedback", tr("Control input feedback")), true);
    formPack(switches, formCheckButton(top, "Show_GUI_On_Startup", tr("Show GUI on startup")),
             true);
    gtk_container_add(GTK_CONTAINER(feedback), switches);
    formPack(rows, feedback);

    GtkWidget* delay = formBox(top, "hbox175", false, 7);
    formPack(delay, formCheckButton(top, "Cross_Delay_Enabled", tr("Cross delay:")));
    GtkWidget* delayGroup = formBox(top, "Cross_Delay_Group", false, 7);
    gtk_widget_set_sensitive(delayGroup, FALSE);
    formPack(delayGroup, formSpinButton(top, "Cross_Delay_Timeout_Value"));
    formPack(delayGroup, unitCombo(top, "Cross_Delay_Timeout_ValueUnit"));
    formPack(delay, delayGroup);
    GtkWidget* delayMode = formBox(top, "hbox178", false, 7, true);
    formPack(delayMode, formLabel(top, "label256", tr("Mode:")));
    formPack(delayMode, modeCombo(top, "Cross_Delay_Mode"));
    formPack(delay, delayMode);
    formPack(rows, delay, true);

    GtkWidget* knocking = formBox(top, "hbox177", false, 7);
    formPack(knocking, formCheckButton(top, "Cross_Knocking_Enabled", tr("Knock for crossing")));
    GtkWidget* knockingGroup = formBox(top, "Cross_Knocking_Group", false, 7, true);
    gtk_widget_set_sensitive(knockingGroup, FALSE);
    GtkWidget* window = formSpinButton(top, "Cross_Knocking_Timeout_Value");
    gtk_widget_hide(window);
    formPack(knockingGroup, window);
    formPack(knockingGroup, unitCombo(top, "Cross_Knocking_Timeout_ValueUnit"));
    formPack(knockingGroup, formLabel(top, "label257", tr("Mode:")));
    formPack(knockingGroup, modeCombo(top, "Cross_Knocking_Mode"));
    formPack(knocking, knockingGroup, true);
    formPack(rows, knocking, true);
    return rows;
}

// Once the page stands, in the order of its widgets.
void connectHandlers(GtkWidget* top) {
    formConnect(top, "Telepointer_Label_Type", "changed", G_CALLBACK(frontendOnLabelTypeChanged));
    formConnectSensitive(top, "GUI_Hotkey_Specified", "GUI_Hotkey");
    formConnect(top, "GUI_Hotkey", "key_press_event", G_CALLBACK(guiOnHotkeyKeyPress));
    formConnectSensitive(top, "Exit_Hotkey_Specified", "Exit_Hotkey");
    formConnect(top, "Exit_Hotkey", "key_press_event", G_CALLBACK(guiOnHotkeyKeyPress));
    formConnect(top, "button85", "clicked", G_CALLBACK(frontendOnLogFileClicked));
    formConnectSensitive(top, "Cross_Delay_Enabled", "Cross_Delay_Group");
    formConnectSensitive(top, "Cross_Knocking_Enabled", "Cross_Knocking_Group");
}

} // namespace

GtkWidget* formCreateGeneralPage(GtkWidget* top) {
    GtkWidget* page = formBox(top, "General_Page", true, 5);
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
