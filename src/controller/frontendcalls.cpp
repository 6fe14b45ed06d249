// The controller's calls of the window, forwarded to the operations the window installs, each
// with its answer for a program without the window.
#include "controller/frontendcalls.h"

#include "runtime/logging.h"

namespace {

// The table frontendInstallCalls stores; it is read on every call, so until a table is installed
// each call takes its fallback branch below.
const FrontendCalls* installed = nullptr;

// The installed operation, or null.
template <typename Operation> Operation windowCall(Operation FrontendCalls::*entry) {
    // A table that is installed but leaves this entry null also gives null here, so the caller
    // falls back exactly as with no table at all.
    return installed != nullptr ? installed->*entry : nullptr;
}

} // namespace

void frontendInstallCalls(const FrontendCalls* calls) {
    // Only the pointer is kept: a later install replaces the earlier table, and null brings every
    // call back to its fallback.
    installed = calls;
}

void warn(const char* text) {
    // With the window's operation present the text goes only to the window, and no log entry is
    // written.
    if (auto call = windowCall(&FrontendCalls::warn)) {
        call(text);
        return;
    }
    // Passing the text as a "%s" argument keeps any percent signs in it from being read as format
    // directives; a null text is logged as empty.
    logEntry(logCat.warning, "frontend", __LINE__, logFormat("%s", text != nullptr ? text : ""));
}

const char* frontendOpen(Configuration* cfg, ScreenConfig* masterScreen, int mode) {
    // The fallback answers null, which callers read as "no error text", so opening without a
    // window does not count as a failure.
    if (auto call = windowCall(&FrontendCalls::open))
        return call(cfg, masterScreen, mode);
    LOG_INFO("No configuration window to open in %s mode",
             mode == FRONTEND_NAVIGATION_MODE ? "navigation" : "configuration");
    return nullptr;
}

const char* frontendLoadConfiguration(Configuration* cfg) {
    if (auto call = windowCall(&FrontendCalls::loadConfiguration))
        return call(cfg);
    LOG_INFO("%s", "No configuration window to load the configuration into");
    return nullptr;
}

// Without a window the answer 0 reports that the user did not give the waits up.
int frontendSetBusy(int busy) {
    if (auto call = windowCall(&FrontendCalls::setBusy))
        return call(busy);
    return 0;
}

const char* frontendAdopt(Configuration* cfg, Configuration* previous, int mode) {
    if (auto call = windowCall(&FrontendCalls::adopt))
        return call(cfg, previous, mode);
    return nullptr;
}

int frontendShowStartError(const char* text) {
    if (auto call = windowCall(&FrontendCalls::showStartError))
        return call(text);
    return 0;
}

void frontendSetConfigurationFile(const char* path) {
    if (auto call = windowCall(&FrontendCalls::setConfigurationFile))
        call(path);
}

int frontendShowError(const char* text) {
    if (auto call = windowCall(&FrontendCalls::showError))
        return call(text);
    // The error still reaches the log when no window can show it; the 0 tells the caller it was
    // not shown.
    LOG_INFO("No configuration window to show the error: %s", text != nullptr ? text : "");
    return 0;
}

void frontendFree() {
    if (auto call = windowCall(&FrontendCalls::free))
        call();
}

const char* frontendOpenNavigation(Configuration* cfg) {
    if (auto call = windowCall(&FrontendCalls::openNavigation))
        return call(cfg);
    return nullptr;
}

void frontendShowNavigation(Configuration* cfg) {
    if (auto call = windowCall(&FrontendCalls::showNavigation))
        call(cfg);
}

void frontendCloseConfiguration(Configuration* cfg) {
    if (auto call = windowCall(&FrontendCalls::closeConfiguration))
        call(cfg);
}

void frontendEditConfiguration(Configuration* cfg) {
    if (auto call = windowCall(&FrontendCalls::editConfiguration))
        call(cfg);
}

void frontendRefreshScreen(Configuration* cfg, ScreenConfig* screen) {
    if (auto call = windowCall(&FrontendCalls::refreshScreen))
        call(cfg, screen);
}

void frontendSetWindowState(uint32_t flags, const WindowState* state) {
    if (auto call = windowCall(&FrontendCalls::setWindowState))
        call(flags, state);
}

void frontendGetWindowState(uint32_t flags, WindowState* state) {
    if (auto call = windowCall(&FrontendCalls::getWindowState))
        call(flags, state);
}

// Answering 0 without a window means hotkeys and crossing are treated as on.
int frontendIsConfigMode() {
    if (auto call = windowCall(&FrontendCalls::isConfigMode))
        return call();
    return 0;
}

int frontendIsShown() {
    if (auto call = windowCall(&FrontendCalls::isShown))
        return call();
    return 0;
}

void frontendShow() {
    if (auto call = windowCall(&FrontendCalls::show)) {
        call();
        return;
    }
    LOG_INFO("%s", "No configuration window to show");
}

// Without a window nothing is hidden and no question is asked, so the answer is 0.
int frontendHide() {
    if (auto call = windowCall(&FrontendCalls::hide))
        return call();
    LOG_INFO("%s", "No configuration window to hide");
    return 0;
}
