// Signal-handler stacks: push a handler for a while, pop it to restore what was in force.
#pragma once

#include <sys/types.h>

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

// What a wait below the main loop runs once it sees a stop recorded, before it waits on: the
// program gives back at once what the user must not wait for (it may make X requests of other
// connections). Runs only on the thread that set it, never inside itself.
using StopWaitHook = void (*)();
void signalSetStopWaitHook(StopWaitHook hook);
// Called by such waits: runs the hook when a stop is recorded and the caller is its thread.
void signalServeStopWait();
