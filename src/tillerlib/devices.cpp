// Input devices: device names, the XInput device list, core devices and the null-mouse search.
#include "tillerlib/devices.h"

#include "tillerlib/display.h"
#include "tillerlib/target.h"
#include "runtime/tmptext.h"

#include <cstdio>
#include <strings.h>

namespace {

// Walks the input classes of a device record.
template <typename Visit> void forEachClass(const XDeviceInfo& device, Visit visit) {
    XAnyClassPtr any = device.inputclassinfo;
    for (int i = 0; any && i < device.num_classes; i++) {
        visit(any);
        any = reinterpret_cast<XAnyClassPtr>(reinterpret_cast<char*>(any) + any->length);
    }
}

// The id of the first device with the use in the Target's list, else fallback.
int firstDeviceWithUse(Display* display, int use, int fallback) {
    if (targetAttach(display, 0))
        return fallback;
    Target* target = targetFind(display);
    for (int i = 0; target && target->devices && i < target->deviceCount; i++) {
        if (target->devices[i].use == use)
            return static_cast<int>(target->devices[i].id);
    }
    return fallback;
}

// Score of a null-mouse candidate; lower is better.
int nullMouseScore(const XDeviceInfo& device, int coreButtons) {
    int score = 8;
    if (device.name &&
        (strcasecmp(device.name, "Null Mouse") == 0 || strcasecmp(device.name, "NMOUSE") == 0))
        score = 0;
    int buttons = 0, axes = 0;
    forEachClass(device, [&](XAnyClassPtr any) {
        if (any->c_class == ButtonClass) {
            buttons = static_cast<unsigned short>(reinterpret_cast<XButtonInfo*>(any)->num_buttons);
            // Some servers report the count byte-swapped.
            if (buttons > 255)
                buttons = ((buttons & 0xff) << 8) | (buttons >> 8);
        } else if (any->c_class == ValuatorClass) {
            axes = reinterpret_cast<XValuatorInfo*>(any)->num_axes;
        }
    });
    if (buttons == 0)
        score += 16;
    else if (buttons < coreButtons)
        score += 4;
    else if (buttons > coreButtons)
        score += 1;
    if (axes <= 1)
        score += 16;
    else if (axes > 2)
        score += 2;
    return score;
}

} // namespace

const char* deviceName(Display*, int device) {
    if (device == DEVICE_MOUSE)
        return "mouse";
    if (device == DEVICE_KEYBOARD)
        return "keyboard";
    constexpr size_t SIZE = 30;
    char* text = tmpAlloc(SIZE);
    snprintf(text, SIZE, "input device #%u", static_cast<unsigned>(device));
    return text;
}

int deviceButtonCount(Display* display, int device) {
    if (device != DEVICE_MOUSE)
        return 0;
    unsigned char map[32];
    return XGetPointerMapping(display, map, sizeof map);
}

const char* deviceList(Display* display, XDeviceInfo** list, int* count) {
    *count = 0;
    *list = XListInputDevices(display, count);
    if (!*list) {
        *count = 0;
        return tmpPrintf("Can't list input devices on %s", displayNameShort(display));
    }
    return nullptr;
}

int deviceCorePointerId(Display* display) {
    return firstDeviceWithUse(display, IsXPointer, DEVICE_MOUSE);
}

int deviceCoreKeyboardId(Display* display) {
    return firstDeviceWithUse(display, IsXKeyboard, DEVICE_KEYBOARD);
}

const char* deviceFindNullMouse(Display* display, int* physical, int* null, int* relative) {
    if (const char* error = targetAttach(display, 0))
        return error;
    Target* target = targetFind(display);
    int coreButtons = deviceButtonCount(display, DEVICE_MOUSE);
    int best = 16;
    bool core = false;
    for (int i = 0; target->devices && i < target->deviceCount; i++) {
        const XDeviceInfo& device = target->devices[i];
        if (device.use == IsXPointer) {
            core = true;
            *physical = static_cast<int>(device.id);
            *relative = 0;
            forEachClass(device, [&](XAnyClassPtr any) {
                if (any->c_class == ValuatorClass &&
                    reinterpret_cast<XValuatorInfo*>(any)->mode == Relative)
                    *relative = 1;
            });
        } else if (device.use == IsXExtensionDevice || device.use == IsXExtensionPointer) {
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
