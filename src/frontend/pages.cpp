// The pages' operations while the pages themselves are not built: the window opens, shows its
// pages and switches them, and the lists share their stores.
#include "frontend/pages.h"

#include "frontend/navigation.h"

const char* frontendFillFromConfig(GuiInstance* instance, Configuration* cfg, int configuration) {
    if (!configuration)
        return frontendFillNavigationMenu(instance, cfg);
    return nullptr;
}

int frontendOnMenuSelectionChanged(MenuTree*, GtkTreePath*, GtkTreePath*) {
    return 1;
}

void frontendSetupNeighbourList(GtkWidget* top, const char* listName, GtkListStore* store,
                                Direction) {
    GObject* list = top != nullptr ? G_OBJECT(g_object_get_data(G_OBJECT(top), listName)) : nullptr;
    if (list != nullptr && GTK_IS_TREE_VIEW(list))
        gtk_tree_view_set_model(GTK_TREE_VIEW(list), GTK_TREE_MODEL(store));
}

void frontendFillNeighbourLists(GuiInstance*, ScreenConfig*, int) {}

void frontendCollectGeneralPage(GtkWidget*, Configuration*) {}

void frontendCollectPages(GuiInstance*, Configuration*) {}
