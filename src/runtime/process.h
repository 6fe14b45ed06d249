// Process control: child processes started without a shell, commands behind a pipe, waiting for
// children, and the process's priority, user and resource limits.
#pragma once

#include "runtime/errortext.h"
#include <sys/types.h>

#include <cstdint>
#include <cstdio>

// Child set-up callback of processPopen: runs in the child just before the command starts.
using ProcessSetup = void (*)(void* data);

// BNX_CPA of a child is the parent's id times the child's id times this, in 32 bits, as "%d".
constexpr uint32_t PROCESS_CPA_MULTIPLIER = 0x9E3779B1u;

// The longest command processExecShell runs.
constexpr size_t PROCESS_COMMAND_MAX = 8191;

// Starts argv[0] (searched along PATH, no shell) with the arguments as a child with default
// signal handling and BNX_CPA in its environment; the child's id, or 0 when none could be made. A
// program that cannot be executed is logged, and its child exits with 127 (126 when the file is
// not executable).
pid_t processSpawn(int argc, char* const* argv);
// 1 when the child has exited (*code its exit code) or is no child of ours (*code 1); 0 while it
// runs, when a signal ended it, or on other errors. Never waits.
int processPoll(pid_t pid, int* code);
// Waits until the process has ended; null also when it is no child, else "waitpid(%d) failed: %s".
ErrorText processReap(pid_t pid);
// SIGTERM, then processReap.
ErrorText processTerminate(pid_t pid);
// Sets the scheduling priority; a failure is logged. 1 on success.
int processSetPriority(pid_t pid, int priority);
// "user" or "user:group", by name or number; the groups are set before the user. With a group
// given, a privileged process keeps that group alone; with a user alone, it takes the user's
// primary group and supplementary groups (a user number without an entry is then refused). 1 when
// every change is in force, 0 for an unknown name or a failed change.
int processSetUser(const char* spec);
// Raises the soft limit of the resource to its hard limit; failures are logged. 1 on success.
int processRaiseLimit(int resource);
// Raises the limits of file size, data size and open files.
void processRaiseLimits();
// Replaces the process by "/bin/sh -c 'exec command'" for a simple command (the process becomes
// the command's), by "/bin/sh -c 'command'" for one of several parts (lists, pipelines, groups,
// a reserved word or an assignment first); returns only on failure. For commands the program
// itself composes: outside text in command is shell syntax.
ErrorText processExecShell(const char* command);
// A stream on the command's standard output ("r") or input ("w"); the command's other standard
// descriptors are /dev/null. setup runs with data in the child first. Null on failure.
FILE* processPopen(const char* command, const char* mode, ProcessSetup setup, void* data);
// Closes a stream of processPopen and waits for its command; 1, or -1 for another stream.
int processPclose(FILE* stream);
// SIGKILL to the command behind the stream; the stream stays open.
void processPopenKill(FILE* stream);
// "%s exited with code %d: %s%s": the command, the code, the first 1,024 bytes of what the stream
// still delivers with line ends as blanks (stream may be null), and a hint for 127, 126 and 130.
const char* processExitText(const char* command, int code, FILE* stream);
// The set-up callback that does nothing.
void noopCallback(void* data);
