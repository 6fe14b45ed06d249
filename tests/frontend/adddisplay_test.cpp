// The add-server dialog's form: every widget under its name with its kind, place, text and
// state; the dialog's settings, buttons and responses; its state right after building; Enter in
// the name entry, the state entry out of reach, the label level with the first choice; the
// handlers in their order; the form from the registry; and the dialog as the server draws it.
#include "framework/gui/guitest.h"

#include "framework/gui/pictures.h"
#include "framework/gui/toolkit.h"
#include "framework/gui/widgets.h"
#include "frontend/adddisplay.h"
#include "frontend/mainwindow.h"
#include "frontend/adddisplaylogic.h"
#include "frontend/instances.h"
#include "frontend/widgetnames.h"

#include "pagetest.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

// Registered at static initialisation, so gtest runs the environment's set-up before any test
// here; gtest takes ownership of the object passed to AddGlobalTestEnvironment.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new pagetest::Environment("test_adddisplay"));

// Each test gets a freshly built add-server dialog in top, the log messages produced while it was
// built, and the responses it has emitted since, in order.
class AddDisplayTest : public guitest::GuiTest {
  protected:
    void SetUp() override {
        // The recorder lives only for SetUp, so builtLog holds exactly what
        // formCreateAddServerDialog logged; TheStateRightAfterBuilding expects it empty.
        testsupport::LogRecorder recorder;
        top = formCreateAddServerDialog();
        ASSERT_NE(top, nullptr);
        builtLog = testsupport::loggedMessages();
        // Connected after building, so responses records only what the tests trigger; the vector
        // is a member and outlives the dialog, which TearDown destroys.
        g_signal_connect(top, "response", G_CALLBACK(onResponse), &responses);
    }
    void TearDown() override {
        // top stays null when the ASSERT in SetUp failed, and gtest still runs TearDown then, so
        // the form is destroyed only if it was built.
        if (top != nullptr)
            guiDestroyForm(top);
        // The base class tears down last, after the form is gone.
        guitest::GuiTest::TearDown();
    }

    // Appends each response id to the vector passed as data; clicking Add and then Cancel yields
    // {-10, -6}.
    static void onResponse(GtkDialog*, gint response, gpointer data) {
        static_cast<std::vector<int>*>(data)->push_back(response);
    }

    // A missing name records a non-fatal failure naming the widget and returns null.
    GtkWidget* find(const char* name) {
        GtkWidget* widget = guiFindWidget(top, name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Shows the dialog at 0,0 and waits until it is on screen.
    void showAtOrigin() {
        // Moved before showing, so the window is mapped at 0,0, which the pixel offsets in
        // TheDialogAsDrawn rely on.
        gtk_window_move(GTK_WINDOW(top), 0, 0);
        gtk_widget_show(top);
        // An ASSERT in a void helper only returns from the helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(guitest::runUntil([this] { return gtk_widget_get_mapped(top) != FALSE; }));
        guitest::settle();
    }

    GtkWidget* top = nullptr;
    std::vector<std::string> builtLog;
    std::vector<int> responses;
};

// One expected widget: its GType, its parent's name (null for the top level), the text formTextOf
// must give, and, for a table child, its cell. A column of -1 skips the attach check; columns is
// the span, so label205 at 0,0 with 2 must attach left 0, right 2, top 0, bottom 1.
struct WidgetRow {
    const char* name;
    GType type;
    const char* parent;
    const char* text;
    int column = -1, row = -1; // the cell in the parent table
    int columns = 1;
};

// Every row listed occupies exactly one table row, since the check requires bottom equal to row +
// 1.
std::vector<WidgetRow> dialogRows() {
    return {
        {WIDGET_ADD_DISPLAY_NAME, GTK_TYPE_DIALOG, nullptr, "Add X Window server"},
        {"dialog_vbox5", GTK_TYPE_VBOX, WIDGET_ADD_DISPLAY_NAME, ""},
        {"table25", GTK_TYPE_TABLE, "dialog_vbox5", ""},
        {"label198", GTK_TYPE_LABEL, "table25", "X display name:", 0, 1},
        {"table26", GTK_TYPE_TABLE, "table25", "", 1, 3},
        {WIDGET_NUMBER_OF_SCREENS_MODE, GTK_TYPE_RADIO_BUTTON, "table26", "Look up automatically",
         0, 0},
        {WIDGET_SPECIFY_MANUALLY, GTK_TYPE_RADIO_BUTTON, "table26", "Specify manually", 0, 1},
        {WIDGET_NUMBER_OF_SCREENS, GTK_TYPE_SPIN_BUTTON, "table26", "1", 1, 1},
        {"label201", GTK_TYPE_LABEL, "table25", "Number of screens:", 0, 3},
        {WIDGET_NEW_DISPLAY_NAME, GTK_TYPE_ENTRY, "table25", "", 1, 1},
        {"label205", GTK_TYPE_LABEL, "table25", "Add a new X Window server:", 0, 0, 2},
        {WIDGET_DISPLAY_NAME_SYNTAX_STATE, GTK_TYPE_ENTRY, "table25", "", 1, 2},
        {"label200", GTK_TYPE_LABEL, "table25", "Name state:", 0, 2},
        {"dialog_action_area5", GTK_TYPE_HBUTTON_BOX, "dialog_vbox5", ""},
        {"button128", GTK_TYPE_BUTTON, "dialog_action_area5", "gtk-cancel"},
        {WIDGET_ADD_NEW_DISPLAY_NAME, GTK_TYPE_BUTTON, "dialog_action_area5", "gtk-add"},
    };
}

TEST_F(AddDisplayTest, EveryWidgetUnderItsNameWithItsKindPlaceTextAndState) {
    // The dialog must be shown first, because every listed widget is then required to be mapped.
    ASSERT_NO_FATAL_FAILURE(showAtOrigin());
    for (const WidgetRow& row : dialogRows()) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(pagetest::checkWidget(top, row.name, row.type, row.parent,
                                                      pagetest::formTextOf, row.text, true, true));
        GtkWidget* widget = find(row.name);
        GtkWidget* parent = gtk_widget_get_parent(widget);
        // This includes the labels and the state entry: nothing in the form stays hidden.
        EXPECT_TRUE(gtk_widget_get_mapped(widget));
        // The dialog, its boxes and its buttons carry no cell and are checked by name, type,
        // parent and text only.
        if (row.column >= 0) {
            guint left = 0, right = 0, topRow = 0, bottom = 0;
            gtk_container_child_get(GTK_CONTAINER(parent), widget, "left-attach", &left,
                                    "right-attach", &right, "top-attach", &topRow, "bottom-attach",
                                    &bottom, nullptr);
            EXPECT_EQ(left, guint(row.column));
            EXPECT_EQ(right, guint(row.column + row.columns));
            EXPECT_EQ(topRow, guint(row.row));
            EXPECT_EQ(bottom, guint(row.row + 1));
        }
    }
    // The dialog owns its two boxes; they are its own content and action areas.
    EXPECT_EQ(find("dialog_vbox5"), gtk_dialog_get_content_area(GTK_DIALOG(top)));
    EXPECT_EQ(find("dialog_action_area5"), gtk_dialog_get_action_area(GTK_DIALOG(top)));
    // The dialog stores a pointer to itself as object data under its own name.
    EXPECT_EQ(g_object_get_data(G_OBJECT(top), WIDGET_ADD_DISPLAY_NAME), top);
}

// The dialog is not shown here; SetUp only builds it, hence the visibility check below.
TEST_F(AddDisplayTest, TheDialogsSettingsButtonsAndResponses) {
    GtkWindow* window = GTK_WINDOW(top);
    EXPECT_FALSE(gtk_window_get_resizable(window));
    EXPECT_TRUE(gtk_window_get_destroy_with_parent(window));
    EXPECT_EQ(gtk_window_get_type_hint(window), GDK_WINDOW_TYPE_HINT_DIALOG);
    // Modality and the transient parent are left to the window code; the form sets neither.
    EXPECT_FALSE(gtk_window_get_modal(window)) << "the window code's";
    EXPECT_EQ(gtk_window_get_transient_for(window), nullptr) << "the window code's";
    EXPECT_FALSE(gtk_widget_get_visible(top));

    struct Table {
        const char* name;
        guint rows, columns, border, rowSpacing, columnSpacing;
    };
    // table25 is 4 rows by 2 columns with a 10-pixel border; table26 is 2 by 2 with none; both use
    // row spacing 5 and column spacing 7.
    for (const Table& t : {Table{"table25", 4, 2, 10, 5, 7}, Table{"table26", 2, 2, 0, 5, 7}}) {
        SCOPED_TRACE(t.name);
        GtkTable* table = GTK_TABLE(find(t.name));
        guint rows = 0, columns = 0;
        gtk_table_get_size(table, &rows, &columns);
        EXPECT_EQ(rows, t.rows);
        EXPECT_EQ(columns, t.columns);
        EXPECT_FALSE(gtk_table_get_homogeneous(table));
        EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(table)), t.border);
        EXPECT_EQ(gtk_table_get_default_row_spacing(table), t.rowSpacing);
        EXPECT_EQ(gtk_table_get_default_col_spacing(table), t.columnSpacing);
    }
    gboolean expand = FALSE, fill = FALSE;
    // The outer table takes the spare space of the content box.
    gtk_container_child_get(GTK_CONTAINER(find("dialog_vbox5")), find("table25"), "expand", &expand,
                            "fill", &fill, nullptr);
    EXPECT_TRUE(expand);
    EXPECT_TRUE(fill);
    // The two entries take the width; the labels are left-aligned.
    for (const char* entry : {WIDGET_NEW_DISPLAY_NAME, WIDGET_DISPLAY_NAME_SYNTAX_STATE}) {
        guint xoptions = 0;
        gtk_container_child_get(GTK_CONTAINER(find("table25")), find(entry), "x-options", &xoptions,
                                nullptr);
        EXPECT_EQ(xoptions, guint(GTK_EXPAND | GTK_FILL)) << entry;
    }
    for (const char* label : {"label205", "label198", "label200", "label201"}) {
        gfloat xalign = -1, yalign = -1;
        gtk_misc_get_alignment(GTK_MISC(find(label)), &xalign, &yalign);
        EXPECT_FLOAT_EQ(xalign, 0) << label;
        // Only label201 is top-aligned (yalign 0), which keeps it level with the first choice; the
        // other labels are centred vertically.
        EXPECT_FLOAT_EQ(yalign, std::string(label) == "label201" ? 0 : 0.5) << label;
    }

    EXPECT_EQ(gtk_button_box_get_layout(GTK_BUTTON_BOX(find("dialog_action_area5"))),
              GTK_BUTTONBOX_END);
    struct Button {
        const char* name;
        int position, response;
    };
    // Cancel sits at position 0 and Add at 1; Add answers -10, which is the value the Enter tests
    // expect.
    for (const Button& b : {Button{"button128", 0, GTK_RESPONSE_CANCEL},
                            Button{WIDGET_ADD_NEW_DISPLAY_NAME, 1, -10}}) {
        SCOPED_TRACE(b.name);
        GtkWidget* button = find(b.name);
        EXPECT_TRUE(gtk_button_get_use_stock(GTK_BUTTON(button)));
        EXPECT_TRUE(gtk_widget_get_can_default(button));
        EXPECT_EQ(gtk_dialog_get_response_for_widget(GTK_DIALOG(top), button), b.response);
        gint position = -1;
        gtk_container_child_get(GTK_CONTAINER(find("dialog_action_area5")), button, "position",
                                &position, nullptr);
        EXPECT_EQ(position, b.position);
    }
    // Add is the window's default, so an entry that activates the default triggers Add when Enter
    // is pressed.
    EXPECT_EQ(gtk_window_get_default_widget(window), find(WIDGET_ADD_NEW_DISPLAY_NAME));
    EXPECT_TRUE(gtk_widget_has_default(find(WIDGET_ADD_NEW_DISPLAY_NAME)));

    // Each button ends the dialog with its response.
    gtk_button_clicked(GTK_BUTTON(find(WIDGET_ADD_NEW_DISPLAY_NAME)));
    gtk_button_clicked(GTK_BUTTON(find("button128")));
    // The vector holds the responses in click order.
    EXPECT_EQ(responses, (std::vector<int>{-10, -6}));
}

TEST_F(AddDisplayTest, TheStateRightAfterBuilding) {
    // gtest evaluates the streamed message only on failure, so builtLog[0] is read only when the
    // log is not empty.
    EXPECT_TRUE(builtLog.empty()) << "a handler ran while the form was built: " << builtLog[0];
    EXPECT_STREQ(guiGetValue(top, WIDGET_NEW_DISPLAY_NAME), "");
    EXPECT_STREQ(guiGetValue(top, WIDGET_DISPLAY_NAME_SYNTAX_STATE), "");
    // For the mode button, guiGetValue gives the label of the active choice.
    EXPECT_STREQ(guiGetValue(top, WIDGET_NUMBER_OF_SCREENS_MODE), "Look up automatically");
    EXPECT_TRUE(
        gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(find(WIDGET_NUMBER_OF_SCREENS_MODE))));
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(find(WIDGET_SPECIFY_MANUALLY))));
    // Both choices share one radio group, so activating either one deactivates the other.
    EXPECT_EQ(gtk_radio_button_get_group(GTK_RADIO_BUTTON(find(WIDGET_SPECIFY_MANUALLY))),
              gtk_radio_button_get_group(GTK_RADIO_BUTTON(find(WIDGET_NUMBER_OF_SCREENS_MODE))));
    // Right after building, the spin button is sensitive even though automatic lookup is active;
    // choosing automatic later makes it insensitive, as
    // HandlersAreConnectedInTheirOrderWithoutData shows.
    EXPECT_STREQ(guiGetValue(top, WIDGET_NUMBER_OF_SCREENS), "1");
    for (const char* name : {WIDGET_NUMBER_OF_SCREENS, "button128", WIDGET_ADD_NEW_DISPLAY_NAME})
        EXPECT_TRUE(gtk_widget_get_sensitive(find(name))) << name;

    // The spin button made like every other, but open to any typing.
    GtkSpinButton* spin = GTK_SPIN_BUTTON(find(WIDGET_NUMBER_OF_SCREENS));
    GtkAdjustment* adjustment = gtk_spin_button_get_adjustment(spin);
    // Value 1 within 0..100, steps of 1, pages of 10, page size 10, climb rate 1, no decimals.
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_value(adjustment), 1);
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_lower(adjustment), 0);
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_upper(adjustment), 100);
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_step_increment(adjustment), 1);
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_page_increment(adjustment), 10);
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_page_size(adjustment), 10);
    gdouble climb = 0;
    g_object_get(spin, "climb-rate", &climb, nullptr);
    EXPECT_DOUBLE_EQ(climb, 1);
    EXPECT_EQ(gtk_spin_button_get_digits(spin), 0u);
    EXPECT_FALSE(gtk_spin_button_get_numeric(spin));
    // Activates-default on both entries is what lets Enter reach the Add button in the Enter test.
    EXPECT_TRUE(gtk_entry_get_activates_default(GTK_ENTRY(spin)));
    EXPECT_TRUE(gtk_entry_get_activates_default(GTK_ENTRY(find(WIDGET_NEW_DISPLAY_NAME))));

    GtkWidget* state = find(WIDGET_DISPLAY_NAME_SYNTAX_STATE);
    // Read-only, frameless and unfocusable; the Tab and drawing tests check the same from the
    // outside.
    EXPECT_FALSE(gtk_editable_get_editable(GTK_EDITABLE(state)));
    EXPECT_FALSE(gtk_entry_get_has_frame(GTK_ENTRY(state)));
    EXPECT_FALSE(gtk_widget_get_can_focus(state));
}

TEST_F(AddDisplayTest, HandlersAreConnectedInTheirOrderWithoutData) {
    struct Connection {
        const char* widget;
        const char* signal;
        GCallback handler;
    };
    gulong last = 0;
    // Matching on signal id, function and a null data pointer finds only handlers that were
    // connected without data.
    for (const Connection& c :
         {Connection{WIDGET_NUMBER_OF_SCREENS_MODE, "toggled",
                     G_CALLBACK(frontendOnScreensModeToggled)},
          Connection{WIDGET_SPECIFY_MANUALLY, "toggled", G_CALLBACK(frontendOnScreensModeToggled)},
          Connection{WIDGET_NEW_DISPLAY_NAME, "changed",
                     G_CALLBACK(frontendOnNewDisplayNameChanged)}}) {
        SCOPED_TRACE(c.widget);
        GtkWidget* widget = find(c.widget);
        gulong id = g_signal_handler_find(
            widget, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_FUNC | G_SIGNAL_MATCH_DATA),
            g_signal_lookup(c.signal, G_OBJECT_TYPE(widget)), 0, nullptr,
            reinterpret_cast<gpointer>(c.handler), nullptr);
        ASSERT_NE(id, 0u);
        // Handler ids grow with each connection, so rising ids prove the order in which the
        // handlers were connected.
        EXPECT_GT(id, last);
        last = id;
    }
    // Choosing the other mode reaches the handlers of the buttons; typing that of the entry.
    frontend.addServerDialog = top;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(find(WIDGET_SPECIFY_MANUALLY)), TRUE);
    EXPECT_TRUE(gtk_widget_get_sensitive(find(WIDGET_NUMBER_OF_SCREENS)));
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(find(WIDGET_NUMBER_OF_SCREENS_MODE)), TRUE);
    EXPECT_FALSE(gtk_widget_get_sensitive(find(WIDGET_NUMBER_OF_SCREENS)));
    // "host:" has nothing after the colon, so the handler writes its complaint into the state
    // entry.
    gtk_entry_set_text(GTK_ENTRY(find(WIDGET_NEW_DISPLAY_NAME)), "host:");
    EXPECT_EQ(pagetest::formTextOf(find(WIDGET_DISPLAY_NAME_SYNTAX_STATE)),
              "No display number in display name");
    frontend.addServerDialog = nullptr;
}

// Enter typed into the name entry adds the server while the add button is sensitive and does
// nothing while the window code keeps it insensitive; the same holds for the spin button.
TEST_F(AddDisplayTest, EnterInTheNameEntryAddsOnlyWhileTheAddButtonIsSensitive) {
    ASSERT_NO_FATAL_FAILURE(showAtOrigin());
    for (const char* entry : {WIDGET_NEW_DISPLAY_NAME, WIDGET_NUMBER_OF_SCREENS}) {
        SCOPED_TRACE(entry);
        // Cleared for each entry, so each pass must end with exactly one Add response.
        responses.clear();
        // With Add insensitive, Enter must produce no response; the test waits before checking
        // that none arrived.
        gtk_widget_set_sensitive(find(WIDGET_ADD_NEW_DISPLAY_NAME), FALSE);
        ASSERT_TRUE(gtk_test_widget_send_key(find(entry), GDK_KEY_Return, GdkModifierType(0)));
        guitest::settle();
        EXPECT_TRUE(responses.empty());
        gtk_widget_set_sensitive(find(WIDGET_ADD_NEW_DISPLAY_NAME), TRUE);
        ASSERT_TRUE(gtk_test_widget_send_key(find(entry), GDK_KEY_Return, GdkModifierType(0)));
        // Once Add is sensitive again, the response arrives asynchronously, so the test loops
        // until it comes.
        EXPECT_TRUE(guitest::runUntil([this] { return !responses.empty(); }));
        EXPECT_EQ(responses, std::vector<int>{-10});
    }
}

// Tab goes round the dialog without ever stopping at the state entry.
TEST_F(AddDisplayTest, TabNeverReachesTheStateEntry) {
    ASSERT_NO_FATAL_FAILURE(showAtOrigin());
    // Starting at the name entry, 20 presses of Tab are meant to go round the whole focus chain;
    // the set keeps each widget reached once.
    gtk_widget_grab_focus(find(WIDGET_NEW_DISPLAY_NAME));
    std::set<GtkWidget*> reached;
    for (int i = 0; i < 20; ++i) {
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(top));
        ASSERT_NE(focus, nullptr);
        ASSERT_TRUE(gtk_test_widget_send_key(focus, GDK_KEY_Tab, GdkModifierType(0)));
        guitest::settle();
        reached.insert(gtk_window_get_focus(GTK_WINDOW(top)));
    }
    EXPECT_EQ(reached.count(find(WIDGET_DISPLAY_NAME_SYNTAX_STATE)), 0u);
    EXPECT_EQ(reached.count(find(WIDGET_NEW_DISPLAY_NAME)), 1u) << "Tab went round";
    EXPECT_EQ(reached.count(find(WIDGET_ADD_NEW_DISPLAY_NAME)), 1u);
}

// "Number of screens:" stays at the top of its cell, level with the first choice, though the
// second row of choices makes the cell taller than the label.
TEST_F(AddDisplayTest, TheScreensLabelStaysLevelWithTheFirstChoice) {
    ASSERT_NO_FATAL_FAILURE(showAtOrigin());
    GtkAllocation label, first, cell;
    gtk_widget_get_allocation(find("label201"), &label);
    gtk_widget_get_allocation(find(WIDGET_NUMBER_OF_SCREENS_MODE), &first);
    gtk_widget_get_allocation(find("table26"), &cell);
    GtkRequisition text;
    gtk_widget_size_request(find("label201"), &text);
    // table26 has two rows of choices, so its cell is more than twice the label's text height.
    EXPECT_GT(cell.height, 2 * text.height);
    // The label's allocation fills its cell, so only its top alignment keeps the drawn text up by
    // the first row.
    EXPECT_EQ(label.y, cell.y) << "the label fills the height of its cell";
    // The label's text is drawn at the top: within the height of the first row.
    EXPECT_LT(text.height, first.height + 1);
    // The first choice sits in row 0 of table26 and so begins at the cell's top.
    EXPECT_EQ(first.y, cell.y);
}

TEST_F(AddDisplayTest, TheRegistryBuildsThisFormForItsName) {
    // The home variable points at the test's temporary directory before the forms are registered.
    setenv("VARNOBEAM_HOME", testsupport::tempDir.c_str(), 1);
    frontendRegisterForms();
    GtkWidget* dialog = nullptr;
    // guiOpenForm returns null on success and hands back a new dialog, separate from the fixture's
    // and not shown.
    ASSERT_EQ(
        guiOpenForm(WIDGET_ADD_NEW_DISPLAY_NAME, guitest::server->displayName().c_str(), &dialog),
        nullptr);
    ASSERT_NE(dialog, nullptr);
    EXPECT_NE(dialog, top);
    EXPECT_FALSE(gtk_widget_get_visible(dialog));
    for (const WidgetRow& row : dialogRows())
        EXPECT_NE(guiFindWidget(dialog, row.name), nullptr) << row.name;
    // The fixture does not own this dialog, so the test destroys it itself.
    guiDestroyForm(dialog);
}

// The dialog at its natural size at 0,0, saved as a PNG and read back: the normal background in
// the table's border, the labels' text, the name entry's frame and the state entry without one.
TEST_F(AddDisplayTest, TheDialogAsDrawn) {
    ASSERT_NO_FATAL_FAILURE(showAtOrigin());
    // Saves the drawn dialog as a PNG under the given name; path() identifies it when a check
    // fails.
    pagetest::Shot shot(top, "add-server-dialog");
    ASSERT_TRUE(shot.ok()) << shot.path();
    SCOPED_TRACE(shot.path());

    // Pixel 3,3 of table25 lies inside its 10-pixel border, where only the window background is
    // drawn.
    EXPECT_EQ(shot.at(find("table25"), 3, 3), "#505050");
    for (const char* label : {"label205", "label198", "label200", "label201"})
        EXPECT_GT(shot.count(find(label), "#ebebeb"), 5) << label;
    // Its frame draws the entry's edge in shades other than the base; without one the edge is
    // the base colour.
    EXPECT_NE(shot.at(find(WIDGET_NEW_DISPLAY_NAME), 0, 0), "#505050");
    GtkAllocation state;
    gtk_widget_get_allocation(find(WIDGET_DISPLAY_NAME_SYNTAX_STATE), &state);
    // Both the top-left and the bottom-right corners of the state entry show the background, so no
    // frame is drawn on either edge.
    EXPECT_EQ(shot.at(find(WIDGET_DISPLAY_NAME_SYNTAX_STATE), 0, 0), "#505050");
    EXPECT_EQ(shot.at(find(WIDGET_DISPLAY_NAME_SYNTAX_STATE), state.width - 1, state.height - 1),
              "#505050");
}

} // namespace
