// Input devices: device names, the XInput device list and look-ups, the core and null devices of
// the device capabilities, device slots, grabs, event selection, focus, switching the core devices
// to their null devices, redirection texts and the event-queue operations.
#include "tillerlib/devices.h"

#include "runtime/errortext.h"
#include "tillerlib/displayrecords.h"
#include "tillerlib/display.h"
#include "tillerlib/displaytext.h"
#include "tillerlib/target.h"
#include "tillerlib/xiraw.h"
#include "runtime/durations.h"
#include "runtime/logging.h"
#include "runtime/tmptext.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <strings.h>
#include <utility>

#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>

namespace {

// Free function of the device record kind. release() takes each XDevice out of its owner, so the
// owner never closes it, and XFree then drops only the structure the client holds.
void deviceRecordFree(Display*, void* data) {
    auto* record = static_cast<DeviceRecord*>(data);
    // Devices still open go with the connection; only their client-side records are left to free.
    for (DeviceSlot& slot : record->slots) {
        if (slot.device)
            XFree(slot.device.release());
    }
    delete record;
}

// deviceRecordOf and deviceRecordFind look the record up by this kind's address, so both always
// reach the same record of a display.
constexpr DisplayRecordKind DEVICE_RECORD = {"devices", deviceRecordFree};

// The display's Target with the device capabilities asked for granted, and its device record
// when record is given; null with *error set when they cannot be had.
Target* reach(Display* display, unsigned capabilities, DeviceRecord** record, ErrorText* error) {
    // With capabilities 0 nothing is granted, and the call only finds the Target and, when asked,
    // its device record.
    Target* target = targetOf(display, error);
    if (!target)
        return nullptr;
    // devicesGrant returns a non-null text on failure. Storing it in *error in the condition hands
    // that text to the caller.
    if (capabilities && (*error = devicesGrant(target, capabilities)))
        return nullptr;
    // deviceRecordOf creates the record on first use and gives null only when that allocation
    // fails.
    if (record && !(*record = deviceRecordOf(target))) {
        *error = targetErrorText(display, "%s", OUT_OF_MEMORY());
        return nullptr;
    }
    return target;
}

// The device a used slot holds.
XDevice* slotDevice(Target* target, int device) {
    // Precondition: device is within 0..DEVICE_ID_MAX and deviceSlotUse succeeded for it. Nothing
    // here checks either, and a slot never opened holds no device.
    return deviceRecordOf(target)->slots[device].device.get();
}

// XInput 1.5 as major * 64 + minor: the first version with device properties.
constexpr uint32_t XI_VERSION_1_5 = 1 * 64 + 5;

// Description uses (XInput 2 style).
constexpr int USE_MASTER_POINTER = 1;
constexpr int USE_MASTER_KEYBOARD = 2;
constexpr int USE_SLAVE_POINTER = 3;
constexpr int USE_SLAVE_KEYBOARD = 4;
// deviceDescribe gives this to every XInput 1 use other than the four core and extension pointer
// and keyboard uses, for example IsXExtensionDevice.
constexpr int USE_OTHER = 10;

// What a device needs for an event kind to be selected.
enum class Need { Nothing, Keys, Buttons, Axes, Proximity, Focus };

// One selectable kind: the XInput class whose event type base it uses and the offset from it.
struct KindSelection {
    // The bit number tested in the mask given to deviceSelectEvents, and also the value stored in
    // eventKinds so that eventKindOf can return it for an arriving event.
    int kind;
    // The class looked for among the opened device's classes. Its event_type_base is the start
    // that offset counts from.
    int inputClass;
    // Added to the class's event_type_base to give the event type. For example, a base of 69 and
    // an offset of 1 give type 70.
    int offset;
    // Checked against the listed device record before the opened device is searched. A device
    // without the keys, buttons, axes or class this asks for gets no entry.
    Need need;
};

// In the order the classes are appended.
constexpr KindSelection KIND_SELECTIONS[] = {
    {DEVICE_EVENT_CHANGE, OtherClass, _changeDeviceNotify, Need::Nothing},
    {DEVICE_EVENT_KEY_PRESS, KeyClass, _deviceKeyPress, Need::Keys},
    {DEVICE_EVENT_KEY_RELEASE, KeyClass, _deviceKeyRelease, Need::Keys},
    {DEVICE_EVENT_FOCUS_IN, FocusClass, _deviceFocusIn, Need::Focus},
    {DEVICE_EVENT_FOCUS_OUT, FocusClass, _deviceFocusOut, Need::Focus},
    {DEVICE_EVENT_BUTTON_PRESS, ButtonClass, _deviceButtonPress, Need::Buttons},
    {DEVICE_EVENT_BUTTON_RELEASE, ButtonClass, _deviceButtonRelease, Need::Buttons},
    {DEVICE_EVENT_MOTION, ValuatorClass, _deviceMotionNotify, Need::Axes},
    {DEVICE_EVENT_PROXIMITY_IN, ProximityClass, _proximityIn, Need::Proximity},
    {DEVICE_EVENT_PROXIMITY_OUT, ProximityClass, _proximityOut, Need::Proximity},
};
// deviceSelectEvents sizes its types array by this count, so the table and the array always agree.
constexpr int KIND_COUNT = sizeof KIND_SELECTIONS / sizeof KIND_SELECTIONS[0];
static_assert(KIND_COUNT == 10);

// The range that indexes DeviceRecord::slots. deviceSlotUse, deviceSlotRelease and the property
// setters refuse ids outside it.
bool isXInputId(int device) {
    return device >= 0 && device <= DEVICE_ID_MAX;
}

// The two symbolic core devices. deviceUse, deviceUnuse and deviceExists treat them without
// opening anything.
bool isCore(int device) {
    return device == DEVICE_MOUSE || device == DEVICE_KEYBOARD;
}

// The id of the first device with the use in the Target's list, else fallback (also without a
// Target).
int firstDeviceWithUse(const Target* target, int use, int fallback) {
    // Guards both a null Target and an empty list, so either one yields fallback. When several
    // devices share the use, the first listed one wins.
    for (int i = 0; target && target->devices && i < target->deviceCount; i++) {
        if (target->devices[i].use == use)
            return static_cast<int>(target->devices[i].id);
    }
    return fallback;
}

// Score of a null-mouse candidate; lower is better.
int nullMouseScore(const XDeviceInfo& device, int coreButtons) {
    // 8 is the base score, and a known null-mouse name resets it to 0. deviceFindNullMouse takes
    // only scores below 16, so any device with no buttons or at most one axis (each adds 16) is
    // never chosen.
    int score = 8;
    if (device.name &&
        (strcasecmp(device.name, "Null Mouse") == 0 || strcasecmp(device.name, "NMOUSE") == 0))
        score = 0;
    int buttons = 0, axes = 0;
    deviceForEachClass(device, [&](XAnyClassPtr any) {
        if (any->c_class == ButtonClass) {
            // Read as unsigned short, so the count lies in 0..65535. For example, 0x0500 (1280)
            // exceeds 255 and is swapped to 0x0005, that is 5 buttons.
            buttons = static_cast<unsigned short>(reinterpret_cast<XButtonInfo*>(any)->num_buttons);
            // Some servers report the count byte-swapped.
            if (buttons > 255)
                buttons = ((buttons & 0xff) << 8) | (buttons >> 8);
        } else if (any->c_class == ValuatorClass) {
            axes = reinterpret_cast<XValuatorInfo*>(any)->num_axes;
        }
    });
    // Example with a core mouse of 5 buttons: a "NMOUSE" with 5 buttons and 2 axes scores 0. An
    // unnamed device with 3 buttons and 2 axes scores 8+4=12. One with 7 buttons and 3 axes scores
    // 8+1+2=11.
    if (buttons == 0)
        score += 16;
    else if (buttons < coreButtons)
        score += 4;
    else if (buttons > coreButtons)
        score += 1;
    // Two axes is the ideal. A single axis counts as badly as no buttons, while more than two
    // costs only 2.
    if (axes <= 1)
        score += 16;
    else if (axes > 2)
        score += 2;
    return score;
}

// Decided from the listed XDeviceInfo and not from the opened device. deviceSelectEvents uses it
// to skip kinds the device cannot deliver.
bool deviceMeets(const XDeviceInfo& record, Need need) {
    switch (need) {
    case Need::Nothing:
        return true;
    case Need::Keys:
        return deviceInfoKeyCount(&record) > 0;
    case Need::Buttons:
        return deviceInfoButtonCount(&record) > 0;
    case Need::Axes:
        return deviceInfoAxisCount(&record) > 0;
    case Need::Proximity:
        return deviceInfoHasProximityClass(&record) != 0;
    case Need::Focus:
        return deviceInfoHasFocusClass(&record) != 0;
    }
    // Reached only for a value outside the enum, which then counts as not met.
    return false;
}

// The event type of an opened device's class plus the offset; -1 when the device lacks the class
// or the type lies outside the event-type table.
int eventTypeOf(const XDevice* device, int inputClass, int offset) {
    // The first class with the input class decides. Bounding the type by TARGET_EVENT_TYPE_COUNT
    // keeps it a valid index into eventKinds.
    for (int i = 0; device && i < device->num_classes; i++) {
        if (device->classes[i].input_class == inputClass) {
            int type = device->classes[i].event_type_base + offset;
            return type < TARGET_EVENT_TYPE_COUNT ? type : -1;
        }
    }
    return -1;
}

// Device id in the bits above 8 and event type in the low 8 bits. For example, id 7 and type 69
// give 7*256+69=1861. classesOfOthers and deviceUnselectClasses recover the id with >> 8.
XEventClass eventClassOf(int id, int type) {
    return (static_cast<XEventClass>(id) << 8) | static_cast<XEventClass>(type);
}

// Selects the display's whole class list on every root window.
void selectOnRoots(Display* display, const DeviceRecord* record) {
    // Called after each change to the class list, so every root gets the list exactly as it now
    // stands, entries of all devices together.
    for (int screen = 0; screen < ScreenCount(display); screen++)
        XSelectExtensionEvent(display, RootWindow(display, screen),
                              const_cast<XEventClass*>(record->eventClasses),
                              record->eventClassCount);
}

// deviceSelectEvents adds this to the new entries for the id before checking the room. The id's
// own old entries are left out because they are about to be replaced.
int classesOfOthers(const DeviceRecord* record, int id) {
    int count = 0;
    for (int i = 0; i < record->eventClassCount; i++) {
        if (static_cast<int>(record->eventClasses[i] >> 8) != id)
            count++;
    }
    return count;
}

// Texts for the status numbers changeCoreDevice returns. Any number not listed reads as BadDevice.
const char* grabStatusText(int status) {
    switch (status) {
    case 0:
        return "Success";
    case 1:
        return "AlreadyGrabed";
    case 4:
        return "GrabFrozen";
    case 8:
        return "BadMatch";
    default:
        return "BadDevice";
    }
}

// Writes "physical=%d null=%d" (without a terminating zero) to the root window of screen 0.
void writeOffProperty(Display* display, Atom atom, int physical, int null) {
    // 64 bytes hold the fixed text and two ints of at most 11 characters each.
    // readDeviceOffProperty parses the same format back.
    char text[64];
    int length = snprintf(text, sizeof text, "physical=%d null=%d", physical, null);
    // A failed or cut-off format writes nothing, so the root never gets a partial text that would
    // parse to wrong ids.
    if (length < 0 || static_cast<size_t>(length) >= sizeof text)
        return;
    XChangeProperty(display, RootWindow(display, 0), atom, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text), length);
}

// Sets "Device Enabled" on every device of the Target's list with the use.
void setEnabledOnAll(Target* target, int use, int enabled) {
    // A null device list makes this a no-op. Only the Target's cached list is used, so devices
    // added since it was read are not touched.
    for (int i = 0; target->devices && i < target->deviceCount; i++) {
        if (target->devices[i].use != use)
            continue;
        int id = static_cast<int>(target->devices[i].id);
        if (enabled)
            deviceEnableProperty(target, id);
        else
            deviceDisableProperty(target, id);
    }
}

// xiVersion is major*64+minor, so 1.5 is 69. Both this version and a known "Device Enabled" atom
// are needed before the property path replaces the null-device switch.
bool usesDeviceProperty(const Target* target) {
    return target->xiVersion >= XI_VERSION_1_5 && target->deviceEnabledAtom != None;
}

// The XInput 1 switch of the core pointer or keyboard to the device in the slot.
int changeCoreDevice(Display* display, XDevice* device, bool pointer) {
    // For the pointer, axis 0 becomes x and axis 1 becomes y of the new core pointer.
    return pointer ? XChangePointerDevice(display, device, 0, 1)
                   : XChangeKeyboardDevice(display, device);
}

// Order of steps: already switched means done. Then the null device is opened and made the core
// device, and the physical one is opened and kept. Last, the "physical= null=" text goes to the
// root so that a later devicesGrant reads these ids back instead of searching again.
ErrorText disableCore(Target* target, bool pointer) {
    Display* display = target->display;
    int use = pointer ? IsXExtensionPointer : IsXExtensionKeyboard;
    if (usesDeviceProperty(target)) {
        setEnabledOnAll(target, use, 0);
        return nullptr;
    }
    // deviceIsDisabled is true when the current core device's id equals the null id, which makes a
    // second disable a no-op.
    if (deviceIsDisabled(display, pointer ? DEVICE_MOUSE : DEVICE_KEYBOARD))
        return nullptr;
    int null = pointer ? target->nullMouseId : target->nullKeyboardId;
    int physical = pointer ? target->physicalMouseId : target->physicalKeyboardId;
    // The null device's slot stays open after a successful switch. enableCore releases it later.
    if (ErrorText error = deviceSlotUse(target, null))
        return error;
    // The slot was opened just above, so slotDevice finds a device there.
    int status = changeCoreDevice(display, slotDevice(target, null), pointer);
    if (status != Success) {
        deviceSlotRelease(target, null);
        return targetErrorText(display,
                               pointer ? "Can't set %s as core mouse (%s)"
                                       : "Can't set %s as core keyboard (%s)",
                               deviceName(display, null), grabStatusText(status));
    }
    // Kept open so that it can be made the core device again.
    ErrorText error = deviceSlotUse(target, physical);
    // Written even when opening the physical device failed. The switch has already happened, and
    // the caller still gets that error.
    writeOffProperty(display, pointer ? target->mouseOffAtom : target->keyboardOffAtom, physical,
                     null);
    return error;
}

// Mirror of disableCore: the physical device is opened and made the core device again. Nothing
// happens when the core device is not the null one.
ErrorText enableCore(Target* target, bool pointer) {
    Display* display = target->display;
    int use = pointer ? IsXExtensionPointer : IsXExtensionKeyboard;
    if (usesDeviceProperty(target)) {
        setEnabledOnAll(target, use, 1);
        return nullptr;
    }
    if (!deviceIsDisabled(display, pointer ? DEVICE_MOUSE : DEVICE_KEYBOARD))
        return nullptr;
    int null = pointer ? target->nullMouseId : target->nullKeyboardId;
    int physical = pointer ? target->physicalMouseId : target->physicalKeyboardId;
    if (ErrorText error = deviceSlotUse(target, physical))
        return error;
    // The physical slot may already hold the device from disableCore. deviceSlotUse then only
    // raises its count to 2.
    int status = changeCoreDevice(display, slotDevice(target, physical), pointer);
    if (status != Success) {
        deviceSlotRelease(target, physical);
        return targetErrorText(display,
                               pointer ? "Can't set %s as core mouse (%s)"
                                       : "Can't set %s as core keyboard (%s)",
                               deviceName(display, physical), grabStatusText(status));
    }
    // The null device's slot, opened by disableCore, is released. For the keyboard the count taken
    // just above is released too, while for the pointer it stays held.
    if (!pointer)
        deviceSlotRelease(target, physical);
    deviceSlotRelease(target, null);
    return nullptr;
}

// The device ids of a "physical=%d null=%d" root property; false when it is missing, malformed or
// names an id outside 0..255.
bool readDeviceOffProperty(Display* display, Atom atom, int32_t* physical, int32_t* null) {
    // At most 1024 is read. A null result means the property is absent, and the caller then
    // searches the device list itself.
    const char* text = rootStringProperty(display, atom, 1024);
    if (!text)
        return false;
    int p = 0, n = 0;
    // For example, "physical=2 null=9" gives 2 and 9. "physical=2 null=300" and "physical=2" are
    // refused.
    if (sscanf(text, "physical=%d null=%d", &p, &n) != 2 || p < 0 || p > DEVICE_ID_MAX || n < 0 ||
        n > DEVICE_ID_MAX)
        return false;
    *physical = p;
    *null = n;
    return true;
}

// Score of a null-keyboard candidate; lower is better.
int nullKeyboardScore(const XDeviceInfo& device, int coreMin, int coreCount) {
    // Base score 64. "Power Button" starts worse at 128, and a known null-keyboard name starts at
    // 0. Buttons add 4, axes add 2 and any other class adds 1.
    int score = 64;
    if (device.name && (strcasecmp(device.name, "Power Button") == 0))
        score = 128;
    else if (device.name && (strcasecmp(device.name, "Null Keyboard") == 0 ||
                             strcasecmp(device.name, "NKEYBOARD") == 0))
        score = 0;
    int keys = 0, firstKeycode = 0;
    bool keyClass = false;
    deviceForEachClass(device, [&](XAnyClassPtr any) {
        switch (any->c_class) {
        case KeyClass: {
            const auto* key = reinterpret_cast<const XKeyInfo*>(any);
            keyClass = true;
            firstKeycode = key->min_keycode;
            keys = key->num_keys;
            break;
        }
        case ButtonClass:
            if (reinterpret_cast<const XButtonInfo*>(any)->num_buttons > 0)
                score += 4;
            break;
        case ValuatorClass:
            if (reinterpret_cast<const XValuatorInfo*>(any)->num_axes > 0)
                score += 2;
            break;
        default:
            score += 1;
            break;
        }
    });
    // Example with core keycodes 8..255 (248 keys): a "Null Keyboard" with 248 keys from 8 scores
    // 0. Any device with no keys or fewer than 248 gains 256 and can never pass
    // findKeyboardDevices' limit of 256.
    if (!keyClass || keys == 0)
        score += 256;
    else if (keys > 248)
        score += 32;
    else if (keys < coreCount)
        score += 256;
    else if (keys > coreCount)
        score += 16;
    else if (firstKeycode != coreMin)
        score += 8;
    return score;
}

// The physical keyboard is the last IsXKeyboard device listed. The null keyboard is the
// lowest-scoring extension device, and among equal scores the first one listed is kept.
ErrorText findKeyboardDevices(Display* display, Target* target) {
    DeviceListPtr list;
    int count = 0;
    if (ErrorText error = deviceList(display, &list, &count))
        return error;
    int coreMin = 0, coreMax = 0;
    XDisplayKeycodes(display, &coreMin, &coreMax);
    // For example, min 8 and max 255 give 248 keys.
    int coreCount = coreMax - coreMin + 1;
    bool core = false;
    // Starting at 256 means only candidates scoring below 256 are ever taken.
    int best = 256;
    for (int i = 0; i < count; i++) {
        const XDeviceInfo& device = list[i];
        if (device.use == IsXKeyboard) {
            target->physicalKeyboardId = static_cast<int32_t>(device.id);
            core = true;
        } else if (device.use == IsXExtensionDevice || device.use == IsXExtensionKeyboard) {
            int score = nullKeyboardScore(device, coreMin, coreCount);
            if (score < best) {
                best = score;
                target->nullKeyboardId = static_cast<int32_t>(device.id);
            }
        }
    }
    if (!core)
        return targetErrorText(display, "No core keyboard device");
    if (best >= 256)
        return targetErrorText(display, "No null keyboard device");
    return nullptr;
}

// The root property holding the core device's redirection text; None for other devices.
Atom redirectionAtom(const Target* target, int device) {
    // Only the two symbolic core devices have redirection properties. The callers log and give up
    // on None.
    if (device == DEVICE_MOUSE)
        return target->pointerRedirectionAtom;
    if (device == DEVICE_KEYBOARD)
        return target->keyboardRedirectionAtom;
    return None;
}

} // namespace

// The factory uses nothrow new, so this returns null when memory runs out and the callers check
// for it.
DeviceRecord* deviceRecordOf(Target* target) {
    return displayRecordFindOrAdd<DeviceRecord>(target->display, &DEVICE_RECORD, [](Display*) {
        return new (std::nothrow) DeviceRecord{};
    });
}

// Never creates the record, so this is null until deviceRecordOf has run for the display.
DeviceRecord* deviceRecordFind(Display* display) {
    return static_cast<DeviceRecord*>(displayRecordFind(display, &DEVICE_RECORD));
}

// Each capability is set at most once per Target. A failed grant leaves its bit clear, so the next
// call tries again. When the keyboard succeeds and the mouse then fails, the keyboard grant stays.
ErrorText devicesGrant(Target* target, unsigned capabilities) {
    Display* display = target->display;
    if ((capabilities & CAP_KEYBOARD_DEVICES) && !(target->capabilities & CAP_KEYBOARD_DEVICES)) {
        if (!target->xiVersion)
            return targetErrorText(display, "No XInputExtension");
        // Interned with only_if_exists False, so the atom is created on first use and is never
        // None here.
        target->keyboardOffAtom = XInternAtom(display, "_BNX_KEYBOARD_OFF", False);
        if (!readDeviceOffProperty(display, target->keyboardOffAtom, &target->physicalKeyboardId,
                                   &target->nullKeyboardId)) {
            if (ErrorText error = findKeyboardDevices(display, target))
                return error;
        }
        // Reached only with both ids known, either from the root property or from the device
        // search.
        target->capabilities |= CAP_KEYBOARD_DEVICES;
    }
    if ((capabilities & CAP_MOUSE_DEVICES) && !(target->capabilities & CAP_MOUSE_DEVICES)) {
        if (!target->xiVersion)
            return targetErrorText(display, "No XInputExtension");
        target->mouseOffAtom = XInternAtom(display, "_BNX_MOUSE_OFF", False);
        if (!readDeviceOffProperty(display, target->mouseOffAtom, &target->physicalMouseId,
                                   &target->nullMouseId)) {
            int physical = 0, null = 0, relative = 0;
            if (ErrorText error = deviceFindNullMouse(display, &physical, &null, &relative))
                return error;
            target->physicalMouseId = physical;
            target->nullMouseId = null;
        }
        target->capabilities |= CAP_MOUSE_DEVICES;
    }
    return nullptr;
}

// --- Names, lists and look-ups ---

const char* deviceName(Display*, int device) {
    // The symbolic core devices get fixed names and every other id a numbered text.
    if (device == DEVICE_MOUSE)
        return "mouse";
    if (device == DEVICE_KEYBOARD)
        return "keyboard";
    constexpr size_t SIZE = 30;
    char* text = tmpAlloc(SIZE);
    snprintf(text, SIZE, "input device #%u", static_cast<unsigned>(device));
    return text;
}

// Only the core mouse has buttons here. XGetPointerMapping returns the number of buttons and fills
// at most 32 map entries.
int deviceButtonCount(Display* display, int device) {
    if (device != DEVICE_MOUSE)
        return 0;
    unsigned char map[32];
    return XGetPointerMapping(display, map, sizeof map);
}

int devicePointerButtons(Display* display, int device) {
    return deviceButtonCount(display, device);
}

// *count is 0 whenever no list was returned, so a caller looping to *count never touches a null
// list.
ErrorText deviceList(Display* display, DeviceListPtr* list, int* count) {
    *count = 0;
    list->reset(XListInputDevices(display, count));
    if (!*list) {
        *count = 0;
        return tmpPrintf("Can't list input devices on %s", displayNameShort(display));
    }
    return nullptr;
}

// "mouse" and "keyboard" in any case are the symbolic devices. Any other name is matched ignoring
// case against the listed names, the first match wins, and *id is left unchanged when none
// matches.
ErrorText deviceByName(Display* display, const char* name, int* id) {
    if (strcasecmp(name, "mouse") == 0) {
        *id = DEVICE_MOUSE;
        return nullptr;
    }
    if (strcasecmp(name, "keyboard") == 0) {
        *id = DEVICE_KEYBOARD;
        return nullptr;
    }
    DeviceListPtr list;
    int count = 0;
    if (ErrorText error = deviceList(display, &list, &count))
        return error;
    bool found = false;
    // Devices without a name are skipped and never match.
    for (int i = 0; i < count && !found; i++) {
        if (list[i].name && strcasecmp(list[i].name, name) == 0) {
            *id = static_cast<int>(list[i].id);
            found = true;
        }
    }
    return found ? nullptr : targetErrorText(display, "No input device '%s'", name);
}

// Taken from the Target's cached list. DEVICE_MOUSE stands in when there is no Target or no list.
int deviceCorePointerId(Display* display) {
    return firstDeviceWithUse(targetFind(display), IsXPointer, DEVICE_MOUSE);
}

int deviceCoreKeyboardId(Display* display) {
    return firstDeviceWithUse(targetFind(display), IsXKeyboard, DEVICE_KEYBOARD);
}

// Works on the Target's cached list, unlike findKeyboardDevices, which lists the devices again.
// *relative reports whether a valuator of the core pointer is in relative mode.
ErrorText deviceFindNullMouse(Display* display, int* physical, int* null, int* relative) {
    ErrorText error;
    Target* target = targetOf(display, &error);
    if (!target)
        return error;
    int coreButtons = deviceButtonCount(display, DEVICE_MOUSE);
    int best = 16;
    bool core = false;
    // The last IsXPointer device listed sets *physical and *relative.
    for (int i = 0; target->devices && i < target->deviceCount; i++) {
        const XDeviceInfo& device = target->devices[i];
        if (device.use == IsXPointer) {
            core = true;
            *physical = static_cast<int>(device.id);
            *relative = 0;
            deviceForEachClass(device, [&](XAnyClassPtr any) {
                if (any->c_class == ValuatorClass &&
                    reinterpret_cast<XValuatorInfo*>(any)->mode == Relative)
                    *relative = 1;
            });
        } else if (device.use == IsXExtensionDevice || device.use == IsXExtensionPointer) {
            // Ties keep the first device listed, because only a strictly lower score replaces the
            // choice.
            int score = nullMouseScore(device, coreButtons);
            if (score < best) {
                best = score;
                *null = static_cast<int>(device.id);
            }
        }
    }
    if (!core)
        return targetErrorText(display, "No core mouse device");
    if (best >= 16)
        return targetErrorText(display, "No null mouse device");
    return nullptr;
}

// Device support is always reported.
int deviceSupported() {
    return 1;
}

// Mouse and keyboard map to each other. Every other device logs and gives DEVICE_NONE.
int deviceOther(int device) {
    if (device == DEVICE_MOUSE)
        return DEVICE_KEYBOARD;
    if (device == DEVICE_KEYBOARD)
        return DEVICE_MOUSE;
    LOG_PROBLEM("WIP");
    return DEVICE_NONE;
}

// Each call overwrites the one static description and replaces lookupDevices, which the
// description's name points into. A result therefore holds only until the next call.
const DeviceDescription* deviceInfo(Display* display, int device) {
    static DeviceDescription description;
    ErrorText error;
    DeviceRecord* devices = nullptr;
    Target* target = reach(display, 0, &devices, &error);
    if (!target)
        return nullptr;
    // Dropped first, so a server without XInput leaves no stale list behind.
    devices->lookupDevices.reset();
    if (!target->xiVersion)
        return nullptr;
    int count = 0;
    devices->lookupDevices.reset(XListInputDevices(display, &count));
    for (int i = 0; devices->lookupDevices && i < count; i++) {
        const XDeviceInfo& record = devices->lookupDevices[i];
        // The symbolic mouse and keyboard match the device with the core use. Any other value must
        // equal a listed id.
        bool match = device == DEVICE_MOUSE      ? record.use == IsXPointer
                     : device == DEVICE_KEYBOARD ? record.use == IsXKeyboard
                                                 : static_cast<long>(record.id) == device;
        if (match) {
            deviceDescribe(&record, &description);
            return &description;
        }
    }
    return nullptr;
}

int deviceExists(Display* display, int device) {
    // The core devices always exist without a look-up. Other ids need a listed device with that
    // id.
    if (isCore(device))
        return 1;
    return deviceInfo(display, device) != nullptr;
}

// Also replaces target->devices, the list that firstDeviceWithUse, deviceFindNullMouse and
// setEnabledOnAll read.
const DeviceDescription* deviceListAll(Display* display, int* count) {
    *count = 0;
    ErrorText error;
    DeviceRecord* devices = nullptr;
    Target* target = reach(display, 0, &devices, &error);
    if (!target || !target->xiVersion)
        return nullptr;
    int listed = 0;
    DeviceListPtr fresh(XListInputDevices(display, &listed));
    if (!fresh || listed <= 0)
        return nullptr;
    // The descriptions point into the list they describe: both are replaced together.
    devices->deviceDescriptions.reset();
    // From here on the old list is gone, even if allocating the descriptions below fails and null
    // is returned with *count 0.
    target->devices = std::move(fresh);
    target->deviceCount = listed;
    // Allocated without throwing, so running out of memory gives null.
    std::unique_ptr<DeviceDescription[]> descriptions(new (std::nothrow) DeviceDescription[listed]);
    if (!descriptions)
        return nullptr;
    for (int i = 0; i < listed; i++)
        deviceDescribe(&target->devices[i], &descriptions[i]);
    devices->deviceDescriptions = std::move(descriptions);
    *count = listed;
    return devices->deviceDescriptions.get();
}

// The name is not copied and points into the listed record, so it lives only as long as that list.
void deviceDescribe(const XDeviceInfo* record, DeviceDescription* description) {
    description->id = static_cast<int>(record->id);
    description->name = record->name;
    switch (record->use) {
    case IsXPointer:
        description->use = USE_MASTER_POINTER;
        break;
    case IsXKeyboard:
        description->use = USE_MASTER_KEYBOARD;
        break;
    case IsXExtensionPointer:
        description->use = USE_SLAVE_POINTER;
        break;
    case IsXExtensionKeyboard:
        description->use = USE_SLAVE_KEYBOARD;
        break;
    default:
        description->use = USE_OTHER;
        break;
    }
    // No attachment or enabled state is read from the server. The own id and 1 are written for
    // every device.
    description->attachment = description->id;
    description->enabled = 1;
    description->classCount = record->num_classes;
}

// With several classes of a kind, the last one decides. A device without the class gives 0.
int deviceInfoKeyCount(const XDeviceInfo* record) {
    int keys = 0;
    deviceForEachClass(*record, [&](XAnyClassPtr any) {
        if (any->c_class == KeyClass)
            keys = reinterpret_cast<XKeyInfo*>(any)->num_keys;
    });
    return keys;
}

int deviceInfoButtonCount(const XDeviceInfo* record) {
    int buttons = 0;
    deviceForEachClass(*record, [&](XAnyClassPtr any) {
        if (any->c_class == ButtonClass)
            buttons = reinterpret_cast<XButtonInfo*>(any)->num_buttons;
    });
    return buttons;
}

int deviceInfoAxisCount(const XDeviceInfo* record) {
    int axes = 0;
    deviceForEachClass(*record, [&](XAnyClassPtr any) {
        if (any->c_class == ValuatorClass)
            axes = reinterpret_cast<XValuatorInfo*>(any)->num_axes;
    });
    return axes;
}

int deviceInfoHasProximityClass(const XDeviceInfo* record) {
    int found = 0;
    deviceForEachClass(*record, [&](XAnyClassPtr any) {
        if (any->c_class == ProximityClass)
            found = 1;
    });
    return found;
}

int deviceInfoHasFocusClass(const XDeviceInfo* record) {
    int found = 0;
    deviceForEachClass(*record, [&](XAnyClassPtr any) {
        if (any->c_class == FocusClass)
            found = 1;
    });
    return found;
}

// Case-insensitive comparison in which '*' matches whatever follows it.
int namePatternMatch(const char* pattern, const char* text) {
    for (;; pattern++, text++) {
        // For example, "usb*" matches "USB Mouse". Characters after the '*' are never looked at.
        if (*pattern == '*')
            return 1;
        // Both texts must end together. For example, "mouse" does not match "mouse2", and an empty
        // pattern matches only an empty text.
        if (!*pattern || !*text)
            return !*pattern && !*text;
        if (tolower(static_cast<unsigned char>(*pattern)) !=
            tolower(static_cast<unsigned char>(*text)))
            return 0;
    }
}

// --- Device slots ---

ErrorText deviceSlotUse(Target* target, int device) {
    // Reference-counted opening: the first use opens the device with XOpenDevice and later uses
    // only raise the count. Each success needs one deviceSlotRelease.
    Display* display = target->display;
    if (!isXInputId(device))
        return targetErrorText(display, "Can't open %s", deviceName(display, device));
    DeviceRecord* devices = deviceRecordOf(target);
    if (!devices)
        return targetErrorText(display, "%s", OUT_OF_MEMORY());
    DeviceSlot& slot = devices->slots[device];
    // A count that wrapped to 0 would open the device a second time.
    if (slot.openCount == UINT16_MAX)
        return targetErrorText(display, "Can't open %s", deviceName(display, device));
    // Only the first use needs XInput, so a slot already open keeps working.
    if (slot.openCount == 0) {
        if (!target->xiVersion)
            return targetErrorText(display, "No XInputExtension");
        DeviceOwner opened(display, XOpenDevice(display, static_cast<XID>(device)));
        if (!opened)
            return targetErrorText(display, "Can't open %s", deviceName(display, device));
        slot.device = std::move(opened);
        // Counts actual opens, not uses.
        targetStats.inputs++;
    }
    slot.openCount++;
    return nullptr;
}

// Ids out of range, a display without a record and slots not open are ignored, so an unmatched
// release does nothing.
void deviceSlotRelease(Target* target, int device) {
    DeviceRecord* devices = deviceRecordFind(target->display);
    if (!isXInputId(device) || !devices)
        return;
    DeviceSlot& slot = devices->slots[device];
    if (slot.openCount == 0)
        return;
    if (--slot.openCount > 0)
        return;
    Display* display = target->display;
    // The device closes only when the last use is released. A failed close is reported through the
    // message text only, and the slot is empty either way.
    if (slot.device.reset() != Success)
        (void)targetErrorText(display, "Can't close %s", deviceName(display, device));
}

// Opens a slot that stays held until deviceUnuse. The symbolic core devices need none.
ErrorText deviceUse(Display* display, int device) {
    ErrorText error;
    Target* target = targetOf(display, &error);
    if (!target)
        return error;
    targetTrace(target, "Using %s...", deviceName(display, device));
    // The symbolic core devices open no slot and report success.
    return isCore(device) ? nullptr : deviceSlotUse(target, device);
}

ErrorText deviceUnuse(Display* display, int device) {
    ErrorText error;
    Target* target = targetOf(display, &error);
    if (!target)
        return error;
    targetTrace(target, "Unusing %s...", deviceName(display, device));
    if (!isCore(device))
        deviceSlotRelease(target, device);
    return nullptr;
}

// --- Grabs, events, focus, touches ---

ErrorText deviceGrab(Display* display, int device) {
    // The slot opened here is held for as long as the grab lasts, and deviceUngrab releases it.
    ErrorText error;
    Target* target = targetOf(display, &error);
    if (!target)
        return error;
    targetTrace(target, "Grabbing %s events...", deviceName(display, device));
    if ((error = deviceSlotUse(target, device)))
        return error;
    // Grabs on the default root with owner events and no event classes, in asynchronous mode for
    // both the device and others.
    int status = XGrabDevice(display, slotDevice(target, device), DefaultRootWindow(display), True,
                             0, nullptr, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status != GrabSuccess) {
        deviceSlotRelease(target, device);
        return targetErrorText(display, "Can't grab %s", deviceName(display, device));
    }
    return nullptr;
}

ErrorText deviceUngrab(Display* display, int device) {
    // Undoes deviceGrab: an ungrab failure is reported, yet the slot is still released.
    ErrorText error;
    DeviceRecord* devices = nullptr;
    Target* target = reach(display, 0, &devices, &error);
    if (!target)
        return error;
    targetTrace(target, "Ungrab %s events...", deviceName(display, device));
    // A device whose slot is not open has no grab from here, so this returns success without any
    // request.
    if (!isXInputId(device) || devices->slots[device].openCount == 0)
        return nullptr;
    if (XUngrabDevice(display, devices->slots[device].device.get(), CurrentTime) != Success)
        error = targetErrorText(display, "Can't ungrab %s", deviceName(display, device));
    deviceSlotRelease(target, device);
    targetFlushIfAsked(target);
    return error;
}

// Probes by trying to grab: success means nobody else holds a grab, and the grab is undone at
// once. Any failure to grab counts as grabbed.
int deviceIsGrabbed(Display* display, int device) {
    ErrorText error;
    Target* target = targetOf(display, &error);
    if (!target)
        return 0;
    Window root = DefaultRootWindow(display);
    // Both the symbolic mouse and the core pointer's listed id take the core pointer path.
    if (device == DEVICE_MOUSE || device == firstDeviceWithUse(target, IsXPointer, DEVICE_MOUSE)) {
        int grabbed = 1;
        // No event mask, no confine window and no cursor. Only the grab status matters.
        if (XGrabPointer(display, root, True, 0, GrabModeAsync, GrabModeAsync, None, None,
                         CurrentTime) == GrabSuccess) {
            XUngrabPointer(display, CurrentTime);
            grabbed = 0;
        }
        targetFlushIfAsked(target);
        return grabbed;
    }
    if (device == DEVICE_KEYBOARD ||
        device == firstDeviceWithUse(target, IsXKeyboard, DEVICE_KEYBOARD)) {
        int grabbed = 1;
        if (XGrabKeyboard(display, root, True, GrabModeAsync, GrabModeAsync, CurrentTime) ==
            GrabSuccess) {
            XUngrabKeyboard(display, CurrentTime);
            grabbed = 0;
        }
        targetFlushIfAsked(target);
        return grabbed;
    }
    // A device that cannot be opened is reported as not grabbed.
    if (deviceSlotUse(target, device))
        return 0;
    XDevice* opened = slotDevice(target, device);
    XEventClass eventClass = 0;
    int count = 0;
    // The device's change notification class is grabbed when it exists. Without it the grab has no
    // classes (count 0).
    int type = eventTypeOf(opened, OtherClass, _changeDeviceNotify);
    if (type >= 0) {
        eventClass = eventClassOf(device, type);
        count = 1;
    }
    int grabbed = 0;
    if (XGrabDevice(display, opened, root, True, count, &eventClass, GrabModeAsync, GrabModeAsync,
                    CurrentTime) != GrabSuccess)
        grabbed = 1;
    else if (XUngrabDevice(display, opened, CurrentTime) != Success)
        LOG_PROBLEM("UNE");
    deviceSlotRelease(target, device);
    // The trial grab must be gone before anyone else tries one.
    targetFlushIfAsked(target);
    return grabbed;
}

ErrorText deviceSelectEvents(Display* display, int device, unsigned mask) {
    // The device's slot stays held while it is selected, and deviceUnselectEvents releases it.
    // Devices with the core uses need no slot and return success.
    ErrorText error;
    DeviceRecord* devices = nullptr;
    Target* target = reach(display, 0, &devices, &error);
    if (!target)
        return error;
    targetTrace(target, "Selecting %s events...", deviceName(display, device));
    // Resolves the symbolic mouse and keyboard to listed devices, which then take the core path
    // below.
    const DeviceDescription* description = deviceInfo(display, device);
    if (!description)
        return targetErrorText(display, "%s not present", deviceName(display, device));
    // Core devices' events reach the client through core event selection, so nothing is added for
    // them.
    if (description->use == USE_MASTER_POINTER || description->use == USE_MASTER_KEYBOARD)
        return nullptr;
    int id = description->id;
    DeviceListPtr list;
    int count = 0;
    if ((error = deviceList(display, &list, &count)))
        return error;
    const XDeviceInfo* record = nullptr;
    for (int i = 0; i < count && !record; i++) {
        if (static_cast<long>(list[i].id) == id)
            record = &list[i];
    }
    if (!record)
        return targetErrorText(display, "%s not present", deviceName(display, id));
    // The slot opened here is held after a successful return and released only on the room failure
    // below.
    if ((error = deviceSlotUse(target, id)))
        return error;
    XDevice* opened = devices->slots[id].device.get();

    // The kinds the device can deliver, checked against the table's room before anything changes.
    int types[KIND_COUNT];
    int added = 0;
    // First pass only computes types, so a refusal below leaves the list and the selection
    // unchanged.
    for (int k = 0; k < KIND_COUNT; k++) {
        const KindSelection& selection = KIND_SELECTIONS[k];
        types[k] = -1;
        // For example, a mask with just bit DEVICE_EVENT_MOTION keeps only the motion kind, and
        // only for a device with axes.
        if (!(mask & (1u << selection.kind)) || !deviceMeets(*record, selection.need))
            continue;
        types[k] = eventTypeOf(opened, selection.inputClass, selection.offset);
        if (types[k] >= 0)
            added++;
    }
    // Room is checked against the entries of other devices plus the new ones. Re-selecting a
    // device therefore does not need room for its old entries too.
    if (classesOfOthers(devices, id) + added > TARGET_EVENT_CLASS_MAX) {
        deviceSlotRelease(target, id);
        return targetErrorText(display, "Can't select %s events (%d event classes at most)",
                               deviceName(display, id), TARGET_EVENT_CLASS_MAX);
    }
    // The id's old entries go first, so selecting again replaces them rather than adding
    // duplicates.
    deviceUnselectClasses(target, id);
    for (int k = 0; k < KIND_COUNT; k++) {
        if (types[k] < 0)
            continue;
        devices->eventClasses[devices->eventClassCount++] = eventClassOf(id, types[k]);
        // eventKinds is indexed by event type, which eventTypeOf keeps below
        // TARGET_EVENT_TYPE_COUNT. eventKindOf reads the kind back from it.
        devices->eventKinds[types[k]] = static_cast<uint32_t>(KIND_SELECTIONS[k].kind);
    }
    selectOnRoots(display, devices);
    targetFlushIfAsked(target);
    return nullptr;
}

ErrorText deviceUnselectEvents(Display* display, int device, int listOnly) {
    // With listOnly set, only the entries leave the list. The roots keep their old selection and
    // the slot stays held.
    ErrorText error;
    DeviceRecord* devices = nullptr;
    Target* target = reach(display, 0, &devices, &error);
    if (!target)
        return error;
    targetTrace(target, "Unselecting %s events...", deviceName(display, device));
    // Devices never opened have nothing selected, so this returns success without changing
    // anything.
    if (!isXInputId(device) || devices->slots[device].openCount == 0)
        return nullptr;
    deviceUnselectClasses(target, device);
    if (!listOnly) {
        selectOnRoots(display, devices);
        deviceSlotRelease(target, device);
        targetFlushIfAsked(target);
    }
    return nullptr;
}

void deviceUnselectClasses(Target* target, int id) {
    // Compacts in place and keeps the order of the remaining entries. A display without a record
    // has nothing to drop.
    DeviceRecord* devices = deviceRecordFind(target->display);
    if (!devices)
        return;
    int kept = 0;
    for (int i = 0; i < devices->eventClassCount; i++) {
        if (static_cast<int>(devices->eventClasses[i] >> 8) != id)
            devices->eventClasses[kept++] = devices->eventClasses[i];
    }
    devices->eventClassCount = kept;
}

int deviceCountEvents(Display* display, int device, unsigned ms) {
    // ~0u selects every kind the device can deliver.
    if (ErrorText error = deviceSelectEvents(display, device, ~0u)) {
        LOG_PROBLEM(error.get());
        return 0;
    }
    sleepMs(ms);
    if (ErrorText error = deviceUnselectEvents(display, device, 0))
        LOG_PROBLEM(error.get());
    // Everything left in the queue is read and counted, core events included, so the count covers
    // all events queued during the wait.
    int count = 0;
    XEvent event;
    while (XEventsQueued(display, QueuedAfterFlush) > 0) {
        XNextEvent(display, &event);
        count++;
    }
    return count;
}

int eventKindOf(const XEvent* event) {
    // Types outside the table and displays without a record give 0.
    const DeviceRecord* devices = deviceRecordFind(event->xany.display);
    if (!devices || event->type < 0 || event->type >= TARGET_EVENT_TYPE_COUNT)
        return 0;
    return static_cast<int>(devices->eventKinds[event->type]);
}

Window deviceFocus(Display* display, int device) {
    // The core keyboard uses the core focus. Any other device is opened only for the query.
    ErrorText error;
    Target* target = targetOf(display, &error);
    if (!target)
        return None;
    // Both the symbolic keyboard and the core keyboard's listed id take the core path.
    if (device == DEVICE_KEYBOARD ||
        device == firstDeviceWithUse(target, IsXKeyboard, DEVICE_KEYBOARD)) {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        return focus;
    }
    // A device that cannot be opened reports no focus (None).
    if (deviceSlotUse(target, device))
        return None;
    Window focus = None;
    int revert = 0;
    Time time = 0;
    XGetDeviceFocus(display, slotDevice(target, device), &focus, &revert, &time);
    deviceSlotRelease(target, device);
    return focus;
}

// --- Null devices ---

int deviceIsDisabled(Display* display, int device) {
    // A device that is not listed never counts as disabled.
    const DeviceDescription* description = deviceInfo(display, device);
    if (!description)
        return 0;
    // A description with enabled 0 counts as disabled.
    if (!description->enabled)
        return 1;
    Target* target = targetFind(display);
    if (!target)
        return 0;
    // The symbolic core devices count as disabled while their core device is the null device.
    if (device == DEVICE_MOUSE)
        return description->id == target->nullMouseId;
    if (device == DEVICE_KEYBOARD)
        return description->id == target->nullKeyboardId;
    return 0;
}

ErrorText deviceEnable(Display* display, int device) {
    // Only the two core devices can be switched. Any other device logs and reports success.
    if (device != DEVICE_MOUSE && device != DEVICE_KEYBOARD) {
        LOG_PROBLEM("WIP");
        targetFlushIfAsked(display);
        return nullptr;
    }
    bool mouse = device == DEVICE_MOUSE;
    ErrorText error;
    Target* target =
        reach(display, mouse ? CAP_MOUSE_DEVICES : CAP_KEYBOARD_DEVICES, nullptr, &error);
    if (!target)
        return error;
    targetTrace(target, mouse ? "Enabling mouse..." : "Enabling keyboard...");
    error = mouse ? deviceEnableMouse(target) : deviceEnableKeyboard(target);
    targetFlushIfAsked(target);
    return error;
}

ErrorText deviceDisable(Display* display, int device) {
    // Same rule as deviceEnable: other devices log and report success.
    if (device != DEVICE_MOUSE && device != DEVICE_KEYBOARD) {
        LOG_PROBLEM("WIP");
        targetFlushIfAsked(display);
        return nullptr;
    }
    bool mouse = device == DEVICE_MOUSE;
    ErrorText error;
    Target* target =
        reach(display, mouse ? CAP_MOUSE_DEVICES : CAP_KEYBOARD_DEVICES, nullptr, &error);
    if (!target)
        return error;
    targetTrace(target, mouse ? "Disabling mouse..." : "Disabling keyboard...");
    error = mouse ? deviceDisableMouse(target) : deviceDisableKeyboard(target);
    targetFlushIfAsked(target);
    // Only a disable that succeeded counts.
    if (!error)
        targetStats.offs++;
    return error;
}

ErrorText deviceEnableMouse(Target* target) {
    return enableCore(target, true);
}

ErrorText deviceDisableMouse(Target* target) {
    return disableCore(target, true);
}

ErrorText deviceEnableKeyboard(Target* target) {
    return enableCore(target, false);
}

ErrorText deviceDisableKeyboard(Target* target) {
    return disableCore(target, false);
}

void deviceEnableProperty(Target* target, int id) {
    // Ids outside the slot range send no request.
    if (!isXInputId(id))
        return;
    // One 8-bit INTEGER value, replacing the property: 1 for on and 0 for off in
    // deviceDisableProperty.
    const unsigned char enabled = 1;
    xiChangeDeviceProperty(target->display, static_cast<int>(target->xiOpcode), id,
                           target->deviceEnabledAtom, XA_INTEGER, 8, PropModeReplace, &enabled, 1);
}

void deviceDisableProperty(Target* target, int id) {
    if (!isXInputId(id))
        return;
    const unsigned char disabled = 0;
    xiChangeDeviceProperty(target->display, static_cast<int>(target->xiOpcode), id,
                           target->deviceEnabledAtom, XA_INTEGER, 8, PropModeReplace, &disabled, 1);
}

ErrorText inputEnable(Display* display) {
    // Mouse first, then keyboard.
    targetTrace(display, "Enabling input...");
    if (ErrorText error = deviceEnable(display, DEVICE_MOUSE))
        return error;
    // When the keyboard fails, the mouse is switched off again before the error returns.
    if (ErrorText error = deviceEnable(display, DEVICE_KEYBOARD)) {
        (void)deviceDisable(display, DEVICE_MOUSE);
        return error;
    }
    return nullptr;
}

ErrorText inputDisable(Display* display) {
    // Both capabilities are granted before anything switches, so a missing one fails with both
    // devices untouched.
    ErrorText error;
    // Each successful deviceDisable below adds to targetStats.offs, and this call adds one more at
    // its end.
    Target* target = reach(display, CAP_MOUSE_DEVICES | CAP_KEYBOARD_DEVICES, nullptr, &error);
    if (!target)
        return error;
    targetTrace(target, "Disabling input...");
    if ((error = deviceDisable(display, DEVICE_MOUSE)))
        return error;
    if ((error = deviceDisable(display, DEVICE_KEYBOARD))) {
        (void)deviceEnable(display, DEVICE_MOUSE);
        return error;
    }
    targetFlushIfAsked(target);
    // Counted once for the pair, in addition to the counts of each device.
    targetStats.offs++;
    return nullptr;
}

int inputIsDisabled(Display* display) {
    // Without XInput, or without the capabilities, input never counts as disabled.
    ErrorText error;
    Target* target = reach(display, CAP_MOUSE_DEVICES | CAP_KEYBOARD_DEVICES, nullptr, &error);
    if (!target || !target->xiVersion)
        return 0;
    DeviceListPtr list;
    int count = 0;
    if (deviceList(display, &list, &count))
        return 0;
    // deviceIsDisabled reads lists of its own; the ids are taken first.
    int ids[256];
    int checked = 0;
    // At most 256 ids are checked. Only devices with the core pointer and keyboard uses are taken.
    for (int i = 0; i < count && checked < 256; i++) {
        if (list[i].use == IsXPointer || list[i].use == IsXKeyboard)
            ids[checked++] = static_cast<int>(list[i].id);
    }
    // Freed before the checks, as the existing note says.
    list.reset();
    for (int i = 0; i < checked; i++) {
        if (!deviceIsDisabled(display, ids[i]))
            return 0;
    }
    // Also reached when no core device is listed, which counts as disabled.
    return 1;
}

// --- Redirection texts ---

void targetSetRedirectionText(Display* display, int device, const char* text) {
    // A null text deletes the property. Any other text replaces it.
    ErrorText error;
    Target* target = targetOf(display, &error);
    if (!target)
        return;
    Atom atom = redirectionAtom(target, device);
    // Devices other than the symbolic core ones have no property, so the call logs and writes
    // nothing.
    if (atom == None) {
        LOG_PROBLEM("WIP");
        return;
    }
    // Always the root of screen 0, whichever screen is the default.
    Window root = RootWindow(display, 0);
    // The length is clamped so that it fits the int parameter of XChangeProperty.
    if (text) {
        size_t length = strlen(text);
        // A property length is a 32-bit count; no redirection text comes near it.
        if (length > 0x7fffffff)
            length = 0x7fffffff;
        XChangeProperty(display, root, atom, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text), static_cast<int>(length));
    } else {
        // Deleting a property that does not exist is allowed.
        XDeleteProperty(display, root, atom);
    }
    targetFlushIfAsked(target);
}

const char* deviceRedirectionText(Display* display, int device) {
    // Null when there is no Target, no property for the device or no text stored.
    ErrorText error;
    Target* target = targetOf(display, &error);
    if (!target)
        return nullptr;
    Atom atom = redirectionAtom(target, device);
    if (atom == None) {
        LOG_PROBLEM("WIP");
        return nullptr;
    }
    // At most 4096 is read from the root property.
    return rootStringProperty(display, atom, 4096);
}

// --- Event queue ---

int eventPeekIs(Display* display, int, int type) {
    // The second argument is unused.
    XEvent event;
    // XPeekEvent blocks until an event is queued and leaves it in the queue.
    XPeekEvent(display, &event);
    return event.type == type;
}

// Removes every queued MotionNotify whose serial is below before. All other events stay in the
// queue in their order.
void eventDropMotion(Display* display, unsigned long before) {
    // An event carries the serial of the last request of ours the server had processed then.
    auto motionBefore = [](Display*, XEvent* event, XPointer arg) -> Bool {
        // For example, with before set to the serial of a warp request, every motion event
        // received before the server handled that request is dropped.
        return event->type == MotionNotify &&
               event->xany.serial < *reinterpret_cast<const unsigned long*>(arg);
    };
    XEvent event;
    // XCheckIfEvent removes one matching event per call and never blocks, so the loop ends once
    // none is left.
    while (XCheckIfEvent(display, &event, motionBefore, reinterpret_cast<XPointer>(&before))) {
    }
}

// --- Raw motion ---

int deviceRawMotionOpcode(Display* display) {
    // Returns the XInput major opcode when raw motion can be had, and 0 otherwise.
    ErrorText error;
    Target* target = targetOf(display, &error);
    // XInput 2 requests exist only from 2.0 on: an older server is not asked.
    if (target == nullptr || target->xiVersion < 2 * 64)
        return 0;
    // 2.1 is the version asked for, and the server answers with the version it grants.
    int major = 2, minor = 1;
    if (XIQueryVersion(display, &major, &minor) != Success)
        return 0;
    // A client that announced 2.0 before keeps it, and gets raw events only while nobody grabs.
    if (major < 2 || (major == 2 && minor < 1))
        return 0;
    // deviceIsRawMotion compares events against this value.
    return static_cast<int>(target->xiOpcode);
}

// on 0 selects an empty mask, which removes the raw motion selection again.
void deviceSelectRawMotion(Display* display, Window root, int on) {
    // Zeroed, so only the raw motion bit is ever set.
    unsigned char bits[XIMaskLen(XI_RawMotion)] = {};
    if (on)
        XISetMask(bits, XI_RawMotion);
    XIEventMask mask{};
    // Covers all master devices at once, so the choice of core pointer does not matter.
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = sizeof bits;
    mask.mask = bits;
    // Selects for this one root only. A display with several screens needs one call per root.
    XISelectEvents(display, root, &mask, 1);
}

// Opcode 0 means raw motion is unavailable, and then no event matches.
int deviceIsRawMotion(const XEvent* event, int opcode) {
    return opcode != 0 && event->type == GenericEvent && event->xcookie.extension == opcode &&
                   event->xcookie.evtype == XI_RawMotion
               ? 1
               : 0;
}
