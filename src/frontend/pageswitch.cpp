#include "frontend/pageswitch.h"

#include "controller/crossing.h"
#include "controller/handlers.h"
#include "controller/hotkeys.h"
#include "controller/program.h"
#include "controller/screenruntime.h"
#include "controller/server.h"
#include "framework/events.h"
#include "framework/gui/dialogs.h"
#include "framework/gui/toolkit.h"
#include "framework/gui/widgets.h"
#include "frontend/instances.h"
#include "frontend/widgetnames.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The idle call that frees the backup while it is queued.
EventSource* backupFree = nullptr;

int onIdleFreeBackup(void*) {
    backupFree = nullptr;
    return frontendOnIdleFreeConfig(&backupConfiguration);
}

// A backup whose free is still queued is freed now, before the record takes the next one.
void freePendingBackup() {
    if (backupFree == nullptr)
        return;
    guiRemoveSource(backupFree);
    onIdleFreeBackup(nullptr);
}

// Applies the edit copy and gives it the window in navigation mode. On a failure the
// configuration that ran before runs and the text of the first failure is in *failure.
bool enterNavigation(std::string* failure) {
    frontendCollectPages(currentInstance, &editCopy);
    freePendingBackup();
    backupConfiguration = runningConfiguration;
    if (const char* error = controllerApply(&editCopy, guiMasterDisplayName())) {
        *failure = error;
        return false;
    }
    GuiInstance* instance = nullptr;
    WindowState state{};
    if (const char* error = frontendCreateInstance(&editCopy, 0, &instance)) {
        *failure = error;
    } else {
        if (instance != nullptr && currentInstance != nullptr)
            frontendInstanceGetWindowState(currentInstance, WINDOW_STATE_ALL, &state);
        const char* hotkeyError = controllerInstallHotkeys(&editCopy);
        if (hotkeyError == nullptr) {
            frontendSetCurrentInstance(instance, editCopy.masterScreen);
            if (currentInstance != nullptr) {
                // Where control is now, which a screen used on start-up may have taken away from
                // the master.
                ScreenConfig* current = runningConfiguration.currentScreen != nullptr
                                            ? runningConfiguration.currentScreen
                                            : editCopy.masterScreen;
                frontendFillNeighbourLists(currentInstance, current, 0);
                state.page = PAGE_NAVIGATION;
                frontendInstanceSetWindowState(currentInstance, WINDOW_STATE_ALL, &state);
            }
            guiProcessPending();
            // Freed at once when the call cannot be queued, rather than never.
            if (guiAddIdle(G_PRIORITY_DEFAULT_IDLE, onIdleFreeBackup, nullptr, &backupFree))
                onIdleFreeBackup(nullptr);
            crossingEnable();
            configMode = 0;
            return true;
        }
        *failure = hotkeyError;
        frontendCloseConfigGui(&editCopy);
    }
    if (const char* error = controllerApply(&backupConfiguration, guiMasterDisplayName()))
        programStop(error);
    return false;
}

// Control and the keyboard back on the window's screen, crossing and hotkeys off, and a copy of
// the running configuration to edit.
void leaveNavigation() {
    Configuration* cfg = &runningConfiguration;
    if (windowScreen != nullptr && cfg->currentScreen != nullptr &&
        cfg->currentScreen != windowScreen) {
        int fromX = 0, fromY = 0, toX = 0, toY = 0;
        screenStoredPosition(cfg->currentScreen, &fromX, &fromY);
        screenStoredPosition(windowScreen, &toX, &toY);
        screenMoveControl(cfg->currentScreen, fromX, fromY, windowScreen, toX, toY,
                          cfg->masterScreen, 0);
        cfg->currentScreen = windowScreen;
    }
    if (windowScreen != nullptr && cfg->keyboardServer != nullptr &&
        cfg->keyboardServer != windowScreen->server) {
        serverSwitchKeyboard(cfg->keyboardServer, windowScreen->server, cfg->masterScreen->server,
                             0);
        cfg->keyboardServer = windowScreen->server;
    }
    crossingDisable();
    controllerRemoveHotkeys(cfg);
    // In navigation mode the edit copy's records are the running configuration's: not freed.
    if (configCopy(cfg, &editCopy) != nullptr)
        controllerFatalOutOfMemory();
    if (currentInstance != nullptr && frontendFillFromConfig(currentInstance, &editCopy, 1))
        FRONTEND_INTERNAL_ERROR();
    configMode = 1;
}

} // namespace

void frontendOnPageSwitch(GtkNotebook* notebook, gpointer, guint pageNumber, gpointer mainWindow) {
    if (pageSwitchGuard)
        return;
    auto* top = static_cast<GtkWidget*>(mainWindow);
    guiSetStates(top, {GUI_INSENSITIVE, WIDGET_MAIN_WINDOW});
    guiStatus(top, GUI_STATUS_BUSY, nullptr);
    const int left = gtk_notebook_get_current_page(notebook);
    if (strcmp(guiGetValue(top, WIDGET_CONTROL_MENU), tr("General")) == 0)
        frontendCollectGeneralPage(top, &editCopy);

    GtkWidget* page = gtk_notebook_get_nth_page(notebook, static_cast<gint>(pageNumber));
    const char* label = page != nullptr ? gtk_notebook_get_tab_label_text(notebook, page) : nullptr;
    if (label == nullptr)
        FRONTEND_INTERNAL_ERROR();
    const int configuration = strcmp(label, tr("Navigation")) != 0 ? 1 : 0;
    if (configuration != configMode) {
        if (configuration) {
            leaveNavigation();
        } else {
            std::string failure;
            if (!enterNavigation(&failure)) {
                pageSwitchGuard = 1;
                guiStatus(top, GUI_STATUS_ERROR, "%s", failure.c_str());
                auto* cell = static_cast<int*>(malloc(sizeof(int)));
                if (cell == nullptr)
                    programStop(outOfMemoryText("frontend", __LINE__));
                *cell = left;
                if (const char* error = guiAddIdle(FRONTEND_REVERT_PRIORITY,
                                                   frontendOnIdleRevertPage, cell, nullptr)) {
                    free(cell);
                    programStop(error);
                }
                // Insensitive until the page is back.
                return;
            }
        }
    }
    if (currentInstance != nullptr) {
        GtkWidget* window = currentInstance->toplevel;
        frontendUpdateToolbar(currentInstance, configuration);
        guiSetStates(window,
                     {GUI_SENSITIVE, WIDGET_MAIN_WINDOW, GUI_GRAB_FOCUS, WIDGET_CONTROL_MENU});
        guiStatus(window, GUI_STATUS_DONE, nullptr);
    }
}

int frontendOnIdleRevertPage(void* cell) {
    const int page = *static_cast<int*>(cell);
    free(cell);
    if (currentInstance == nullptr)
        FRONTEND_INTERNAL_ERROR();
    GtkWidget* top = currentInstance->toplevel;
    GtkWidget* notebook = FRONTEND_WIDGET(top, WIDGET_CONTROL_MENU);
    gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), page);
    guiProcessPending();
    guiFlush(top);
    pageSwitchGuard = 0;
    ScreenConfig* master = screenFindByName(editCopy.masterDisplayName, editCopy.screens);
    if (master == nullptr)
        FRONTEND_INTERNAL_ERROR();
    frontendRefreshScreen(&editCopy, master);
    guiSetStates(top, {GUI_SENSITIVE, WIDGET_MAIN_WINDOW});
    return 0;
}
