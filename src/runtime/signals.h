// Signal-handler stacks: push a handler for a while, pop it to restore what was in force.
#pragma once

#include <sys/types.h>

#include <cstdint>

using SignalHandler = void (*)(int);

// Highest signal number the stacks know; each stack records at most SIGNAL_STACK_DEPTH handlers.
constexpr int SIGNAL_MAX = 34;
constexpr int SIGNAL_STACK_DEPTH = 10;

// Installs handler for sig and records it (an eleventh handler is installed, not recorded).
void signalPush(SignalHandler handler, int sig);
// Removes handler from sig's stack; when it was in force, reinstalls the one below it.
void signalPop(SignalHandler handler, int sig);
// Returns after sig has been delivered once.
void signalWait(int sig);
// Sends sig to pid and returns once sig has been delivered to this process.
void signalSendAndWait(int sig, pid_t pid);
// The two halves of signalWait, so that a caller can act between them.
void signalWaitPrepare(int sig);
void signalWaitFinish(int sig);
// The handler the wait family pushes.
void signalWaitHandler(int sig);
// Sends sig to pid; returns kill's result.
int processKill(int sig, pid_t pid);

// A stop asked for by a signal: the program's handler records it (async-signal-safe), and waits
// below the main loop give up early once one is recorded. The first signal recorded stays.
void signalRecordStop(int sig);
// The signal recorded, 0 for none.
int signalStopRecorded();
// The program's stop is under way for a reason of its own (a lost server, a hotkey, a request of
// the window): from then on waits below the main loop are cut short as for a recorded signal.
void signalRecordStopping();
// A stop recorded by a signal, or the program's stop under way.
bool signalStopping();
// Sleeps for ms, in slices of at most SIGNAL_STOP_SLICE_MS, unless the program is stopping (at the
// start or meanwhile); false when it is.
constexpr unsigned SIGNAL_STOP_SLICE_MS = 10;
bool signalSleepUnlessStopping(uint64_t ms);
