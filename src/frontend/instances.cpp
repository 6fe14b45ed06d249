#include "frontend/instances.h"

#include "controller/program.h"
#include "frontend/aboutpage.h"
#include "frontend/edits.h"
#include "frontend/files.h"
#include "frontend/navigation.h"
#include "frontend/neighbours.h"
#include "frontend/pages.h"
#include "frontend/pageswitch.h"
#include "frontend/servers.h"
#include "frontend/widgetnames.h"
#include "frontend/windowwaits.h"
#include "framework/displayname.h"
#include "framework/events.h"
#include "framework/gui/dialogs.h"
#include "framework/gui/toolkit.h"
#include "framework/gui/trees.h"
#include "framework/gui/widgets.h"
#include "runtime/logging.h"
#include "runtime/ringlist.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

FrontendState frontend;

namespace {

using Instances = RingList<GuiInstance, &GuiInstance::next, &GuiInstance::previous>;

constexpr const char* UNIT = "frontend";

// The neighbour lists of both modes with their directions; the store of a direction is shared.
struct NeighbourList {
    const char* name;
    Direction direction;
};
constexpr NeighbourList NEIGHBOUR_LISTS[] = {
    {WIDGET_CONFIGURATION_SCREENS_NORTH, DIRECTION_NORTH},
    {WIDGET_CONFIGURATION_SCREENS_EAST, DIRECTION_EAST},
    {WIDGET_CONFIGURATION_SCREENS_SOUTH, DIRECTION_SOUTH},
    {WIDGET_CONFIGURATION_SCREENS_WEST, DIRECTION_WEST},
    {WIDGET_NAVIGATION_SCREENS_NORTH, DIRECTION_NORTH},
    {WIDGET_NAVIGATION_SCREENS_EAST, DIRECTION_EAST},
    {WIDGET_NAVIGATION_SCREENS_SOUTH, DIRECTION_SOUTH},
    {WIDGET_NAVIGATION_SCREENS_WEST, DIRECTION_WEST},
};

// North 1, East 3, South 5, West 7 to the index of neighbourStores.
int storeIndex(Direction direction) {
    return (static_cast<int>(direction) - 1) / 2;
}

// The display an instance's window is on: the local part of its name, else the name.
const char* instanceDisplay(const char* displayName) {
    const char* local = displayNameLocalPart(displayName);
    return local != nullptr && *local != '\0' ? local : displayName;
}

// Runs body with the menu's switching handler blocked, so that filling it switches nothing. (A
// match by signal alone would block no handler at all.)
template <typename Body> void withChangedBlocked(GtkWidget* menu, Body body) {
    const auto handler = reinterpret_cast<gpointer>(frontendOnNavigationMenuChanged);
    g_signal_handlers_block_by_func(menu, handler, nullptr);
    body();
    g_signal_handlers_unblock_by_func(menu, handler, nullptr);
}

void freeEditCopy() {
    configFree(&frontend.editCopy);
    frontend.editCopy = Configuration{};
}

// Makes the record and its window for cfg's master screen; the record is in guiInstances and held
// by the master screen on success.
const char* makeInstance(Configuration* cfg, GuiInstance** made) {
    ScreenConfig* master = cfg->masterScreen;
    auto* instance = static_cast<GuiInstance*>(calloc(1, sizeof(GuiInstance)));
    if (instance == nullptr)
        return outOfMemoryText(UNIT, __LINE__);
    instance->displayName = strdup(master->canonicalName);
    if (instance->displayName == nullptr) {
        free(instance);
        return outOfMemoryText(UNIT, __LINE__);
    }
    GtkWidget* top = nullptr;
    if (const char* error =
            guiOpenForm(WIDGET_MAIN_WINDOW, instanceDisplay(instance->displayName), &top)) {
        free(instance->displayName);
        free(instance);
        return error;
    }
    if (top == nullptr)
        FRONTEND_INTERNAL_ERROR();
    instance->toplevel = top;
    instance->refCount = 1;
    instance->needsFill = 1;
    Instances::append(frontend.guiInstances, instance);

    const char* program = logProgramName();
    guiSetTitle(top, tmpPrintf("%s %s", "Brannoxite", program));
    guiSetTooltip(top, WIDGET_SAVE_BUTTON, tr("Save %s configuration to file"), program);
    guiSetTooltip(top, WIDGET_SAVE_AS_BUTTON, tr("Save %s configuration to file"), program);
    guiSetTooltip(top, WIDGET_LOAD_BUTTON, tr("Load %s configuration file"), program);
    guiSetTooltip(top, WIDGET_HIDE_BUTTON, tr("Hide %s GUI"), program);
    guiSetTooltip(top, WIDGET_QUIT_BUTTON, tr("Quit %s"), program);
    // The buttons that show only a picture say what they do (Add_Button and Delete_Button by
    // the tree's selected row).
    guiSetTooltip(top, WIDGET_LOG_FILE_BUTTON, "%s", tr("Choose a log file"));
    frontendExplainNeighbourButtons(top);

    if (const char* error =
            menuTreeCreate(top, WIDGET_CONFIGURATION_MENU, frontendOnMenuSelectionChanged, nullptr,
                           &instance->menuTree)) {
        // Kept apart from the ring while the window goes.
        const std::string kept = error;
        Instances::unlink(frontend.guiInstances, instance);
        guiDestroyForm(top);
        free(instance->displayName);
        free(instance);
        return tmpCopy(kept.c_str());
    }
    gtk_widget_add_events(FRONTEND_WIDGET(top, WIDGET_NAVIGATION_MENU), GDK_KEY_RELEASE_MASK);
    frontendOnMenuSelectionChanged(instance->menuTree, nullptr, nullptr);
    if (frontend.neighbourStores[0] == nullptr) {
        for (GtkListStore*& store : frontend.neighbourStores)
            store = gtk_list_store_new(2, G_TYPE_STRING, G_TYPE_POINTER);
    }
    for (const NeighbourList& list : NEIGHBOUR_LISTS)
        frontendSetupNeighbourList(
            top, list.name, frontend.neighbourStores[storeIndex(list.direction)], list.direction);
    formFillAboutPage(top);
    frontendWatchEdits(top);
    g_signal_connect(FRONTEND_WIDGET(top, WIDGET_CONTROL_MENU), "switch-page",
                     G_CALLBACK(frontendOnPageSwitch), top);
    master->guiInstance = instance;
    *made = instance;
    return nullptr;
}

// Hides the other top-level windows of the toolkit (dialogs among them) on top's screen.
void hideOtherWindows(GtkWidget* top) {
    GdkScreen* screen = gtk_widget_get_screen(top);
    // Hiding one may destroy others (a dialog that ends with its parent).
    guiForEachToplevel([&](GtkWindow* each) {
        GtkWidget* window = GTK_WIDGET(each);
        if (window != top && gtk_window_get_window_type(each) == GTK_WINDOW_TOPLEVEL &&
            gtk_widget_get_screen(window) == screen && gtk_widget_get_visible(window))
            gtk_widget_hide(window);
    });
}

// The screen of the edit copy that stands for screen of another configuration; null: none.
ScreenConfig* editCopyScreen(ScreenConfig* screen) {
    if (screen == nullptr)
        return nullptr;
    for (ScreenConfig* each = frontend.editCopy.screens; each != nullptr; each = each->next) {
        if (each == screen)
            return screen;
    }
    return screenFindByName(screen->name, frontend.editCopy.screens);
}

// The operations the controller calls ---------------------------------------------------------

void windowWarn(const char* text) {
    // The text may come from the ring, which the log and the dialog may go round meanwhile.
    const std::string kept = text != nullptr ? text : "";
    logEntry(logCat.warning, UNIT, __LINE__, logFormat("%s", kept.c_str()));
    if (frontend.currentInstance == nullptr)
        return;
    GtkWidget* top = frontend.currentInstance->toplevel;
    if (guiFindWidget(top, WIDGET_MAIN_WINDOW) == nullptr)
        return;
    guiWarning(top, kept.c_str(), frontend.configMode ? GUI_WARNING_AS_DIALOG : 0);
}

const char* windowOpen(Configuration* cfg, ScreenConfig* masterScreen, int mode) {
    // While a display is looked up or connected the window stays drawn and says so.
    frontendUseWindowWaits(true);
    frontendSetCurrentInstance(nullptr, nullptr);
    frontend.guiInstances = nullptr;
    free(frontend.configFilePath);
    frontend.configFilePath = nullptr;
    const int configuration = mode == FRONTEND_CONFIGURATION_MODE ? 1 : 0;
    GuiInstance* instance = nullptr;
    if (const char* error = frontendCreateInstance(cfg, configuration, &instance))
        return error;
    if (instance == nullptr)
        return nullptr;
    frontendSetCurrentInstance(instance, masterScreen);
    WindowState state{};
    state.page = configuration ? PAGE_SERVERS_AND_SCREENS : PAGE_NAVIGATION;
    if (cfg->gui) {
        frontend.guiShown = 1;
        state.mode = WINDOW_DECORATED;
    } else {
        frontend.guiShown = 0;
        state.mode = WINDOW_HIDDEN;
    }
    frontendInstanceSetWindowState(instance, WINDOW_STATE_MODE | WINDOW_STATE_PAGE, &state);
    frontend.configMode = configuration;
    // The copy of what runs holds no edits of the user's.
    if (configuration)
        frontendEditsKept();
    return nullptr;
}

const char* windowLoadConfiguration(Configuration* cfg) {
    if (frontend.currentInstance == nullptr)
        return nullptr;
    if (frontend.configMode)
        freeEditCopy();
    if (const char* error = configCopy(cfg, &frontend.editCopy))
        return error;
    // The tree's rows point into what is filled, which must be the window's own copy.
    if (const char* error = frontendFillFromConfig(frontend.currentInstance, &frontend.editCopy, 1))
        return error;
    frontendEditsKept();
    return nullptr;
}

int windowShowError(const char* text) {
    if (frontend.currentInstance == nullptr)
        return 0;
    const std::string kept = text != nullptr ? text : "";
    GtkWidget* top = frontend.currentInstance->toplevel;
    // A report on a window never shown would go nowhere.
    if (!gtk_widget_get_realized(top))
        gtk_widget_realize(top);
    guiStatus(top, GUI_STATUS_ERROR, "%s", kept.c_str());
    return 1;
}

void windowFree() {
    frontendUseWindowWaits(false);
    if (frontend.configMode)
        freeEditCopy();
    free(frontend.configFilePath);
    frontend.configFilePath = nullptr;
    frontendCloseConfigGui(controllerRunning());
    if (frontend.guiInstances == nullptr) {
        for (GtkListStore*& store : frontend.neighbourStores) {
            if (store != nullptr)
                g_object_unref(store);
            store = nullptr;
        }
    }
}

int windowIsShown() {
    return frontend.currentInstance != nullptr ? frontend.guiShown : 0;
}

int windowIsConfigMode() {
    return frontend.configMode;
}

void windowRefreshScreen(Configuration*, ScreenConfig* screen) {
    if (!windowIsShown())
        return;
    if (!frontend.configMode) {
        frontendFillNeighbourLists(frontend.currentInstance, screen, 0);
        return;
    }
    // The configuration pages show the edit copy, never the running configuration's records.
    ScreenConfig* edited = editCopyScreen(screen);
    if (edited != nullptr && edited != frontend.editedScreen)
        frontendFillNeighbourLists(frontend.currentInstance, edited, 1);
}

void windowSetWindowState(uint32_t flags, const WindowState* state) {
    if (frontend.currentInstance != nullptr)
        frontendInstanceSetWindowState(frontend.currentInstance, flags, state);
}

void windowGetWindowState(uint32_t flags, WindowState* state) {
    if (frontend.currentInstance != nullptr)
        frontendInstanceGetWindowState(frontend.currentInstance, flags, state);
}

void windowShow() {
    frontend.guiShown = 1;
    windowRefreshScreen(controllerRunning(), controllerRunning()->currentScreen);
    WindowState state{};
    state.mode = WINDOW_DECORATED;
    windowSetWindowState(WINDOW_STATE_MODE, &state);
}

void windowSetBusy(int busy) {
    if (frontend.currentInstance == nullptr)
        return;
    GtkWidget* top = frontend.currentInstance->toplevel;
    if (busy) {
        guiSetStates(top, {GUI_INSENSITIVE, WIDGET_MAIN_WINDOW});
        guiStatus(top, GUI_STATUS_BUSY, nullptr);
        // On screen before the first server is waited for.
        guiSyncAndProcess(top);
        return;
    }
    guiSetStates(top, {GUI_SENSITIVE, WIDGET_MAIN_WINDOW});
    guiStatus(top, GUI_STATUS_DONE, nullptr);
}

const char* windowAdopt(Configuration* cfg, Configuration* previous, int mode) {
    if (frontend.currentInstance == nullptr)
        return nullptr;
    const int configuration = mode == FRONTEND_CONFIGURATION_MODE ? 1 : 0;
    // The copy of the configuration that no longer runs goes; the new one is filled in its mode.
    if (frontend.configMode)
        freeEditCopy();
    frontend.configMode = 0;
    GuiInstance* instance = nullptr;
    if (const char* error = frontendCreateInstance(cfg, configuration, &instance))
        return error;
    frontendCloseConfigGui(previous);
    frontendSetCurrentInstance(instance, cfg->masterScreen);
    frontend.configMode = configuration;
    if (instance != nullptr) {
        WindowState state{};
        state.page = configuration ? PAGE_SERVERS_AND_SCREENS : PAGE_NAVIGATION;
        frontendInstanceSetWindowState(instance, WINDOW_STATE_PAGE, &state);
    }
    if (configuration)
        frontendEditsKept();
    return nullptr;
}

int windowShowStartError(const char* text) {
    const std::string kept = text != nullptr ? text : "";
    GtkWidget* none = nullptr;
    // The toolkit on the master display, where the window would have stood.
    if (guiOpenForm("", nullptr, &none) != nullptr)
        return 0;
    guiMessage(nullptr, GUI_MESSAGE_ERROR, kept.c_str(), 0);
    return 1;
}

constexpr FrontendCalls WINDOW_CALLS = {
    windowWarn,
    windowOpen,
    windowLoadConfiguration,
    windowShowError,
    windowFree,
    windowRefreshScreen,
    windowSetWindowState,
    windowGetWindowState,
    windowIsConfigMode,
    windowIsShown,
    windowShow,
    frontendHideWindow,
    frontendWindowOpenNavigation,
    frontendWindowShowNavigation,
    frontendCloseConfigGui,
    frontendWindowEditConfiguration,
    windowSetBusy,
    windowAdopt,
    windowShowStartError,
};

} // namespace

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

bool frontendWantsNoWindow(const Configuration* cfg) {
    return !cfg->gui && strcmp(cfg->guiHotkey, "none") == 0;
}

const char* frontendCreateInstance(Configuration* cfg, int configuration, GuiInstance** instance) {
    *instance = nullptr;
    if (frontendWantsNoWindow(cfg))
        return nullptr;
    ScreenConfig* master = cfg->masterScreen;
    if (master == nullptr)
        FRONTEND_INTERNAL_ERROR();
    GuiInstance* found = nullptr;
    for (GuiInstance* each = frontend.guiInstances; each != nullptr && found == nullptr;
         each = each->next) {
        if (displayNameEqualWithScreen(each->displayName, master->canonicalName))
            found = each;
    }
    if (found != nullptr) {
        found->refCount++;
        master->guiInstance = found;
    } else if (const char* error = makeInstance(cfg, &found)) {
        return error;
    }

    GuiInstance* held = master->guiInstance;
    const char* error = nullptr;
    bool copied = false;
    if (configuration) {
        error = configCopy(cfg, &frontend.editCopy);
        copied = error == nullptr;
    }
    if (error == nullptr) {
        withChangedBlocked(FRONTEND_WIDGET(held->toplevel, WIDGET_NAVIGATION_MENU), [&] {
            error = frontendFillFromConfig(held, configuration ? &frontend.editCopy : cfg,
                                           configuration);
        });
    }
    if (error == nullptr) {
        if (!configuration)
            frontendFillNeighbourLists(held, cfg->currentScreen, 0);
        *instance = held;
        return nullptr;
    }
    const std::string kept = error;
    if (copied)
        freeEditCopy();
    frontendReleaseInstance(held);
    master->guiInstance = nullptr;
    return tmpCopy(kept.c_str());
}

void frontendReleaseInstance(GuiInstance* instance) {
    if (instance == nullptr || --instance->refCount > 0)
        return;
    menuTreeFree(instance->menuTree);
    GtkWidget* top = instance->toplevel;
    for (const NeighbourList& list : NEIGHBOUR_LISTS)
        guiClearList(top, list.name);
    for (GtkWidget*& menu : instance->addScreenMenu) {
        if (menu != nullptr)
            gtk_widget_destroy(menu);
        menu = nullptr;
    }
    guiDestroyForm(top);
    free(instance->displayName);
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
    const char* name = instanceDisplay(instance->displayName);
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
    gdk_display_manager_set_default_display(gdk_display_manager_get(), use);
    frontend.currentInstance = instance;
    frontend.windowScreen = screen;
}

void frontendCloseConfigGui(Configuration* cfg) {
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
    return 0;
}

GuiInstance* frontendFindInstance(GtkWidget* widget) {
    GtkWidget* top = widget != nullptr ? gtk_widget_get_toplevel(widget) : nullptr;
    if (top == nullptr || !gtk_widget_is_toplevel(top))
        FRONTEND_INTERNAL_ERROR();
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
    if (flags & WINDOW_STATE_MODE)
        state->mode = static_cast<uint32_t>(guiGetWindowMode(top));
    if (flags & WINDOW_STATE_SIZE) {
        int x = 0, y = 0, width = 0, height = 0;
        guiGetWindowGeometry(top, &x, &y, &width, &height);
        state->width = static_cast<uint32_t>(width);
        state->height = static_cast<uint32_t>(height);
    }
    if (flags & WINDOW_STATE_PAGE) {
        FRONTEND_WIDGET(top, WIDGET_CONTROL_MENU);
        const char* label = guiGetValue(top, WIDGET_CONTROL_MENU);
        uint32_t page = 0;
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
        g_signal_handlers_block_by_func(notebook, reinterpret_cast<gpointer>(frontendOnPageSwitch),
                                        top);
        guiSetValue(top, WIDGET_CONTROL_MENU, label);
        frontendUpdateToolbar(instance, state->page != PAGE_NAVIGATION);
        guiProcessPending();
        g_signal_handlers_unblock_by_func(notebook,
                                          reinterpret_cast<gpointer>(frontendOnPageSwitch), top);
    }
    if (flags & WINDOW_STATE_MODE) {
        if (state->mode > WINDOW_FULLSCREEN)
            FRONTEND_INTERNAL_ERROR();
        const auto mode = static_cast<WindowMode>(state->mode);
        guiProcessPending();
        if (mode == WINDOW_HIDDEN)
            hideOtherWindows(top);
        guiShowWindow(top, mode);
    }
}

void frontendUpdateToolbar(GuiInstance* instance, int configuration) {
    GtkWidget* top = instance->toplevel;
    if (configuration)
        guiSetStates(top, {GUI_SHOW, WIDGET_SAVE_BUTTON, WIDGET_SAVE_AS_BUTTON, WIDGET_LOAD_BUTTON,
                           GUI_HIDE, WIDGET_HIDE_BUTTON});
    else
        guiSetStates(top, {GUI_HIDE, WIDGET_SAVE_BUTTON, WIDGET_SAVE_AS_BUTTON, WIDGET_LOAD_BUTTON,
                           GUI_SHOW, WIDGET_HIDE_BUTTON});
}

const FrontendCalls* frontendWindowCalls() {
    return &WINDOW_CALLS;
}

void frontendInternalError(int line) {
    logEntry(logCat.error, UNIT, line, logFormat("%s", "Internal error"));
    fflush(nullptr);
    exit(1);
}

GtkWidget* frontendWidget(GtkWidget* top, const char* name, int line) {
    GtkWidget* widget = guiFindWidget(top, name);
    if (widget == nullptr)
        frontendInternalError(line);
    return widget;
}
