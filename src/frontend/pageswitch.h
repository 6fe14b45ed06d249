// Switching the pages of Control_Menu, which switches the window's mode: entering the Navigation
// page applies the edit copy as the running configuration (the configuration that ran kept as a
// backup and run again when a later step fails), leaving it copies the running configuration for
// editing; after a failed apply the notebook is turned back from an idle call.
#pragma once

#include "frontend/pages.h"

// Priority of the idle call that turns the notebook back: after the page change the failed
// switch still makes, and after the toolkit's redraws.
constexpr int FRONTEND_REVERT_PRIORITY = 200;

// Idle callback: cell is a heap int with the number of the page to show again, freed here. The
// switch it makes passes the guard, which it then lifts. Returns 0.
int frontendOnIdleRevertPage(void* cell);
