// The window's instances and module state: found, released, made current, their window state.
#include "frontend/instances.h"

#include "frontend/widgetnames.h"
#include "framework/displayname.h"
#include "framework/events.h"
#include "framework/gui/dialogs.h"
#include "framework/gui/toolkit.h"
#include "framework/gui/trees.h"
#include "framework/gui/widgets.h"
#include "runtime/logging.h"
#include "runtime/ringlist.h"
#include "runtime/textdomain.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The module's one state, shared by all its files: the list of instances, the current one and its
// screen.
FrontendState frontend;

namespace {

using Instances = RingList<GuiInstance, &GuiInstance::next, &GuiInstance::previous>;

// The unit name every log entry of this file carries.
constexpr const char* UNIT = "frontend";

// Hides the other top-level windows of the toolkit (dialogs among them) on top's screen.
void hideOtherWindows(GtkWidget* top) {
    // Only ordinary top-level windows that are visible and on top's screen are hidden; popups and
    // top itself stay.
    GdkScreen* screen = gtk_widget_get_screen(top);
    // Hiding one may destroy others (a dialog that ends with its parent).
    guiForEachToplevel([&](GtkWindow* each) {
        GtkWidget* window = GTK_WIDGET(each);
        if (window != top && gtk_window_get_window_type(each) == GTK_WINDOW_TOPLEVEL &&
            gtk_widget_get_screen(window) == screen && gtk_widget_get_visible(window))
            gtk_widget_hide(window);
    });
}

} // namespace

// Returns nullptr for a page it does not know; both window state functions treat that as an
// internal error.
const char* frontendPageLabel(uint32_t page) {
    switch (page) {
    case PAGE_SERVERS_AND_SCREENS:
        return tr("Servers & Screens");
    case PAGE_NAVIGATION:
        return tr("Navigation");
    case PAGE_GENERAL:
        return tr("General");
    case PAGE_ABOUT:
        return tr("About");
    default:
        return nullptr;
    }
}

// Falls back to the whole name when displayNameLocalPart gives null or an empty text.
const char* frontendInstanceDisplay(const char* displayName) {
    const char* local = displayNameLocalPart(displayName);
    return local != nullptr && *local != '\0' ? local : displayName;
}

bool frontendWantsNoWindow(const Configuration* cfg) {
    // An exact, case-sensitive "none", the text frontendCollectHotkey writes when no hot key is
    // set.
    return !cfg->gui && strcmp(cfg->guiHotkey, "none") == 0;
}

void frontendReleaseInstance(GuiInstance* instance) {
    // Reference counted: each call drops one reference, and only the last tears the instance down.
    // A null instance is ignored.
    if (instance == nullptr || --instance->refCount > 0)
        return;
    menuTreeFree(instance->menuTree);
    GtkWidget* top = instance->toplevel;
    // The lists are cleared while top still stands, since guiClearList finds them by name on top
    // before guiDestroyForm takes the form away.
    for (const NeighbourList& list : FRONTEND_NEIGHBOUR_LISTS)
        guiClearList(top, list.name);
    for (GtkWidget*& menu : instance->addScreenMenu) {
        if (menu != nullptr)
            gtk_widget_destroy(menu);
        menu = nullptr;
    }
    guiDestroyForm(top);
    free(instance->displayName);
    // Unlinked from frontend.guiInstances before the free, so no walk of the list meets the freed
    // instance.
    Instances::unlink(frontend.guiInstances, instance);
    // Nothing may act on the window once it is gone.
    if (frontend.currentInstance == instance) {
        frontend.currentInstance = nullptr;
        frontend.windowScreen = nullptr;
    }
    free(instance);
}

void frontendSetCurrentInstance(GuiInstance* instance, ScreenConfig* screen) {
    if (instance == nullptr) {
        frontend.currentInstance = nullptr;
        frontend.windowScreen = nullptr;
        return;
    }
    const char* name = frontendInstanceDisplay(instance->displayName);
    // Reuses an open display whose name matches the instance's, screen included, before opening a
    // new one. A display that cannot be opened is an internal error and ends the program.
    GdkDisplay* use = nullptr;
    GSList* displays = gdk_display_manager_list_displays(gdk_display_manager_get());
    for (GSList* item = displays; item != nullptr && use == nullptr; item = item->next) {
        auto* display = static_cast<GdkDisplay*>(item->data);
        if (displayNameEqualWithScreen(gdk_display_get_name(display), name))
            use = display;
    }
    g_slist_free(displays);
    if (use == nullptr) {
        use = gdk_display_open(name);
        if (use == nullptr)
            FRONTEND_INTERNAL_ERROR();
    }
    // The default display is switched before the instance becomes current, since GTK opens new
    // windows and dialogs on it unless told otherwise.
    gdk_display_manager_set_default_display(gdk_display_manager_get(), use);
    frontend.currentInstance = instance;
    frontend.windowScreen = screen;
}

void frontendCloseConfigGui(Configuration* cfg) {
    // Nothing to close when no window is wanted or there is no master screen. Otherwise the master
    // screen's instance loses one reference and the screen forgets it.
    if (frontendWantsNoWindow(cfg) || cfg->masterScreen == nullptr)
        return;
    if (GuiInstance* instance = cfg->masterScreen->guiInstance) {
        frontendReleaseInstance(instance);
        cfg->masterScreen->guiInstance = nullptr;
    }
}

int frontendOnIdleFreeConfig(void* data) {
    auto* cfg = static_cast<Configuration*>(data);
    frontendCloseConfigGui(cfg);
    configFree(cfg);
    // Returns 0 so that, run as a GLib idle callback, it runs once. The window is closed before
    // the configuration it shows is freed.
    return 0;
}

GuiInstance* frontendFindInstance(GtkWidget* widget) {
    GtkWidget* top = widget != nullptr ? gtk_widget_get_toplevel(widget) : nullptr;
    if (top == nullptr || !gtk_widget_is_toplevel(top))
        FRONTEND_INTERNAL_ERROR();
    // A menu lives in a popup of its own, so it is matched through the toplevel of each instance's
    // add-screen menus. Any other widget is matched by its main window, and no match is an
    // internal error.
    const bool inMenu = GTK_IS_MENU(widget) || GTK_IS_MENU_ITEM(widget);
    for (GuiInstance* each = frontend.guiInstances; each != nullptr; each = each->next) {
        if (!inMenu) {
            if (each->toplevel == top)
                return each;
            continue;
        }
        for (GtkWidget* menu : each->addScreenMenu) {
            if (menu != nullptr && gtk_widget_get_toplevel(menu) == top)
                return each;
        }
    }
    FRONTEND_INTERNAL_ERROR();
}

void frontendInstanceGetWindowState(GuiInstance* instance, uint32_t flags, WindowState* state) {
    GtkWidget* top = instance->toplevel;
    // Each part is filled only when its flag is set; the rest of *state is left as it was.
    if (flags & WINDOW_STATE_MODE)
        state->mode = static_cast<uint32_t>(guiGetWindowMode(top));
    if (flags & WINDOW_STATE_SIZE) {
        int x = 0, y = 0, width = 0, height = 0;
        // Only width and height are kept; the position is read but dropped.
        guiGetWindowGeometry(top, &x, &y, &width, &height);
        state->width = static_cast<uint32_t>(width);
        state->height = static_cast<uint32_t>(height);
    }
    if (flags & WINDOW_STATE_PAGE) {
        FRONTEND_WIDGET(top, WIDGET_CONTROL_MENU);
        const char* label = guiGetValue(top, WIDGET_CONTROL_MENU);
        uint32_t page = 0;
        // The notebook's value is its current page label. The page is the number whose translated
        // label equals it, and 0 means none did.
        for (uint32_t each = PAGE_SERVERS_AND_SCREENS; each <= PAGE_ABOUT && page == 0; each++) {
            if (strcmp(label, frontendPageLabel(each)) == 0)
                page = each;
        }
        if (page == 0)
            FRONTEND_INTERNAL_ERROR();
        state->page = page;
    }
}

void frontendInstanceSetWindowState(GuiInstance* instance, uint32_t flags,
                                    const WindowState* state) {
    GtkWidget* top = instance->toplevel;
    if (flags & WINDOW_STATE_SIZE)
        guiResizeWindow(top, static_cast<int>(state->width), static_cast<int>(state->height));
    if (flags & WINDOW_STATE_PAGE) {
        const char* label = frontendPageLabel(state->page);
        if (label == nullptr)
            FRONTEND_INTERNAL_ERROR();
        GtkWidget* notebook = FRONTEND_WIDGET(top, WIDGET_CONTROL_MENU);
        // The page switch handler is blocked so this change does not run it, and the toolbar is
        // updated by hand instead. Pending events are processed before unblocking, so none from
        // this switch reaches the handler.
        g_signal_handler_block(notebook, instance->pageSwitchHandler);
        guiSetValue(top, WIDGET_CONTROL_MENU, label);
        frontendUpdateToolbar(instance, state->page != PAGE_NAVIGATION);
        guiProcessPending();
        g_signal_handler_unblock(notebook, instance->pageSwitchHandler);
    }
    if (flags & WINDOW_STATE_MODE) {
        // Modes above WINDOW_FULLSCREEN have no WindowMode and end the program.
        if (state->mode > WINDOW_FULLSCREEN)
            FRONTEND_INTERNAL_ERROR();
        const auto mode = static_cast<WindowMode>(state->mode);
        guiProcessPending();
        // Hiding the window also hides the other top-level windows on its screen.
        if (mode == WINDOW_HIDDEN)
            hideOtherWindows(top);
        guiShowWindow(top, mode);
    }
}

void frontendUpdateToolbar(GuiInstance* instance, int configuration) {
    GtkWidget* top = instance->toplevel;
    // Every page but Navigation shows Save, Save As and Load and hides Hide; Navigation does the
    // opposite.
    if (configuration)
        guiSetStates(top, {GUI_SHOW, WIDGET_SAVE_BUTTON, WIDGET_SAVE_AS_BUTTON, WIDGET_LOAD_BUTTON,
                           GUI_HIDE, WIDGET_HIDE_BUTTON});
    else
        guiSetStates(top, {GUI_HIDE, WIDGET_SAVE_BUTTON, WIDGET_SAVE_AS_BUTTON, WIDGET_LOAD_BUTTON,
                           GUI_SHOW, WIDGET_HIDE_BUTTON});
}

void frontendInternalError(int line) {
    // Logs, flushes every output stream so the entry is not lost, then ends the program with
    // status 1. It never returns.
    logEntry(logCat.error, UNIT, line, logFormat("%s", "Internal error"));
    fflush(nullptr);
    exit(1);
}

// A missing widget ends the program through frontendInternalError with line, so callers can use
// the result without a null check.
GtkWidget* frontendWidget(GtkWidget* top, const char* name, int line) {
    GtkWidget* widget = guiFindWidget(top, name);
    if (widget == nullptr)
        frontendInternalError(line);
    return widget;
}
