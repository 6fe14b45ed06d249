// What the units acting on a server ask of the program around them: its stop (the Exit hotkey),
// the stop for a server that stopped answering (the heartbeat), and whether the stop is under way
// (the lock then waits for nobody). The connect stage gives every server the program's
// operations (ServerRunState::program), so that none of these units needs program.h.
#pragma once

// As Xlib declares it, without its macros.
typedef struct _XDisplay Display;

struct ProgramCalls {
    void (*stop)(const char* message); // never returns
    int (*isStopping)();
    void (*stopOffline)(Display* display); // never returns
};

// Stops the program with message through calls. Without them (a server connected without the
// program's stages) the process ends at once: without a message with status 0, with one after
// the fatal log entry with status 1.
[[noreturn]] void programCallStop(const ProgramCalls* calls, const char* message);
// 1 once the program's stop is under way; 0 without calls.
int programCallIsStopping(const ProgramCalls* calls);
// Stops the program through calls because display stopped answering; without them as
// programCallStop with offlineConnectionText's text.
[[noreturn]] void programCallStopOffline(const ProgramCalls* calls, Display* display);

// "Connection to %s is offline (%u requests, %u processed) - ...": the display's short name, the
// last request sent and the last one the server processed.
const char* offlineConnectionText(Display* display);
