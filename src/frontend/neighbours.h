// The neighbour lists of a screen: four lists per mode, one shared store per direction, the
// add-screen popups rebuilt on every change, and the button rows that add, delete, move and go
// to a neighbour; every change goes at once into the edit copy's links.
#pragma once

#include "controller/config.h"

#include <gtk/gtk.h>

struct GuiInstance;
struct MenuTree;

// The list names of a direction (North 1, East 3, South 5, West 7); another direction is an
// "Internal error".
const char* frontendConfigurationList(Direction direction);
const char* frontendNavigationList(Direction direction);

// Gives the named neighbour list of top the store of its direction.
void frontendSetupNeighbourList(GtkWidget* top, const char* listName, GtkListStore* store,
                                Direction direction);
// Shows the neighbours of screen in the lists of the mode.
void frontendFillNeighbourLists(GuiInstance* instance, ScreenConfig* screen, int configuration);

// The tooltips of the picture buttons below the neighbour lists of top, in both modes: what
// each does.
void frontendExplainNeighbourButtons(GtkWidget* top);
// "changed" of a neighbour list's selection, the direction as data: the button row of the
// direction in configuration mode, the Nav_Go button in navigation mode.
void frontendOnNeighbourSelectionChanged(GtkTreeSelection* selection, gpointer direction);
// The delete, move and go buttons of the direction by the selected row of the configuration list
// of the selection's window.
void frontendUpdateNeighbourButtons(GtkTreeSelection* selection, Direction direction);
// The buttons of the four directions, North, East, South, West, for the lists of the mode.
void frontendUpdateAllNeighbourButtons(GuiInstance* instance, int configuration);
// 1 when a row of the named list of top is exactly name.
int frontendNeighbourListContains(GtkWidget* top, const char* listName, const char* name);
// The add-screen popup of the direction, made anew from the screens that the direction's list
// does not hold yet: the master server's first, then every other server's, each up to the first
// missing number. The add button is sensitive while the popup has an item.
void frontendBuildAddScreenMenu(GuiInstance* instance, ScreenConfig* edited, ScreenConfig* screens,
                                ServerConfig* servers, const char* masterDisplayName,
                                Direction direction);
// Links screen to the edited screen in direction, after the selected row or at the end.
void frontendAddNeighbour(ScreenConfig* screen, Direction direction);
// "activate" of an add-screen popup's item, the direction as data.
void frontendOnAddScreenMenuActivate(GtkMenuItem* item, gpointer direction);
// Unlinks the selected neighbour of the direction (a self link leaves both lists).
void frontendRemoveNeighbour(GuiInstance* instance, Direction direction);
// Moves the selected row of the list and its link one place up or down.
void frontendMoveNeighbour(GuiInstance* instance, const char* listName, Direction direction,
                           int up);
// Selects the screen's row in the tree, expanding the tree to it.
void frontendSelectScreenInTree(MenuTree* tree, ScreenConfig* screen);
// Pops up the instance's menu of the direction for a button press; 1 when it popped up.
int frontendPopupAddScreenMenu(GuiInstance* instance, GdkEventButton* event, Direction direction);
// The popup's position function: under the left edge of the button named by data.
void frontendPositionAddScreenMenu(GtkMenu* menu, gint* x, gint* y, gboolean* pushIn,
                                   gpointer buttonName);

// "clicked" of the button rows, and "button_press_event" of the add buttons.
void frontendOnAddScreenNorthClicked(GtkButton* button, gpointer data);
void frontendOnAddScreenEastClicked(GtkButton* button, gpointer data);
void frontendOnAddScreenSouthClicked(GtkButton* button, gpointer data);
void frontendOnAddScreenWestClicked(GtkButton* button, gpointer data);
gboolean frontendOnAddScreenNorthPress(GtkWidget* button, GdkEventButton* event, gpointer data);
gboolean frontendOnAddScreenEastPress(GtkWidget* button, GdkEventButton* event, gpointer data);
gboolean frontendOnAddScreenSouthPress(GtkWidget* button, GdkEventButton* event, gpointer data);
gboolean frontendOnAddScreenWestPress(GtkWidget* button, GdkEventButton* event, gpointer data);
void frontendOnDeleteScreenNorthClicked(GtkButton* button, gpointer data);
void frontendOnDeleteScreenEastClicked(GtkButton* button, gpointer data);
void frontendOnDeleteScreenSouthClicked(GtkButton* button, gpointer data);
void frontendOnDeleteScreenWestClicked(GtkButton* button, gpointer data);
void frontendOnMoveUpNorthClicked(GtkButton* button, gpointer data);
void frontendOnMoveDownNorthClicked(GtkButton* button, gpointer data);
void frontendOnMoveUpEastClicked(GtkButton* button, gpointer data);
void frontendOnMoveDownEastClicked(GtkButton* button, gpointer data);
void frontendOnMoveUpSouthClicked(GtkButton* button, gpointer data);
void frontendOnMoveDownSouthClicked(GtkButton* button, gpointer data);
void frontendOnMoveUpWestClicked(GtkButton* button, gpointer data);
void frontendOnMoveDownWestClicked(GtkButton* button, gpointer data);
void frontendOnConfigGoNorthClicked(GtkButton* button, gpointer data);
void frontendOnConfigGoEastClicked(GtkButton* button, gpointer data);
void frontendOnConfigGoSouthClicked(GtkButton* button, gpointer data);
void frontendOnConfigGoWestClicked(GtkButton* button, gpointer data);
