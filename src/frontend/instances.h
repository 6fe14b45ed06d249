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

// The module state of the window, one set for the program.
extern GuiInstance* currentInstance; // what every window operation acts on; null: no window
extern GuiInstance* guiInstances;    // every instance
extern ScreenConfig* windowScreen;   // the master screen the window stands on
extern ScreenConfig* editedScreen;   // the screen the Screen_Page shows
extern int configMode;               // 1 configuration mode, 0 navigation mode
extern int guiShown;                 // 1 while the window is meant to be visible
extern int pageSwitchGuard;          // set while a failed apply turns the notebook back
extern char* configFilePath;         // the file last loaded or saved, owned; null: none
extern Configuration editCopy;       // what the configuration pages edit; empty in navigation mode
extern GtkListStore* neighbourStores[4]; // North, East, South, West: a text and a pointer column
extern GtkWidget* addServerDialog;       // the add-server dialog while it runs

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
