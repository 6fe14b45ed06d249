// Input devices: names of device arguments, the XInput device list and look-ups in it, the core
// and null devices (found for the device capabilities), the per-device slots through which XInput
// devices are opened with a use count, grabs, event selection, device focus, switching to the null
// devices, redirection texts and two event-queue operations.
#pragma once

#include "runtime/errortext.h"
#include "tillerlib/target.h"
#include "tillerlib/xown.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>

#include <cstdint>
#include <memory>

// One device in the XInput 2 style, built from an XInput 1 device record.
struct DeviceDescription {
    int id;
    const char* name; // points into the device list the record came from
    int use;          // 1 master pointer, 2 master keyboard, 3 slave pointer, 4 slave keyboard,
                      // 10 other
    int attachment;   // the id again
    int enabled;      // always 1
    int classCount;   // the number of input classes
};

// Device event kinds; bit 1 << kind of a selection mask selects a kind.
enum DeviceEventKind : int {
    DEVICE_EVENT_NONE = 0,
    DEVICE_EVENT_CHANGE = 1,
    DEVICE_EVENT_KEY_PRESS = 2,
    DEVICE_EVENT_KEY_RELEASE = 3,
    DEVICE_EVENT_BUTTON_PRESS = 4,
    DEVICE_EVENT_BUTTON_RELEASE = 5,
    DEVICE_EVENT_MOTION = 6,
    DEVICE_EVENT_PROXIMITY_IN = 7,
    DEVICE_EVENT_PROXIMITY_OUT = 8,
    DEVICE_EVENT_FOCUS_IN = 9,
    DEVICE_EVENT_FOCUS_OUT = 10,
};

inline constexpr int TARGET_EVENT_CLASS_MAX = 400;
inline constexpr int TARGET_EVENT_TYPE_COUNT = 256;

// One device argument's XInput state.
struct DeviceSlot {
    DeviceOwner device; // opened with XOpenDevice, or empty
    uint16_t openCount; // uses of device; opened at the first, closed when it drops to 0
};

// What the device layer keeps of one display: its slots, its event selection and the lists its
// look-ups read.
struct DeviceRecord {
    DeviceSlot slots[DEVICE_SLOT_COUNT];
    // deviceListAll's descriptions of the Target's devices, which point into that list: both are
    // replaced together.
    std::unique_ptr<DeviceDescription[]> deviceDescriptions;
    DeviceListPtr lookupDevices; // the list read by the last device look-up
    int32_t eventClassCount;
    XEventClass eventClasses[TARGET_EVENT_CLASS_MAX];
    uint32_t eventKinds[TARGET_EVENT_TYPE_COUNT]; // per X event type: the device event kind
                                                  // selected
};

// The device record of the Target's display, made at first use; null when it cannot be made.
DeviceRecord* deviceRecordOf(Target* target);
// The display's device record, or null; makes nothing.
DeviceRecord* deviceRecordFind(Display* display);

// Finds and grants the device capabilities asked for that the Target lacks: CAP_KEYBOARD_DEVICES
// (the physical and null keyboard) and CAP_MOUSE_DEVICES (the physical and null mouse), each from
// its "physical=%d null=%d" root property when that is well formed, else by a search of the
// device list. Null, or the first error text (what was granted before it stays).
ErrorText devicesGrant(Target* target, unsigned capabilities);

// --- Names, lists and look-ups ---

// "mouse", "keyboard" or "input device #<id>" (temporary text).
const char* deviceName(Display* display, int device);
// The number of buttons of the pointer mapping for DEVICE_MOUSE; 0 for other devices.
int deviceButtonCount(Display* display, int device);
// The same as deviceButtonCount.
int devicePointerButtons(Display* display, int device);
// The server's XInput device list into list (which frees what it held before). Null on success,
// else "Can't list input devices on <display>".
ErrorText deviceList(Display* display, DeviceListPtr* list, int* count);
// "mouse" and "keyboard" (any case) name the core devices without asking the server; else the
// id of the first listed device of that name (any case). Null or "No input device '<name>'".
ErrorText deviceByName(Display* display, const char* name, int* id);
// XInput ids of the first core pointer and core keyboard of the Target's device list;
// DEVICE_MOUSE and DEVICE_KEYBOARD when there is none.
int deviceCorePointerId(Display* display);
int deviceCoreKeyboardId(Display* display);
// Finds the core pointer (physical; relative is 1 when it has a relative valuator) and the best
// scored null-mouse candidate in the Target's device list. Null or an error text.
ErrorText deviceFindNullMouse(Display* display, int* physical, int* null, int* relative);
// Always 1.
int deviceSupported();
// DEVICE_KEYBOARD for DEVICE_MOUSE and back; DEVICE_NONE ("WIP") for other devices.
int deviceOther(int device);

// The description of an XInput id, or of the first core pointer (DEVICE_MOUSE) or core keyboard
// (DEVICE_KEYBOARD) of a fresh device list; null without XInput or such a device. Static record,
// overwritten by the next call.
const DeviceDescription* deviceInfo(Display* display, int device);
// 1 for the core device arguments, else whether deviceInfo finds the device.
int deviceExists(Display* display, int device);
// Reads the device list again into the Target and describes every device (the array belongs to
// the Target and is replaced by the next call); null without XInput, devices or memory.
const DeviceDescription* deviceListAll(Display* display, int* count);
// Describes one device record.
void deviceDescribe(const XDeviceInfo* record, DeviceDescription* description);
// Keys of the key class, buttons of the button class, axes of the valuator class (0 without the
// class); whether a proximity or a focus class is listed.
int deviceInfoKeyCount(const XDeviceInfo* record);
int deviceInfoButtonCount(const XDeviceInfo* record);
int deviceInfoAxisCount(const XDeviceInfo* record);
int deviceInfoHasProximityClass(const XDeviceInfo* record);
int deviceInfoHasFocusClass(const XDeviceInfo* record);
// Calls visit with each input class of a device record, in list order.
template <typename Visit> void deviceForEachClass(const XDeviceInfo& record, Visit visit) {
    XAnyClassPtr any = record.inputclassinfo;
    for (int i = 0; any && i < record.num_classes; i++) {
        visit(any);
        any = reinterpret_cast<XAnyClassPtr>(reinterpret_cast<char*>(any) + any->length);
    }
}
// Case-insensitive match; a '*' in the pattern matches the rest of the text. 1 on a match.
int namePatternMatch(const char* pattern, const char* text);

// --- Device slots ---

// Uses the slot of an XInput id (0..255): opens the device at the first use. Null or an error text
// ("No XInputExtension", "Can't open <device>"); a failed open is not counted as a use.
ErrorText deviceSlotUse(Target* target, int device);
// Releases one use of the slot; the last release closes the device ("Can't close <device>" is
// counted, not returned). Nothing for an unused slot or an id outside 0..255.
void deviceSlotRelease(Target* target, int device);
// deviceSlotUse / deviceSlotRelease with a trace; nothing for the core device arguments.
ErrorText deviceUse(Display* display, int device);
ErrorText deviceUnuse(Display* display, int device);

// --- Grabs, events, focus ---

// Grabs an XInput device (its slot stays used until deviceUngrab). Null or "Can't grab <device>".
ErrorText deviceGrab(Display* display, int device);
// Ungrabs a device grabbed by deviceGrab. Null or "Can't ungrab <device>".
ErrorText deviceUngrab(Display* display, int device);
// 1 when a trial grab of the device fails because another client holds a grab; else 0.
int deviceIsGrabbed(Display* display, int device);
// Selects the device event kinds of mask (bits 1 << DeviceEventKind) on every root window,
// replacing the device's earlier selection. Null or an error text. The core devices: nothing.
ErrorText deviceSelectEvents(Display* display, int device, unsigned mask);
// Removes the device's selection; unless listOnly also selects the rest and releases the slot.
ErrorText deviceUnselectEvents(Display* display, int device, int listOnly);
// Removes every event class of the XInput id from the display's selection list.
void deviceUnselectClasses(Target* target, int id);
// Selects every event kind of the device for ms, unselects, and answers the number of events
// that arrived (every queued event of the display is taken from the queue).
int deviceCountEvents(Display* display, int device, unsigned ms);
// The DeviceEventKind selected for the event's type; 0 when none.
int eventKindOf(const XEvent* event);
// The focus window of the core keyboard or of an XInput device; 0 when it cannot be read.
Window deviceFocus(Display* display, int device);

// --- Null devices ---

// 1 when the device is switched off or the core device is switched to its null device.
int deviceIsDisabled(Display* display, int device);
// Switches DEVICE_MOUSE or DEVICE_KEYBOARD back to its physical device / to its null device.
ErrorText deviceEnable(Display* display, int device);
ErrorText deviceDisable(Display* display, int device);
ErrorText deviceEnableMouse(Target* target);
ErrorText deviceDisableMouse(Target* target);
ErrorText deviceEnableKeyboard(Target* target);
ErrorText deviceDisableKeyboard(Target* target);
// Sets the XInput 1.5 property "Device Enabled" of an XInput id to 1 / 0.
void deviceEnableProperty(Target* target, int id);
void deviceDisableProperty(Target* target, int id);
// Mouse and keyboard together; a failed keyboard undoes the mouse.
ErrorText inputEnable(Display* display);
ErrorText inputDisable(Display* display);
// 1 when every core pointer and core keyboard of a fresh device list is disabled.
int inputIsDisabled(Display* display);

// --- Redirection texts ---

// Replaces (text) or deletes (null) the root property _XPOINTER_REDIRECTION (DEVICE_MOUSE) or
// _XKEYBOARD_REDIRECTION (DEVICE_KEYBOARD) of screen 0.
void targetSetRedirectionText(Display* display, int device, const char* text);
// The text of that property (temporary text), or null.
const char* deviceRedirectionText(Display* display, int device);

// --- Raw motion ---

// XInput's major opcode when the server gives this connection XInput 2.1 or later (announced
// here as 2.1), whose raw motion arrives whatever grabs there are; 0 without (no XInput, or an
// older version for this client), when raw motion is not to be relied on.
int deviceRawMotionOpcode(Display* display);
// Selects the raw motion of the master pointers on root (on 1) or ends the selection (0);
// queued, not flushed. opcode from deviceRawMotionOpcode.
void deviceSelectRawMotion(Display* display, Window root, int on);
// 1 when the event is a raw motion of the XInput of that opcode.
int deviceIsRawMotion(const XEvent* event, int opcode);

// --- Event queue ---

// Waits until an event is queued and answers whether it has the type; the event stays queued.
// The device is ignored.
int eventPeekIs(Display* display, int device, int type);
// Removes the MotionNotify events generated before the server processed the request of serial
// `before` (one that read the pointer, say); those generated later stay for their handler.
void eventDropMotion(Display* display, unsigned long before);
