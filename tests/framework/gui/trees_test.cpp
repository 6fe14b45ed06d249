// Tree views and the menu tree on Xvfb, in forms built in code and compared as text: appending,
// inserting, removing and clearing rows, moving them up and down, first and last rows, the row
// selected after a removal by each code, the cursor set now (expanded, scrolled to the middle) and
// from the idle call at priority 200 (one change per view, dropped when the user moved on, in
// order, kept apart per window, dropped with its window); and the menu tree's columns, the veto
// that keeps the old row, collapse, rename, moves and the record freed while the view lives on.
#include "guitest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/gui/trees.h"
#include "framework/gui/widgets.h"
#include "support/xtestsupport.h"

#include <gdk-pixbuf/gdk-pixdata.h>

using testsupport::loggedUneProblems;
using testsupport::LogRecorder;

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new guitest::Environment("test_trees"));

// The rows of a model as text: names joined by ',', children in parentheses: "a(b,c),d".
std::string rowsText(GtkTreeModel* model, GtkTreeIter* parent = nullptr) {
    std::string text;
    GtkTreeIter row;
    // Walks the children of parent in model order; a null parent means the top level, so one call
    // covers the whole model.
    for (gboolean more = gtk_tree_model_iter_children(model, &row, parent); more;
         more = gtk_tree_model_iter_next(model, &row)) {
        gchar* name = nullptr;
        gtk_tree_model_get(model, &row, 0, &name, -1);
        if (!text.empty())
            text += ",";
        // A row whose name was never set still takes its place between the commas, as an empty
        // name.
        text += name ? name : "";
        g_free(name);
        // Only rows that have children recurse, so a leaf never gets an empty "()".
        if (gtk_tree_model_iter_has_child(model, &row))
            text += "(" + rowsText(model, &row) + ")";
    }
    return text;
}

// Turns GTK path text into a path held by TreePathOwner. For example, "0:1" is the second child of
// the first top-level row.
TreePathOwner pathOf(const char* text) {
    return TreePathOwner(gtk_tree_path_new_from_string(text));
}

// A null path reads "none", the text the tests compare against when nothing is selected or
// remembered.
std::string pathText(GtkTreePath* path) {
    if (!path)
        return "none";
    gchar* text = gtk_tree_path_to_string(path);
    // The toolkit's string is copied into the result before it is released with g_free.
    std::string result = text;
    g_free(text);
    return result;
}

// Fills a list store with names, or a tree store from "a(b,c),d".
void fill(GtkTreeModel* model, const std::string& text) {
    // parents is a stack of the rows opened by '('. A name is inserted when a separator or the end
    // of the text is reached. Tracing "s(x),t": '(' inserts s at the top level and pushes it, ')'
    // inserts x under s and pops, ',' finds no pending name, and the end inserts t at the top
    // level.
    std::vector<GtkTreeIter> parents;
    std::string name;
    GtkTreeIter last;
    auto flush = [&] {
        // Consecutive separators such as ")," leave no pending name, so no empty row is inserted.
        if (name.empty())
            return;
        // A list store ignores parents; both branches append at position -1 and write column 0.
        if (GTK_IS_LIST_STORE(model))
            gtk_list_store_insert_with_values(GTK_LIST_STORE(model), &last, -1, 0, name.c_str(),
                                              -1);
        else
            gtk_tree_store_insert_with_values(GTK_TREE_STORE(model), &last,
                                              parents.empty() ? nullptr : &parents.back(), -1, 0,
                                              name.c_str(), -1);
        name.clear();
    };
    for (char c : text) {
        if (c == ',' || c == '(' || c == ')') {
            flush();
            // The push comes after flush, so last is the row just inserted: the one the '('
            // follows.
            if (c == '(')
                parents.push_back(last);
            if (c == ')')
                parents.pop_back();
        } else {
            name += c;
        }
    }
    flush();
}

// Each test gets a fresh top-level window with five registered tree views: three lists, one tree,
// and "Menu". Menu has no model and no column of its own; menuTreeCreate supplies them.
class TreeForm : public guitest::GuiTest {
  public:
    void SetUp() override {
        top = makeWindow();
        // A fatal failure here stops the test before its body runs on an unmapped window.
        ASSERT_TRUE(guitest::showAndWait(top));
    }

    // The fixture's window is shown in SetUp; the tests that call this for extra windows of the
    // same names leave them unshown.
    GtkWidget* makeWindow() {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWidget* box = gtk_hbox_new(FALSE, 2);
        gtk_container_add(GTK_CONTAINER(window), box);
        for (const char* name : {"List", "Other", "Third"})
            addView(window, box, name, GTK_TREE_MODEL(gtk_list_store_new(1, G_TYPE_STRING)));
        addView(window, box, "Tree", GTK_TREE_MODEL(gtk_tree_store_new(1, G_TYPE_STRING)));
        addView(window, box, "Menu", nullptr);
        return window;
    }

    void addView(GtkWidget* window, GtkWidget* box, const char* name, GtkTreeModel* model) {
        GtkWidget* view = model ? gtk_tree_view_new_with_model(model) : gtk_tree_view_new();
        // The view holds its own reference to the model, so the creating reference is dropped. The
        // model then lives exactly as long as the view.
        if (model) {
            g_object_unref(model);
            // One text column, titled after the view, shows model column 0: the column that fill,
            // setName and rowsText use.
            gtk_tree_view_insert_column_with_attributes(
                GTK_TREE_VIEW(view), -1, name, gtk_cell_renderer_text_new(), "text", 0, nullptr);
        }
        GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
        // Fixed at 160x200 with the vertical scrollbar always present, so a long list cannot fit
        // and has to scroll.
        gtk_widget_set_size_request(scrolled, 160, 200);
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                       GTK_POLICY_ALWAYS);
        gtk_container_add(GTK_CONTAINER(scrolled), view);
        gtk_box_pack_start(GTK_BOX(box), scrolled, FALSE, FALSE, 0);
        // Registration under the name is how guiFindWidget and the tree functions find the view by
        // window and name.
        guiRegisterWidget(window, view, name);
    }

    // These helpers look only inside top; a view in an extra window is found with guiFindWidget on
    // that window.
    GtkTreeView* view(const char* name) { return GTK_TREE_VIEW(guiFindWidget(top, name)); }
    GtkTreeModel* model(const char* name) { return gtk_tree_view_get_model(view(name)); }
    std::string rows(const char* name) { return rowsText(model(name)); }
    std::string selected(const char* name) {
        // treeViewSelectedPath's result is held by TreePathOwner.
        TreePathOwner path(treeViewSelectedPath(top, name));
        return pathText(path.get());
    }
    void select(const char* name, const char* path) {
        TreePathOwner p(pathOf(path));
        // Uses the same arguments as the cursor test's selecting call.
        treeViewSetCursor(top, name, p.get(), -1, 0, 1);
    }
    // List and tree stores have different setters, but both write column 0.
    void setName(GtkTreeModel* store, GtkTreeIter* row, const char* name) {
        if (GTK_IS_LIST_STORE(store))
            gtk_list_store_set(GTK_LIST_STORE(store), row, 0, name, -1);
        else
            gtk_tree_store_set(GTK_TREE_STORE(store), row, 0, name, -1);
    }

    GtkWidget* top = nullptr;
};

TEST_F(TreeForm, AppendAndInsertAfter) {
    GtkTreeModel* store = nullptr;
    GtkTreeIter row;
    for (const char* name : {"a", "b"}) {
        // Each call reports the model it used in store and the new row in row, so the caller can
        // fill the row's name afterwards.
        ASSERT_EQ(treeViewAppend(top, "List", nullptr, &store, &row), 1);
        EXPECT_EQ(store, model("List"));
        setName(store, &row, name);
    }
    TreePathOwner first(pathOf("0"));
    ASSERT_EQ(treeViewInsertAfter(top, "List", nullptr, first.get(), &store, &row), 1);
    setName(store, &row, "a2");
    // A null sibling puts the row first, so "front" lands before "a": a,b becomes a,a2,b and then
    // front,a,a2,b.
    ASSERT_EQ(treeViewInsertAfter(top, "List", nullptr, nullptr, &store, &row), 1);
    setName(store, &row, "front");
    EXPECT_EQ(rows("List"), "front,a,a2,b");

    fill(model("Tree"), "s(x),t");
    TreePathOwner server(pathOf("0"));
    ASSERT_EQ(treeViewAppend(top, "Tree", server.get(), &store, &row), 1);
    setName(store, &row, "y");
    ASSERT_EQ(treeViewAppend(top, "Tree", nullptr, &store, &row), 1);
    setName(store, &row, "u");
    // With a parent and a null sibling, the row becomes the parent's first child. w goes in before
    // x.
    ASSERT_EQ(treeViewInsertAfter(top, "Tree", server.get(), nullptr, &store, &row), 1);
    setName(store, &row, "w");
    // After w went in first, x is at 0:1, so x2 lands right after it and before y.
    TreePathOwner x(pathOf("0:1"));
    ASSERT_EQ(treeViewInsertAfter(top, "Tree", server.get(), x.get(), &store, &row), 1);
    setName(store, &row, "x2");
    EXPECT_EQ(rows("Tree"), "s(w,x,x2,y),t,u");

    // Each of the four failures returns 0 and logs one problem: missing parent for append, missing
    // sibling, missing parent for insert, and an unknown view name. The tree is left as it was.
    LogRecorder recorder;
    TreePathOwner missing(pathOf("7"));
    EXPECT_EQ(treeViewAppend(top, "Tree", missing.get(), &store, &row), 0);
    EXPECT_EQ(treeViewInsertAfter(top, "Tree", nullptr, missing.get(), &store, &row), 0);
    EXPECT_EQ(treeViewInsertAfter(top, "Tree", missing.get(), nullptr, &store, &row), 0);
    EXPECT_EQ(treeViewAppend(top, "NoView", nullptr, &store, &row), 0);
    EXPECT_EQ(loggedUneProblems(), 4);
    EXPECT_EQ(rows("Tree"), "s(w,x,x2,y),t,u");
}

TEST_F(TreeForm, RemoveClearAndExpand) {
    fill(model("Tree"), "s(a,b(c)),t(d)");
    GtkTreeIter row;
    TreePathOwner b(pathOf("0:1"));
    ASSERT_TRUE(gtk_tree_model_get_iter(model("Tree"), &row, b.get()));
    // Removing b takes its child c with it.
    treeViewRemove(top, "Tree", &row);
    EXPECT_EQ(rows("Tree"), "s(a),t(d)");

    treeViewExpandAll(top, "Tree");
    TreePathOwner t(pathOf("1"));
    EXPECT_TRUE(gtk_tree_view_row_expanded(view("Tree"), t.get()));

    // Clearing the children of t keeps t itself; a null parent clears the whole top level.
    treeViewClearChildren(top, "Tree", t.get());
    EXPECT_EQ(rows("Tree"), "s(a),t");
    treeViewClearChildren(top, "Tree", nullptr);
    EXPECT_EQ(rows("Tree"), "");
    fill(model("List"), "a,b");
    treeViewClearChildren(top, "List", nullptr);
    EXPECT_EQ(rows("List"), "");
}

TEST_F(TreeForm, CursorExpandsSelectsAndScrollsToTheMiddle) {
    fill(model("Tree"), "s(a,b),t");
    TreePathOwner b(pathOf("0:1")), s(pathOf("0"));
    TreePathOwner none(pathOf("5:1"));
    // 5:1 names no row, so the call selects nothing.
    treeViewSetCursor(top, "Tree", none.get(), -1, 0, 0);
    EXPECT_EQ(selected("Tree"), "none");
    // Selecting a child row expands its parent s, so the row can be shown.
    treeViewSetCursor(top, "Tree", b.get(), -1, 0, 1);
    EXPECT_TRUE(gtk_tree_view_row_expanded(view("Tree"), s.get()));
    EXPECT_EQ(selected("Tree"), "0:1");
    // The value is the row's path spelled with names joined by ':'; 0:1 gives "s:b".
    EXPECT_STREQ(guiGetValue(top, "Tree"), "s:b");

    // Far down a long list, the cursor row ends up in view, rows above and below it shown too.
    std::string many;
    // Builds "0,1,...,99": far more rows than the 200-pixel view shows.
    for (int i = 0; i < 100; ++i)
        many += (i ? "," : "") + std::to_string(i);
    fill(model("List"), many);
    guitest::settle();
    select("List", "60");
    guitest::settle();
    GtkTreePath *start = nullptr, *end = nullptr;
    ASSERT_TRUE(gtk_tree_view_get_visible_range(view("List"), &start, &end));
    const int first = gtk_tree_path_get_indices(start)[0], last = gtk_tree_path_get_indices(end)[0];
    gtk_tree_path_free(start);
    gtk_tree_path_free(end);
    // Row 60 must lie strictly inside the visible range and sit within one row of its middle. For
    // example, a visible range of 52 to 68 has its middle at 60.
    EXPECT_LT(first, 60);
    EXPECT_GT(last, 60);
    EXPECT_LE(std::abs((first + last) / 2 - 60), 1) << first << "-" << last;

    LogRecorder recorder;
    // Other has no rows and no cursor; scrolling to its cursor logs exactly one problem.
    treeViewScrollToCursor(top, "Other");
    EXPECT_EQ(loggedUneProblems(), 1);
}

TEST_F(TreeForm, FirstAndLastRow) {
    fill(model("Tree"), "s(a,b,c),t");
    struct Case {
        const char* path;
        int first, last;
    };
    // With nothing selected, both queries answer 0.
    EXPECT_EQ(guiIsFirstRowSelected(top, "Tree"), 0);
    EXPECT_EQ(guiIsLastRowSelected(top, "Tree"), 0);
    // First and last are judged among siblings. 0:0 is first under s and 0:2 is last under s,
    // while 0 and 1 are first and last at the top level.
    for (Case c : {Case{"0", 1, 0}, Case{"1", 0, 1}, Case{"0:0", 1, 0}, Case{"0:1", 0, 0},
                   Case{"0:2", 0, 1}}) {
        select("Tree", c.path);
        EXPECT_EQ(guiIsFirstRowSelected(top, "Tree"), c.first) << c.path;
        EXPECT_EQ(guiIsLastRowSelected(top, "Tree"), c.last) << c.path;
    }
    // A single row is both first and last.
    fill(model("List"), "only");
    select("List", "0");
    EXPECT_EQ(guiIsFirstRowSelected(top, "List"), 1);
    EXPECT_EQ(guiIsLastRowSelected(top, "List"), 1);
}

TEST_F(TreeForm, MoveRowsUpAndDown) {
    fill(model("List"), "a,b,c,d");
    // Selects the row whose name is c, at index 2.
    guiSetValue(top, "List", "c");
    struct Step {
        bool up;
        const char* rows;
        int problems;
    };
    LogRecorder recorder;
    // c climbs from index 2 to 0, and a third move up fails and logs a problem. Moving down then
    // returns it to the end, and a final move down fails and logs a second problem. Throughout, c
    // stays selected.
    for (Step s : {Step{true, "a,c,b,d", 0}, Step{true, "c,a,b,d", 0}, Step{true, "c,a,b,d", 1},
                   Step{false, "a,c,b,d", 1}, Step{false, "a,b,c,d", 1}, Step{false, "a,b,d,c", 1},
                   Step{false, "a,b,d,c", 2}}) {
        if (s.up)
            guiMoveRowUp(top, "List");
        else
            guiMoveRowDown(top, "List");
        EXPECT_EQ(rows("List"), s.rows);
        EXPECT_STREQ(guiGetValue(top, "List"), "c") << "the moved row stays selected";
        EXPECT_EQ(loggedUneProblems(), s.problems);
    }
    fill(model("Tree"), "s(x,y,z),t");
    guiSetValue(top, "Tree", "s:z");
    // In a tree, the moves stay among the row's siblings: z climbs within s, and t is untouched.
    guiMoveRowUp(top, "Tree");
    guiMoveRowUp(top, "Tree");
    EXPECT_EQ(rows("Tree"), "s(z,x,y),t");
    EXPECT_STREQ(guiGetValue(top, "Tree"), "s:z");
    guiMoveRowDown(top, "Tree");
    EXPECT_EQ(rows("Tree"), "s(x,z,y),t");
    // With nothing selected, both the move up and the move down log a problem, bringing the count
    // from 2 to 4.
    gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(view("Tree")));
    guiMoveRowUp(top, "Tree");
    guiMoveRowDown(top, "Tree");
    EXPECT_EQ(loggedUneProblems(), 4);
}

TEST_F(TreeForm, RemoveSelectedRowSelectsByCode) {
    // The cases show each code's choice. NEXT takes the following sibling, or nothing at the end.
    // PREVIOUS takes the preceding sibling, or nothing at the start. PARENT takes the parent, or
    // nothing at the top level. NEAREST tries next, then previous, then parent.
    struct Case {
        const char* view;
        const char* rows;
        const char* select;
        RowRemoveSelect code;
        const char* rowsAfter;
        const char* selectedAfter; // a value text, "" for nothing
    };
    const std::vector<Case> cases = {
        {"List", "a,b,c", "b", ROW_REMOVE_SELECT_NEXT, "a,c", "c"},
        {"List", "a,b,c", "c", ROW_REMOVE_SELECT_NEXT, "a,b", ""},
        {"List", "a,b,c", "b", ROW_REMOVE_SELECT_PREVIOUS, "a,c", "a"},
        {"List", "a,b,c", "a", ROW_REMOVE_SELECT_PREVIOUS, "b,c", ""},
        {"List", "a,b,c", "b", ROW_REMOVE_SELECT_PARENT, "a,c", ""},
        {"List", "a,b,c", "b", ROW_REMOVE_SELECT_NEAREST, "a,c", "c"},
        // The last row of a list: the new last row.
        {"List", "a,b,c", "c", ROW_REMOVE_SELECT_NEAREST, "a,b", "b"},
        {"List", "a", "a", ROW_REMOVE_SELECT_NEAREST, "", ""},
        {"Tree", "s(x,y),t", "s:x", ROW_REMOVE_SELECT_PARENT, "s(y),t", "s"},
        {"Tree", "s(x,y),t", "s:y", ROW_REMOVE_SELECT_NEAREST, "s(x),t", "s:x"},
        // The only child of a server row: the server row.
        {"Tree", "s(x),t", "s:x", ROW_REMOVE_SELECT_NEAREST, "s,t", "s"},
        {"Tree", "s(x),t", "s", ROW_REMOVE_SELECT_PARENT, "t", ""},
        {"Tree", "s(x),t", "t", ROW_REMOVE_SELECT_NEAREST, "s(x)", "s"},
        // The only top-level row: nothing.
        {"Tree", "s(x)", "s", ROW_REMOVE_SELECT_NEAREST, "", ""},
    };
    for (const Case& c : cases) {
        // Cases reuse the same views, so each case starts from an empty one.
        guiClearList(top, c.view);
        fill(model(c.view), c.rows);
        guiSetValue(top, c.view, c.select);
        // Checked before the removal, so a failed selection is not mistaken for a wrong removal
        // result.
        ASSERT_STREQ(guiGetValue(top, c.view), c.select);
        guiRemoveSelectedRow(top, c.view, c.code);
        EXPECT_EQ(rows(c.view), c.rowsAfter) << c.rows << " without " << c.select;
        EXPECT_STREQ(guiGetValue(top, c.view), c.selectedAfter)
            << c.rows << " without " << c.select << " by " << c.code;
    }
    LogRecorder recorder;
    // Other has nothing selected; the call logs one problem.
    guiRemoveSelectedRow(top, "Other", ROW_REMOVE_SELECT_NEXT);
    EXPECT_EQ(loggedUneProblems(), 1);
}

// Deferred cursor changes ------------------------------------------------------------------------

// Counts cursor changes of a view and records the order of changes across views.
struct CursorLog {
    // The widget name of each view whose cursor-changed fires, in firing order; the tests expect
    // the registered names here.
    std::vector<std::string> order;
    static void onCursorChanged(GtkTreeView* view, gpointer self) {
        static_cast<CursorLog*>(self)->order.push_back(gtk_widget_get_name(GTK_WIDGET(view)));
    }
    void watch(GtkTreeView* view) {
        // The log is passed as the signal's data, so every watched view appends to the same order.
        g_signal_connect(view, "cursor-changed", G_CALLBACK(onCursorChanged), this);
    }
};

TEST_F(TreeForm, LaterRunsFromTheIdleCallAtPriority200) {
    fill(model("Tree"), "s(a,b),t");
    TreePathOwner b(pathOf("0:1")), s(pathOf("0"));
    // The expansion happens at once; the cursor waits for the idle call, so nothing is selected
    // yet.
    treeViewSetCursorLater(top, "Tree", b.get(), -1, 0, 1);
    // Expanded at once, the cursor only later: after idle calls of higher priority added later,
    // before those of lower priority.
    EXPECT_TRUE(gtk_tree_view_row_expanded(view("Tree"), s.get()));
    EXPECT_EQ(selected("Tree"), "none");
    std::string seenAt150, seenAt250;
    // Idle data for the probes: the fixture, to read the selection, and where to store what was
    // seen. Both live on the stack until runUntil returns.
    struct Probe {
        TreeForm* form;
        std::string* seen;
    } high{this, &seenAt150}, low{this, &seenAt250};
    auto probe = [](gpointer p) -> gboolean {
        auto* probe = static_cast<Probe*>(p);
        *probe->seen = probe->form->selected("Tree");
        // Returning FALSE removes each probe after one run.
        return FALSE;
    };
    // GLib runs lower priority numbers first. The probe at 150 runs before the deferred call at
    // 200 and still sees "none"; the probe at 250 runs after it and sees 0:1.
    g_idle_add_full(150, probe, &high, nullptr);
    g_idle_add_full(250, probe, &low, nullptr);
    // Waits until the low-priority probe has stored its text, which can only happen after the
    // priority-200 call ran.
    ASSERT_TRUE(guitest::runUntil([&] { return !seenAt250.empty(); }));
    EXPECT_EQ(seenAt150, "none");
    EXPECT_EQ(seenAt250, "0:1");
}

TEST_F(TreeForm, LaterTwiceForOneViewAppliesTheSecondOnce) {
    fill(model("List"), "a,b,c,d");
    CursorLog log;
    log.watch(view("List"));
    TreePathOwner one(pathOf("1")), three(pathOf("3"));
    treeViewSetCursorLater(top, "List", one.get(), -1, 0, 0);
    // The second request replaces the first for the same view. Only row 3, "d", is applied, and
    // cursor-changed fires once.
    treeViewSetCursorLater(top, "List", three.get(), -1, 0, 0);
    guitest::settle();
    EXPECT_STREQ(guiGetValue(top, "List"), "d");
    EXPECT_EQ(log.order, std::vector<std::string>{"List"});
}

TEST_F(TreeForm, LaterDroppedWhenTheUserMovedOn) {
    fill(model("List"), "a,b,c,d");
    guiSetValue(top, "List", "a");
    TreePathOwner three(pathOf("3"));
    treeViewSetCursorLater(top, "List", three.get(), -1, 0, 0);
    guiSetValue(top, "List", "b"); // processes what is pending first: not yet the idle call
    EXPECT_STREQ(guiGetValue(top, "List"), "b");
    // The deferred change finds the selection differs from the one at request time, so the change
    // is dropped and "b" stays selected.
    guitest::settle();
    EXPECT_STREQ(guiGetValue(top, "List"), "b");

    // Nothing selected then and now counts as unchanged.
    gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(view("List")));
    // Nothing was selected at request time and nothing is selected when it runs, so the change is
    // applied and row 3 becomes "d".
    treeViewSetCursorLater(top, "List", three.get(), -1, 0, 0);
    guitest::settle();
    EXPECT_STREQ(guiGetValue(top, "List"), "d");
}

TEST_F(TreeForm, LaterForThreeViewsInOrder) {
    for (const char* name : {"List", "Other", "Third"})
        fill(model(name), "a,b");
    CursorLog log;
    for (const char* name : {"List", "Other", "Third"})
        log.watch(view(name));
    TreePathOwner one(pathOf("1"));
    // The requests go out in an order different from the views' creation order; they are applied
    // in request order.
    for (const char* name : {"Third", "List", "Other"})
        treeViewSetCursorLater(top, name, one.get(), -1, 0, 0);
    guitest::settle();
    EXPECT_EQ(log.order, (std::vector<std::string>{"Third", "List", "Other"}));
    for (const char* name : {"List", "Other", "Third"})
        EXPECT_STREQ(guiGetValue(top, name), "b") << name;
}

// Two windows of one form have views of the same name: a change for one does not take the other's
// place, and a window destroyed before the idle call drops its change.
TEST_F(TreeForm, LaterKeptApartPerWindowAndDroppedWithIt) {
    GtkWidget* second = makeWindow();
    GtkWidget* third = makeWindow();
    for (GtkWidget* window : {top, second, third})
        fill(gtk_tree_view_get_model(GTK_TREE_VIEW(guiFindWidget(window, "List"))), "a,b,c");
    TreePathOwner one(pathOf("1")), two(pathOf("2"));
    // The same view name in three windows: top asks for row 1, second and third for row 2.
    treeViewSetCursorLater(top, "List", one.get(), -1, 0, 0);
    treeViewSetCursorLater(second, "List", two.get(), -1, 0, 0);
    treeViewSetCursorLater(third, "List", two.get(), -1, 0, 0);
    // third is destroyed before the idle call runs, so its request is dropped and the others still
    // land on their own windows.
    gtk_widget_destroy(third);
    guitest::settle();
    EXPECT_STREQ(guiGetValue(top, "List"), "b");
    EXPECT_STREQ(guiGetValue(second, "List"), "c");
    // second is the test's own window and is destroyed here; top belongs to the fixture.
    gtk_widget_destroy(second);
}

// The menu tree ----------------------------------------------------------------------------------

struct Asked {
    std::string previous, path;
};
// The callbacks receive only the tree and paths, so what they record and how they answer lives at
// file scope. MenuTreeForm::SetUp resets it for each test.
std::vector<Asked> asked;
bool veto;
int vetoKind = -1; // with veto set: rows of this kind are refused, every row for -1

// Records both paths, then answers. Without veto, every row is accepted. With vetoKind -1, every
// row is refused. Otherwise, rows of any other kind are accepted. For example, with vetoKind
// MENU_ROW_SCREEN, path 1:0 (the screen "main") is refused, and path 1 (server host:1) is
// accepted.
int onSelect(MenuTree* tree, GtkTreePath* previous, GtkTreePath* path) {
    asked.push_back({pathText(previous), pathText(path)});
    if (!veto)
        return 1;
    return vetoKind >= 0 && menuTreeGetKind(tree, path) != vetoKind;
}

struct Renamed {
    std::string oldName, newName, path;
};
std::vector<Renamed> renamed;
int acceptRename = 1;

// Records the rename and answers with acceptRename: 1 keeps the new name, 0 leaves the old one.
int onRename(MenuTree*, const char* oldName, const char* newName, GtkTreePath* path) {
    renamed.push_back({oldName, newName, pathText(path)});
    return acceptRename;
}

class MenuTreeForm : public TreeForm {
  protected:
    void SetUp() override {
        TreeForm::SetUp();
        // Reset so one test's vetoes or refusals do not carry into the next.
        asked.clear();
        renamed.clear();
        veto = false;
        vetoKind = -1;
        acceptRename = 1;
        // Returns null on success and error text otherwise, as the unknown-view case in
        // ColumnsAndModel shows.
        ASSERT_EQ(menuTreeCreate(top, "Menu", onSelect, onRename, &tree), nullptr);
        ASSERT_NE(tree, nullptr);
        // host:0 with screens left and right, then host:1 with screen main.
        menuTreeAddRow(tree, "host:0", MENU_ROW_SERVER, nullptr, nullptr);
        TreePathOwner server(pathOf("0"));
        menuTreeAddRow(tree, "left", MENU_ROW_SCREEN, server.get(), nullptr);
        GtkTreePath* right = nullptr;
        // The out parameter receives the new row's path, which the caller frees.
        menuTreeAddRow(tree, "right", MENU_ROW_SCREEN, server.get(), &right);
        EXPECT_EQ(pathText(right), "0:1");
        gtk_tree_path_free(right);
        menuTreeAddRow(tree, "host:1", MENU_ROW_SERVER, nullptr, nullptr);
        TreePathOwner second(pathOf("1"));
        menuTreeAddRow(tree, "main", MENU_ROW_SCREEN, second.get(), nullptr);
        // Every row is expanded so that child rows are shown before the tests select or collapse
        // them.
        treeViewExpandAll(top, "Menu");
        guitest::settle();
    }
    void TearDown() override {
        // tree is null here when a test already freed the record itself and cleared the pointer.
        menuTreeFree(tree);
        TreeForm::TearDown();
    }
    // The path the record keeps as the accepted selection, or "none".
    std::string remembered() { return pathText(menuTreeSelectedPath(tree)); }

    MenuTree* tree = nullptr;
};

TEST_F(MenuTreeForm, ColumnsAndModel) {
    GtkTreeModel* store = menuTreeModel(tree);
    ASSERT_TRUE(GTK_IS_TREE_STORE(store));
    EXPECT_EQ(gtk_tree_view_get_model(view("Menu")), store);
    ASSERT_EQ(gtk_tree_model_get_n_columns(store), 5);
    // Column types in model order: string, pixbuf, boolean, int, pointer.
    const GType types[] = {G_TYPE_STRING, GDK_TYPE_PIXBUF, G_TYPE_BOOLEAN, G_TYPE_INT,
                           G_TYPE_POINTER};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(gtk_tree_model_get_column_type(store, i), types[i]) << i;
    GList* columns = gtk_tree_view_get_columns(view("Menu"));
    // A single column holds an icon cell followed by a text cell; edit below relies on the text
    // cell being second.
    ASSERT_EQ(g_list_length(columns), 1u);
    auto* column = GTK_TREE_VIEW_COLUMN(columns->data);
    g_list_free(columns);
    EXPECT_STREQ(gtk_tree_view_column_get_title(column), "Menu");
    EXPECT_EQ(gtk_tree_view_column_get_sizing(column), GTK_TREE_VIEW_COLUMN_AUTOSIZE);
    GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
    ASSERT_EQ(g_list_length(cells), 2u);
    EXPECT_TRUE(GTK_IS_CELL_RENDERER_PIXBUF(cells->data));
    EXPECT_TRUE(GTK_IS_CELL_RENDERER_TEXT(cells->next->data));
    g_list_free(cells);
    EXPECT_EQ(rowsText(store), "host:0(left,right),host:1(main)");
    EXPECT_EQ(menuTreeView(tree), GTK_WIDGET(view("Menu")));
    EXPECT_EQ(menuTreeToplevel(tree), top);
    EXPECT_STREQ(menuTreeName(tree), "Menu");
    EXPECT_EQ(remembered(), "none");

    MenuTree* none = nullptr;
    // An unknown view name yields error text, and the out pointer stays null.
    EXPECT_NE(menuTreeCreate(top, "NoView", onSelect, nullptr, &none), nullptr);
    EXPECT_EQ(none, nullptr);
}

TEST_F(MenuTreeForm, RowColumns) {
    TreePathOwner server(pathOf("0")), screen(pathOf("0:1")), missing(pathOf("4"));
    EXPECT_EQ(menuTreeGetKind(tree, server.get()), MENU_ROW_SERVER);
    EXPECT_EQ(menuTreeGetKind(tree, screen.get()), MENU_ROW_SCREEN);
    EXPECT_EQ(menuTreeGetEditable(tree, screen.get()), 0);
    menuTreeSetEditable(tree, screen.get(), 1);
    EXPECT_EQ(menuTreeGetEditable(tree, screen.get()), 1);
    int record = 0;
    // A row's record starts out null until one is set.
    EXPECT_EQ(menuTreeGetRecord(tree, screen.get()), nullptr);
    menuTreeSetRecord(tree, screen.get(), &record);
    EXPECT_EQ(menuTreeGetRecord(tree, screen.get()), &record);
    menuTreeSetKind(tree, screen.get(), MENU_ROW_SERVER);
    EXPECT_EQ(menuTreeGetKind(tree, screen.get()), MENU_ROW_SERVER);
    menuTreeSetName(tree, screen.get(), "renamed");
    // The name comes back as a copy that the caller releases with g_free.
    char* name = menuTreeGetName(tree, screen.get());
    EXPECT_STREQ(name, "renamed");
    g_free(name);

    // An icon from the toolkit's inline format, and taken away again.
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 4, 3);
    gdk_pixbuf_fill(picture, 0xff0000ff);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GdkPixdata pixdata;
    // The pixbuf is turned into the serialized pixdata stream that menuTreeSetIcon takes. The
    // deprecated calls are bracketed so their warnings are silenced.
    gpointer pixels = gdk_pixdata_from_pixbuf(&pixdata, picture, FALSE);
    guint length = 0;
    guint8* stream = gdk_pixdata_serialize(&pixdata, &length);
    G_GNUC_END_IGNORE_DEPRECATIONS
    menuTreeSetIcon(tree, server.get(), stream);
    GValue value = G_VALUE_INIT;
    // The column is copied into an initialized GValue and the call returns 1; the value is unset
    // before it is reused.
    ASSERT_EQ(menuTreeGetColumn(tree, server.get(), MENU_COLUMN_ICON, &value), 1);
    auto* icon = GDK_PIXBUF(g_value_get_object(&value));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 4);
    EXPECT_EQ(gdk_pixbuf_get_height(icon), 3);
    EXPECT_EQ(gdk_pixbuf_get_pixels(icon)[0], 0xff);
    g_value_unset(&value);
    // A null stream clears the icon, leaving a null object in the column.
    menuTreeSetIcon(tree, server.get(), nullptr);
    ASSERT_EQ(menuTreeGetColumn(tree, server.get(), MENU_COLUMN_ICON, &value), 1);
    EXPECT_EQ(g_value_get_object(&value), nullptr);
    g_value_unset(&value);
    g_free(stream);
    g_free(pixels);
    g_object_unref(picture);

    LogRecorder recorder;
    // The missing row is tried twice and column 9 once, for three logged problems in all.
    EXPECT_EQ(menuTreeGetColumn(tree, missing.get(), MENU_COLUMN_NAME, &value), 0);
    EXPECT_EQ(menuTreeGetName(tree, missing.get()), nullptr);
    EXPECT_EQ(menuTreeGetColumn(tree, server.get(), 9, &value), 0);
    EXPECT_EQ(loggedUneProblems(), 3);
}

TEST_F(MenuTreeForm, FindKind) {
    // The first top-level row of the kind is returned.
    TreePathOwner found(menuTreeFindKind(tree, MENU_ROW_SERVER));
    EXPECT_EQ(pathText(found.get()), "0");
    // No top-level screen row: the last row.
    found.reset(menuTreeFindKind(tree, MENU_ROW_SCREEN));
    EXPECT_EQ(pathText(found.get()), "1");
    TreePathOwner second(pathOf("1"));
    menuTreeSetKind(tree, second.get(), MENU_ROW_SCREEN);
    menuTreeAddRow(tree, "host:2", MENU_ROW_SERVER, nullptr, nullptr);
    // Row 1 is now the first top-level screen row, so the added host:2 does not change the answer.
    found.reset(menuTreeFindKind(tree, MENU_ROW_SCREEN));
    EXPECT_EQ(pathText(found.get()), "1");
    menuTreeClear(tree);
    EXPECT_EQ(menuTreeFindKind(tree, MENU_ROW_SERVER), nullptr);
}

TEST_F(MenuTreeForm, SelectionAskedAndRemembered) {
    // Values separate levels with ':', so a ':' inside a name is escaped as "\\:". This value is
    // the row "left" under "host:0", at path 0:0.
    guiSetValue(top, "Menu", "host\\:0:left");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].previous, "none");
    EXPECT_EQ(asked[0].path, "0:0");
    EXPECT_EQ(remembered(), "0:0");
    guiSetValue(top, "Menu", "host\\:1");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].previous, "0:0");
    EXPECT_EQ(asked[1].path, "1");
    EXPECT_EQ(remembered(), "1");
    // The same row again asks nothing.
    guiSetValue(top, "Menu", "host\\:1");
    EXPECT_EQ(asked.size(), 2u);

    // Asks again about the remembered row, reporting the previous row as none.
    menuTreeNotifyReset(tree);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[2].previous, "none");
    EXPECT_EQ(asked[2].path, "1");

    // While notifying is disabled, a new selection is still remembered but nobody is asked.
    menuTreeDisableNotify(tree);
    guiSetValue(top, "Menu", "host\\:0:right");
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_EQ(remembered(), "0:1");
    menuTreeEnableNotify(tree);
    guiSetValue(top, "Menu", "host\\:0");
    EXPECT_EQ(asked.size(), 4u);
}

TEST_F(MenuTreeForm, VetoKeepsThePreviousRow) {
    guiSetValue(top, "Menu", "host\\:0");
    asked.clear();
    veto = true;
    vetoKind = MENU_ROW_SCREEN;
    // The screen row is refused. The selection returns to host:0, and that return asks nothing
    // more.
    guiSetValue(top, "Menu", "host\\:1:main");
    ASSERT_EQ(asked.size(), 1u) << "asked once";
    EXPECT_EQ(asked[0].previous, "0");
    EXPECT_EQ(asked[0].path, "1:0");
    EXPECT_STREQ(guiGetValue(top, "Menu"), "host\\:0");
    EXPECT_EQ(remembered(), "0");
    // A server row is accepted.
    guiSetValue(top, "Menu", "host\\:1");
    EXPECT_EQ(remembered(), "1");
    EXPECT_EQ(asked.size(), 2u);
}

TEST_F(MenuTreeForm, VetoWithNothingRememberedLeavesTheRowSelected) {
    veto = true;
    // With nothing remembered there is no row to go back to, so the refused row stays selected but
    // is not remembered.
    guiSetValue(top, "Menu", "host\\:0:left");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_STREQ(guiGetValue(top, "Menu"), "host\\:0:left");
    EXPECT_EQ(remembered(), "none");
}

TEST_F(MenuTreeForm, CollapseSelectsTheCollapsedRow) {
    guiSetValue(top, "Menu", "host\\:0:right");
    asked.clear();
    TreePathOwner server(pathOf("0"));
    // Collapsing the server of the selected row moves the selection to that server, asking once.
    gtk_tree_view_collapse_row(view("Menu"), server.get());
    guitest::settle();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].previous, "0:1");
    EXPECT_EQ(asked[0].path, "0");
    EXPECT_STREQ(guiGetValue(top, "Menu"), "host\\:0");
    EXPECT_EQ(remembered(), "0");
    // Collapsing another server leaves the selection alone.
    TreePathOwner second(pathOf("1"));
    gtk_tree_view_collapse_row(view("Menu"), second.get());
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(remembered(), "0");
}

// The text cell's "edited" signal, as the cell editor emits it.
void edit(MenuTree* tree, const char* path, const char* text) {
    // Emits "edited" on the second cell of the single column, the text cell, with the path text
    // and the new text, as the cell editor would.
    GList* columns = gtk_tree_view_get_columns(GTK_TREE_VIEW(menuTreeView(tree)));
    GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(columns->data));
    g_signal_emit_by_name(cells->next->data, "edited", path, text);
    g_list_free(cells);
    g_list_free(columns);
}

TEST_F(MenuTreeForm, RenameAcceptedOrRefused) {
    guiSetValue(top, "Menu", "host\\:0:left");
    edit(tree, "0:0", "west");
    ASSERT_EQ(renamed.size(), 1u);
    EXPECT_EQ(renamed[0].oldName, "left");
    EXPECT_EQ(renamed[0].newName, "west");
    EXPECT_EQ(renamed[0].path, "0:0");
    EXPECT_EQ(rowsText(menuTreeModel(tree)), "host:0(west,right),host:1(main)");
    EXPECT_EQ(remembered(), "0:0");

    acceptRename = 0;
    // A refused rename keeps the old name and also clears both the remembered row and the view's
    // selection.
    edit(tree, "0:0", "east");
    EXPECT_EQ(rowsText(menuTreeModel(tree)), "host:0(west,right),host:1(main)");
    EXPECT_EQ(remembered(), "none");
    EXPECT_STREQ(guiGetValue(top, "Menu"), "");

    // A path that names no row still reaches the callback, as the second recorded rename.
    edit(tree, "7:7", "nowhere");
    EXPECT_EQ(renamed.size(), 2u);
    // Without a rename callback, an edit changes nothing.
    menuTreeSetRenameCallback(tree, nullptr);
    edit(tree, "0:0", "ignored");
    EXPECT_EQ(rowsText(menuTreeModel(tree)), "host:0(west,right),host:1(main)");
}

TEST_F(MenuTreeForm, MovesKeepTheRememberedRow) {
    guiSetValue(top, "Menu", "host\\:1");
    asked.clear();
    // The server moves together with its children. The remembered path follows it from 1 to 0, and
    // the move asks nothing.
    menuTreeMoveUp(tree);
    EXPECT_EQ(rowsText(menuTreeModel(tree)), "host:1(main),host:0(left,right)");
    EXPECT_EQ(remembered(), "0");
    EXPECT_STREQ(guiGetValue(top, "Menu"), "host\\:1");
    menuTreeMoveDown(tree);
    EXPECT_EQ(rowsText(menuTreeModel(tree)), "host:0(left,right),host:1(main)");
    EXPECT_EQ(remembered(), "1");
    EXPECT_TRUE(asked.empty());
    LogRecorder recorder;
    // Moving the last row down fails and logs a problem; moving the first row up, further on, logs
    // the second.
    menuTreeMoveDown(tree);
    EXPECT_EQ(loggedUneProblems(), 1);
    EXPECT_EQ(remembered(), "1");
    guiSetValue(top, "Menu", "host\\:0");
    menuTreeMoveUp(tree);
    EXPECT_EQ(loggedUneProblems(), 2);
    EXPECT_EQ(rowsText(menuTreeModel(tree)), "host:0(left,right),host:1(main)");
}

TEST_F(MenuTreeForm, RemoveUnselectClearAndSelectFirst) {
    guiSetValue(top, "Menu", "host\\:0:right");
    asked.clear();
    // NEAREST picks left, the previous sibling. The ask reports its previous row as none.
    menuTreeRemoveSelected(tree, ROW_REMOVE_SELECT_NEAREST);
    EXPECT_EQ(rowsText(menuTreeModel(tree)), "host:0(left),host:1(main)");
    EXPECT_EQ(remembered(), "0:0");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].previous, "none");

    menuTreeUnselect(tree);
    EXPECT_EQ(remembered(), "none");
    EXPECT_STREQ(guiGetValue(top, "Menu"), "");

    // With nothing remembered, there is no row to rename.
    menuTreeSetSelectedName(tree, "ignored"); // nothing remembered
    menuTreeSelectFirst(tree);
    EXPECT_EQ(remembered(), "0");
    EXPECT_STREQ(guiGetValue(top, "Menu"), "host\\:0");
    // Renames the remembered row, which is host:0 after menuTreeSelectFirst; its children are
    // kept.
    menuTreeSetSelectedName(tree, "host:9");
    EXPECT_EQ(rowsText(menuTreeModel(tree)), "host:9(left),host:1(main)");

    menuTreeClear(tree);
    EXPECT_EQ(rowsText(menuTreeModel(tree)), "");
    EXPECT_EQ(remembered(), "none");
}

// Freed while its view lives on, the record is no longer called; freed after its window, it
// touches nothing of it.
TEST_F(MenuTreeForm, FreedRecordLeavesTheViewAlone) {
    // After the free, the view keeps its model and rows. Selecting a new row works and asks no
    // callback.
    menuTreeFree(tree);
    tree = nullptr;
    GtkTreeStore* store = GTK_TREE_STORE(gtk_tree_view_get_model(view("Menu")));
    gtk_tree_store_insert_with_values(store, nullptr, nullptr, -1, 0, "again", -1);
    guiSetValue(top, "Menu", "again");
    EXPECT_STREQ(guiGetValue(top, "Menu"), "again");
    EXPECT_TRUE(asked.empty());

    GtkWidget* other = makeWindow();
    MenuTree* second = nullptr;
    ASSERT_EQ(menuTreeCreate(other, "Menu", onSelect, nullptr, &second), nullptr);
    menuTreeAddRow(second, "x", MENU_ROW_SERVER, nullptr, nullptr);
    // The window goes first; the record then reports no view, and it is freed afterwards.
    gtk_widget_destroy(other);
    guitest::settle();
    EXPECT_EQ(menuTreeView(second), nullptr);
    menuTreeFree(second);
}

TEST_F(MenuTreeForm, Screenshot) {
    guiSetValue(top, "Menu", "host\\:0:right");
    fill(model("List"), "alpha,beta,gamma");
    guiSetValue(top, "List", "beta");
    guitest::settle();
    // Only a non-empty result is checked, with both views holding a selection.
    EXPECT_FALSE(guitest::saveScreenshot(top, "trees-menu").empty());
}

} // namespace
