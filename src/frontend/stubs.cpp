// Stand-ins for the window's signal handlers.
#include "frontend/stubs.h"

#include "runtime/logging.h"

namespace {

// Every stub funnels its own name through here, so each signal that fires leaves one info line
// naming its handler. No widget, event or user data is read, and the name goes in as a %s argument
// rather than as the format.
void ran(const char* handler) {
    LOG_INFO("%s: no window logic yet", handler);
}

} // namespace

// The parameters are left unnamed because no stub uses the button or the user data that the
// connection supplies.
void frontendOnAddClicked(GtkButton*, gpointer) {
    ran("frontendOnAddClicked");
}

void frontendOnDeleteClicked(GtkButton*, gpointer) {
    ran("frontendOnDeleteClicked");
}

// Each list's add button has two stubs: this one for clicked, and the press handler below for
// mouse presses.
void frontendOnAddScreenNorthClicked(GtkButton*, gpointer) {
    ran("frontendOnAddScreenNorthClicked");
}

// Without the menu the press goes on to the button.
gboolean frontendOnAddScreenNorthPress(GtkWidget*, GdkEventButton*, gpointer) {
    ran("frontendOnAddScreenNorthPress");
    // FALSE leaves the event unhandled, so GTK goes on to the button's own press handling and its
    // clicked handler can still run after the release.
    return FALSE;
}

void frontendOnDeleteScreenNorthClicked(GtkButton*, gpointer) {
    ran("frontendOnDeleteScreenNorthClicked");
}

void frontendOnMoveUpNorthClicked(GtkButton*, gpointer) {
    ran("frontendOnMoveUpNorthClicked");
}

void frontendOnMoveDownNorthClicked(GtkButton*, gpointer) {
    ran("frontendOnMoveDownNorthClicked");
}

void frontendOnConfigGoNorthClicked(GtkButton*, gpointer) {
    ran("frontendOnConfigGoNorthClicked");
}

void frontendOnAddScreenEastClicked(GtkButton*, gpointer) {
    ran("frontendOnAddScreenEastClicked");
}

// Without the menu the press goes on to the button.
gboolean frontendOnAddScreenEastPress(GtkWidget*, GdkEventButton*, gpointer) {
    ran("frontendOnAddScreenEastPress");
    return FALSE;
}

void frontendOnDeleteScreenEastClicked(GtkButton*, gpointer) {
    ran("frontendOnDeleteScreenEastClicked");
}

void frontendOnMoveUpEastClicked(GtkButton*, gpointer) {
    ran("frontendOnMoveUpEastClicked");
}

void frontendOnMoveDownEastClicked(GtkButton*, gpointer) {
    ran("frontendOnMoveDownEastClicked");
}

void frontendOnConfigGoEastClicked(GtkButton*, gpointer) {
    ran("frontendOnConfigGoEastClicked");
}

void frontendOnAddScreenSouthClicked(GtkButton*, gpointer) {
    ran("frontendOnAddScreenSouthClicked");
}

// Without the menu the press goes on to the button.
gboolean frontendOnAddScreenSouthPress(GtkWidget*, GdkEventButton*, gpointer) {
    ran("frontendOnAddScreenSouthPress");
    return FALSE;
}

void frontendOnDeleteScreenSouthClicked(GtkButton*, gpointer) {
    ran("frontendOnDeleteScreenSouthClicked");
}

void frontendOnMoveUpSouthClicked(GtkButton*, gpointer) {
    ran("frontendOnMoveUpSouthClicked");
}

void frontendOnMoveDownSouthClicked(GtkButton*, gpointer) {
    ran("frontendOnMoveDownSouthClicked");
}

void frontendOnConfigGoSouthClicked(GtkButton*, gpointer) {
    ran("frontendOnConfigGoSouthClicked");
}

void frontendOnAddScreenWestClicked(GtkButton*, gpointer) {
    ran("frontendOnAddScreenWestClicked");
}

// Without the menu the press goes on to the button.
gboolean frontendOnAddScreenWestPress(GtkWidget*, GdkEventButton*, gpointer) {
    ran("frontendOnAddScreenWestPress");
    return FALSE;
}

void frontendOnDeleteScreenWestClicked(GtkButton*, gpointer) {
    ran("frontendOnDeleteScreenWestClicked");
}

void frontendOnMoveUpWestClicked(GtkButton*, gpointer) {
    ran("frontendOnMoveUpWestClicked");
}

void frontendOnMoveDownWestClicked(GtkButton*, gpointer) {
    ran("frontendOnMoveDownWestClicked");
}

void frontendOnConfigGoWestClicked(GtkButton*, gpointer) {
    ran("frontendOnConfigGoWestClicked");
}

// The screen's label, height, foreground and background switches each get their own toggled stub,
// so the log shows which switch changed.
void frontendOnScreenLabelSpecifiedToggled(GtkToggleButton*, gpointer) {
    ran("frontendOnScreenLabelSpecifiedToggled");
}

// Kept apart from frontendOnLabelTypeChanged: this one is for the edited screen's label type, the
// other for the General page's default telepointer.
void frontendOnScreenLabelTypeChanged(GtkComboBox*, gpointer) {
    ran("frontendOnScreenLabelTypeChanged");
}

void frontendOnScreenHeightSpecifiedToggled(GtkToggleButton*, gpointer) {
    ran("frontendOnScreenHeightSpecifiedToggled");
}

void frontendOnScreenForegroundSpecifiedToggled(GtkToggleButton*, gpointer) {
    ran("frontendOnScreenForegroundSpecifiedToggled");
}

void frontendOnScreenBackgroundSpecifiedToggled(GtkToggleButton*, gpointer) {
    ran("frontendOnScreenBackgroundSpecifiedToggled");
}

void frontendOnLabelTypeChanged(GtkComboBox*, gpointer) {
    ran("frontendOnLabelTypeChanged");
}

// Stands for the picture-only log file button, registered as button85, whose tooltip is set when a
// window is made.
void frontendOnLogFileClicked(GtkButton*, gpointer) {
    ran("frontendOnLogFileClicked");
}
