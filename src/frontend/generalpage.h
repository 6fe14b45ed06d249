// The General page of the configuration window.
#pragma once

#include <gtk/gtk.h>

// Builds the page's root General_Page, shown, with every widget below it registered on top under
// its name and its handlers connected: the default telepointer, the GUI and Exit hot keys, the
// log destination and the switches that hold for the whole configuration. The knocking window
// and both crossing modes stay hidden; the window code still sets and reads them.
GtkWidget* formCreateGeneralPage(GtkWidget* top);
