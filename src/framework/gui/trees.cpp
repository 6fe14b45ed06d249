// Tree views, list rows and the menu tree.
#include "framework/gui/trees.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "framework/events.h"
#include "framework/gui/widgets.h"
#include "runtime/logging.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"

namespace {

// Looks the widget up by name under top and returns it only when it is a tree view; a missing
// widget, or one of another type, gives null, which each caller here treats as the failure case.
GtkTreeView* viewOf(GtkWidget* top, const char* name) {
    GtkWidget* widget = guiFindWidget(top, name);
    return widget && GTK_IS_TREE_VIEW(widget) ? GTK_TREE_VIEW(widget) : nullptr;
}

// The view's model when it is a list or tree store, else null.
GtkTreeModel* storeOf(GtkTreeView* view) {
    // A null view passes through as a null model, so storeOf(viewOf(...)) needs only one check.
    // Any other model type is refused, because the row changes below go straight to the store's
    // own functions.
    GtkTreeModel* model = view ? gtk_tree_view_get_model(view) : nullptr;
    return model && (GTK_IS_LIST_STORE(model) || GTK_IS_TREE_STORE(model)) ? model : nullptr;
}

// Two null paths count as equal, and a null path against a non-null one counts as different. This
// lets "nothing selected" be compared like any other path, as the idle cursor change and the
// selection handler do.
bool samePath(GtkTreePath* a, GtkTreePath* b) {
    if (!a || !b)
        return !a && !b;
    return gtk_tree_path_compare(a, b) == 0;
}

// Expands the rows above path so that path can be shown, but not the row itself; a depth-1 path
// has nothing above it. Example: for 2:0:3 a copy moves up to 2:0, and expand_to_path opens 2 and
// 2:0. The copy leaves the caller's path unchanged.
void expandAbove(GtkTreeView* view, GtkTreePath* path) {
    if (gtk_tree_path_get_depth(path) < 2)
        return;
    TreePathOwner parent(gtk_tree_path_copy(path));
    gtk_tree_path_up(parent.get());
    gtk_tree_view_expand_to_path(view, parent.get());
}

// The cursor path from GTK is a new path that is freed here after the scroll, and no cursor is
// logged as a problem. Row alignment 0.5 centres the row vertically; with a null column GTK does
// no horizontal scrolling.
void scrollToCursor(GtkTreeView* view) {
    GtkTreePath* cursor = nullptr;
    gtk_tree_view_get_cursor(view, &cursor, nullptr);
    if (!cursor) {
        LOG_PROBLEM("UNE");
        return;
    }
    gtk_tree_view_scroll_to_cell(view, cursor, nullptr, TRUE, 0.5f, 0.0f);
    gtk_tree_path_free(cursor);
}

// A null path, or a path with no row in the model, does nothing and logs nothing, so a stale path
// never moves the cursor. Expansion comes first so the row is reachable when the cursor lands. A
// column of -1 focuses no column, and startEditing edits the focused column's cell.
void setCursor(GtkTreeView* view, GtkTreePath* path, int column, int startEditing, int expand) {
    if (!path)
        return;
    if (expand)
        expandAbove(view, path);
    GtkTreeModel* model = gtk_tree_view_get_model(view);
    GtkTreeIter row;
    if (!model || !gtk_tree_model_get_iter(model, &row, path))
        return;
    GtkTreeViewColumn* focus = column >= 0 ? gtk_tree_view_get_column(view, column) : nullptr;
    gtk_tree_view_set_cursor(view, path, focus, startEditing ? TRUE : FALSE);
    scrollToCursor(view);
}

// Uses the store type's own remove; any other model keeps the row.
void removeRow(GtkTreeModel* model, GtkTreeIter* row) {
    if (GTK_IS_LIST_STORE(model))
        gtk_list_store_remove(GTK_LIST_STORE(model), row);
    else if (GTK_IS_TREE_STORE(model))
        gtk_tree_store_remove(GTK_TREE_STORE(model), row);
}

// A cursor change waiting for the idle call. The window is watched: one destroyed meanwhile
// drops its changes.
struct CursorChange {
    // The window the change belongs to. The weak pointer set in the constructor nulls this field
    // when the window is destroyed, and the idle call checks for that.
    GtkWidget* top = nullptr;
    std::string name;
    TreePathOwner selected; // what was selected when the change was made
    // The path the cursor goes to. A later request for the same window and view replaces only this
    // path and keeps the older selected path.
    TreePathOwner target;
    // The column to focus, -1 for none, as setCursor takes it.
    int column = -1;
    int startEditing = 0;

    // The window must be alive when the change is made. Registering &top as a weak pointer ties
    // the field to the window's lifetime.
    CursorChange(GtkWidget* window, const char* viewName) : top(window), name(viewName) {
        g_object_add_weak_pointer(G_OBJECT(top), reinterpret_cast<gpointer*>(&top));
    }
    // The weak pointer is removed only while the window lives; once the window is destroyed GLib
    // has already cleared top and dropped the registration.
    ~CursorChange() {
        if (top)
            g_object_remove_weak_pointer(G_OBJECT(top), reinterpret_cast<gpointer*>(&top));
    }
    // Copying is forbidden because the weak pointer is registered at the address of this object's
    // top field. A copy would hold an unwatched pointer, and a relocated object would leave GLib
    // writing to the old address.
    CursorChange(const CursorChange&) = delete;
    CursorChange& operator=(const CursorChange&) = delete;
};

// The cursor changes waiting for the idle call, with whether that call is queued.
struct CursorQueue {
    // Each change is held by unique_ptr, so its weak-pointer address stays fixed while the vector
    // grows or shifts.
    std::vector<std::unique_ptr<CursorChange>> changes; // oldest first
    // Set only after guiAddIdle has accepted the callback, and cleared when the queue empties.
    // While it is true no second idle call is added.
    bool idleAdded = false;
};
// State for the whole file: treeViewSetCursorLater fills it, and treeViewOnIdleSetCursor drains it
// one change per call.
CursorQueue cursorQueue;

} // namespace

// Returns a new path the caller owns. It returns null when there is no view or no selected row.
// gtk_tree_selection_get_selected does not work on a view in multiple-selection mode.
GtkTreePath* treeViewSelectedPath(GtkWidget* top, const char* name) {
    GtkTreeView* view = viewOf(top, name);
    if (!view) {
        LOG_PROBLEM("UNE");
        return nullptr;
    }
    GtkTreeModel* model = nullptr;
    GtkTreeIter row;
    if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(view), &model, &row))
        return nullptr;
    return gtk_tree_model_get_path(model, &row);
}

// Adds an empty row at the end and leaves it in *row for the caller to fill; *model is set when
// asked for. A list store ignores parent. In a tree store a null parent means the top level, and a
// parent path with no row fails with 0 before anything is added.
int treeViewAppend(GtkWidget* top, const char* name, GtkTreePath* parent, GtkTreeModel** model,
                   GtkTreeIter* row) {
    GtkTreeModel* store = storeOf(viewOf(top, name));
    if (!store) {
        LOG_PROBLEM("UNE");
        return 0;
    }
    if (GTK_IS_LIST_STORE(store)) {
        gtk_list_store_append(GTK_LIST_STORE(store), row);
    } else {
        GtkTreeIter parentRow;
        if (parent && !gtk_tree_model_get_iter(store, &parentRow, parent)) {
            LOG_PROBLEM("UNE");
            return 0;
        }
        gtk_tree_store_append(GTK_TREE_STORE(store), row, parent ? &parentRow : nullptr);
    }
    if (model)
        *model = store;
    return 1;
}

// Inserts an empty row right after sibling. A null sibling puts the row first: at the head of the
// list, or at the head of parent's children in a tree store. A sibling path with no row fails
// before anything is inserted.
int treeViewInsertAfter(GtkWidget* top, const char* name, GtkTreePath* parent, GtkTreePath* sibling,
                        GtkTreeModel** model, GtkTreeIter* row) {
    GtkTreeModel* store = storeOf(viewOf(top, name));
    if (!store) {
        LOG_PROBLEM("UNE");
        return 0;
    }
    GtkTreeIter siblingRow, parentRow;
    if (sibling && !gtk_tree_model_get_iter(store, &siblingRow, sibling)) {
        LOG_PROBLEM("UNE");
        return 0;
    }
    if (GTK_IS_LIST_STORE(store)) {
        gtk_list_store_insert_after(GTK_LIST_STORE(store), row, sibling ? &siblingRow : nullptr);
    } else {
        // With a sibling its own parent is the one that counts.
        const bool useParent = parent && !sibling;
        // Example: parent 1 with sibling 1:2 inserts the row as 1:3, placed from the sibling
        // alone; parent 1 with no sibling inserts it as 1:0.
        if (useParent && !gtk_tree_model_get_iter(store, &parentRow, parent)) {
            LOG_PROBLEM("UNE");
            return 0;
        }
        gtk_tree_store_insert_after(GTK_TREE_STORE(store), row, useParent ? &parentRow : nullptr,
                                    sibling ? &siblingRow : nullptr);
    }
    if (model)
        *model = store;
    return 1;
}

// row must be an iterator of this view's store; it goes to the store's remove without any check
// that it belongs there.
void treeViewRemove(GtkWidget* top, const char* name, GtkTreeIter* row) {
    GtkTreeModel* store = storeOf(viewOf(top, name));
    if (!store || !row) {
        LOG_PROBLEM("UNE");
        return;
    }
    removeRow(store, row);
}

// A null path empties the whole store. Otherwise only the children of the row at path are removed,
// and the row itself stays.
void treeViewClearChildren(GtkWidget* top, const char* name, GtkTreePath* path) {
    GtkTreeModel* store = storeOf(viewOf(top, name));
    if (!store) {
        LOG_PROBLEM("UNE");
        return;
    }
    if (!path) {
        if (GTK_IS_LIST_STORE(store))
            gtk_list_store_clear(GTK_LIST_STORE(store));
        else
            gtk_tree_store_clear(GTK_TREE_STORE(store));
        return;
    }
    GtkTreeIter parent, child;
    if (!gtk_tree_model_get_iter(store, &parent, path)) {
        LOG_PROBLEM("UNE");
        return;
    }
    // The first child is fetched again after each removal, because removing one moves the next
    // child into first place. The loop ends when the row has no children left.
    while (gtk_tree_model_iter_children(store, &child, &parent))
        removeRow(store, &child);
}

void treeViewExpandAll(GtkWidget* top, const char* name) {
    GtkTreeView* view = viewOf(top, name);
    if (!view) {
        LOG_PROBLEM("UNE");
        return;
    }
    gtk_tree_view_expand_all(view);
}

void treeViewScrollToCursor(GtkWidget* top, const char* name) {
    GtkTreeView* view = viewOf(top, name);
    if (!view) {
        LOG_PROBLEM("UNE");
        return;
    }
    scrollToCursor(view);
}

// Sets the cursor at once. A missing view is logged, but a null path does nothing without a log.
void treeViewSetCursor(GtkWidget* top, const char* name, GtkTreePath* path, int column,
                       int startEditing, int expand) {
    GtkTreeView* view = viewOf(top, name);
    if (!view) {
        LOG_PROBLEM("UNE");
        return;
    }
    setCursor(view, path, column, startEditing, expand);
}

// Defers the cursor move to an idle call. That call applies the move only if the selection is
// still what it was when the first request was queued, so a user who picks another row in the
// meantime wins. The rows above the path are expanded now, not at the idle call.
void treeViewSetCursorLater(GtkWidget* top, const char* name, GtkTreePath* path, int column,
                            int startEditing, int expand) {
    GtkTreeView* view = viewOf(top, name);
    if (!view || !path) {
        LOG_PROBLEM("UNE");
        return;
    }
    if (expand)
        expandAbove(view, path);
    // Only one waiting change is kept per window and view. A new request replaces only the target
    // and keeps the earlier column, editing flag and saved selection.
    for (auto& change : cursorQueue.changes)
        if (change->top == top && change->name == name) {
            change->target.reset(gtk_tree_path_copy(path));
            return;
        }
    try {
        auto change = std::make_unique<CursorChange>(top, name);
        change->selected.reset(treeViewSelectedPath(top, name));
        change->target.reset(gtk_tree_path_copy(path));
        change->column = column;
        change->startEditing = startEditing;
        // Room is reserved before the idle call is queued. The push_back below therefore cannot
        // throw after idleAdded is set, which would leave the flag true with nothing queued.
        cursorQueue.changes.reserve(cursorQueue.changes.size() + 1);
        if (!cursorQueue.idleAdded) {
            // A nonzero result from guiAddIdle is handled as the callback not being queued: the
            // cursor is set now and the change is dropped.
            if (guiAddIdle(200, treeViewOnIdleSetCursor, nullptr, nullptr)) {
                setCursor(view, path, column, startEditing, 0);
                return;
            }
            cursorQueue.idleAdded = true;
        }
        cursorQueue.changes.push_back(std::move(change));
    } catch (const std::bad_alloc&) {
        setCursor(view, path, column, startEditing, 0);
    }
}

// Applies the oldest change on each call. It returns 1 to be called again while more changes wait
// and 0 to stop; idleAdded is cleared on the stop so the next request queues a fresh call.
int treeViewOnIdleSetCursor(void*) {
    if (!cursorQueue.changes.empty()) {
        // Off the queue before it is applied: the change may queue new ones.
        std::unique_ptr<CursorChange> change = std::move(cursorQueue.changes.front());
        cursorQueue.changes.erase(cursorQueue.changes.begin());
        // A null top means the window was destroyed after the change was queued, so the change is
        // dropped.
        if (change->top) {
            // Compares the selection now with the one saved when the change was queued. If they
            // differ, for example 3 saved and 5 now, the user has moved and the change is skipped.
            // Null against null counts as the same.
            TreePathOwner now(treeViewSelectedPath(change->top, change->name.c_str()));
            if (samePath(now.get(), change->selected.get()))
                treeViewSetCursor(change->top, change->name.c_str(), change->target.get(),
                                  change->column, change->startEditing, 0);
        }
    }
    if (!cursorQueue.changes.empty())
        return 1;
    cursorQueue.idleAdded = false;
    return 0;
}

// Only the last index of the selected path is checked, so the first child of any parent counts as
// first: 0 and 2:0 both give 1, while 2:1 gives 0. No selection gives 0.
int guiIsFirstRowSelected(GtkWidget* top, const char* name) {
    TreePathOwner path(treeViewSelectedPath(top, name));
    if (!path)
        return 0;
    int depth = gtk_tree_path_get_depth(path.get());
    return gtk_tree_path_get_indices(path.get())[depth - 1] == 0 ? 1 : 0;
}

// Gives 1 when the selected row has no next sibling, so the last child of any parent counts as
// last, as 1:4 does when there is no 1:5. No view or no selection gives 0 without a log.
int guiIsLastRowSelected(GtkWidget* top, const char* name) {
    GtkTreeView* view = viewOf(top, name);
    GtkTreeModel* model = nullptr;
    GtkTreeIter row;
    if (!view || !gtk_tree_selection_get_selected(gtk_tree_view_get_selection(view), &model, &row))
        return 0;
    return gtk_tree_model_iter_next(model, &row) ? 0 : 1;
}

// Swaps the selected row with its previous sibling; the selection stays on the moved row, and the
// view then scrolls to the cursor. A row at index 0 has no previous sibling, so the order is left
// alone and a problem is logged.
void guiMoveRowUp(GtkWidget* top, const char* name) {
    GtkTreeView* view = viewOf(top, name);
    GtkTreeModel* model = nullptr;
    GtkTreeIter row, previous;
    if (!view ||
        !gtk_tree_selection_get_selected(gtk_tree_view_get_selection(view), &model, &row)) {
        LOG_PROBLEM("UNE");
        return;
    }
    TreePathOwner path(gtk_tree_model_get_path(model, &row));
    if (!gtk_tree_path_prev(path.get()) || !gtk_tree_model_get_iter(model, &previous, path.get())) {
        LOG_PROBLEM("UNE");
        return;
    }
    // Before the previous sibling also reaches the front (a null position would mean the end).
    if (GTK_IS_LIST_STORE(model))
        gtk_list_store_move_before(GTK_LIST_STORE(model), &row, &previous);
    else if (GTK_IS_TREE_STORE(model))
        gtk_tree_store_move_before(GTK_TREE_STORE(model), &row, &previous);
    scrollToCursor(view);
}

// Swaps the selected row with its next sibling by placing it after that sibling. On the last
// sibling a problem is logged and nothing moves.
void guiMoveRowDown(GtkWidget* top, const char* name) {
    GtkTreeView* view = viewOf(top, name);
    GtkTreeModel* model = nullptr;
    GtkTreeIter row;
    if (!view ||
        !gtk_tree_selection_get_selected(gtk_tree_view_get_selection(view), &model, &row)) {
        LOG_PROBLEM("UNE");
        return;
    }
    // A copy is advanced, so row still points at the row to move.
    GtkTreeIter next = row;
    if (!gtk_tree_model_iter_next(model, &next)) {
        LOG_PROBLEM("UNE");
        return;
    }
    if (GTK_IS_LIST_STORE(model))
        gtk_list_store_move_after(GTK_LIST_STORE(model), &row, &next);
    else if (GTK_IS_TREE_STORE(model))
        gtk_tree_store_move_after(GTK_TREE_STORE(model), &row, &next);
    scrollToCursor(view);
}

// Removes the selected row and chooses what to select afterward by code, using paths worked out
// before the removal. Example with rows 0 to 3 and row 2 selected: NEXT or NEAREST targets 2,
// which the old row 3 becomes, and PREVIOUS targets 1. NEAREST prefers the next row, then the
// previous one, then the parent.
void guiRemoveSelectedRow(GtkWidget* top, const char* name, RowRemoveSelect code) {
    GtkTreeView* view = viewOf(top, name);
    GtkTreeModel* model = nullptr;
    GtkTreeIter row;
    if (!view ||
        !gtk_tree_selection_get_selected(gtk_tree_view_get_selection(view), &model, &row)) {
        LOG_PROBLEM("UNE");
        return;
    }
    TreePathOwner path(gtk_tree_model_get_path(model, &row));
    GtkTreeIter next = row;
    const bool hasNext = gtk_tree_model_iter_next(model, &next);
    TreePathOwner previous(gtk_tree_path_copy(path.get()));
    const bool hasPrevious = gtk_tree_path_prev(previous.get());
    const bool hasParent = GTK_IS_TREE_STORE(model) && gtk_tree_path_get_depth(path.get()) > 1;
    TreePathOwner target;
    if (code == ROW_REMOVE_SELECT_NEXT || (code == ROW_REMOVE_SELECT_NEAREST && hasNext)) {
        // The next sibling moves up into the removed row's path.
        target.reset(gtk_tree_path_copy(path.get()));
    } else if (code == ROW_REMOVE_SELECT_PREVIOUS ||
               (code == ROW_REMOVE_SELECT_NEAREST && hasPrevious)) {
        // PREVIOUS on a first row leaves no target, so the selection is cleared after the removal.
        if (hasPrevious)
            target = std::move(previous);
    } else if ((code == ROW_REMOVE_SELECT_PARENT || code == ROW_REMOVE_SELECT_NEAREST) &&
               hasParent) {
        // The parent applies only in a tree store at depth 2 or more. For example, NEAREST on an
        // only child 1:0 targets 1.
        target.reset(gtk_tree_path_copy(path.get()));
        gtk_tree_path_up(target.get());
    }
    removeRow(model, &row);
    GtkTreeIter targetRow;
    // The target is checked against the model after the removal. NEXT on the last row, for
    // example, names no row any more, so the selection is cleared.
    if (target && gtk_tree_model_get_iter(model, &targetRow, target.get()))
        setCursor(view, target.get(), -1, 0, 0);
    else
        gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(view));
}

// The menu tree -------------------------------------------------------------------------------

namespace {

// The record takes the remembered path's ownership, so it is freed here. A record with no
// remembered path is left as it is.
void forget(MenuTree* tree) {
    if (tree->selectedPath)
        gtk_tree_path_free(tree->selectedPath);
    tree->selectedPath = nullptr;
}

// Copies before forgetting, so passing the record's own selectedPath still works; freeing first
// would copy a freed path.
void remember(MenuTree* tree, GtkTreePath* path) {
    GtkTreePath* copy = path ? gtk_tree_path_copy(path) : nullptr;
    forget(tree);
    tree->selectedPath = copy;
}

// The shared check for the menu tree's getters and setters: a null tree, model or path, or a path
// with no row, logs a problem and returns false.
bool rowAt(MenuTree* tree, GtkTreePath* path, GtkTreeIter* row) {
    if (!tree || !tree->model || !path || !gtk_tree_model_get_iter(tree->model, row, path)) {
        LOG_PROBLEM("UNE");
        return false;
    }
    return true;
}

// Writes through the tree store function, so the model must be a tree store, as menuTreeCreate
// makes it, and the value must have the column's type. The caller keeps and unsets its own GValue.
void setColumn(MenuTree* tree, GtkTreePath* path, int column, const GValue* value) {
    GtkTreeIter row;
    if (rowAt(tree, path, &row))
        gtk_tree_store_set_value(GTK_TREE_STORE(tree->model), &row, column,
                                 const_cast<GValue*>(value));
}

// The view and the window go away with the form, maybe before the record: then the record no
// longer touches them.
void watch(MenuTree* tree) {
    // Each weak pointer nulls its field when that object is finalized. unwatch must remove both
    // before the record is freed, or GLib would write into freed memory.
    g_object_add_weak_pointer(G_OBJECT(tree->view), reinterpret_cast<gpointer*>(&tree->view));
    g_object_add_weak_pointer(G_OBJECT(tree->top), reinterpret_cast<gpointer*>(&tree->top));
}

// Disconnects every handler that has this record as its data from the view, the view's selection
// and each cell renderer of its columns, then drops the weak pointers. A view that is already gone
// is skipped along with its handlers.
void unwatch(MenuTree* tree) {
    if (tree->view) {
        g_object_remove_weak_pointer(G_OBJECT(tree->view),
                                     reinterpret_cast<gpointer*>(&tree->view));
        g_signal_handlers_disconnect_by_data(tree->view, tree);
        g_signal_handlers_disconnect_by_data(gtk_tree_view_get_selection(GTK_TREE_VIEW(tree->view)),
                                             tree);
        // The column and cell lists are new lists whose items they do not own, so only the lists
        // themselves are freed.
        GList* columns = gtk_tree_view_get_columns(GTK_TREE_VIEW(tree->view));
        for (GList* column = columns; column; column = column->next) {
            GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column->data));
            for (GList* cell = cells; cell; cell = cell->next)
                g_signal_handlers_disconnect_by_data(cell->data, tree);
            g_list_free(cells);
        }
        g_list_free(columns);
    }
    if (tree->top)
        g_object_remove_weak_pointer(G_OBJECT(tree->top), reinterpret_cast<gpointer*>(&tree->top));
}

// Whether the name column's text of the row ends, or starts, outside the part of the view shown
// (a narrow view cuts long names off).
bool rowTextCut(GtkTreeView* view, GtkTreeModel* model, GtkTreeIter* row, GtkTreePath* path) {
    // Only column 0 and its first text renderer are measured: the name text that
    // menuTreeAppendColumn packs.
    GtkTreeViewColumn* column = gtk_tree_view_get_column(view, 0);
    if (column == nullptr)
        return false;
    GtkCellRenderer* text = nullptr;
    GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
    for (GList* cell = cells; cell != nullptr && text == nullptr; cell = cell->next)
        if (GTK_IS_CELL_RENDERER_TEXT(cell->data))
            text = GTK_CELL_RENDERER(cell->data);
    g_list_free(cells);
    if (text == nullptr)
        return false;
    // Loads this row's data into the column's renderers, so the sizes and positions below belong
    // to this row's icon and text.
    gtk_tree_view_column_cell_set_cell_data(column, model, row,
                                            gtk_tree_model_iter_has_child(model, row),
                                            gtk_tree_view_row_expanded(view, path));
    gint start = 0, width = 0, needed = 0, pad = 0;
    // start and width give the text renderer's offset and the space it has inside the column's
    // cell.
    if (!gtk_tree_view_column_cell_get_position(column, text, &start, &width))
        return false;
    // needed is the width the text asks for, padding included.
    gtk_cell_renderer_get_size(text, GTK_WIDGET(view), nullptr, nullptr, nullptr, &needed, nullptr);
    gtk_cell_renderer_get_padding(text, &pad, nullptr);
    GdkRectangle cell{}, shown{};
    gtk_tree_view_get_cell_area(view, path, column, &cell);
    gtk_tree_view_get_visible_rect(view, &shown);
    // The text itself, without the renderer's padding.
    gint left = 0, y = 0;
    // Converts the bin-window x of the text's first pixel into tree coordinates, the space the
    // visible rectangle uses.
    gtk_tree_view_convert_bin_window_to_tree_coords(view, cell.x + start + pad, 0, &left, &y);
    // Example: left 40, needed 120 and pad 2 give right 156. With the shown area running from 0 to
    // 150 the text is cut, so a tooltip is due.
    const gint right = left + needed - 2 * pad;
    return left < shown.x || right > shown.x + shown.width || needed > width;
}

} // namespace

// Allocates the record without throwing, wires it to the view and the view's selection, and
// borrows the view's current model. The callbacks are set separately, and menuTreeFree undoes
// these connections.
MenuTree* menuTreeNew(GtkWidget* top, const char* viewName) {
    GtkTreeView* view = viewOf(top, viewName);
    if (!view) {
        LOG_PROBLEM("UNE");
        return nullptr;
    }
    auto* tree = new (std::nothrow) MenuTree;
    if (!tree)
        return nullptr;
    tree->view = GTK_WIDGET(view);
    tree->top = top;
    // The name is freed again by menuTreeFree.
    tree->name = g_strdup(viewName);
    tree->model = gtk_tree_view_get_model(view);
    watch(tree);
    g_signal_connect(view, "row-collapsed", G_CALLBACK(menuTreeOnRowCollapsed), tree);
    // Tooltips are turned on here so that the view emits query-tooltip.
    gtk_widget_set_has_tooltip(GTK_WIDGET(view), TRUE);
    g_signal_connect(view, "query-tooltip", G_CALLBACK(menuTreeOnQueryTooltip), tree);
    g_signal_connect(gtk_tree_view_get_selection(view), "changed",
                     G_CALLBACK(menuTreeOnSelectionChanged), tree);
    return tree;
}

// Builds the whole menu tree on a named view: the record, the callbacks, the single Menu column
// and a new five-column tree store. *tree stays null on every failure, and an unknown view name
// gives a formatted error text.
const char* menuTreeCreate(GtkWidget* top, const char* viewName,
                           MenuTreeSelectionCallback selectionCallback,
                           MenuTreeRenameCallback renameCallback, MenuTree** tree) {
    *tree = nullptr;
    if (!viewOf(top, viewName))
        return tmpPrintf(tr("No tree view named %s"), viewName ? viewName : "");
    MenuTree* made = menuTreeNew(top, viewName);
    if (!made)
        return OUT_OF_MEMORY();
    menuTreeSetSelectionCallback(made, selectionCallback);
    menuTreeSetRenameCallback(made, renameCallback);
    menuTreeAppendColumn(made);
    // The MENU_COLUMN_* indices used throughout this file must name these positions, with matching
    // types.
    GtkTreeStore* store = gtk_tree_store_new(5, G_TYPE_STRING, GDK_TYPE_PIXBUF, G_TYPE_BOOLEAN,
                                             G_TYPE_INT, G_TYPE_POINTER);
    menuTreeSetModel(made, GTK_TREE_MODEL(store));
    g_object_unref(store); // the view holds it
    *tree = made;
    return nullptr;
}

// One column packs an icon at a fixed size and a text that takes the rest of the space. Each row's
// editable column decides whether its text can be edited, and a finished edit goes to
// menuTreeOnEdited with this record.
void menuTreeAppendColumn(MenuTree* tree) {
    GtkTreeViewColumn* column = gtk_tree_view_column_new();
    gtk_tree_view_column_set_title(column, tr("Menu"));
    GtkCellRenderer* icon = gtk_cell_renderer_pixbuf_new();
    gtk_tree_view_column_pack_start(column, icon, FALSE);
    gtk_tree_view_column_add_attribute(column, icon, "pixbuf", MENU_COLUMN_ICON);
    GtkCellRenderer* text = gtk_cell_renderer_text_new();
    gtk_tree_view_column_pack_start(column, text, TRUE);
    gtk_tree_view_column_add_attribute(column, text, "text", MENU_COLUMN_NAME);
    gtk_tree_view_column_add_attribute(column, text, "editable", MENU_COLUMN_EDITABLE);
    g_signal_connect(text, "edited", G_CALLBACK(menuTreeOnEdited), tree);
    gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_AUTOSIZE);
    gtk_tree_view_append_column(GTK_TREE_VIEW(tree->view), column);
}

// Appends a row as the last child of parent, or at the top level for a null parent, with its name
// and kind set and editing off; its icon and record stay empty. When asked, *path gets a new path
// the caller owns, or null on failure.
void menuTreeAddRow(MenuTree* tree, const char* name, MenuRowKind kind, GtkTreePath* parent,
                    GtkTreePath** path) {
    if (path)
        *path = nullptr;
    GtkTreeIter parentRow, row;
    if (!tree || !tree->model || !GTK_IS_TREE_STORE(tree->model) ||
        (parent && !gtk_tree_model_get_iter(tree->model, &parentRow, parent))) {
        LOG_PROBLEM("UNE");
        return;
    }
    GtkTreeStore* store = GTK_TREE_STORE(tree->model);
    gtk_tree_store_append(store, &row, parent ? &parentRow : nullptr);
    gtk_tree_store_set(store, &row, MENU_COLUMN_NAME, name, MENU_COLUMN_EDITABLE, FALSE,
                       MENU_COLUMN_KIND, int(kind), -1);
    if (path)
        *path = gtk_tree_model_get_path(tree->model, &row);
}

// A null inlineData clears the icon. Data that does not parse logs the error text and leaves the
// row's icon as it was. The store keeps its own reference, so the local one is dropped after the
// set.
void menuTreeSetIcon(MenuTree* tree, GtkTreePath* path, const guint8* inlineData) {
    GdkPixbuf* icon = nullptr;
    if (inlineData) {
        GError* error = nullptr;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        icon = gdk_pixbuf_new_from_inline(-1, inlineData, FALSE, &error);
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (!icon) {
            LOG_WARNING("%s", error ? error->message : "UNE");
            if (error)
                g_error_free(error);
            return;
        }
    }
    GValue value = G_VALUE_INIT;
    g_value_init(&value, GDK_TYPE_PIXBUF);
    g_value_set_object(&value, icon);
    setColumn(tree, path, MENU_COLUMN_ICON, &value);
    g_value_unset(&value);
    if (icon)
        g_object_unref(icon);
}

// Stores only the pointer. The tree neither copies nor frees the record, so the caller keeps it
// alive for as long as the row names it.
void menuTreeSetRecord(MenuTree* tree, GtkTreePath* path, void* record) {
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_POINTER);
    g_value_set_pointer(&value, record);
    setColumn(tree, path, MENU_COLUMN_RECORD, &value);
}

// Null is returned both for a row whose record was never set and for a bad path, which also logs.
void* menuTreeGetRecord(MenuTree* tree, GtkTreePath* path) {
    GValue value = G_VALUE_INIT;
    if (!menuTreeGetColumn(tree, path, MENU_COLUMN_RECORD, &value))
        return nullptr;
    void* record = g_value_get_pointer(&value);
    g_value_unset(&value);
    return record;
}

// A bad path falls back to MENU_ROW_SCREEN after a log, and a caller cannot tell that from a real
// screen row.
MenuRowKind menuTreeGetKind(MenuTree* tree, GtkTreePath* path) {
    GValue value = G_VALUE_INIT;
    if (!menuTreeGetColumn(tree, path, MENU_COLUMN_KIND, &value))
        return MENU_ROW_SCREEN;
    auto kind = MenuRowKind(g_value_get_int(&value));
    g_value_unset(&value);
    return kind;
}

void menuTreeSetKind(MenuTree* tree, GtkTreePath* path, MenuRowKind kind) {
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_INT);
    g_value_set_int(&value, int(kind));
    setColumn(tree, path, MENU_COLUMN_KIND, &value);
}

void menuTreeSetName(MenuTree* tree, GtkTreePath* path, const char* name) {
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_STRING);
    g_value_set_string(&value, name);
    setColumn(tree, path, MENU_COLUMN_NAME, &value);
    g_value_unset(&value);
}

// Returns a copy the caller frees with g_free. It returns null for a bad path or for a row with no
// name.
char* menuTreeGetName(MenuTree* tree, GtkTreePath* path) {
    GValue value = G_VALUE_INIT;
    if (!menuTreeGetColumn(tree, path, MENU_COLUMN_NAME, &value))
        return nullptr;
    char* name = g_value_dup_string(&value);
    g_value_unset(&value);
    return name;
}

void menuTreeSetEditable(MenuTree* tree, GtkTreePath* path, int editable) {
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_BOOLEAN);
    g_value_set_boolean(&value, editable ? TRUE : FALSE);
    setColumn(tree, path, MENU_COLUMN_EDITABLE, &value);
}

int menuTreeGetEditable(MenuTree* tree, GtkTreePath* path) {
    GValue value = G_VALUE_INIT;
    if (!menuTreeGetColumn(tree, path, MENU_COLUMN_EDITABLE, &value))
        return 0;
    int editable = g_value_get_boolean(&value) ? 1 : 0;
    g_value_unset(&value);
    return editable;
}

// Renames the remembered row; with nothing remembered, nothing happens.
void menuTreeSetSelectedName(MenuTree* tree, const char* name) {
    if (tree && tree->selectedPath)
        menuTreeSetName(tree, tree->selectedPath, name);
}

// value must start unset (G_VALUE_INIT). gtk_tree_model_get_value sets it to the column's type,
// and the caller unsets it. A column outside 0..n-1 logs and leaves value untouched, which is why
// callers skip the unset on 0.
int menuTreeGetColumn(MenuTree* tree, GtkTreePath* path, int column, GValue* value) {
    GtkTreeIter row;
    if (!rowAt(tree, path, &row))
        return 0;
    if (column < 0 || column >= gtk_tree_model_get_n_columns(tree->model)) {
        LOG_PROBLEM("UNE");
        return 0;
    }
    gtk_tree_model_get_value(tree->model, &row, column, value);
    return 1;
}

// Searches only the top-level rows, in order, and returns a new path to the first row of that
// kind. With none of that kind it returns the last top-level row, and with an empty model it
// returns null. Example: kinds A, B, C searched for D give path 2.
GtkTreePath* menuTreeFindKind(MenuTree* tree, MenuRowKind kind) {
    if (!tree || !tree->model)
        return nullptr;
    GtkTreeIter row, last;
    bool any = false;
    for (gboolean more = gtk_tree_model_get_iter_first(tree->model, &row); more;
         more = gtk_tree_model_iter_next(tree->model, &row)) {
        int rowKind = -1;
        gtk_tree_model_get(tree->model, &row, MENU_COLUMN_KIND, &rowKind, -1);
        if (rowKind == int(kind))
            return gtk_tree_model_get_path(tree->model, &row);
        last = row;
        any = true;
    }
    return any ? gtk_tree_model_get_path(tree->model, &last) : nullptr;
}

GtkWidget* menuTreeToplevel(MenuTree* tree) {
    return tree->top;
}

const char* menuTreeName(MenuTree* tree) {
    return tree->name;
}

GtkWidget* menuTreeView(MenuTree* tree) {
    return tree->view;
}

GtkTreeModel* menuTreeModel(MenuTree* tree) {
    return tree->model;
}

// The record still owns this path; copy it to keep it past the next selection change.
GtkTreePath* menuTreeSelectedPath(MenuTree* tree) {
    return tree->selectedPath;
}

// The record takes no reference on the model and relies on the view holding it.
void menuTreeSetModel(MenuTree* tree, GtkTreeModel* model) {
    tree->model = model;
    if (tree->view)
        gtk_tree_view_set_model(GTK_TREE_VIEW(tree->view), model);
}

void menuTreeSetSelectionCallback(MenuTree* tree, MenuTreeSelectionCallback callback) {
    tree->selectionCallback = callback;
}

void menuTreeSetRenameCallback(MenuTree* tree, MenuTreeRenameCallback callback) {
    tree->renameCallback = callback;
}

// While notify is 0, selection changes are remembered without asking the selection callback.
void menuTreeDisableNotify(MenuTree* tree) {
    tree->notify = 0;
}

void menuTreeEnableNotify(MenuTree* tree) {
    tree->notify = 1;
}

// Reports the remembered path to the callback as newly selected, with null as the previous path;
// the callback's return value is ignored.
void menuTreeNotifyReset(MenuTree* tree) {
    if (tree->selectionCallback)
        tree->selectionCallback(tree, nullptr, tree->selectedPath);
}

// Forgets first. The changed signal that unselect_all emits finds no selection and returns without
// changing anything.
void menuTreeUnselect(MenuTree* tree) {
    forget(tree);
    if (tree->view)
        gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(tree->view)));
}

// Forgets before the removal. The cursor that guiRemoveSelectedRow sets afterward then reaches
// menuTreeOnSelectionChanged as a new selection, with null as the previous path.
void menuTreeRemoveSelected(MenuTree* tree, RowRemoveSelect code) {
    forget(tree);
    guiRemoveSelectedRow(tree->top, tree->name, code);
}

// The selection is always forgotten, but the rows are cleared only while both the view and the
// window are alive.
void menuTreeClear(MenuTree* tree) {
    forget(tree);
    if (tree->view && tree->top)
        guiClearList(tree->top, tree->name);
}

// The rows are cleared while the view can still be reached. Handlers and weak pointers are removed
// next, so nothing reaches the record once it is deleted.
void menuTreeFree(MenuTree* tree) {
    if (!tree)
        return;
    menuTreeClear(tree);
    unwatch(tree);
    g_free(tree->name);
    delete tree;
}

// Example: a remembered 1:3 becomes 1:2 before the swap. The changed signal then sees a path equal
// to the remembered one and neither asks the callback nor resets the cursor.
void menuTreeMoveUp(MenuTree* tree) {
    if (!tree->selectedPath) {
        LOG_PROBLEM("UNE");
        return;
    }
    TreePathOwner moved(gtk_tree_path_copy(tree->selectedPath));
    // A row at index 0 has no place to move up to, so nothing changes.
    if (!gtk_tree_path_prev(moved.get())) {
        LOG_PROBLEM("UNE");
        return;
    }
    // Remembered first, so that a selection change on the way finds it in place.
    remember(tree, moved.get());
    guiMoveRowUp(tree->top, tree->name);
}

// The remembered path is only advanced, while the last-row check looks at the view's actual
// selection. Example: a remembered 1:2 becomes 1:3 before the swap.
void menuTreeMoveDown(MenuTree* tree) {
    if (!tree->selectedPath || guiIsLastRowSelected(tree->top, tree->name)) {
        LOG_PROBLEM("UNE");
        return;
    }
    TreePathOwner moved(gtk_tree_path_copy(tree->selectedPath));
    gtk_tree_path_next(moved.get());
    remember(tree, moved.get());
    guiMoveRowDown(tree->top, tree->name);
}

// Clears the selection, then puts the cursor on path 0 and remembers it when the model has a row.
// An empty model leaves nothing selected.
void menuTreeSelectFirst(MenuTree* tree) {
    menuTreeUnselect(tree);
    TreePathOwner first(gtk_tree_path_new_first());
    GtkTreeIter row;
    if (!tree->model || !gtk_tree_model_get_iter(tree->model, &row, first.get()))
        return;
    treeViewSetCursor(tree->top, tree->name, first.get(), -1, 0, 1);
    remember(tree, first.get());
}

// Runs on each selection change. An unchanged path stops here, which also ends the loop that a
// reset would start. With notify on, the callback can refuse the move by returning 0: the cursor
// goes back to the remembered row, which stays remembered. Otherwise the new path is remembered.
void menuTreeOnSelectionChanged(GtkTreeSelection* selection, gpointer data) {
    auto* tree = static_cast<MenuTree*>(data);
    GtkTreeModel* model = nullptr;
    GtkTreeIter row;
    // With nothing selected, the remembered path stays as it is.
    if (!gtk_tree_selection_get_selected(selection, &model, &row))
        return;
    TreePathOwner path(gtk_tree_model_get_path(model, &row));
    if (samePath(path.get(), tree->selectedPath))
        return;
    if (tree->notify && tree->selectionCallback &&
        !tree->selectionCallback(tree, tree->selectedPath, path.get())) {
        if (tree->selectedPath) {
            // Back to the remembered row; the "changed" this causes stops at the equal path.
            TreePathOwner back(gtk_tree_path_copy(tree->selectedPath));
            treeViewSetCursor(tree->top, tree->name, back.get(), 0, 0, 1);
        }
        return;
    }
    forget(tree);
    // The record takes ownership of the new path.
    tree->selectedPath = path.release();
}

// Shows the row's full name as a tooltip only when rowTextCut finds the text cut off; returning
// FALSE shows no tooltip. In keyboard mode GTK reports the cursor row instead of the row under x
// and y.
gboolean menuTreeOnQueryTooltip(GtkWidget* widget, gint x, gint y, gboolean keyboard,
                                GtkTooltip* tooltip, gpointer) {
    GtkTreeView* view = GTK_TREE_VIEW(widget);
    GtkTreeModel* model = nullptr;
    GtkTreePath* found = nullptr;
    GtkTreeIter row;
    if (!gtk_tree_view_get_tooltip_context(view, &x, &y, keyboard, &model, &found, &row))
        return FALSE;
    // The context returns a new path, owned here from now on; row and model are borrowed.
    TreePathOwner path(found);
    gchar* name = nullptr;
    gtk_tree_model_get(model, &row, MENU_COLUMN_NAME, &name, -1);
    const bool shown = name != nullptr && rowTextCut(view, model, &row, path.get());
    if (shown) {
        gtk_tooltip_set_text(tooltip, name);
        gtk_tree_view_set_tooltip_row(view, tooltip, path.get());
    }
    g_free(name);
    return shown ? TRUE : FALSE;
}

// When a collapse hides the remembered row, either the collapsed row itself or one below it, the
// cursor moves to the collapsed row. The new selection then goes through
// menuTreeOnSelectionChanged. Example: with 0:2:1 remembered, collapsing 0 puts the cursor on 0.
void menuTreeOnRowCollapsed(GtkTreeView*, GtkTreeIter*, GtkTreePath* path, gpointer data) {
    auto* tree = static_cast<MenuTree*>(data);
    if (!tree->selectedPath)
        return;
    if (gtk_tree_path_compare(tree->selectedPath, path) == 0 ||
        gtk_tree_path_is_descendant(tree->selectedPath, path)) {
        TreePathOwner collapsed(gtk_tree_path_copy(path));
        treeViewSetCursor(tree->top, tree->name, collapsed.get(), 0, 0, 0);
    }
}

// After an in-place edit, asks the rename callback with the old and new names. If the callback
// accepts, the name column takes the new text; if it refuses, the tree is unselected. The row is
// looked up again after the callback, since the callback may change the model.
void menuTreeOnEdited(GtkCellRendererText*, gchar* pathText, gchar* newText, gpointer data) {
    auto* tree = static_cast<MenuTree*>(data);
    if (!tree->renameCallback || !tree->model)
        return;
    TreePathOwner path(gtk_tree_path_new_from_string(pathText));
    GtkTreeIter row;
    if (!path || !gtk_tree_model_get_iter(tree->model, &row, path.get()))
        return;
    gchar* oldName = nullptr;
    gtk_tree_model_get(tree->model, &row, MENU_COLUMN_NAME, &oldName, -1);
    const int accepted = tree->renameCallback(tree, oldName ? oldName : "", newText, path.get());
    g_free(oldName);
    if (accepted) {
        if (gtk_tree_model_get_iter(tree->model, &row, path.get()))
            gtk_tree_store_set(GTK_TREE_STORE(tree->model), &row, MENU_COLUMN_NAME, newText, -1);
    } else {
        menuTreeUnselect(tree);
    }
}
