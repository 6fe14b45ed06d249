// Input injection into a display through the Target's injection method: pointer motion, buttons,
// keys, held-input reconciliation, clicks, the bell, touches and pointer grabs with a cursor.
#pragma once

#include "runtime/errortext.h"
#include <X11/Xlib.h>

struct Target;

// Device arguments are DEVICE_MOUSE, DEVICE_KEYBOARD or an XInput id 0..255 (target.h). Operations
// returning an ErrorText give none on success, else an error ending in " on display <name>". A
// device an operation does not handle is a logged "WIP" and no error.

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
ErrorText injectMoveTo(Display* display, int device, int screen, int x, int y, int flush);
// One move by the Target's method (the step of injectMoveTo); counted as a motion.
ErrorText injectMotion(Target* target, int device, int screen, int x, int y, int flush);
// injectMoveTo to the middle of the screen.
ErrorText injectMoveToCentre(Display* display, int device, int screen, int flush);
// Core pointer only: a warp by dx,dy from where it stands.
ErrorText injectMoveBy(Display* display, int device, int dx, int dy);
// Core pointer only: a warp to x,y of window.
ErrorText injectMoveToWindowPoint(Display* display, int device, Window window, int x, int y);

// Presses (press 1) or releases a button of the core pointer; "No mouse button #N" for button 0 or
// above PARAM_BUTTON_COUNT. With XTestExtension1, "No XTestExtension1 device number for the mouse"
// when the server gave the core pointer no XInput id the actions can carry (0..15); likewise for
// keys.
ErrorText injectButton(Display* display, int device, unsigned button, int press);
ErrorText injectButtonPress(Display* display, int device, unsigned button);
ErrorText injectButtonRelease(Display* display, int device, unsigned button);
// Presses (press 1) or releases a key of the core keyboard.
ErrorText injectKey(Display* display, int device, unsigned keycode, int press);
ErrorText injectKeyPress(Display* display, int device, unsigned keycode);
ErrorText injectKeyRelease(Display* display, int device, unsigned keycode);

// The held buttons of the core pointer (INJECT_HELD_BUTTONS_MASK bits); 0 for other devices.
unsigned deviceButtonMask(Display* display, int device);
// The held buttons of the core pointer (as deviceButtonMask) and the keys down on the core
// keyboard (as keymapQueryKeys), asked together: one round trip for both.
void deviceHeldInput(Display* display, unsigned* buttons, char keys[32]);
// What of it is wanted: the held buttons (as deviceButtonMask) when buttons, the first key held
// (as keymapFirstPressedKey) when keys; 0 for what is not asked. One round trip for both.
void deviceHeldInputAsk(Display* display, bool buttons, bool keys, unsigned* mask, KeySym* key);
// Presses or releases buttons 1 to 20 until the held ones equal wanted; the first error ends it.
ErrorText injectSetButtonMask(Display* display, int device, unsigned wanted);
ErrorText injectReleaseButtons(Display* display, int device);
ErrorText injectPressAllButtons(Display* display, int device);
// Presses (releases) each button 1 to 20 of mask in order; the first error ends it.
ErrorText injectPressButtonMask(Display* display, int device, unsigned mask);
ErrorText injectReleaseButtonMask(Display* display, int device, unsigned mask);

// Presses or releases keys until the server's 32-byte key vector equals wanted.
ErrorText injectSetKeymap(Display* display, int device, const char wanted[32]);
// Releases every held key, then forgets the injected key state (targetResetInputState) and gives
// back the spare keycodes lent.
ErrorText injectReleaseKeys(Display* display, int device);
ErrorText injectPressAllKeys(Display* display, int device);
// Presses (releases) each keycode of the display's range whose bit is set; the first error ends it.
ErrorText injectPressKeyVector(Display* display, int device, const char keys[32]);
ErrorText injectReleaseKeyVector(Display* display, int device, const char keys[32]);
// Presses (releases) for each modifier row of mask the key keymapKeycodeForModifier picks.
ErrorText injectPressModifierKeys(Display* display, int device, unsigned mask);
ErrorText injectReleaseModifierKeys(Display* display, int device, unsigned mask);

// Releases every held button and key of a display that has an injection method; nothing
// otherwise.
ErrorText injectReleaseAll(Display* display);

// Rings the core keyboard's bell at pitch (Hz) and duration (ms), restoring the settings after.
ErrorText deviceRingBell(Display* display, int device, int pitch, int duration, int percent);
// A touch of an XInput device: a press and release of PARAM_TOUCH_BUTTON at the axis values x, y,
// held for PARAM_TOUCH_HOLD_TIME.
ErrorText deviceTouch(Display* display, int device, int x, int y);

// Press, PARAM_CLICK_HOLD_TIME, release.
ErrorText injectClick(Display* display, int device, unsigned button);
// One to four clicks with PARAM_DOUBLE_CLICK_GAP or PARAM_MULTI_CLICK_GAP between them.
ErrorText injectSingleClick(Display* display, int device, unsigned button);
ErrorText injectDoubleClick(Display* display, int device, unsigned button);
ErrorText injectTripleClick(Display* display, int device, unsigned button);
ErrorText injectQuadrupleClick(Display* display, int device, unsigned button);

// Core pointer only: with a cursor, grabs the pointer on the default root showing it and returns
// the grab status (not flushed); with None, ungrabs and returns GrabSuccess. 0 for other devices.
int pointerGrabWithCursor(Display* display, int device, Cursor cursor);
// Core pointer only (else 0): 1 when a warp by -1,-1 under a server grab leaves the pointer where
// it was.
int pointerWarpBlocked(Display* display, int device);
