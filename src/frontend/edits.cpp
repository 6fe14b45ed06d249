// The user's edits: what the configuration file holds, the edits applied but not saved, and the
// title that tells both.
#include "frontend/edits.h"

#include "controller/config.h"
#include "controller/program.h"
#include "framework/events.h"
#include "framework/gui/dialogs.h"
#include "framework/gui/trees.h"
#include "framework/gui/widgets.h"
#include "frontend/general.h"
#include "frontend/instances.h"
#include "frontend/servers.h"
#include "frontend/widgetnames.h"
#include "runtime/logging.h"
#include "runtime/textdomain.h"

#include <cstring>
#include <string>

namespace {

// What the edits are told by: what the configuration file holds, what the pages started from,
// what runs, and the title's update.
struct EditsState {
    // The configuration file's configuration: the edit copy with what the pages showed when it
    // was last loaded or saved (in navigation mode, what ran when it was saved).
    std::string savedDump;
    // What the pages were filled from: the file's configuration, or after Navigation a copy of
    // what runs, which holds unsaved edits when baseUnsaved.
    std::string baseDump;
    bool baseUnsaved = false;
    // What runs holds edits that were applied but never saved.
    bool runningUnsaved = false;
    // The title's update queued once the loop is idle; null when none is.
    EventSource* titleUpdate = nullptr;
    // The EditsLoad scopes alive.
    int loads = 0;
};
EditsState edits;

// Whether record is one of the edit copy's records.
bool inEditCopy(const void* record) {
    for (const ServerConfig* server = frontend.editCopy.servers; server != nullptr;
         server = server->next)
        if (server == record)
            return true;
    for (const ScreenConfig* screen = frontend.editCopy.screens; screen != nullptr;
         screen = screen->next)
        if (screen == record)
            return true;
    return false;
}

// The edit copy with what the pages show, as a dump, the edit copy itself left alone. The pages
// are read only while the tree shows the edit copy's rows (a file being loaded fills it with
// another configuration's first); while another row is being chosen the row's page already shows
// it, and the edit copy holds what it showed of the row before.
std::string editedDump() {
    Configuration edited{};
    if (configCopy(&frontend.editCopy, &edited) != nullptr)
        controllerFatalOutOfMemory();
    if (GuiInstance* instance = frontend.currentInstance) {
        GtkTreePath* remembered = menuTreeSelectedPath(instance->menuTree);
        TreePathOwner shown(treeViewSelectedPath(instance->toplevel, WIDGET_CONFIGURATION_MENU));
        if (remembered == nullptr) {
            frontendCollectPages(instance, &edited);
        } else if (inEditCopy(menuTreeGetRecord(instance->menuTree, remembered))) {
            if (shown && gtk_tree_path_compare(shown.get(), remembered) == 0)
                frontendCollectPages(instance, &edited);
            else
                frontendCollectGeneralPage(instance->toplevel, &edited);
        }
    }
    std::string dump = configDump(&edited);
    configFree(&edited);
    return dump;
}

int onIdleUpdateTitle(void*) {
    edits.titleUpdate = nullptr;
    frontendUpdateTitle();
    return 0;
}

// Any change of the pages: the title is looked at once the loop is idle, once for all changes
// until then.
void onEdited(gpointer) {
    if (edits.titleUpdate == nullptr && guiAddIdle(G_PRIORITY_DEFAULT_IDLE, onIdleUpdateTitle,
                                                   nullptr, &edits.titleUpdate) != nullptr)
        edits.titleUpdate = nullptr;
}

void watchValues(GtkWidget* widget, gpointer) {
    const auto edited = G_CALLBACK(onEdited);
    if (GTK_IS_EDITABLE(widget) || GTK_IS_COMBO_BOX(widget))
        g_signal_connect_swapped(widget, "changed", edited, nullptr);
    if (GTK_IS_TOGGLE_BUTTON(widget))
        g_signal_connect_swapped(widget, "toggled", edited, nullptr);
    if (GTK_IS_SPIN_BUTTON(widget))
        g_signal_connect_swapped(widget, "value-changed", edited, nullptr);
    if (GTK_IS_COLOR_BUTTON(widget))
        g_signal_connect_swapped(widget, "color-set", edited, nullptr);
    if (GTK_IS_CONTAINER(widget) && !GTK_IS_COMBO_BOX(widget))
        gtk_container_forall(GTK_CONTAINER(widget), watchValues, nullptr);
}

void watchRows(GtkTreeModel* model) {
    if (model == nullptr)
        return;
    const auto edited = G_CALLBACK(onEdited);
    // A store shared by several windows is watched once.
    g_signal_handlers_disconnect_by_func(model, reinterpret_cast<gpointer>(onEdited), nullptr);
    for (const char* signal : {"row-inserted", "row-deleted", "row-changed", "rows-reordered"})
        g_signal_connect_swapped(model, signal, edited, nullptr);
}

} // namespace

void frontendEditsKept() {
    if (frontend.configMode) {
        edits.savedDump = editedDump();
    } else {
        edits.savedDump = configDump(controllerRunning());
        edits.runningUnsaved = false;
    }
    edits.baseDump = edits.savedDump;
    edits.baseUnsaved = false;
    frontendUpdateTitle();
}

void frontendEditsApplying() {
    edits.runningUnsaved = frontendHasUnsavedEdits();
}

void frontendEditsOfRunning() {
    edits.baseDump = editedDump();
    edits.baseUnsaved = edits.runningUnsaved;
    frontendUpdateTitle();
}

bool frontendHasUnsavedEdits() {
    if (frontend.currentInstance == nullptr || edits.loads > 0)
        return false;
    if (!frontend.configMode)
        return edits.runningUnsaved;
    const std::string edited = editedDump();
    return edits.baseUnsaved ? edited != edits.savedDump : edited != edits.baseDump;
}

EditsLoad::EditsLoad() {
    edits.loads++;
}

EditsLoad::~EditsLoad() {
    edits.loads--;
}

bool frontendUnsavedEditsApplied() {
    if (frontend.currentInstance == nullptr)
        return false;
    return frontend.configMode ? edits.baseUnsaved && frontendHasUnsavedEdits()
                               : edits.runningUnsaved;
}

void frontendUpdateTitle() {
    if (frontend.currentInstance == nullptr)
        return;
    std::string title = std::string("Brannoxite ") + logProgramName();
    if (frontend.configFilePath != nullptr) {
        const char* slash = strrchr(frontend.configFilePath, '/');
        title = std::string(slash != nullptr ? slash + 1 : frontend.configFilePath) + " - " + title;
    }
    if (frontendHasUnsavedEdits())
        title = "*" + title;
    GtkWidget* top = frontend.currentInstance->toplevel;
    const char* now = gtk_window_get_title(GTK_WINDOW(top));
    if (now == nullptr || title != now)
        guiSetTitle(top, title.c_str());
}

void frontendWatchEdits(GtkWidget* top) {
    for (const char* page : {"hbox118", WIDGET_GENERAL_PAGE})
        watchValues(FRONTEND_WIDGET(top, page), nullptr);
    watchRows(
        gtk_tree_view_get_model(GTK_TREE_VIEW(FRONTEND_WIDGET(top, WIDGET_CONFIGURATION_MENU))));
    for (const char* list : {WIDGET_CONFIGURATION_SCREENS_NORTH, WIDGET_CONFIGURATION_SCREENS_EAST,
                             WIDGET_CONFIGURATION_SCREENS_SOUTH, WIDGET_CONFIGURATION_SCREENS_WEST})
        watchRows(gtk_tree_view_get_model(GTK_TREE_VIEW(FRONTEND_WIDGET(top, list))));
}
