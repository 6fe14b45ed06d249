// The add-server dialog's logic.
#include "frontend/adddisplaylogic.h"

#include "controller/config.h"
#include "controller/server.h"
#include "framework/displayname.h"
#include "framework/gui/dialogs.h"
#include "framework/gui/pictures.h"
#include "framework/gui/toolkit.h"
#include "framework/gui/trees.h"
#include "framework/gui/widgets.h"
#include "frontend/instances.h"
#include "frontend/widgetnames.h"
#include "frontend/windowwaits.h"
#include "runtime/durations.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"
#include "tillerlib/display.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

TimeBound ADD_SERVER_LOOK_UP(10000);

namespace {

// The response of Add_New_Display_Name.
constexpr int ADD_RESPONSE = -10;

const char* skipBlanks(const char* text) {
    while (isspace(static_cast<unsigned char>(*text)))
        text++;
    return text;
}

// The text of a name a server of the edit copy has already; null when none has it.
const char* knownState(const char* name) {
    const ParsedDisplayName typed = displayNameParsed(name);
    for (const ServerConfig* server = frontend.editCopy.servers; server != nullptr;
         server = server->next) {
        if (displayNamesEqual(server->parsedName, typed, false))
            return tr("X Window server name already known");
    }
    return nullptr;
}

// The state text of the typed name; *acceptable for "ok" and for a name the look-up program
// judges once the server is added.
const char* nameState(const char* typed, bool* acceptable) {
    *acceptable = false;
    const char* name = skipBlanks(typed);
    if (*name == '\0')
        return tr("(empty)");
    if (strchr(name, ':') == nullptr) {
        *acceptable = true;
        return tr("to be looked up");
    }
    if (const char* error = displayNameCheck(name))
        return error;
    if (const char* known = knownState(name))
        return known;
    *acceptable = true;
    return tr("ok");
}

// Makes the state entry wide enough for every text it may show: the states of the name, with
// what the check says of each kind of malformed name.
void fitStateEntry(GtkWidget* dialog) {
    GtkWidget* entry = FRONTEND_WIDGET(dialog, WIDGET_DISPLAY_NAME_SYNTAX_STATE);
    std::vector<std::string> texts = {tr("(empty)"), tr("to be looked up"), tr("ok"),
                                      tr("X Window server name already known")};
    for (const char* malformed : {"host :0", ":", ":x", ":0.", ":0.x"})
        if (const char* error = displayNameCheck(malformed))
            texts.push_back(error);
    GtkRequisition usual, frame;
    gtk_widget_size_request(entry, &usual);
    // What the entry needs around its text: its request for no characters at all.
    const gint chars = gtk_entry_get_width_chars(GTK_ENTRY(entry));
    gtk_entry_set_width_chars(GTK_ENTRY(entry), 0);
    gtk_widget_size_request(entry, &frame);
    gtk_entry_set_width_chars(GTK_ENTRY(entry), chars);
    gint width = usual.width;
    for (const std::string& text : texts) {
        PangoLayout* layout = gtk_widget_create_pango_layout(entry, text.c_str());
        gint textWidth = 0;
        pango_layout_get_pixel_size(layout, &textWidth, nullptr);
        g_object_unref(layout);
        // A pixel more for the cursor's place after the text.
        width = std::max(width, frame.width + textWidth + 1);
    }
    gtk_widget_set_size_request(entry, width, -1);
}

// The number of screens the dialog says: typed, or read from the server, which is connected for
// that; null or the error text.
const char* screenCount(GtkWidget* top, GtkWidget* dialog, const char* name, int* count) {
    const std::string mode = guiGetValue(dialog, WIDGET_NUMBER_OF_SCREENS_MODE);
    if (mode == tr("Specify manually")) {
        *count = intParse(guiGetValue(dialog, WIDGET_NUMBER_OF_SCREENS));
        return nullptr;
    }
    if (mode != tr("Look up automatically"))
        FRONTEND_INTERNAL_ERROR();
    guiStatus(top, GUI_STATUS_BUSY, "%s", tr("Trying to connect with the X Window server"));
    Display* opened = nullptr;
    ErrorText error = serverOpenDisplay(name, ADD_SERVER_LOOK_UP.ms(), &opened);
    // A display that opened without its target is closed all the same.
    DisplayOwner display(opened);
    if (error != nullptr)
        return tmpCopy(error.get());
    *count = ScreenCount(display.get());
    display.reset();
    guiStatus(top, GUI_STATUS_DONE, "%s", tr("Done"));
    return nullptr;
}

// The server's row at the end of the tree with one row per screen below it; the server's row is
// selected, expanded, once the toolkit is idle.
void appendRows(GuiInstance* instance, ServerConfig* server) {
    MenuTree* tree = instance->menuTree;
    GtkTreePath* made = nullptr;
    menuTreeAddRow(tree, server->displayName, MENU_ROW_SERVER, nullptr, &made);
    TreePathOwner row(made);
    if (row == nullptr)
        FRONTEND_INTERNAL_ERROR();
    menuTreeSetIcon(tree, row.get(), pictureData(Picture::ServerRow));
    menuTreeSetRecord(tree, row.get(), server);
    for (int number = 0; number < server->screenCount; number++) {
        ScreenConfig* screen = screenOfServer(server, number, frontend.editCopy.screens);
        if (screen == nullptr)
            FRONTEND_INTERNAL_ERROR();
        GtkTreePath* child = nullptr;
        menuTreeAddRow(tree, screen->name, MENU_ROW_SCREEN, row.get(), &child);
        TreePathOwner screenRow(child);
        if (screenRow == nullptr)
            FRONTEND_INTERNAL_ERROR();
        menuTreeSetIcon(tree, screenRow.get(), pictureData(Picture::ScreenRow));
        menuTreeSetRecord(tree, screenRow.get(), screen);
    }
    // The cursor's own expanding reaches only the rows above the server's.
    gtk_tree_view_expand_row(GTK_TREE_VIEW(menuTreeView(tree)), row.get(), FALSE);
    treeViewSetCursorLater(instance->toplevel, menuTreeName(tree), row.get(), -1, 0, 1);
}

// What the add button asks for, inside the dialog's wait; null, or the error text with the edit
// copy as before. A wait the user gave up with the dialog's Cancel (or Escape) ends the run at
// once: null.
const char* addServer(GuiInstance* instance, GtkWidget* dialog, const WindowWait& wait) {
    GtkWidget* top = instance->toplevel;
    guiStatus(top, GUI_STATUS_BUSY, nullptr);
    const std::string typed = skipBlanks(guiGetValue(dialog, WIDGET_NEW_DISPLAY_NAME));
    // While it waits, the dialog's Cancel is the one thing it offers.
    guiSetStates(dialog,
                 {GUI_INSENSITIVE, WIDGET_NEW_DISPLAY_NAME, WIDGET_NUMBER_OF_SCREENS_MODE,
                  WIDGET_SPECIFY_MANUALLY, WIDGET_NUMBER_OF_SCREENS, WIDGET_ADD_NEW_DISPLAY_NAME});
    const char* resolved = nullptr;
    const char* error = displayNameResolve(typed.c_str(), &resolved);
    if (wait.cancelled())
        return nullptr;
    if (error != nullptr)
        return error;
    // The resolver's answer lives in a buffer of its own until the next name.
    const std::string name = resolved;
    // The look-up passes a word its map does not know back as it came.
    if (strchr(typed.c_str(), ':') == nullptr && name == typed)
        return tmpPrintf(tr("No display is known by the name '%s' - type the display as "
                            "host:number"),
                         typed.c_str());
    if (const char* invalid = displayNameCheck(name.c_str()))
        return invalid;
    // What the look-up made of a short name may be a server the edit copy has.
    if (const char* known = knownState(name.c_str()))
        return known;
    int count = 0;
    error = screenCount(top, dialog, name.c_str(), &count);
    if (wait.cancelled())
        return nullptr;
    if (error != nullptr)
        return error;

    ServerConfig* server = nullptr;
    if (const char* error = serverCreate(name.c_str(), &frontend.editCopy.servers, &server))
        return error;
    for (int number = 0; number < count; number++) {
        ScreenConfig* screen = nullptr;
        const char* error = screenCreate(number, server, &frontend.editCopy.screens, &screen);
        if (error == nullptr)
            continue;
        const std::string kept = error;
        // Only what this run made goes: the screens of the new record, then the record.
        ScreenConfig* each = frontend.editCopy.screens;
        while (each != nullptr) {
            ScreenConfig* next = each->next;
            if (each->server == server)
                screenFree(each, &frontend.editCopy.screens, &frontend.editCopy.servers);
            each = next;
        }
        serverFree(server, &frontend.editCopy.servers);
        return tmpCopy(kept.c_str());
    }
    appendRows(instance, server);
    return nullptr;
}

void onDialogDestroyed(GtkWidget*, gpointer destroyed) {
    *static_cast<bool*>(destroyed) = true;
}

} // namespace

void frontendOnNewDisplayNameChanged(GtkEditable*, gpointer) {
    if (frontend.addServerDialog == nullptr)
        FRONTEND_INTERNAL_ERROR();
    const std::string typed = guiGetValue(frontend.addServerDialog, WIDGET_NEW_DISPLAY_NAME);
    bool acceptable = false;
    const std::string state = nameState(typed.c_str(), &acceptable);
    guiSetValue(frontend.addServerDialog, WIDGET_DISPLAY_NAME_SYNTAX_STATE, state.c_str());
    // The whole text is its tooltip too.
    guiSetTooltip(frontend.addServerDialog, WIDGET_DISPLAY_NAME_SYNTAX_STATE, "%s", state.c_str());
    guiSetStates(frontend.addServerDialog,
                 {acceptable ? GUI_SENSITIVE : GUI_INSENSITIVE, WIDGET_ADD_NEW_DISPLAY_NAME});
}

void frontendOnScreensModeToggled(GtkToggleButton*, gpointer) {
    if (frontend.addServerDialog == nullptr)
        FRONTEND_INTERNAL_ERROR();
    const std::string mode = guiGetValue(frontend.addServerDialog, WIDGET_NUMBER_OF_SCREENS_MODE);
    if (mode == tr("Look up automatically"))
        guiSetStates(frontend.addServerDialog, {GUI_INSENSITIVE, WIDGET_NUMBER_OF_SCREENS});
    else if (mode == tr("Specify manually"))
        guiSetStates(frontend.addServerDialog, {GUI_SENSITIVE, WIDGET_NUMBER_OF_SCREENS});
    else
        FRONTEND_INTERNAL_ERROR();
}

void frontendRunAddServerDialog(GuiInstance* instance) {
    GtkWidget* top = instance->toplevel;
    GtkWidget* dialog = nullptr;
    if (const char* error =
            guiOpenForm(WIDGET_ADD_NEW_DISPLAY_NAME, guiDisplayName(top), &dialog)) {
        guiStatus(top, GUI_STATUS_ERROR, "%s", error);
        return;
    }
    if (dialog == nullptr)
        FRONTEND_INTERNAL_ERROR();
    frontend.addServerDialog = dialog;
    gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(top));
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
    fitStateEntry(dialog);
    frontendOnNewDisplayNameChanged(nullptr, nullptr);
    frontendOnScreensModeToggled(nullptr, nullptr);
    guiSetRange(dialog, WIDGET_NUMBER_OF_SCREENS, 1, SERVER_SCREENS_MAX);
    guiShowWindow(dialog, WINDOW_DECORATED);

    // The main window takes the dialog with it when it goes meanwhile.
    bool destroyed = false;
    g_object_ref(dialog);
    const gulong watch =
        g_signal_connect(dialog, "destroy", G_CALLBACK(onDialogDestroyed), &destroyed);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    // The error is shown after the dialog has gone, which may go round the temporary ring.
    std::string failure;
    bool waited = false;
    if (response == ADD_RESPONSE && !destroyed) {
        // A wait given up is no failure: the dialog goes, nothing added.
        WindowWait wait(dialog, FRONTEND_WIDGET(dialog, WIDGET_ADD_SERVER_CANCEL), false);
        if (const char* error = addServer(instance, dialog, wait))
            failure = error;
        waited = wait.seen();
        guiStatus(top, GUI_STATUS_DONE, nullptr);
    }
    // Not gone from under a second click aimed at its Cancel.
    if (waited && !destroyed)
        frontendHoldStill(dialog);
    frontend.addServerDialog = nullptr;
    if (!destroyed) {
        g_signal_handler_disconnect(dialog, watch);
        guiDestroyForm(dialog);
    }
    g_object_unref(dialog);
    if (!failure.empty())
        guiStatus(top, GUI_STATUS_ERROR, "%s", failure.c_str());
}
