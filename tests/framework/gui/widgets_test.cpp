// Widgets by name on Xvfb: a form built in code with one widget of every kind, registered by name
// and driven only through guiSetValue, guiGetValue and guiSetStates, compared as text (one table
// per kind); window title and icon name seen from another client; the row path's escapes, its
// bound and names with ':' and '\'; reads that hand out new strings without a leak per call;
// markup only where the label asks for it; outside text never taken as a format; batches of state
// changes with their problems; and the utilities (ranges, clearing, tooltips, expanders, scroll
// policy, the dependent toggle and the hotkey entry under real key presses).
#include "guitest.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/gui/trees.h"
#include "framework/gui/widgets.h"
#include "support/xtestsupport.h"
#include "tillerlib/hotkey.h"

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>

using testsupport::loggedUneProblems;
using testsupport::LogRecorder;

namespace {

// The pointer is kept only so that the registration runs during static initialisation, before the
// tests start. Google Test takes ownership of the environment object passed to
// AddGlobalTestEnvironment.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new guitest::Environment("test_widgets"));

// One value written (null: guiSetValue is not called) and the text then read.
struct ValueCase {
    // Text handed to guiSetValue, or null when the case only reads the state that the cases before
    // it left.
    const char* set;
    // The exact text that guiGetValue must return after the write, compared with EXPECT_STREQ.
    const char* expect;
};

// Builds a new toplevel for every test, with each widget packed into one vertical box and
// registered on top by name. Tests then reach widgets only through that name, just as the gui
// calls do.
class WidgetForm : public guitest::GuiTest {
  protected:
    // The radio buttons are made from alpha, so all three share one group. The tool toggle is
    // registered directly, because it sits in a toolbar rather than in the box. The notebook's
    // page children are registered as PageFirst and PageSecond. showAndWait comes last, so every
    // widget is realised before a test runs, and its ASSERT ends the test if the window never
    // appears.
    void SetUp() override {
        top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        box = gtk_vbox_new(FALSE, 2);
        gtk_container_add(GTK_CONTAINER(top), box);

        add("Entry", gtk_entry_new());
        add("Spin", gtk_spin_button_new_with_range(0, 100, 1));
        GtkWidget* alpha = gtk_radio_button_new_with_label(nullptr, "Alpha");
        add("RadioA", alpha);
        add("RadioB", gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(alpha), "Beta"));
        add("RadioC",
            gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(alpha), "Gamma"));
        add("Check", gtk_check_button_new_with_label("Check"));
        GtkWidget* toolbar = gtk_toolbar_new();
        GtkToolItem* toolToggle = gtk_toggle_tool_button_new();
        gtk_toolbar_insert(GTK_TOOLBAR(toolbar), toolToggle, -1);
        gtk_box_pack_start(GTK_BOX(box), toolbar, FALSE, FALSE, 0);
        guiRegisterWidget(top, GTK_WIDGET(toolToggle), "ToolToggle");
        // Three rows, Off, On and Auto, in that order. No row is active at first, so the first
        // read gives an empty string.
        GtkWidget* combo = gtk_combo_box_text_new();
        for (const char* row : {"Off", "On", "Auto"})
            gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), row);
        add("Combo", combo);
        // Has one listed row, but its value is the text in its entry, which need not be a listed
        // row.
        GtkWidget* comboEntry = gtk_combo_box_text_new_with_entry();
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(comboEntry), "listed");
        add("ComboEntry", comboEntry);
        // Has no model at all, so writing to it provokes a logged problem.
        add("ComboNoModel", gtk_combo_box_new());
        add("Status", gtk_statusbar_new());
        add("Label", gtk_label_new("plain"));
        GtkWidget* markup = gtk_label_new(nullptr);
        gtk_label_set_markup(GTK_LABEL(markup), "<i>markup</i>");
        add("MarkupLabel", markup);
        add("MnemonicLabel", gtk_label_new_with_mnemonic("_Mnemonic"));
        // Read back as plain text, even though writing to it stores bold markup.
        // LabelsPlainMarkupMnemonicAndHeadline checks both.
        add("HeadlineTitle", gtk_label_new("headline"));
        add("Text", gtk_text_view_new());

        // Three one-column lists of strings, booleans and ints. The type of column zero decides
        // what a read of the cursor row gives.
        GtkListStore* strings = gtk_list_store_new(1, G_TYPE_STRING);
        for (const char* row : {"one", "two", "three"})
            gtk_list_store_insert_with_values(strings, nullptr, -1, 0, row, -1);
        add("StringList", viewOver(GTK_TREE_MODEL(strings)));
        GtkListStore* flags = gtk_list_store_new(1, G_TYPE_BOOLEAN);
        gtk_list_store_insert_with_values(flags, nullptr, -1, 0, TRUE, -1);
        gtk_list_store_insert_with_values(flags, nullptr, -1, 0, FALSE, -1);
        add("FlagList", viewOver(GTK_TREE_MODEL(flags)));
        GtkListStore* numbers = gtk_list_store_new(1, G_TYPE_INT);
        gtk_list_store_insert_with_values(numbers, nullptr, -1, 0, 7, -1);
        add("NumberList", viewOver(GTK_TREE_MODEL(numbers)));

        // "host:0" holds the children left and right, and "a:b\c" follows it at the top level.
        // Both names contain ':' or '\', so the row path must escape them. As tree paths,
        // host:0/left is "0:0" and a:b\c is "1".
        trees = gtk_tree_store_new(1, G_TYPE_STRING);
        GtkTreeIter server, screen;
        gtk_tree_store_insert_with_values(trees, &server, nullptr, -1, 0, "host:0", -1);
        for (const char* name : {"left", "right"})
            gtk_tree_store_insert_with_values(trees, &screen, &server, -1, 0, name, -1);
        gtk_tree_store_insert_with_values(trees, nullptr, nullptr, -1, 0, "a:b\\c", -1);
        add("Tree", viewOver(GTK_TREE_MODEL(trees)));

        add("Scale", gtk_hscale_new_with_range(0, 1000, 1));
        // Its range reaches below zero, so the negative reading in Ranges can be made.
        add("SignedScale", gtk_hscale_new_with_range(-50, 50, 1));
        GtkWidget* notebook = gtk_notebook_new();
        for (const char* page : {"First", "Second"}) {
            GtkWidget* child = gtk_label_new(page);
            gtk_notebook_append_page(GTK_NOTEBOOK(notebook), child, gtk_label_new(page));
            guiRegisterWidget(top, child, (std::string("Page") + page).c_str());
        }
        add("Notebook", notebook);
        add("Colour", gtk_color_button_new());
        add("Button", gtk_button_new_with_label("Button"));
        add("Frame", gtk_frame_new("frame"));
        ASSERT_TRUE(guitest::showAndWait(top));
    }

    // The view takes its own reference to the model, so the unref leaves the view as the only
    // owner. The model is still alive for the column-type lookup that follows. Only a string
    // column gets a "text" attribute. For other types the attribute name is null, which ends the
    // argument list, so the column shows nothing while its values stay readable through the model.
    GtkWidget* viewOver(GtkTreeModel* model) {
        GtkWidget* view = gtk_tree_view_new_with_model(model);
        g_object_unref(model);
        gtk_tree_view_insert_column_with_attributes(
            GTK_TREE_VIEW(view), -1, "column", gtk_cell_renderer_text_new(),
            gtk_tree_model_get_column_type(model, 0) == G_TYPE_STRING ? "text" : nullptr, 0,
            nullptr);
        return view;
    }

    // Packs the widget so that it neither expands nor fills, then registers it on top under the
    // given name.
    void add(const char* name, GtkWidget* widget) {
        gtk_box_pack_start(GTK_BOX(box), widget, FALSE, FALSE, 0);
        guiRegisterWidget(top, widget, name);
    }

    // Gives null for an unknown name, as RegistryFindsByNameAndNamesTheWidget checks.
    GtkWidget* widget(const char* name) { return guiFindWidget(top, name); }

    // Runs the cases in order, each from the state the one before left.
    void runCases(const char* name, const std::vector<ValueCase>& cases) {
        for (const ValueCase& c : cases) {
            // A null write is skipped, so that case reads the state that the previous case left.
            if (c.set)
                guiSetValue(top, name, c.set);
            // The failure message names the widget and the text written, so a failing case can be
            // told apart from its neighbours.
            EXPECT_STREQ(guiGetValue(top, name), c.expect)
                << name << " after " << (c.set ? c.set : "(nothing)");
        }
    }

    // The toplevel window and the root that every gui call is given; the registry lookups start
    // from it.
    GtkWidget* top = nullptr;
    GtkWidget* box = nullptr;
    // Kept so that tests can add or count rows. The view owns the store, so this pointer is valid
    // while the form exists.
    GtkTreeStore* trees = nullptr;
};

// Lookup works both ways, from name to widget and from widget to name. A null top, a null name and
// an unknown name each give null.
TEST_F(WidgetForm, RegistryFindsByNameAndNamesTheWidget) {
    GtkWidget* entry = widget("Entry");
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(GTK_IS_ENTRY(entry));
    EXPECT_STREQ(guiWidgetName(entry), "Entry");
    EXPECT_EQ(guiFindWidget(top, "NoSuchWidget"), nullptr);
    EXPECT_EQ(guiFindWidget(nullptr, "Entry"), nullptr);
    EXPECT_EQ(guiFindWidget(top, nullptr), nullptr);
}

TEST_F(WidgetForm, Entry) {
    // The std::string temporaries live until the end of the full expression, so their pointers
    // stay valid through runCases. Text containing "%s" and "%n" is stored as it stands, and 2000
    // characters come back uncut.
    runCases("Entry", {{nullptr, ""},
                       {"hello", "hello"},
                       {"", ""},
                       {"a%sb%n", "a%sb%n"},
                       {std::string(2000, 'x').c_str(), std::string(2000, 'x').c_str()}});
    guiSetValue(top, "Entry", "x");
    // Writing null clears the entry instead of leaving "x" in it.
    guiSetValue(top, "Entry", nullptr);
    EXPECT_STREQ(guiGetValue(top, "Entry"), "");
}

TEST_F(WidgetForm, SpinButtonReadAsItsText) {
    // The range is 0 to 100 with step 1 and no decimals. So "15.7" rounds to 16, "500" is clamped
    // to 100, "-3" to 0, and "abc" reads as 0.
    runCases("Spin", {{nullptr, "0"},
                      {"15", "15"},
                      {"15.7", "16"},
                      {"500", "100"},
                      {"-3", "0"},
                      {"abc", "0"},
                      {"42", "42"}});
    // The text is what is read, not the adjustment's value.
    gtk_entry_set_text(GTK_ENTRY(widget("Spin")), "77");
    // Text set straight into the entry is not pushed to the adjustment, so the value stays at the
    // 42 from the last case.
    EXPECT_STREQ(guiGetValue(top, "Spin"), "77");
    EXPECT_EQ(gtk_spin_button_get_value(GTK_SPIN_BUTTON(widget("Spin"))), 42);
}

TEST_F(WidgetForm, RadioGroupByLabelThroughAnyMember) {
    // A label must match exactly, case included. "Nope" and "gamma" therefore leave Beta active.
    // The second run starts from Beta because the three buttons share one group.
    runCases("RadioA", {{nullptr, "Alpha"}, {"Beta", "Beta"}, {"Nope", "Beta"}, {"gamma", "Beta"}});
    runCases("RadioC", {{nullptr, "Beta"}, {"Gamma", "Gamma"}, {"Alpha", "Alpha"}});
    // RadioB reports the label that was chosen through RadioC.
    EXPECT_STREQ(guiGetValue(top, "RadioB"), "Alpha");
}

TEST_F(WidgetForm, CheckButtonWithInconsistentState) {
    // As the cases show, text starting with '-' means inconsistent. Other text counts by its
    // leading number: "2" and "7x" read as 1, while "abc" and the empty string read as 0.
    runCases("Check", {{nullptr, "0"},
                       {"1", "1"},
                       {"-", "-"},
                       {"0", "0"},
                       {"-5", "-"},
                       {"2", "1"},
                       {"abc", "0"},
                       {"7x", "1"},
                       {"", "0"}});
    // The inconsistent flag is set by "-" and cleared again by a plain "1".
    guiSetValue(top, "Check", "-");
    EXPECT_TRUE(gtk_toggle_button_get_inconsistent(GTK_TOGGLE_BUTTON(widget("Check"))));
    guiSetValue(top, "Check", "1");
    EXPECT_FALSE(gtk_toggle_button_get_inconsistent(GTK_TOGGLE_BUTTON(widget("Check"))));
}

TEST_F(WidgetForm, ToggleToolButtonReadsOneOrZero) {
    // Only the active state is read, as 1 or 0.
    EXPECT_STREQ(guiGetValue(top, "ToolToggle"), "0");
    gtk_toggle_tool_button_set_active(GTK_TOGGLE_TOOL_BUTTON(widget("ToolToggle")), TRUE);
    EXPECT_STREQ(guiGetValue(top, "ToolToggle"), "1");
    // Not a toggle button: a written text changes nothing.
    guiSetValue(top, "ToolToggle", "0");
    EXPECT_STREQ(guiGetValue(top, "ToolToggle"), "1");
}

TEST_F(WidgetForm, ComboBoxRowsIgnoringCase) {
    // Matching ignores case, and the value read back uses the row's own case. Text that matches no
    // row, the empty string included, keeps the current row.
    runCases("Combo", {{nullptr, ""},
                       {"on", "On"},
                       {"AUTO", "Auto"},
                       {"nothing", "Auto"},
                       {"", "Auto"},
                       {"oFF", "Off"}});
}

TEST_F(WidgetForm, ComboBoxWithEntryIsItsText) {
    // The typed text is kept as it is, so "LISTED" is not turned into the listed row "listed".
    runCases("ComboEntry", {{nullptr, ""}, {"typed", "typed"}, {"LISTED", "LISTED"}});
}

TEST_F(WidgetForm, ComboBoxWithoutModel) {
    // The recorder captures log output for its scope. loggedUneProblems counts the problems
    // reported while it is active.
    LogRecorder recorder;
    guiSetValue(top, "ComboNoModel", "x");
    EXPECT_EQ(loggedUneProblems(), 1);
    EXPECT_STREQ(guiGetValue(top, "ComboNoModel"), "");
}

TEST_F(WidgetForm, StatusBarPushesTheMessage) {
    // The "%s" must show up literally in the pushed message.
    guiSetValue(top, "Status", "Working on host:0 %s");
    GtkWidget* area = gtk_statusbar_get_message_area(GTK_STATUSBAR(widget("Status")));
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    ASSERT_NE(children, nullptr);
    ASSERT_TRUE(GTK_IS_LABEL(children->data));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(children->data)), "Working on host:0 %s");
    g_list_free(children);
    // Nothing to read back: a status bar is no kind guiGetValue knows.
    EXPECT_STREQ(guiGetValue(top, "Status"), "");
}

// Each message replaces the one before: a window that says what it does for as long as it runs
// keeps one message, not every one it ever showed.
TEST_F(WidgetForm, StatusBarKeepsOnlyTheLatestMessage) {
    // After 1000 writes, the status bar's message stack is read directly to check its depth.
    GtkStatusbar* bar = GTK_STATUSBAR(widget("Status"));
    for (int i = 0; i < 1000; i++)
        guiSetValue(top, "Status", ("message " + std::to_string(i)).c_str());
    EXPECT_EQ(g_slist_length(bar->messages), 1u);
    GtkWidget* area = gtk_statusbar_get_message_area(bar);
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    ASSERT_NE(children, nullptr);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(children->data)), "message 999");
    g_list_free(children);
}

TEST_F(WidgetForm, LabelsPlainMarkupMnemonicAndHeadline) {
    // A plain label shows markup characters and underscores as they are. The markup label is
    // parsed, and the mnemonic label drops its underscore.
    runCases("Label", {{nullptr, "plain"}, {"a<b>&c", "a<b>&c"}, {"x_y", "x_y"}});
    runCases("MarkupLabel", {{nullptr, "markup"},
                             {"<i>italic</i> &amp; more", "italic & more"},
                             // No valid markup: shown as it stands, not an empty label.
                             {"host<1> & co", "host<1> & co"}});
    runCases("MnemonicLabel", {{nullptr, "Mnemonic"}, {"_Save", "Save"}});
    runCases("HeadlineTitle", {{nullptr, "headline"}, {"<x> & y", "<x> & y"}});
    GtkLabel* headline = GTK_LABEL(widget("HeadlineTitle"));
    // The headline's text was escaped and then wrapped in bold, so get_label returns the markup
    // source rather than the shown text.
    EXPECT_TRUE(gtk_label_get_use_markup(headline));
    EXPECT_STREQ(gtk_label_get_label(headline), "<b>&lt;x&gt; &amp; y</b>");
    EXPECT_TRUE(gtk_label_get_use_markup(GTK_LABEL(widget("MarkupLabel"))));
    EXPECT_FALSE(gtk_label_get_use_markup(GTK_LABEL(widget("Label"))));
}

TEST_F(WidgetForm, TextView) {
    // Newlines survive both the write and the read.
    runCases("Text", {{nullptr, ""}, {"line one\nline two", "line one\nline two"}, {"", ""}});
}

// Reads that make a new string hold it until the next read of the same kind: a text view read
// stays valid across a combo read, and many reads do not add up.
TEST_F(WidgetForm, NewStringReadsDoNotLeak) {
    // Short lines: a single long one would make the view wider than an X window can be.
    std::string big;
    // Each line is 63 'q' and a newline, 64 bytes in all. The loop stops at exactly 1024 lines, or
    // 65536 bytes.
    while (big.size() < 64 * 1024)
        big += std::string(63, 'q') + "\n";
    guiSetValue(top, "Text", big.c_str());
    guiSetValue(top, "Combo", "On");
    // Both reads happen before either is checked, so the text pointer must still hold after the
    // combo read.
    const char* text = guiGetValue(top, "Text");
    const char* combo = guiGetValue(top, "Combo");
    EXPECT_EQ(std::string(text), big);
    EXPECT_STREQ(combo, "On");

    // Trimming before each measurement returns freed memory, so uordblks reflects bytes still in
    // use. The 8 MiB margin leaves room for allocations GTK itself makes during the loop.
    malloc_trim(0);
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(strlen(guiGetValue(top, "Text")), big.size());
        ASSERT_STREQ(guiGetValue(top, "Combo"), "On");
    }
    malloc_trim(0);
    const size_t after = mallinfo2().uordblks;
    // A string per read would be 128 MiB.
    EXPECT_LT(after, before + 8 * 1024 * 1024);
}

TEST_F(WidgetForm, ListViewsColumnZero) {
    // A name that is not in the list leaves "two" as the cursor row.
    runCases("StringList", {{nullptr, ""}, {"two", "two"}, {"nine", "two"}, {"three", "three"}});
    GtkTreeView* flags = GTK_TREE_VIEW(widget("FlagList"));
    // Row 1 holds FALSE and reads as "0". Row 0 holds TRUE and reads as "1".
    GtkTreePath* path = gtk_tree_path_new_from_string("1");
    gtk_tree_view_set_cursor(flags, path, nullptr, FALSE);
    EXPECT_STREQ(guiGetValue(top, "FlagList"), "0");
    gtk_tree_path_free(path);
    path = gtk_tree_path_new_first();
    gtk_tree_view_set_cursor(flags, path, nullptr, FALSE);
    EXPECT_STREQ(guiGetValue(top, "FlagList"), "1");

    // The first-row path is reused for the int list before it is freed. An int column gives an
    // empty read and exactly one problem.
    LogRecorder recorder;
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(widget("NumberList")), path, nullptr, FALSE);
    gtk_tree_path_free(path);
    EXPECT_STREQ(guiGetValue(top, "NumberList"), "");
    EXPECT_EQ(loggedUneProblems(), 1);
}

TEST_F(WidgetForm, ListViewLongTextCutAt511) {
    GtkListStore* store =
        GTK_LIST_STORE(gtk_tree_view_get_model(GTK_TREE_VIEW(widget("StringList"))));
    const std::string longName(700, 'n');
    // The row is appended as the fourth row, index 3, and the read of it is cut to 511 characters.
    gtk_list_store_insert_with_values(store, nullptr, -1, 0, longName.c_str(), -1);
    GtkTreePath* path = gtk_tree_path_new_from_string("3");
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(widget("StringList")), path, nullptr, FALSE);
    gtk_tree_path_free(path);
    EXPECT_EQ(std::string(guiGetValue(top, "StringList")), longName.substr(0, 511));
}

TEST_F(WidgetForm, TreeViewRowPathsWithEscapes) {
    // ':' separates levels, '\:' stands for a colon inside a name, and '\\' for a backslash.
    // Unescaped, "host:0:left" asks for host, then 0, then left, which do not exist. That case,
    // like the empty string, keeps the selection.
    runCases("Tree", {{nullptr, ""},
                      {"host\\:0:left", "host\\:0:left"},
                      {"host\\:0:right", "host\\:0:right"},
                      {"host\\:0", "host\\:0"},
                      {"a\\:b\\\\c", "a\\:b\\\\c"},
                      // Not found: the selection stays.
                      {"host\\:0:middle", "a\\:b\\\\c"},
                      {"host:0:left", "a\\:b\\\\c"},
                      {"", "a\\:b\\\\c"},
                      {"host\\:0:left", "host\\:0:left"}});
    // The row found became the cursor row, its parent expanded.
    GtkTreePath* cursor = nullptr;
    // "0:0" is the first child of the first top-level row, which is left under host:0.
    gtk_tree_view_get_cursor(GTK_TREE_VIEW(widget("Tree")), &cursor, nullptr);
    ASSERT_NE(cursor, nullptr);
    gchar* text = gtk_tree_path_to_string(cursor);
    EXPECT_STREQ(text, "0:0");
    g_free(text);
    gtk_tree_path_free(cursor);
    GtkTreePath* server = gtk_tree_path_new_first();
    EXPECT_TRUE(gtk_tree_view_row_expanded(GTK_TREE_VIEW(widget("Tree")), server));
    gtk_tree_path_free(server);
}

TEST_F(WidgetForm, TreeViewRowPathBound) {
    // Five levels of 120 characters: 604 bytes of path, more than the 511 that fit; four fit.
    const std::string name(120, 'x');
    GtkTreeIter parent, row;
    gtk_tree_store_insert_with_values(trees, &parent, nullptr, -1, 0, name.c_str(), -1);
    std::string path = name;
    // Each new row is inserted under the previous one, so the chain grows one level deeper per
    // step. At level 3 the path holds four names, 4 times 120 plus 3 colons, which is 483 bytes
    // and still fits.
    for (int level = 1; level < 5; ++level) {
        gtk_tree_store_insert_with_values(trees, &row, &parent, -1, 0, name.c_str(), -1);
        parent = row;
        path += ":" + name;
        if (level == 3) {
            guiSetValue(top, "Tree", path.c_str());
            EXPECT_EQ(std::string(guiGetValue(top, "Tree")), path);
        }
    }
    // The five-level path is 604 bytes. It still moves the cursor to depth 5, but the read gives
    // an empty string because the path no longer fits.
    guiSetValue(top, "Tree", path.c_str());
    GtkTreePath* cursor = nullptr;
    gtk_tree_view_get_cursor(GTK_TREE_VIEW(widget("Tree")), &cursor, nullptr);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(gtk_tree_path_get_depth(cursor), 5);
    gtk_tree_path_free(cursor);
    EXPECT_STREQ(guiGetValue(top, "Tree"), "");
}

TEST_F(WidgetForm, TreeViewNamesLongerThanTheLimitAreCut) {
    // The written name, 127 'y' followed by "zzz", still finds the 127-character row. So a name in
    // the path is cut to 127 characters before the search.
    const std::string name(127, 'y');
    gtk_tree_store_insert_with_values(trees, nullptr, nullptr, -1, 0, name.c_str(), -1);
    guiSetValue(top, "Tree", (name + "zzz").c_str());
    EXPECT_EQ(std::string(guiGetValue(top, "Tree")), name);
}

TEST_F(WidgetForm, Ranges) {
    // As the cases show, "0x10" reads as hexadecimal 16 and "010" as octal 8. 5000 is clamped to
    // the top of the 0 to 1000 range.
    runCases("Scale", {{nullptr, "0"},
                       {"12", "12"},
                       {"0x10", "16"},
                       {"010", "8"},
                       {"abc", "0"},
                       {"5000", "1000"}});
    // A negative value has no unsigned text: it reads as 0, not as a huge number.
    gtk_range_set_value(GTK_RANGE(widget("SignedScale")), -20);
    EXPECT_STREQ(guiGetValue(top, "SignedScale"), "0");
}

TEST_F(WidgetForm, NotebookByTabLabel) {
    // Tabs are chosen by their exact label, case included, so "first" leaves Second selected.
    runCases("Notebook", {{nullptr, "First"},
                          {"Second", "Second"},
                          {"Third", "Second"},
                          {"first", "Second"},
                          {"First", "First"}});
}

TEST_F(WidgetForm, ColourButton) {
    // The colour is read as #rrrrggggbbbb with 16 bits per channel, so "#ff0000" reads as ffff,
    // 0000 and 0000. Named colours such as "blue" are accepted, and unparsable text keeps the old
    // colour.
    runCases("Colour", {{"#ff0000", "#ffff00000000"},
                        {"nonsense", "#ffff00000000"},
                        {"blue", "#00000000ffff"},
                        {"#123456789abc", "#123456789abc"}});
}

TEST_F(WidgetForm, ButtonLabelAndOtherKinds) {
    // A button reads its label, with "%s" kept literally. A frame is not a kind that values apply
    // to: writes are ignored and reads give an empty string.
    runCases("Button", {{nullptr, "Button"}, {"Press %s", "Press %s"}});
    runCases("Frame", {{nullptr, ""}, {"anything", ""}});
}

TEST_F(WidgetForm, MissingNamesAreSilent) {
    // An unknown name logs nothing at all, neither on a read nor on a write. A null toplevel logs
    // one problem.
    LogRecorder recorder;
    EXPECT_STREQ(guiGetValue(top, "Missing"), "");
    guiSetValue(top, "Missing", "x");
    EXPECT_EQ(testsupport::logged.size(), 0u);
    guiSetValue(nullptr, "Entry", "x");
    EXPECT_EQ(loggedUneProblems(), 1);
}

TEST_F(WidgetForm, TitleAndIconNameSeenFromAnotherClient) {
    // "Title" and "Icon" are not registered widgets, and writing them sets the window's title and
    // icon name. settle lets the properties reach the X server before a separate client reads
    // WM_NAME and WM_ICON_NAME as raw bytes.
    guiSetValue(top, "Title", "Setup of %s");
    guiSetValue(top, "Icon", "Setup icon");
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(top)), "Setup of %s");
    guitest::settle();
    xharness::Observer observer(guitest::server->displayName());
    ASSERT_TRUE(observer.ok());
    const auto window = GDK_WINDOW_XID(gtk_widget_get_window(top));
    auto name = observer.property(window, "WM_NAME");
    ASSERT_TRUE(name);
    EXPECT_EQ(std::string(name->bytes.begin(), name->bytes.end()), "Setup of %s");
    auto icon = observer.property(window, "WM_ICON_NAME");
    ASSERT_TRUE(icon);
    EXPECT_EQ(std::string(icon->bytes.begin(), icon->bytes.end()), "Setup icon");
}

TEST(GuiEscapeName, RoomAndEscapes) {
    // size is the room in the buffer, counting the terminator. result is the length written
    // without the terminator, or -1 when the name does not fit. buffer is what the buffer then
    // holds.
    struct Case {
        size_t size;
        const char* name;
        int result;
        const char* buffer;
    };
    // For example, size 2 with "ab" writes "a" and fails, and the partial text stays terminated.
    // An escape needs two bytes, so ":" in size 2 writes nothing but the terminator.
    const std::vector<Case> cases = {
        {1, "", 0, ""},
        {1, "a", -1, ""},
        {2, "a", 1, "a"},
        {2, "ab", -1, "a"},
        {2, ":", -1, ""},
        {3, ":", 2, "\\:"},
        {3, "\\", 2, "\\\\"},
        {3, "a:", -1, "a"},
        {4, "a:", 3, "a\\:"},
        {5, "a:", 3, "a\\:"},
        {20, "a:b\\c", 7, "a\\:b\\\\c"},
        {20, "host:0", 7, "host\\:0"},
    };
    for (const Case& c : cases) {
        char buffer[32];
        // The '#' fill shows any write past the given size. buffer[c.size] is the first byte the
        // call must not touch.
        memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(guiEscapeName(buffer, c.size, c.name), c.result) << c.name << " in " << c.size;
        EXPECT_STREQ(buffer, c.buffer) << c.name << " in " << c.size;
        EXPECT_EQ(buffer[c.size], '#') << "written beyond " << c.size;
    }
    // With size 0 not even a terminator is written.
    char none = '#';
    EXPECT_EQ(guiEscapeName(&none, 0, "a"), -1);
    EXPECT_EQ(none, '#');
}

TEST(GuiConcatName, RotatingBuffersCanBeChained) {
    // Calls take the five buffers in turn: a gets the first buffer, b the second, and so on
    // through e, which gets the fifth.
    const char* a = guiConcatName("Delay", "Unit");
    EXPECT_STREQ(a, "DelayUnit");
    const char* b = guiConcatName(a, "X");
    EXPECT_STREQ(b, "DelayUnitX");
    EXPECT_STREQ(a, "DelayUnit"); // another buffer
    const char* c = guiConcatName(b, "Y");
    const char* d = guiConcatName(c, "Z");
    const char* e = guiConcatName(d, "!");
    EXPECT_STREQ(e, "DelayUnitXYZ!");
    EXPECT_STREQ(a, "DelayUnit");
    // Five buffers: the one after the fifth is the first.
    const char* f = guiConcatName(e, "?");
    EXPECT_EQ(f, a);
    EXPECT_STREQ(f, "DelayUnitXYZ!?");
    // The second text may lie in the buffer the result goes to.
    const char* g = guiConcatName("Name", f);
    EXPECT_STREQ(g, "NameDelayUnitXYZ!?");
    // Cut at 255 characters.
    const std::string longText(300, 'l');
    // 300 characters come back cut to 255.
    EXPECT_EQ(std::string(guiConcatName(longText.c_str(), "x")), longText.substr(0, 255));
}

TEST_F(WidgetForm, SetStatesBatches) {
    // Each code applies to the names that follow it, up to the next code. Check is hidden and
    // toggled on in the same batch, and the toggle still takes effect.
    guiSetStates(top, {GUI_HIDE, "Entry", "Check", GUI_INSENSITIVE, "Button", GUI_TOGGLE_ON,
                       "Check", GUI_NOT_EDITABLE, "Entry"});
    EXPECT_FALSE(gtk_widget_get_visible(widget("Entry")));
    EXPECT_FALSE(gtk_widget_get_visible(widget("Check")));
    EXPECT_FALSE(gtk_widget_get_sensitive(widget("Button")));
    EXPECT_STREQ(guiGetValue(top, "Check"), "1");
    EXPECT_FALSE(gtk_editable_get_editable(GTK_EDITABLE(widget("Entry"))));
    // Check stays hidden, because this SHOW names only Entry. The focus and default changes come
    // last, after Entry is visible and editable again.
    guiSetStates(top, {GUI_SHOW, "Entry", GUI_SENSITIVE, "Button", GUI_TOGGLE_OFF, "Check",
                       GUI_EDITABLE, "Entry", GUI_GRAB_FOCUS, "Entry", GUI_GRAB_DEFAULT, "Button"});
    EXPECT_TRUE(gtk_widget_get_visible(widget("Entry")));
    EXPECT_FALSE(gtk_widget_get_visible(widget("Check")));
    EXPECT_TRUE(gtk_widget_get_sensitive(widget("Button")));
    EXPECT_STREQ(guiGetValue(top, "Check"), "0");
    EXPECT_TRUE(gtk_editable_get_editable(GTK_EDITABLE(widget("Entry"))));
    EXPECT_TRUE(gtk_widget_is_focus(widget("Entry")));
    EXPECT_TRUE(gtk_widget_has_default(widget("Button")));
}

TEST_F(WidgetForm, SetStatesShowSelectsTheNotebookPage) {
    EXPECT_STREQ(guiGetValue(top, "Notebook"), "First");
    // Showing a page's child selects that page in its notebook.
    guiSetStates(top, {GUI_SHOW, "PageSecond"});
    EXPECT_STREQ(guiGetValue(top, "Notebook"), "Second");
}

TEST_F(WidgetForm, SetStatesAppendText) {
    // The text right after APPEND_TEXT is added to every combo named after it. The combo then
    // matches "SECONDS" ignoring case, while guiComboContains compares case-sensitively.
    guiSetStates(top, {GUI_APPEND_TEXT, "seconds", "Combo", "ComboEntry"});
    guiSetValue(top, "Combo", "SECONDS");
    EXPECT_STREQ(guiGetValue(top, "Combo"), "seconds");
    EXPECT_TRUE(guiComboContains(top, "ComboEntry", "seconds"));
    EXPECT_FALSE(guiComboContains(top, "ComboEntry", "Seconds"));
}

TEST_F(WidgetForm, SetStatesProblems) {
    LogRecorder recorder;
    // Each problem leaves the rest of the list applied.
    guiSetStates(top, {GUI_HIDE, "Missing", "Entry"});
    EXPECT_EQ(loggedUneProblems(), 1);
    EXPECT_FALSE(gtk_widget_get_visible(widget("Entry")));
    guiSetStates(top, {"Entry", GUI_SHOW, "Entry"});
    EXPECT_EQ(loggedUneProblems(), 2);
    EXPECT_TRUE(gtk_widget_get_visible(widget("Entry")));
    guiSetStates(top, {GuiStateCode(7), "Entry"});
    EXPECT_EQ(loggedUneProblems(), 3);
    guiSetStates(top, {GUI_APPEND_TEXT});
    EXPECT_EQ(loggedUneProblems(), 4);
    guiSetStates(top, {GUI_HIDE, static_cast<const char*>(nullptr)});
    EXPECT_EQ(loggedUneProblems(), 5);
}

TEST_F(WidgetForm, SetRangeClamps) {
    // Setting a range clamps the current value: 50 becomes 10 under 0 to 10, and then 20 under 20
    // to 30. Later writes are clamped to 30.
    guiSetValue(top, "Spin", "50");
    guiSetRange(top, "Spin", 0, 10);
    EXPECT_STREQ(guiGetValue(top, "Spin"), "10");
    guiSetRange(top, "Spin", 20, 30);
    EXPECT_STREQ(guiGetValue(top, "Spin"), "20");
    guiSetValue(top, "Spin", "99");
    EXPECT_STREQ(guiGetValue(top, "Spin"), "30");
    LogRecorder recorder;
    guiSetRange(top, "Entry", 0, 1);
    EXPECT_EQ(loggedUneProblems(), 1);
}

TEST_F(WidgetForm, ClearLists) {
    // Clearing removes the rows, so "On" no longer matches and the read stays empty.
    guiSetValue(top, "Combo", "On");
    guiClearList(top, "Combo");
    EXPECT_STREQ(guiGetValue(top, "Combo"), "");
    EXPECT_FALSE(guiComboContains(top, "Combo", "On"));
    guiSetValue(top, "Combo", "On");
    EXPECT_STREQ(guiGetValue(top, "Combo"), "");
    guiSetValue(top, "Tree", "host\\:0:left");
    guiClearList(top, "Tree");
    EXPECT_STREQ(guiGetValue(top, "Tree"), "");
    // The tree view clears the shared store that the fixture holds.
    EXPECT_EQ(gtk_tree_model_iter_n_children(GTK_TREE_MODEL(trees), nullptr), 0);
    guiClearList(top, "StringList");
    EXPECT_EQ(gtk_tree_model_iter_n_children(
                  gtk_tree_view_get_model(GTK_TREE_VIEW(widget("StringList"))), nullptr),
              0);
    LogRecorder recorder;
    // Unlike guiSetValue, clearing a missing name logs a problem. Together with the label and the
    // model-less combo, that makes three.
    guiClearList(top, "Label");
    guiClearList(top, "Missing");
    guiClearList(top, "ComboNoModel");
    EXPECT_EQ(loggedUneProblems(), 3);
}

TEST_F(WidgetForm, TooltipTakesOutsideTextAsData) {
    // The outside text fills the format's %s as data, so its "%n%s" shows literally. A
    // 6000-character tooltip is cut to 4095.
    guiSetTooltip(top, "Button", "Connect to %s", "host%n%s:0");
    gchar* tip = gtk_widget_get_tooltip_text(widget("Button"));
    EXPECT_STREQ(tip, "Connect to host%n%s:0");
    g_free(tip);
    const std::string longText(6000, 't');
    guiSetTooltip(top, "Button", "%s", longText.c_str());
    tip = gtk_widget_get_tooltip_text(widget("Button"));
    EXPECT_EQ(std::string(tip), longText.substr(0, 4095));
    g_free(tip);
    LogRecorder recorder;
    guiSetTooltip(top, "Missing", "%s", "x");
    EXPECT_EQ(loggedUneProblems(), 1);
}

TEST_F(WidgetForm, ExpandersAndScrollPolicy) {
    // Inner lies inside outer's box, not in the form's box, so it is registered directly.
    // Collapsing reaches this nested expander too.
    GtkWidget* outer = gtk_expander_new("outer");
    GtkWidget* inner = gtk_expander_new("inner");
    GtkWidget* innerBox = gtk_vbox_new(FALSE, 0);
    gtk_container_add(GTK_CONTAINER(outer), innerBox);
    gtk_box_pack_start(GTK_BOX(innerBox), inner, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(inner), gtk_label_new("deep"));
    add("Outer", outer);
    guiRegisterWidget(top, inner, "Inner");
    gtk_expander_set_expanded(GTK_EXPANDER(outer), TRUE);
    gtk_expander_set_expanded(GTK_EXPANDER(inner), TRUE);
    EXPECT_EQ(guiIsExpanded(top, "Outer"), 1);
    EXPECT_EQ(guiIsExpanded(top, "Inner"), 1);
    EXPECT_EQ(guiIsExpanded(top, "Missing"), 0);
    // A missing name and a widget that is not an expander both read as 0.
    EXPECT_EQ(guiIsExpanded(top, "Entry"), 0);
    guiCollapseAllExpanders(top);
    EXPECT_EQ(guiIsExpanded(top, "Outer"), 0);
    EXPECT_EQ(guiIsExpanded(top, "Inner"), 0);

    // Codes 1, 2 and 0 set both directions to ALWAYS, NEVER and AUTOMATIC in turn.
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    add("Scrolled", scrolled);
    struct Case {
        int code;
        GtkPolicyType policy;
    };
    for (Case c :
         {Case{1, GTK_POLICY_ALWAYS}, Case{2, GTK_POLICY_NEVER}, Case{0, GTK_POLICY_AUTOMATIC}}) {
        guiSetScrollPolicy(top, "Scrolled", c.code);
        GtkPolicyType horizontal, vertical;
        gtk_scrolled_window_get_policy(GTK_SCROLLED_WINDOW(scrolled), &horizontal, &vertical);
        EXPECT_EQ(horizontal, c.policy) << c.code;
        EXPECT_EQ(vertical, c.policy) << c.code;
    }
    LogRecorder recorder;
    // Code 3 logs one problem, while a missing name logs none, so the count stays at 1.
    guiSetScrollPolicy(top, "Scrolled", 3);
    EXPECT_EQ(loggedUneProblems(), 1);
    guiSetScrollPolicy(top, "Missing", 1);
    EXPECT_EQ(loggedUneProblems(), 1);
}

TEST_F(WidgetForm, ToggleMakesTheDependentSensitive) {
    // With the swapped connection, the handler gets Entry as its first argument. Entry's
    // sensitivity follows Check whether Check changes through guiSetValue or guiSetStates.
    g_signal_connect_swapped(widget("Check"), "toggled", G_CALLBACK(guiOnToggleSetSensitive),
                             widget("Entry"));
    guiSetValue(top, "Check", "1");
    EXPECT_TRUE(gtk_widget_get_sensitive(widget("Entry")));
    guiSetValue(top, "Check", "0");
    EXPECT_FALSE(gtk_widget_get_sensitive(widget("Entry")));
    guiSetStates(top, {GUI_TOGGLE_ON, "Check"});
    EXPECT_TRUE(gtk_widget_get_sensitive(widget("Entry")));
}

// Real key presses through the server (XTEST) into a hotkey entry between two other entries:
// Tab and Shift+Tab move the focus on and back, a modifier alone changes nothing, and the key
// that comes with the modifiers held becomes the text.
TEST_F(WidgetForm, HotkeyEntryUnderRealKeys) {
    // The entries are packed in this order, so Tab from Hotkey reaches after and Shift+Tab reaches
    // before.
    GtkWidget* before = gtk_entry_new();
    add("BeforeHotkey", before);
    GtkWidget* hotkey = gtk_entry_new();
    add("Hotkey", hotkey);
    GtkWidget* after = gtk_entry_new();
    add("AfterHotkey", after);
    g_signal_connect(hotkey, "key-press-event", G_CALLBACK(guiOnHotkeyKeyPress), nullptr);
    // The widgets added after SetUp's showAndWait are not visible until this call.
    gtk_widget_show_all(top);
    guitest::settle();
    GdkWindow* window = gtk_widget_get_window(top);
    // Without a window manager the focus follows the pointer into the window.
    gdk_window_raise(window);
    XSetInputFocus(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), RevertToParent,
                   CurrentTime);
    guiSetStates(top, {GUI_GRAB_FOCUS, "Hotkey"});
    // Keys are only sent once the toplevel has focus, so the simulated events reach the window.
    ASSERT_TRUE(guitest::runUntil([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(top)); }));
    // Each press is followed by a release, so no key or modifier stays down for the next press.
    // Only the press's result is checked.
    auto press = [window](guint keyval, GdkModifierType held = GdkModifierType(0)) {
        EXPECT_TRUE(gdk_test_simulate_key(window, 5, 5, keyval, held, GDK_KEY_PRESS)) << keyval;
        gdk_test_simulate_key(window, 5, 5, keyval, held, GDK_KEY_RELEASE);
    };

    press(GDK_Tab);
    EXPECT_TRUE(guitest::runUntil([&] { return gtk_widget_is_focus(after) != FALSE; }));
    // Tab moves the focus on without leaving any text in the hotkey entry.
    EXPECT_STREQ(guiGetValue(top, "Hotkey"), "");
    guiSetStates(top, {GUI_GRAB_FOCUS, "Hotkey"});
    press(GDK_Tab, GDK_SHIFT_MASK);
    EXPECT_TRUE(guitest::runUntil([&] { return gtk_widget_is_focus(before) != FALSE; }));
    EXPECT_STREQ(guiGetValue(top, "Hotkey"), "");

    // Each modifier the keyboard has, pressed alone (with what its press holds).
    guiSetStates(top, {GUI_GRAB_FOCUS, "Hotkey"});
    Display* display = GDK_WINDOW_XDISPLAY(window);
    int modifiers = 0;
    for (guint modifier : {GDK_Shift_L, GDK_Control_L, GDK_Alt_L, GDK_Meta_L, GDK_Super_L,
                           GDK_Hyper_L, GDK_ISO_Level3_Shift}) {
        // A keycode of 0 means the keymap has no key for that keysym, so the modifier is skipped.
        if (XKeysymToKeycode(display, modifier) == 0)
            continue;
        modifiers++;
        press(modifier);
    }
    EXPECT_GE(modifiers, 4) << "the keyboard lacks the usual modifiers";
    press(GDK_F5, GDK_CONTROL_MASK);
    // Waits until the entry is no longer empty. Its text must name the held modifier and then the
    // key.
    EXPECT_TRUE(guitest::runUntil([&] { return *guiGetValue(top, "Hotkey") != 0; }));
    EXPECT_STREQ(guiGetValue(top, "Hotkey"), "Control F5");
    EXPECT_TRUE(gtk_widget_is_focus(hotkey));
}

TEST_F(WidgetForm, Screenshot) {
    // Sets a few values first, so the image shows the bold headline, the colour, the selected tree
    // row and the Auto row, which "auto" matches ignoring case.
    guiSetValue(top, "HeadlineTitle", "Widgets <by> name");
    guiSetValue(top, "Colour", "#ff0000");
    guiSetValue(top, "Tree", "host\\:0:left");
    guiSetValue(top, "Combo", "auto");
    guitest::settle();
    EXPECT_FALSE(guitest::saveScreenshot(top, "widgets-form").empty());
}

} // namespace
