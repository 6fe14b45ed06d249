// Making the window's instances, which wires every page to a new one, and the window's
// operations that the controller calls through frontendInstallCalls.
#pragma once

#include "controller/config.h"
#include "controller/frontendcalls.h"

struct GuiInstance;

// The instance of cfg's master screen, made or shared, filled from cfg; configuration says which
// mode. Null with *instance, or the error text (then *instance is null). A configuration that
// wants no window gives null and no instance.
const char* frontendCreateInstance(Configuration* cfg, int configuration, GuiInstance** instance);

// The window's parts of entering Navigation: the instance of cfg (running) made or shared and
// filled for navigation, with the state of the window before; then that instance made current,
// on the navigation page in that state, the window in navigation mode.
const char* frontendWindowOpenNavigation(Configuration* cfg);
void frontendWindowShowNavigation(Configuration* cfg);
// Leaving Navigation: the edit copy made from cfg (the running configuration) and filled into the
// configuration pages; the window in configuration mode.
void frontendWindowEditConfiguration(Configuration* cfg);

// The window's operations for frontendInstallCalls.
const FrontendCalls* frontendWindowCalls();
