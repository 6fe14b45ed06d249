#include "controller/frontendcalls.h"

#include "runtime/logging.h"

void warn(const char* text) {
    logEntry(logCatWarning, "frontend", __LINE__, logFormat("%s", text != nullptr ? text : ""));
}

const char* frontendOpen(Configuration*, ScreenConfig*, int mode) {
    LOG_INFO("No configuration window to open in %s mode",
             mode == FRONTEND_NAVIGATION_MODE ? "navigation" : "configuration");
    return nullptr;
}

const char* frontendLoadConfiguration(Configuration*) {
    LOG_INFO("%s", "No configuration window to load the configuration into");
    return nullptr;
}

int frontendShowError(const char* text) {
    LOG_INFO("No configuration window to show the error: %s", text != nullptr ? text : "");
    return 0;
}

void frontendFree() {}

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
