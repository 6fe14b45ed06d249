// The form "Add_New_Display_Name": the dialog Add_Display_Name in which the user names a new X
// Window server and says how many screens it has.
#pragma once

#include <gtk/gtk.h>

// Builds the dialog with its widgets made, registered under their names, shown and connected;
// returns it unshown. Its parent and modality are the caller's.
GtkWidget* formCreateAddServerDialog();
