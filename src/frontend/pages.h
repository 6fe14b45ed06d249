// Filling the window from a configuration: the configuration pages or the Navigation page, by
// mode.
#pragma once

#include "controller/config.h"

struct GuiInstance;

// Fills instance's window from cfg for the mode (configuration 1: the configuration pages, 0: the
// Navigation page); null or the error text.
const char* frontendFillFromConfig(GuiInstance* instance, Configuration* cfg, int configuration);
