// The Servers & Screens page with the program's window: the tree of the edit copy, a fill that
// keeps the selected row, every value of Server_Page and Screen_Page filled and read back equal,
// edits reaching the edit copy when their row is left, Add and Delete with their sensitivity, the
// running configuration never touched by them, a row always selected, the screen's telepointer
// switches, a refresh to another screen that keeps the page and its row together, and the pages
// as drawn after these flows.
#include "windowfixture.h"

#include "frontend/pages.h"
#include "frontend/servers.h"
#include "frontend/widgetnames.h"
#include "support/child.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <map>

namespace {

using namespace windowfixture;

// Registering at namespace scope puts the environment in place before any test of this file runs;
// googletest takes ownership of the object, and the pointer is kept only so the call happens
// during static initialisation.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new pagetest::Environment("test_serverslogic"));

// The master with two screens, a server of three and one of one.
Configuration threeServers() {
    // Screens are named after their server with an index from 0, so ":301" brings ":301.0" to
    // ":301.2"; the tests select rows by these names.
    return makeConfig({{masterName(), 2}, {":301", 3}, {":302", 1}});
}

// For example, masterScreenName(1) gives the master's name followed by ".1", the second of its two
// screens in threeServers().
std::string masterScreenName(int number) {
    return masterName() + "." + std::to_string(number);
}

// The pixels of two pictures are the same.
bool samePixels(GdkPixbuf* a, GdkPixbuf* b) {
    // The byte count compared below comes from a alone, so width, height and row stride must match
    // first or memcmp could run past b; a null picture counts as different so that a missing icon
    // fails the expectation.
    if (a == nullptr || b == nullptr || gdk_pixbuf_get_width(a) != gdk_pixbuf_get_width(b) ||
        gdk_pixbuf_get_height(a) != gdk_pixbuf_get_height(b) ||
        gdk_pixbuf_get_rowstride(a) != gdk_pixbuf_get_rowstride(b))
        return false;
    // Padding bytes at the ends of rows are compared as well; for a 16 by 16 picture with a row
    // stride of 64, this compares 64 * 16 = 1024 bytes.
    return memcmp(gdk_pixbuf_get_pixels(a), gdk_pixbuf_get_pixels(b),
                  size_t(gdk_pixbuf_get_rowstride(a)) * gdk_pixbuf_get_height(a)) == 0;
}

// The toolkit returns a newly allocated copy or null; it is copied into a std::string and freed at
// once, and null becomes "" so that the expectations can compare against "" for a widget without a
// tooltip.
std::string tooltip(GtkWidget* widget) {
    gchar* text = gtk_widget_get_tooltip_text(widget);
    std::string kept = text ? text : "";
    g_free(text);
    return kept;
}

using ServersPage = WindowTest;

// makeConfig gets the master second; the lines below make it the master anyway, so the expected
// order shows that the tree puts the master first and the others in list order.
TEST_F(ServersPage, TheTreeShowsTheEditCopysServersWithTheirScreens) {
    const std::string master = masterName();
    Configuration cfg = makeConfig({{":301", 3}, {master, 2}, {":302", 1}});
    // The master is not the first server of the list, but its row comes first.
    free(cfg.masterDisplayName);
    // The old name is freed before strdup replaces it so that the configuration owns exactly one
    // string; the copy comes from the server record so that it matches the canonical name exactly.
    cfg.masterDisplayName = strdup(serverNamed(cfg, master)->canonicalName);
    // The master and current screens must point at records inside cfg's own screen list, not at
    // copies, for the fill to recognise them.
    cfg.masterScreen = screenNamed(cfg, master + ".0");
    cfg.currentScreen = cfg.masterScreen;
    open(cfg);
    MenuTree* tree = frontend.currentInstance->menuTree;

    // The path is in the toolkit's string form, with the index of the server row, a colon and then
    // the index of the screen row.
    struct Row {
        const char* path;
        std::string name;
        MenuRowKind kind;
        Picture icon;
    };
    const Row rows[] = {
        {"0", master, MENU_ROW_SERVER, Picture::MasterServerRow},
        {"0:0", master + ".0", MENU_ROW_SCREEN, Picture::ScreenRow},
        {"0:1", master + ".1", MENU_ROW_SCREEN, Picture::ScreenRow},
        {"1", ":301", MENU_ROW_SERVER, Picture::ServerRow},
        {"1:0", ":301.0", MENU_ROW_SCREEN, Picture::ScreenRow},
        {"1:1", ":301.1", MENU_ROW_SCREEN, Picture::ScreenRow},
        {"1:2", ":301.2", MENU_ROW_SCREEN, Picture::ScreenRow},
        {"2", ":302", MENU_ROW_SERVER, Picture::ServerRow},
        {"2:0", ":302.0", MENU_ROW_SCREEN, Picture::ScreenRow},
    };
    // One top-level row for each of the three servers; screens are their children.
    GtkTreeModel* model = menuTreeModel(tree);
    EXPECT_EQ(gtk_tree_model_iter_n_children(model, nullptr), 3);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        TreePathOwner path(gtk_tree_path_new_from_string(row.path));
        // The name is a new string freed with g_free; null is turned into "" so that the
        // comparison fails cleanly instead of crashing.
        gchar* name = menuTreeGetName(tree, path.get());
        EXPECT_EQ(name ? std::string(name) : "", row.name);
        g_free(name);
        EXPECT_EQ(menuTreeGetKind(tree, path.get()), row.kind);
        // Each row's record must be found in the edit copy and in neither list of the running
        // configuration, so that edits made through the tree cannot reach the running one.
        void* record = menuTreeGetRecord(tree, path.get());
        if (row.kind == MENU_ROW_SERVER) {
            EXPECT_TRUE(holds(frontend.editCopy.servers, record));
            EXPECT_FALSE(holds(runningConfiguration.servers, record));
            // Server rows start expanded so that every screen row is visible without a click.
            EXPECT_TRUE(gtk_tree_view_row_expanded(GTK_TREE_VIEW(find(WIDGET_CONFIGURATION_MENU)),
                                                   path.get()));
        } else {
            EXPECT_TRUE(holds(frontend.editCopy.screens, record));
            EXPECT_FALSE(holds(runningConfiguration.screens, record));
        }
        // The GValue must start as G_VALUE_INIT for the getter to initialise it, and must be unset
        // afterwards to drop its reference to the picture.
        GValue icon = G_VALUE_INIT;
        ASSERT_TRUE(menuTreeGetColumn(tree, path.get(), MENU_COLUMN_ICON, &icon));
        // pictureNew returns a reference of its own, released after the comparison.
        GdkPixbuf* expected = pictureNew(row.icon);
        EXPECT_TRUE(samePixels(GDK_PIXBUF(g_value_get_object(&icon)), expected));
        g_object_unref(expected);
        g_value_unset(&icon);
    }
    // The master server's row is selected at first, with its page.
    EXPECT_EQ(value(WIDGET_CONFIGURATION_MENU), rowPath({master}));
    EXPECT_EQ(value("notebook1"), "Server");
    // Zero means no fill is still pending once the window is open.
    EXPECT_EQ(frontend.currentInstance->needsFill, 0);
    // In browse mode the toolkit itself keeps one row selected;
    // ARowStaysSelectedSoAddAlwaysKnowsWhereToAdd relies on this.
    EXPECT_EQ(gtk_tree_selection_get_mode(
                  gtk_tree_view_get_selection(GTK_TREE_VIEW(find(WIDGET_CONFIGURATION_MENU)))),
              GTK_SELECTION_BROWSE);
}

// Each case loads a new configuration while ":301.2" is selected.
struct RefillCase {
    const char* what;
    std::vector<ServerSpec> servers;
    bool keeps; // else the master server's row is selected
};

// In the first case ":301" still has three screens, so ":301.2" exists; in the second it has two,
// so the selection falls back to the master server's row and its Server page.
TEST_F(ServersPage, AFreshFillKeepsTheSelectedRowWhileItExists) {
    const RefillCase cases[] = {
        {"the row is still there", {{masterName(), 2}, {":301", 3}}, true},
        {"the row is gone", {{masterName(), 2}, {":301", 2}}, false},
    };
    open(threeServers());
    for (const RefillCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The row is selected again each time because the previous case may have moved the
        // selection to the master.
        select({":301", ":301.2"});
        Configuration loaded = makeConfig(c.servers);
        // A null result means the load succeeded; loaded is freed straight away, so the edit copy
        // and the tree must not point into it.
        ASSERT_EQ(frontendLoadConfiguration(&loaded), nullptr);
        configFree(&loaded);
        // This lets the fill queued by the load run before the tree is checked.
        guitest::settle();
        EXPECT_EQ(value(WIDGET_CONFIGURATION_MENU),
                  c.keeps ? rowPath({":301", ":301.2"}) : rowPath({masterName()}));
        EXPECT_EQ(value("notebook1"), c.keeps ? "Screen" : "Server");
        // The page shows the new edit copy's row.
        if (c.keeps) {
            // editedScreen must point at the record in the new edit copy; a pointer left on the
            // old copy's record would fail this equality.
            EXPECT_EQ(frontend.editedScreen, screenNamed(frontend.editCopy, ":301.2"));
            EXPECT_EQ(value(WIDGET_CURRENT_CONFIGURATION_SCREEN_NAME), ":301.2");
        }
    }
}

// Settings on every field of both option pages, none of them a default.
Configuration everyOption() {
    // The master gets the server switches, timeouts and priorities; ":301" and ":302" get other
    // modes, so each telepointer and input mode value appears on some row.
    Configuration cfg = threeServers();
    ServerConfig* master = cfg.servers;
    master->commonKeyboardFocus = 1;
    master->motionCompression = 1;
    master->screensaverSync = 1;
    master->activateScreensaver = 1;
    master->connectTimeout = 15000;
    master->offlineTimeout = 60000;
    master->telepointerPriority = 7;
    master->multi = 1;
    master->telepointerReserve = 1;
    master->telepointerMode = TELEPOINTER_MODE_ON_INPUT_LOST;
    master->inputPriority = 12;
    master->inputReserve = 1;
    master->inputMode = INPUT_MODE_ON_TELEPOINTER_CLICKED;
    ServerConfig* other = serverNamed(cfg, ":301");
    other->commonSelection = 1;
    other->motionSync = 1;
    other->connectTimeout = 120000;
    other->offlineTimeout = 500;
    other->telepointerPriority = 65535;
    other->telepointerMode = TELEPOINTER_MODE_ON_ENTER_OR_INPUT_LOST;
    other->inputMode = INPUT_MODE_ON_ENTER;
    serverNamed(cfg, ":302")->telepointerMode = TELEPOINTER_MODE_ON_ENTER;

    ScreenConfig* first = cfg.masterScreen;
    // snprintf keeps the text within the fixed array and always terminates it.
    snprintf(first->hotkey, sizeof first->hotkey, "%s", "Control+F1");
    first->hotkeyCenter = 0;
    first->hotkeyX = 100;
    first->hotkeyY = 65535;
    first->heightSet = 1;
    first->height = 30;
    first->labelSet = 1;
    first->labelMode = LABEL_TEXT;
    // labelText is owned by the screen record, so the old string is freed before the new one
    // replaces it.
    free(first->labelText);
    first->labelText = strdup("desk");
    first->foregroundSet = 1;
    // Colours use the toolkit's 16-bit-per-channel form, four hex digits for each of red, green
    // and blue.
    snprintf(first->foregroundColor, sizeof first->foregroundColor, "%s", "#111122223333");
    ScreenConfig* second = screenNamed(cfg, ":301.1");
    second->useOnStartup = 1;
    snprintf(second->hotkey, sizeof second->hotkey, "%s", "Alt+Shift+F12");
    second->labelSet = 1;
    second->labelMode = LABEL_SERVER;
    second->backgroundSet = 1;
    snprintf(second->backgroundColor, sizeof second->backgroundColor, "%s", "#fefe00000101");
    second->heightSet = 1;
    second->height = 8;
    return cfg;
}

TEST_F(ServersPage, EveryRowFilledAndReadBackGivesTheSameConfiguration) {
    // Zero-initialised so that configCopy starts from an empty record and configFree below
    // releases only what the copy allocated.
    Configuration original{};
    {
        Configuration cfg = everyOption();
        // The copy is taken before open so that the comparison is against the values as written,
        // whatever the window later does with cfg.
        ASSERT_EQ(configCopy(&cfg, &original), nullptr);
        open(cfg);
    }
    const std::string master = masterName();
    // The walk visits every server and screen row once and ends on the master again, so leaving
    // ":302.0" writes its page and every row has been filled and read.
    const std::vector<std::vector<std::string>> rows = {{master},
                                                        {master, masterScreenName(0)},
                                                        {master, masterScreenName(1)},
                                                        {":301"},
                                                        {":301", ":301.0"},
                                                        {":301", ":301.1"},
                                                        {":301", ":301.2"},
                                                        {":302"},
                                                        {":302", ":302.0"},
                                                        {master}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.back());
        if (row.size() == 1)
            select({row[0]});
        else
            select({row[0], row[1]});
        EXPECT_EQ(value("notebook1"), row.size() == 1 ? "Server" : "Screen");
    }
    // Leaving a row reads its page, but the master row is still shown, so its page is collected
    // here before the comparison.
    frontendCollectPages(frontend.currentInstance, &frontend.editCopy);
    EXPECT_TRUE(configEqual(&frontend.editCopy, &original))
        << "read back:\n"
        << configDump(&frontend.editCopy) << "\nfilled from:\n"
        << configDump(&original);
    configFree(&original);
}

// Values typed into a row's page, and what the edit copy holds once the row is left.
struct EditCase {
    const char* what;
    std::vector<std::string> row;
    std::vector<std::pair<const char*, std::string>> values;
    std::function<bool(const Configuration&)> holds;
    // Those switches write the screen record's flag as soon as they change, so the edit copy is no
    // longer equal to the snapshot before the row is left and that check is skipped.
    bool switchesAtOnce = false; // a telepointer switch of the screen writes its flag at once
};

TEST_F(ServersPage, EditsReachTheEditCopyWhenTheirRowIsLeft) {
    // 300 characters is more than the hot key array holds, so only the first SCREEN_HOTKEY_SIZE -
    // 1 characters are expected, leaving room for the terminator.
    const std::string longKey(300, 'k');
    // The timeout field shows seconds while the record holds milliseconds: "45" becomes 45000.
    // Both an empty hot key that is switched on and a typed one that is switched off again are
    // stored as "none".
    const EditCase cases[] = {
        {"a server switch",
         {":301"},
         {{WIDGET_OPTION_MOTION_SYNC, "1"}, {WIDGET_OPTION_SCREENSAVER_SYNC, "1"}},
         [](const Configuration& c) {
             const ServerConfig* s = serverNamed(c, ":301");
             return s->motionSync == 1 && s->screensaverSync == 1;
         }},
        {"the telepointer and input modes",
         {":301"},
         {{WIDGET_TELEPOINTER_MODE, "On input lost"},
          {WIDGET_INPUT_MODE, "On telepointer clicked"}},
         [](const Configuration& c) {
             const ServerConfig* s = serverNamed(c, ":301");
             return s->telepointerMode == TELEPOINTER_MODE_ON_INPUT_LOST &&
                    s->inputMode == INPUT_MODE_ON_TELEPOINTER_CLICKED;
         }},
        {"the connect time-out in the unit it shows",
         {":302"},
         {{WIDGET_DISPLAY_CONNECT_TIMEOUT_VALUE, "45"}},
         [](const Configuration& c) { return serverNamed(c, ":302")->connectTimeout == 45000; }},
        {"the priorities",
         {":302"},
         {{WIDGET_TELEPOINTER_PRIORITY, "300"}, {WIDGET_INPUT_PRIORITY, "65535"}},
         [](const Configuration& c) {
             const ServerConfig* s = serverNamed(c, ":302");
             return s->telepointerPriority == 300 && s->inputPriority == 65535;
         }},
        {"a warp hot key",
         {":301", ":301.1"},
         {{WIDGET_SCREEN_WARP_HOTKEY_SPECIFIED, "1"},
          {WIDGET_SCREEN_WARP_HOTKEY, "Alt+F2"},
          {WIDGET_SCREEN_WARP_HOTKEY_CENTER, "to"},
          {WIDGET_SCREEN_WARP_HOTKEY_X, "640"},
          {WIDGET_SCREEN_WARP_HOTKEY_Y, "12"}},
         [](const Configuration& c) {
             const ScreenConfig* s = screenNamed(c, ":301.1");
             return strcmp(s->hotkey, "Alt+F2") == 0 && s->hotkeyCenter == 0 && s->hotkeyX == 640 &&
                    s->hotkeyY == 12;
         }},
        {"a warp hot key switched on but empty",
         {":301", ":301.1"},
         {{WIDGET_SCREEN_WARP_HOTKEY_SPECIFIED, "1"}, {WIDGET_SCREEN_WARP_HOTKEY, ""}},
         [](const Configuration& c) {
             return strcmp(screenNamed(c, ":301.1")->hotkey, "none") == 0;
         }},
        {"a warp hot key typed but switched off",
         {":301", ":301.1"},
         {{WIDGET_SCREEN_WARP_HOTKEY_SPECIFIED, "1"},
          {WIDGET_SCREEN_WARP_HOTKEY, "Alt+F3"},
          {WIDGET_SCREEN_WARP_HOTKEY_SPECIFIED, "0"}},
         [](const Configuration& c) {
             return strcmp(screenNamed(c, ":301.1")->hotkey, "none") == 0;
         }},
        {"a warp hot key longer than the record holds is cut",
         {":301", ":301.1"},
         {{WIDGET_SCREEN_WARP_HOTKEY_SPECIFIED, "1"}, {WIDGET_SCREEN_WARP_HOTKEY, longKey}},
         [&](const Configuration& c) {
             return std::string(screenNamed(c, ":301.1")->hotkey) ==
                    longKey.substr(0, SCREEN_HOTKEY_SIZE - 1);
         }},
        {"the screen's own height",
         {":301", ":301.2"},
         {{WIDGET_SCREEN_TELEPOINTER_HEIGHT_SPECIFIED, "1"},
          {WIDGET_SCREEN_TELEPOINTER_HEIGHT, "50"}},
         [](const Configuration& c) {
             const ScreenConfig* s = screenNamed(c, ":301.2");
             return s->heightSet == 1 && s->height == 50;
         },
         true},
        {"the screen's own label text",
         {":301", ":301.2"},
         {{WIDGET_SCREEN_TELEPOINTER_LABEL_SPECIFIED, "1"},
          {WIDGET_SCREEN_TELEPOINTER_LABEL_TYPE, "text"},
          {WIDGET_SCREEN_TELEPOINTER_LABEL_TEXT, "mine"}},
         [](const Configuration& c) {
             const ScreenConfig* s = screenNamed(c, ":301.2");
             return s->labelSet == 1 && s->labelMode == LABEL_TEXT &&
                    strcmp(s->labelText, "mine") == 0;
         },
         true},
        {"the screen's own colours",
         {":302", ":302.0"},
         {{WIDGET_SCREEN_TELEPOINTER_FOREGROUND_COLOR_SPECIFIED, "1"},
          {WIDGET_SCREEN_TELEPOINTER_FOREGROUND_COLOR, "#aaaabbbbcccc"},
          {WIDGET_SCREEN_TELEPOINTER_BACKGROUND_COLOR_SPECIFIED, "1"},
          {WIDGET_SCREEN_TELEPOINTER_BACKGROUND_COLOR, "#000011112222"}},
         [](const Configuration& c) {
             const ScreenConfig* s = screenNamed(c, ":302.0");
             return s->foregroundSet == 1 && strcmp(s->foregroundColor, "#aaaabbbbcccc") == 0 &&
                    s->backgroundSet == 1 && strcmp(s->backgroundColor, "#000011112222") == 0;
         },
         true},
    };
    open(threeServers());
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.row.size() == 1)
            select({c.row[0]});
        else
            select({c.row[0], c.row[1]});
        // A snapshot of the edit copy before typing, to show that typing alone does not change it.
        Configuration before{};
        ASSERT_EQ(configCopy(&frontend.editCopy, &before), nullptr);
        for (const auto& [name, text] : c.values)
            set(name, text);
        // The page is read when the row is left, not before.
        if (!c.switchesAtOnce) {
            EXPECT_TRUE(configEqual(&frontend.editCopy, &before));
        }
        configFree(&before);
        // Selecting the master leaves the edited row, which is when its page is read into the edit
        // copy.
        select({masterName()});
        EXPECT_TRUE(c.holds(frontend.editCopy)) << configDump(&frontend.editCopy);
    }
}

// What the buttons and marks show for a row.
struct RowStateCase {
    std::vector<std::string> row;
    bool deleteSensitive;
    bool addSensitive;
    bool hints; // the marks of what the master server ignores
};

// Delete is expected only on a server other than the master and on the last screen of a server
// that has more than one; Add is expected everywhere except on a server that already has 256
// screens. For example, ":303" has 255 screens, so ":303.254" is its last screen (Delete on) and
// one more may be added (Add on).
TEST_F(ServersPage, AddAndDeleteAreSensitiveWhereTheyMayAct) {
    const std::string master = masterName();
    open(makeConfig({{master, 1}, {":301", 3}, {":302", 1}, {":303", 255}, {":304", 256}}));
    const RowStateCase cases[] = {
        {{master}, false, true, true},
        {{master, masterScreenName(0)}, false, true, true},
        {{":301"}, true, true, false},
        {{":301", ":301.0"}, false, true, false},
        {{":301", ":301.1"}, false, true, false},
        {{":301", ":301.2"}, true, true, false},
        {{":302", ":302.0"}, false, true, false},
        {{":303", ":303.254"}, true, true, false},
        {{":304", ":304.255"}, true, false, false},
    };
    for (const RowStateCase& c : cases) {
        SCOPED_TRACE(c.row.back());
        const bool server = c.row.size() == 1;
        if (server)
            select({c.row[0]});
        else
            select({c.row[0], c.row[1]});
        EXPECT_EQ(sensitive(WIDGET_DELETE_BUTTON), c.deleteSensitive);
        EXPECT_EQ(sensitive(WIDGET_ADD_BUTTON), c.addSensitive);
        // The tooltips follow the kind of row, server or screen, not the particular row.
        EXPECT_EQ(tooltip(find(WIDGET_ADD_BUTTON)),
                  server ? "Add a new X Window server" : "Add a new screen");
        EXPECT_EQ(tooltip(find(WIDGET_DELETE_BUTTON)),
                  server ? "Delete the current X Window server" : "Delete the current screen");
        // The hint marks checked depend on the kind of row and are visible only on the master's
        // rows.
        const std::vector<const char*> hints =
            server ? std::vector<const char*>{WIDGET_SERVER_OPTION_HINT,
                                              WIDGET_SERVER_CONTROL_INPUT_MODE_HINT,
                                              WIDGET_SERVER_OPTION_MOTION_SYNC_HINT}
                   : std::vector<const char*>{WIDGET_SCREEN_OPTION_HINT,
                                              WIDGET_SCREEN_OPTION_TELEPOINTER_HINT};
        for (const char* hint : hints)
            EXPECT_EQ(visible(hint), c.hints) << hint;
    }

    // Add on the last screen but one makes the 256th, selected once the toolkit is idle; no
    // more can be added, and only the new last screen can go.
    select({":303", ":303.254"});
    // The new row is selected only once the toolkit is idle, so the test waits for it instead of
    // reading the selection at once.
    click(WIDGET_ADD_BUTTON);
    EXPECT_TRUE(guitest::runUntil([&] {
        return value(WIDGET_CONFIGURATION_MENU) == rowPath({":303", ":303.255"});
    }));
    // Only the edit copy grows to 256; the running configuration keeps 255.
    EXPECT_EQ(serverNamed(frontend.editCopy, ":303")->screenCount, 256);
    EXPECT_EQ(serverNamed(runningConfiguration, ":303")->screenCount, 255);
    EXPECT_NE(screenFindByName(":303.255", frontend.editCopy.screens), nullptr);
    EXPECT_FALSE(sensitive(WIDGET_ADD_BUTTON));
    EXPECT_TRUE(sensitive(WIDGET_DELETE_BUTTON));
    // ":303.254" is no longer the last screen, so Delete turns off for it.
    select({":303", ":303.254"});
    EXPECT_FALSE(sensitive(WIDGET_DELETE_BUTTON));
}

// The two links give Delete something to undo in the edit copy and something to keep in the
// running configuration.
TEST_F(ServersPage, AddingAScreenAndDeletingAServerLeaveTheRunningConfigurationUntouched) {
    Configuration cfg = threeServers();
    ASSERT_EQ(screenLink(screenNamed(cfg, masterScreenName(1)), DIRECTION_NORTH,
                         screenNamed(cfg, ":302.0")),
              nullptr);
    ASSERT_EQ(screenLink(cfg.masterScreen, DIRECTION_EAST, screenNamed(cfg, ":301.0")), nullptr);
    open(cfg);
    Configuration snapshot{};
    // The snapshot is compared at the end to show that none of the edits below reach the running
    // configuration.
    ASSERT_EQ(configCopy(&runningConfiguration, &snapshot), nullptr);

    select({":301", ":301.2"});
    // Add on a screen row adds the next screen at the end of its server: ":301" goes from three
    // screens to four, and the new row is ":301.3".
    click(WIDGET_ADD_BUTTON);
    EXPECT_TRUE(guitest::runUntil([&] {
        return value(WIDGET_CONFIGURATION_MENU) == rowPath({":301", ":301.3"});
    }));
    EXPECT_EQ(serverNamed(frontend.editCopy, ":301")->screenCount, 4);

    select({":302"});
    click(WIDGET_DELETE_BUTTON);
    // No server after it: the one before.
    EXPECT_EQ(value(WIDGET_CONFIGURATION_MENU), rowPath({":301"}));
    EXPECT_EQ(serverFind(":302", frontend.editCopy.servers), nullptr);
    // Deleting a server also removes its screens and the links to them: the master's second screen
    // loses its north link in the edit copy.
    EXPECT_EQ(screenFindByName(":302.0", frontend.editCopy.screens), nullptr);
    EXPECT_TRUE(
        linkNames(screenNamed(frontend.editCopy, masterScreenName(1)), DIRECTION_NORTH).empty());

    select({":301", ":301.2"});
    // ":301.3" now follows ":301.2", so only ":301.3" may be deleted.
    EXPECT_FALSE(sensitive(WIDGET_DELETE_BUTTON)) << "not the last screen any more";
    select({":301", ":301.3"});
    click(WIDGET_DELETE_BUTTON);
    // Deleting the last screen selects the screen before it.
    EXPECT_EQ(value(WIDGET_CONFIGURATION_MENU), rowPath({":301", ":301.2"}));
    EXPECT_EQ(serverNamed(frontend.editCopy, ":301")->screenCount, 3);

    EXPECT_TRUE(configEqual(&runningConfiguration, &snapshot)) << configDump(&runningConfiguration);
    // The running configuration still links the master's second screen north to ":302.0".
    EXPECT_EQ(linkNames(screenNamed(runningConfiguration, masterScreenName(1)), DIRECTION_NORTH),
              std::vector<std::string>{":302.0"});

    // Even a fill handed the running configuration gives the tree the edit copy's records.
    ASSERT_EQ(frontendFillFromConfig(frontend.currentInstance, &runningConfiguration, 1), nullptr);
    // This lets the fill's queued work finish before the row is selected.
    guitest::settle();
    select({":301"});
    EXPECT_TRUE(holds(frontend.editCopy.servers,
                      menuTreeGetRecord(frontend.currentInstance->menuTree,
                                        menuTreeSelectedPath(frontend.currentInstance->menuTree))));
    // Deleting ":301" through that row removes it from the edit copy, and the running
    // configuration still equals the snapshot.
    click(WIDGET_DELETE_BUTTON);
    EXPECT_EQ(serverFind(":301", frontend.editCopy.servers), nullptr);
    EXPECT_TRUE(configEqual(&runningConfiguration, &snapshot));
    configFree(&snapshot);
}

// Where a row of the tree lies in its view's drawing window.
GdkRectangle rowArea(GtkWidget* view, const char* path) {
    TreePathOwner row(gtk_tree_path_new_from_string(path));
    GdkRectangle area{};
    gtk_tree_view_get_cell_area(GTK_TREE_VIEW(view), row.get(),
                                gtk_tree_view_get_column(GTK_TREE_VIEW(view), 0), &area);
    return area;
}

TEST_F(ServersPage, ARowStaysSelectedSoAddAlwaysKnowsWhereToAdd) {
    open(threeServers());
    GtkWidget* view = find(WIDGET_CONFIGURATION_MENU);
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(view));
    // Presses are delivered to the bin window because that is where the rows are drawn.
    GdkWindow* bin = gtk_tree_view_get_bin_window(GTK_TREE_VIEW(view));

    // Control+space, which unselects the cursor's row in the toolkit's single selection mode...
    gtk_tree_selection_set_mode(selection, GTK_SELECTION_SINGLE);
    select({":301", ":301.1"});
    // Control+space toggles the cursor's row, and the cursor is on the row just selected.
    typeKey(view, XK_space, XK_Control_L);
    // This first half only shows the toolkit's own behaviour in single mode, so that the next half
    // proves something different.
    ASSERT_TRUE(
        guitest::runUntil([&] { return gtk_tree_selection_count_selected_rows(selection) == 0; }));

    // ...keeps it selected in the mode the window's fill gives the tree; so does Control with
    // a click.
    ASSERT_EQ(frontendFillFromConfig(frontend.currentInstance, &frontend.editCopy, 1), nullptr);
    select({":301", ":301.1"});
    typeKey(view, XK_space, XK_Control_L);
    const GdkRectangle area = rowArea(view, "1:1");
    // Button 1 with Control held at the middle of the ":301.1" row, which in single mode would
    // toggle the row off.
    pressAt(bin, area.x + area.width / 2, area.y + area.height / 2, 1, XK_Control_L);
    // runUntil must give up: for 500 milliseconds no state with zero selected rows appears.
    EXPECT_FALSE(guitest::runUntil(
        [&] { return gtk_tree_selection_count_selected_rows(selection) == 0; }, 500));
    EXPECT_EQ(value(WIDGET_CONFIGURATION_MENU), rowPath({":301", ":301.1"}));
    // With ":301.1" still selected, Add appends ":301.3" to the end of ":301".
    click(WIDGET_ADD_BUTTON);
    EXPECT_TRUE(guitest::runUntil([&] {
        return value(WIDGET_CONFIGURATION_MENU) == rowPath({":301", ":301.3"});
    }));

    // On a server row Add runs the add-server dialog.
    select({":302"});
    // The dialog helper answers the expected dialog with Cancel; seen() shows that it ran exactly
    // once.
    dialogs.expect({"Add X Window server", GTK_RESPONSE_CANCEL, {}});
    click(WIDGET_ADD_BUTTON);
    EXPECT_EQ(dialogs.seen().size(), 1u);
    // ":302" is the last server, so a null next shows that nothing was appended after it.
    EXPECT_EQ(serverNamed(frontend.editCopy, ":302")->next, nullptr) << "cancelled: nothing added";
}

// A screen switch of its own, what it shows when switched off and what the record keeps.
struct SwitchCase {
    const char* toggle;
    const char* shown;       // the screen's widget showing the General page's value
    std::string expected;    // that value
    // A pointer to a member, so that one loop can check a different flag of the edited record for
    // each switch.
    int ScreenConfig::*flag; // the record's flag, then 0 (null: left alone)
    int flagAfter;
};

// ":301.0" starts with its own height, label and colours switched on, different from the General
// values typed before the row is selected, so switching each one off must visibly change what the
// screen's widget shows.
TEST_F(ServersPage, ScreenSwitchesTurnedOffShowTheGeneralValuesAtOnce) {
    Configuration cfg = threeServers();
    ScreenConfig* own = screenNamed(cfg, ":301.0");
    own->heightSet = own->labelSet = own->foregroundSet = own->backgroundSet = 1;
    own->height = 99;
    own->labelMode = LABEL_USER;
    snprintf(own->foregroundColor, sizeof own->foregroundColor, "%s", "#010101010101");
    snprintf(own->backgroundColor, sizeof own->backgroundColor, "%s", "#020202020202");
    open(cfg);
    set(WIDGET_TELEPOINTER_HEIGHT, "40");
    set(WIDGET_TELEPOINTER_LABEL_TYPE, "text");
    set(WIDGET_TELEPOINTER_LABEL_TEXT, "general");
    set(WIDGET_TELEPOINTER_FOREGROUND_COLOR, "#123412341234");
    set(WIDGET_TELEPOINTER_BACKGROUND_COLOR, "#abcdabcdabcd");
    select({":301", ":301.0"});
    ScreenConfig* edited = screenNamed(frontend.editCopy, ":301.0");
    // edited is the very record the page writes into, so its flags can be checked without leaving
    // the row.
    ASSERT_EQ(frontend.editedScreen, edited);

    const SwitchCase cases[] = {
        {WIDGET_SCREEN_TELEPOINTER_HEIGHT_SPECIFIED, WIDGET_SCREEN_TELEPOINTER_HEIGHT, "40",
         &ScreenConfig::heightSet, 0},
        {WIDGET_SCREEN_TELEPOINTER_LABEL_SPECIFIED, WIDGET_SCREEN_TELEPOINTER_LABEL_TEXT, "general",
         &ScreenConfig::labelSet, 0},
        {WIDGET_SCREEN_TELEPOINTER_FOREGROUND_COLOR_SPECIFIED,
         WIDGET_SCREEN_TELEPOINTER_FOREGROUND_COLOR, "#123412341234", &ScreenConfig::foregroundSet,
         0},
        // The background keeps its flag until the page is read, but takes the colour at once.
        {WIDGET_SCREEN_TELEPOINTER_BACKGROUND_COLOR_SPECIFIED,
         WIDGET_SCREEN_TELEPOINTER_BACKGROUND_COLOR, "#abcdabcdabcd", &ScreenConfig::backgroundSet,
         1},
    };
    // Each switch is turned off in turn; its widget must show the General value at once, and its
    // flag must have the expected value without leaving the row.
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.toggle);
        set(c.toggle, "0");
        EXPECT_EQ(value(c.shown), c.expected);
        EXPECT_EQ(edited->*c.flag, c.flagAfter);
    }
    // Switching the label off also shows the General label type.
    EXPECT_EQ(value(WIDGET_SCREEN_TELEPOINTER_LABEL_TYPE), "text");
    EXPECT_STREQ(edited->backgroundColor, "#abcdabcdabcd");
    set(WIDGET_SCREEN_TELEPOINTER_HEIGHT_SPECIFIED, "1");
    EXPECT_EQ(edited->heightSet, 1);

    // A label type other than text shows the screen's own text, not to be typed into.
    set(WIDGET_SCREEN_TELEPOINTER_LABEL_SPECIFIED, "1");
    set(WIDGET_SCREEN_TELEPOINTER_LABEL_TYPE, "user@server");
    // With a label type other than text, the text field is insensitive and shows the record's own
    // labelText.
    EXPECT_FALSE(sensitive(WIDGET_SCREEN_TELEPOINTER_LABEL_TEXT));
    EXPECT_EQ(value(WIDGET_SCREEN_TELEPOINTER_LABEL_TEXT), edited->labelText);
    set(WIDGET_SCREEN_TELEPOINTER_LABEL_TYPE, "text");
    EXPECT_TRUE(sensitive(WIDGET_SCREEN_TELEPOINTER_LABEL_TEXT));
}

TEST_F(ServersPage, ARefreshToAnotherScreenReadsThePageItLeavesAndShowsTheNewOne) {
    Configuration cfg = threeServers();
    // The master screen's own hot key, which the refresh must show.
    snprintf(cfg.masterScreen->hotkey, sizeof cfg.masterScreen->hotkey, "%s", "Control+F9");
    open(cfg);
    // ":301.1" is left with a typed hot key that has not yet been read, since its row has not been
    // left.
    select({":301", ":301.1"});
    set(WIDGET_SCREEN_WARP_HOTKEY_SPECIFIED, "1");
    set(WIDGET_SCREEN_WARP_HOTKEY, "Alt+F4");

    // The controller's refresh for the master screen, as after an apply that failed.
    frontendRefreshScreen(&runningConfiguration, runningConfiguration.masterScreen);
    guitest::settle();
    // The refresh moves the tree to the master's first screen and fills its page, and before that
    // reads the ":301.1" page, so "Alt+F4" is already in the edit copy.
    EXPECT_EQ(value(WIDGET_CONFIGURATION_MENU), rowPath({masterName(), masterScreenName(0)}));
    EXPECT_EQ(value(WIDGET_CURRENT_CONFIGURATION_SCREEN_NAME), masterScreenName(0));
    EXPECT_EQ(value(WIDGET_SCREEN_WARP_HOTKEY), "Control+F9");
    EXPECT_STREQ(screenNamed(frontend.editCopy, ":301.1")->hotkey, "Alt+F4");

    // Leaving the master screen's row reads its own page into it, not the one left before.
    select({":302"});
    // Leaving the master screen writes "Control+F9", its own page's value, into its own record,
    // and ":301.1" keeps "Alt+F4".
    EXPECT_STREQ(screenNamed(frontend.editCopy, masterScreenName(0))->hotkey, "Control+F9");
    EXPECT_STREQ(screenNamed(frontend.editCopy, ":301.1")->hotkey, "Alt+F4");
}

// Each case reaches a handler in a state the window itself never allows and must end the process.
struct ImpossibleCase {
    const char* what;
    std::function<void(WindowTest*)> run;
};

TEST_F(ServersPage, WhatTheUserCannotDoIsAnInternalError) {
    // In threadsafe style the death test starts the test binary again and reruns this test up to
    // the statement, so the child has a window of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    open(threeServers());
    GtkWidget* view = find(WIDGET_CONFIGURATION_MENU);
    const ImpossibleCase cases[] = {
        {"Add with no row selected",
         [view](WindowTest*) {
             GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(view));
             gtk_tree_selection_unselect_all(selection);
             // gtk_button_clicked emits the signal directly, reaching the handler even when the
             // button is insensitive.
             gtk_button_clicked(
                 GTK_BUTTON(guiFindWidget(frontend.currentInstance->toplevel, WIDGET_ADD_BUTTON)));
         }},
        {"Delete on the master server",
         [](WindowTest*) {
             gtk_button_clicked(GTK_BUTTON(
                 guiFindWidget(frontend.currentInstance->toplevel, WIDGET_DELETE_BUTTON)));
         }},
    };
    for (const ImpossibleCase& c : cases) {
        SCOPED_TRACE(c.what);
        select({masterName()});
        // The child must exit with code 1 and write "Internal error" to stderr; the log is sent to
        // stderr for the matcher to see it, and the leak check is skipped because the exit cuts
        // the run short.
        EXPECT_EXIT(
            {
                testsupport::skipLeakCheckAtExit();
                logSetDestination("stderr");
                c.run(this);
            },
            ::testing::ExitedWithCode(1), "Internal error");
    }
}

// The text of the toolkit's tooltip window while one is shown; empty otherwise.
std::string shownTooltip() {
    // Empty text doubles as "not found yet": both loops stop as soon as a label has been read.
    std::string text;
    // The list is freed afterwards; the windows in it are not referenced.
    GList* tops = gtk_window_list_toplevels();
    for (GList* item = tops; item != nullptr && text.empty(); item = item->next) {
        GtkWidget* window = GTK_WIDGET(item->data);
        // Only the toolkit's tooltip window counts, and only while it is mapped, meaning on
        // screen.
        if (gtk_widget_get_name(window) != std::string("gtk-tooltip") ||
            !gtk_widget_get_mapped(window))
            continue;
        // A depth-first search with an explicit stack finds the first visible label inside the
        // tooltip window.
        std::vector<GtkWidget*> widgets{window};
        while (!widgets.empty() && text.empty()) {
            GtkWidget* widget = widgets.back();
            widgets.pop_back();
            if (GTK_IS_LABEL(widget) && gtk_widget_get_visible(widget))
                text = gtk_label_get_text(GTK_LABEL(widget));
            else if (GTK_IS_CONTAINER(widget)) {
                // The list of children is freed; the children themselves belong to their
                // container.
                GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
                for (GList* child = children; child != nullptr; child = child->next)
                    widgets.push_back(GTK_WIDGET(child->data));
                g_list_free(children);
            }
        }
    }
    g_list_free(tops);
    return text;
}

// The pointer, moved through XTest, resting on the middle of the tree's row.
void pointAtRow(GtkWidget* view, const char* path) {
    // Cell area coordinates are relative to the bin window, so its origin on the screen is added
    // to reach the root coordinates XTest needs.
    const GdkRectangle area = rowArea(view, path);
    GdkWindow* bin = gtk_tree_view_get_bin_window(GTK_TREE_VIEW(view));
    gint x = 0, y = 0;
    gdk_window_get_origin(bin, &x, &y);
    Display* display = GDK_WINDOW_XDISPLAY(bin);
    // Screen -1 means the current screen; the motion moves the real pointer, so the toolkit sees
    // it as a user's movement.
    XTestFakeMotionEvent(display, -1, x + area.x + area.width / 2, y + area.y + area.height / 2,
                         CurrentTime);
    // XSync waits until the X server has handled the motion before the test starts waiting for the
    // tooltip.
    XSync(display, False);
}

// The tree widens beyond its 150 pixels for the names it holds: each row shows whole, nothing to
// scroll sideways.
TEST_F(ServersPage, TheTreeShowsUsualNamesWhole) {
    const std::string name = "workstation-left.example.org:0";
    open(makeConfig({{masterName(), 1}, {name, 2}}));
    GtkWidget* view = find(WIDGET_CONFIGURATION_MENU);
    GtkRequisition rows;
    gtk_widget_get_child_requisition(view, &rows);
    // The view must be wider than 150 pixels and at least as wide as its rows ask for, so that no
    // row is cut.
    EXPECT_GT(view->allocation.width, 150);
    EXPECT_GE(view->allocation.width, rows.width) << "the rows are cut";
    EXPECT_FALSE(gtk_widget_get_visible(
        gtk_scrolled_window_get_hscrollbar(GTK_SCROLLED_WINDOW(find("scrolledwindow27")))));
    // The shot records the tree as drawn with the long name.
    pagetest::Shot shot(window(), "serverslogic-tree-usual-names");
    EXPECT_TRUE(shot.ok());
}

// A name the tree cannot show whole, wider than a third of the screen, is cut: a row whose name it
// cuts shows the whole name as its tooltip where the pointer rests, one it shows whole has none.
TEST_F(ServersPage, ARowWhoseNameIsCutShowsItWholeAsItsTooltip) {
    const std::string longName =
        "a-workstation-at-the-far-end-of-the-long-corridor-of-the-laboratory.example.org:57";
    open(makeConfig({{masterName(), 1}, {longName, 1}}));
    GtkWidget* view = find(WIDGET_CONFIGURATION_MENU);
    // The precondition for cutting: the view must stay within a third of the screen's width
    // despite the long name.
    ASSERT_LE(view->allocation.width, gdk_screen_get_width(gtk_widget_get_screen(view)) / 3);
    struct Case {
        const char* path;
        std::string tooltip; // empty: none
    };
    // The order alternates cut and whole rows, so each whole row must take away the tooltip of the
    // cut row before it, and the last case shows that a cut row's tooltip comes back.
    const Case cases[] = {
        {"1:0", longName + ".0"}, {"0", ""}, {"1", longName}, {"0:0", ""}, {"1:0", longName + ".0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        pointAtRow(view, c.path);
        if (!c.tooltip.empty()) {
            EXPECT_TRUE(guitest::runUntil([&] { return shownTooltip() == c.tooltip; }))
                << shownTooltip();
            // The screenshot is taken only once, for the first tooltip shown.
            if (&c == &cases[0]) {
                EXPECT_FALSE(guitest::saveScreenshot(nullptr, "serverslogic-tree-tooltip").empty());
            }
        } else {
            // A row shown whole takes the tooltip of the row before away and shows none of its
            // own, well past the toolkit's delay (half a second).
            EXPECT_TRUE(guitest::runUntil([&] { return shownTooltip().empty(); }));
            // runUntil must give up: no tooltip appears within 1500 milliseconds, well past the
            // toolkit's delay.
            EXPECT_FALSE(guitest::runUntil([&] { return !shownTooltip().empty(); }, 1500))
                << shownTooltip();
        }
    }
}

// Two screens are linked east of the master screen and one south, so the geometry page has lists
// to draw.
TEST_F(ServersPage, ThePagesAsDrawnAfterEditing) {
    Configuration cfg = everyOption();
    ASSERT_EQ(screenLink(cfg.masterScreen, DIRECTION_EAST, screenNamed(cfg, ":301.0")), nullptr);
    ASSERT_EQ(screenLink(cfg.masterScreen, DIRECTION_EAST, screenNamed(cfg, ":301.1")), nullptr);
    ASSERT_EQ(screenLink(cfg.masterScreen, DIRECTION_SOUTH, screenNamed(cfg, ":302.0")), nullptr);
    open(cfg);
    struct ShotCase {
        std::vector<std::string> row;
        const char* tab; // the page of the option notebook
        const char* name;
    };
    const std::string master = masterName();
    for (const ShotCase& s :
         {ShotCase{{master, masterScreenName(0)},
                   WIDGET_SCREEN_GEOMETRY,
                   "serverslogic-screen-geometry"},
          ShotCase{
              {master, masterScreenName(0)}, WIDGET_SCREEN_OPTIONS, "serverslogic-screen-options"},
          ShotCase{{":301"}, WIDGET_SERVER_CONTROL, "serverslogic-server-control"},
          ShotCase{{":301"}, WIDGET_SERVER_OPTIONS, "serverslogic-server-options"}}) {
        SCOPED_TRACE(s.name);
        if (s.row.size() == 1)
            select({s.row[0]});
        else
            select({s.row[0], s.row[1]});
        // The notebook tab is chosen through the GUI state helper before the shot, and settle lets
        // the page draw.
        guiSetStates(window(), {GUI_SHOW, s.tab});
        guitest::settle();
        pagetest::Shot shot(window(), s.name);
        ASSERT_TRUE(shot.ok());
        // The window's background, and the selected row of the tree in the selection colour.
        EXPECT_EQ(shot.at(find("hbox118"), 1, 1), "#505050");
        GtkWidget* view = find(WIDGET_CONFIGURATION_MENU);
        // The selected row is ":301" (path "1") for the server cases and the master's first screen
        // (path "0:0") for the screen cases.
        const GdkRectangle area = rowArea(view, s.row.size() == 1 ? "1" : "0:0");
        int bx = 0, by = 0;
        // The shot reads pixels relative to the widget, so the bin window coordinates of the row
        // are converted first.
        gtk_tree_view_convert_bin_window_to_widget_coords(GTK_TREE_VIEW(view), area.x + 1,
                                                          area.y + 1, &bx, &by);
        EXPECT_EQ(shot.at(view, bx, by), "#003366");
    }
    // After the loop the east list still holds the two screens linked east of the master screen,
    // in the order they were linked.
    EXPECT_EQ(listRows(window(), WIDGET_CONFIGURATION_SCREENS_EAST),
              (std::vector<std::string>{":301.0", ":301.1"}));
}

} // namespace
