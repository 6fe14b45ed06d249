// Other clients' warps of a master screen's pointer, which bring no raw motion: told by the
// server (tillerlib/warpwatch.h) while the crossing follows the screen, recorded only while
// control is on it.
#pragma once

#include "controller/config.h"

// Starts (on 1) or ends (0) the watch of screen's pointer warps. told runs with the screen after
// each read that brought another client's warp, and once when the watch is lost. 1 while the
// watch runs; 0 where the server offers none or it could not start (logged with pollMs, the
// interval of the poll that stands in).
int screenWatchWarps(ScreenConfig* screen, int on, void (*told)(ScreenConfig* screen),
                     unsigned pollMs);
// 1 while the watch of screen's warps runs.
int screenWarpsWatched(const ScreenConfig* screen);
// The warps are recorded (on 1) or no more (0); queued, not flushed.
void screenRecordWarps(ScreenConfig* screen, int on);
