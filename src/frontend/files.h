// The main window's button box: loading a configuration file into the edit copy, saving the edit
// copy (and asking to before unsaved edits would be lost), hiding the window (for a while with a
// GUI hotkey, for good without one) and quitting; and the end of the program when the user closes
// the window.
#pragma once

#include "controller/config.h"

#include <gtk/gtk.h>

// "clicked" of Load_Button: a file chosen and read into a new edit copy, which keeps the master
// display of the one before and gains the master server from the live display when the file
// lacks it. Every error is shown and leaves the edit copy as it was.
void frontendOnLoadClicked(GtkButton* button, gpointer data);
// Writes cfg, collected from the pages first in configuration mode, to path; without a path (or
// with an empty one) the user chooses one, which becomes the configuration file's path once the
// file is written there. Null when written or when the user chose nothing (*written, when given,
// tells which), else the error text.
const char* frontendSave(const char* path, Configuration* cfg, bool* written = nullptr);
// Saves as Save_Button does, the edit copy (in navigation mode what runs): to the configuration
// file, or to one the user chooses while there is none; the status bar says where it was saved,
// or the error is shown and the status bar says it was not saved. True when written.
bool frontendSaveEdits(GtkWidget* top);
// What unsaved edits would be lost to.
enum class EditsLostTo { QUITTING, LOADING };
// Asks before unsaved edits would be lost to action, when there are any (saying so when they were
// applied): Save writes them as Save does, Discard lets them go. True when the caller may go on,
// false when the edits stay (the user cancelled, or the save wrote nothing).
bool frontendLetEditsGo(EditsLostTo action);
// "clicked" of Save_As_Button (always asks for the file) and Save_Button (asks only while no
// file has been loaded or saved).
void frontendOnSaveAsClicked(GtkButton* button, gpointer data);
void frontendOnSaveClicked(GtkButton* button, gpointer data);

// The window's hide operation, also the GUI hotkey's: with a GUI hotkey the window only hides;
// without one the user is asked first, and OK closes the window for good while the program runs
// on. 1 when hidden, 0 when the user kept the window (or there is none).
int frontendHideWindow();
// "clicked" of Hide_Button.
void frontendHide(GtkButton* button, gpointer data);
// "clicked" of Quit_Button: stops the program without a message (status 0), once the user let
// unsaved edits go.
void frontendQuit(GtkButton* button, gpointer data);
// "delete-event" of Main_Window, the window manager's close: with unsaved edits the user is asked
// first, and Cancel keeps the window (TRUE).
gboolean frontendOnMainDelete(GtkWidget* window, GdkEvent* event, gpointer data);
// "destroy" of Main_Window: the user closing the current window quits; a form the window code
// ends (guiDestroyForm), or another window, does not.
void frontendOnMainDestroy(GtkWidget* window, gpointer data);
