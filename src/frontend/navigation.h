// The Navigation page: the screen chooser that moves control by hand to the chosen screen, the go
// buttons that choose a neighbour of the current screen, and their sensitivity.
#pragma once

#include "controller/config.h"

#include <gtk/gtk.h>

struct GuiInstance;

// Fills Navigation_Menu with every screen of cfg, the master server's first, keeping the screen
// it showed; null.
const char* frontendFillNavigationMenu(GuiInstance* instance, Configuration* cfg);

// "changed" of Navigation_Menu: control moves to the chosen screen's centre; a refused switch
// puts the menu back and shows the controller's text. A screen without a way back to the master
// (configScreenHasWayBack) is refused before the controller is asked.
void frontendOnNavigationMenuChanged(GtkComboBox* menu, gpointer data);
// "clicked" of the go buttons: the selected neighbour of the direction's list is chosen.
void frontendOnNavGoNorthClicked(GtkButton* button, gpointer data);
void frontendOnNavGoEastClicked(GtkButton* button, gpointer data);
void frontendOnNavGoSouthClicked(GtkButton* button, gpointer data);
void frontendOnNavGoWestClicked(GtkButton* button, gpointer data);

// The go button of the direction is sensitive exactly while the navigation list of the
// direction, whose selection this is, has a selected row.
void frontendUpdateNavigationButtons(GtkTreeSelection* selection, Direction direction);
