// The start and end of a configuration's telepointers and of the poll of its master screens.
#include "controller/telepointers.h"

#include "controller/crossing.h"
#include "controller/screenruntime.h"
#include "controller/server.h"
#include "controller/telepointerdraw.h"
#include "framework/events.h"
#include "runtime/logging.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"
#include "tillerlib/telepointer.h"

#include <cstring>

// Screens are handled in list order; a failure undoes only the screens before the failing one.
const char* screensCreateTelepointers(ScreenConfig* list, ScreenConfig* masterScreen) {
    for (ScreenConfig* screen = list; screen != nullptr; screen = screen->next) {
        bool master = screen->server->run.isMaster != 0;
        const char* reason = nullptr;
        // The screen's statement, unless a statement of a value the server refused is known.
        SourcePosition at = screenPosition(screen);
        // The poll starts before the telepointer is made, so on a failure it is ended below.
        if (master)
            screenSetPolled(screen, 1);
        // With the mode never, reason stays null, and a master screen is only polled.
        if (screen->server->telepointerMode != TELEPOINTER_MODE_NEVER)
            reason = screenMakeTelepointer(screen, masterScreen, &at);
        if (reason != nullptr) {
            if (master)
                screenSetPolled(screen, 0);
            const char* text =
                configPositionText(tmpPrintf(tr("Can't create telepointer for screen '%s': %s"),
                                             screen->canonicalName, reason),
                                   at);
            // The failing screen is not passed here: its poll was ended above, and
            // screenMakeTelepointer destroys what it made.
            for (ScreenConfig* done = list; done != screen; done = done->next)
                screenDestroyTelepointer(done);
            return text;
        }
    }
    return nullptr;
}

void screenDestroyTelepointer(ScreenConfig* screen) {
    ScreenRuntime* runtime = screen->runtime;
    if (runtime == nullptr)
        return;
    if (screen->server->run.isMaster)
        screenSetPolled(screen, 0);
    // Screens whose mode is never, or whose telepointer is already gone, are skipped. A destroy
    // error is only logged.
    if (screen->server->telepointerMode != TELEPOINTER_MODE_NEVER &&
        telepointerExists(&runtime->telepointer)) {
        if (ErrorText error =
                telepointerDestroy(serverDisplay(screen->server), &runtime->telepointer))
            LOG_WARNING("%s", error.get());
    }
}

void screensDestroyTelepointers(ScreenConfig* list) {
    for (ScreenConfig* screen = list; screen != nullptr; screen = screen->next)
        screenDestroyTelepointer(screen);
}

void screenCopyTelepointerDefaults(const Configuration* cfg, ScreenConfig* screen) {
    // The whole fixed-size colour arrays are copied, not just up to the NUL.
    memcpy(screen->foregroundColor, cfg->foregroundColor, sizeof screen->foregroundColor);
    memcpy(screen->backgroundColor, cfg->backgroundColor, sizeof screen->backgroundColor);
    screen->height = cfg->height;
    // Out of memory keeps the screen's own text.
    if (char* text = strdup(cfg->labelText != nullptr ? cfg->labelText : "")) {
        free(screen->labelText);
        screen->labelText = text;
    }
}
