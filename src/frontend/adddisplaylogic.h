// The add-server dialog's logic: the state of the typed display name, the two ways of counting
// the new server's screens, and the run that adds the server with all its screens to the edit
// copy and the tree, or nothing at all.
#pragma once

#include "runtime/bound.h"

#include <gtk/gtk.h>

struct GuiInstance;

// "changed" of New_Display_Name: the name's state into Display_Name_Syntax_State, and
// Add_New_Display_Name sensitive only for an acceptable name. Without a dialog, "Internal error".
void frontendOnNewDisplayNameChanged(GtkEditable* entry, gpointer data);
// "toggled" of both radio buttons: Number_Of_Screens sensitive only while the count is typed.
// Without a dialog, or with a choice of no known label, "Internal error".
void frontendOnScreensModeToggled(GtkToggleButton* button, gpointer data);

// How long a look-up of the new server's screens waits for the server: 10 s.
extern TimeBound ADD_SERVER_LOOK_UP;
// Runs the modal add-server dialog over instance's window. The add button makes the server and
// its screens in the edit copy and appends their rows to the tree, the server's row selected once
// the toolkit is idle; any failure leaves both as they were and is shown once the dialog is gone.
void frontendRunAddServerDialog(GuiInstance* instance);
