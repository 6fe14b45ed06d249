// XInput 2 and XInput 1.5 requests the linked XInput client library does not send for us, built in
// the X library's request buffer in the published wire layouts. The caller passes XInput's major
// opcode. Results are X status numbers, as the X client libraries give them.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <cstdint>

// Minor opcodes.
inline constexpr int XIRAW_CHANGE_DEVICE_PROPERTY = 37;
inline constexpr int XIRAW_WARP_POINTER = 41;
inline constexpr int XIRAW_CHANGE_CURSOR = 42;
inline constexpr int XIRAW_CHANGE_HIERARCHY = 43;
inline constexpr int XIRAW_QUERY_VERSION = 47;

// Queues ChangeDeviceProperty of an 8-bit device id with units bytes of format-8 data. Nothing is
// queued for another format ("WIP") or when the request would exceed the server's maximum
// request length.
void xiChangeDeviceProperty(Display* display, int opcode, int deviceId, Atom property, Atom type,
                            int format, int mode, const unsigned char* data, int units);
// Queues XIWarpPointer; coordinates go out as FP16.16 (value * 65536 cut to 32 bits). 0.
int xiWarpPointer(Display* display, int opcode, int deviceId, Window sourceWindow,
                  Window destinationWindow, unsigned sourceWidth, double sourceX, double sourceY,
                  double destinationX, double destinationY, unsigned sourceHeight);
// Queues XIChangeCursor. 0.
int xiChangeCursor(Display* display, int opcode, int deviceId, Window window, Cursor cursor);
// Queues XIChangeHierarchy with the changes (XIAddMaster ... XIDetachSlave). 0 (Success); nothing
// is queued for count <= 0. Checked before anything is queued: BadValue (2) for a change type
// outside 1..4, more than 255 changes or a master name longer than 65535 bytes; BadLength (16)
// when the request exceeds the server's maximum request length; BadAlloc (11) without memory.
int xiChangeHierarchy(Display* display, int opcode, const XIAnyHierarchyChangeInfo* changes,
                      int count);
// XIQueryVersion with the client's version in *major.*minor; 0 and the server's version in them,
// or 17 (BadImplementation) when no reply came.
int xiQueryVersion(Display* display, int opcode, int* major, int* minor);

// FP16.16 of a coordinate: value * 65536, cut to its low 32 bits (0 for NaN or beyond 2^63).
int32_t xiFixed1616(double value);
