// The Servers & Screens page of the configuration window.
#pragma once

#include <gtk/gtk.h>

// Builds the page's root hbox118, shown, with every widget below it registered on top under its
// name and its handlers connected: the tree of servers and screens with the add and delete
// buttons, and notebook1 without tabs, whose page Screen_Page shows the edited screen's
// neighbour lists and options and whose page Server_Page the selected server's control and
// options. The window code brings either page forward by showing it.
GtkWidget* formCreateServersPage(GtkWidget* top);
