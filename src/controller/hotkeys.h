// Hotkeys of the master screens: a per-screen list of grabbed key combinations with callbacks,
// and the GUI, Exit and Warp hotkeys of a configuration with the timer that carries out a warp
// once every key and button is up.
#pragma once

#include "runtime/errortext.h"
#include "controller/config.h"
#include "tillerlib/hotkey.h"

#include <X11/Xlib.h>

// Runs for a KeyPress or KeyRelease that matched; data as given to screenHotkeyAdd.
using ScreenHotkeyCallback = void (*)(XKeyEvent* event, void* data);

// One hotkey grabbed on a screen, in the list of the screen's runtime (registration order).
struct ScreenHotkey {
    ScreenHotkey* next;
    ScreenHotkey* previous; // the head's previous is the tail
    char* key;              // the key text as configured
    char* description;      // what the key is for, in messages
    Hotkey hotkey;          // modifiers and keycode; its callback fields stay unused
    unsigned lockMask;      // the lock modifiers when it was grabbed
    unsigned pressed;       // the keycode whose press matched until its release, else 0
    ScreenHotkeyCallback callback;
    void* data;
};

// Screen lists ----------------------------------------------------------------------------------

// Parses and grabs key on the screen and appends it. A key that parses to nothing ("none")
// registers nothing; one of the same keycode and modifiers as a hotkey of the screen, however
// written, is refused. Null on success, else the error text; a failed grab leaves no combination
// of it grabbed.
ErrorText screenHotkeyAdd(ScreenConfig* screen, const char* key, const char* description,
                          ScreenHotkeyCallback callback, void* data);
// Ungrabs and frees every hotkey of the screen.
void screenHotkeysRemove(ScreenConfig* screen);
// Runs the callback of the first hotkey a KeyPress matches (lock modifiers ignored), and that
// hotkey's callback again for the release of the same key, whatever the modifiers are then; a
// release whose press matched nothing is none. 1 when one ran.
int screenHotkeyDispatch(ScreenConfig* screen, XKeyEvent* event);
// Whether the screen has a hotkey with that key text (compared without case).
int screenHotkeyExists(const ScreenConfig* screen, const char* key);

// A configuration's hotkeys --------------------------------------------------------------------

// On every screen of the master display: the GUI, the Exit and every screen's Warp hotkey, in
// that order, in place of any installed before. On the first error nothing stays installed and
// its text is returned.
const char* controllerInstallHotkeys(Configuration* cfg);
// Removes the hotkeys of every screen of the master display; a warp still pending for one of
// cfg's screens is dropped with them.
void controllerRemoveHotkeys(Configuration* cfg);
// After a keyboard or modifier mapping change on the master: the hotkeys grabbed anew with the
// new keycodes and lock modifiers, when they are installed; an error is a warning.
void controllerReinstallHotkeys(Configuration* cfg);
// 1 while cfg's hotkeys are installed.
int controllerHotkeysInstalled(const Configuration* cfg);

// Callbacks -----------------------------------------------------------------------------------

// Shows or hides the window, on the press.
void controllerOnGuiHotkey(XKeyEvent* event, void* data);
// Stops the program (data: the master screen's ServerConfig, which knows the program's stop).
void controllerOnExitHotkey(XKeyEvent* event, void* data);
// On the release: (re)starts the warp timer for the target screen (data: its ScreenConfig).
void controllerOnWarpHotkey(XKeyEvent* event, void* data);
// Every 200 ms until no key or button is held on the master, then moves control to the target's
// hotkey position. Returns 1 to wait on, 0 when done.
int controllerOnWarpTimer(void* data);
