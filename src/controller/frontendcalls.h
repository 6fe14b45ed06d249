// What the controller asks of the configuration window. The window's library installs the
// operations at start-up; until then, and in programs without the window, each call only logs or
// answers that there is no window.
#pragma once

#include "framework/windowmode.h"

#include <cstdint>

// A non-fatal warning for the user: a log entry on the warning category, shown by the window
// when it has one.
void warn(const char* text);

struct Configuration;
struct ScreenConfig;
// The two modes the window opens in.
enum FrontendMode : int {
    FRONTEND_CONFIGURATION_MODE = 0, // the configuration pages; hotkeys and crossing off
    FRONTEND_NAVIGATION_MODE = 1,    // the navigation page; hotkeys and crossing on
};
// Opens the window of cfg on its master screen in mode; null or the error text.
const char* frontendOpen(Configuration* cfg, ScreenConfig* masterScreen, int mode);
// Gives the window its own copy of cfg to edit; null or the error text.
const char* frontendLoadConfiguration(Configuration* cfg);
// At start-up, while the configuration's servers are connected: the window, opened before, shown
// and unusable with the busy cursor but for its Cancel (1), or usable again (0). Meanwhile the
// user may give the waits for the servers up (Cancel, Escape, the window manager's close): made
// usable again it answers 1 when the user did, else 0.
int frontendSetBusy(int busy);
// At start-up, once cfg runs in place of previous, whose window was opened before the servers were
// connected: that window becomes cfg's, in mode; null or the error text.
const char* frontendAdopt(Configuration* cfg, Configuration* previous, int mode);
// Shows text in an error dialog of its own on the master display when the program ends before
// its window exists; 0 when nothing can show it.
int frontendShowStartError(const char* text);
// The configuration file the window's configuration was read from, given on the command line:
// the title names it and Save writes it. Nothing while there is no window.
void frontendSetConfigurationFile(const char* path);
// Shows text as an error in the window; 0 when there is no window to show it.
int frontendShowError(const char* text);
// Frees the window and what it holds.
void frontendFree();

// Entering Navigation, cfg running: its window (made or shared) filled for navigation, shown by
// frontendShowNavigation once the hotkeys are in place; null or the error text. Without a window,
// or when cfg wants none, null.
const char* frontendOpenNavigation(Configuration* cfg);
// The window frontendOpenNavigation made the current one, on the navigation page, in the size and
// mode of the window before, showing where control is; the window in navigation mode.
void frontendShowNavigation(Configuration* cfg);
// The window's reference that cfg's master screen holds given back.
void frontendCloseConfiguration(Configuration* cfg);
// Leaving Navigation: the window's own copy of cfg, the running configuration, on the
// configuration pages; the window in configuration mode.
void frontendEditConfiguration(Configuration* cfg);

// Shows that screen of cfg is now current; nothing until the window exists.
void frontendRefreshScreen(Configuration* cfg, ScreenConfig* screen);

// How the window stands: the mode, the page and the size, each read or written only when the
// flags of an operation name it.
enum WindowPage : uint32_t {
    PAGE_SERVERS_AND_SCREENS = 1,
    PAGE_NAVIGATION = 2,
    PAGE_GENERAL = 3,
    PAGE_ABOUT = 4,
};
enum WindowStateFlags : uint32_t {
    WINDOW_STATE_MODE = 2,
    WINDOW_STATE_PAGE = 4,
    WINDOW_STATE_SIZE = 8,
    WINDOW_STATE_ALL = ~0u,
};
struct WindowState {
    uint32_t mode;  // WindowMode
    uint32_t page;  // WindowPage
    uint32_t width; // pixels
    uint32_t height;
};
// Sets the fields of state that flags name; nothing while there is no window.
void frontendSetWindowState(uint32_t flags, const WindowState* state);
// Fills the fields of state that flags name; nothing while there is no window.
void frontendGetWindowState(uint32_t flags, WindowState* state);
// Whether a configuration page is shown (hotkeys and crossing are then off); 0 while there is no
// window.
int frontendIsConfigMode();
// Whether the window is shown; 0 while there is none.
int frontendIsShown();
// Shows the window; hides it, giving the answer of the question it may ask (which callers may
// ignore).
void frontendShow();
int frontendHide();

// The window's operations behind the calls above; a null entry keeps the call's answer for a
// program without the window.
struct FrontendCalls {
    void (*warn)(const char* text);
    const char* (*open)(Configuration* cfg, ScreenConfig* masterScreen, int mode);
    const char* (*loadConfiguration)(Configuration* cfg);
    int (*showError)(const char* text);
    void (*free)();
    void (*refreshScreen)(Configuration* cfg, ScreenConfig* screen);
    void (*setWindowState)(uint32_t flags, const WindowState* state);
    void (*getWindowState)(uint32_t flags, WindowState* state);
    int (*isConfigMode)();
    int (*isShown)();
    void (*show)();
    int (*hide)();
    const char* (*openNavigation)(Configuration* cfg);
    void (*showNavigation)(Configuration* cfg);
    void (*closeConfiguration)(Configuration* cfg);
    void (*editConfiguration)(Configuration* cfg);
    int (*setBusy)(int busy);
    const char* (*adopt)(Configuration* cfg, Configuration* previous, int mode);
    int (*showStartError)(const char* text);
    void (*setConfigurationFile)(const char* path);
};
// Makes calls (which must outlive every call; null: none) the window's operations.
void frontendInstallCalls(const FrontendCalls* calls);
