// Switching the pages of Control_Menu, which switches the window's mode: entering the Navigation
// page hands the edit copy to controllerEnterNavigation, leaving it calls
// controllerLeaveNavigation; after a failed apply the notebook is turned back from an idle call.
// The window's parts of both, which the controller calls through the window's calls, are
// windowcalls.h's.
#pragma once

#include "controller/config.h"

#include <gtk/gtk.h>

// "switch-page" of Control_Menu, with the Main_Window as data; runs before the page changes.
void frontendOnPageSwitch(GtkNotebook* notebook, gpointer page, guint pageNumber,
                          gpointer mainWindow);

// Priority of the idle call that turns the notebook back: after the page change the failed
// switch still makes, and after the toolkit's redraws.
constexpr int FRONTEND_REVERT_PRIORITY = 200;

// Idle callback: cell is a heap int with the number of the page to show again, freed here. The
// switch it makes passes the guard, which it then lifts. Returns 0.
int frontendOnIdleRevertPage(void* cell);
