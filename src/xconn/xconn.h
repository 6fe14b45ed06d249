// The process's display-open entry point: the X library's own connection set-up, with the
// connection-setup prefix marked while marking is on and the set-up bounded by a per-thread
// deadline.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

// The X library's own declaration, without pulling its macros (None, Bool, ...) into every user.
struct _XDisplay;
typedef struct _XDisplay Display;

// The marker: byte 1 and bytes 10-11 (client byte order) of the 12-byte connection-setup prefix.
// It identifies the program's connections; it authenticates nothing.
constexpr uint8_t XCONN_MARKER8 = 0xa7;
constexpr uint16_t XCONN_MARKER16 = 0x5b3d;

// Non-zero: every connection opened from then on, by any thread or the toolkit, carries the marker.
extern uint32_t xconnMarkConnections;

// Opens a display exactly as XOpenDisplay does (this is the executable's XOpenDisplay); null on
// failure. Every open runs with the thread's cancellation disabled: a cancel inside the X library's
// set-up would leave its global lock taken. Its connect and set-up run without that lock, so a
// slow open keeps no other thread waiting.
Display* xconnOpenDisplay(const char* name);

// Arms (an absolute CLOCK_MONOTONIC time) or, with null, disarms this thread's connect deadline;
// while armed, connects on this thread and each open's set-up end by it (the open then gives null).
void xconnSetConnectDeadline(const struct timespec* deadlineOrNull);
// Arms (a flag another thread may set) or, with null, disarms this thread's connect cancel:
// once the flag is set, a connect or set-up on this thread ends as at its deadline, within the
// 100 ms a wait of the set-up looks again.
void xconnSetConnectCancel(const std::atomic<bool>* cancelOrNull);

// Bounds (timeoutMs, 0: none) every wait of the X library's connection layer on the connection's
// descriptor fd: a reply, or room to write, that does not come within the bound fails the wait
// as a broken connection does, so the X library calls its I/O error handler. Once the program is
// stopping (signalStopping), or a connection watched for its loss (xconnWatchLoss) is lost, such
// a wait is given only XCONN_STOP_GRACE_MS more. Setting it also clears the marks below; clear it
// before the descriptor is closed.
constexpr uint32_t XCONN_STOP_GRACE_MS = 300;
void xconnSetIoTimeout(int fd, uint32_t timeoutMs);
// Why a wait on fd was cut since its bound was set: NONE, BOUND (it ran out), STOP (the program
// was stopping) or LOSS (another connection was lost: its descriptor in *lostPeer when given).
enum class XconnCut : uint8_t { NONE, BOUND, STOP, LOSS };
XconnCut xconnIoCut(int fd, int* lostPeer = nullptr);
// Whether a wait on fd ran out of its bound since it was set.
bool xconnIoTimedOut(int fd);
// Watches fd (on) or no more for its loss, the peer's hang-up: the bounded waits look for it.
void xconnWatchLoss(int fd, bool on);
// A connection watched for its loss that the peer hung up, its descriptor; -1 for none. One look,
// no wait.
int xconnLostConnection();
