// Hotkeys of the master screens: the per-screen lists, the GUI, Exit and Warp hotkeys of a
// configuration, and the warp timer that waits until the user has let go of every key and button.
#include "controller/hotkeys.h"

#include "runtime/errortext.h"
#include "controller/control.h"
#include "controller/crossing.h"
#include "controller/frontendcalls.h"
#include "controller/programcalls.h"
#include "controller/records.h"
#include "controller/screenruntime.h"
#include "controller/server.h"
#include "controller/switch.h"
#include "framework/events.h"
#include "runtime/logging.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"
#include "tillerlib/display.h"
#include "tillerlib/displaytext.h"
#include "tillerlib/inject.h"
#include "tillerlib/keymap.h"
#include "tillerlib/target.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// The check for held keys and buttons repeats at this interval.
constexpr unsigned WARP_INTERVAL_MS = 200;
// Room for a Warp hotkey's description.
constexpr size_t DESCRIPTION_SIZE = 256;
// A warp lands this far inside the target screen.
constexpr int WARP_MARGIN = 3;

// What the hotkeys keep between events: one record, which this unit owns.
struct HotkeyState {
    // The one pending warp; null while none is.
    EventSource* warpTimer = nullptr;
    // The configuration whose hotkeys are grabbed; null while none are (removed, or the master
    // given to another instance).
    const Configuration* installedFor = nullptr;
};
HotkeyState kept;

Display* displayOf(const ScreenConfig* screen) {
    return screen->server != nullptr ? serverDisplay(screen->server) : nullptr;
}

bool onMaster(const ScreenConfig* screen) {
    return screen->server != nullptr && screen->server->run.isMaster != 0;
}

ScreenHotkey* findEntry(const ScreenRuntime* runtime, const char* key) {
    for (ScreenHotkey* entry = runtime->hotkeys; entry != nullptr; entry = entry->next) {
        if (strcasecmp(entry->key, key) == 0)
            return entry;
    }
    return nullptr;
}

// The entry of the same combination: texts differ in spelling ("Control F1", "Ctrl+F1"), in the
// order of the words and in how they name the key.
ScreenHotkey* findCombination(const ScreenRuntime* runtime, const Hotkey& hotkey) {
    for (ScreenHotkey* entry = runtime->hotkeys; entry != nullptr; entry = entry->next) {
        if (entry->hotkey.keycode == hotkey.keycode && entry->hotkey.modifiers == hotkey.modifiers)
            return entry;
    }
    return nullptr;
}

void freeEntry(ScreenHotkey* entry) {
    free(entry->key);
    free(entry->description);
    free(entry);
}

bool inList(const ScreenConfig* list, const void* screen) {
    for (const ScreenConfig* each = list; each != nullptr; each = each->next) {
        if (each == screen)
            return true;
    }
    return false;
}

void cancelWarp() {
    if (kept.warpTimer != nullptr) {
        guiRemoveSource(kept.warpTimer);
        kept.warpTimer = nullptr;
    }
}

// After a modifier mapping change the lock modifiers may be others than those grabbed with;
// the combinations of the old ones would stay ours and swallow their keys.
void ungrab(Display* display, int screen, const ScreenHotkey* entry) {
    hotkeyUngrab(display, screen, &entry->hotkey);
    const Hotkey& hotkey = entry->hotkey;
    bool hasKey = hotkey.keycode != HOTKEY_NONE && hotkey.keycode != HOTKEY_MODIFIER_ONLY;
    if (hasKey && entry->lockMask != keymapLockMask(display, DEVICE_KEYBOARD))
        hotkeyUngrabCombinations(display, screen, hotkey.keycode, hotkey.modifiers,
                                 entry->lockMask);
}

void removeScreenLists(Configuration* cfg) {
    for (ScreenConfig* screen = cfg->screens; screen != nullptr; screen = screen->next) {
        if (onMaster(screen))
            screenHotkeysRemove(screen);
    }
}

} // namespace

// Screen lists ----------------------------------------------------------------------------------

ErrorText screenHotkeyAdd(ScreenConfig* screen, const char* key, const char* description,
                          ScreenHotkeyCallback callback, void* data) {
    ScreenRuntime* runtime = screen->runtime;
    Display* display = displayOf(screen);
    if (runtime == nullptr || display == nullptr) {
        LOG_PROBLEM("UNE");
        return nullptr;
    }
    if (key == nullptr)
        key = "";
    if (description == nullptr)
        description = "";
    Hotkey hotkey{};
    if (ErrorText error = hotkeyParse(key, display, &hotkey))
        return error;
    if (hotkey.keycode == HOTKEY_NONE && hotkey.modifiers == 0)
        return nullptr;
    if (const ScreenHotkey* existing = findCombination(runtime, hotkey))
        return tmpPrintf(tr("Hotkey '%s' multible specified (%s, %s)"), key, existing->description,
                         description);

    auto* entry = static_cast<ScreenHotkey*>(calloc(1, sizeof(ScreenHotkey)));
    if (entry == nullptr)
        return SCREEN_OUT_OF_MEMORY();
    entry->key = strdup(key);
    entry->description = strdup(description);
    if (entry->key == nullptr || entry->description == nullptr) {
        freeEntry(entry);
        return SCREEN_OUT_OF_MEMORY();
    }
    entry->hotkey = hotkey;
    entry->callback = callback;
    entry->data = data;
    entry->lockMask = keymapLockMask(display, DEVICE_KEYBOARD);
    if (!hotkeyGrab(display, screen->number, &entry->hotkey)) {
        // The combinations grabbed before the one another client holds would stay ours with no
        // entry left to ungrab them.
        hotkeyUngrab(display, screen->number, &entry->hotkey);
        freeEntry(entry);
        return tmpPrintf(tr("Hotkey '%s' is already occupied on %s"), key,
                         displayNameShort(display));
    }
    Ring<ScreenHotkey>::append(runtime->hotkeys, entry);
    return nullptr;
}

void screenHotkeysRemove(ScreenConfig* screen) {
    ScreenRuntime* runtime = screen->runtime;
    if (runtime == nullptr)
        return;
    Display* display = displayOf(screen);
    while (ScreenHotkey* entry = runtime->hotkeys) {
        Ring<ScreenHotkey>::unlink(runtime->hotkeys, entry);
        if (display != nullptr)
            ungrab(display, screen->number, entry);
        entry->hotkey.modifiers = 0;
        entry->hotkey.keycode = HOTKEY_NONE;
        freeEntry(entry);
    }
    if (display != nullptr)
        XFlush(display);
}

int screenHotkeyDispatch(ScreenConfig* screen, XKeyEvent* event) {
    ScreenRuntime* runtime = screen->runtime;
    if (runtime == nullptr)
        return 0;
    ScreenHotkey* hit = nullptr;
    if (event->type == KeyRelease) {
        // The user may let go of the modifiers before the key: its release still belongs to the
        // hotkey its press was. The release of a press that was no hotkey goes where the press
        // went.
        for (ScreenHotkey* entry = runtime->hotkeys; entry != nullptr && hit == nullptr;
             entry = entry->next) {
            if (entry->pressed == event->keycode)
                hit = entry;
        }
        if (hit == nullptr)
            return 0;
        hit->pressed = 0;
    } else {
        for (ScreenHotkey* entry = runtime->hotkeys; entry != nullptr; entry = entry->next) {
            // A press of the key again: its release was not ours to see.
            if (entry->pressed == event->keycode)
                entry->pressed = 0;
            if (hit == nullptr &&
                hotkeyMatches(&entry->hotkey, event->display, event->keycode, event->state))
                hit = entry;
        }
        if (hit == nullptr)
            return 0;
        hit->pressed = event->keycode;
    }
    // The callback may remove every hotkey, this one too.
    if (hit->callback != nullptr)
        hit->callback(event, hit->data);
    return 1;
}

int screenHotkeyExists(const ScreenConfig* screen, const char* key) {
    const ScreenRuntime* runtime = screen->runtime;
    if (runtime == nullptr || key == nullptr)
        return 0;
    return findEntry(runtime, key) != nullptr ? 1 : 0;
}

// A configuration's hotkeys --------------------------------------------------------------------

const char* controllerInstallHotkeys(Configuration* cfg) {
    // Installed once only: what an earlier install grabbed goes first.
    removeScreenLists(cfg);
    kept.installedFor = nullptr;
    for (ScreenConfig* screen = cfg->screens; screen != nullptr; screen = screen->next) {
        if (!onMaster(screen))
            continue;
        // Each error names the statement that set the hotkey.
        ErrorText added =
            screenHotkeyAdd(screen, cfg->guiHotkey, tr("GUI"), controllerOnGuiHotkey, nullptr);
        ErrorText error = configPositionText(added.get(), cfg->guiHotkeyAt);
        if (error == nullptr) {
            ErrorText exit = screenHotkeyAdd(screen, cfg->exitHotkey, tr("Exit"),
                                             controllerOnExitHotkey, screen->server);
            error = configPositionText(exit.get(), cfg->exitHotkeyAt);
        }
        for (ScreenConfig* target = cfg->screens; error == nullptr && target != nullptr;
             target = target->next) {
            char description[DESCRIPTION_SIZE];
            snprintf(description, sizeof description, tr("Warp screen '%s'"), target->name);
            ErrorText warp = screenHotkeyAdd(screen, target->hotkey, description,
                                             controllerOnWarpHotkey, target);
            error = configPositionText(warp.get(), target->hotkeyAt.source != nullptr
                                                       ? target->hotkeyAt
                                                       : screenPosition(target));
        }
        if (error != nullptr) {
            controllerRemoveHotkeys(cfg);
            return tmpCopy(error.get());
        }
    }
    kept.installedFor = cfg;
    return nullptr;
}

void controllerRemoveHotkeys(Configuration* cfg) {
    if (kept.installedFor == cfg)
        kept.installedFor = nullptr;
    removeScreenLists(cfg);
    // The timer's target is a screen of cfg, which may be freed once its hotkeys are gone.
    if (kept.warpTimer != nullptr && inList(cfg->screens, kept.warpTimer->timeoutData))
        cancelWarp();
}

void controllerReinstallHotkeys(Configuration* cfg) {
    // Hotkeys that are not in place (removed, or the master given to another instance) are not
    // grabbed behind the back of whoever removed them. A warp already on its way stays: its
    // screen is still there.
    if (kept.installedFor != cfg)
        return;
    if (const char* error = controllerInstallHotkeys(cfg))
        warn(error);
}

int controllerHotkeysInstalled(const Configuration* cfg) {
    return kept.installedFor == cfg ? 1 : 0;
}

// Callbacks -----------------------------------------------------------------------------------

void controllerOnGuiHotkey(XKeyEvent* event, void*) {
    if (event->type != KeyPress)
        return;
    if (frontendIsShown())
        frontendHide();
    else
        frontendShow();
}

void controllerOnExitHotkey(XKeyEvent*, void* data) {
    programCallStop(static_cast<const ServerConfig*>(data)->run.program, tr("Stopped by hotkey"));
}

void controllerOnWarpHotkey(XKeyEvent* event, void* data) {
    if (event->type != KeyRelease)
        return;
    cancelWarp();
    if (const char* error =
            guiAddTimeout(WARP_INTERVAL_MS, controllerOnWarpTimer, data, &kept.warpTimer)) {
        kept.warpTimer = nullptr;
        warn(error);
    }
}

int controllerOnWarpTimer(void* data) {
    auto* target = static_cast<ScreenConfig*>(data);
    Configuration* cfg = target->server->run.configuration;
    ScreenConfig* masterScreen = cfg != nullptr ? cfg->masterScreen : nullptr;
    Display* master = masterScreen != nullptr ? displayOf(masterScreen) : nullptr;
    if (crossingIsEnabled() && master != nullptr) {
        if (keymapFirstPressedKey(master, DEVICE_KEYBOARD) != 0 ||
            deviceButtonMask(master, DEVICE_MOUSE) != 0)
            return 1;
        int x = 0, y = 0;
        screenHotkeyTarget(target, &x, &y);
        unsigned width = 0, height = 0;
        screenSize(target, &width, &height);
        x = screenClampCoordinate(x, WARP_MARGIN, static_cast<int>(width) - WARP_MARGIN);
        y = screenClampCoordinate(y, WARP_MARGIN, static_cast<int>(height) - WARP_MARGIN);
        ScreenConfig* current = cfg->currentScreen;
        if (current == target) {
            screenMovePointer(target, x, y);
        } else if (current != nullptr) {
            int fromX = 0, fromY = 0;
            screenStoredPosition(current, &fromX, &fromY);
            if (const char* error =
                    screenSwitch(current, fromX, fromY, target, x, y, DIRECTION_ANY))
                warn(error);
        }
    }
    kept.warpTimer = nullptr;
    return 0;
}
