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

// The add-server dialog: "toggled" of both radio buttons, "changed" of the name entry.
void frontendOnScreensModeToggled(GtkToggleButton* button, gpointer data);
void frontendOnNewDisplayNameChanged(GtkEditable* entry, gpointer data);

// The Servers & Screens page: "clicked" of Add_Button and Delete_Button.
void frontendOnAddClicked(GtkButton* button, gpointer data);
void frontendOnDeleteClicked(GtkButton* button, gpointer data);
// The button rows of the four neighbour lists: add ("clicked" from the keyboard, and every
// mouse press, which opens the add-screen menu), delete, move up, move down and go.
void frontendOnAddScreenNorthClicked(GtkButton* button, gpointer data);
gboolean frontendOnAddScreenNorthPress(GtkWidget* button, GdkEventButton* event, gpointer data);
void frontendOnDeleteScreenNorthClicked(GtkButton* button, gpointer data);
void frontendOnMoveUpNorthClicked(GtkButton* button, gpointer data);
void frontendOnMoveDownNorthClicked(GtkButton* button, gpointer data);
void frontendOnConfigGoNorthClicked(GtkButton* button, gpointer data);
void frontendOnAddScreenEastClicked(GtkButton* button, gpointer data);
gboolean frontendOnAddScreenEastPress(GtkWidget* button, GdkEventButton* event, gpointer data);
void frontendOnDeleteScreenEastClicked(GtkButton* button, gpointer data);
void frontendOnMoveUpEastClicked(GtkButton* button, gpointer data);
void frontendOnMoveDownEastClicked(GtkButton* button, gpointer data);
void frontendOnConfigGoEastClicked(GtkButton* button, gpointer data);
void frontendOnAddScreenSouthClicked(GtkButton* button, gpointer data);
gboolean frontendOnAddScreenSouthPress(GtkWidget* button, GdkEventButton* event, gpointer data);
void frontendOnDeleteScreenSouthClicked(GtkButton* button, gpointer data);
void frontendOnMoveUpSouthClicked(GtkButton* button, gpointer data);
void frontendOnMoveDownSouthClicked(GtkButton* button, gpointer data);
void frontendOnConfigGoSouthClicked(GtkButton* button, gpointer data);
void frontendOnAddScreenWestClicked(GtkButton* button, gpointer data);
gboolean frontendOnAddScreenWestPress(GtkWidget* button, GdkEventButton* event, gpointer data);
void frontendOnDeleteScreenWestClicked(GtkButton* button, gpointer data);
void frontendOnMoveUpWestClicked(GtkButton* button, gpointer data);
void frontendOnMoveDownWestClicked(GtkButton* button, gpointer data);
void frontendOnConfigGoWestClicked(GtkButton* button, gpointer data);
// The screen's telepointer options: the switches of its label, height and colours (run after
// the switch has made its value sensitive or not) and the label type.
void frontendOnScreenLabelSpecifiedToggled(GtkToggleButton* button, gpointer data);
void frontendOnScreenLabelTypeChanged(GtkComboBox* combo, gpointer data);
void frontendOnScreenHeightSpecifiedToggled(GtkToggleButton* button, gpointer data);
void frontendOnScreenForegroundSpecifiedToggled(GtkToggleButton* button, gpointer data);
void frontendOnScreenBackgroundSpecifiedToggled(GtkToggleButton* button, gpointer data);

// The General page: "changed" of the default telepointer's label type, "clicked" of the log
// file button.
void frontendOnLabelTypeChanged(GtkComboBox* combo, gpointer data);
void frontendOnLogFileClicked(GtkButton* button, gpointer data);
