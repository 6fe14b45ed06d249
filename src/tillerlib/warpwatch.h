// Other clients' warps of a display's pointer, told by the RECORD extension: the WarpPointer and
// XIWarpPointer requests of every client but the display's own connection, recorded while the
// watch records and read on a connection of the watch's own. No request of theirs wakes anyone
// while nobody warps.
#pragma once

#include "runtime/errortext.h"
#include <X11/Xlib.h>

#include <cstdint>
#include <memory>

struct WarpWatch;
// Closes the watch's connection without a word to the server: warpWatchEnd first, so that the
// server has let go of the recording.
struct WarpWatchDeleter {
    void operator()(WarpWatch* watch) const;
};
using WarpWatchPtr = std::unique_ptr<WarpWatch, WarpWatchDeleter>;

// Whether display's server records the requests of other clients (RECORD 1.13); asked once per
// display.
bool warpWatchOffered(Display* display);
// A watch of display's pointer: a connection of its own to the same server, opened within
// connectTimeoutMs, each of whose waits for the rest of an answer is bounded by ioTimeoutMs.
// xiOpcode: XInput's major opcode, whose XIWarpPointer is watched too (0: the core request
// only). It starts without recording. Null with the watch in *watch, else the error text.
ErrorText warpWatchOpen(Display* display, int xiOpcode, uint64_t connectTimeoutMs,
                        uint32_t ioTimeoutMs, WarpWatchPtr* watch);
// The descriptor that is readable when the server told something.
int warpWatchDescriptor(const WarpWatch* watch);
// Records the warps (on) or no more (off): queued on display, not flushed.
void warpWatchRecord(WarpWatch* watch, Display* display, bool on);
// Reads what the server told, without waiting: the number of warps by other clients since the
// last read, or -1 once the watch's connection is gone (nothing more comes).
long warpWatchRead(WarpWatch* watch);
// Ends the recording on display (null: the display is gone and nothing is sent) and waits at
// most boundMs for the server to close its side; the watch may go then.
void warpWatchEnd(WarpWatch* watch, Display* display, unsigned boundMs);
