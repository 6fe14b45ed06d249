// Filling the window from a configuration, by mode.
#include "frontend/pages.h"

#include "frontend/navigation.h"
#include "frontend/servers.h"

const char* frontendFillFromConfig(GuiInstance* instance, Configuration* cfg, int configuration) {
    if (!configuration)
        return frontendFillNavigationMenu(instance, cfg);
    return frontendFillServersPage(instance, cfg);
}
