// Client of the maker's control extension "BRANNOXITE CONTROL": version query and fake input on
// core and XInput devices, built in the X library's request buffer (XTEST request layout, own
// opcode).
#pragma once

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/XInput.h>
// The extension utilities' header declares its functions without C linkage.
extern "C" {
#include <X11/extensions/extutil.h>
}

#include <cstdint>

inline constexpr const char CTL_EXTENSION_NAME[] = "BRANNOXITE CONTROL";

inline constexpr int CTL_QUERY_VERSION = 0;
inline constexpr int CTL_FAKE_INPUT = 1;
// Version this client speaks.
inline constexpr int CTL_CLIENT_MAJOR = 1;
inline constexpr int CTL_CLIENT_MINOR = 0;

// FakeInput request, 36 bytes; valuator records may follow. Fields in client byte order.
struct CtlFakeInputRequest {
    uint8_t reqType; // the extension's major opcode
    uint8_t ctlReqType;
    uint16_t length; // 4-byte units
    uint8_t type;
    uint8_t detail;
    uint16_t pad0;
    uint32_t time; // delay in ms
    uint32_t root;
    uint32_t pad1;
    uint32_t pad2;
    int16_t rootX;
    int16_t rootY;
    uint32_t pad3;
    uint16_t pad4;
    uint8_t pad5;
    uint8_t deviceid; // bit 0x80: valuator records follow
};
static_assert(sizeof(CtlFakeInputRequest) == 36);

// One XInput DeviceValuator event appended to a FakeInput request, 32 bytes.
struct CtlValuatorRecord {
    uint8_t type;
    uint8_t deviceid;
    uint16_t sequence;
    uint16_t deviceState;
    uint8_t axisCount;
    uint8_t firstAxis;
    int32_t values[6];
};
static_assert(sizeof(CtlValuatorRecord) == 32);

// The display's extension record, made on first use; its data is the first event code of the
// server's XInputExtension (0 without XInput). Null only when out of memory.
XExtDisplayInfo* ctlFindDisplay(Display* display);
// Close-display hook: drops the display's record.
int ctlCloseDisplay(Display* display, XExtCodes* codes);

// 1 and the four values when the server has the extension and answered the version query, else 0.
int ctlQueryVersion(Display* display, int* eventBase, int* errorBase, int* major, int* minor);

// Each fake request returns 1 when queued and 0 when the extension is missing (reported to the
// extension error handler as "missing"); device requests also give 0 on a server without XInput.
// Delays are in milliseconds, 0 = at once.
int ctlFakeKey(Display* display, unsigned keycode, int press, unsigned long delay);
int ctlFakeButton(Display* display, unsigned button, int press, unsigned long delay);
// Absolute core motion on a screen; screen -1 (or one the display lacks) sends root None.
int ctlFakeMotion(Display* display, int screen, int x, int y, unsigned long delay);
int ctlFakeRelativeMotion(Display* display, int dx, int dy, unsigned long delay);
int ctlFakeDeviceKey(Display* display, XDevice* device, unsigned keycode, int press,
                     const int* axes, int axisCount, unsigned long delay);
int ctlFakeDeviceButton(Display* display, XDevice* device, unsigned button, int press,
                        const int* axes, int axisCount, unsigned long delay);
int ctlFakeDeviceMotion(Display* display, XDevice* device, int relative, int firstAxis,
                        const int* axes, int axisCount, unsigned long delay);
int ctlFakeDeviceProximity(Display* display, XDevice* device, int in, const int* axes,
                           int axisCount, unsigned long delay);

// Appends (axisCount + 5) / 6 valuator records for the axes from firstAxis to the request just
// queued (display locked), setting bit 0x80 of its device byte and growing its length.
void ctlAppendValuators(Display* display, XExtDisplayInfo* info, CtlFakeInputRequest* request,
                        XDevice* device, int firstAxis, const int* axes, int axisCount);
