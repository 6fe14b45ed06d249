// Screen-saver and monitor power settings of a display: reading and writing them (core screen
// saver, DPMS, FBPM), waking the screen and activating the screen saver.
#pragma once

#include "runtime/errortext.h"
#include <X11/Xlib.h>

#include <cstdint>

// One display's screen-saver, DPMS and FBPM settings; plain data owned by the caller.
struct ScreenSaverState {
    int32_t timeout;        // seconds
    int32_t interval;       // seconds between screen-saver cycles
    int32_t preferBlanking; // DontPreferBlanking, PreferBlanking or DefaultBlanking
    int32_t allowExposures; // DontAllowExposures, AllowExposures or DefaultExposures
    uint8_t dpmsPresent;    // the server has DPMS and is DPMS capable; the DPMS fields need it
    uint8_t dpmsEnabled;
    uint16_t dpmsLevel;   // 0 on, 1 standby, 2 suspend, 3 off
    uint16_t dpmsStandby; // time-outs in seconds
    uint16_t dpmsSuspend;
    uint16_t dpmsOff;
    uint8_t fbpmPresent; // the server has FBPM and is FBPM capable; the FBPM fields need it
    uint8_t fbpmEnabled;
    uint16_t fbpmLevel; // 0 on
};

// Reads the display's settings into *state. Returns an error text; there is none, always null.
ErrorText saverGetState(Display* display, ScreenSaverState* state);
// Writes the settings; DPMS and FBPM only when the state has them and the display is capable.
void saverSetState(Display* display, const ScreenSaverState* state);
// Resets the screen saver and switches the monitor on (DPMS and FBPM level 0 when they are on at
// another level). With a null state the display is asked which extensions it is capable of.
void saverWake(Display* display, const ScreenSaverState* state);
// Activates the screen saver and flushes.
void saverActivate(Display* display);
// Resets the screen saver as user input would (a pointer warp by 0,0 first) and flushes.
void saverReset(Display* display);
// Copies the settings of from to to, when they are different displays.
void saverCopyState(Display* from, Display* to);
// Reads the display's settings, wakes it with them and flushes.
void saverWakeNow(Display* display);
