// The library's record of one open display (Target): the connection, what its server offers as
// found when the record is made (XInput and its devices, the injection extensions), the
// capabilities granted so far with the injection method and the device ids they chose, and the
// parameters; the library's statistics and its small core operations. The layers above keep
// their own records of a display (devices, keymap, key state, spare keys, hotkeys) and reach this
// one, never the reverse.
#pragma once

#include "runtime/errortext.h"
#include "tillerlib/xown.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>

#include <cstdint>
#include <memory>

// What targetAttach is asked for and what a Target has been granted; bits are only ever added.
enum TargetCapability : uint8_t {
    CAP_INJECT = 1,           // an injection method has been chosen
    CAP_IMPERVIOUS = 2,       // injection keeps working while another client grabs the server
    CAP_KEYBOARD_DEVICES = 4, // physicalKeyboardId and nullKeyboardId are known
    CAP_MOUSE_DEVICES = 8,    // physicalMouseId and nullMouseId are known
};

// How input reaches a display.
enum InjectionMethod : uint8_t {
    INJECT_XTEST = 0,
    INJECT_XTESTEXT1 = 1,
    INJECT_CONTROL_EXTENSION = 2, // the maker's control extension
    INJECT_SEND_EVENT = 4,        // synthetic events; never chosen by targetAttach
};

// Device arguments: XInput device ids 0..255, or one of these.
inline constexpr int DEVICE_MOUSE = 256;    // the core pointer
inline constexpr int DEVICE_KEYBOARD = 257; // the core keyboard
inline constexpr int DEVICE_NONE = 258;     // no device
inline constexpr int DEVICE_SLOT_COUNT = 258;
// Highest XInput device id a device argument can name.
inline constexpr int DEVICE_ID_MAX = 255;

// The library's integer parameters, one set per Target; times are milliseconds.
enum TargetParam : int {
    PARAM_FLUSH_EACH_OPERATION = 0, // non-zero: operations that send requests end with XFlush
    PARAM_DELAY_SCALE_PERCENT = 1,  // targetSleep sleeps ms * value / 100
    PARAM_VERBOSE_TRACE = 2,        // non-zero: targetTrace writes
    PARAM_CACHE_MODIFIER_STATE = 3, // 1: a device's modifier state is queried once
    PARAM_MOTION_STEP_DELAY = 4,    // 0: pointer moves jump; else 1-pixel steps with this pause
    PARAM_BUTTON_COUNT = 5,         // highest button number injection accepts
    PARAM_CLICK_HOLD_TIME = 6,
    PARAM_DOUBLE_CLICK_GAP = 7,
    PARAM_MULTI_CLICK_GAP = 8,
    PARAM_BELL_ON_BUTTON_PRESS = 9,
    PARAM_KEY_HOLD_TIME = 10,
    PARAM_TEXT_CHAR_GAP = 11,
    PARAM_BELL_ON_KEY_PRESS = 12,
    PARAM_TOUCH_BUTTON = 13,
    PARAM_TOUCH_HOLD_TIME = 14,
};
inline constexpr int PARAM_COUNT = 15;

inline constexpr int TARGET_KEYCODE_COUNT = 256;

struct Target {
    Display* display;
    uint8_t capabilities; // TargetCapability bits granted so far
    uint8_t method;       // InjectionMethod, 0 until chosen
    uint8_t xtest1Ready;  // the impervious XTestExtension1 set-up has run
    int16_t counter;
    Atom pointerRedirectionAtom;  // _XPOINTER_REDIRECTION
    Atom mouseOffAtom;            // _BNX_MOUSE_OFF
    Atom keyboardRedirectionAtom; // _XKEYBOARD_REDIRECTION
    Atom keyboardOffAtom;         // _BNX_KEYBOARD_OFF
    uint32_t xiVersion;           // XInput major * 64 + minor; 0 without XInput
    uint32_t xiOpcode;
    int32_t deviceCount;
    DeviceListPtr devices; // XListInputDevices when the Target was made (deviceListAll replaces it)
    int32_t xtest1PointerId;
    int32_t physicalMouseId;
    int32_t nullMouseId; // DEVICE_NONE until found
    int32_t xtest1KeyboardId;
    int32_t physicalKeyboardId;
    int32_t nullKeyboardId; // DEVICE_NONE until found
    Atom deviceEnabledAtom; // "Device Enabled", XInput 1.5 or newer only
    int32_t params[PARAM_COUNT];
    // Of the injection extensions, what the server offered when the Target was made; the choice
    // of a method asks nothing more of XTEST and the control extension.
    uint8_t controlExtension; // "BRANNOXITE CONTROL"
    uint8_t xtest;            // XTEST
    uint16_t xtestMajor;      // its version, 0.0 when the version query failed
    uint16_t xtestMinor;
};

// The library's counters since the process started.
struct TargetStatistics {
    unsigned errors;   // texts made by targetErrorText
    unsigned displays; // Targets created
    unsigned inputs;   // XInput devices opened
    unsigned motions;  // pointer moves injected
    unsigned buttons;  // single clicks
    unsigned hotkeys;  // hotkey combinations typed
    unsigned touches;
    unsigned offs;      // devices switched off
    unsigned refreshes; // mapping notifications handled
};
extern TargetStatistics targetStats;

// The display's Target, or null. Creates nothing and sends nothing.
Target* targetFind(Display* display);
// The display's Target, made when it has none (with no capability granted: capabilities.h grants
// them). Null with *error set when it cannot be made; *error is null otherwise.
Target* targetOf(Display* display, ErrorText* error);
// Whether the display offers an injection method (the control extension, XTEST or
// XTestExtension1), whichever one a grant would choose.
bool targetOffersInjection(const Target* target);
// Stores the defaults of all parameters.
void targetSetDefaults(Display* display);
// Stores a parameter value (making a Target first when needed); values are not range-checked.
void targetSetParam(Display* display, int index, int value);
// The value a parameter has without a Target; the button count is 0 there, as it is known only by
// asking the server.
int targetParamDefault(int index);
// A parameter value. Without a Target (a display the library never attached, the toolkit's) the
// default, and nothing is attached or sent; a null target gives the default as well.
int targetParam(Display* display, int index);
int targetParam(const Target* target, int index);
// The closing step of operations that send requests: XFlush when PARAM_FLUSH_EACH_OPERATION is
// set (by default, so also without a Target).
void targetFlushIfAsked(Display* display);
void targetFlushIfAsked(Target* target);
// With PARAM_VERBOSE_TRACE set: a newline and the text on standard output, flushed.
void targetTrace(Display* display, const char* format, ...) __attribute__((format(printf, 2, 3)));
void targetTrace(const Target* target, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Sleeps ms scaled by PARAM_DELAY_SCALE_PERCENT.
void targetSleep(Display* display, uint64_t ms);
void targetSleep(const Target* target, uint64_t ms);
// "<message> on display <short name>", or "<message> (Tiller)" without a display; counted as an
// error. Temporary text.
const char* targetErrorText(Display* display, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Frees what the Target holds (not the Target itself); the display registry calls it through the
// Target's extension-data record when the display closes.
int targetFreeHook(XExtData* extension);
// The codes of a named extension of the display, or null (no display, broken connection, no such
// extension). The record belongs to the display.
XExtCodes* targetExtensionCodes(Display* display, const char* name);
// Finds or makes a Target, ignoring the outcome.
void targetEnsure(Display* display);
// XInput version as major * 64 + minor, making a Target when needed (the version is read then);
// 0 without XInput or when making it fails.
uint32_t targetXInputVersion(Display* display);
// Change the Target's counter by one, making one when needed; the new value (0 when that fails).
int targetCounterIncrement(Display* display);
int targetCounterDecrement(Display* display);
const char* targetLibraryName();
// "1.0.<build date yyyymmdd>", static buffer.
const char* targetLibraryVersion();
// The counters as "<n>e" and the non-zero others with their letters d i m b h t o r; static buffer.
const char* targetStatistics();

// The screen whose root window is window, -1 when none.
int screenOfRoot(Display* display, Window window);
// The text of a STRING property of format 8 on screen 0's root window, read up to units 32-bit
// units (temporary); null for atom None, a missing or empty property, or another type or format.
const char* rootStringProperty(Display* display, Atom atom, long units);
// Discards the requests waiting in the display's output buffer; 1 when something was dropped.
int displayDropOutput(Display* display);
