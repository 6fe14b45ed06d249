// The user's edits: whether what the window holds (the edit copy with what the pages show, or what
// runs, applied from it) differs from what the configuration file holds, and the window's title
// that says so with the file's name. The question before such edits would be lost is files.h's.
#pragma once

#include <gtk/gtk.h>

// What the window holds now (the edit copy with what the pages show; in navigation mode what
// runs) is what the configuration file holds: it was loaded, saved, or started from. The title
// follows.
void frontendEditsKept();
// Entering Navigation, before the edit copy is applied: once it runs, what runs holds the unsaved
// edits it holds now.
void frontendEditsApplying();
// Leaving Navigation, once the edit copy is a copy of what runs again: it holds what runs held
// unsaved. The title follows.
void frontendEditsOfRunning();
// Whether what the window holds differs from what the configuration file holds: the edit copy,
// with what the pages show; in navigation mode, what runs, when it was applied with unsaved edits.
// None while an EditsLoad lives.
bool frontendHasUnsavedEdits();
// While it lives the window is filled with a configuration that it holds as kept once filled
// (frontendEditsKept follows): what the pages show meanwhile is no edit of the user's, also to a
// close or a quit that the fill's own event handling hands on.
class EditsLoad {
  public:
    EditsLoad();
    ~EditsLoad();
    EditsLoad(const EditsLoad&) = delete;
    EditsLoad& operator=(const EditsLoad&) = delete;
};
// Whether the unsaved edits include edits that were applied (entering Navigation).
bool frontendUnsavedEditsApplied();
// The title of the current window: the configuration file's name, when there is one, before the
// program's title, and a leading "*" while there are unsaved edits.
void frontendUpdateTitle();
// Watches the configuration pages of top: after a change of one of their values, lists or rows,
// the title is brought up to date once the main loop is idle.
void frontendWatchEdits(GtkWidget* top);
