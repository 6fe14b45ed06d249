/*
 * Fills the Server and Screen pages of the configuration window from the edit copy and collects
 * them back into it, and builds the menu tree of servers with their screens below. Each row's
 * record points into frontend.editCopy. On a change of selection, the page of the row being left
 * is collected into the edit copy before the new row's page is filled. Add and Delete change the
 * edit copy's lists and the tree together. The Screen page's toggle handlers write to
 * frontend.editedScreen, which the selection change sets and deleting clears.
 */
#include "frontend/servers.h"

#include "controller/options.h"
#include "controller/program.h"
#include "framework/displayname.h"
#include "framework/events.h"
#include "framework/gui/dialogs.h"
#include "framework/gui/durations.h"
#include "framework/gui/pictures.h"
#include "framework/gui/trees.h"
#include "framework/gui/widgets.h"
#include "frontend/general.h"
#include "frontend/instances.h"
#include "frontend/neighbours.h"
#include "frontend/adddisplaylogic.h"
#include "frontend/navigation.h"
#include "frontend/widgetnames.h"
#include "runtime/durations.h"
#include "runtime/strutil.h"
#include "runtime/textdomain.h"

#include <cstring>
#include <string>

namespace {

// The name of the tree view of servers and screens, which the window helpers look up and move the
// cursor in.
constexpr const char* TREE = WIDGET_CONFIGURATION_MENU;

// The marks of the Server page's groups that hold options the master server ignores; each such
// option has its own mark in SERVER_OPTION_WIDGETS.
constexpr const char* SERVER_GROUP_HINTS[] = {
    WIDGET_SERVER_CONTROL_HINT,
    WIDGET_SERVER_OPTION_HINT,
};
// Marks on the Screen page, shown only when the screen's canonical name equals the edit copy's
// master display name.
constexpr const char* SCREEN_HINTS[] = {WIDGET_SCREEN_OPTION_TELEPOINTER_HINT,
                                        WIDGET_SCREEN_OPTION_HINT};

// A mode and the text of its radio button (before translation).
struct ModeText {
    // Compared with the integer that a mode option's get returns.
    int value;
    // Untranslated text: modeText and modeValue apply tr to it, so the widget holds and is read in
    // the current translation.
    const char* text;
};
// Only the values listed here can be shown; any other telepointer mode value ends in an internal
// error in modeText.
constexpr ModeText TELEPOINTER_MODES[] = {
    {TELEPOINTER_MODE_NEVER, "Never"},
    {TELEPOINTER_MODE_ON_ENTER, "On enter"},
    {TELEPOINTER_MODE_ON_INPUT_LOST, "On input lost"},
    {TELEPOINTER_MODE_ON_ENTER_OR_INPUT_LOST, "On enter or input lost"},
};
constexpr ModeText INPUT_MODES[] = {
    {INPUT_MODE_NEVER, "Never"},
    {INPUT_MODE_ON_ENTER, "On enter"},
    {INPUT_MODE_ON_TELEPOINTER_CLICKED, "On telepointer clicked"},
};

// Searches the table in order and returns the translated text of the first entry with the value,
// e.g. INPUT_MODE_ON_ENTER in INPUT_MODES gives tr("On enter"); a value not in the table is an
// internal error.
template <size_t N> const char* modeText(const ModeText (&table)[N], int value) {
    for (const ModeText& mode : table) {
        if (mode.value == value)
            return tr(mode.text);
    }
    FRONTEND_INTERNAL_ERROR();
}

// The reverse of modeText: it compares the widget's text with each translated entry, so text
// written by modeText maps back to the same value. Both tables hold "Never", so the caller must
// pick the table first.
template <size_t N> int modeValue(const ModeText (&table)[N], const char* text) {
    for (const ModeText& mode : table) {
        if (strcmp(tr(mode.text), text) == 0)
            return mode.value;
    }
    FRONTEND_INTERNAL_ERROR();
}

// The widget of a server setting on the Server page, with the mark shown for the master server
// when the master is held to a value of its own (null when not).
struct OptionWidget {
    // Computed at compile time by serverOptionIndex, so fill and collect index SERVER_OPTIONS
    // directly.
    size_t option; // the row in SERVER_OPTIONS
    // The name that fill and collect look the widget up by.
    const char* widget;
    // Tested by its first character, so it has to point at a string, empty or not.
    const char* hint; // empty: none
};
// Fill, collect and showServerHints all walk the rows in this order; everyOptionShown checks the
// table as a whole.
constexpr OptionWidget SERVER_OPTION_WIDGETS[] = {
    {serverOptionIndex("commonKeyboardFocus"), WIDGET_OPTION_COMMON_KEYBOARD_FOCUS, ""},
    {serverOptionIndex("commonSelection"), WIDGET_OPTION_SELECTION_SYNC, ""},
    {serverOptionIndex("motionCompression"), WIDGET_OPTION_MOTION_COMPRESSION,
     WIDGET_SERVER_OPTION_MOTION_COMPRESSION_HINT},
    {serverOptionIndex("motionSync"), WIDGET_OPTION_MOTION_SYNC,
     WIDGET_SERVER_OPTION_MOTION_SYNC_HINT},
    {serverOptionIndex("screensaverSync"), WIDGET_OPTION_SCREENSAVER_SYNC,
     WIDGET_SERVER_OPTION_SCREENSAVER_SYNC_HINT},
    {serverOptionIndex("activateScreensaver"), WIDGET_OPTION_ACTIVATE_SCREENSAVER,
     WIDGET_SERVER_OPTION_ACTIVATE_SCREENSAVER_HINT},
    {serverOptionIndex("offlineTimeout"), WIDGET_DISPLAY_OFFLINE_TIMEOUT_VALUE, ""},
    {serverOptionIndex("connectTimeout"), WIDGET_DISPLAY_CONNECT_TIMEOUT_VALUE, ""},
    {serverOptionIndex("telepointerPriority"), WIDGET_TELEPOINTER_PRIORITY, ""},
    {serverOptionIndex("multi"), WIDGET_TELEPOINTER_MULTIPLE, ""},
    {serverOptionIndex("telepointerReserve"), WIDGET_TELEPOINTER_RESERVED, ""},
    {serverOptionIndex("telepointerMode"), WIDGET_TELEPOINTER_MODE,
     WIDGET_SERVER_CONTROL_TELEPOINTER_MODE_HINT},
    {serverOptionIndex("inputPriority"), WIDGET_INPUT_PRIORITY, ""},
    {serverOptionIndex("inputReserve"), WIDGET_INPUT_RESERVED,
     WIDGET_SERVER_CONTROL_INPUT_RESERVE_HINT},
    {serverOptionIndex("inputMode"), WIDGET_INPUT_MODE, WIDGET_SERVER_CONTROL_INPUT_MODE_HINT},
};

// Every setting with a statement is on the page, and exactly the settings the master is held to
// carry the mark.
consteval bool everyOptionShown() {
    // For each option, counts the rows that refer to it and checks each row's mark against the
    // option's masterForced.
    for (size_t i = 0; i < std::size(SERVER_OPTIONS); i++) {
        int rows = 0;
        for (const OptionWidget& shown : SERVER_OPTION_WIDGETS) {
            if (shown.option != i)
                continue;
            rows++;
            // A row with a mark on an option the master is not held to fails, and so does a row
            // without a mark on one that it is held to.
            if ((shown.hint[0] != '\0') != SERVER_OPTIONS[i].masterForced)
                return false;
        }
        // Two rows for one option fail. So does an option with a block other than
        // OPTION_BLOCK_NONE and no row.
        if (rows > 1 || (rows == 0 && SERVER_OPTIONS[i].block != OPTION_BLOCK_NONE))
            return false;
    }
    return true;
}
// everyOptionShown is consteval, so a table that breaks its rules stops the build instead of
// failing at run time.
static_assert(everyOptionShown(), "a server setting without its widget, or with a wrong mark");

// Looks the widget up by name before it reads it, as the other helpers here do. The std::string
// lets callers compare it with tr results using ==.
std::string valueOf(GtkWidget* top, const char* name) {
    FRONTEND_WIDGET(top, name);
    return guiGetValue(top, name);
}

void fillValue(GtkWidget* top, const char* name, const char* text) {
    FRONTEND_WIDGET(top, name);
    guiSetValue(top, name, text);
}

// Sets the option's bounds before the value, and writes the value as decimal text: 250 becomes
// "250".
void fillNumber(GtkWidget* top, const char* name, double lower, double upper, long value) {
    FRONTEND_WIDGET(top, name);
    guiSetRange(top, name, lower, upper);
    guiSetValue(top, name, std::to_string(value).c_str());
}

// Sets the bounds in milliseconds before the value; the zero case is handled below.
void fillDuration(GtkWidget* top, const char* name, uint64_t minimum, uint64_t maximum,
                  uint64_t milliseconds) {
    FRONTEND_WIDGET(top, name);
    guiSetMillisecondsRange(top, name, minimum, maximum);
    // Nothing (an offline check that is off) stays nothing: written as seconds it would read
    // back as one second, whose minimum is 1.
    if (milliseconds == 0 && minimum == 0)
        guiSetValue(top, name, "0");
    else
        guiSetMilliseconds(top, name, milliseconds);
}

// The widget's duration, in milliseconds, as the option setters take it.
uint64_t readDuration(GtkWidget* top, const char* name) {
    FRONTEND_WIDGET(top, name);
    return guiGetMilliseconds(top, name);
}

// Parses the widget's text with uintParseRadix; collectServerPage casts the result to int.
unsigned readUnsigned(GtkWidget* top, const char* name) {
    return uintParseRadix(valueOf(top, name).c_str());
}

// Shows or hides each named mark in turn. A single mark is passed as a pointer to it with count 1.
void showHints(GtkWidget* top, const char* const* names, size_t count, bool shown) {
    for (size_t i = 0; i < count; i++) {
        FRONTEND_WIDGET(top, names[i]);
        guiSetStates(top, {shown ? GUI_SHOW : GUI_HIDE, names[i]});
    }
}

// The radio buttons' texts of a mode setting's values.
template <size_t N> bool modeTable(const ServerOption& option, const ModeWord (&words)[N]) {
    // Compares the address of the array, not its contents: a separate table listing the same words
    // would not match.
    return option.words == words;
}

// Picks the radio texts by the word table the option uses. A mode option using any other table is
// an internal error.
const char* modeTextOf(const ServerOption& option, int value) {
    if (modeTable(option, INPUT_MODE_WORDS))
        return modeText(INPUT_MODES, value);
    if (modeTable(option, TELEPOINTER_MODE_WORDS))
        return modeText(TELEPOINTER_MODES, value);
    FRONTEND_INTERNAL_ERROR();
}

// Picks the table the same way as modeTextOf, so a value written by one is read back by the other.
int modeValueOf(const ServerOption& option, const char* text) {
    if (modeTable(option, INPUT_MODE_WORDS))
        return modeValue(INPUT_MODES, text);
    if (modeTable(option, TELEPOINTER_MODE_WORDS))
        return modeValue(TELEPOINTER_MODES, text);
    FRONTEND_INTERNAL_ERROR();
}

// Writes every listed option of server into its widget, converting the value by the option's kind.
void fillServerPage(GtkWidget* top, const ServerConfig* server) {
    for (const OptionWidget& shown : SERVER_OPTION_WIDGETS) {
        const ServerOption& option = SERVER_OPTIONS[shown.option];
        // Read as int64_t for every kind; each case below narrows it to what its widget takes.
        const int64_t value = option.get(server);
        switch (option.kind) {
        case OPTION_ON_OFF:
            frontendFillFlag(top, shown.widget, static_cast<int>(value));
            break;
        case OPTION_DURATION:
            // The option's bounds are cast to unsigned here, which assumes a duration option never
            // has negative bounds.
            fillDuration(top, shown.widget, static_cast<uint64_t>(option.minimum),
                         static_cast<uint64_t>(option.maximum), static_cast<uint64_t>(value));
            break;
        case OPTION_INTEGER:
            fillNumber(top, shown.widget, static_cast<double>(option.minimum),
                       static_cast<double>(option.maximum), static_cast<long>(value));
            break;
        case OPTION_MODE:
            fillValue(top, shown.widget, modeTextOf(option, static_cast<int>(value)));
            break;
        }
    }
}

// The inverse of fillServerPage: reads each widget and stores the value through the option's set,
// in the same table order.
void collectServerPage(GtkWidget* top, ServerConfig* server) {
    for (const OptionWidget& shown : SERVER_OPTION_WIDGETS) {
        const ServerOption& option = SERVER_OPTIONS[shown.option];
        switch (option.kind) {
        case OPTION_ON_OFF:
            option.set(server, frontendReadFlag(top, shown.widget));
            break;
        case OPTION_DURATION:
            option.set(server, static_cast<int64_t>(readDuration(top, shown.widget)));
            break;
        case OPTION_INTEGER:
            // Read as unsigned text, then narrowed to int for the setter.
            option.set(server, static_cast<int>(readUnsigned(top, shown.widget)));
            break;
        case OPTION_MODE:
            // Maps the shown translated text back to the option's integer value.
            option.set(server, modeValueOf(option, valueOf(top, shown.widget).c_str()));
            break;
        }
    }
}

// The marks of what the master server ignores, shown on the master's page only.
void showServerHints(GtkWidget* top, bool shown) {
    // Rows with an empty mark have nothing to show or hide. &option.hint passes the row's one mark
    // as a one-element array.
    for (const OptionWidget& option : SERVER_OPTION_WIDGETS) {
        if (option.hint[0] != '\0')
            showHints(top, &option.hint, 1, shown);
    }
    // The group marks follow the per-option marks, with the same shown state.
    showHints(top, SERVER_GROUP_HINTS, std::size(SERVER_GROUP_HINTS), shown);
}

// The switches run their handlers on the edited screen, which is the screen filled.
void fillScreenPage(GtkWidget* top, const ScreenConfig* screen) {
    frontendFillFlag(top, WIDGET_SCREEN_USE_ON_STARTUP_SPECIFIED, screen->useOnStartup);
    frontendFillHotkey(top, WIDGET_SCREEN_WARP_HOTKEY_SPECIFIED, WIDGET_SCREEN_WARP_HOTKEY,
                       screen->hotkey);
    // Stored as the translated word. collectScreenPage compares the widget's text with
    // tr("center"), so any other text reads back as 0.
    fillValue(top, WIDGET_SCREEN_WARP_HOTKEY_CENTER,
              screen->hotkeyCenter ? tr("center") : tr("to"));
    // Both coordinates run from 0 to CONFIG_POSITION_MAX.
    fillNumber(top, WIDGET_SCREEN_WARP_HOTKEY_X, 0, CONFIG_POSITION_MAX, screen->hotkeyX);
    fillNumber(top, WIDGET_SCREEN_WARP_HOTKEY_Y, 0, CONFIG_POSITION_MAX, screen->hotkeyY);
    frontendFillTelepointer(top, TelepointerSettings(screen));
}

void collectScreenPage(GtkWidget* top, ScreenConfig* screen) {
    // Mirrors fillScreenPage field by field, writing into screen.
    screen->useOnStartup = frontendReadFlag(top, WIDGET_SCREEN_USE_ON_STARTUP_SPECIFIED);
    frontendCollectHotkey(top, WIDGET_SCREEN_WARP_HOTKEY_SPECIFIED, WIDGET_SCREEN_WARP_HOTKEY,
                          screen->hotkey, sizeof screen->hotkey, &screen->hotkeyAt);
    // "center" gives 1, and anything else, "to" included, gives 0.
    screen->hotkeyCenter = valueOf(top, WIDGET_SCREEN_WARP_HOTKEY_CENTER) == tr("center") ? 1 : 0;
    screen->hotkeyX = intParse(valueOf(top, WIDGET_SCREEN_WARP_HOTKEY_X).c_str());
    screen->hotkeyY = intParse(valueOf(top, WIDGET_SCREEN_WARP_HOTKEY_Y).c_str());
    frontendCollectTelepointer(top, TelepointerSettings(screen));
}

// Only server and screen rows are expected in the tree; any other kind is an internal error.
MenuRowKind rowKind(MenuTree* tree, GtkTreePath* path) {
    const MenuRowKind kind = menuTreeGetKind(tree, path);
    if (kind != MENU_ROW_SERVER && kind != MENU_ROW_SCREEN)
        FRONTEND_INTERNAL_ERROR();
    return kind;
}

// Each row added through addRow has a record, so a null one is an internal error.
void* rowRecord(MenuTree* tree, GtkTreePath* path) {
    void* record = menuTreeGetRecord(tree, path);
    if (record == nullptr)
        FRONTEND_INTERNAL_ERROR();
    return record;
}

// The edit copy's record of what a row shows, found by name: the tree's records are only ever
// the edit copy's, and adding or deleting never reaches another configuration's.
ServerConfig* editedServerOf(MenuTree* tree, GtkTreePath* path) {
    // The row's record supplies only the canonical name. The record that is returned comes from
    // the edit copy's list.
    auto* shown = static_cast<ServerConfig*>(rowRecord(tree, path));
    ServerConfig* server = serverFind(shown->canonicalName, frontend.editCopy.servers);
    if (server == nullptr)
        FRONTEND_INTERNAL_ERROR();
    return server;
}

ScreenConfig* editedScreenOf(MenuTree* tree, GtkTreePath* path) {
    auto* shown = static_cast<ScreenConfig*>(rowRecord(tree, path));
    ScreenConfig* screen = screenFindByName(shown->canonicalName, frontend.editCopy.screens);
    if (screen == nullptr)
        FRONTEND_INTERNAL_ERROR();
    return screen;
}

// Finds the row's server or screen in cfg by canonical name, so a row can be collected into any
// configuration that holds that name. If cfg does not hold it, that is an internal error.
void collectRow(MenuTree* tree, GtkTreePath* path, Configuration* cfg) {
    GtkWidget* top = menuTreeToplevel(tree);
    if (rowKind(tree, path) == MENU_ROW_SERVER) {
        auto* shown = static_cast<ServerConfig*>(rowRecord(tree, path));
        ServerConfig* server = serverFind(shown->canonicalName, cfg->servers);
        if (server == nullptr)
            FRONTEND_INTERNAL_ERROR();
        collectServerPage(top, server);
    } else {
        auto* shown = static_cast<ScreenConfig*>(rowRecord(tree, path));
        ScreenConfig* screen = screenFindByName(shown->canonicalName, cfg->screens);
        if (screen == nullptr)
            FRONTEND_INTERNAL_ERROR();
        collectScreenPage(top, screen);
    }
}

// A row of the record with its icon; the new path (the caller frees it).
GtkTreePath* addRow(MenuTree* tree, const char* name, MenuRowKind kind, GtkTreePath* parent,
                    Picture picture, void* record) {
    // Takes the new path from menuTreeAddRow's out parameter; a missing path is an internal error.
    GtkTreePath* path = nullptr;
    menuTreeAddRow(tree, name, kind, parent, &path);
    if (path == nullptr)
        FRONTEND_INTERNAL_ERROR();
    menuTreeSetIcon(tree, path, pictureData(picture));
    menuTreeSetRecord(tree, path, record);
    return path;
}

// The server's row and, below it, its screens by number until all it counts are there.
void addServerRows(MenuTree* tree, ServerConfig* server, ScreenConfig* screens, Picture picture) {
    // Kept in a TreePathOwner for the length of the loop, because the screen rows are added below
    // it.
    TreePathOwner serverPath(
        addRow(tree, server->displayName, MENU_ROW_SERVER, nullptr, picture, server));
    int added = 0;
    // Stops when screenCount rows have been added or number reaches SERVER_SCREENS_MAX, and skips
    // gaps. Example: screenCount 2 with screens numbered 0 and 2 tries numbers 0, 1 (none), 2,
    // then stops with added at 2.
    for (int number = 0; added < server->screenCount && number < SERVER_SCREENS_MAX; number++) {
        ScreenConfig* screen = screenOfServer(server, number, screens);
        if (screen == nullptr)
            continue;
        // Held only so that the returned path has an owner.
        TreePathOwner path(addRow(tree, screen->name, MENU_ROW_SCREEN, serverPath.get(),
                                  Picture::ScreenRow, screen));
        added++;
    }
}

// True for the edit copy's master, and also for the running configuration's master when it has
// one; the Delete button is kept insensitive for either.
bool isMasterServer(const ServerConfig* server) {
    if (displayNameEqual(server->displayName, frontend.editCopy.masterDisplayName))
        return true;
    const char* running = controllerRunning()->masterDisplayName;
    return running != nullptr && displayNameEqual(server->displayName, running);
}

} // namespace

const char* frontendFillServersPage(GuiInstance* instance, Configuration* cfg) {
    // Adding and deleting act on the rows' records: they are never the running configuration's.
    if (cfg == controllerRunning())
        cfg = &frontend.editCopy;
    // Held for the length of the fill; a copy that fails stops the fill before anything changes.
    Configuration held{};
    // An edit copy without a master name is not copied, so held stays zeroed and is not freed.
    const bool holding = frontend.editCopy.masterDisplayName != nullptr;
    if (holding) {
        if (const char* error = configCopy(&frontend.editCopy, &held))
            return error;
    }
    GtkWidget* top = instance->toplevel;
    MenuTree* tree = instance->menuTree;
    // The General page is filled before the tree is rebuilt.
    frontendFillGeneralPage(top, cfg);

    // A row is always selected, so that Add always knows what to add to.
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(menuTreeView(tree)));
    // Browse mode keeps one row selected once one is set, which the cursor steps below make sure
    // of.
    gtk_tree_selection_set_mode(selection, GTK_SELECTION_BROWSE);
    // Taken before clearing, so the cursor can return to the same tree position after the rebuild,
    // whatever row now stands there.
    TreePathOwner remembered(treeViewSelectedPath(top, TREE));
    // The rows going may hold records already freed: nothing may look at them on the way.
    menuTreeDisableNotify(tree);
    // Clearing happens with notification off, so that no selection change collects a row whose
    // record may already be freed.
    menuTreeClear(tree);
    menuTreeUnselect(tree);
    menuTreeEnableNotify(tree);

    // The master server's rows come first, with their own picture, so a cfg without its master
    // server is an internal error.
    ServerConfig* master = serverFind(cfg->masterDisplayName, cfg->servers);
    if (master == nullptr)
        FRONTEND_INTERNAL_ERROR();
    addServerRows(tree, master, cfg->screens, Picture::MasterServerRow);
    // The other servers follow in list order.
    for (ServerConfig* server = cfg->servers; server != nullptr; server = server->next) {
        if (server != master)
            addServerRows(tree, server, cfg->screens, Picture::ServerRow);
    }
    treeViewExpandAll(top, TREE);
    if (remembered)
        treeViewSetCursor(top, TREE, remembered.get(), -1, 0, 1);
    // Neither an empty memory nor a remembered path that no longer selects a row leaves the tree
    // without a selection: the first row is selected.
    if (!gtk_tree_selection_get_selected(selection, nullptr, nullptr)) {
        TreePathOwner first(gtk_tree_path_new_first());
        treeViewSetCursor(top, TREE, first.get(), -1, 0, 1);
    }
    guiProcessPending();
    instance->needsFill = 0;
    if (holding)
        configFree(&held);
    return nullptr;
}

// Collects the row being left into the edit copy before filling the new one, so edits survive the
// switch. Returns 1 in every case.
int frontendOnMenuSelectionChanged(MenuTree* tree, GtkTreePath* previous, GtkTreePath* path) {
    GuiInstance* instance = frontendFindInstance(menuTreeView(tree));
    GtkWidget* top = instance->toplevel;
    if (previous != nullptr)
        collectRow(tree, previous, &frontend.editCopy);
    // With no row selected, only Add is usable, and it adds a server.
    if (path == nullptr) {
        guiSetStates(top, {GUI_INSENSITIVE, WIDGET_DELETE_BUTTON});
        guiSetTooltip(top, WIDGET_ADD_BUTTON, "%s", tr("Add a new X Window server"));
        return 1;
    }
    guiStatus(top, GUI_STATUS_BUSY, nullptr);
    const char* page = nullptr;
    if (rowKind(tree, path) == MENU_ROW_SERVER) {
        auto* server = static_cast<ServerConfig*>(rowRecord(tree, path));
        guiSetStates(top, {GUI_SENSITIVE, WIDGET_ADD_BUTTON});
        fillServerPage(top, server);
        // The marks follow only the edit copy's master, while Delete below also considers the
        // running master.
        showServerHints(top,
                        displayNameEqual(server->displayName, frontend.editCopy.masterDisplayName));
        // The master server stays: the program runs on it.
        guiSetStates(
            top, {isMasterServer(server) ? GUI_INSENSITIVE : GUI_SENSITIVE, WIDGET_DELETE_BUTTON});
        guiSetTooltip(top, WIDGET_ADD_BUTTON, "%s", tr("Add a new X Window server"));
        guiSetTooltip(top, WIDGET_DELETE_BUTTON, "%s", tr("Delete the current X Window server"));
        page = WIDGET_SERVER_PAGE;
    } else {
        auto* screen = static_cast<ScreenConfig*>(rowRecord(tree, path));
        // Set before the page is filled, because the switches' handlers run during the fill and
        // act on this screen.
        frontend.editedScreen = screen;
        fillScreenPage(top, screen);
        frontendFillNeighbourLists(instance, screen, 1);
        // Compares the screen's canonical name with the master display name, as SCREEN_HINTS
        // states.
        showHints(top, SCREEN_HINTS, std::size(SCREEN_HINTS),
                  displayNameEqual(screen->canonicalName, frontend.editCopy.masterDisplayName));
        // Only the last screen of a server with more than one screen can be deleted, and Add stays
        // usable while there are fewer than SERVER_SCREENS_MAX. Example: with 3 screens, only
        // number 2 can be deleted; with 1, none can.
        const int count = screen->server->screenCount;
        guiSetStates(
            top, {count > 1 && screen->number == count - 1 ? GUI_SENSITIVE : GUI_INSENSITIVE,
                  WIDGET_DELETE_BUTTON,
                  count < SERVER_SCREENS_MAX ? GUI_SENSITIVE : GUI_INSENSITIVE, WIDGET_ADD_BUTTON});
        guiSetTooltip(top, WIDGET_ADD_BUTTON, "%s", tr("Add a new screen"));
        guiSetTooltip(top, WIDGET_DELETE_BUTTON, "%s", tr("Delete the current screen"));
        page = WIDGET_SCREEN_PAGE;
    }
    guiSetStates(top, {GUI_SHOW, page});
    guiStatus(top, GUI_STATUS_DONE, nullptr);
    return 1;
}

// Does nothing when no window is current.
void frontendCollectOptionPage(GtkTreePath* path, Configuration* cfg) {
    if (frontend.currentInstance != nullptr)
        collectRow(frontend.currentInstance->menuTree, path, cfg);
}

// The General page is always collected. The selected row is collected only in configuration mode.
void frontendCollectPages(GuiInstance* instance, Configuration* cfg) {
    if (frontend.currentInstance == nullptr || instance == nullptr)
        return;
    frontendCollectGeneralPage(instance->toplevel, cfg);
    GtkTreePath* selected = menuTreeSelectedPath(instance->menuTree);
    if (frontend.configMode && selected != nullptr)
        collectRow(instance->menuTree, selected, cfg);
}

// On a server row, Add opens the dialog for a new server. On a screen row, it adds a screen to
// that row's server.
void frontendOnAddClicked(GtkButton* button, gpointer) {
    GuiInstance* instance = frontendFindInstance(GTK_WIDGET(button));
    GtkWidget* top = instance->toplevel;
    MenuTree* tree = instance->menuTree;
    TreePathOwner path(treeViewSelectedPath(top, TREE));
    if (!path)
        FRONTEND_INTERNAL_ERROR();
    if (rowKind(tree, path.get()) == MENU_ROW_SERVER) {
        frontendRunAddServerDialog(instance);
        return;
    }
    // The parent of a screen row is its server row. A path with no parent is an internal error.
    TreePathOwner parent(gtk_tree_path_copy(path.get()));
    if (!gtk_tree_path_up(parent.get()) || gtk_tree_path_get_depth(parent.get()) < 1)
        FRONTEND_INTERNAL_ERROR();
    ServerConfig* server = editedServerOf(tree, parent.get());
    if (server->screenCount > SERVER_SCREENS_MAX)
        FRONTEND_INTERNAL_ERROR();
    ScreenConfig* screen = nullptr;
    if (const char* error =
            screenCreate(server->screenCount, server, &frontend.editCopy.screens, &screen)) {
        const std::string kept = error;
        guiStatus(top, GUI_STATUS_ERROR, "%s", kept.c_str());
        return;
    }
    // The row for the new screen goes under its server's row, and the cursor is then moved onto
    // it.
    TreePathOwner added(
        addRow(tree, screen->name, MENU_ROW_SCREEN, parent.get(), Picture::ScreenRow, screen));
    treeViewSetCursorLater(top, TREE, added.get(), -1, 0, 1);
}

// Does nothing without a selection. For a server row, it frees the server's screens before the
// server itself.
void frontendOnDeleteClicked(GtkButton* button, gpointer) {
    GuiInstance* instance = frontendFindInstance(GTK_WIDGET(button));
    GtkWidget* top = instance->toplevel;
    MenuTree* tree = instance->menuTree;
    TreePathOwner path(treeViewSelectedPath(top, TREE));
    if (!path)
        return;
    if (rowKind(tree, path.get()) == MENU_ROW_SERVER) {
        ServerConfig* server = editedServerOf(tree, path.get());
        // The edit copy's master never gets here, because Delete is insensitive on its row.
        if (displayNameEqual(server->displayName, frontend.editCopy.masterDisplayName))
            FRONTEND_INTERNAL_ERROR();
        for (ScreenConfig* screen = frontend.editCopy.screens; screen != nullptr;) {
            // Read before screenFree, which frees the current screen.
            ScreenConfig* next = screen->next;
            if (screen->server == server) {
                // Cleared so that the Screen page's handlers, which check it through currentTop,
                // no longer write to freed memory.
                if (screen == frontend.editedScreen)
                    frontend.editedScreen = nullptr;
                screenFree(screen, &frontend.editCopy.screens, &frontend.editCopy.servers);
            }
            screen = next;
        }
        serverFree(server, &frontend.editCopy.servers);
    } else {
        ScreenConfig* screen = editedScreenOf(tree, path.get());
        if (screen->server->screenCount <= 0)
            FRONTEND_INTERNAL_ERROR();
        if (screen == frontend.editedScreen)
            frontend.editedScreen = nullptr;
        screenFree(screen, &frontend.editCopy.screens, &frontend.editCopy.servers);
    }
    // Removes the tree row after its records are gone and selects the nearest remaining row.
    menuTreeRemoveSelected(tree, ROW_REMOVE_SELECT_NEAREST);
}

namespace {

// The top-level of a switch of the current window's Screen_Page, null for any other.
GtkWidget* currentTop(GtkWidget* widget) {
    // Null when there is no current window or no edited screen, and for a widget in any window but
    // the current one.
    if (frontend.currentInstance == nullptr || frontend.editedScreen == nullptr)
        return nullptr;
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    return top == frontend.currentInstance->toplevel ? top : nullptr;
}

// The General page's value shown on the Screen_Page.
void showDefault(GtkWidget* top, const char* screenName, const char* generalName) {
    // Copies the General page's value into the Screen page widget as text.
    const std::string value = valueOf(top, generalName);
    fillValue(top, screenName, value.c_str());
}

} // namespace

// When active, it only marks the height as the screen's own. When inactive, it clears the mark and
// shows the General page's height instead.
void frontendOnScreenHeightSpecifiedToggled(GtkToggleButton* button, gpointer) {
    GtkWidget* top = currentTop(GTK_WIDGET(button));
    if (top == nullptr)
        return;
    FRONTEND_WIDGET(top, WIDGET_SCREEN_TELEPOINTER_HEIGHT_SPECIFIED);
    if (gtk_toggle_button_get_active(button)) {
        frontend.editedScreen->heightSet = 1;
        return;
    }
    frontend.editedScreen->heightSet = 0;
    showDefault(top, WIDGET_SCREEN_TELEPOINTER_HEIGHT, WIDGET_TELEPOINTER_HEIGHT);
}

// When inactive, both the label text and the label type fall back to the General page's values.
void frontendOnScreenLabelSpecifiedToggled(GtkToggleButton* button, gpointer) {
    GtkWidget* top = currentTop(GTK_WIDGET(button));
    if (top == nullptr)
        return;
    FRONTEND_WIDGET(top, WIDGET_SCREEN_TELEPOINTER_LABEL_SPECIFIED);
    if (gtk_toggle_button_get_active(button)) {
        frontend.editedScreen->labelSet = 1;
        return;
    }
    frontend.editedScreen->labelSet = 0;
    showDefault(top, WIDGET_SCREEN_TELEPOINTER_LABEL_TEXT, WIDGET_TELEPOINTER_LABEL_TEXT);
    showDefault(top, WIDGET_SCREEN_TELEPOINTER_LABEL_TYPE, WIDGET_TELEPOINTER_LABEL_TYPE);
}

// Follows the same pattern as the height toggle, for the foreground colour.
void frontendOnScreenForegroundSpecifiedToggled(GtkToggleButton* button, gpointer) {
    GtkWidget* top = currentTop(GTK_WIDGET(button));
    if (top == nullptr)
        return;
    FRONTEND_WIDGET(top, WIDGET_SCREEN_TELEPOINTER_FOREGROUND_COLOR_SPECIFIED);
    if (gtk_toggle_button_get_active(button)) {
        frontend.editedScreen->foregroundSet = 1;
        return;
    }
    frontend.editedScreen->foregroundSet = 0;
    showDefault(top, WIDGET_SCREEN_TELEPOINTER_FOREGROUND_COLOR,
                WIDGET_TELEPOINTER_FOREGROUND_COLOR);
}

void frontendOnScreenBackgroundSpecifiedToggled(GtkToggleButton* button, gpointer) {
    GtkWidget* top = currentTop(GTK_WIDGET(button));
    if (top == nullptr)
        return;
    FRONTEND_WIDGET(top, WIDGET_SCREEN_TELEPOINTER_BACKGROUND_COLOR_SPECIFIED);
    // Unlike the toggles above, this one changes no set flag.
    if (gtk_toggle_button_get_active(button))
        return;
    showDefault(top, WIDGET_SCREEN_TELEPOINTER_BACKGROUND_COLOR,
                WIDGET_TELEPOINTER_BACKGROUND_COLOR);
    // Writes the General page's background colour into the screen record as well, bounded by the
    // size of the field.
    strCopyBounded(frontend.editedScreen->backgroundColor,
                   valueOf(top, WIDGET_SCREEN_TELEPOINTER_BACKGROUND_COLOR).c_str(),
                   sizeof frontend.editedScreen->backgroundColor);
}

// Only the "text" type allows editing the label text. For other types the field is made
// insensitive and shows the edited screen's stored label text, or nothing when no screen is being
// edited.
void frontendOnScreenLabelTypeChanged(GtkComboBox* combo, gpointer) {
    if (frontend.currentInstance == nullptr)
        return;
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(combo));
    if (valueOf(top, WIDGET_SCREEN_TELEPOINTER_LABEL_TYPE) == tr("text")) {
        guiSetStates(top, {GUI_SENSITIVE, WIDGET_SCREEN_TELEPOINTER_LABEL_TEXT});
    } else {
        guiSetStates(top, {GUI_INSENSITIVE, WIDGET_SCREEN_TELEPOINTER_LABEL_TEXT});
        guiSetValue(top, WIDGET_SCREEN_TELEPOINTER_LABEL_TEXT,
                    frontend.editedScreen != nullptr ? frontend.editedScreen->labelText : "");
    }
}
