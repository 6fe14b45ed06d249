// Screen-saver state through the core screen-saver requests, the DPMS client of the extension
// library and the FBPM client.
#include "tillerlib/screensaver.h"

#include "runtime/errortext.h"
#include "tillerlib/fbpm.h"
#include "tillerlib/target.h"

#include <X11/extensions/dpms.h>

ErrorText saverGetState(Display* display, ScreenSaverState* state) {
    *state = ScreenSaverState{};
    int timeout = 0, interval = 0, preferBlanking = 0, allowExposures = 0;
    XGetScreenSaver(display, &timeout, &interval, &preferBlanking, &allowExposures);
    state->timeout = timeout;
    state->interval = interval;
    state->preferBlanking = preferBlanking;
    state->allowExposures = allowExposures;

    // The extension is looked up first so that a server without DPMS hears nothing of it.
    if (targetExtensionCodes(display, "DPMS") && DPMSCapable(display)) {
        state->dpmsPresent = 1;
        CARD16 level = 0;
        BOOL enabled = 0;
        if (DPMSInfo(display, &level, &enabled)) {
            state->dpmsLevel = level;
            state->dpmsEnabled = enabled ? 1 : 0;
        }
        CARD16 standby = 0, suspend = 0, off = 0;
        if (DPMSGetTimeouts(display, &standby, &suspend, &off)) {
            state->dpmsStandby = standby;
            state->dpmsSuspend = suspend;
            state->dpmsOff = off;
        }
    }

    if (fbpmCapable(display)) {
        state->fbpmPresent = 1;
        uint16_t level = 0;
        uint8_t enabled = 0;
        if (fbpmInfo(display, &level, &enabled)) {
            state->fbpmLevel = level;
            state->fbpmEnabled = enabled;
        }
    }
    return nullptr;
}

void saverSetState(Display* display, const ScreenSaverState* state) {
    XSetScreenSaver(display, state->timeout, state->interval, state->preferBlanking,
                    state->allowExposures);
    if (state->dpmsPresent && DPMSCapable(display)) {
        if (state->dpmsEnabled) {
            DPMSEnable(display);
            DPMSForceLevel(display, state->dpmsLevel);
            DPMSSetTimeouts(display, state->dpmsStandby, state->dpmsSuspend, state->dpmsOff);
        } else {
            DPMSDisable(display);
        }
    }
    if (state->fbpmPresent && fbpmCapable(display)) {
        if (state->fbpmEnabled)
            fbpmEnable(display, state->fbpmLevel);
        else
            fbpmDisable(display);
    }
    targetFlushIfAsked(display);
}

void saverWake(Display* display, const ScreenSaverState* state) {
    saverReset(display);
    if (state ? state->dpmsPresent != 0 : DPMSCapable(display) != 0) {
        CARD16 level = 0;
        BOOL enabled = 0;
        if (DPMSInfo(display, &level, &enabled) && enabled && level != DPMSModeOn)
            DPMSForceLevel(display, DPMSModeOn);
    }
    if (state ? state->fbpmPresent != 0 : fbpmCapable(display) != 0) {
        uint16_t level = 0;
        uint8_t enabled = 0;
        if (fbpmInfo(display, &level, &enabled) && enabled && level != 0)
            fbpmEnable(display, 0);
    }
    targetFlushIfAsked(display);
}

void saverActivate(Display* display) {
    XActivateScreenSaver(display);
    XFlush(display);
}

void saverReset(Display* display) {
    // A null warp counts as user input for servers that only watch the pointer.
    XWarpPointer(display, None, None, 0, 0, 0, 0, 0, 0);
    XResetScreenSaver(display);
    XFlush(display);
}

void saverCopyState(Display* from, Display* to) {
    if (from == to)
        return;
    ScreenSaverState state;
    saverGetState(from, &state);
    saverSetState(to, &state);
}

void saverWakeNow(Display* display) {
    ScreenSaverState state;
    saverGetState(display, &state);
    saverWake(display, &state);
    XFlush(display);
}
