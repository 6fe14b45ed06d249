// Stand-ins for the window's signal handlers.
#include "frontend/stubs.h"

#include "controller/frontendcalls.h"
#include "controller/program.h"
#include "runtime/logging.h"

#include <cstring>

namespace {

void ran(const char* handler) {
    LOG_INFO("%s: no window logic yet", handler);
}

} // namespace

void frontendHide(GtkButton*, gpointer) {
    ran("frontendHide");
    frontendHide();
}

void frontendOnLoadClicked(GtkButton*, gpointer) {
    ran("frontendOnLoadClicked");
}

void frontendOnSaveClicked(GtkButton*, gpointer) {
    ran("frontendOnSaveClicked");
}

void frontendOnSaveAsClicked(GtkButton*, gpointer) {
    ran("frontendOnSaveAsClicked");
}

void frontendQuit(GtkButton*, gpointer) {
    programStop(nullptr);
}

void frontendOnMainDestroy(GtkWidget* window, gpointer) {
    const char* removed =
        static_cast<const char*>(g_object_get_data(G_OBJECT(window), "uiRemoveForm"));
    if (removed != nullptr && strcmp(removed, "true") == 0)
        return;
    frontendQuit(nullptr, nullptr);
}

void frontendOnNavGoNorthClicked(GtkButton*, gpointer) {
    ran("frontendOnNavGoNorthClicked");
}

void frontendOnNavGoEastClicked(GtkButton*, gpointer) {
    ran("frontendOnNavGoEastClicked");
}

void frontendOnNavGoSouthClicked(GtkButton*, gpointer) {
    ran("frontendOnNavGoSouthClicked");
}

void frontendOnNavGoWestClicked(GtkButton*, gpointer) {
    ran("frontendOnNavGoWestClicked");
}

void frontendOnNavigationMenuChanged(GtkComboBox*, gpointer) {
    ran("frontendOnNavigationMenuChanged");
}

void frontendOnScreensModeToggled(GtkToggleButton*, gpointer) {
    ran("frontendOnScreensModeToggled");
}

void frontendOnNewDisplayNameChanged(GtkEditable*, gpointer) {
    ran("frontendOnNewDisplayNameChanged");
}
