// The Servers & Screens page: the tree of the edit copy's servers with their screens, the
// Server_Page and Screen_Page filled from the selected row and read back into the edit copy,
// adding and deleting screens and servers, and the screen's own telepointer switches.
#pragma once

#include "controller/config.h"

#include <gtk/gtk.h>

struct GuiInstance;
struct MenuTree;

// The configuration pages of the instance's window filled from cfg: the General page and the
// tree, whose rows hold cfg's records (the edit copy's for the running configuration). Null or
// the error text.
const char* frontendFillServersPage(GuiInstance* instance, Configuration* cfg);
// The Server_Page or Screen_Page of the row at path read into the record of the same name in cfg.
void frontendCollectOptionPage(GtkTreePath* path, Configuration* cfg);
// Stores the General page and, in configuration mode, the page of the tree's selected row into
// cfg; nothing without a current instance.
void frontendCollectPages(GuiInstance* instance, Configuration* cfg);
// The selection callback of an instance's MenuTree; never vetoes.
int frontendOnMenuSelectionChanged(MenuTree* tree, GtkTreePath* previous, GtkTreePath* path);

// "clicked" of Add_Button and Delete_Button.
void frontendOnAddClicked(GtkButton* button, gpointer data);
void frontendOnDeleteClicked(GtkButton* button, gpointer data);
// The screen's own telepointer switches (after their sensitivity handlers) and label type.
void frontendOnScreenHeightSpecifiedToggled(GtkToggleButton* button, gpointer data);
void frontendOnScreenLabelSpecifiedToggled(GtkToggleButton* button, gpointer data);
void frontendOnScreenForegroundSpecifiedToggled(GtkToggleButton* button, gpointer data);
void frontendOnScreenBackgroundSpecifiedToggled(GtkToggleButton* button, gpointer data);
void frontendOnScreenLabelTypeChanged(GtkComboBox* combo, gpointer data);
