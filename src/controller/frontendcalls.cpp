#include "controller/frontendcalls.h"

#include "runtime/logging.h"

void warn(const char* text) {
    logEntry(logCatWarning, "frontend", __LINE__, logFormat("%s", text != nullptr ? text : ""));
}

void frontendRefreshScreen(Configuration*, ScreenConfig*) {}

void frontendSetWindowState(uint32_t, const WindowState*) {}

int frontendIsConfigMode() {
    return 0;
}

int frontendIsShown() {
    return 0;
}

void frontendShow() {
    LOG_INFO("%s", "No configuration window to show");
}

int frontendHide() {
    LOG_INFO("%s", "No configuration window to hide");
    return 0;
}
