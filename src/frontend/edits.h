// The user's edits of the configuration pages: whether the edit copy differs from what was last
// loaded, saved or applied, and the window's title that says so with the file's name. The
// question before such edits would be lost is files.h's.
#pragma once

#include <gtk/gtk.h>

// What the edit copy holds now, with what the pages show, is what was last loaded, saved or
// applied; the title follows.
void frontendEditsKept();
// Whether the edit copy, with what the pages show, differs from what was last loaded, saved or
// applied; never in navigation mode, where the edit copy runs.
bool frontendHasUnsavedEdits();
// The title of the current window: the configuration file's name, when there is one, before the
// program's title, and a leading "*" while there are unsaved edits.
void frontendUpdateTitle();
// Watches the configuration pages of top: after a change of one of their values, lists or rows,
// the title is brought up to date once the main loop is idle.
void frontendWatchEdits(GtkWidget* top);
