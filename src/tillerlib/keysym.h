// Keysym injection: a keysym pressed or released on a display whose keyboard map may differ from
// the one it came from, with the display's modifier keys brought to the state under which its key
// yields the keysym; typing keysyms, characters and texts.
#pragma once

#include "runtime/errortext.h"
#include <X11/Xlib.h>

#include <cstdint>

// Operations returning an ErrorText give none on success, else the error. The
// device is DEVICE_KEYBOARD; its slot in the Target keeps the logical modifiers.

// Presses and releases modifier keys of the display until its modifier rows equal wanted (bits
// 0-7); lock keys are toggled by a press and a release. With pressCounts (one count per keycode,
// the Target's keyPressCount) the keys pressed here are counted and preferred for release.
ErrorText injectSetModifiers(Display* display, int device, unsigned wanted, int8_t* pressCounts);

// Press (press 1) or release of a keysym. A modifier keysym only changes the logical modifiers,
// which are then reconciled; any other keysym is sent as the display's key for it, under the
// modifier state that yields it, without a level key (AltGr) the key does not need. A keysym no
// key yields goes through a spare keycode (sparekeys.h), its release to the same keycode. "No
// keysym '<name>' in <device> mapping" when the display has no key for it and none to lend.
ErrorText injectKeysym(Display* display, int device, KeySym keysym, int press);
ErrorText injectKeysymPress(Display* display, int device, KeySym keysym);
ErrorText injectKeysymRelease(Display* display, int device, KeySym keysym);
// Press, PARAM_KEY_HOLD_TIME, release.
ErrorText injectTypeKeysym(Display* display, int device, KeySym keysym);

// A character (charToKeysym) pressed, released, or typed.
ErrorText injectCharPress(Display* display, int device, unsigned character);
ErrorText injectCharRelease(Display* display, int device, unsigned character);
ErrorText injectTypeChar(Display* display, int device, unsigned character);

// Types each byte of a Latin-1 text, or each character of a UTF-8 text up to its end or the first
// invalid sequence, with PARAM_TEXT_CHAR_GAP after each; the first error ends the typing.
ErrorText injectTypeLatin1Text(Display* display, int device, const char* text);
ErrorText injectTypeUtf8Text(Display* display, int device, const char* text);
