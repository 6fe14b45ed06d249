// Load, save, hide and quit.
#include "frontend/files.h"

#include "controller/parser.h"
#include "controller/program.h"
#include "controller/screenruntime.h"
#include "controller/server.h"
#include "controller/writer.h"
#include "framework/gui/dialogs.h"
#include "framework/gui/trees.h"
#include "frontend/edits.h"
#include "frontend/instances.h"
#include "frontend/pages.h"
#include "frontend/servers.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"
#include "tillerlib/display.h"
#include "tillerlib/hotkeytext.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* UNIT = "frontend";
// How long loading waits for the master display when the file lacks the master server.
constexpr unsigned long MASTER_OPEN_TIMEOUT_MS = 20000;

// Reads the file at path into *loaded, whose master is the edit copy's, with the master server
// and its screens added from the live display when the file names none of them. Empty, or the
// error text with nothing left allocated.
std::string readConfiguration(const std::string& path, Configuration* loaded) {
    // A file that cannot be opened is told as such, not as a word of the command line that is
    // no statement.
    const int opened = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0) {
        const int failure = errno;
        return tmpPrintf(tr("Can't read file '%s': %s"), path.c_str(), errnoText(failure));
    }
    close(opened);
    std::string word = path;
    char* words[] = {word.data()};
    const char* error = nullptr;
    char* source = nullptr;
    int line = 0;
    if (!parserParseArguments(1, words, &error, &source, &line, loaded)) {
        const std::string text = tmpPrintf(tr("%s in %s, line %d"), error != nullptr ? error : "",
                                           source != nullptr ? source : "", line);
        free(source);
        return text;
    }
    free(source);

    char* master = strdup(
        frontend.editCopy.masterDisplayName != nullptr ? frontend.editCopy.masterDisplayName : "");
    if (master == nullptr) {
        configFree(loaded);
        return outOfMemoryText(UNIT, __LINE__);
    }
    free(loaded->masterDisplayName);
    loaded->masterDisplayName = master;
    if (screenFindByName(master, loaded->screens) != nullptr)
        return "";

    Display* masterDisplay = nullptr;
    ErrorText failed = serverOpenDisplay(master, MASTER_OPEN_TIMEOUT_MS, &masterDisplay);
    DisplayOwner display(masterDisplay);
    if (failed) {
        error = failed.get();
    } else {
        ScreenConfig* defaultScreen = nullptr;
        error = configSetupMaster(display.get(), master, &loaded->screens, &loaded->servers,
                                  &defaultScreen);
    }
    if (error == nullptr)
        return "";
    const std::string kept = error;
    display.reset();
    configFree(loaded);
    return kept;
}

// Shows the result of a save: the error, where the file was written, or nothing when the user
// chose no file. True when written.
bool showSaved(GtkWidget* top, const char* error, bool written) {
    if (error != nullptr) {
        // The dialog goes, the status line stays.
        const std::string failure = error;
        guiStatus(top, GUI_STATUS_ERROR, "%s", failure.c_str());
        guiSetStatusText(top, tmpPrintf(tr("Not saved: %s"), failure.c_str()));
        return false;
    }
    if (!written) {
        guiStatus(top, GUI_STATUS_DONE, nullptr);
        return false;
    }
    frontendEditsKept();
    guiStatus(top, GUI_STATUS_DONE, tr("Saved to %s"), frontend.configFilePath);
    return true;
}

GtkWidget* currentWindow() {
    return frontend.currentInstance != nullptr ? frontend.currentInstance->toplevel : nullptr;
}

// What Save writes: the edit copy in configuration mode, what runs in navigation mode.
Configuration* savedConfiguration() {
    return frontend.configMode ? &frontend.editCopy : controllerRunning();
}

// The question before unsaved edits go to action, and whether applied edits are among them.
const char* questionBefore(EditsLostTo action) {
    const bool applied = frontendUnsavedEditsApplied();
    switch (action) {
    case EditsLostTo::QUITTING:
        return applied ? tr("The changes applied to the running configuration are not saved yet. "
                            "Save them before quitting?")
                       : tr("Save the changes to the configuration before quitting?");
    case EditsLostTo::LOADING:
        return applied ? tr("The changes applied to the running configuration are not saved yet. "
                            "Save them before loading another file?")
                       : tr("Save the changes to the configuration before loading another file?");
    }
    FRONTEND_INTERNAL_ERROR();
}

// The question before the window goes for good, saying what then ends the program.
std::string hideForGoodQuestion() {
    const std::string question =
        tr("GUI Hot key not specified - do you really want to hide the GUI?");
    const char* exitHotkey = controllerRunning()->exitHotkey;
    if (!hotkeyTextIsNone(exitHotkey))
        return tmpPrintf(tr("%s\n\nThe window cannot be shown again. The Exit hot key %s ends "
                            "the program."),
                         question.c_str(), exitHotkey);
    return tmpPrintf(tr("%s\n\nThe window cannot be shown again, and no Exit hot key is set: "
                        "only a signal ends the program (kill %d)."),
                     question.c_str(), static_cast<int>(getpid()));
}

} // namespace

void frontendOnLoadClicked(GtkButton*, gpointer) {
    GuiInstance* instance = frontend.currentInstance;
    if (instance == nullptr)
        return;
    GtkWidget* top = instance->toplevel;
    if (!frontendLetEditsGo(EditsLostTo::LOADING))
        return;
    // What the status line told before is over.
    guiStatus(top, GUI_STATUS_BUSY, "%s", "");
    const char* chosen =
        guiChooseFile(top, tr("Open configuration file"), frontend.configFilePath, GUI_CHOOSE_OPEN);
    if (chosen == nullptr) {
        guiStatus(top, GUI_STATUS_DONE, nullptr);
        return;
    }
    const std::string path = chosen;

    Configuration loaded{};
    std::string failure = readConfiguration(path, &loaded);
    if (failure.empty()) {
        if (const char* error = frontendFillFromConfig(instance, &loaded, 1)) {
            failure = error;
            // The tree's rows would point into the records about to go: back to the edit copy.
            frontendFillFromConfig(instance, &frontend.editCopy, 1);
            configFree(&loaded);
        }
    }
    if (!failure.empty()) {
        guiStatus(top, GUI_STATUS_ERROR, "%s", failure.c_str());
        return;
    }

    menuTreeNotifyReset(instance->menuTree);
    configFree(&frontend.editCopy);
    frontend.editCopy = loaded;
    char* kept = strdup(path.c_str());
    if (kept == nullptr)
        controllerFatalOutOfMemory();
    free(frontend.configFilePath);
    frontend.configFilePath = kept;
    frontendEditsKept();
    guiStatus(top, GUI_STATUS_DONE, nullptr);
}

const char* frontendSave(const char* path, Configuration* cfg, bool* written) {
    if (written != nullptr)
        *written = false;
    // A chosen file becomes the one Save writes only once it is written.
    char* chosenPath = nullptr;
    if (path == nullptr || path[0] == '\0') {
        const char* chosen = guiChooseFile(currentWindow(), tr("Save configuration file"),
                                           frontend.configFilePath, GUI_CHOOSE_CURRENT_NAME);
        if (chosen == nullptr || chosen[0] == '\0')
            return nullptr;
        chosenPath = strdup(chosen);
        if (chosenPath == nullptr)
            return outOfMemoryText(UNIT, __LINE__);
        path = chosenPath;
    }
    // The pages show the edit copy only in configuration mode.
    if (frontend.configMode)
        frontendCollectPages(frontend.currentInstance, cfg);
    const char* error = nullptr;
    if (!parserWriteFile(path, cfg, &error)) {
        free(chosenPath);
        return error != nullptr ? error : "";
    }
    if (chosenPath != nullptr) {
        free(frontend.configFilePath);
        frontend.configFilePath = chosenPath;
    }
    if (written != nullptr)
        *written = true;
    return nullptr;
}

bool frontendSaveEdits(GtkWidget* top) {
    // A save told before is not this one's.
    guiStatus(top, GUI_STATUS_BUSY, "%s", "");
    bool written = false;
    const char* error = frontendSave(frontend.configFilePath, savedConfiguration(), &written);
    return showSaved(top, error, written);
}

void frontendOnSaveAsClicked(GtkButton*, gpointer) {
    GtkWidget* top = currentWindow();
    guiStatus(top, GUI_STATUS_BUSY, "%s", "");
    bool written = false;
    const char* error = frontendSave(nullptr, savedConfiguration(), &written);
    showSaved(top, error, written);
}

void frontendOnSaveClicked(GtkButton*, gpointer) {
    frontendSaveEdits(currentWindow());
}

int frontendHideWindow() {
    if (frontend.currentInstance == nullptr)
        return 0;
    const char* hotkey = controllerRunning()->guiHotkey;
    if (hotkey[0] != '\0' && strcasecmp(hotkey, "none") != 0) {
        WindowState state{};
        state.mode = WINDOW_HIDDEN;
        frontendInstanceSetWindowState(frontend.currentInstance, WINDOW_STATE_MODE, &state);
        frontend.guiShown = 0;
        return 1;
    }
    if (!guiWarning(frontend.currentInstance->toplevel, hideForGoodQuestion().c_str(),
                    GUI_WARNING_AS_DIALOG | GUI_WARNING_QUESTION))
        return 0;
    ScreenConfig* master = controllerRunning()->masterScreen;
    if (master == nullptr || master->guiInstance == nullptr)
        FRONTEND_INTERNAL_ERROR();
    frontendReleaseInstance(master->guiInstance);
    master->guiInstance = nullptr;
    frontend.guiShown = 0;
    // Without a window every later window operation does nothing and warnings are only logged.
    frontendSetCurrentInstance(nullptr, nullptr);
    return 1;
}

void frontendHide(GtkButton*, gpointer) {
    frontendHideWindow();
}

void frontendQuit(GtkButton*, gpointer) {
    if (!frontendLetEditsGo(EditsLostTo::QUITTING))
        return;
    programStop(nullptr);
}

gboolean frontendOnMainDelete(GtkWidget* window, GdkEvent*, gpointer) {
    if (frontend.currentInstance == nullptr || window != frontend.currentInstance->toplevel)
        return FALSE;
    // Kept open while the user keeps the edits; else it goes, and the program with it.
    return frontendLetEditsGo(EditsLostTo::QUITTING) ? FALSE : TRUE;
}

void frontendOnMainDestroy(GtkWidget* window, gpointer) {
    if (frontend.currentInstance == nullptr || window != frontend.currentInstance->toplevel ||
        g_object_get_data(G_OBJECT(window), "uiRemoveForm") != nullptr)
        return;
    // The user closed the window: what the edits needed was asked before it went.
    programStop(nullptr);
}

bool frontendLetEditsGo(EditsLostTo action) {
    if (!frontendHasUnsavedEdits())
        return true;
    GtkWidget* top = frontend.currentInstance->toplevel;
    switch (guiAskSave(top, questionBefore(action))) {
    case GUI_SAVE_DISCARD:
        return true;
    case GUI_SAVE:
        return frontendSaveEdits(top);
    default:
        return false;
    }
}
