// Making the window's instances, every page wired to a new one, and the window's operations that
// the controller calls, entering and leaving Navigation among them.
#include "frontend/windowcalls.h"

#include "controller/program.h"
#include "frontend/aboutpage.h"
#include "frontend/edits.h"
#include "frontend/files.h"
#include "frontend/instances.h"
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

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using Instances = RingList<GuiInstance, &GuiInstance::next, &GuiInstance::previous>;

constexpr const char* UNIT = "frontend";

// The start-up's wait for the configuration's servers, while the window is busy.
std::unique_ptr<WindowWait> startWait;

// North 1, East 3, South 5, West 7 to the index of neighbourStores.
int storeIndex(Direction direction) {
    return (static_cast<int>(direction) - 1) / 2;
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
            guiOpenForm(WIDGET_MAIN_WINDOW, frontendInstanceDisplay(instance->displayName), &top)) {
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
    for (const NeighbourList& list : FRONTEND_NEIGHBOUR_LISTS)
        frontendSetupNeighbourList(
            top, list.name, frontend.neighbourStores[storeIndex(list.direction)], list.direction);
    formFillAboutPage(top);
    frontendWatchEdits(top);
    instance->pageSwitchHandler =
        g_signal_connect(FRONTEND_WIDGET(top, WIDGET_CONTROL_MENU), "switch-page",
                         G_CALLBACK(frontendOnPageSwitch), top);
    master->guiInstance = instance;
    *made = instance;
    return nullptr;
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
    // What runs holds no edits of the user's.
    frontendEditsKept();
    return nullptr;
}

const char* windowLoadConfiguration(Configuration* cfg) {
    if (frontend.currentInstance == nullptr)
        return nullptr;
    // The fill hands on what came meanwhile (a close as the start ends, say): the half-filled
    // pages are nothing to save.
    EditsLoad load;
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
    startWait.reset();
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

int windowSetBusy(int busy) {
    if (frontend.currentInstance == nullptr)
        return 0;
    GtkWidget* top = frontend.currentInstance->toplevel;
    if (busy) {
        guiSetStates(top, {GUI_INSENSITIVE, WIDGET_MAIN_WINDOW});
        guiStatus(top, GUI_STATUS_BUSY, nullptr);
        // The servers' waits can be given up as an apply's can.
        startWait =
            std::make_unique<WindowWait>(top, FRONTEND_WIDGET(top, WIDGET_CANCEL_BUTTON), true);
        // On screen before the first server is waited for.
        guiSyncAndProcess(top);
        return 0;
    }
    const bool givenUp = startWait != nullptr && startWait->cancelled();
    startWait.reset();
    guiSetStates(top, {GUI_SENSITIVE, WIDGET_MAIN_WINDOW});
    guiStatus(top, GUI_STATUS_DONE, nullptr);
    return givenUp ? 1 : 0;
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
    frontendEditsKept();
    return nullptr;
}

void windowSetConfigurationFile(const char* path) {
    if (frontend.currentInstance == nullptr || path == nullptr || path[0] == '\0')
        return;
    char* kept = strdup(path);
    if (kept == nullptr)
        controllerFatalOutOfMemory();
    free(frontend.configFilePath);
    frontend.configFilePath = kept;
    frontendUpdateTitle();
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
    windowSetConfigurationFile,
};

} // namespace

const char* frontendCreateInstance(Configuration* cfg, int configuration, GuiInstance** instance) {
    *instance = nullptr;
    if (frontendWantsNoWindow(cfg))
        return nullptr;
    ScreenConfig* master = cfg->masterScreen;
    if (master == nullptr)
        FRONTEND_INTERNAL_ERROR();
    GuiInstance* found = nullptr;
    const ParsedDisplayName masterName = screenParsedName(master, true);
    for (GuiInstance* each = frontend.guiInstances; each != nullptr && found == nullptr;
         each = each->next) {
        if (displayNamesEqual(displayNameParsed(each->displayName), masterName, true))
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

const char* frontendWindowOpenNavigation(Configuration* cfg) {
    // The edit copy runs: what follows, even the old configuration run again, must run whole.
    if (WindowWait* wait = WindowWait::current())
        wait->endCancelling();
    frontend.navigationInstance = nullptr;
    frontend.navigationState = WindowState{};
    GuiInstance* instance = nullptr;
    if (const char* error = frontendCreateInstance(cfg, 0, &instance))
        return error;
    if (instance != nullptr && frontend.currentInstance != nullptr)
        frontendInstanceGetWindowState(frontend.currentInstance, WINDOW_STATE_ALL,
                                       &frontend.navigationState);
    frontend.navigationInstance = instance;
    return nullptr;
}

void frontendWindowShowNavigation(Configuration* cfg) {
    frontendSetCurrentInstance(frontend.navigationInstance, cfg->masterScreen);
    frontend.navigationInstance = nullptr;
    if (frontend.currentInstance != nullptr) {
        // Where control is now, which a screen used on start-up may have taken away from the
        // master.
        ScreenConfig* current =
            cfg->currentScreen != nullptr ? cfg->currentScreen : cfg->masterScreen;
        frontendFillNeighbourLists(frontend.currentInstance, current, 0);
        frontend.navigationState.page = PAGE_NAVIGATION;
        frontendInstanceSetWindowState(frontend.currentInstance, WINDOW_STATE_ALL,
                                       &frontend.navigationState);
    }
    guiProcessPending();
    frontend.configMode = 0;
    frontendUpdateTitle();
}

void frontendWindowEditConfiguration(Configuration* cfg) {
    if (configCopy(cfg, &frontend.editCopy) != nullptr)
        controllerFatalOutOfMemory();
    if (frontend.currentInstance != nullptr &&
        frontendFillFromConfig(frontend.currentInstance, &frontend.editCopy, 1))
        FRONTEND_INTERNAL_ERROR();
    frontend.configMode = 1;
    // What runs was applied, but its unsaved edits are still to be saved.
    frontendEditsOfRunning();
}

const FrontendCalls* frontendWindowCalls() {
    return &WINDOW_CALLS;
}
