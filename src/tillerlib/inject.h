// Input injection into a display through the Target's injection method: pointer motion, buttons,
// keys, held-input reconciliation, clicks, the bell, touches and pointer grabs with a cursor.
#pragma once

#include <X11/Xlib.h>

struct Target;

// Device arguments are DEVICE_MOUSE, DEVICE_KEYBOARD or an XInput id 0..255 (target.h). Operations
// returning const char* give null on success, else an error text ending in " on display <name>"
// (temporary). A device an operation does not handle is a logged "WIP" and no error.

// Every button bit of the X state masks reached here: buttons 1 to 20 (bits 8 to 27).
inline constexpr unsigned INJECT_ALL_BUTTONS_MASK = 0x0fffff00;
// The buttons the server reports as held: 1 to 5.
inline constexpr unsigned INJECT_HELD_BUTTONS_MASK = 0x1f00;
// The X state bit of button 1..20.
constexpr unsigned injectButtonBit(unsigned button) {
    return 1u << (button + 7);
}

// Moves the device to x,y on the screen: in one move, or with PARAM_MOTION_STEP_DELAY in
// one-pixel steps (at least one) from where the core pointer stands. flush 1 flushes each move
// when PARAM_FLUSH_EACH_OPERATION is set.
const char* injectMoveTo(Display* display, int device, int screen, int x, int y, int flush);
// One move by the Target's method (the step of injectMoveTo); counted as a motion.
const char* injectMotion(Target* target, int device, int screen, int x, int y, int flush);
// injectMoveTo to the middle of the screen.
const char* injectMoveToCentre(Display* display, int device, int screen, int flush);
// Core pointer only: a warp by dx,dy from where it stands.
const char* injectMoveBy(Display* display, int device, int dx, int dy);
// Core pointer only: a warp to x,y of window.
const char* injectMoveToWindowPoint(Display* display, int device, Window window, int x, int y);

// Presses (press 1) or releases a button of the core pointer; "No mouse button #N" for button 0 or
// above PARAM_BUTTON_COUNT. With XTestExtension1, "No XTestExtension1 device number for the mouse"
// when the server gave the core pointer no XInput id the actions can carry (0..15); likewise for
// keys.
const char* injectButton(Display* display, int device, unsigned button, int press);
const char* injectButtonPress(Display* display, int device, unsigned button);
const char* injectButtonRelease(Display* display, int device, unsigned button);
// Presses (press 1) or releases a key of the core keyboard.
const char* injectKey(Display* display, int device, unsigned keycode, int press);
const char* injectKeyPress(Display* display, int device, unsigned keycode);
const char* injectKeyRelease(Display* display, int device, unsigned keycode);

// The held buttons of the core pointer (INJECT_HELD_BUTTONS_MASK bits); 0 for other devices.
unsigned deviceButtonMask(Display* display, int device);
// The held buttons of the core pointer (as deviceButtonMask) and the keys down on the core
// keyboard (as keymapQueryKeys), asked together: one round trip for both.
void deviceHeldInput(Display* display, unsigned* buttons, char keys[32]);
// What of it is wanted: the held buttons (as deviceButtonMask) when buttons, the first key held
// (as keymapFirstPressedKey) when keys; 0 for what is not asked. One round trip for both.
void deviceHeldInputAsk(Display* display, bool buttons, bool keys, unsigned* mask, KeySym* key);
// Presses or releases buttons 1 to 20 until the held ones equal wanted; the first error ends it.
const char* injectSetButtonMask(Display* display, int device, unsigned wanted);
const char* injectReleaseButtons(Display* display, int device);
const char* injectPressAllButtons(Display* display, int device);
// Presses (releases) each button 1 to 20 of mask in order; the first error ends it.
const char* injectPressButtonMask(Display* display, int device, unsigned mask);
const char* injectReleaseButtonMask(Display* display, int device, unsigned mask);

// Presses or releases keys until the server's 32-byte key vector equals wanted.
const char* injectSetKeymap(Display* display, int device, const char wanted[32]);
// Releases every held key, then forgets the injected key state (targetResetInputState) and gives
// back the spare keycodes lent.
const char* injectReleaseKeys(Display* display, int device);
const char* injectPressAllKeys(Display* display, int device);
// Presses (releases) each keycode of the display's range whose bit is set; the first error ends it.
const char* injectPressKeyVector(Display* display, int device, const char keys[32]);
const char* injectReleaseKeyVector(Display* display, int device, const char keys[32]);
// Presses (releases) for each modifier row of mask the key keymapKeycodeForModifier picks.
const char* injectPressModifierKeys(Display* display, int device, unsigned mask);
const char* injectReleaseModifierKeys(Display* display, int device, unsigned mask);

// Releases every held button and key of a display that has an injection method; nothing
// otherwise.
const char* injectReleaseAll(Display* display);

// Rings the core keyboard's bell at pitch (Hz) and duration (ms), restoring the settings after.
const char* deviceRingBell(Display* display, int device, int pitch, int duration, int percent);
// A touch of an XInput device: a press and release of PARAM_TOUCH_BUTTON at the axis values x, y,
// held for PARAM_TOUCH_HOLD_TIME.
const char* deviceTouch(Display* display, int device, int x, int y);

// Press, PARAM_CLICK_HOLD_TIME, release.
const char* injectClick(Display* display, int device, unsigned button);
// One to four clicks with PARAM_DOUBLE_CLICK_GAP or PARAM_MULTI_CLICK_GAP between them.
const char* injectSingleClick(Display* display, int device, unsigned button);
const char* injectDoubleClick(Display* display, int device, unsigned button);
const char* injectTripleClick(Display* display, int device, unsigned button);
const char* injectQuadrupleClick(Display* display, int device, unsigned button);

// Core pointer only: with a cursor, grabs the pointer on the default root showing it and returns
// the grab status (not flushed); with None, ungrabs and returns GrabSuccess. 0 for other devices.
int pointerGrabWithCursor(Display* display, int device, Cursor cursor);
// Core pointer only (else 0): 1 when a warp by -1,-1 under a server grab leaves the pointer where
// it was.
int pointerWarpBlocked(Display* display, int device);
