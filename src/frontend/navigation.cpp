// The Navigation page: the screen chooser that moves control by hand, and the go buttons.
#include "frontend/navigation.h"

#include "controller/program.h"
#include "controller/switch.h"
#include "framework/gui/dialogs.h"
#include "framework/gui/widgets.h"
#include "frontend/instances.h"
#include "frontend/widgetnames.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"

#include <cstring>
#include <string>

namespace {

// Shows name in the menu of top without taking it for the user's choice.
void showInMenu(GtkWidget* top, const char* name) {
    GtkWidget* menu = FRONTEND_WIDGET(top, WIDGET_NAVIGATION_MENU);
    g_signal_handlers_block_by_func(
        menu, reinterpret_cast<gpointer>(frontendOnNavigationMenuChanged), nullptr);
    guiSetValue(top, WIDGET_NAVIGATION_MENU, name);
    g_signal_handlers_unblock_by_func(
        menu, reinterpret_cast<gpointer>(frontendOnNavigationMenuChanged), nullptr);
}

// The screens of server by number, each appended to the menu.
void appendScreens(GtkWidget* top, const ServerConfig* server, ScreenConfig* screens) {
    for (int number = 0; number < server->screenCount; number++) {
        if (const ScreenConfig* screen = screenOfServer(server, number, screens))
            guiSetStates(top, {GUI_APPEND_TEXT, screen->name, WIDGET_NAVIGATION_MENU});
    }
}

// The go button's direction: its list's selected neighbour becomes the menu's choice, whose
// handler then switches. Without a selected row (the button is insensitive then) nothing.
void goTo(GtkButton* button, const char* listName) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(button));
    FRONTEND_WIDGET(top, listName);
    // The value lives only until the next read of a list; the menu reads others meanwhile.
    const std::string name = guiGetValue(top, listName);
    if (name.empty())
        return;
    guiSetValue(top, WIDGET_NAVIGATION_MENU, name.c_str());
}

struct NavigationDirection {
    Direction direction;
    const char* list;
    const char* button;
};
constexpr NavigationDirection NAVIGATION_DIRECTIONS[] = {
    {DIRECTION_NORTH, WIDGET_NAVIGATION_SCREENS_NORTH, WIDGET_NAV_GO_SCREEN_NORTH},
    {DIRECTION_EAST, WIDGET_NAVIGATION_SCREENS_EAST, WIDGET_NAV_GO_SCREEN_EAST},
    {DIRECTION_SOUTH, WIDGET_NAVIGATION_SCREENS_SOUTH, WIDGET_NAV_GO_SCREEN_SOUTH},
    {DIRECTION_WEST, WIDGET_NAVIGATION_SCREENS_WEST, WIDGET_NAV_GO_SCREEN_WEST},
};

} // namespace

const char* frontendFillNavigationMenu(GuiInstance* instance, Configuration* cfg) {
    GtkWidget* top = instance->toplevel;
    FRONTEND_WIDGET(top, WIDGET_NAVIGATION_MENU);
    const std::string shown = guiGetValue(top, WIDGET_NAVIGATION_MENU);
    guiClearList(top, WIDGET_NAVIGATION_MENU);
    ServerConfig* master = serverFind(cfg->masterDisplayName, cfg->servers);
    if (master == nullptr)
        FRONTEND_INTERNAL_ERROR();
    appendScreens(top, master, cfg->screens);
    for (ServerConfig* server = cfg->servers; server != nullptr; server = server->next) {
        if (server != master)
            appendScreens(top, server, cfg->screens);
    }
    if (!shown.empty())
        guiSetValue(top, WIDGET_NAVIGATION_MENU, shown.c_str());
    return nullptr;
}

void frontendOnNavigationMenuChanged(GtkComboBox* menu, gpointer) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(menu));
    Configuration* cfg = controllerRunning();
    ScreenConfig* chosen = screenFindByName(guiGetValue(top, WIDGET_NAVIGATION_MENU), cfg->screens);
    if (chosen == nullptr)
        FRONTEND_INTERNAL_ERROR();
    ScreenConfig* current = cfg->currentScreen;
    if (chosen == current || current == nullptr)
        return;
    // Control on a screen it could not leave would keep the master's keyboard and pointer.
    if (!configScreenHasWayBack(cfg, chosen)) {
        showInMenu(top, current->name);
        guiStatus(top, GUI_STATUS_ERROR, "%s",
                  tmpPrintf(tr("Screen '%s' has no way back to the master: link it to a neighbour, "
                               "or set a GUI, Exit or Warp hotkey"),
                            chosen->name));
        return;
    }
    const char* error = screenSwitchByHand(chosen);
    if (error == nullptr && cfg->currentScreen != current)
        return;
    // Refused, or nothing switched (crossing off, the controller busy): as before.
    const std::string kept = error != nullptr ? error : "";
    showInMenu(top, current->name);
    if (error != nullptr)
        guiStatus(top, GUI_STATUS_ERROR, "%s", kept.c_str());
}

void frontendOnNavGoNorthClicked(GtkButton* button, gpointer) {
    goTo(button, WIDGET_NAVIGATION_SCREENS_NORTH);
}

void frontendOnNavGoEastClicked(GtkButton* button, gpointer) {
    goTo(button, WIDGET_NAVIGATION_SCREENS_EAST);
}

void frontendOnNavGoSouthClicked(GtkButton* button, gpointer) {
    goTo(button, WIDGET_NAVIGATION_SCREENS_SOUTH);
}

void frontendOnNavGoWestClicked(GtkButton* button, gpointer) {
    goTo(button, WIDGET_NAVIGATION_SCREENS_WEST);
}

void frontendUpdateNavigationButtons(GtkTreeSelection* selection, Direction direction) {
    GtkTreeView* view =
        selection != nullptr ? gtk_tree_selection_get_tree_view(selection) : nullptr;
    GtkWidget* top = view != nullptr ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
    if (top == nullptr || !gtk_widget_is_toplevel(top))
        FRONTEND_INTERNAL_ERROR();
    const NavigationDirection* found = nullptr;
    for (const NavigationDirection& each : NAVIGATION_DIRECTIONS) {
        if (each.direction == direction)
            found = &each;
    }
    if (found == nullptr)
        FRONTEND_INTERNAL_ERROR();
    GtkWidget* list = FRONTEND_WIDGET(top, found->list);
    const bool selected =
        gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(list)), nullptr,
                                        nullptr) != FALSE;
    guiSetStates(top, {selected ? GUI_SENSITIVE : GUI_INSENSITIVE, found->button});
}
