// The program's entry point: start-up in its order, the first apply for the master alone, the
// command line's configuration applied, the window's mode chosen, then the main loop.
#include "controller/control.h"
#include "controller/frontendcalls.h"
#include "controller/hotkeys.h"
#include "controller/parser.h"
#include "controller/program.h"
#include "framework/displayname.h"
#include "framework/events.h"
#include "framework/gui/toolkit.h"
#include "framework/install.h"
#include "framework/xerror.h"
#include "frontend/windowcalls.h"
#include "frontend/mainwindow.h"
#include "runtime/logging.h"
#include "runtime/strutil.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"
#include "tillerlib/display.h"
#include "xconn/xconn.h"

#include <cstdlib>
#include <string>

#include <X11/Xlib.h>

namespace {

// Whether the words, read as the start-up reads them, ask for the window to be shown.
bool windowInUse(int argc, char** argv) {
    Configuration words{};
    const char* error = nullptr;
    char* sourceName = nullptr;
    int line = 0;
    const bool parsed =
        parserParseArguments(argc - 1, argv + 1, &error, &sourceName, &line, &words);
    free(sourceName);
    const bool shown = parsed && words.gui;
    configFree(&words);
    return shown;
}

// Every screen of cfg lies on its master display.
bool onlyMasterScreens(const Configuration* cfg) {
    const ParsedDisplayName master = displayNameParsed(cfg->masterDisplayName);
    for (const ScreenConfig* screen = cfg->screens; screen != nullptr; screen = screen->next) {
        if (!displayNamesEqual(screen->server->parsedCanonical, master, false))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // The controller reaches the window only through these; even its first warnings.
    frontendInstallCalls(frontendWindowCalls());
    // Its failure waits until after the information report, which needs no installation.
    const char* localeError = localeInit("varnobeam", "");
    if (logInit(argc, argv, versionString(), VARNOBEAM_REVISION))
        printInfoAndExit();
    if (localeError)
        programStop(localeError);

    if (const char* error = programWatchSignals())
        programStop(error);
    XSetIOErrorHandler(programOnIoError);
    // Once the window exists the toolkit's handler is in force; it gives the input back first.
    guiSetIoErrorHook(programOnToolkitIoError);
    if (homeDirectory() == nullptr)
        programStop(tmpPrintf(tr("Environment variable %s not set - Be sure to start the wrapper "
                                 "script"),
                              "VARNOBEAM_HOME"));
    // Before any configuration is read: what it sets must not choose the helpers or their
    // environment.
    if (const char* error = installFixHelpers())
        programStop(error);
    xconnMarkConnections = 1;
    XSetErrorHandler(onXError);
    displaySetErrorLogger(xErrorLog);
    if (const char* error = guiPrepare(&argc, &argv))
        programStop(error);
    frontendRegisterForms();

    Configuration first{};
    if (const char* error = configInit(&first))
        programStop(error);
    if (const char* error = controllerApply(&first, guiMasterDisplayName())) {
        programServePendingStop();
        // Kept apart from the temporary ring, which reading the words uses as well.
        const std::string refused = error;
        // Started for the window, from a desktop's menu as like as not: a refusal is seen there.
        if (programProgress.masterInUseElsewhere && windowInUse(argc, argv))
            frontendShowStartError(refused.c_str());
        programStop(refused.c_str());
    }
    programProgress.startupIncomplete = 0;
    programServePendingStop();

    Configuration second{};
    const char* parseError = nullptr;
    char* sourceName = nullptr;
    int line = 0;
    const bool parsed =
        parserParseArguments(argc - 1, argv + 1, &parseError, &sourceName, &line, &second);
    programServePendingStop();
    if (!parsed)
        programStop(tmpPrintf(tr("%s in %s, line %d"), parseError ? parseError : "",
                              sourceName ? sourceName : "", line));
    free(sourceName);
    char* canonical = displayNameCanonical(guiMasterDisplayName());
    if (canonical == nullptr)
        programStop(OUT_OF_MEMORY());
    free(second.masterDisplayName);
    second.masterDisplayName = canonical;

    // With the window in use it stands first, busy, while the servers are connected.
    const bool windowFirst = second.gui != 0;
    if (windowFirst) {
        if (const char* error =
                frontendOpen(&runningConfiguration, runningConfiguration.masterScreen,
                             FRONTEND_CONFIGURATION_MODE))
            programStop(error);
        frontendSetBusy(1);
    }
    const char* applyError = controllerApply(&second, guiMasterDisplayName());
    programServePendingStop();
    // Kept apart from the temporary ring, which the window's calls below use as well.
    const bool applied = applyError == nullptr;
    const std::string failure = applied ? "" : applyError;
    int mode = FRONTEND_NAVIGATION_MODE;
    if (applied) {
        const int words = argc - 1;
        if (runningConfiguration.gui && (words == 0 || (words == 1 && argv[1][0] == '\0') ||
                                         onlyMasterScreens(&runningConfiguration)))
            mode = FRONTEND_CONFIGURATION_MODE;
    } else {
        if (!second.gui)
            programStop(failure.c_str());
        mode = FRONTEND_CONFIGURATION_MODE;
    }

    // The user who gave the wait for the servers up gets the configuration to edit, unapplied and
    // without an error.
    bool givenUp = false;
    if (windowFirst) {
        if (applied) {
            if (const char* error = frontendAdopt(&runningConfiguration, &second, mode))
                programStop(error);
        }
        givenUp = frontendSetBusy(0) != 0 && !applied;
    } else if (const char* error =
                   frontendOpen(&runningConfiguration, runningConfiguration.masterScreen, mode)) {
        programStop(error);
    }
    // Words that name one file make it the window's, which Save writes.
    if (const char* file = parserCommandLineFile(argc - 1, argv + 1))
        frontendSetConfigurationFile(pathExpand(file));
    // The first configuration, which second holds once it runs; its window is the running one's
    // by now.
    if (applied)
        configFree(&second);
    if (mode == FRONTEND_CONFIGURATION_MODE) {
        if (const char* error =
                frontendLoadConfiguration(applied ? &runningConfiguration : &second))
            programStop(error);
        if (!applied) {
            configFree(&second);
            if (!givenUp && !frontendShowError(failure.c_str()))
                programStop(failure.c_str());
        }
    } else {
        if (const char* error =
                controllerAdvance(&runningConfiguration, STAGE_CONTROL, STAGE_CROSSING))
            programStop(error);
    }

    controllerSetActive();
    guiRunMainLoop();
    return 0;
}
