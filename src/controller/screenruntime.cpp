// The run-time side of screens: runtimes shared by every record of one physical screen, the set-up
// and check of the master's screens, the master's input windows, positions and heads, and the
// re-centring of the master pointer.
#include "controller/screenruntime.h"

#include "controller/frontendcalls.h"
#include "controller/options.h"
#include "controller/records.h"
#include "controller/server.h"
#include "framework/displayname.h"
#include "framework/selection.h"
#include "runtime/logging.h"
#include "runtime/textdomain.h"
#include "tillerlib/cursor.h"
#include "tillerlib/devices.h"
#include "tillerlib/display.h"
#include "tillerlib/inject.h"
#include "tillerlib/target.h"
#include "tillerlib/window.h"
#include "tillerlib/xown.h"

#include <cstdlib>
#include <new>
#include <cstring>

ScreenRuntime* runtimeScreens = nullptr;

namespace {

// The input window covers every position a screen can have.
constexpr unsigned INPUT_WINDOW_SIZE = 65535;
constexpr long INPUT_WINDOW_EVENTS = ButtonPressMask | ButtonReleaseMask | LeaveWindowMask |
                                     PointerMotionMask | SubstructureNotifyMask;
constexpr unsigned long MASTER_OPEN_TIMEOUT_MS = 20000;

bool onMaster(const ScreenConfig* screen) {
    return screen->server != nullptr && screen->server->run.isMaster != 0;
}

Display* displayOf(const ScreenConfig* screen) {
    return screen->server != nullptr ? serverDisplay(screen->server) : nullptr;
}

ScreenRuntime* runtimeOfScreen(const ScreenConfig* screen) {
    const ParsedDisplayName name = screenParsedName(screen, true);
    for (ScreenRuntime* runtime = runtimeScreens; runtime != nullptr; runtime = runtime->next)
        if (displayNamesEqual(runtime->parsedName, name, true))
            return runtime;
    return nullptr;
}

// A new runtime of screen on display, not yet listed; null with the text in *error.
ScreenRuntime* runtimeCreate(Display* display, const ScreenConfig* screen, const char** error) {
    auto* runtime = new (std::nothrow) ScreenRuntime{};
    char* name = strdup(screen->canonicalName);
    if (runtime == nullptr || name == nullptr) {
        delete runtime;
        free(name);
        *error = SCREEN_OUT_OF_MEMORY();
        return nullptr;
    }
    int number = screen->number;
    runtime->name = name;
    runtime->parsedName = parseDisplayName(name);
    runtime->referenceCount = 1;
    runtime->root = RootWindow(display, number);
    runtime->inputWindow =
        WindowOwner(display, inputWindowCreate(display, runtime->root, 0, 0, INPUT_WINDOW_SIZE,
                                               INPUT_WINDOW_SIZE, INPUT_WINDOW_EVENTS));
    // A change of the size or of the heads (a monitor set, the screen resized) configures the
    // root, on the master and on every other server alike.
    windowAddEvents(display, runtime->root, StructureNotifyMask);
    cursorSetInvisible(display, number, runtime->inputWindow.get(), DEVICE_MOUSE);
    runtime->width = static_cast<unsigned>(DisplayWidth(display, number));
    runtime->height = static_cast<unsigned>(DisplayHeight(display, number));
    // Asked when the server was connected; a hint made later is read at the next change of the
    // root.
    screenCenterHint(display, number, serverCenterHintAtom(screen->server), &runtime->centerX,
                     &runtime->centerY);
    return runtime;
}

} // namespace

// Runtimes ------------------------------------------------------------------------------------

const char* screensCreateRuntime(ScreenConfig* list) {
    if (list == nullptr)
        return tr("No screens specified");
    for (ScreenConfig* screen = list; screen != nullptr; screen = screen->next) {
        Display* display = displayOf(screen);
        const char* error = nullptr;
        // An unconnected server has no screen to give.
        if (display == nullptr || screen->number < 0 || screen->number >= ScreenCount(display)) {
            error = tmpPrintf(tr("No screen #%d on X Window server '%s' available"), screen->number,
                              screen->server->displayName);
        } else if (ScreenRuntime* shared = runtimeOfScreen(screen)) {
            shared->referenceCount++;
            screen->runtime = shared;
        } else if (ScreenRuntime* runtime = runtimeCreate(display, screen, &error)) {
            Ring<ScreenRuntime>::append(runtimeScreens, runtime);
            screen->runtime = runtime;
            displayFlush(display);
        }
        if (error != nullptr) {
            error = configPositionText(error, screenPosition(screen));
            for (ScreenConfig* done = list; done != screen; done = done->next)
                screenDetachRuntime(done);
            screenDetachRuntime(screen);
            return error;
        }
    }
    return nullptr;
}

void screenDetachRuntime(ScreenConfig* screen) {
    if (screen->runtime == nullptr)
        return;
    screenRuntimeRelease(displayOf(screen), screen->runtime);
    screen->runtime = nullptr;
}

void screensFreeRuntime(ScreenConfig* list) {
    for (ScreenConfig* screen = list; screen != nullptr; screen = screen->next)
        screenDetachRuntime(screen);
}

void screenRuntimeRelease(Display* display, ScreenRuntime* runtime) {
    if (runtime == nullptr)
        return;
    if (runtime->referenceCount > 1) {
        runtime->referenceCount--;
        return;
    }
    Ring<ScreenRuntime>::unlink(runtimeScreens, runtime);
    runtime->heads.reset();
    // Ended by the crossing before; what is left goes without a word to the server.
    if (runtime->warpSource != nullptr)
        guiRemoveSource(runtime->warpSource);
    runtime->warpWatch.reset();
    if (display == nullptr) {
        // The display is gone or must not be asked again: nothing of it is freed at the server.
        runtime->inputWindow.release();
        telepointerDestroy(nullptr, &runtime->telepointer);
    } else if (runtime->inputWindow) {
        runtime->inputWindow.reset();
        displayFlush(display);
    }
    free(runtime->name);
    delete runtime;
}

// The master ----------------------------------------------------------------------------------

const char* configSetupMaster(Display* display, const char* masterDisplayName,
                              ScreenConfig** screens, ServerConfig** servers,
                              ScreenConfig** defaultScreen) {
    ServerConfig* server = serverFind(displayNameParsed(masterDisplayName), *servers);
    const bool created = server == nullptr;
    if (created) {
        if (const char* error = serverCreate(masterDisplayName, servers, &server))
            return error;
    }
    serverOptionsForceMaster(server);

    const int count = ScreenCount(display);
    for (int number = 0; number < count; number++) {
        if (screenFind(server->parsedCanonical, number, *screens) != nullptr)
            continue;
        ScreenConfig* screen = nullptr;
        if (const char* error = screenCreate(number, server, screens, &screen)) {
            if (created) {
                // The screens made here hold references on the new server: they go first.
                ScreenConfig* each = *screens;
                while (each != nullptr) {
                    ScreenConfig* next = each->next;
                    if (each->server == server)
                        screenFree(each, screens, servers);
                    each = next;
                }
                serverRelease(server, servers);
            }
            return error;
        }
    }
    *defaultScreen = screenFind(server->parsedCanonical, DefaultScreen(display), *screens);
    return nullptr;
}

const char* configCheckMaster(ScreenConfig* screens, const char* masterDisplayName) {
    if (masterDisplayName == nullptr || masterDisplayName[0] == '\0')
        return tr("No master display name specified");
    const ParsedDisplayName master = parseDisplayName(masterDisplayName);
    if (const char* error = displayNameCheck(master))
        return tmpPrintf(tr("Master display name: %s"), error);

    bool configured = false;
    for (const ScreenConfig* screen = screens; screen != nullptr && !configured;
         screen = screen->next)
        configured = displayNamesEqual(screen->server->parsedCanonical, master, false) != 0;
    if (!configured)
        return tmpPrintf(tr("No screens specified for master X Window server '%s'"),
                         masterDisplayName);

    Display* opened = nullptr;
    ErrorText error = serverOpenDisplay(masterDisplayName, MASTER_OPEN_TIMEOUT_MS, &opened);
    DisplayOwner display(opened);
    if (error != nullptr)
        return tmpCopy(error.get());
    const int defaultScreen = DefaultScreen(display.get());
    const int count = ScreenCount(display.get());
    display.reset();

    if (defaultScreen < 0 || defaultScreen >= count)
        return tmpPrintf(tr("No input screen #%d on master X Window server %s available"),
                         defaultScreen, masterDisplayName);
    for (int number = 0; number < count; number++) {
        if (screenFind(master, number, screens) == nullptr)
            return tmpPrintf(
                tr("Screen #%d of master X Window server '%s' not specified in your configuration"),
                number, masterDisplayName);
    }
    return nullptr;
}

// Look-ups ------------------------------------------------------------------------------------

ScreenConfig* screenOfDisplayName(ScreenConfig* list, const char* displayName) {
    // A null name is screen 0 of DISPLAY's display.
    const ParsedDisplayName name = displayNameParsed(displayName);
    return screenFind(name, displayName != nullptr ? name.screen : 0, list);
}

ScreenConfig* screenNextOfServer(ScreenConfig* screen) {
    ScreenConfig* next = screen->next;
    return next != nullptr && next->server == screen->server ? next : nullptr;
}

void screenSetAway(ScreenConfig* screen, int away) {
    ScreenRuntime* runtime = screen->runtime;
    if (runtime == nullptr)
        return;
    runtime->away = away;
    if (runtime->awayChanged != nullptr)
        runtime->awayChanged(screen);
}

// Input windows -------------------------------------------------------------------------------

void screenInputWindowMap(ScreenConfig* screen) {
    ScreenRuntime* runtime = screen->runtime;
    Display* display = displayOf(screen);
    if (runtime == nullptr || display == nullptr)
        return;
    if (runtime->mapCount == 0)
        inputWindowShow(display, runtime->inputWindow.get());
    runtime->mapCount++;
    displayFlush(display);
}

void screenInputWindowUnmap(ScreenConfig* screen) {
    ScreenRuntime* runtime = screen->runtime;
    Display* display = displayOf(screen);
    // An unmap without a map before it must not leave the count below zero, or the next map
    // would not show the window.
    if (runtime == nullptr || display == nullptr || runtime->mapCount <= 0)
        return;
    if (runtime->mapCount == 1)
        inputWindowHide(display, runtime->inputWindow.get());
    runtime->mapCount--;
    displayFlush(display);
}

void screenInputWindowRaise(ScreenConfig* screen, Window eventWindow) {
    ScreenRuntime* runtime = screen->runtime;
    Display* display = displayOf(screen);
    if (runtime == nullptr || display == nullptr)
        return;
    if (runtime->mapCount > 0 && eventWindow != runtime->inputWindow.get()) {
        inputWindowShow(display, runtime->inputWindow.get());
        displayFlush(display);
    }
}

void screensInputWindowsMap(ScreenConfig* screen, ScreenConfig* /*masterScreen*/,
                            ScreenConfig* list) {
    for (ScreenConfig* each = list; each != nullptr; each = each->next)
        if (each != screen && onMaster(each))
            screenInputWindowMap(each);
}

void screensInputWindowsUnmap(ScreenConfig* screen, ScreenConfig* /*masterScreen*/,
                              ScreenConfig* list) {
    if (onMaster(screen))
        screenSetAway(screen, 1);
    for (ScreenConfig* each = list; each != nullptr; each = each->next)
        if (each != screen && onMaster(each))
            screenInputWindowUnmap(each);
    screenHideTelepointer(screen);
}

// Positions -----------------------------------------------------------------------------------

int screenPointerPosition(ScreenConfig* screen, int* x, int* y) {
    Display* display = displayOf(screen);
    if (onMaster(screen) && display != nullptr && screen->runtime != nullptr) {
        return pointerOnRoot(display, screen->runtime->root, x, y) ? 1 : 0;
    }
    screenStoredPosition(screen, x, y);
    return 1;
}

void screenStoredPosition(const ScreenConfig* screen, int* x, int* y) {
    const ScreenRuntime* runtime = screen->runtime;
    *x = runtime != nullptr ? runtime->storedX : 0;
    *y = runtime != nullptr ? runtime->storedY : 0;
}

void screenSetStoredPosition(ScreenConfig* screen, int x, int y) {
    if (ScreenRuntime* runtime = screen->runtime) {
        runtime->storedX = x;
        runtime->storedY = y;
    }
}

void screenCenter(const ScreenConfig* screen, int* x, int* y) {
    const ScreenRuntime* runtime = screen->runtime;
    *x = runtime != nullptr ? runtime->centerX : 0;
    *y = runtime != nullptr ? runtime->centerY : 0;
}

int screenClampCoordinate(int value, int low, int high) {
    if (value < low)
        value = low;
    if (value > high)
        value = high;
    return value;
}

void screenSize(const ScreenConfig* screen, unsigned* width, unsigned* height) {
    const ScreenRuntime* runtime = screen->runtime;
    *width = runtime != nullptr ? runtime->width : 0;
    *height = runtime != nullptr ? runtime->height : 0;
}

namespace {

void headsForget(ScreenRuntime* runtime) {
    runtime->heads.reset();
    runtime->headCount = 0;
    runtime->headsKnown = 0;
}

} // namespace

void screenHeadsForget(ScreenConfig* screen) {
    if (screen->runtime != nullptr)
        headsForget(screen->runtime);
}

void screenRootConfigured(ScreenConfig* screen, int width, int height) {
    ScreenRuntime* runtime = screen->runtime;
    Display* display = displayOf(screen);
    if (runtime == nullptr || display == nullptr || width <= 0 || height <= 0)
        return;
    headsForget(runtime);
    if (runtime->width == static_cast<unsigned>(width) &&
        runtime->height == static_cast<unsigned>(height))
        return;
    // The X library keeps the size the connection started with; its users (the centre without a
    // hint, a pointer centred by the library) get the new one too.
    if (screen->number >= 0 && screen->number < ScreenCount(display)) {
        Screen* record = ScreenOfDisplay(display, screen->number);
        record->width = width;
        record->height = height;
    }
    runtime->width = static_cast<unsigned>(width);
    runtime->height = static_cast<unsigned>(height);
    screenCenterHint(display, screen->number, &runtime->centerX, &runtime->centerY);
    // The server keeps its pointer on the screen; the position we go on from stays there too.
    runtime->storedX = screenClampCoordinate(runtime->storedX, 0, width - 1);
    runtime->storedY = screenClampCoordinate(runtime->storedY, 0, height - 1);
    LOG_INFO("Screen '%s' is now %dx%d", screen->canonicalName, width, height);
}

void screenHeadAt(ScreenConfig* screen, int x, int y, int* headX, int* headY, unsigned* headWidth,
                  unsigned* headHeight) {
    *headX = 0;
    *headY = 0;
    screenSize(screen, headWidth, headHeight);
    ScreenRuntime* runtime = screen->runtime;
    if (!screen->usePhysicalHeads || runtime == nullptr)
        return;
    Display* display = displayOf(screen);
    if (display == nullptr)
        return;
    // Asked for once, not at every motion: a change of the heads shows as a change of the root,
    // and a crossing asks again.
    if (!runtime->headsKnown) {
        runtime->headsKnown = 1;
        if (!serverXineramaActive(screen->server)) {
            // Once per server: the heads are asked again at every crossing.
            ServerConnection* connection = screen->server->run.connection;
            if (connection != nullptr && !connection->headsWarned) {
                connection->headsWarned = 1;
                warn(tmpPrintf(tr("Can't use physical heads from '%s', Xinerama is not available"),
                               screen->server->canonicalName));
            }
        } else {
            runtime->heads.reset(XineramaQueryScreens(display, &runtime->headCount));
            if (runtime->heads == nullptr)
                runtime->headCount = 0;
        }
    }
    if (runtime->heads != nullptr && runtime->headCount > 0)
        screenHeadAtHeads(runtime->heads.get(), runtime->headCount, x, y, headX, headY, headWidth,
                          headHeight);
}

void screenHeadAtHeads(const XineramaScreenInfo* heads, int count, int x, int y, int* headX,
                       int* headY, unsigned* headWidth, unsigned* headHeight) {
    if (heads == nullptr || count <= 0)
        return;
    const XineramaScreenInfo* found = &heads[0];
    for (int i = count - 1; i >= 1; i--) {
        const XineramaScreenInfo& head = heads[i];
        if (head.x_org < x && x < head.x_org + head.width && head.y_org < y &&
            y < head.y_org + head.height) {
            found = &head;
            break;
        }
    }
    *headX = found->x_org;
    *headY = found->y_org;
    *headWidth = static_cast<unsigned>(found->width);
    *headHeight = static_cast<unsigned>(found->height);
}

void screenCenterPointer(ScreenConfig* screen, int* anchorX, int* anchorY, int* movedX, int* movedY,
                         const PointerRead* read) {
    if (movedX != nullptr)
        *movedX = 0;
    if (movedY != nullptr)
        *movedY = 0;
    int headX = 0, headY = 0;
    unsigned headWidth = 0, headHeight = 0;
    screenHeadAt(screen, *anchorX, *anchorY, &headX, &headY, &headWidth, &headHeight);
    const int centreX = static_cast<int>(headWidth) / 2 + headX;
    const int centreY = static_cast<int>(headHeight) / 2 + headY;
    *anchorX = centreX;
    *anchorY = centreY;
    Display* display = displayOf(screen);
    if (display == nullptr)
        return;
    // From a read of the pointer, by the distance to the middle: what the user moves after the
    // read and before the warp stays where the pointer goes, and is seen below.
    ErrorText error =
        read != nullptr && read->valid
            ? injectMoveBy(display, DEVICE_MOUSE, centreX - read->x, centreY - read->y)
            : injectMoveTo(display, DEVICE_MOUSE, screen->number, centreX, centreY, 1);
    if (error != nullptr)
        warn(error.get());
    // The round trip after the warp tells where the pointer is once it was done: motion the user
    // made meanwhile is seen there, while the events from before the read are dropped (the warp
    // is ours, not the user's motion); motion after the read is its handler's.
    int rootX = 0, rootY = 0;
    const unsigned long readSerial = NextRequest(display);
    const bool same = pointerOnRoot(display, RootWindow(display, screen->number), &rootX, &rootY);
    eventDropMotion(display, readSerial);
    if (!same || (rootX == centreX && rootY == centreY))
        return;
    *anchorX = rootX;
    *anchorY = rootY;
    if (movedX != nullptr)
        *movedX = rootX - centreX;
    if (movedY != nullptr)
        *movedY = rootY - centreY;
}

void screenHotkeyTarget(const ScreenConfig* screen, int* x, int* y) {
    if (screen->hotkeyCenter) {
        screenCenter(screen, x, y);
    } else {
        *x = screen->hotkeyX;
        *y = screen->hotkeyY;
    }
}

// Telepointer ---------------------------------------------------------------------------------

void screenHideTelepointer(ScreenConfig* screen) {
    ScreenRuntime* runtime = screen->runtime;
    Display* display = displayOf(screen);
    if (runtime == nullptr || display == nullptr || !telepointerExists(&runtime->telepointer))
        return;
    if (ErrorText error = telepointerHide(display, &runtime->telepointer))
        LOG_PROBLEM(error.get());
}

void screenMoveTelepointerToStored(ScreenConfig* screen) {
    ScreenRuntime* runtime = screen->runtime;
    Display* display = displayOf(screen);
    if (runtime == nullptr || display == nullptr || !telepointerExists(&runtime->telepointer))
        return;
    if (ErrorText error =
            telepointerMove(display, &runtime->telepointer, runtime->storedX, runtime->storedY))
        LOG_PROBLEM(error.get());
}
