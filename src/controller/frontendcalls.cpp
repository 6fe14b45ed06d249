#include "controller/frontendcalls.h"

#include "runtime/logging.h"

void warn(const char* text) {
    logEntry(logCatWarning, "frontend", __LINE__, logFormat("%s", text != nullptr ? text : ""));
}

void frontendRefreshScreen(Configuration*, ScreenConfig*) {}
