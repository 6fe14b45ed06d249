// The About page of the configuration window.
#pragma once

#include <gtk/gtk.h>

// Builds the page's root About_Page, shown, with every widget below it registered on top under
// its name: the head with the two logos and the scrolled table of product information, whose
// values show the placeholder until formFillAboutPage fills them. The page has no handlers.
GtkWidget* formCreateAboutPage(GtkWidget* top);

// Fills the About page of top from the installation (program, version and revision, platform,
// copyright, manual, website, support) and lets its table's scroll bars come and go with the
// text. The window code calls it once for each new window.
void formFillAboutPage(GtkWidget* top);
