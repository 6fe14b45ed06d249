// Switching the pages of Control_Menu, which switches the window's mode: entering the Navigation
// page hands the edit copy to controllerEnterNavigation, leaving it calls
// controllerLeaveNavigation; after a failed apply the notebook is turned back from an idle call.
// The window's parts of both, which the controller calls through the window's calls.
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

// The window's parts of entering Navigation: the instance of cfg (running) made or shared and
// filled for navigation, with the state of the window before; then that instance made current,
// on the navigation page in that state, the window in navigation mode.
const char* frontendWindowOpenNavigation(Configuration* cfg);
void frontendWindowShowNavigation(Configuration* cfg);
// Leaving Navigation: the edit copy made from cfg (the running configuration) and filled into the
// configuration pages; the window in configuration mode.
void frontendWindowEditConfiguration(Configuration* cfg);
