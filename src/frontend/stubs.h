// The window's signal handlers as the forms connect them, standing in until the window's logic
// takes their place: each logs its name. A plain list of small functions, one per handler.
#pragma once

#include <gtk/gtk.h>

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
