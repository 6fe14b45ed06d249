// The notebook's page switch: entering Navigation applies the edit copy, leaving it edits a copy
// of what runs, and a failed apply turns the page back.
#include "frontend/pageswitch.h"

#include "controller/program.h"
#include "framework/events.h"
#include "framework/gui/dialogs.h"
#include "framework/gui/toolkit.h"
#include "framework/gui/widgets.h"
#include "frontend/edits.h"
#include "frontend/general.h"
#include "frontend/instances.h"
#include "frontend/servers.h"
#include "frontend/widgetnames.h"
#include "frontend/windowwaits.h"
#include "runtime/tmptext.h"

#include <cstdlib>
#include <string>

namespace {

// Applies the edit copy and gives it the window in navigation mode. On a failure the
// configuration that ran before runs and the text of the first failure is in *failure, empty
// when the user gave up a wait for a server of the edit copy.
bool enterNavigation(GtkWidget* top, std::string* failure) {
    frontendCollectPages(frontend.currentInstance, &frontend.editCopy);
    // Applied, its unsaved edits are still the file's to get.
    frontendEditsApplying();
    WindowWait wait(top, FRONTEND_WIDGET(top, WIDGET_CANCEL_BUTTON), true);
    if (const char* error = controllerEnterNavigation(&frontend.editCopy, guiMasterDisplayName())) {
        *failure = wait.cancelled() ? "" : error;
        return false;
    }
    return true;
}

} // namespace

void frontendOnPageSwitch(GtkNotebook* notebook, gpointer, guint pageNumber, gpointer mainWindow) {
    if (frontend.pageSwitchGuard)
        return;
    auto* top = static_cast<GtkWidget*>(mainWindow);
    guiSetStates(top, {GUI_INSENSITIVE, WIDGET_MAIN_WINDOW});
    guiStatus(top, GUI_STATUS_BUSY, nullptr);
    const int left = gtk_notebook_get_current_page(notebook);
    if (gtk_notebook_get_nth_page(notebook, left) == FRONTEND_WIDGET(top, WIDGET_GENERAL_PAGE))
        frontendCollectGeneralPage(top, &frontend.editCopy);

    // The mode is the page's: the Navigation page is navigation mode, every other configuration.
    GtkWidget* page = gtk_notebook_get_nth_page(notebook, static_cast<gint>(pageNumber));
    if (page == nullptr)
        FRONTEND_INTERNAL_ERROR();
    const int configuration = page != FRONTEND_WIDGET(top, WIDGET_NAVIGATION_PAGE) ? 1 : 0;
    if (configuration != frontend.configMode) {
        if (configuration) {
            controllerLeaveNavigation(frontend.windowScreen);
        } else {
            std::string failure;
            if (!enterNavigation(top, &failure)) {
                frontend.pageSwitchGuard = 1;
                if (failure.empty())
                    guiStatus(top, GUI_STATUS_DONE, nullptr);
                else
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
    if (frontend.currentInstance != nullptr) {
        GtkWidget* window = frontend.currentInstance->toplevel;
        frontendUpdateToolbar(frontend.currentInstance, configuration);
        guiSetStates(window,
                     {GUI_SENSITIVE, WIDGET_MAIN_WINDOW, GUI_GRAB_FOCUS, WIDGET_CONTROL_MENU});
        guiStatus(window, GUI_STATUS_DONE, nullptr);
    }
}

int frontendOnIdleRevertPage(void* cell) {
    const int page = *static_cast<int*>(cell);
    free(cell);
    if (frontend.currentInstance == nullptr)
        FRONTEND_INTERNAL_ERROR();
    GtkWidget* top = frontend.currentInstance->toplevel;
    GtkWidget* notebook = FRONTEND_WIDGET(top, WIDGET_CONTROL_MENU);
    gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), page);
    guiProcessPending();
    guiFlush(top);
    frontend.pageSwitchGuard = 0;
    ScreenConfig* master =
        screenFindByName(frontend.editCopy.masterDisplayName, frontend.editCopy.screens);
    if (master == nullptr)
        FRONTEND_INTERNAL_ERROR();
    frontendRefreshScreen(&frontend.editCopy, master);
    guiSetStates(top, {GUI_SENSITIVE, WIDGET_MAIN_WINDOW});
    return 0;
}
