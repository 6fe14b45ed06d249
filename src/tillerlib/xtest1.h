// Client of the XTestExtension1 extension: input actions packed into lists of at most 64 bytes,
// sent with FakeInput, and the server's acknowledgement awaited when its action limit is reached.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <cstdint>

inline constexpr const char XTEST1_EXTENSION_NAME[] = "XTestExtension1";

// Request minor opcodes.
inline constexpr int XTEST1_FAKE_INPUT = 1;
inline constexpr int XTEST1_GET_INPUT = 2;
inline constexpr int XTEST1_STOP_INPUT = 3;
inline constexpr int XTEST1_RESET = 4;
inline constexpr int XTEST1_QUERY_INPUT_SIZE = 5;

inline constexpr int XTEST1_ACTION_LIST_SIZE = 64;
// Action bytes carried by one input action event.
inline constexpr int XTEST1_EVENT_ACTIONS_SIZE = 28;
inline constexpr int XTEST1_MAX_DEVICE = 15;
inline constexpr unsigned XTEST1_MAX_ACTION_DELAY = 65535;

// Key and button actions of xtest1KeyOrButton.
inline constexpr int XTEST1_PRESS = 1;
inline constexpr int XTEST1_RELEASE = 2;
inline constexpr int XTEST1_STROKE = 4;
// Pause between the down and up halves of a stroke.
inline constexpr unsigned XTEST1_STROKE_DELAY = 10;

// How long a flush waits for the server's acknowledgement before it gives up with a logged problem.
inline constexpr unsigned XTEST1_ACK_TIMEOUT_MS = 5000;

// One display's state, a record of the display registry.
struct XTestExt1Display {
    Display* display;
    int majorOpcode;
    int inputActionType; // first event code + 0
    int fakeAckType;     // first event code + 1
    int currentX;        // last position sent; relative motion is computed from it
    int currentY;
    unsigned char actionBuffer[XTEST1_ACTION_LIST_SIZE];
    int actionIndex;          // bytes used in actionBuffer
    uint64_t actionArraySize; // the server's input size, 0 until asked
    uint64_t actionCount;     // actions packed since the last acknowledgement
    bool coreDeviceReported;  // the missing device number of a core device was logged
};

// Events of the extension, as XIfEvent and friends see them.
struct XTestExt1ActionEvent {
    int type;
    unsigned long serial;
    Bool send_event;
    Display* display;
    unsigned char actions[XTEST1_EVENT_ACTIONS_SIZE];
};
struct XTestExt1AckEvent {
    int type;
    unsigned long serial;
    Bool send_event;
    Display* display;
};

// All operations return 0 on success and -1 on failure (extension missing, out of memory, argument
// out of range, list too long).

// The display's record, made on first use (null when the server lacks the extension or memory runs
// out).
XTestExt1Display* xtest1DisplayRecord(Display* display);
// Frees a record; the display registry calls it when the display closes.
void xtest1FreeDisplayRecord(Display* display, void* record);

// QueryInputSize: the number of actions the server takes before it needs an acknowledgement.
int xtest1QueryInputSize(Display* display, unsigned long* size);
// FakeInput with length bytes of actions (at most 64); ack 1 asks for the acknowledgement event.
int xtest1FakeInput(Display* display, const unsigned char* actions, int length, int ack);
// FakeInput, flush, empty the buffer and, with ack, wait for the acknowledgement.
int xtest1SendActions(Display* display, const unsigned char* actions, int length, int ack);
// Appends one action of size bytes, sending the pending list first when it or the server is full.
int xtest1PackAction(Display* display, const unsigned char* action, int size);
// A delay above 65,535 ms goes out as a delay action of its own, leaving *delay 0.
int xtest1PackDelay(Display* display, unsigned* delay);
// Motion of device (0-15) to count positions, relative where the step fits, else absolute.
int xtest1MovePointer(Display* display, int device, const unsigned* delays, const int* xs,
                      const int* ys, int count);
// Key or button action on device (0-15): XTEST1_PRESS, XTEST1_RELEASE or XTEST1_STROKE.
int xtest1KeyOrButton(Display* display, int device, unsigned delay, unsigned code, int action);
// As xtest1KeyOrButton, for buttons 0 to 7 and keycodes 8 to 255 only.
int xtest1PressButton(Display* display, int device, unsigned delay, unsigned button, int action);
int xtest1PressKey(Display* display, int device, unsigned delay, unsigned keycode, int action);
// Sends the pending actions and waits for the acknowledgement.
int xtest1Flush(Display* display);
// XIfEvent predicate: the event is the display's fake acknowledgement.
Bool xtest1IsAckEvent(Display* display, XEvent* event, XPointer arg);
// Wire-to-event converter of both event codes; always true.
Bool XTestWireToEvent(Display* display, XEvent* event, xEvent* wire);
int xtest1Reset(Display* display);
int xtest1StopInput(Display* display);
int xtest1GetInput(Display* display, int mode);

// Sets the acknowledgement wait and returns the previous value (tests shorten it).
unsigned xtest1SetAckTimeout(unsigned ms);
