// The General and About pages: every widget under its name with its kind, place, text and state;
// their layout; the General page's state right after building, its handlers in order and its
// switches (the knocking group turned on without anything showing); the log destination's items
// into its entry; the About page filled from the installation, its head never scrolling while
// its table does; and both pages as the server draws them.
#include "pagetest.h"

#include <cstring>

#include "framework/gui/durations.h"
#include "framework/install.h"
#include "frontend/aboutpage.h"
#include "frontend/generalpage.h"
#include "frontend/general.h"
#include "frontend/widgetnames.h"
#include "runtime/logging.h"
#include "runtime/sysinfo.h"

namespace {

using namespace pagetest;

// The name given here is the one logProgramName() returns in FilledFromTheInstallation.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new pagetest::Environment("test_generalpage"));

// Each row gives a widget's name, type and parent, and may add its text (combo items joined by
// "|") and its state flags; it is built once and shared by every test.
const std::vector<WidgetRow>& generalRows() {
    static const std::vector<WidgetRow> rows = {
        {WIDGET_GENERAL_PAGE, GTK_TYPE_VBOX, WIDGET_MAIN_WINDOW},
        {"hbox103", GTK_TYPE_HBOX, WIDGET_GENERAL_PAGE},
        {"label145", GTK_TYPE_LABEL, "hbox103", "Default Telepointer"},
        {"hseparator15", GTK_TYPE_HSEPARATOR, "hbox103"},
        {"alignment134", GTK_TYPE_ALIGNMENT, WIDGET_GENERAL_PAGE},
        {"vbox56", GTK_TYPE_VBOX, "alignment134"},
        {"hbox106", GTK_TYPE_HBOX, "vbox56"},
        {"label147", GTK_TYPE_LABEL, "hbox106", "Height:"},
        {WIDGET_TELEPOINTER_HEIGHT, GTK_TYPE_SPIN_BUTTON, "hbox106"},
        {"label162", GTK_TYPE_LABEL, "hbox106", "Label:"},
        {WIDGET_TELEPOINTER_LABEL_TYPE, GTK_TYPE_COMBO_BOX, "hbox106",
         "user|server|user@server|text"},
        {WIDGET_TELEPOINTER_LABEL_TEXT, GTK_TYPE_ENTRY, "hbox106"},
        {"hbox152", GTK_TYPE_HBOX, "vbox56"},
        {"label148", GTK_TYPE_LABEL, "hbox152", "Foreground color:"},
        {WIDGET_TELEPOINTER_FOREGROUND_COLOR, GTK_TYPE_COLOR_BUTTON, "hbox152"},
        {"label213", GTK_TYPE_LABEL, "hbox152", "Background color:"},
        {WIDGET_TELEPOINTER_BACKGROUND_COLOR, GTK_TYPE_COLOR_BUTTON, "hbox152"},
        {"hbox73", GTK_TYPE_HBOX, WIDGET_GENERAL_PAGE},
        {"label101", GTK_TYPE_LABEL, "hbox73", "Hot keys"},
        {"hseparator11", GTK_TYPE_HSEPARATOR, "hbox73"},
        {"alignment96", GTK_TYPE_ALIGNMENT, WIDGET_GENERAL_PAGE},
        {"table12", GTK_TYPE_TABLE, "alignment96"},
        {WIDGET_GUI_HOTKEY_SPECIFIED, GTK_TYPE_CHECK_BUTTON, "table12", "G_UI:"},
        {WIDGET_GUI_HOTKEY, GTK_TYPE_ENTRY, "table12", "", INSENSITIVE},
        {WIDGET_EXIT_HOTKEY_SPECIFIED, GTK_TYPE_CHECK_BUTTON, "table12", "E_xit:"},
        {WIDGET_EXIT_HOTKEY, GTK_TYPE_ENTRY, "table12", "", INSENSITIVE},
        {"hbox75", GTK_TYPE_HBOX, WIDGET_GENERAL_PAGE},
        {"label103", GTK_TYPE_LABEL, "hbox75", "Miscellaneous"},
        {"hseparator12", GTK_TYPE_HSEPARATOR, "hbox75"},
        {"alignment97", GTK_TYPE_ALIGNMENT, WIDGET_GENERAL_PAGE},
        {"vbox29", GTK_TYPE_VBOX, "alignment97"},
        {"hbox77", GTK_TYPE_HBOX, "vbox29"},
        {"label104", GTK_TYPE_LABEL, "hbox77", "Log Destination"},
        {WIDGET_LOG_DESTINATION, GTK_TYPE_COMBO_BOX_TEXT, "hbox77", "stderr|stdout|syslog"},
        {WIDGET_LOG_FILE_BUTTON, GTK_TYPE_BUTTON, "hbox77"},
        {"image221", GTK_TYPE_IMAGE, WIDGET_LOG_FILE_BUTTON},
        {"alignment176", GTK_TYPE_ALIGNMENT, "vbox29"},
        {"hbox172", GTK_TYPE_HBOX, "alignment176"},
        {WIDGET_INPUT_FEEDBACK, GTK_TYPE_CHECK_BUTTON, "hbox172", "Control _input feedback"},
        {WIDGET_SHOW_GUI_ON_STARTUP, GTK_TYPE_CHECK_BUTTON, "hbox172", "Sho_w GUI on startup"},
        {"hbox175", GTK_TYPE_HBOX, "vbox29"},
        {WIDGET_CROSS_DELAY_ENABLED, GTK_TYPE_CHECK_BUTTON, "hbox175", "Cross _delay:"},
        {WIDGET_CROSS_DELAY_GROUP, GTK_TYPE_HBOX, "hbox175", "", INSENSITIVE},
        {WIDGET_CROSS_DELAY_TIMEOUT_VALUE, GTK_TYPE_SPIN_BUTTON, WIDGET_CROSS_DELAY_GROUP},
        {WIDGET_CROSS_DELAY_TIMEOUT_VALUE_UNIT, GTK_TYPE_COMBO_BOX, WIDGET_CROSS_DELAY_GROUP,
         "milliseconds|seconds|minutes"},
        {"hbox178", GTK_TYPE_HBOX, "hbox175", "", HIDDEN},
        {"label256", GTK_TYPE_LABEL, "hbox178", "Mode:"},
        {WIDGET_CROSS_DELAY_MODE, GTK_TYPE_COMBO_BOX, "hbox178", "Servers|Screens"},
        {"hbox177", GTK_TYPE_HBOX, "vbox29"},
        {WIDGET_CROSS_KNOCKING_ENABLED, GTK_TYPE_CHECK_BUTTON, "hbox177", "_Knock for crossing"},
        {WIDGET_CROSS_KNOCKING_GROUP, GTK_TYPE_HBOX, "hbox177", "", HIDDEN | INSENSITIVE},
        {WIDGET_CROSS_KNOCKING_TIMEOUT_VALUE, GTK_TYPE_SPIN_BUTTON, WIDGET_CROSS_KNOCKING_GROUP, "",
         HIDDEN},
        {WIDGET_CROSS_KNOCKING_TIMEOUT_VALUE_UNIT, GTK_TYPE_COMBO_BOX, WIDGET_CROSS_KNOCKING_GROUP,
         "milliseconds|seconds|minutes"},
        {"label257", GTK_TYPE_LABEL, WIDGET_CROSS_KNOCKING_GROUP, "Mode:"},
        {WIDGET_CROSS_KNOCKING_MODE, GTK_TYPE_COMBO_BOX, WIDGET_CROSS_KNOCKING_GROUP,
         "Servers|Screens"},
    };
    // Returned by reference to the static vector, which lives until the program exits.
    return rows;
}

// Same row layout as generalRows; "(byC)" is the text each value label holds until the page is
// filled.
const std::vector<WidgetRow>& aboutRows() {
    static const std::vector<WidgetRow> rows = {
        {WIDGET_ABOUT_PAGE, GTK_TYPE_VBOX, WIDGET_MAIN_WINDOW},
        {"scrolledwindow16", GTK_TYPE_SCROLLED_WINDOW, WIDGET_ABOUT_PAGE},
        {WIDGET_ABOUT_HEAD, GTK_TYPE_VIEWPORT, "scrolledwindow16"},
        {"hbox69", GTK_TYPE_HBOX, WIDGET_ABOUT_HEAD},
        {"image213", GTK_TYPE_IMAGE, "hbox69"},
        {"image214", GTK_TYPE_IMAGE, "hbox69"},
        {WIDGET_ABOUT_SCROLLED_WINDOW, GTK_TYPE_SCROLLED_WINDOW, WIDGET_ABOUT_PAGE},
        {WIDGET_ABOUT_MAIN, GTK_TYPE_VIEWPORT, WIDGET_ABOUT_SCROLLED_WINDOW},
        {"table7", GTK_TYPE_TABLE, WIDGET_ABOUT_MAIN},
        {"label70", GTK_TYPE_LABEL, "table7", "Version:"},
        {WIDGET_ABOUT_VERSION, GTK_TYPE_LABEL, "table7", "(byC)"},
        {"label71", GTK_TYPE_LABEL, "table7", "Platform:"},
        {WIDGET_ABOUT_PLATFORM, GTK_TYPE_LABEL, "table7", "(byC)"},
        {"label73", GTK_TYPE_LABEL, "table7", "Copyright:"},
        {WIDGET_ABOUT_COPYRIGHT, GTK_TYPE_LABEL, "table7", "(byC)"},
        {"label74", GTK_TYPE_LABEL, "table7", "Manual:"},
        {WIDGET_ABOUT_MANUAL, GTK_TYPE_LABEL, "table7", "(byC)"},
        {"label76", GTK_TYPE_LABEL, "table7", "Website:"},
        {WIDGET_ABOUT_HOMEPAGE, GTK_TYPE_LABEL, "table7", "(byC)"},
        {"label75", GTK_TYPE_LABEL, "table7", "Support:"},
        {WIDGET_ABOUT_SUPPORT, GTK_TYPE_LABEL, "table7", "(byC)"},
    };
    return rows;
}

// The caption and value widgets of the About table, from the top.
const char* const ABOUT_TABLE[][2] = {
    {"label70", WIDGET_ABOUT_VERSION},   {"label71", WIDGET_ABOUT_PLATFORM},
    {"label73", WIDGET_ABOUT_COPYRIGHT}, {"label74", WIDGET_ABOUT_MANUAL},
    {"label76", WIDGET_ABOUT_HOMEPAGE},  {"label75", WIDGET_ABOUT_SUPPORT},
};

// Where a table child is attached: one column and one row wide, with growsWide meaning GTK_EXPAND
// in its x-options.
struct Cell {
    const char* child;
    guint column, row;
    bool growsWide;
};

class GeneralPageTest : public PageTest {
  protected:
    // Builds the General page with the form's own creation function.
    void SetUp() override { buildPage(formCreateGeneralPage); }
};

class AboutPageTest : public PageTest {
  protected:
    void SetUp() override {
        // The manual of an installation of the test's own.
        setenv("VARNOBEAM_HOME", testsupport::tempDir.c_str(), 1);
        // The variable is set before the page is built.
        buildPage(formCreateAboutPage);
    }
};

// For each cell, reads the child's attach properties from its parent table and expects a span of
// exactly one column and one row, GTK_FILL always, and GTK_EXPAND only where growsWide is set.
void checkCells(GtkWidget* top, const std::vector<Cell>& cells) {
    for (const Cell& c : cells) {
        SCOPED_TRACE(c.child);
        GtkWidget* child = guiFindWidget(top, c.child);
        ASSERT_NE(child, nullptr);
        // Starting at zero, a property that cannot be read shows up as a mismatch instead of a
        // random value.
        guint left = 0, right = 0, topRow = 0, bottom = 0, xoptions = 0;
        // The property list given to gtk_container_child_get must end with nullptr.
        gtk_container_child_get(GTK_CONTAINER(gtk_widget_get_parent(child)), child, "left-attach",
                                &left, "right-attach", &right, "top-attach", &topRow,
                                "bottom-attach", &bottom, "x-options", &xoptions, nullptr);
        EXPECT_EQ(left, c.column);
        EXPECT_EQ(right, c.column + 1);
        EXPECT_EQ(topRow, c.row);
        EXPECT_EQ(bottom, c.row + 1);
        EXPECT_TRUE(xoptions & GTK_FILL);
        EXPECT_EQ((xoptions & GTK_EXPAND) != 0, c.growsWide);
    }
}

// General page -------------------------------------------------------------------------------

TEST_F(GeneralPageTest, EveryWidgetUnderItsNameWithItsKindPlaceTextAndState) {
    checkRows(generalRows());
    checkWalk(generalRows());
}

TEST_F(GeneralPageTest, TheLayoutOfItsSections) {
    // Checks box layout against the rows, with hbox77 and the page itself given their own numbers.
    checkBoxes(generalRows(),
               {"hbox106", "hbox152", WIDGET_TELEPOINTER_LABEL_TEXT, WIDGET_LOG_DESTINATION,
                WIDGET_INPUT_FEEDBACK, WIDGET_SHOW_GUI_ON_STARTUP, "hbox175", "hbox177",
                WIDGET_CROSS_KNOCKING_GROUP, "hseparator15", "hseparator11", "hseparator12"},
               {{"hbox77", 5}}, {{WIDGET_GENERAL_PAGE, 7}});
    // One row by four columns, matching the four cells placed below.
    checkTables({{"table12", 1, 4, 5, 7, 0}});
    // Check buttons stay at their natural width, while the entries beside them grow.
    checkCells(top, {{WIDGET_GUI_HOTKEY_SPECIFIED, 0, 0, false},
                     {WIDGET_GUI_HOTKEY, 1, 0, true},
                     {WIDGET_EXIT_HOTKEY_SPECIFIED, 2, 0, false},
                     {WIDGET_EXIT_HOTKEY, 3, 0, true}});
    checkAlignments({{"alignment134", 0.5, 0.5, 1, 1, 15},
                     {"alignment96", 0.5, 0.5, 1, 1, 15},
                     {"alignment97", 0.5, 0.5, 1, 1, 15},
                     {"alignment176", 0, 0.5, 0, ANY}});
    // The log file button holds the stock open image at button size.
    GtkImage* image = GTK_IMAGE(find("image221"));
    // The image must hold a stock id and not a pixbuf, or the stock id read below would be
    // meaningless.
    ASSERT_EQ(gtk_image_get_storage_type(image), GTK_IMAGE_STOCK);
    gchar* stock = nullptr;
    GtkIconSize size = GTK_ICON_SIZE_INVALID;
    gtk_image_get_stock(image, &stock, &size);
    EXPECT_STREQ(stock, "gtk-open");
    EXPECT_EQ(size, GTK_ICON_SIZE_BUTTON);
}

// No switch on, so the hot keys and the cross delay are insensitive; no item chosen, the entries
// empty, the default colour, every spin button at 1 and made alike.
TEST_F(GeneralPageTest, StateRightAfterBuilding) {
    // The counts match the rows: six check buttons (two hot key switches, input feedback,
    // start-up, cross delay, knocking), three spin buttons (height and both timeouts) and two
    // colour buttons.
    const Kinds met = checkBuiltState();
    EXPECT_EQ(met.checks, 6);
    EXPECT_EQ(met.spins, 3);
    EXPECT_EQ(met.colours, 2);
    // No log destination item is chosen yet, so the entry reads as empty.
    EXPECT_STREQ(guiGetValue(top, WIDGET_LOG_DESTINATION), "");
    for (const char* name :
         {WIDGET_GUI_HOTKEY, WIDGET_EXIT_HOTKEY, WIDGET_CROSS_DELAY_TIMEOUT_VALUE})
        EXPECT_FALSE(gtk_widget_is_sensitive(find(name))) << name;
    // The duration widgets read through the framework: 1 millisecond until the window code sets
    // their range.
    EXPECT_EQ(guiGetMilliseconds(top, WIDGET_CROSS_DELAY_TIMEOUT_VALUE), 1u);
}

// The expected connections: each switch drives guiOnToggleSetSensitive with the name of the widget
// it governs as its data, and both hot key entries handle key presses themselves.
std::vector<Connection> generalConnections() {
    const GCallback sensitive = G_CALLBACK(guiOnToggleSetSensitive);
    return {
        {WIDGET_TELEPOINTER_LABEL_TYPE, "changed", G_CALLBACK(frontendOnLabelTypeChanged), nullptr},
        {WIDGET_GUI_HOTKEY_SPECIFIED, "toggled", sensitive, WIDGET_GUI_HOTKEY},
        {WIDGET_GUI_HOTKEY, "key_press_event", G_CALLBACK(guiOnHotkeyKeyPress), nullptr},
        {WIDGET_EXIT_HOTKEY_SPECIFIED, "toggled", sensitive, WIDGET_EXIT_HOTKEY},
        {WIDGET_EXIT_HOTKEY, "key_press_event", G_CALLBACK(guiOnHotkeyKeyPress), nullptr},
        {WIDGET_LOG_FILE_BUTTON, "clicked", G_CALLBACK(frontendOnLogFileClicked), nullptr},
        {WIDGET_CROSS_DELAY_ENABLED, "toggled", sensitive, WIDGET_CROSS_DELAY_GROUP},
        {WIDGET_CROSS_KNOCKING_ENABLED, "toggled", sensitive, WIDGET_CROSS_KNOCKING_GROUP},
    };
}

TEST_F(GeneralPageTest, HandlersAreConnectedOnceEachInThePagesOrder) {
    checkConnections(generalConnections());
    // The log file button asks for a file; a cancelled choice leaves the destination.
    showWindow();
    guiSetValue(top, WIDGET_LOG_DESTINATION, "stderr");
    dialogs.expect({"Select log file", GTK_RESPONSE_CANCEL, {}});
    // Emits "clicked" exactly as a user's press does, and so runs the connected handler.
    gtk_button_clicked(GTK_BUTTON(find(WIDGET_LOG_FILE_BUTTON)));
    // Lets the dialog run to its queued answer before the entry is read.
    guitest::settle();
    ASSERT_EQ(dialogs.seen().size(), 1u);
    EXPECT_STREQ(guiGetValue(top, WIDGET_LOG_DESTINATION), "stderr");
}

// Each switch makes what it governs sensitive exactly while it is on.
TEST_F(GeneralPageTest, SwitchesMakeWhatTheyGovernSensitive) {
    // Checks each switch against the widget its connection names.
    for (auto [toggle, dependent] :
         {std::pair{WIDGET_GUI_HOTKEY_SPECIFIED, WIDGET_GUI_HOTKEY},
          std::pair{WIDGET_EXIT_HOTKEY_SPECIFIED, WIDGET_EXIT_HOTKEY},
          std::pair{WIDGET_CROSS_DELAY_ENABLED, WIDGET_CROSS_DELAY_GROUP},
          std::pair{WIDGET_CROSS_KNOCKING_ENABLED, WIDGET_CROSS_KNOCKING_GROUP}}) {
        SCOPED_TRACE(toggle);
        // On, off, then on again checks both ways, and every switch is left on afterwards.
        for (bool on : {true, false, true}) {
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(find(toggle)), on);
            // gtk_widget_get_sensitive reads the widget's own flag, whatever the state of its
            // ancestors.
            EXPECT_EQ(gtk_widget_get_sensitive(find(dependent)) != FALSE, on);
        }
    }
    // gtk_widget_is_sensitive also looks at ancestors; the unit combo is sensitive only because
    // the loop left the delay group on.
    EXPECT_TRUE(gtk_widget_is_sensitive(find(WIDGET_CROSS_DELAY_TIMEOUT_VALUE_UNIT)));
}

// Knocking turned on makes its group sensitive but leaves it hidden: nothing on the page changes
// besides the check mark.
TEST_F(GeneralPageTest, KnockingOnChangesNothingVisibleButItsCheckMark) {
    showWindow();
    Shot before(top, "general-page-knocking-off");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(find(WIDGET_CROSS_KNOCKING_ENABLED)), TRUE);
    guitest::settle();
    Shot after(top, "general-page-knocking-on");
    ASSERT_TRUE(before.ok() && after.ok());
    EXPECT_TRUE(gtk_widget_get_sensitive(find(WIDGET_CROSS_KNOCKING_GROUP)));
    // The group's row is flagged HIDDEN, so a sensitive group still has nothing mapped.
    EXPECT_FALSE(gtk_widget_get_mapped(find(WIDGET_CROSS_KNOCKING_GROUP)));
    EXPECT_FALSE(gtk_widget_get_mapped(find(WIDGET_CROSS_KNOCKING_MODE)));
    // With the flag true, pixels are compared within the check button; more than 10 changed pixels
    // show the check mark.
    EXPECT_GT(before.differences(after, find(WIDGET_CROSS_KNOCKING_ENABLED), true), 10)
        << "the check mark changes";
    // With the flag false, no pixel may differ; the two capture paths are printed to compare by
    // hand.
    EXPECT_EQ(before.differences(after, find(WIDGET_CROSS_KNOCKING_ENABLED), false), 0)
        << before.path() << " against " << after.path();
}

// Choosing an item puts its text into the entry, where the user may also type a file name.
TEST_F(GeneralPageTest, LogDestinationItemsGoIntoItsEntry) {
    GtkComboBox* combo = GTK_COMBO_BOX(find(WIDGET_LOG_DESTINATION));
    // The combo holds an entry as its child, and that entry is where its text is read from.
    GtkEntry* entry = GTK_ENTRY(gtk_bin_get_child(GTK_BIN(combo)));
    const char* const items[] = {"stderr", "stdout", "syslog"};
    for (int item = 0; item < 3; ++item) {
        // Choosing an item copies its text into the entry.
        gtk_combo_box_set_active(combo, item);
        EXPECT_STREQ(gtk_entry_get_text(entry), items[item]);
    }
    EXPECT_STREQ(guiGetValue(top, WIDGET_LOG_DESTINATION), "syslog");
    // Text typed straight into the entry is read back as the destination, just as a chosen item
    // is.
    gtk_entry_set_text(entry, "/tmp/mine.log");
    EXPECT_STREQ(guiGetValue(top, WIDGET_LOG_DESTINATION), "/tmp/mine.log");
}

// The hidden groups stay off the screen while the widgets beside them are drawn.
TEST_F(GeneralPageTest, HiddenWidgetsNeverAppear) {
    showWindow();
    // Every widget in a HIDDEN row, or below one, stays unmapped once the window is shown.
    for (const char* name :
         {"hbox178", "label256", WIDGET_CROSS_DELAY_MODE, WIDGET_CROSS_KNOCKING_GROUP,
          WIDGET_CROSS_KNOCKING_TIMEOUT_VALUE, WIDGET_CROSS_KNOCKING_TIMEOUT_VALUE_UNIT, "label257",
          WIDGET_CROSS_KNOCKING_MODE})
        EXPECT_FALSE(gtk_widget_get_mapped(find(name))) << name;
    // Their visible neighbours in the same rows are mapped.
    for (const char* name : {WIDGET_CROSS_DELAY_ENABLED, WIDGET_CROSS_DELAY_TIMEOUT_VALUE,
                             WIDGET_CROSS_DELAY_TIMEOUT_VALUE_UNIT, WIDGET_CROSS_KNOCKING_ENABLED})
        EXPECT_TRUE(gtk_widget_get_mapped(find(name))) << name;
}

TEST_F(GeneralPageTest, AsDrawn) {
    showWindow();
    Shot shot(top, "general-page");
    ASSERT_TRUE(shot.ok());
    SCOPED_TRACE(shot.path());
    // The page's background grey just inside its top-left corner.
    EXPECT_EQ(shot.at(page, 1, 1), "#505050");
    // More than five pixels of the light text colour in each heading show that its text was drawn.
    for (const char* heading : {"label145", "label101", "label103", "label104"})
        EXPECT_GT(shot.count(find(heading), "#ebebeb"), 5) << heading;
    // A sensitive entry on the normal base, the insensitive hot-key entries on theirs.
    EXPECT_EQ(shot.middle(find(WIDGET_TELEPOINTER_LABEL_TEXT)), "#505050");
    // The hot key entries are insensitive right after building and draw on the darker insensitive
    // base.
    EXPECT_EQ(shot.middle(find(WIDGET_GUI_HOTKEY)), "#454545");
    EXPECT_EQ(shot.middle(find(WIDGET_EXIT_HOTKEY)), "#454545");
    // The insensitive cross delay's number in the insensitive text colour.
    EXPECT_GT(shot.count(find(WIDGET_CROSS_DELAY_TIMEOUT_VALUE), "#757575"), 3);
    // The separators cross the page.
    GtkAllocation a;
    gtk_widget_get_allocation(find("hseparator12"), &a);
    // More than 400 pixels wide, so the separator spans the page rather than keeping a minimal
    // width.
    EXPECT_GT(a.width, 400);
}

// About page ---------------------------------------------------------------------------------

TEST_F(AboutPageTest, EveryWidgetUnderItsNameWithItsKindPlaceTextAndState) {
    checkRows(aboutRows());
    checkWalk(aboutRows());
}

TEST_F(AboutPageTest, TheLayoutOfItsHeadAndTable) {
    // Only the table's scrolled window and the two logos are listed, with spacing given for the
    // page and the logo box.
    checkBoxes(aboutRows(), {WIDGET_ABOUT_SCROLLED_WINDOW, "image213", "image214"},
               {{WIDGET_ABOUT_PAGE, 0}, {"hbox69", 0}}, {{WIDGET_ABOUT_PAGE, 7}});
    // Six rows by two columns, one row for each caption and value in ABOUT_TABLE.
    checkTables({{"table7", 6, 2, 5, 7, 10}});
    std::vector<Cell> cells;
    guint row = 0;
    // Row r holds its caption in column 0 at natural width and its value in column 1, which grows.
    for (const auto& r : ABOUT_TABLE) {
        cells.push_back({r[0], 0, row, false});
        cells.push_back({r[1], 1, row, true});
        ++row;
    }
    checkCells(top, cells);
    // The left logo is flush left and the right one flush right; captions are right-aligned
    // against the values, which are left-aligned.
    std::vector<Misc> placed = {{"image213", 0, 0.5}, {"image214", 1, ANY}};
    for (const auto& r : ABOUT_TABLE) {
        placed.push_back({r[0], 1, 0.5});
        placed.push_back({r[1], 0, 0.5});
    }
    checkMiscAlignments(placed);
    // The logos with room around them, each over its picture in place.
    for (auto [name, picture, width] : {std::tuple{"image213", Picture::LeftLogo, 156},
                                        std::tuple{"image214", Picture::RightLogo, 123}}) {
        SCOPED_TRACE(name);
        gint xpad = 0, ypad = 0;
        gtk_misc_get_padding(GTK_MISC(find(name)), &xpad, &ypad);
        EXPECT_EQ(xpad, 5);
        EXPECT_EQ(ypad, 5);
        GdkPixbuf* pixbuf = gtk_image_get_pixbuf(GTK_IMAGE(find(name)));
        ASSERT_NE(pixbuf, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), width);
        EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 55);
        // Equal pointers mean the pixbuf reads the embedded picture in place, starting 24 bytes
        // into its data, instead of copying it.
        EXPECT_EQ(gdk_pixbuf_get_pixels(pixbuf), pictureData(picture) + 24);
    }
    // The head never scrolls; the table has the toolkit's scroll bars until the page is filled.
    GtkPolicyType h = GTK_POLICY_AUTOMATIC, v = GTK_POLICY_AUTOMATIC;
    gtk_scrolled_window_get_policy(GTK_SCROLLED_WINDOW(find("scrolledwindow16")), &h, &v);
    EXPECT_EQ(h, GTK_POLICY_NEVER);
    EXPECT_EQ(v, GTK_POLICY_NEVER);
    // The toolkit's default policy is taken from a throwaway scrolled window, so the check follows
    // whatever default the toolkit uses.
    GtkWidget* fresh = gtk_scrolled_window_new(nullptr, nullptr);
    GtkPolicyType defaultH, defaultV;
    gtk_scrolled_window_get_policy(GTK_SCROLLED_WINDOW(fresh), &defaultH, &defaultV);
    gtk_widget_destroy(gtk_widget_ref(fresh));
    g_object_unref(fresh);
    gtk_scrolled_window_get_policy(GTK_SCROLLED_WINDOW(find(WIDGET_ABOUT_SCROLLED_WINDOW)), &h, &v);
    EXPECT_EQ(h, defaultH);
    EXPECT_EQ(v, defaultV);
    // The values can be selected and copied, not edited.
    for (const auto& r : ABOUT_TABLE) {
        EXPECT_TRUE(gtk_label_get_selectable(GTK_LABEL(find(r[1])))) << r[1];
        EXPECT_TRUE(gtk_widget_get_can_focus(find(r[1]))) << r[1];
    }
}

TEST_F(AboutPageTest, FilledFromTheInstallation) {
    formFillAboutPage(top);
    const std::string program = logProgramName();
    // The program name is the one given to the test environment above.
    EXPECT_EQ(program, "test_generalpage");
    // The version line is the program name, the version and "(revision ...)", separated by spaces.
    EXPECT_EQ(guiGetValue(top, WIDGET_ABOUT_VERSION),
              program + " " + versionString() + " (revision " + logRevision() + ")");
    EXPECT_EQ(guiGetValue(top, WIDGET_ABOUT_PLATFORM),
              std::string(sysOsName()) + " " + sysOsRelease());
    // The notice of the information report, without the word its caption says already.
    const std::string notice = copyrightLine();
    ASSERT_EQ(notice.rfind("Copyright ", 0), 0u) << notice;
    EXPECT_EQ(guiGetValue(top, WIDGET_ABOUT_COPYRIGHT), notice.substr(strlen("Copyright ")));
    // The manual path follows VARNOBEAM_HOME, which SetUp points at the temporary folder.
    EXPECT_EQ(guiGetValue(top, WIDGET_ABOUT_MANUAL),
              testsupport::tempDir + "/share/manual/index.html");
    for (const auto& r : ABOUT_TABLE) {
        SCOPED_TRACE(r[1]);
        const std::string value = guiGetValue(top, r[1]);
        // Every value is replaced by text that is not empty, none of it left as the placeholder.
        EXPECT_NE(value, "(byC)");
        EXPECT_FALSE(value.empty());
    }
    // Starts at NEVER, so only a call that writes AUTOMATIC can pass.
    GtkPolicyType h = GTK_POLICY_NEVER, v = GTK_POLICY_NEVER;
    gtk_scrolled_window_get_policy(GTK_SCROLLED_WINDOW(find(WIDGET_ABOUT_SCROLLED_WINDOW)), &h, &v);
    EXPECT_EQ(h, GTK_POLICY_AUTOMATIC);
    EXPECT_EQ(v, GTK_POLICY_AUTOMATIC);
}

// Whether the scrolled window shows its bar of that direction.
bool barShown(GtkWidget* scrolled, bool horizontal) {
    // A scrolled window may have no bar at all, hence the null check; a bar counts as shown only
    // while it is mapped.
    GtkWidget* bar = horizontal ? gtk_scrolled_window_get_hscrollbar(GTK_SCROLLED_WINDOW(scrolled))
                                : gtk_scrolled_window_get_vscrollbar(GTK_SCROLLED_WINDOW(scrolled));
    return bar && gtk_widget_get_mapped(bar);
}

// Filled, the table fits without scroll bars; once a value is wider than the page the table
// scrolls sideways, while the head never shows a bar.
TEST_F(AboutPageTest, TheTableScrollsOnceItsTextIsWiderAndTheHeadNever) {
    // Filled before showing, so the first capture has every value in place.
    formFillAboutPage(top);
    showWindow();
    GtkWidget* head = find("scrolledwindow16");
    GtkWidget* table = find(WIDGET_ABOUT_SCROLLED_WINDOW);
    {
        Shot shot(top, "about-page");
        ASSERT_TRUE(shot.ok());
        SCOPED_TRACE(shot.path());
        EXPECT_EQ(shot.at(page, 1, 1), "#505050");
        for (const auto& r : ABOUT_TABLE) {
            EXPECT_GT(shot.count(find(r[0]), "#ebebeb"), 5) << r[0];
            EXPECT_GT(shot.count(find(r[1]), "#ebebeb"), 5) << r[1];
        }
        // Both logos drawn: pixels well apart from the page's grey.
        for (const char* logo : {"image213", "image214"})
            EXPECT_GT(shot.countWhere(find(logo),
                                      [](int r, int g, int b) {
                                          // Sum of the channel distances from the page grey 0x50;
                                          // white gives 3 × 175 = 525 and pure green 80 + 175 + 80
                                          // = 335, both above 120.
                                          return std::abs(r - 0x50) + std::abs(g - 0x50) +
                                                     std::abs(b - 0x50) >
                                                 120;
                                      }),
                      50)
                << logo;
    }
    EXPECT_FALSE(barShown(table, true));
    EXPECT_FALSE(barShown(table, false));
    // 300 characters are wider than the page, so the table must scroll sideways.
    guiSetValue(top, WIDGET_ABOUT_MANUAL, std::string(300, 'w').c_str());
    guitest::settle();
    // Re-layout happens in later main-loop passes, so events are processed on each poll until the
    // horizontal bar maps.
    EXPECT_TRUE(guitest::runUntil([&] {
        guitest::settle();
        return barShown(table, true);
    }));
    // The head's policy is NEVER in both directions, so the wide text shows no bar on it.
    EXPECT_FALSE(barShown(head, true));
    EXPECT_FALSE(barShown(head, false));
    Shot wide(top, "about-page-wide");
    EXPECT_TRUE(wide.ok());
}

// Unfilled, every value shows the placeholder, with the table's bars as the toolkit makes them.
TEST_F(AboutPageTest, UnfilledAsDrawn) {
    // Not filled, so each value label still shows its placeholder.
    showWindow();
    Shot shot(top, "about-page-unfilled");
    ASSERT_TRUE(shot.ok());
    SCOPED_TRACE(shot.path());
    for (const auto& r : ABOUT_TABLE)
        EXPECT_GT(shot.count(find(r[1]), "#ebebeb"), 5) << r[1];
    // The head shows no bar even before filling.
    EXPECT_FALSE(barShown(find("scrolledwindow16"), true));
    EXPECT_FALSE(barShown(find("scrolledwindow16"), false));
}

} // namespace
