// The window's signal handlers as the forms connect them, standing in until the window's logic
// takes their place: each logs its name, and a few already do what little they can without it.
// A plain list of small functions, one per handler.
#pragma once

#include <gtk/gtk.h>

// "clicked" of Hide_Button: the controller's hide call, as the GUI hotkey makes it.
void frontendHide(GtkButton* button, gpointer data);
// "clicked" of Load_Button, Save_Button and Save_As_Button.
void frontendOnLoadClicked(GtkButton* button, gpointer data);
void frontendOnSaveClicked(GtkButton* button, gpointer data);
void frontendOnSaveAsClicked(GtkButton* button, gpointer data);
// "clicked" of Quit_Button: stops the program without a message (status 0).
void frontendQuit(GtkButton* button, gpointer data);
// "destroy" of Main_Window: a window the user closed (not ended by guiDestroyForm) quits.
void frontendOnMainDestroy(GtkWidget* window, gpointer data);

// "clicked" of the Navigation page's go buttons and "changed" of its screen chooser.
void frontendOnNavGoNorthClicked(GtkButton* button, gpointer data);
void frontendOnNavGoEastClicked(GtkButton* button, gpointer data);
void frontendOnNavGoSouthClicked(GtkButton* button, gpointer data);
void frontendOnNavGoWestClicked(GtkButton* button, gpointer data);
void frontendOnNavigationMenuChanged(GtkComboBox* menu, gpointer data);

// The add-server dialog: "toggled" of both radio buttons, "changed" of the name entry.
void frontendOnScreensModeToggled(GtkToggleButton* button, gpointer data);
void frontendOnNewDisplayNameChanged(GtkEditable* entry, gpointer data);
