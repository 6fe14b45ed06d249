// The run-time side of screens: one ScreenRuntime per physical screen (size, centre, stored
// pointer position, telepointer, the master's full-screen input window), the master's set-up and
// check, positions and heads. Who has control (the active flag, the current screen, the first
// placement of the pointer) is control.h's.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xinerama.h>

#include "controller/config.h"
#include "tillerlib/telepointer.h"
#include "tillerlib/warpwatch.h"
#include "tillerlib/xown.h"

struct EventSource;
struct ScreenHotkey; // a hotkey grabbed on a screen

// Its window and the reply it keeps go with it (screenRuntimeRelease), before the display closes.
struct ScreenRuntime {
    ScreenRuntime* next;
    ScreenRuntime* previous;      // the head's previous is the tail
    char* name;                   // canonical screen name, host:D.S
    ParsedDisplayName parsedName; // name parsed once, for the sharing of the runtime
    unsigned width;
    unsigned height;
    int centerX; // XINERAMA_CENTER_HINT, else half the size
    int centerY;
    int storedX; // last pointer position on this screen
    int storedY;
    Telepointer telepointer;
    XColor foreground;
    XColor background;
    WindowOwner inputWindow;
    int mapCount; // users that want the input window mapped
    Window root;
    ScreenHotkey* hotkeys;
    int referenceCount; // ScreenConfig records sharing it
    int away;           // control is elsewhere (set through screenSetAway)
    int polled;         // a master screen whose pointer the crossing follows while control is on it
    // Told of every change of away; set by whoever follows the pointer (the crossing).
    void (*awayChanged)(ScreenConfig* screen);
    EventSource* pollTimer; // runs only while polled, not away, and the motion events do not do
    // XInput's opcode while its raw motion drives the edge test; 0: the poll alone.
    int rawMotionOpcode;
    int rawMotionSelected; // on root: only while control is on the screen
    int rawMotionSeen;     // raw motion came in the read of events under way
    EventHandlerHandle rawMotionHandlers[2];
    // Other clients' warps of the pointer, which bring no raw motion (warps.h): the watch and
    // its descriptor's watch on the main loop; none where the server offers no watch.
    WarpWatchPtr warpWatch;
    EventSource* warpSource;
    // The display's events dropped past the bound, and read, as the poll last saw them
    // (tillerlib/eventbound.h).
    unsigned long droppedSeen;
    unsigned long readSeen;
    // The screen's heads as the server last gave them, known since the last change of the root
    // or the last crossing; headsKnown 0 asks the server again.
    XFreePtr<XineramaScreenInfo[]> heads;
    int headCount;
    int headsKnown;
};

// Every runtime, in creation order.
extern ScreenRuntime* runtimeScreens;

// Runtimes ------------------------------------------------------------------------------------

const char* screensCreateRuntime(ScreenConfig* list);
void screenDetachRuntime(ScreenConfig* screen);
void screensFreeRuntime(ScreenConfig* list);
void screenRuntimeRelease(Display* display, ScreenRuntime* runtime);

// The master ----------------------------------------------------------------------------------

// Adds the master server (forced to input onEnter, reserved, telepointer never) and every
// screen of the master display to the lists; the default screen in *defaultScreen.
const char* configSetupMaster(Display* display, const char* masterDisplayName,
                              ScreenConfig** screens, ServerConfig** servers,
                              ScreenConfig** defaultScreen);
const char* configCheckMaster(ScreenConfig* screens, const char* masterDisplayName);

// Look-ups (screenFind is in config.h) ---------------------------------------------------------

ScreenConfig* screenOfDisplayName(ScreenConfig* list, const char* displayName);
ScreenConfig* screenNextOfServer(ScreenConfig* screen);

// Control leaves the screen (away 1) or comes to it (0); awayChanged is told.
void screenSetAway(ScreenConfig* screen, int away);

// Input windows -------------------------------------------------------------------------------

void screenInputWindowMap(ScreenConfig* screen);
void screenInputWindowUnmap(ScreenConfig* screen);
void screenInputWindowRaise(ScreenConfig* screen, Window eventWindow);
void screensInputWindowsMap(ScreenConfig* screen, ScreenConfig* masterScreen, ScreenConfig* list);
void screensInputWindowsUnmap(ScreenConfig* screen, ScreenConfig* masterScreen, ScreenConfig* list);

// Positions -----------------------------------------------------------------------------------

// 1 when the pointer is on the screen (always for a screen not on the master).
int screenPointerPosition(ScreenConfig* screen, int* x, int* y);
void screenStoredPosition(const ScreenConfig* screen, int* x, int* y);
void screenSetStoredPosition(ScreenConfig* screen, int x, int y);
void screenCenter(const ScreenConfig* screen, int* x, int* y);
void screenSize(const ScreenConfig* screen, unsigned* width, unsigned* height);
// A coordinate brought into low to high; high when the range is empty (a screen narrower than its
// margins).
int screenClampCoordinate(int value, int low, int high);
// The heads of the screen are asked for again when next needed: its root changed, or control
// crosses and the layout may have changed meanwhile.
void screenHeadsForget(ScreenConfig* screen);
// The screen's root was configured to width x height (a ConfigureNotify of the root): the size,
// the centre and the stored position follow it at once and the heads are asked for again.
void screenRootConfigured(ScreenConfig* screen, int width, int height);
void screenHeadAt(ScreenConfig* screen, int x, int y, int* headX, int* headY, unsigned* headWidth,
                  unsigned* headHeight);
// The head choice of screenHeadAt over a given head list (count 0: none).
void screenHeadAtHeads(const XineramaScreenInfo* heads, int count, int x, int y, int* headX,
                       int* headY, unsigned* headWidth, unsigned* headHeight);
// Where the pointer of a master screen stood when it was last read (valid: it was read there).
struct PointerRead {
    bool valid = false;
    int x = 0, y = 0;
};
// Warps the pointer of a master screen to the middle of the head at the anchor, which becomes
// the anchor; motion the user made while the warp was done is given in *movedX, *movedY (when
// asked for), the anchor then where the pointer is. With a read of the pointer on this screen the
// warp goes by the distance from there, so that the motion made since the read is kept (given
// in *movedX, *movedY too).
void screenCenterPointer(ScreenConfig* screen, int* anchorX, int* anchorY, int* movedX = nullptr,
                         int* movedY = nullptr, const PointerRead* read = nullptr);
// The Warp hotkey's target: the runtime centre when hotkeyCenter is set, else hotkeyX, hotkeyY.
void screenHotkeyTarget(const ScreenConfig* screen, int* x, int* y);

// Telepointer ---------------------------------------------------------------------------------

void screenHideTelepointer(ScreenConfig* screen);
void screenMoveTelepointerToStored(ScreenConfig* screen);
