// The configuration window's form "Main_Window": the notebook Control_Menu with its four pages,
// the button box and the status bar, and the Navigation page; and the registration of the
// window's forms with the toolkit layer.
#pragma once

#include <gtk/gtk.h>

// Builds Main_Window with every widget of its pages made, registered under its name, shown
// (the window itself and the hidden groups excepted) and connected; returns it unshown.
GtkWidget* formCreateMainForm();

// Gives the form registry the constructors of "Main_Window" and "Add_New_Display_Name"; called
// once at start-up, before the first form is opened.
void frontendRegisterForms();
