// The operations of the window's pages that the instances call: filling the window from a
// configuration, the tree's selection, the neighbour lists and the page switch.
#pragma once

#include "controller/config.h"

#include <gtk/gtk.h>

struct GuiInstance;
struct MenuTree;

// Fills instance's window from cfg for the mode (configuration 1: the configuration pages, 0: the
// Navigation page); null or the error text.
const char* frontendFillFromConfig(GuiInstance* instance, Configuration* cfg, int configuration);
// The selection callback of an instance's MenuTree; never vetoes.
int frontendOnMenuSelectionChanged(MenuTree* tree, GtkTreePath* previous, GtkTreePath* path);
// Gives the named neighbour list of top the store of its direction.
void frontendSetupNeighbourList(GtkWidget* top, const char* listName, GtkListStore* store,
                                Direction direction);
// Shows the neighbours of screen in the lists of the mode.
void frontendFillNeighbourLists(GuiInstance* instance, ScreenConfig* screen, int configuration);
// Stores the General page of top into cfg.
void frontendCollectGeneralPage(GtkWidget* top, Configuration* cfg);
// Stores the General page and, in configuration mode, the page of the tree's selected row into
// cfg; nothing without a current instance.
void frontendCollectPages(GuiInstance* instance, Configuration* cfg);
// "switch-page" of Control_Menu, with the Main_Window as data; runs before the page changes.
void frontendOnPageSwitch(GtkNotebook* notebook, gpointer page, guint pageNumber,
                          gpointer mainWindow);
