// The configuration window's instances, one Main_Window per master screen that needs a window, the
// window's module state, the operations the controller calls, and the window's end on an
// impossible state.
#pragma once

#include "controller/config.h"
#include "controller/frontendcalls.h"

#include <gtk/gtk.h>

struct MenuTree;

// The window of one master display screen; plain record.
struct GuiInstance {
    GuiInstance* next;
    GuiInstance* previous;       // the head's is the tail
    char* displayName;           // the master screen's canonicalName, owned
    GtkWidget* toplevel;         // the Main_Window form
    int refCount;                // configurations whose masterScreen holds it in guiInstance
    MenuTree* menuTree;          // the controller of Configuration_Menu
    int needsFill;               // 1 until the first fill of the tree in configuration mode
    GtkWidget* addScreenMenu[4]; // popups of Add_Screen_North, _East, _South, _West; null: none
};

// What the window keeps for the program: one record, which this unit owns.
struct FrontendState {
    GuiInstance* currentInstance = nullptr; // what every window operation acts on; null: no window
    GuiInstance* guiInstances = nullptr;    // every instance
    ScreenConfig* windowScreen = nullptr;   // the master screen the window stands on
    ScreenConfig* editedScreen = nullptr;   // the screen the Screen_Page shows
    int configMode = 0;                     // 1 configuration mode, 0 navigation mode
    int guiShown = 0;                       // 1 while the window is meant to be visible
    int pageSwitchGuard = 0;                // set while a failed apply turns the notebook back
    char* configFilePath = nullptr;         // the file last loaded or saved, owned; null: none
    Configuration editCopy{};              // what the configuration pages edit; empty in navigation
                                           // mode
    GtkListStore* neighbourStores[4] = {}; // North, East, South, West: a text and a pointer column
    GtkWidget* addServerDialog = nullptr;  // the add-server dialog while it runs
};
extern FrontendState frontend;

// The page numbers by the translated tab labels of Control_Menu.
const char* frontendPageLabel(uint32_t page);

// Whether cfg wants no window: gui off and the GUI hotkey exactly "none".
bool frontendWantsNoWindow(const Configuration* cfg);

// The instance of cfg's master screen, made or shared, filled from cfg; configuration says which
// mode. Null with *instance, or the error text (then *instance is null). A configuration that
// wants no window gives null and no instance.
const char* frontendCreateInstance(Configuration* cfg, int configuration, GuiInstance** instance);
// One reference less; the last one frees the window and the record.
void frontendReleaseInstance(GuiInstance* instance);
// Makes instance (null: none) current on screen, its display the toolkit's default.
void frontendSetCurrentInstance(GuiInstance* instance, ScreenConfig* screen);
// Releases the instance cfg's master screen holds.
void frontendCloseConfigGui(Configuration* cfg);
// Idle callback: frontendCloseConfigGui and configFree of the Configuration; 0, so it runs once.
int frontendOnIdleFreeConfig(void* cfg);
// The instance the widget belongs to (an add-screen menu's for a menu or menu item).
GuiInstance* frontendFindInstance(GtkWidget* widget);
void frontendInstanceGetWindowState(GuiInstance* instance, uint32_t flags, WindowState* state);
void frontendInstanceSetWindowState(GuiInstance* instance, uint32_t flags,
                                    const WindowState* state);
// The file buttons in configuration mode, the Hide button in navigation mode.
void frontendUpdateToolbar(GuiInstance* instance, int configuration);

// The window's operations for frontendInstallCalls.
const FrontendCalls* frontendWindowCalls();

// A state the window cannot be in: logged as "Internal error" with the line, and the program
// ends at once with status 1, without its orderly stop.
[[noreturn]] void frontendInternalError(int line);
#define FRONTEND_INTERNAL_ERROR() frontendInternalError(__LINE__)
// The named widget of top; missing: "Internal error".
GtkWidget* frontendWidget(GtkWidget* top, const char* name, int line);
#define FRONTEND_WIDGET(top, name) frontendWidget((top), (name), __LINE__)
