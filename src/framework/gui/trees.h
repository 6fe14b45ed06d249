// Rows of named list and tree views (append, insert, remove, move up and down, the cursor now and
// from an idle call) and the MenuTree: a controller over one tree view that remembers the selected
// row, lets its owner veto a change of selection, keeps a row selected when its parent collapses,
// and keeps per row a name, an icon, an editable flag, a kind and a record.
#pragma once

#include <gtk/gtk.h>

#include <memory>

// Frees a GtkTreePath; the deleter of TreePathOwner.
struct TreePathFree {
    void operator()(GtkTreePath* path) const { gtk_tree_path_free(path); }
};
// A new path of a row, freed with its owner.
using TreePathOwner = std::unique_ptr<GtkTreePath, TreePathFree>;

// The path of the selected row of the named view (new), or null.
GtkTreePath* treeViewSelectedPath(GtkWidget* top, const char* name);
// Appends an empty row at the end of the list, or of parent's children in a tree store (null
// parent: the top level); the model and the new row in *model and *row. 1, or 0 when the view or
// the parent is missing (a potential problem).
int treeViewAppend(GtkWidget* top, const char* name, GtkTreePath* parent, GtkTreeModel** model,
                   GtkTreeIter* row);
// Inserts an empty row right after sibling, or as the first row (under parent in a tree store)
// without one. 1, or 0 when the view or a path is missing (a potential problem).
int treeViewInsertAfter(GtkWidget* top, const char* name, GtkTreePath* parent, GtkTreePath* sibling,
                        GtkTreeModel** model, GtkTreeIter* row);
// Removes a row of the view's list or tree store.
void treeViewRemove(GtkWidget* top, const char* name, GtkTreeIter* row);
// Removes the children of the row at path, or every row without a path.
void treeViewClearChildren(GtkWidget* top, const char* name, GtkTreePath* path);
// Expands every row.
void treeViewExpandAll(GtkWidget* top, const char* name);
// Scrolls so that the cursor row stands in the vertical middle; no cursor is a potential problem.
void treeViewScrollToCursor(GtkWidget* top, const char* name);
// Moves the cursor and the selection to path when it exists (expanding the rows above it first
// when expand is set), on column (negative: none), editing when startEditing is set; scrolls there.
void treeViewSetCursor(GtkWidget* top, const char* name, GtkTreePath* path, int column,
                       int startEditing, int expand);
// The same from an idle call at priority 200, and only when the selection is still the one of
// now; the expanding happens at once. A second change for the same view before the idle call
// replaces the first one's target.
void treeViewSetCursorLater(GtkWidget* top, const char* name, GtkTreePath* path, int column,
                            int startEditing, int expand);
// The idle call of the deferred changes, oldest first; 1 while changes remain.
int treeViewOnIdleSetCursor(void* data);

// 1 when the selected row is the first of its level; 0 also without a selection.
int guiIsFirstRowSelected(GtkWidget* top, const char* name);
// 1 when the selected row has no next sibling; 0 also without a selection.
int guiIsLastRowSelected(GtkWidget* top, const char* name);
// Moves the selected row before its previous sibling and scrolls to it; without either, a
// potential problem.
void guiMoveRowUp(GtkWidget* top, const char* name);
// Moves the selected row after its next sibling and scrolls to it; without either, a potential
// problem.
void guiMoveRowDown(GtkWidget* top, const char* name);

// The row guiRemoveSelectedRow selects afterwards.
enum RowRemoveSelect : int {
    ROW_REMOVE_SELECT_NEXT = 1,
    ROW_REMOVE_SELECT_PREVIOUS = 2,
    ROW_REMOVE_SELECT_PARENT = 3,
    ROW_REMOVE_SELECT_NEAREST = 4, // the next, else the previous, else the parent
};
// Removes the selected row and puts the cursor on the row the code names (nothing selected
// without one); without a selection a potential problem.
void guiRemoveSelectedRow(GtkWidget* top, const char* name, RowRemoveSelect code);

// What a menu tree's row stands for (column 3).
enum MenuRowKind : int {
    MENU_ROW_SCREEN = 0,
    MENU_ROW_SERVER = 1,
};

// The columns of a menu tree's store.
enum MenuTreeColumn : int {
    MENU_COLUMN_NAME = 0,     // string, shown as the text
    MENU_COLUMN_ICON = 1,     // pixbuf
    MENU_COLUMN_EDITABLE = 2, // boolean: the text can be edited in place
    MENU_COLUMN_KIND = 3,     // int, a MenuRowKind
    MENU_COLUMN_RECORD = 4,   // pointer to the row's record, not owned
};

struct MenuTree;
// Asked before the selection moves from previous (may be null) to path; 0 vetoes.
using MenuTreeSelectionCallback = int (*)(MenuTree* tree, GtkTreePath* previous, GtkTreePath* path);
// Asked before a row edited in place takes newName; 0 refuses.
using MenuTreeRenameCallback = int (*)(MenuTree* tree, const char* oldName, const char* newName,
                                       GtkTreePath* path);

// A controller over one tree view, owned by its creator until menuTreeFree.
struct MenuTree {
    GtkWidget* view = nullptr;
    GtkTreePath* selectedPath = nullptr; // the remembered selected row, owned; null at first
    GtkTreeModel* model = nullptr;       // the view's tree store
    GtkWidget* top = nullptr;            // the form's top-level window
    char* name = nullptr;                // the view's widget name, a copy
    int notify = 1;                      // 1: the selection callback is asked
    MenuTreeSelectionCallback selectionCallback = nullptr;
    MenuTreeRenameCallback renameCallback = nullptr;
};

// The record for the named view of top, its signals connected; null when out of memory or the
// view is missing (a potential problem).
MenuTree* menuTreeNew(GtkWidget* top, const char* viewName);
// The record with its "Menu" column and five-column tree store in *tree. Null, or an error text.
const char* menuTreeCreate(GtkWidget* top, const char* viewName,
                           MenuTreeSelectionCallback selectionCallback,
                           MenuTreeRenameCallback renameCallback, MenuTree** tree);
// Appends a row named name of kind, not editable, below parent (null: top level); its path (new)
// in *path when given.
void menuTreeAddRow(MenuTree* tree, const char* name, MenuRowKind kind, GtkTreePath* parent,
                    GtkTreePath** path);
// Sets the row's icon from image data in the toolkit's inline format (null: no icon).
void menuTreeSetIcon(MenuTree* tree, GtkTreePath* path, const guint8* inlineData);
void menuTreeSetRecord(MenuTree* tree, GtkTreePath* path, void* record);
void* menuTreeGetRecord(MenuTree* tree, GtkTreePath* path);
MenuRowKind menuTreeGetKind(MenuTree* tree, GtkTreePath* path);
void menuTreeSetKind(MenuTree* tree, GtkTreePath* path, MenuRowKind kind);
void menuTreeSetName(MenuTree* tree, GtkTreePath* path, const char* name);
// The row's name, a new copy (g_free), or null.
char* menuTreeGetName(MenuTree* tree, GtkTreePath* path);
void menuTreeSetEditable(MenuTree* tree, GtkTreePath* path, int editable);
int menuTreeGetEditable(MenuTree* tree, GtkTreePath* path);
// Column 0 of the remembered row.
void menuTreeSetSelectedName(MenuTree* tree, const char* name);
// Any column of the row at path into value (unset before); 0 and a potential problem for a path
// that is no row.
int menuTreeGetColumn(MenuTree* tree, GtkTreePath* path, int column, GValue* value);
// The first top-level row of kind, else the last row (new path); null for an empty tree.
GtkTreePath* menuTreeFindKind(MenuTree* tree, MenuRowKind kind);

GtkWidget* menuTreeToplevel(MenuTree* tree);
const char* menuTreeName(MenuTree* tree);
GtkWidget* menuTreeView(MenuTree* tree);
GtkTreeModel* menuTreeModel(MenuTree* tree);
// The remembered path, still the record's.
GtkTreePath* menuTreeSelectedPath(MenuTree* tree);
void menuTreeSetModel(MenuTree* tree, GtkTreeModel* model);
void menuTreeSetSelectionCallback(MenuTree* tree, MenuTreeSelectionCallback callback);
void menuTreeSetRenameCallback(MenuTree* tree, MenuTreeRenameCallback callback);
// Appends the "Menu" column (icon and editable text) to the view.
void menuTreeAppendColumn(MenuTree* tree);

// Switch the asking of the selection callback off and on.
void menuTreeDisableNotify(MenuTree* tree);
void menuTreeEnableNotify(MenuTree* tree);
// Calls the selection callback with no previous path and the remembered one.
void menuTreeNotifyReset(MenuTree* tree);
// Forgets the remembered row and unselects every row.
void menuTreeUnselect(MenuTree* tree);
// Forgets the remembered row and removes the selected one (guiRemoveSelectedRow).
void menuTreeRemoveSelected(MenuTree* tree, RowRemoveSelect code);
// Forgets the remembered row and removes every row.
void menuTreeClear(MenuTree* tree);
// Clears the tree, disconnects the record from the view and frees it (null is fine).
void menuTreeFree(MenuTree* tree);
// Move the selected row up or down, the remembered path following it.
void menuTreeMoveUp(MenuTree* tree);
void menuTreeMoveDown(MenuTree* tree);
// Selects and remembers the first row.
void menuTreeSelectFirst(MenuTree* tree);

// The handlers the record connects.
void menuTreeOnSelectionChanged(GtkTreeSelection* selection, gpointer tree);
void menuTreeOnRowCollapsed(GtkTreeView* view, GtkTreeIter* row, GtkTreePath* path, gpointer tree);
// "query-tooltip" of the view: a row whose name the view shows cut off has the whole name as its
// tooltip; other rows have none.
gboolean menuTreeOnQueryTooltip(GtkWidget* view, gint x, gint y, gboolean keyboard,
                                GtkTooltip* tooltip, gpointer tree);
void menuTreeOnEdited(GtkCellRendererText* cell, gchar* pathText, gchar* newText, gpointer tree);
