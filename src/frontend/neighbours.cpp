/*
 * Keeps each direction's neighbour lists in step with a screen's links, and runs the add, remove,
 * move and go buttons of the Screen_Page and the Navigation page. DIRECTIONS ties every direction
 * to its widget names, and slotOf turns a direction into 0 to 3, which indexes both that table and
 * an instance's addScreenMenu. frontendFillNeighbourLists fills the lists of one mode from a
 * screen's links. In configuration mode an edit first changes frontend.editedScreen's links in
 * frontend.editCopy, then the rows, then rebuilds that direction's add-screen popup of the screens
 * not yet listed. Button sensitivity follows each list's selection through
 * frontendOnNeighbourSelectionChanged, which routes by frontend.configMode.
 */
#include "frontend/neighbours.h"

#include "framework/displayname.h"
#include "framework/gui/dialogs.h"
#include "framework/gui/trees.h"
#include "framework/gui/widgets.h"
#include "frontend/instances.h"
#include "frontend/adddisplaylogic.h"
#include "frontend/navigation.h"
#include "frontend/widgetnames.h"
#include "runtime/textdomain.h"

#include <gdk/gdkx.h>

#include <cstring>
#include <string>

namespace {

// The widgets of one direction, with the side their lists show and what its add button does
// (texts through the text domain where they are shown).
struct DirectionWidgets {
    // Each entry's fields are widget names registered on the toplevel; side and addTip are
    // untranslated text, passed through tr only where they are shown.
    Direction direction;
    const char* configuration; // the list on the Screen_Page
    const char* navigation;    // the list on the Navigation page
    const char* add;
    const char* remove;
    const char* up;
    const char* down;
    const char* go;
    const char* navigationGo; // the go button on the Navigation page
    const char* side;         // the lists' heading
    const char* addTip;
};

// Entry i must be slot i of slotOf, because widgetsOf and frontendSetupNeighbourList index this
// table by that slot.
constexpr DirectionWidgets DIRECTIONS[] = {
    {DIRECTION_NORTH, WIDGET_CONFIGURATION_SCREENS_NORTH, WIDGET_NAVIGATION_SCREENS_NORTH,
     WIDGET_ADD_SCREEN_NORTH, WIDGET_DELETE_SCREEN_NORTH, WIDGET_MOVE_UP_SCREEN_NORTH,
     WIDGET_MOVE_DOWN_SCREEN_NORTH, WIDGET_CONFIG_GO_SCREEN_NORTH, WIDGET_NAV_GO_SCREEN_NORTH,
     "North", "Add a neighbour to the north"},
    {DIRECTION_EAST, WIDGET_CONFIGURATION_SCREENS_EAST, WIDGET_NAVIGATION_SCREENS_EAST,
     WIDGET_ADD_SCREEN_EAST, WIDGET_DELETE_SCREEN_EAST, WIDGET_MOVE_UP_SCREEN_EAST,
     WIDGET_MOVE_DOWN_SCREEN_EAST, WIDGET_CONFIG_GO_SCREEN_EAST, WIDGET_NAV_GO_SCREEN_EAST, "East",
     "Add a neighbour to the east"},
    {DIRECTION_SOUTH, WIDGET_CONFIGURATION_SCREENS_SOUTH, WIDGET_NAVIGATION_SCREENS_SOUTH,
     WIDGET_ADD_SCREEN_SOUTH, WIDGET_DELETE_SCREEN_SOUTH, WIDGET_MOVE_UP_SCREEN_SOUTH,
     WIDGET_MOVE_DOWN_SCREEN_SOUTH, WIDGET_CONFIG_GO_SCREEN_SOUTH, WIDGET_NAV_GO_SCREEN_SOUTH,
     "South", "Add a neighbour to the south"},
    {DIRECTION_WEST, WIDGET_CONFIGURATION_SCREENS_WEST, WIDGET_NAVIGATION_SCREENS_WEST,
     WIDGET_ADD_SCREEN_WEST, WIDGET_DELETE_SCREEN_WEST, WIDGET_MOVE_UP_SCREEN_WEST,
     WIDGET_MOVE_DOWN_SCREEN_WEST, WIDGET_CONFIG_GO_SCREEN_WEST, WIDGET_NAV_GO_SCREEN_WEST, "West",
     "Add a neighbour to the west"},
};

// North, East, South, West as 0 to 3, which is also the slot of the add-screen popup.
int slotOf(Direction direction) {
    // Any other direction ends the program through frontendInternalError, which does not return,
    // so no value follows the switch.
    switch (direction) {
    case DIRECTION_NORTH:
        return 0;
    case DIRECTION_EAST:
        return 1;
    case DIRECTION_SOUTH:
        return 2;
    case DIRECTION_WEST:
        return 3;
    default:
        FRONTEND_INTERNAL_ERROR();
    }
}

const DirectionWidgets& widgetsOf(Direction direction) {
    return DIRECTIONS[slotOf(direction)];
}

// Handlers of this file get their direction packed into the user data with GINT_TO_POINTER.
Direction directionOf(gpointer data) {
    return static_cast<Direction>(GPOINTER_TO_INT(data));
}

// A name that is registered but is not a tree view ends the program as well, not only a missing
// one.
GtkTreeView* listView(GtkWidget* top, const char* name) {
    GtkWidget* widget = FRONTEND_WIDGET(top, name);
    if (!GTK_IS_TREE_VIEW(widget))
        FRONTEND_INTERNAL_ERROR();
    return GTK_TREE_VIEW(widget);
}

// The text of the row, a copy.
std::string rowText(GtkTreeModel* model, GtkTreeIter* row) {
    // Column 0 holds the screen name; gtk_tree_model_get hands back a new string, freed here once
    // copied. An empty cell gives "".
    gchar* text = nullptr;
    gtk_tree_model_get(model, row, 0, &text, -1);
    std::string kept = text != nullptr ? text : "";
    g_free(text);
    return kept;
}

// The screen of the edit copy that the selected row of the list names; the list's model and the
// row in *model and *row.
ScreenConfig* selectedNeighbour(GtkWidget* top, const char* listName, GtkTreeModel** model,
                                GtkTreeIter* row) {
    // A missing selection is an internal error. The remove and move buttons that lead here are
    // insensitive without one (frontendUpdateNeighbourButtons).
    GtkTreeSelection* selection = gtk_tree_view_get_selection(listView(top, listName));
    if (selection == nullptr || !gtk_tree_selection_get_selected(selection, model, row))
        FRONTEND_INTERNAL_ERROR();
    ScreenConfig* screen =
        screenFindByName(rowText(*model, row).c_str(), frontend.editCopy.screens);
    if (screen == nullptr)
        FRONTEND_INTERNAL_ERROR();
    return screen;
}

void rebuildMenu(GuiInstance* instance, Direction direction) {
    frontendBuildAddScreenMenu(instance, frontend.editedScreen, frontend.editCopy.screens,
                               frontend.editCopy.servers, frontend.editCopy.masterDisplayName,
                               direction);
}

// A candidate goes into the popup unless the list holds it already; the popup is made for the
// first one.
void offer(GtkWidget* top, GtkWidget** menu, const char* listName, ScreenConfig* screen,
           Direction direction) {
    // Names already in the list are skipped, and the popup is made only for the first item
    // offered. So a direction with nothing left to offer keeps a null popup, which turns its add
    // button insensitive.
    if (frontendNeighbourListContains(top, listName, screen->name))
        return;
    if (*menu == nullptr) {
        *menu = gtk_menu_new();
        if (*menu == nullptr)
            FRONTEND_INTERNAL_ERROR();
    }
    GtkWidget* item = gtk_menu_item_new_with_label(screen->name);
    if (item == nullptr)
        FRONTEND_INTERNAL_ERROR();
    // The item's direction rides in the user data; frontendOnAddScreenMenuActivate reads the
    // screen from the item's label text.
    g_signal_connect(item, "activate", G_CALLBACK(frontendOnAddScreenMenuActivate),
                     GINT_TO_POINTER(direction));
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(*menu), item);
}

// The server's screens by number from 0 up to the first number it lacks.
void offerServer(GtkWidget* top, GtkWidget** menu, const char* listName, ServerConfig* server,
                 ScreenConfig* screens, Direction direction) {
    // Stops at the first gap, capped at SERVER_SCREENS_MAX: with screens 0, 1 and 3, only 0 and 1
    // are offered.
    for (int number = 0; number < SERVER_SCREENS_MAX; number++) {
        ScreenConfig* screen = screenOfServer(server, number, screens);
        if (screen == nullptr)
            return;
        offer(top, menu, listName, screen, direction);
    }
}

// A click carries no event, so the popup gets button 0 and time 0. It acts on the current
// instance, and a null popup (nothing to offer) does nothing. The add button's name is the
// position function's data.
void popupFromClick(Direction direction) {
    GuiInstance* instance = frontend.currentInstance;
    if (instance == nullptr)
        return;
    GtkWidget* menu = instance->addScreenMenu[slotOf(direction)];
    if (menu == nullptr)
        return;
    gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, frontendPositionAddScreenMenu,
                   const_cast<char*>(widgetsOf(direction).add), 0, 0);
}

// TRUE tells the toolkit the press was handled, so it goes no further.
gboolean popupFromPress(GtkWidget* button, GdkEventButton* event, Direction direction) {
    return frontendPopupAddScreenMenu(frontendFindInstance(button), event, direction) ? TRUE
                                                                                      : FALSE;
}

void removeFromCurrent(Direction direction) {
    if (frontend.currentInstance != nullptr)
        frontendRemoveNeighbour(frontend.currentInstance, direction);
}

// Like removal, a move acts on the current instance, with nothing done when there is none.
void moveInCurrent(Direction direction, int up) {
    if (frontend.currentInstance != nullptr)
        frontendMoveNeighbour(frontend.currentInstance, widgetsOf(direction).configuration,
                              direction, up);
}

// The record of the tree's selected row, null without one.
void* selectedRecord(GuiInstance* instance) {
    // The path is freed by TreePathOwner; no selected row gives null.
    TreePathOwner path(treeViewSelectedPath(instance->toplevel, menuTreeName(instance->menuTree)));
    return path ? menuTreeGetRecord(instance->menuTree, path.get()) : nullptr;
}

// Reads the name selected in the direction's configuration list, looks it up in the edit copy, and
// selects it in the tree. A name missing from the edit copy is an internal error.
void goToSelected(Direction direction) {
    GuiInstance* instance = frontend.currentInstance;
    if (instance == nullptr)
        return;
    const std::string name = guiGetValue(instance->toplevel, widgetsOf(direction).configuration);
    ScreenConfig* screen = screenFindByName(name.c_str(), frontend.editCopy.screens);
    if (screen == nullptr)
        FRONTEND_INTERNAL_ERROR();
    frontendSelectScreenInTree(instance->menuTree, screen);
}

} // namespace

const char* frontendConfigurationList(Direction direction) {
    return widgetsOf(direction).configuration;
}

const char* frontendNavigationList(Direction direction) {
    return widgetsOf(direction).navigation;
}

// The list gets one text column shown from store column 0, with the direction's translated side as
// heading. The selection handler is also called once by hand, so the buttons start in the state
// the current selection calls for.
void frontendSetupNeighbourList(GtkWidget* top, const char* listName, GtkListStore* store,
                                Direction direction) {
    GtkTreeView* view = listView(top, listName);
    GtkTreeViewColumn* column = gtk_tree_view_column_new();
    // The heading says which side of the screen the list holds.
    gtk_tree_view_column_set_title(column, tr(DIRECTIONS[slotOf(direction)].side));
    gtk_tree_view_set_headers_visible(view, TRUE);
    GtkCellRenderer* text = gtk_cell_renderer_text_new();
    gtk_tree_view_column_pack_start(column, text, TRUE);
    gtk_tree_view_column_add_attribute(column, text, "text", 0);
    gtk_tree_view_append_column(view, column);
    gtk_tree_view_set_model(view, GTK_TREE_MODEL(store));
    GtkTreeSelection* selection = gtk_tree_view_get_selection(view);
    g_signal_connect(selection, "changed", G_CALLBACK(frontendOnNeighbourSelectionChanged),
                     GINT_TO_POINTER(direction));
    frontendOnNeighbourSelectionChanged(selection, GINT_TO_POINTER(direction));
}

// Every direction's add, remove, up, down and both go buttons get their tooltips; only the add tip
// differs by direction.
void frontendExplainNeighbourButtons(GtkWidget* top) {
    for (const DirectionWidgets& each : DIRECTIONS) {
        guiSetTooltip(top, each.add, "%s", tr(each.addTip));
        guiSetTooltip(top, each.remove, "%s", tr("Remove the selected neighbour"));
        guiSetTooltip(top, each.up, "%s", tr("Move the selected neighbour up"));
        guiSetTooltip(top, each.down, "%s", tr("Move the selected neighbour down"));
        guiSetTooltip(top, each.go, "%s", tr("Go to the selected neighbour"));
        guiSetTooltip(top, each.navigationGo, "%s", tr("Switch to the selected neighbour"));
    }
}

// The lists of both modes share a store, so the mode decides which page's buttons follow the
// selection.
void frontendOnNeighbourSelectionChanged(GtkTreeSelection* selection, gpointer direction) {
    if (frontend.configMode)
        frontendUpdateNeighbourButtons(selection, directionOf(direction));
    else
        frontendUpdateNavigationButtons(selection, directionOf(direction));
}

// Without a selection in the configuration list, remove, up, down and go turn insensitive; the add
// button is left to frontendBuildAddScreenMenu. With one, remove and go turn sensitive, up is off
// on the first row and down on the last. With a single row selected, both up and down are off.
void frontendUpdateNeighbourButtons(GtkTreeSelection* selection, Direction direction) {
    const DirectionWidgets& names = widgetsOf(direction);
    GtkTreeView* view =
        selection != nullptr ? gtk_tree_selection_get_tree_view(selection) : nullptr;
    GtkWidget* top = view != nullptr ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
    if (top == nullptr || !gtk_widget_is_toplevel(top))
        FRONTEND_INTERNAL_ERROR();
    // Both modes' lists of a direction show one store: what counts is the configuration list.
    GtkTreeSelection* own = gtk_tree_view_get_selection(listView(top, names.configuration));
    if (!gtk_tree_selection_get_selected(own, nullptr, nullptr)) {
        guiSetStates(top, {GUI_INSENSITIVE, names.remove, names.up, names.down, names.go});
        return;
    }
    const GuiStateCode up =
        guiIsFirstRowSelected(top, names.configuration) ? GUI_INSENSITIVE : GUI_SENSITIVE;
    const GuiStateCode down =
        guiIsLastRowSelected(top, names.configuration) ? GUI_INSENSITIVE : GUI_SENSITIVE;
    guiSetStates(top, {GUI_SENSITIVE, names.remove, names.go, up, names.up, down, names.down});
}

// Configuration mode reads the Screen_Page lists, navigation mode the Navigation page lists and
// their go buttons.
void frontendUpdateAllNeighbourButtons(GuiInstance* instance, int configuration) {
    for (const DirectionWidgets& names : DIRECTIONS) {
        GtkTreeSelection* selection = gtk_tree_view_get_selection(
            listView(instance->toplevel, configuration ? names.configuration : names.navigation));
        if (configuration)
            frontendUpdateNeighbourButtons(selection, names.direction);
        else
            frontendUpdateNavigationButtons(selection, names.direction);
    }
}

void frontendFillNeighbourLists(GuiInstance* instance, ScreenConfig* screen, int configuration) {
    GtkWidget* top = instance->toplevel;
    // If the selection took, its own handling has already filled the lists, so this call stops. If
    // it did not take, the fill goes on here.
    if (configuration && screen != nullptr && selectedRecord(instance) != screen) {
        // The Screen_Page shows the selected row: another screen comes through the selection,
        // which reads the page of the row left into the edit copy and fills the page anew, this
        // call included. Else the row left would later be read from a page it never showed.
        frontendSelectScreenInTree(instance->menuTree, screen);
        if (selectedRecord(instance) == screen)
            return;
    }
    // Only configuration mode changes which screen the edits go to.
    if (configuration)
        frontend.editedScreen = screen;
    // listView checks each list is a tree view before guiClearList empties it.
    for (const DirectionWidgets& names : DIRECTIONS) {
        listView(top, configuration ? names.configuration : names.navigation);
        guiClearList(top, configuration ? names.configuration : names.navigation);
    }
    // A null screen leaves the lists empty and the buttons updated for no selection.
    if (screen == nullptr) {
        frontendUpdateAllNeighbourButtons(instance, configuration);
        return;
    }
    // Rows follow the order of screen's links, so two links to the east show in that order.
    for (NeighbourLink* link = screen->links; link != nullptr; link = link->next) {
        const auto direction = static_cast<Direction>(link->direction);
        // The window shows the four sides only.
        if (direction != DIRECTION_NORTH && direction != DIRECTION_EAST &&
            direction != DIRECTION_SOUTH && direction != DIRECTION_WEST)
            continue;
        const DirectionWidgets& names = widgetsOf(direction);
        GtkTreeModel* model = nullptr;
        GtkTreeIter row;
        if (treeViewAppend(top, configuration ? names.configuration : names.navigation, nullptr,
                           &model, &row))
            gtk_list_store_set(GTK_LIST_STORE(model), &row, 0, link->neighbour->name, -1);
    }
    if (configuration) {
        // The tree's row is moved with the tree's notification turned off around the move.
        menuTreeDisableNotify(instance->menuTree);
        frontendSelectScreenInTree(instance->menuTree, screen);
        menuTreeEnableNotify(instance->menuTree);
        FRONTEND_WIDGET(top, WIDGET_CURRENT_CONFIGURATION_SCREEN_NAME);
        guiSetValue(top, WIDGET_CURRENT_CONFIGURATION_SCREEN_NAME, screen->name);
    } else {
        // The menu shows the screen with its "changed" handler blocked, so showing it asks for no
        // switch.
        GtkWidget* menu = FRONTEND_WIDGET(top, WIDGET_NAVIGATION_MENU);
        const auto handler = reinterpret_cast<gpointer>(frontendOnNavigationMenuChanged);
        g_signal_handlers_block_by_func(menu, handler, nullptr);
        guiSetValue(top, WIDGET_NAVIGATION_MENU, screen->name);
        g_signal_handlers_unblock_by_func(menu, handler, nullptr);
    }
    // Each non-empty list gets its first row as cursor, so it starts with a selection and its
    // buttons sensitive. Empty lists are skipped, since they have no first row to point at.
    for (const DirectionWidgets& names : DIRECTIONS) {
        const char* list = configuration ? names.configuration : names.navigation;
        GtkTreeIter first;
        if (!gtk_tree_model_get_iter_first(gtk_tree_view_get_model(listView(top, list)), &first))
            continue;
        TreePathOwner path(gtk_tree_path_new_first());
        treeViewSetCursor(top, list, path.get(), -1, 0, 0);
    }
    // All four popups are rebuilt for the newly shown screen and its lists.
    if (configuration) {
        for (const DirectionWidgets& names : DIRECTIONS)
            rebuildMenu(instance, names.direction);
    }
    frontendUpdateAllNeighbourButtons(instance, configuration);
}

// Gives 1 on the first row whose text equals name exactly, else 0; a list without a model is an
// internal error.
int frontendNeighbourListContains(GtkWidget* top, const char* listName, const char* name) {
    GtkTreeModel* model = gtk_tree_view_get_model(listView(top, listName));
    if (model == nullptr)
        FRONTEND_INTERNAL_ERROR();
    GtkTreeIter row;
    for (gboolean more = gtk_tree_model_get_iter_first(model, &row); more;
         more = gtk_tree_model_iter_next(model, &row)) {
        if (rowText(model, &row) == name)
            return 1;
    }
    return 0;
}

// The old popup is destroyed first, and the slot is written through a reference, so offer fills
// the instance's popup directly. The master's screens come first, then the others' in list order.
// If the master's screens 0 and 1 are listed with only 1 already a neighbour, the popup holds 0
// followed by the other servers' screens. The add button is sensitive only with at least one item.
void frontendBuildAddScreenMenu(GuiInstance* instance, ScreenConfig*, ScreenConfig* screens,
                                ServerConfig* servers, const char* masterDisplayName,
                                Direction direction) {
    const DirectionWidgets& names = widgetsOf(direction);
    GtkWidget*& menu = instance->addScreenMenu[slotOf(direction)];
    if (menu != nullptr)
        gtk_widget_destroy(menu);
    menu = nullptr;
    ServerConfig* master = serverFind(masterDisplayName, servers);
    if (master == nullptr)
        FRONTEND_INTERNAL_ERROR();
    GtkWidget* top = instance->toplevel;
    // The edited screen is offered too: a screen may be its own neighbour.
    offerServer(top, &menu, names.configuration, master, screens, direction);
    for (ServerConfig* server = servers; server != nullptr; server = server->next) {
        if (server != master)
            offerServer(top, &menu, names.configuration, server, screens, direction);
    }
    guiSetStates(top, {menu != nullptr ? GUI_SENSITIVE : GUI_INSENSITIVE, names.add});
}

// With a row selected, the link goes in after that row's screen and the row after that row.
// Without one, both are appended. The link is made first: an error from the controller goes to the
// status bar and leaves the list as it was.
void frontendAddNeighbour(ScreenConfig* screen, Direction direction) {
    GuiInstance* instance = frontend.currentInstance;
    if (instance == nullptr || frontend.editedScreen == nullptr)
        return;
    GtkWidget* top = instance->toplevel;
    const char* list = widgetsOf(direction).configuration;
    GtkTreeSelection* selection = gtk_tree_view_get_selection(listView(top, list));
    GtkTreeModel* model = nullptr;
    GtkTreeIter selected, row;
    const char* error = nullptr;
    bool placed = false;
    if (gtk_tree_selection_get_selected(selection, &model, &selected)) {
        ScreenConfig* after =
            screenFindByName(rowText(model, &selected).c_str(), frontend.editCopy.screens);
        if (after == nullptr)
            FRONTEND_INTERNAL_ERROR();
        error = screenLinkInsert(frontend.editedScreen, direction, after, screen);
        if (error == nullptr) {
            TreePathOwner path(gtk_tree_model_get_path(model, &selected));
            placed = treeViewInsertAfter(top, list, nullptr, path.get(), &model, &row) != 0;
        }
    } else {
        error = screenLink(frontend.editedScreen, direction, screen);
        if (error == nullptr)
            placed = treeViewAppend(top, list, nullptr, &model, &row) != 0;
    }
    if (error != nullptr) {
        const std::string kept = error;
        guiStatus(top, GUI_STATUS_ERROR, "%s", kept.c_str());
        return;
    }
    // The link now exists, so a row that could not be placed would leave the list and the links
    // apart.
    if (!placed)
        FRONTEND_INTERNAL_ERROR();
    // The new row becomes the cursor, and the popup is rebuilt so the added name drops out of it.
    gtk_list_store_set(GTK_LIST_STORE(model), &row, 0, screen->name, -1);
    TreePathOwner path(gtk_tree_model_get_path(model, &row));
    treeViewSetCursor(top, list, path.get(), -1, 0, 0);
    rebuildMenu(instance, direction);
}

void frontendOnAddScreenMenuActivate(GtkMenuItem* item, gpointer data) {
    // The popup's items are plain menu items, so their child is the label made by
    // gtk_menu_item_new_with_label.
    const Direction direction = directionOf(data);
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
    if (label == nullptr || !GTK_IS_LABEL(label))
        FRONTEND_INTERNAL_ERROR();
    // The item goes with its popup, which the addition builds anew.
    const std::string name = gtk_label_get_text(GTK_LABEL(label));
    ScreenConfig* screen = screenFindByName(name.c_str(), frontend.editCopy.screens);
    if (screen == nullptr)
        FRONTEND_INTERNAL_ERROR();
    frontendAddNeighbour(screen, direction);
    // A screen added as its own neighbour also gets the opposite link: as its own east neighbour
    // it is its own west neighbour as well.
    if (screen == frontend.editedScreen)
        frontendAddNeighbour(screen, static_cast<Direction>(directionOpposite(direction)));
}

// The link goes from the edit copy first, then its row, and the nearest row becomes selected. The
// popup is rebuilt so the removed name is offered again.
void frontendRemoveNeighbour(GuiInstance* instance, Direction direction) {
    if (frontend.editedScreen == nullptr)
        return;
    GtkWidget* top = instance->toplevel;
    const char* list = widgetsOf(direction).configuration;
    GtkTreeModel* model = nullptr;
    GtkTreeIter row;
    ScreenConfig* screen = selectedNeighbour(top, list, &model, &row);
    screenUnlink(frontend.editedScreen, direction, screen);
    guiRemoveSelectedRow(top, list, ROW_REMOVE_SELECT_NEAREST);
    rebuildMenu(instance, direction);
    if (screen == frontend.editedScreen) {
        // A self link shows in both opposite lists, and its twin went with it.
        const auto opposite = static_cast<Direction>(directionOpposite(direction));
        const char* other = widgetsOf(opposite).configuration;
        GtkTreeModel* otherModel = gtk_tree_view_get_model(listView(top, other));
        GtkTreeIter each;
        for (gboolean more = gtk_tree_model_get_iter_first(otherModel, &each); more;
             more = gtk_tree_model_iter_next(otherModel, &each)) {
            if (rowText(otherModel, &each) == screen->name) {
                treeViewRemove(top, other, &each);
                break;
            }
        }
        rebuildMenu(instance, opposite);
    }
    // 1: the Screen_Page buttons, for the selections left after the removal.
    frontendUpdateAllNeighbourButtons(instance, 1);
}

// The row moves first, and the selection is read after the move to find the screen. Then the link
// moves the same way, keeping rows and links in one order. If the link cannot move, that is an
// internal error.
void frontendMoveNeighbour(GuiInstance* instance, const char* listName, Direction direction,
                           int up) {
    GtkWidget* top = instance->toplevel;
    if (up)
        guiMoveRowUp(top, listName);
    else
        guiMoveRowDown(top, listName);
    GtkTreeModel* model = nullptr;
    GtkTreeIter row;
    ScreenConfig* screen = selectedNeighbour(top, listName, &model, &row);
    if (frontend.editedScreen == nullptr ||
        !screenLinkMove(frontend.editedScreen, direction, screen, up))
        FRONTEND_INTERNAL_ERROR();
    frontendUpdateAllNeighbourButtons(instance, 1);
}

// Top-level rows are servers, compared by parsed display name; their children are screens,
// compared by exact name. The first matching server decides: a screen not among its children
// leaves the cursor where it was. A matching server without children, or an empty tree, is an
// internal error.
void frontendSelectScreenInTree(MenuTree* tree, ScreenConfig* screen) {
    if (screen == nullptr)
        FRONTEND_INTERNAL_ERROR();
    GtkTreeModel* model = menuTreeModel(tree);
    GtkTreeIter server;
    if (model == nullptr || !gtk_tree_model_get_iter_first(model, &server))
        FRONTEND_INTERNAL_ERROR();
    do {
        gchar* name = nullptr;
        gtk_tree_model_get(model, &server, MENU_COLUMN_NAME, &name, -1);
        const bool found = name != nullptr && displayNamesEqual(parseDisplayName(name),
                                                                screen->server->parsedName, false);
        g_free(name);
        if (!found)
            continue;
        GtkTreeIter child;
        if (!gtk_tree_model_iter_children(model, &child, &server))
            FRONTEND_INTERNAL_ERROR();
        do {
            gchar* childName = nullptr;
            gtk_tree_model_get(model, &child, MENU_COLUMN_NAME, &childName, -1);
            const bool same = childName != nullptr && strcmp(childName, screen->name) == 0;
            g_free(childName);
            if (same) {
                TreePathOwner path(gtk_tree_model_get_path(model, &child));
                treeViewSetCursor(menuTreeToplevel(tree), menuTreeName(tree), path.get(), -1, 0, 1);
                return;
            }
        } while (gtk_tree_model_iter_next(model, &child));
        return;
    } while (gtk_tree_model_iter_next(model, &server));
}

// Unlike a click, a press with no popup is an internal error. Only a single press pops it up, with
// the event's button and time; other event types give 0.
int frontendPopupAddScreenMenu(GuiInstance* instance, GdkEventButton* event, Direction direction) {
    GtkWidget* menu = instance->addScreenMenu[slotOf(direction)];
    if (menu == nullptr)
        FRONTEND_INTERNAL_ERROR();
    if (event == nullptr || event->type != GDK_BUTTON_PRESS)
        return 0;
    gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, frontendPositionAddScreenMenu,
                   const_cast<char*>(widgetsOf(direction).add), event->button, event->time);
    return 1;
}

// The popup opens below the add button's lower left corner. With the window at root (100, 200) and
// the button at x 30, y 40, height 25, it opens at (130, 265). If the window's attributes cannot
// be read, the position counts from the root's origin.
void frontendPositionAddScreenMenu(GtkMenu* menu, gint* x, gint* y, gboolean*, gpointer data) {
    GtkWidget* top = frontendFindInstance(GTK_WIDGET(menu))->toplevel;
    GtkWidget* button = FRONTEND_WIDGET(top, static_cast<const char*>(data));
    Display* display = guiXDisplay(top);
    GdkWindow* own = gtk_widget_get_window(top);
    if (display == nullptr || own == nullptr)
        FRONTEND_INTERNAL_ERROR();
    *x = 0;
    *y = 0;
    const Window window = GDK_WINDOW_XID(own);
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes)) {
        // The window's own origin in root coordinates: its x and y count from its parent, which
        // is a frame of the window manager's when there is one.
        const int number = frontend.windowScreen != nullptr ? frontend.windowScreen->number : -1;
        // The root of the window's screen is used when frontend.windowScreen has a number the
        // display has; else the root the attributes name.
        const Window root = number >= 0 && number < ScreenCount(display)
                                ? RootWindow(display, number)
                                : attributes.root;
        Window child = 0;
        // If the translation fails, it is tried once more against the attributes' root.
        if (!XTranslateCoordinates(display, window, root, 0, 0, x, y, &child))
            XTranslateCoordinates(display, window, attributes.root, 0, 0, x, y, &child);
    }
    GtkAllocation allocation;
    gtk_widget_get_allocation(button, &allocation);
    *x += allocation.x;
    *y += allocation.y + allocation.height;
}

// Clicks on the add buttons of each direction open that direction's popup.
void frontendOnAddScreenNorthClicked(GtkButton*, gpointer) {
    popupFromClick(DIRECTION_NORTH);
}

void frontendOnAddScreenEastClicked(GtkButton*, gpointer) {
    popupFromClick(DIRECTION_EAST);
}

void frontendOnAddScreenSouthClicked(GtkButton*, gpointer) {
    popupFromClick(DIRECTION_SOUTH);
}

void frontendOnAddScreenWestClicked(GtkButton*, gpointer) {
    popupFromClick(DIRECTION_WEST);
}

// The press handlers find the instance from the pressed button, not from frontend.currentInstance.
gboolean frontendOnAddScreenNorthPress(GtkWidget* button, GdkEventButton* event, gpointer) {
    return popupFromPress(button, event, DIRECTION_NORTH);
}

gboolean frontendOnAddScreenEastPress(GtkWidget* button, GdkEventButton* event, gpointer) {
    return popupFromPress(button, event, DIRECTION_EAST);
}

gboolean frontendOnAddScreenSouthPress(GtkWidget* button, GdkEventButton* event, gpointer) {
    return popupFromPress(button, event, DIRECTION_SOUTH);
}

gboolean frontendOnAddScreenWestPress(GtkWidget* button, GdkEventButton* event, gpointer) {
    return popupFromPress(button, event, DIRECTION_WEST);
}

// Removal acts on the current instance's selected row of the direction.
void frontendOnDeleteScreenNorthClicked(GtkButton*, gpointer) {
    removeFromCurrent(DIRECTION_NORTH);
}

void frontendOnDeleteScreenEastClicked(GtkButton*, gpointer) {
    removeFromCurrent(DIRECTION_EAST);
}

void frontendOnDeleteScreenSouthClicked(GtkButton*, gpointer) {
    removeFromCurrent(DIRECTION_SOUTH);
}

void frontendOnDeleteScreenWestClicked(GtkButton*, gpointer) {
    removeFromCurrent(DIRECTION_WEST);
}

// The move handlers pass 1 to move up and 0 to move down.
void frontendOnMoveUpNorthClicked(GtkButton*, gpointer) {
    moveInCurrent(DIRECTION_NORTH, 1);
}

void frontendOnMoveDownNorthClicked(GtkButton*, gpointer) {
    moveInCurrent(DIRECTION_NORTH, 0);
}

void frontendOnMoveUpEastClicked(GtkButton*, gpointer) {
    moveInCurrent(DIRECTION_EAST, 1);
}

void frontendOnMoveDownEastClicked(GtkButton*, gpointer) {
    moveInCurrent(DIRECTION_EAST, 0);
}

void frontendOnMoveUpSouthClicked(GtkButton*, gpointer) {
    moveInCurrent(DIRECTION_SOUTH, 1);
}

void frontendOnMoveDownSouthClicked(GtkButton*, gpointer) {
    moveInCurrent(DIRECTION_SOUTH, 0);
}

void frontendOnMoveUpWestClicked(GtkButton*, gpointer) {
    moveInCurrent(DIRECTION_WEST, 1);
}

void frontendOnMoveDownWestClicked(GtkButton*, gpointer) {
    moveInCurrent(DIRECTION_WEST, 0);
}

// The config go buttons select the neighbour in the tree of the current instance; control does not
// move.
void frontendOnConfigGoNorthClicked(GtkButton*, gpointer) {
    goToSelected(DIRECTION_NORTH);
}

void frontendOnConfigGoEastClicked(GtkButton*, gpointer) {
    goToSelected(DIRECTION_EAST);
}

void frontendOnConfigGoSouthClicked(GtkButton*, gpointer) {
    goToSelected(DIRECTION_SOUTH);
}

void frontendOnConfigGoWestClicked(GtkButton*, gpointer) {
    goToSelected(DIRECTION_WEST);
}
