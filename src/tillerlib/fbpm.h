// Client of the FBPM extension (frame-buffer power management): capability, power level and state,
// switching it on at a level or off, and the version, built in the X library's request buffer.
// Each display has a record on the extension utilities, dropped when the display closes.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xproto.h>
// The extension utilities' header declares its functions without C linkage.
extern "C" {
#include <X11/extensions/extutil.h>
}

#include <cstdint>

inline constexpr const char FBPM_EXTENSION_NAME[] = "FBPM";

// Request minor opcodes.
inline constexpr int FBPM_GET_VERSION = 0;
inline constexpr int FBPM_CAPABLE = 1;
inline constexpr int FBPM_ENABLE = 4;
inline constexpr int FBPM_DISABLE = 5;
inline constexpr int FBPM_INFO = 7;

// The display's extension record, made on first use (asking the server for "FBPM" once). Null only
// when out of memory.
XExtDisplayInfo* fbpmFindDisplay(Display* display);
// Close-display hook: drops the display's record; 1 when there was one.
int fbpmCloseDisplay(Display* display, XExtCodes* codes);

// 1 and the extension's first event and error codes when the server has FBPM, else 0; a missing
// extension is not reported.
int fbpmQueryExtension(Display* display, int* eventBase, int* errorBase);

// The requests below report a missing extension to the X extension error handler ("missing") and
// return 0 then.
// 1 and the server's version; 0 when the reply fails.
int fbpmGetVersion(Display* display, int* major, int* minor);
// The server's capable flag (0 or 1); 0 when the reply fails.
int fbpmCapable(Display* display);
// 1 with the power level (0 = on) and whether FBPM is switched on; 0 when the reply fails.
int fbpmInfo(Display* display, uint16_t* level, uint8_t* enabled);
// Switches FBPM on at the power level; 1 when queued.
int fbpmEnable(Display* display, unsigned level);
// Switches FBPM off; 1 when queued.
int fbpmDisable(Display* display);
