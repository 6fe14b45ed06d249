// The Servers & Screens page: every widget under its name with its kind, place, text and state;
// the layout of its tables, boxes and alignments; its state right after building; the handlers
// connected once each in the page's order, the sensitivity toggles before the window code's; the
// hidden groups never on screen; and both pages of notebook1 with both of their tabs as the
// server draws them. What the handlers do is the window logic's, tested with a window of the
// program.
#include "pagetest.h"

#include "frontend/serverspage.h"
#include "frontend/neighbours.h"
#include "frontend/servers.h"
#include "frontend/widgetnames.h"

#include <map>

namespace {

using namespace pagetest;

// Builds the Servers & Screens page before each test with formCreateServersPage and checks it
// against tables written out in this file. pageRows gives each widget's kind, parent, text and
// state, GROUPS and DIRECTION_NAMES give the four neighbour rows in step, and connections gives
// the handlers in the order they must be attached. The PageTest helpers (checkRows, checkTables,
// checkBoxes, checkConnections and the rest) compare those tables with the built tree. The
// remaining tests toggle widgets, bring notebook pages forward through guiSetStates and read
// pixels from screenshots. The global environment is registered while statics are initialised, so
// Google Test sets it up before any test runs.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new pagetest::Environment("test_serverspage"));

// One direction's group: list, scrolled window, button row, its alignment, the five images.
struct Group {
    // Used only as a trace label while the drawn lists are checked; the names of a direction's
    // list and buttons come from DIRECTION_NAMES at the same index, not from here.
    const char* dir;
    const char* scrolled;
    const char* row;
    const char* alignment;
    // images[i] is the picture held by DIRECTION_NAMES[d].buttons[i], in the order add, delete,
    // up, down, go; rowPictures and the handler columns in connections use that same order, so all
    // three must change together.
    const char* images[5];
};

// Walked with the same index d as DIRECTION_NAMES and the rows of handlers in connections, so the
// order North, East, South, West must stay the same in all three.
const Group GROUPS[] = {
    {"North",
     "scrolledwindow33",
     "hbox91",
     "alignment110",
     {"image281", "image282", "image283", "image284", "image324"}},
    {"East",
     "scrolledwindow19",
     "hbox143",
     "alignment149",
     {"image286", "image287", "image288", "image289", "image325"}},
    {"South",
     "scrolledwindow21",
     "hbox144",
     "alignment108",
     {"image291", "image292", "image293", "image294", "image327"}},
    {"West",
     "scrolledwindow20",
     "hbox145",
     "alignment148",
     {"image276", "image277", "image278", "image279", "image326"}},
};

// Returns the expected tree as rows of name, GTK type, parent name and, where given, text and a
// HIDDEN or INSENSITIVE state; a combo box's text carries its items joined by bars. The fixed rows
// come first; the four direction groups are appended after them. Several tests call this afresh
// and pass the result on, so it must produce the same vector every time.
std::vector<WidgetRow> pageRows() {
    // Tab labels are listed under the notebook that holds their page, with their text as written,
    // mnemonic underscores included ("Geo_metry", "Op_tions").
    std::vector<WidgetRow> rows = {
        {"hbox118", GTK_TYPE_HBOX, WIDGET_MAIN_WINDOW},
        {WIDGET_CONFIG_MENU_GROUP, GTK_TYPE_VBOX, "hbox118"},
        {"scrolledwindow27", GTK_TYPE_SCROLLED_WINDOW, WIDGET_CONFIG_MENU_GROUP},
        {WIDGET_CONFIGURATION_MENU, GTK_TYPE_TREE_VIEW, "scrolledwindow27"},
        {"alignment152", GTK_TYPE_ALIGNMENT, WIDGET_CONFIG_MENU_GROUP},
        {"hbox146", GTK_TYPE_HBOX, "alignment152"},
        {WIDGET_ADD_BUTTON, GTK_TYPE_BUTTON, "hbox146"},
        {"image274", GTK_TYPE_IMAGE, WIDGET_ADD_BUTTON},
        {WIDGET_DELETE_BUTTON, GTK_TYPE_BUTTON, "hbox146"},
        {"image275", GTK_TYPE_IMAGE, WIDGET_DELETE_BUTTON},
        {"notebook1", GTK_TYPE_NOTEBOOK, "hbox118"},
        {WIDGET_SCREEN_PAGE, GTK_TYPE_NOTEBOOK, "notebook1"},
        // A notebook without tabs hides their labels.
        {"label178", GTK_TYPE_LABEL, "notebook1", "Screen", HIDDEN},
        {WIDGET_SERVER_PAGE, GTK_TYPE_NOTEBOOK, "notebook1"},
        {"label179", GTK_TYPE_LABEL, "notebook1", "Server", HIDDEN},
        {WIDGET_SCREEN_GEOMETRY, GTK_TYPE_TABLE, WIDGET_SCREEN_PAGE},
        {"label217", GTK_TYPE_LABEL, WIDGET_SCREEN_PAGE, "Geo_metry"},
        {WIDGET_SCREEN_OPTIONS, GTK_TYPE_VBOX, WIDGET_SCREEN_PAGE},
        {"label218", GTK_TYPE_LABEL, WIDGET_SCREEN_PAGE, "Op_tions"},
        {"vbox53", GTK_TYPE_VBOX, WIDGET_SCREEN_GEOMETRY},
        {WIDGET_CURRENT_CONFIGURATION_SCREEN_NAME, GTK_TYPE_LABEL, "vbox53", "(byC)"},
        // Screen_Options
        {WIDGET_SCREEN_USE_ON_STARTUP_GROUP, GTK_TYPE_HBOX, WIDGET_SCREEN_OPTIONS, "", HIDDEN},
        {WIDGET_SCREEN_USE_ON_STARTUP_SPECIFIED, GTK_TYPE_CHECK_BUTTON,
         WIDGET_SCREEN_USE_ON_STARTUP_GROUP, "Use on startup:"},
        {WIDGET_SCREEN_USE_ON_STARTUP_CENTER, GTK_TYPE_RADIO_BUTTON,
         WIDGET_SCREEN_USE_ON_STARTUP_GROUP, "center"},
        {WIDGET_SCREEN_USE_ON_STARTUP_TO, GTK_TYPE_RADIO_BUTTON, WIDGET_SCREEN_USE_ON_STARTUP_GROUP,
         "to"},
        {WIDGET_SCREEN_USE_ON_STARTUP_X, GTK_TYPE_SPIN_BUTTON, WIDGET_SCREEN_USE_ON_STARTUP_GROUP},
        {WIDGET_SCREEN_USE_ON_STARTUP_Y, GTK_TYPE_SPIN_BUTTON, WIDGET_SCREEN_USE_ON_STARTUP_GROUP},
        {"table20", GTK_TYPE_TABLE, WIDGET_SCREEN_OPTIONS},
        {"alignment143", GTK_TYPE_ALIGNMENT, "table20"},
        {WIDGET_SCREEN_WARP_HOTKEY_SPECIFIED, GTK_TYPE_CHECK_BUTTON, "alignment143",
         "_Warp hot key:"},
        {WIDGET_WARP_HOTKEY_GROUP, GTK_TYPE_TABLE, "table20", "", INSENSITIVE},
        {WIDGET_SCREEN_WARP_HOTKEY, GTK_TYPE_ENTRY, WIDGET_WARP_HOTKEY_GROUP},
        {WIDGET_SCREEN_WARP_HOTKEY_CENTER, GTK_TYPE_RADIO_BUTTON, WIDGET_WARP_HOTKEY_GROUP,
         "center"},
        {WIDGET_SCREEN_WARP_HOTKEY_TO, GTK_TYPE_RADIO_BUTTON, WIDGET_WARP_HOTKEY_GROUP, "to"},
        {WIDGET_SCREEN_WARP_HOTKEY_POSITIONS, GTK_TYPE_HBOX, WIDGET_WARP_HOTKEY_GROUP, "",
         INSENSITIVE},
        {"label173", GTK_TYPE_LABEL, WIDGET_SCREEN_WARP_HOTKEY_POSITIONS, "x:"},
        {WIDGET_SCREEN_WARP_HOTKEY_X, GTK_TYPE_SPIN_BUTTON, WIDGET_SCREEN_WARP_HOTKEY_POSITIONS},
        {"label174", GTK_TYPE_LABEL, WIDGET_SCREEN_WARP_HOTKEY_POSITIONS, "y:"},
        {WIDGET_SCREEN_WARP_HOTKEY_Y, GTK_TYPE_SPIN_BUTTON, WIDGET_SCREEN_WARP_HOTKEY_POSITIONS},
        {WIDGET_SCREEN_TELEPOINTER_SETTINGS_GROUP, GTK_TYPE_VBOX, WIDGET_SCREEN_OPTIONS},
        {"hbox155", GTK_TYPE_HBOX, WIDGET_SCREEN_TELEPOINTER_SETTINGS_GROUP},
        {"hbox167", GTK_TYPE_HBOX, "hbox155"},
        {"label246", GTK_TYPE_LABEL, "hbox167", "Telepointer"},
        {WIDGET_SCREEN_OPTION_TELEPOINTER_HINT, GTK_TYPE_LABEL, "hbox167", HINT},
        {"hseparator19", GTK_TYPE_HSEPARATOR, "hbox155"},
        {"alignment164", GTK_TYPE_ALIGNMENT, WIDGET_SCREEN_TELEPOINTER_SETTINGS_GROUP},
        {WIDGET_SCREEN_TELEPOINTER_GROUP, GTK_TYPE_VBOX, "alignment164"},
        {"hbox153", GTK_TYPE_HBOX, WIDGET_SCREEN_TELEPOINTER_GROUP},
        {WIDGET_SCREEN_TELEPOINTER_LABEL_SPECIFIED, GTK_TYPE_CHECK_BUTTON, "hbox153", "_Label:"},
        {WIDGET_SCREEN_TELEPOINTER_LABEL, GTK_TYPE_HBOX, "hbox153", "", INSENSITIVE},
        {WIDGET_SCREEN_TELEPOINTER_LABEL_TYPE, GTK_TYPE_COMBO_BOX, WIDGET_SCREEN_TELEPOINTER_LABEL,
         "user|server|user@server|text"},
        {WIDGET_SCREEN_TELEPOINTER_LABEL_TEXT, GTK_TYPE_ENTRY, WIDGET_SCREEN_TELEPOINTER_LABEL},
        {"hbox168", GTK_TYPE_HBOX, WIDGET_SCREEN_TELEPOINTER_GROUP},
        {WIDGET_SCREEN_TELEPOINTER_HEIGHT_SPECIFIED, GTK_TYPE_CHECK_BUTTON, "hbox168", "H_eight:"},
        {WIDGET_SCREEN_TELEPOINTER_HEIGHT, GTK_TYPE_SPIN_BUTTON, "hbox168", "", INSENSITIVE},
        {"hbox154", GTK_TYPE_HBOX, WIDGET_SCREEN_TELEPOINTER_GROUP},
        {WIDGET_SCREEN_TELEPOINTER_FOREGROUND_COLOR_SPECIFIED, GTK_TYPE_CHECK_BUTTON, "hbox154",
         "_Foreground color:"},
        {WIDGET_SCREEN_TELEPOINTER_FOREGROUND_COLOR, GTK_TYPE_COLOR_BUTTON, "hbox154", "",
         INSENSITIVE},
        {WIDGET_SCREEN_TELEPOINTER_BACKGROUND_COLOR_SPECIFIED, GTK_TYPE_CHECK_BUTTON, "hbox154",
         "Bac_kground color:"},
        {WIDGET_SCREEN_TELEPOINTER_BACKGROUND_COLOR, GTK_TYPE_COLOR_BUTTON, "hbox154", "",
         INSENSITIVE},
        {WIDGET_SCREEN_OPTION_HINT, GTK_TYPE_LABEL, WIDGET_SCREEN_OPTIONS, NOTE},
        // Server_Page
        {WIDGET_SERVER_CONTROL, GTK_TYPE_VBOX, WIDGET_SERVER_PAGE},
        {"label224", GTK_TYPE_LABEL, WIDGET_SERVER_PAGE, "_Control"},
        {WIDGET_SERVER_OPTIONS, GTK_TYPE_VBOX, WIDGET_SERVER_PAGE},
        {"label223", GTK_TYPE_LABEL, WIDGET_SERVER_PAGE, "Op_tions"},
        {"hbox158", GTK_TYPE_HBOX, WIDGET_SERVER_CONTROL},
        {"label228", GTK_TYPE_LABEL, "hbox158", "Input"},
        {"hseparator20", GTK_TYPE_HSEPARATOR, "hbox158"},
        {"alignment172", GTK_TYPE_ALIGNMENT, WIDGET_SERVER_CONTROL},
        {"table27", GTK_TYPE_TABLE, "alignment172"},
        {"alignment174", GTK_TYPE_ALIGNMENT, "table27"},
        {"hbox164", GTK_TYPE_HBOX, "alignment174"},
        {"label236", GTK_TYPE_LABEL, "hbox164", "Mode"},
        {WIDGET_SERVER_CONTROL_INPUT_MODE_HINT, GTK_TYPE_LABEL, "hbox164", HINT},
        {"label238", GTK_TYPE_LABEL, "hbox164", ":"},
        {WIDGET_INPUT_MODE_GROUP, GTK_TYPE_HBOX, "table27"},
        {WIDGET_INPUT_MODE, GTK_TYPE_RADIO_BUTTON, WIDGET_INPUT_MODE_GROUP, "Never"},
        {WIDGET_INPUT_MODE_ON_ENTER, GTK_TYPE_RADIO_BUTTON, WIDGET_INPUT_MODE_GROUP, "On enter"},
        {WIDGET_INPUT_MODE_ON_TELEPOINTER_CLICKED, GTK_TYPE_RADIO_BUTTON, WIDGET_INPUT_MODE_GROUP,
         "On telepointer clicked"},
        {"label189", GTK_TYPE_LABEL, "table27", "Priority:"},
        {"alignment170", GTK_TYPE_ALIGNMENT, "table27"},
        {WIDGET_INPUT_PRIORITY, GTK_TYPE_SPIN_BUTTON, "alignment170"},
        {"hbox161", GTK_TYPE_HBOX, "table27"},
        {WIDGET_INPUT_RESERVED, GTK_TYPE_CHECK_BUTTON, "hbox161", "Reser_ve"},
        {WIDGET_SERVER_CONTROL_INPUT_RESERVE_HINT, GTK_TYPE_LABEL, "hbox161", HINT},
        {"hbox159", GTK_TYPE_HBOX, WIDGET_SERVER_CONTROL},
        {"label229", GTK_TYPE_LABEL, "hbox159", "Telepointer"},
        {"hseparator21", GTK_TYPE_HSEPARATOR, "hbox159"},
        {"alignment171", GTK_TYPE_ALIGNMENT, WIDGET_SERVER_CONTROL},
        {"table21", GTK_TYPE_TABLE, "alignment171"},
        {"alignment173", GTK_TYPE_ALIGNMENT, "table21"},
        {"hbox165", GTK_TYPE_HBOX, "alignment173"},
        {"label240", GTK_TYPE_LABEL, "hbox165", "Mode"},
        {WIDGET_SERVER_CONTROL_TELEPOINTER_MODE_HINT, GTK_TYPE_LABEL, "hbox165", HINT},
        {"label242", GTK_TYPE_LABEL, "hbox165", ":"},
        {WIDGET_TELEPOINTER_MODE_GROUP, GTK_TYPE_TABLE, "table21"},
        {WIDGET_TELEPOINTER_MODE, GTK_TYPE_RADIO_BUTTON, WIDGET_TELEPOINTER_MODE_GROUP, "Never"},
        {WIDGET_TELEPOINTER_MODE_ON_ENTER, GTK_TYPE_RADIO_BUTTON, WIDGET_TELEPOINTER_MODE_GROUP,
         "On enter"},
        {WIDGET_TELEPOINTER_MODE_ON_INPUT_LOST, GTK_TYPE_RADIO_BUTTON,
         WIDGET_TELEPOINTER_MODE_GROUP, "On input lost"},
        {"alignment167", GTK_TYPE_ALIGNMENT, WIDGET_TELEPOINTER_MODE_GROUP},
        {WIDGET_TELEPOINTER_MODE_ON_ENTER_OR_INPUT_LOST, GTK_TYPE_RADIO_BUTTON, "alignment167",
         "On enter or input lost"},
        {"label188", GTK_TYPE_LABEL, "table21", "Priority:"},
        {"alignment169", GTK_TYPE_ALIGNMENT, "table21"},
        {WIDGET_TELEPOINTER_PRIORITY, GTK_TYPE_SPIN_BUTTON, "alignment169"},
        {"hbox126", GTK_TYPE_HBOX, "table21"},
        {WIDGET_TELEPOINTER_RESERVED, GTK_TYPE_CHECK_BUTTON, "hbox126", "Res_erve"},
        {WIDGET_TELEPOINTER_MULTIPLE, GTK_TYPE_CHECK_BUTTON, "hbox126", "_Multiple telepointers"},
        {WIDGET_SERVER_CONTROL_HINT, GTK_TYPE_LABEL, WIDGET_SERVER_CONTROL, NOTE},
        {"hbox122", GTK_TYPE_HBOX, WIDGET_SERVER_OPTIONS},
        {"label182", GTK_TYPE_LABEL, "hbox122", "Connection"},
        {"hseparator16", GTK_TYPE_HSEPARATOR, "hbox122"},
        {"alignment145", GTK_TYPE_ALIGNMENT, WIDGET_SERVER_OPTIONS},
        {"vbox58", GTK_TYPE_VBOX, "alignment145"},
        {"hbox123", GTK_TYPE_HBOX, "vbox58"},
        {"label184", GTK_TYPE_LABEL, "hbox123", "Connect timeout:"},
        {WIDGET_DISPLAY_CONNECT_TIMEOUT_VALUE, GTK_TYPE_SPIN_BUTTON, "hbox123"},
        {WIDGET_DISPLAY_CONNECT_TIMEOUT_VALUE_UNIT, GTK_TYPE_COMBO_BOX, "hbox123",
         "milliseconds|seconds|minutes"},
        {"label183", GTK_TYPE_LABEL, "hbox123", "Offline timeout:", HIDDEN},
        {WIDGET_DISPLAY_OFFLINE_TIMEOUT_VALUE, GTK_TYPE_SPIN_BUTTON, "hbox123", "", HIDDEN},
        {WIDGET_DISPLAY_OFFLINE_TIMEOUT_VALUE_UNIT, GTK_TYPE_COMBO_BOX, "hbox123",
         "milliseconds|seconds|minutes", HIDDEN},
        {"hbox157", GTK_TYPE_HBOX, "vbox58"},
        {"hbox162", GTK_TYPE_HBOX, "hbox157"},
        {WIDGET_OPTION_MOTION_SYNC, GTK_TYPE_CHECK_BUTTON, "hbox162", "Motion s_ync"},
        {WIDGET_SERVER_OPTION_MOTION_SYNC_HINT, GTK_TYPE_LABEL, "hbox162", HINT},
        {"hbox163", GTK_TYPE_HBOX, "hbox157"},
        {WIDGET_OPTION_MOTION_COMPRESSION, GTK_TYPE_CHECK_BUTTON, "hbox163", "Motion com_pression"},
        {WIDGET_SERVER_OPTION_MOTION_COMPRESSION_HINT, GTK_TYPE_LABEL, "hbox163", HINT},
        {"hbox129", GTK_TYPE_HBOX, WIDGET_SERVER_OPTIONS},
        {"label227", GTK_TYPE_LABEL, "hbox129", "Miscellaneous"},
        {"hseparator18", GTK_TYPE_HSEPARATOR, "hbox129"},
        {"alignment147", GTK_TYPE_ALIGNMENT, WIDGET_SERVER_OPTIONS},
        {"table22", GTK_TYPE_TABLE, "alignment147"},
        {WIDGET_OPTION_SELECTION_SYNC, GTK_TYPE_CHECK_BUTTON, "table22", "C_ut & Paste"},
        {WIDGET_OPTION_COMMON_KEYBOARD_FOCUS, GTK_TYPE_CHECK_BUTTON, "table22",
         "Common _keyboard focus"},
        {"hbox173", GTK_TYPE_HBOX, "table22"},
        {WIDGET_OPTION_SCREENSAVER_SYNC, GTK_TYPE_CHECK_BUTTON, "hbox173", "Screensa_ver sync"},
        {WIDGET_SERVER_OPTION_SCREENSAVER_SYNC_HINT, GTK_TYPE_LABEL, "hbox173", HINT},
        {"hbox174", GTK_TYPE_HBOX, "table22", "", HIDDEN},
        {WIDGET_OPTION_ACTIVATE_SCREENSAVER, GTK_TYPE_CHECK_BUTTON, "hbox174",
         "Activate screensaver on server leave"},
        {WIDGET_SERVER_OPTION_ACTIVATE_SCREENSAVER_HINT, GTK_TYPE_LABEL, "hbox174", HINT},
        {"alignment168", GTK_TYPE_ALIGNMENT, WIDGET_SERVER_OPTIONS},
        {WIDGET_SERVER_OPTION_HINT, GTK_TYPE_LABEL, "alignment168", NOTE},
    };
    // One pass per direction, in step with GROUPS and DIRECTION_NAMES; each pass adds 4 rows plus
    // 2 per button, so 14 rows a direction and 56 in all.
    for (int d = 0; d < 4; ++d) {
        const Group& g = GROUPS[d];
        // The list's name comes from DIRECTION_NAMES; GROUPS only names the containers and images
        // around it.
        const char* list = DIRECTION_NAMES[d].configurationList;
        // Every scrolled window sits directly in the geometry table; the cell list below places
        // North at column 1 row 0, West at 0/1, East at 2/1 and South at 1/2.
        rows.push_back({g.scrolled, GTK_TYPE_SCROLLED_WINDOW, WIDGET_SCREEN_GEOMETRY});
        // The list is its scrolled window's only child. The alignment row after it picks its
        // parent by comparing g.row's contents with "hbox91" through std::string, not by pointer.
        // So only North's alignment110 goes into vbox53, which is why alignment110 is absent from
        // the table cells checked below.
        rows.push_back({list, GTK_TYPE_TREE_VIEW, g.scrolled});
        // The north row sits above the screen's name, the others right in the table.
        rows.push_back({g.alignment, GTK_TYPE_ALIGNMENT,
                        g.row == std::string("hbox91") ? "vbox53" : WIDGET_SCREEN_GEOMETRY});
        // The button row lives inside the alignment; padding and placement of the four alignments
        // are checked in AlignmentsPlaceWhatTheyHold.
        rows.push_back({g.row, GTK_TYPE_HBOX, g.alignment});
        // Button i holds image i, so a direction contributes five button/image pairs and the page
        // 20 small buttons in all.
        for (int i = 0; i < 5; ++i) {
            const char* button = DIRECTION_NAMES[d].buttons[i];
            rows.push_back({button, GTK_TYPE_BUTTON, g.row});
            rows.push_back({g.images[i], GTK_TYPE_IMAGE, button});
        }
    }
    return rows;
}

// The fixture rebuilds the page before each test, so toggles made in one test never carry into the
// next; find, top, page, showWindow and the check helpers come from PageTest.
class ServersPageTest : public PageTest {
  protected:
    // Every test therefore starts from the state that StateRightAfterBuilding checks: first pages
    // current, no check button active, dependent groups insensitive.
    void SetUp() override { buildPage(formCreateServersPage); }

    // Brings the notebook page forward as the window code does: by showing it by name, and the
    // page of notebook1 that holds it.
    void bringForward(const char* pageName) {
        // Walks up from the named widget. Whenever an ancestor is a notebook, the widget one level
        // below it is a page of that notebook, and that page is shown by its name. For
        // WIDGET_SCREEN_OPTIONS this shows WIDGET_SCREEN_OPTIONS inside WIDGET_SCREEN_PAGE, then
        // WIDGET_SCREEN_PAGE inside notebook1, so both levels switch even when notebook1 was on
        // Server.
        GtkWidget* widget = find(pageName);
        // widget and parent advance together, so widget is always the direct child of parent; the
        // walk ends past the top, where the parent is null.
        for (GtkWidget* parent = gtk_widget_get_parent(widget); parent;
             widget = parent, parent = gtk_widget_get_parent(parent)) {
            if (GTK_IS_NOTEBOOK(parent))
                guiSetStates(top, {GUI_SHOW, gtk_widget_get_name(widget)});
        }
        // Runs once, after every level has been switched, so callers checking mapping or taking a
        // shot see the final pages.
        guitest::settle();
    }
};

// Both checks get a fresh copy of the expected rows, so one cannot alter what the other sees.
TEST_F(ServersPageTest, EveryWidgetUnderItsNameWithItsKindPlaceTextAndState) {
    checkRows(pageRows());
    checkWalk(pageRows());
}

// Only these seven tables go through checkTables; the cell list below then checks where each
// listed child is attached.
TEST_F(ServersPageTest, TablesPlaceTheirCellsAsThePageLaysThemOut) {
    checkTables({{WIDGET_SCREEN_GEOMETRY, 4, 3, 5, 7, 7},
                 {"table20", 1, 2, 5, 7, 0},
                 {WIDGET_WARP_HOTKEY_GROUP, 2, 3, 5, 7, 0},
                 {"table27", 3, 2, 5, 7, 0},
                 {"table21", 3, 2, 5, 7, 0},
                 {WIDGET_TELEPOINTER_MODE_GROUP, 2, 3, 5, 7, 0},
                 {"table22", 2, 2, 5, 7, 0}});

    // Where each cell lies; whether it takes extra width. The geometry's cells fill without
    // expanding either way.
    struct Cell {
        // The child is looked up by name, and its parent, whatever table that is, is asked for the
        // attach properties.
        const char* child;
        // column and row are the left and top attach; span is a width in columns, and every cell
        // is expected to be one row tall, so bottom must be row plus 1.
        guint column, row, span;
        // Compared with the GTK_EXPAND bit of x-options only; other bits, such as GTK_FILL, are
        // left to the geometry check below.
        bool growsWide;
    };
    // For example, the warp hot key entry {0, 0, 3, true} must attach at left 0, right 3, top 0
    // and bottom 1, with GTK_EXPAND set in its x-options.
    const Cell cells[] = {
        {"scrolledwindow33", 1, 0, 1, false},
        {"scrolledwindow20", 0, 1, 1, false},
        {"scrolledwindow19", 2, 1, 1, false},
        {"scrolledwindow21", 1, 2, 1, false},
        {"vbox53", 1, 1, 1, false},
        {"alignment148", 0, 2, 1, false},
        {"alignment149", 2, 2, 1, false},
        {"alignment108", 1, 3, 1, false},
        {"alignment143", 0, 0, 1, false},
        {WIDGET_SCREEN_WARP_HOTKEY, 0, 0, 3, true},
        {WIDGET_SCREEN_WARP_HOTKEY_CENTER, 0, 1, 1, false},
        {WIDGET_SCREEN_WARP_HOTKEY_TO, 1, 1, 1, false},
        {WIDGET_SCREEN_WARP_HOTKEY_POSITIONS, 2, 1, 1, true},
        {"alignment174", 0, 0, 1, false},
        {WIDGET_INPUT_MODE_GROUP, 1, 0, 1, true},
        {"label189", 0, 1, 1, false},
        {"alignment170", 1, 1, 1, false},
        {"hbox161", 1, 2, 1, false},
        {"alignment173", 0, 0, 1, false},
        {WIDGET_TELEPOINTER_MODE_GROUP, 1, 0, 1, true},
        {WIDGET_TELEPOINTER_MODE, 0, 0, 1, false},
        {WIDGET_TELEPOINTER_MODE_ON_ENTER, 1, 0, 1, false},
        {WIDGET_TELEPOINTER_MODE_ON_INPUT_LOST, 2, 0, 1, false},
        {"alignment167", 0, 1, 3, false},
        {"label188", 0, 1, 1, false},
        {"alignment169", 1, 1, 1, true},
        {"hbox126", 1, 2, 1, false},
        {WIDGET_OPTION_SELECTION_SYNC, 0, 0, 1, false},
        {WIDGET_OPTION_COMMON_KEYBOARD_FOCUS, 1, 0, 1, false},
        {"hbox173", 0, 1, 1, false},
        {"hbox174", 1, 1, 1, false},
    };
    // Each cell is traced by name, so a failure says which child was misplaced.
    for (const Cell& c : cells) {
        SCOPED_TRACE(c.child);
        GtkWidget* child = find(c.child);
        guint left = 0, right = 0, topRow = 0, bottom = 0, xoptions = 0, yoptions = 0;
        // The property list ends with nullptr, as gtk_container_child_get requires; the names are
        // GtkTable child properties, so each listed child's parent has to be a table.
        gtk_container_child_get(GTK_CONTAINER(gtk_widget_get_parent(child)), child, "left-attach",
                                &left, "right-attach", &right, "top-attach", &topRow,
                                "bottom-attach", &bottom, "x-options", &xoptions, "y-options",
                                &yoptions, nullptr);
        // Right attach is derived: with a span of 3 starting at column 0, the expected right edge
        // is 3.
        EXPECT_EQ(left, c.column);
        EXPECT_EQ(right, c.column + c.span);
        EXPECT_EQ(topRow, c.row);
        EXPECT_EQ(bottom, c.row + 1);
        EXPECT_EQ((xoptions & GTK_EXPAND) != 0, c.growsWide);
        // Direct children of the geometry table get a stricter check: both option sets must equal
        // GTK_FILL exactly, with no expand or shrink bits.
        if (gtk_widget_get_parent(child) == find(WIDGET_SCREEN_GEOMETRY)) {
            EXPECT_EQ(xoptions, guint(GTK_FILL));
            EXPECT_EQ(yoptions, guint(GTK_FILL));
        }
    }
    // The mode caption fills the height of its row.
    guint yoptions = 0;
    // alignment174 sits in table27, not the geometry table, so it escaped the exact check above;
    // here only the fill bit of its y-options is required, and other bits may be set.
    gtk_container_child_get(GTK_CONTAINER(find("table27")), find("alignment174"), "y-options",
                            &yoptions, nullptr);
    EXPECT_TRUE(yoptions & GTK_FILL);
}

// Each box child takes a share of the extra room exactly where the page says it expands; boxes
// space their children by the rule (vertical 5, horizontal 7) except where the page says more.
TEST_F(ServersPageTest, BoxesSpaceAndExpandTheirChildrenAsThePageSays) {
    // Box children named here must expand and all others must not; a heading row's label stays at
    // its natural width while its separator takes the rest.
    const std::set<std::string> expanding = {
        "scrolledwindow27", "notebook1", "alignment110", WIDGET_CURRENT_CONFIGURATION_SCREEN_NAME,
        WIDGET_SCREEN_WARP_HOTKEY_X, WIDGET_SCREEN_WARP_HOTKEY_Y, "hbox155", "alignment164",
        WIDGET_SCREEN_TELEPOINTER_LABEL, WIDGET_SCREEN_TELEPOINTER_LABEL_TYPE,
        WIDGET_SCREEN_TELEPOINTER_LABEL_TEXT, WIDGET_SCREEN_OPTION_HINT, WIDGET_SERVER_CONTROL_HINT,
        "hbox157", "alignment168",
        // A heading row's separator takes the rest of the width.
        "hseparator19", "hseparator20", "hseparator21", "hseparator16", "hseparator18"};
    // Only boxes whose spacing differs from the default appear here: caption rows and vbox53 use
    // 0, and the four direction button rows and the telepointer label box use 5 instead of the
    // horizontal 7.
    const std::map<std::string, int> spacing = {
        {"vbox53", 0},  {"hbox167", 0},
        {"hbox164", 0}, {"hbox161", 0},
        {"hbox165", 0}, {"hbox162", 0},
        {"hbox163", 0}, {"hbox173", 0},
        {"hbox174", 0}, {"hbox91", 5},
        {"hbox143", 5}, {"hbox144", 5},
        {"hbox145", 5}, {WIDGET_SCREEN_TELEPOINTER_LABEL, 5}};
    // The four boxes that carry a border width of 7: the page's outer box and the three notebook
    // pages built as boxes.
    const std::map<std::string, guint> border = {{"hbox118", 7},
                                                 {WIDGET_SCREEN_OPTIONS, 7},
                                                 {WIDGET_SERVER_CONTROL, 7},
                                                 {WIDGET_SERVER_OPTIONS, 7}};
    // The same expected rows drive this check, so a box missing from pageRows is not checked here
    // either.
    checkBoxes(pageRows(), expanding, spacing, border);
}

// Each entry names an alignment and the values it must carry; the five section bodies share one
// shape and are the only ones with a fifth value.
TEST_F(ServersPageTest, AlignmentsPlaceWhatTheyHold) {
    checkAlignments({
        {"alignment152", 0.5, 0.5, 0, 0},
        {"alignment110", 0.5, 0, 0, 0},
        {"alignment148", 0.5, 0, 0, 0},
        {"alignment149", 0.5, 0, 0, 0},
        {"alignment108", 0.5, 0.5, 0, 0},
        {"alignment143", 1, 0, 0, 0},
        {"alignment174", 1, 0.5, 0, 1},
        {"alignment170", 0, ANY, 0, ANY},
        {"alignment173", 1, 0, 0, 0},
        {"alignment167", 0, ANY, ANY, ANY},
        {"alignment169", 0, ANY, 0, ANY},
        {"alignment168", ANY, 1, 1, ANY},
        // section bodies
        {"alignment164", 0.5, 0.5, 1, 1, 15},
        {"alignment172", 0.5, 0.5, 1, 1, 15},
        {"alignment171", 0.5, 0.5, 1, 1, 15},
        {"alignment145", 0.5, 0.5, 1, 1, 15},
        {"alignment147", 0.5, 0.5, 1, 1, 15},
    });
    // Labels placed in their space.
    checkMiscAlignments({{WIDGET_CURRENT_CONFIGURATION_SCREEN_NAME, 0.5, 0},
                         {"label189", 1, ANY},
                         {"label188", 1, ANY},
                         {WIDGET_SCREEN_OPTION_HINT, 0, 1},
                         {WIDGET_SERVER_CONTROL_HINT, 0, 1},
                         {WIDGET_SERVER_OPTION_HINT, 0, ANY}});
}

TEST_F(ServersPageTest, NotebooksListsAndButtonsAreMadeAsThePageSays) {
    // notebook1 must show no tabs, no border and take no focus; pages are switched by name
    // instead.
    GtkNotebook* notebook1 = GTK_NOTEBOOK(find("notebook1"));
    EXPECT_FALSE(gtk_notebook_get_show_tabs(notebook1));
    EXPECT_FALSE(gtk_notebook_get_show_border(notebook1));
    EXPECT_FALSE(gtk_widget_get_can_focus(GTK_WIDGET(notebook1)));
    struct Pages {
        const char* notebook;
        const char* pages[2];
        const char* tabs[2];
    };
    // Three notebooks with two pages each: page i must be the named widget, and its tab label must
    // be tabs[i], the same labels pageRows lists under those notebooks.
    for (const Pages& p :
         {Pages{"notebook1", {WIDGET_SCREEN_PAGE, WIDGET_SERVER_PAGE}, {"label178", "label179"}},
          Pages{WIDGET_SCREEN_PAGE,
                {WIDGET_SCREEN_GEOMETRY, WIDGET_SCREEN_OPTIONS},
                {"label217", "label218"}},
          Pages{WIDGET_SERVER_PAGE,
                {WIDGET_SERVER_CONTROL, WIDGET_SERVER_OPTIONS},
                {"label224", "label223"}}}) {
        SCOPED_TRACE(p.notebook);
        GtkNotebook* notebook = GTK_NOTEBOOK(find(p.notebook));
        // ASSERT ends the test on a wrong page count, before gtk_notebook_get_nth_page is asked
        // for a page that does not exist.
        ASSERT_EQ(gtk_notebook_get_n_pages(notebook), 2);
        for (int i = 0; i < 2; ++i) {
            GtkWidget* pageWidget = gtk_notebook_get_nth_page(notebook, i);
            EXPECT_EQ(pageWidget, find(p.pages[i]));
            EXPECT_EQ(gtk_notebook_get_tab_label(notebook, pageWidget), find(p.tabs[i]));
        }
        // Tab visibility and position are checked only for the two inner notebooks, since
        // notebook1's tabs were shown to be off above.
        if (notebook != notebook1) {
            EXPECT_TRUE(gtk_notebook_get_show_tabs(notebook));
            EXPECT_EQ(gtk_notebook_get_tab_pos(notebook), GTK_POS_TOP);
        }
    }

    // The tree and the four neighbour lists: alone in their scrolled windows, headers hidden,
    // no model yet.
    gint width = 0;
    // Only the requested width is read; height is passed as nullptr, and its value is not checked.
    gtk_widget_get_size_request(find("scrolledwindow27"), &width, nullptr);
    EXPECT_EQ(width, 150);
    // Five trees in all: the configuration menu plus the four direction lists taken from
    // DIRECTION_NAMES.
    std::vector<std::string> lists = {WIDGET_CONFIGURATION_MENU};
    for (const DirectionNames& names : DIRECTION_NAMES)
        lists.push_back(names.configurationList);
    for (const std::string& list : lists) {
        SCOPED_TRACE(list);
        GtkTreeView* view = GTK_TREE_VIEW(find(list));
        EXPECT_FALSE(gtk_tree_view_get_headers_visible(view));
        EXPECT_EQ(gtk_tree_view_get_model(view), nullptr);
        // Relies on pageRows having placed each tree directly in a scrolled window.
        GtkScrolledWindow* scrolled = GTK_SCROLLED_WINDOW(gtk_widget_get_parent(GTK_WIDGET(view)));
        // Both start at GTK_POLICY_NEVER, so the check against GTK_POLICY_AUTOMATIC fails unless
        // the getter writes the real policy.
        GtkPolicyType h = GTK_POLICY_NEVER, v = GTK_POLICY_NEVER;
        gtk_scrolled_window_get_policy(scrolled, &h, &v);
        EXPECT_EQ(h, GTK_POLICY_AUTOMATIC);
        EXPECT_EQ(v, GTK_POLICY_AUTOMATIC);
        EXPECT_EQ(gtk_scrolled_window_get_shadow_type(scrolled), GTK_SHADOW_IN);
    }

    // Every button shows its picture, over the picture's pixels in place, in a pixbuf of its
    // own.
    struct Shown {
        const char* image;
        Picture picture;
        int size;
    };
    // The page-level add and delete pictures are 20 pixels square; the direction rows' pictures
    // are 12.
    std::vector<Shown> shown = {{"image274", Picture::LargeAdd, 20},
                                {"image275", Picture::LargeDelete, 20}};
    const Picture rowPictures[] = {Picture::SmallAdd, Picture::SmallDelete, Picture::Up,
                                   Picture::Down, Picture::Go};
    // Adds five pictures per direction in add, delete, up, down, go order, so 2 + 4 × 5 = 22
    // images are checked.
    for (const Group& g : GROUPS)
        for (int i = 0; i < 5; ++i)
            shown.push_back({g.images[i], rowPictures[i], 12});
    std::set<GdkPixbuf*> pixbufs;
    for (const Shown& s : shown) {
        SCOPED_TRACE(s.image);
        GtkImage* image = GTK_IMAGE(find(s.image));
        // ASSERT stops before gtk_image_get_pixbuf is read from an image stored in another form.
        ASSERT_EQ(gtk_image_get_storage_type(image), GTK_IMAGE_PIXBUF);
        GdkPixbuf* pixbuf = gtk_image_get_pixbuf(image);
        EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), s.size);
        EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), s.size);
        // Compares pointers, not bytes, so a pixbuf that copied the picture fails even when its
        // pixels are identical.
        EXPECT_EQ(gdk_pixbuf_get_pixels(pixbuf), pictureData(s.picture) + 24);
        pixbufs.insert(pixbuf);
    }
    // The set only matches the vector's 22 entries when no two images share one pixbuf.
    EXPECT_EQ(pixbufs.size(), shown.size());
    // The placeholder can be selected and copied, not edited.
    GtkLabel* name = GTK_LABEL(find(WIDGET_CURRENT_CONFIGURATION_SCREEN_NAME));
    // The placeholder label must also take focus, as checked next, so its text can be selected and
    // copied.
    EXPECT_TRUE(gtk_label_get_selectable(name));
    EXPECT_TRUE(gtk_widget_get_can_focus(GTK_WIDGET(name)));
    // Hint marks and notes are markup; the Connection heading takes markup too.
    for (const char* label :
         {WIDGET_SCREEN_OPTION_TELEPOINTER_HINT, WIDGET_SCREEN_OPTION_HINT,
          WIDGET_SERVER_CONTROL_INPUT_MODE_HINT, WIDGET_SERVER_OPTION_HINT, "label182"})
        EXPECT_TRUE(gtk_label_get_use_markup(GTK_LABEL(find(label)))) << label;
}

// Right after building: the first pages current, the first radio button of each group active,
// no check button active, no combo item, empty entries, the default colour, every spin button at
// 1 and made alike.
TEST_F(ServersPageTest, StateRightAfterBuilding) {
    // guiGetValue returns the current tab's text without its mnemonic ("Geometry" for "Geo_metry")
    // and, for a radio button, the label of the active member of its group.
    showWindow();
    EXPECT_STREQ(guiGetValue(top, "notebook1"), "Screen");
    EXPECT_STREQ(guiGetValue(top, WIDGET_SCREEN_PAGE), "Geometry");
    EXPECT_STREQ(guiGetValue(top, WIDGET_SERVER_PAGE), "Control");
    EXPECT_STREQ(guiGetValue(top, WIDGET_INPUT_MODE), "Never");
    EXPECT_STREQ(guiGetValue(top, WIDGET_TELEPOINTER_MODE), "Never");
    // The warp hot key and startup groups start on "center", so their "to" positions begin
    // insensitive.
    EXPECT_STREQ(guiGetValue(top, WIDGET_SCREEN_WARP_HOTKEY_CENTER), "center");
    EXPECT_STREQ(guiGetValue(top, WIDGET_SCREEN_USE_ON_STARTUP_CENTER), "center");
    // Each radio group is of its own: one active member each.
    struct Radios {
        // The member expected to be active; its group is read from this button.
        const char* first;
        // The full membership: length equal to the member count, plus each member found, means no
        // stray buttons joined the group.
        std::vector<const char*> members;
    };
    for (const Radios& r :
         {Radios{WIDGET_INPUT_MODE,
                 {WIDGET_INPUT_MODE, WIDGET_INPUT_MODE_ON_ENTER,
                  WIDGET_INPUT_MODE_ON_TELEPOINTER_CLICKED}},
          Radios{WIDGET_TELEPOINTER_MODE,
                 {WIDGET_TELEPOINTER_MODE, WIDGET_TELEPOINTER_MODE_ON_ENTER,
                  WIDGET_TELEPOINTER_MODE_ON_INPUT_LOST,
                  WIDGET_TELEPOINTER_MODE_ON_ENTER_OR_INPUT_LOST}},
          Radios{WIDGET_SCREEN_WARP_HOTKEY_CENTER,
                 {WIDGET_SCREEN_WARP_HOTKEY_CENTER, WIDGET_SCREEN_WARP_HOTKEY_TO}},
          Radios{WIDGET_SCREEN_USE_ON_STARTUP_CENTER,
                 {WIDGET_SCREEN_USE_ON_STARTUP_CENTER, WIDGET_SCREEN_USE_ON_STARTUP_TO}}}) {
        SCOPED_TRACE(r.first);
        // gtk_radio_button_get_group returns the group list owned by the button, so it is only
        // read here, never freed.
        GSList* group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(find(r.first)));
        EXPECT_EQ(g_slist_length(group), r.members.size());
        for (const char* member : r.members)
            EXPECT_NE(g_slist_find(group, find(member)), nullptr) << member;
        // Only the first member's state is checked; a radio group holds one active member at a
        // time.
        EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(find(r.first))));
    }

    // checkBuiltState reports the kinds it met: 9 spin buttons (startup x and y, warp x and y,
    // telepointer height, two priorities, connect and offline timeouts) and 2 colour buttons
    // (foreground and background).
    const Kinds met = checkBuiltState();
    EXPECT_EQ(met.spins, 9);
    EXPECT_EQ(met.colours, 2);
}

// Every handler of the page in the order the page connects them.
std::vector<Connection> connections() {
    // The expected list has 2 page-level buttons, then 6 per direction (24), then 12 option
    // handlers: 38 connections, in the order the page makes them.
    std::vector<Connection> list = {
        {WIDGET_ADD_BUTTON, "clicked", G_CALLBACK(frontendOnAddClicked), nullptr},
        {WIDGET_DELETE_BUTTON, "clicked", G_CALLBACK(frontendOnDeleteClicked), nullptr},
    };
    // The columns are add clicked, add press, delete, up, down and go, so the add button receives
    // two handlers and the row's five buttons six in all.
    const GCallback rows[4][6] = {
        {G_CALLBACK(frontendOnAddScreenNorthClicked), G_CALLBACK(frontendOnAddScreenNorthPress),
         G_CALLBACK(frontendOnDeleteScreenNorthClicked), G_CALLBACK(frontendOnMoveUpNorthClicked),
         G_CALLBACK(frontendOnMoveDownNorthClicked), G_CALLBACK(frontendOnConfigGoNorthClicked)},
        {G_CALLBACK(frontendOnAddScreenEastClicked), G_CALLBACK(frontendOnAddScreenEastPress),
         G_CALLBACK(frontendOnDeleteScreenEastClicked), G_CALLBACK(frontendOnMoveUpEastClicked),
         G_CALLBACK(frontendOnMoveDownEastClicked), G_CALLBACK(frontendOnConfigGoEastClicked)},
        {G_CALLBACK(frontendOnAddScreenSouthClicked), G_CALLBACK(frontendOnAddScreenSouthPress),
         G_CALLBACK(frontendOnDeleteScreenSouthClicked), G_CALLBACK(frontendOnMoveUpSouthClicked),
         G_CALLBACK(frontendOnMoveDownSouthClicked), G_CALLBACK(frontendOnConfigGoSouthClicked)},
        {G_CALLBACK(frontendOnAddScreenWestClicked), G_CALLBACK(frontendOnAddScreenWestPress),
         G_CALLBACK(frontendOnDeleteScreenWestClicked), G_CALLBACK(frontendOnMoveUpWestClicked),
         G_CALLBACK(frontendOnMoveDownWestClicked), G_CALLBACK(frontendOnConfigGoWestClicked)},
    };
    for (int d = 0; d < 4; ++d) {
        // buttons[i] follows the same add, delete, up, down, go order as GROUPS' images.
        const char* const* buttons = DIRECTION_NAMES[d].buttons;
        list.push_back({buttons[0], "clicked", rows[d][0], nullptr});
        // The add button also gets button_press_event, separate from clicked, with its own handler
        // per direction.
        list.push_back({buttons[0], "button_press_event", rows[d][1], nullptr});
        list.push_back({buttons[1], "clicked", rows[d][2], nullptr});
        list.push_back({buttons[2], "clicked", rows[d][3], nullptr});
        list.push_back({buttons[3], "clicked", rows[d][4], nullptr});
        list.push_back({buttons[4], "clicked", rows[d][5], nullptr});
    }
    // The fourth field is the data expected with the handler: the dependent widget's name for
    // sensitivity toggles and nullptr for every other handler.
    const GCallback sensitive = G_CALLBACK(guiOnToggleSetSensitive);
    // Each telepointer switch has its sensitivity entry just before the window code's entry for
    // the same toggle, so the dependent widget is already sensitive when the window handler runs.
    const std::vector<Connection> rest = {
        {WIDGET_SCREEN_WARP_HOTKEY_SPECIFIED, "toggled", sensitive, WIDGET_WARP_HOTKEY_GROUP},
        {WIDGET_SCREEN_WARP_HOTKEY, "key_press_event", G_CALLBACK(guiOnHotkeyKeyPress), nullptr},
        {WIDGET_SCREEN_WARP_HOTKEY_TO, "toggled", sensitive, WIDGET_SCREEN_WARP_HOTKEY_POSITIONS},
        {WIDGET_SCREEN_TELEPOINTER_LABEL_SPECIFIED, "toggled", sensitive,
         WIDGET_SCREEN_TELEPOINTER_LABEL},
        {WIDGET_SCREEN_TELEPOINTER_LABEL_SPECIFIED, "toggled",
         G_CALLBACK(frontendOnScreenLabelSpecifiedToggled), nullptr},
        {WIDGET_SCREEN_TELEPOINTER_LABEL_TYPE, "changed",
         G_CALLBACK(frontendOnScreenLabelTypeChanged), nullptr},
        {WIDGET_SCREEN_TELEPOINTER_HEIGHT_SPECIFIED, "toggled", sensitive,
         WIDGET_SCREEN_TELEPOINTER_HEIGHT},
        {WIDGET_SCREEN_TELEPOINTER_HEIGHT_SPECIFIED, "toggled",
         G_CALLBACK(frontendOnScreenHeightSpecifiedToggled), nullptr},
        {WIDGET_SCREEN_TELEPOINTER_FOREGROUND_COLOR_SPECIFIED, "toggled", sensitive,
         WIDGET_SCREEN_TELEPOINTER_FOREGROUND_COLOR},
        {WIDGET_SCREEN_TELEPOINTER_FOREGROUND_COLOR_SPECIFIED, "toggled",
         G_CALLBACK(frontendOnScreenForegroundSpecifiedToggled), nullptr},
        {WIDGET_SCREEN_TELEPOINTER_BACKGROUND_COLOR_SPECIFIED, "toggled", sensitive,
         WIDGET_SCREEN_TELEPOINTER_BACKGROUND_COLOR},
        {WIDGET_SCREEN_TELEPOINTER_BACKGROUND_COLOR_SPECIFIED, "toggled",
         G_CALLBACK(frontendOnScreenBackgroundSpecifiedToggled), nullptr},
    };
    // Appended last, so the order is page buttons, the four directions, then the screen options.
    list.insert(list.end(), rest.begin(), rest.end());
    return list;
}

// Each handler once, in the page's order (so a toggle's sensitivity handler runs before the
// window code's handler of the same toggle), none while the page was built, and no other
// handler on those signals.
TEST_F(ServersPageTest, HandlersAreConnectedOnceEachInThePagesOrder) {
    checkConnections(connections());
}

// Each switch of the screen's telepointer makes its value sensitive exactly while it is on (the
// window code's handler after it is in the order of the connections).
TEST_F(ServersPageTest, TelepointerSwitchesMakeTheirValuesSensitive) {
    // Each pair is a switch and the widget it governs; all four start off after building.
    for (auto [toggle, dependent] :
         {std::pair{WIDGET_SCREEN_TELEPOINTER_LABEL_SPECIFIED, WIDGET_SCREEN_TELEPOINTER_LABEL},
          std::pair{WIDGET_SCREEN_TELEPOINTER_HEIGHT_SPECIFIED, WIDGET_SCREEN_TELEPOINTER_HEIGHT},
          std::pair{WIDGET_SCREEN_TELEPOINTER_FOREGROUND_COLOR_SPECIFIED,
                    WIDGET_SCREEN_TELEPOINTER_FOREGROUND_COLOR},
          std::pair{WIDGET_SCREEN_TELEPOINTER_BACKGROUND_COLOR_SPECIFIED,
                    WIDGET_SCREEN_TELEPOINTER_BACKGROUND_COLOR}}) {
        SCOPED_TRACE(toggle);
        // True comes before false because gtk_toggle_button_set_active emits "toggled" only on a
        // change; from the off state both steps emit and both are checked.
        for (bool on : {true, false}) {
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(find(toggle)), on);
            // gtk_widget_get_sensitive reads the widget's own flag only; it is turned into bool so
            // TRUE compares equal to true.
            EXPECT_EQ(gtk_widget_get_sensitive(find(dependent)) != FALSE, on);
        }
    }
}

// The warp hot key's group follows its switch, but the positions wait for "to" as well.
TEST_F(ServersPageTest, WarpPositionsNeedTheSwitchAndTo) {
    // The group starts insensitive, and the positions box inside it is itself insensitive too.
    GtkWidget* group = find(WIDGET_WARP_HOTKEY_GROUP);
    GtkWidget* positions = find(WIDGET_SCREEN_WARP_HOTKEY_POSITIONS);
    GtkWidget* x = find(WIDGET_SCREEN_WARP_HOTKEY_X);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(find(WIDGET_SCREEN_WARP_HOTKEY_SPECIFIED)),
                                 TRUE);
    // gtk_widget_is_sensitive also looks at ancestors, so the entry becomes usable through the
    // group alone.
    EXPECT_TRUE(gtk_widget_is_sensitive(group));
    EXPECT_TRUE(gtk_widget_is_sensitive(find(WIDGET_SCREEN_WARP_HOTKEY)));
    // The positions' own flag stays off because "center", not "to", is still the active choice.
    EXPECT_FALSE(gtk_widget_get_sensitive(positions));
    // x is held off by the positions box even though the group above it is sensitive.
    EXPECT_FALSE(gtk_widget_is_sensitive(x));
    // Activating "to" deactivates "center" in the same group, and the "to" toggle switches on the
    // positions.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(find(WIDGET_SCREEN_WARP_HOTKEY_TO)), TRUE);
    EXPECT_TRUE(gtk_widget_is_sensitive(x));
    // Read through the "center" button, the group now reports "to", its active member.
    EXPECT_STREQ(guiGetValue(top, WIDGET_SCREEN_WARP_HOTKEY_CENTER), "to");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(find(WIDGET_SCREEN_WARP_HOTKEY_SPECIFIED)),
                                 FALSE);
    // The switch off clears the group's flag; x is held off through its ancestor even though the
    // positions' own flag is still on.
    EXPECT_FALSE(gtk_widget_is_sensitive(x)) << "the switch off holds everything";
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(find(WIDGET_SCREEN_WARP_HOTKEY_SPECIFIED)),
                                 TRUE);
    // Choosing "center" again untoggles "to", and that toggle clears the positions' own flag.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(find(WIDGET_SCREEN_WARP_HOTKEY_CENTER)), TRUE);
    EXPECT_FALSE(gtk_widget_get_sensitive(positions));
}

// With the window shown, the hidden widgets stay off the screen on whichever page is forward,
// while the widgets beside them are drawn.
TEST_F(ServersPageTest, HiddenWidgetsNeverAppear) {
    // Mapping is only meaningful once the window is shown; hidden widgets must then stay unmapped.
    showWindow();
    struct Case {
        const char* page;
        std::vector<const char*> hidden;
        // A visible widget on the same page; it being mapped proves the page really is on screen,
        // so the unmapped checks below are not passing just because the whole page is off screen.
        const char* beside;
    };
    for (const Case& c :
         {Case{WIDGET_SCREEN_OPTIONS,
               {WIDGET_SCREEN_USE_ON_STARTUP_GROUP, WIDGET_SCREEN_USE_ON_STARTUP_SPECIFIED,
                WIDGET_SCREEN_USE_ON_STARTUP_CENTER, WIDGET_SCREEN_USE_ON_STARTUP_TO,
                WIDGET_SCREEN_USE_ON_STARTUP_X, WIDGET_SCREEN_USE_ON_STARTUP_Y},
               WIDGET_SCREEN_WARP_HOTKEY_SPECIFIED},
          Case{WIDGET_SERVER_OPTIONS,
               {"label183", WIDGET_DISPLAY_OFFLINE_TIMEOUT_VALUE,
                WIDGET_DISPLAY_OFFLINE_TIMEOUT_VALUE_UNIT, "hbox174",
                WIDGET_OPTION_ACTIVATE_SCREENSAVER, WIDGET_SERVER_OPTION_ACTIVATE_SCREENSAVER_HINT},
               WIDGET_OPTION_SCREENSAVER_SYNC}}) {
        SCOPED_TRACE(c.page);
        // Brings both the named page and its notebook1 page forward before any mapping check.
        bringForward(c.page);
        EXPECT_TRUE(gtk_widget_get_mapped(find(c.page)));
        EXPECT_TRUE(gtk_widget_get_mapped(find(c.beside)));
        for (const char* name : c.hidden)
            EXPECT_FALSE(gtk_widget_get_mapped(find(name))) << name;
    }
    // Showing a page by name brings it forward in its notebook and in notebook1.
    EXPECT_STREQ(guiGetValue(top, "notebook1"), "Server");
    // Bringing a Screen page forward switches notebook1 back as well as the Screen notebook.
    bringForward(WIDGET_SCREEN_GEOMETRY);
    EXPECT_STREQ(guiGetValue(top, "notebook1"), "Screen");
    EXPECT_STREQ(guiGetValue(top, WIDGET_SCREEN_PAGE), "Geometry");
}

// Both pages of notebook1 with both tabs of each, drawn at a fixed size: the resource text's
// colours at known places and the page's own widgets on screen.
TEST_F(ServersPageTest, BothPagesAndTheirTabsAsDrawn) {
    showWindow();
    struct Case {
        const char* page;
        const char* shot;
        // The current and other tab swap roles between the two pages of each notebook.
        const char* currentTab;
        const char* otherTab;
        // Each case's heading is a plain label on that page, so at least a few of its pixels must
        // be the foreground colour.
        const char* heading; // a label of the page drawn in the normal foreground
    };
    for (const Case& c : {Case{WIDGET_SCREEN_GEOMETRY, "servers-page-screen-geometry", "label217",
                               "label218", WIDGET_CURRENT_CONFIGURATION_SCREEN_NAME},
                          Case{WIDGET_SCREEN_OPTIONS, "servers-page-screen-options", "label218",
                               "label217", "label246"},
                          Case{WIDGET_SERVER_CONTROL, "servers-page-server-control", "label224",
                               "label223", "label228"},
                          Case{WIDGET_SERVER_OPTIONS, "servers-page-server-options", "label223",
                               "label224", "label227"}}) {
        SCOPED_TRACE(c.page);
        bringForward(c.page);
        // Each shot is named after its case; ASSERT ends the test if it could not be taken, rather
        // than comparing colours from a failed shot.
        Shot shot(top, c.shot);
        ASSERT_TRUE(shot.ok());
        // The shot's path joins the failure trace, so a wrong pixel can be looked up in the saved
        // image.
        SCOPED_TRACE(shot.path());
        // The window's and the page's background.
        EXPECT_EQ(shot.at(page, 1, 1), "#505050");
        EXPECT_EQ(shot.at(find(c.page), 2, 2), "#505050");
        // The current tab on the normal background, the other in dark blue.
        EXPECT_EQ(shot.at(find(c.currentTab), -1, 1), "#505050");
        EXPECT_EQ(shot.at(find(c.otherTab), -1, 1), "#003366");
        EXPECT_GT(shot.count(find(c.heading), "#ebebeb"), 5);
        // The tree's empty list and the add and delete pictures beside every page.
        EXPECT_EQ(shot.middle(find(WIDGET_CONFIGURATION_MENU)), "#505050");
        // The add picture must show more yellow pixels (over 10) than the delete picture (over 5).
        EXPECT_GT(shot.countWhere(find("image274"), yellow), 10);
        EXPECT_GT(shot.countWhere(find("image275"), yellow), 5);
    }
}

// What each of the four pages shows of its own.
TEST_F(ServersPageTest, EachPagesOwnWidgetsAsDrawn) {
    // Three blocks, each with its own page brought forward and its own shot.
    showWindow();
    {
        bringForward(WIDGET_SCREEN_GEOMETRY);
        Shot shot(top, "servers-page-geometry-detail");
        ASSERT_TRUE(shot.ok());
        for (int d = 0; d < 4; ++d) {
            const Group& g = GROUPS[d];
            SCOPED_TRACE(g.dir);
            GtkWidget* list = find(DIRECTION_NAMES[d].configurationList);
            // Each direction list is empty, like the configuration tree, so its middle is the
            // background.
            EXPECT_EQ(shot.middle(list), "#505050");
            // images[0] is the add picture and images[4] the go picture, in each direction's row.
            EXPECT_GT(shot.countWhere(find(g.images[0]), yellow), 5);
            EXPECT_GT(shot.countWhere(find(g.images[4]), green), 3);
        }
    }
    {
        bringForward(WIDGET_SCREEN_OPTIONS);
        Shot shot(top, "servers-page-options-detail");
        ASSERT_TRUE(shot.ok());
        // The insensitive positions in the insensitive foreground, the entry's insensitive base.
        EXPECT_GT(shot.count(find(WIDGET_SCREEN_WARP_HOTKEY_CENTER), "#757575"), 5);
        EXPECT_EQ(shot.count(find(WIDGET_SCREEN_WARP_HOTKEY_CENTER), "#ebebeb"), 0);
        // The label text entry sits in the insensitive telepointer label box, so its middle shows
        // the insensitive base.
        EXPECT_EQ(shot.middle(find(WIDGET_SCREEN_TELEPOINTER_LABEL_TEXT)), "#454545");
        // The hint mark in dark blue.
        EXPECT_GT(shot.countWhere(find(WIDGET_SCREEN_OPTION_HINT), darkBlue), 3);
        // The note's text is in the normal foreground; its hint mark is the dark blue checked
        // above.
        EXPECT_GT(shot.count(find(WIDGET_SCREEN_OPTION_HINT), "#ebebeb"), 20);
    }
    {
        bringForward(WIDGET_SERVER_OPTIONS);
        Shot shot(top, "servers-page-server-options-detail");
        ASSERT_TRUE(shot.ok());
        // The connect timeout caption and the selection option's label are drawn in the normal
        // foreground, and the motion sync hint mark in dark blue.
        EXPECT_GT(shot.count(find("label184"), "#ebebeb"), 5);
        EXPECT_GT(shot.countWhere(find(WIDGET_SERVER_OPTION_MOTION_SYNC_HINT), darkBlue), 3);
        EXPECT_GT(shot.count(find(WIDGET_OPTION_SELECTION_SYNC), "#ebebeb"), 5);
    }
}

} // namespace
