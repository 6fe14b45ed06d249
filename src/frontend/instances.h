// The configuration window's instances, one Main_Window per master screen that needs a window:
// the window's module state, finding, releasing and making current an instance, its window state,
// and the window's end on an impossible state. Making an instance, which wires the pages to it, and
// the operations the controller calls are windowcalls.h's.
#pragma once

#include "controller/config.h"
#include "controller/frontendcalls.h"
#include "frontend/widgetnames.h"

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
    gulong pageSwitchHandler;    // Control_Menu's "switch-page" handler, blocked while the window
                                 // state turns the page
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
    // The instance frontendWindowOpenNavigation made and the state of the window before it, until
    // frontendWindowShowNavigation shows it.
    GuiInstance* navigationInstance = nullptr;
    WindowState navigationState{};
};
extern FrontendState frontend;

// The neighbour lists of both modes with their directions; the store of a direction is shared.
struct NeighbourList {
    const char* name;
    Direction direction;
};
inline constexpr NeighbourList FRONTEND_NEIGHBOUR_LISTS[] = {
    {WIDGET_CONFIGURATION_SCREENS_NORTH, DIRECTION_NORTH},
    {WIDGET_CONFIGURATION_SCREENS_EAST, DIRECTION_EAST},
    {WIDGET_CONFIGURATION_SCREENS_SOUTH, DIRECTION_SOUTH},
    {WIDGET_CONFIGURATION_SCREENS_WEST, DIRECTION_WEST},
    {WIDGET_NAVIGATION_SCREENS_NORTH, DIRECTION_NORTH},
    {WIDGET_NAVIGATION_SCREENS_EAST, DIRECTION_EAST},
    {WIDGET_NAVIGATION_SCREENS_SOUTH, DIRECTION_SOUTH},
    {WIDGET_NAVIGATION_SCREENS_WEST, DIRECTION_WEST},
};

// The display an instance's window is on: the local part of its display name, else the name.
const char* frontendInstanceDisplay(const char* displayName);

// The page numbers by the translated tab labels of Control_Menu.
const char* frontendPageLabel(uint32_t page);

// Whether cfg wants no window: gui off and the GUI hotkey exactly "none".
bool frontendWantsNoWindow(const Configuration* cfg);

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

// A state the window cannot be in: logged as "Internal error" with the line, and the program
// ends at once with status 1, without its orderly stop.
[[noreturn]] void frontendInternalError(int line);
#define FRONTEND_INTERNAL_ERROR() frontendInternalError(__LINE__)
// The named widget of top; missing: "Internal error".
GtkWidget* frontendWidget(GtkWidget* top, const char* name, int line);
#define FRONTEND_WIDGET(top, name) frontendWidget((top), (name), __LINE__)
