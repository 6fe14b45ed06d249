// Input devices: names of device arguments, the XInput device list, the core devices and the
// null mouse, and the core pointer's button count.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>

// "mouse", "keyboard" or "input device #<id>" (temporary text).
const char* deviceName(Display* display, int device);
// The number of buttons of the pointer mapping for DEVICE_MOUSE; 0 for other devices.
int deviceButtonCount(Display* display, int device);
// The server's XInput device list (the caller frees it with XFreeDeviceList). Null on success,
// else "Can't list input devices on <display>".
const char* deviceList(Display* display, XDeviceInfo** list, int* count);
// XInput ids of the first core pointer and core keyboard of the Target's device list;
// DEVICE_MOUSE and DEVICE_KEYBOARD when there is none.
int deviceCorePointerId(Display* display);
int deviceCoreKeyboardId(Display* display);
// Finds the core pointer (physical; relative is 1 when it has a relative valuator) and the best
// scored null-mouse candidate in the Target's device list. Null or an error text.
const char* deviceFindNullMouse(Display* display, int* physical, int* null, int* relative);
