// The spine of the program: the running configuration, applying a configuration with the fall-back
// to the one that ran before, the connect, release and watching steps of a configuration, and the
// stop with what leads to it (signals, a broken X connection).
#pragma once

#include "controller/config.h"

// As Xlib declares it, without its macros.
typedef struct _XDisplay Display;

// The configuration that runs; all zero until the first successful apply moves a record into it.
extern Configuration runningConfiguration;
// The configuration that runs, for the window, which reads it and edits copies of it.
Configuration* controllerRunning();
// How far the program's start and its applies have got.
struct ProgramProgress {
    // 1 until the first successful controllerApply.
    int nothingApplied = 1;
    // 1 until start-up has applied its first configuration; meanwhile the stop tears nothing down.
    int startupIncomplete = 1;
    // 1 when the last controllerApply was refused because another instance holds the master's
    // input.
    int masterInUseElsewhere = 0;
};
extern ProgramProgress programProgress;

// The stages a configuration runs through, in the order they are made; each has its undo. The
// lock is held only while a configuration changes: the apply gives it back once the
// configuration runs.
enum ControllerStage : int {
    STAGE_STOPPED = 0,   // nothing of the configuration is made
    STAGE_CONNECTED = 1, // servers connected and checked against their displays, runtimes made
    STAGE_LOCKED = 2,    // its servers locked against other instances
    STAGE_HANDLERS = 3,  // its event handlers registered
    STAGE_WATCHING = 4,  // servers watched (the master first), telepointers made
    STAGE_CONTROL = 5,   // control taken: claims, current screen, pointer, the controller active
    STAGE_HOTKEYS = 6,   // its hotkeys installed
    STAGE_CROSSING = 7,  // crossing on
};
// What the stages of a configuration are made with, and what a configuration that runs without
// the program around it (a test's) leaves out of them; its undo passes by what was left out.
struct StageParameters {
    // The record the configuration runs in: its servers act on it and its handlers get it as
    // their data. Null: the configuration's own record.
    Configuration* home = nullptr;
    bool lock = true;         // the locked stage takes the lock between instances
    bool handlers = true;     // the program's event and control handlers are registered
    bool telepointers = true; // watching makes the telepointers and polls the master's screens
    bool claims = true;       // control takes the claims the current screen's server needs
    bool hotkeys = true;      // the hotkeys are installed
    // The handlers registered include the event handlers; without them only the control
    // handlers are, which answer other instances' claims.
    bool eventHandlers = true;
};
// Makes the stages of cfg after from up to to, in order. On a failure the stages it made are
// undone in reverse (the failing one undoes its own part) and the text is returned.
const char* controllerAdvance(Configuration* cfg, ControllerStage from, ControllerStage to,
                              const StageParameters& parameters = {});
// Undoes the stages of cfg from down to the one after to, in reverse, with the parameters they
// were made with. The lock is passed by: a configuration that runs holds none.
void controllerRetreat(Configuration* cfg, ControllerStage from, ControllerStage to,
                       const StageParameters& parameters = {});

// Makes cfg the running configuration: on success the record's contents have moved into
// runningConfiguration and cfg holds the configuration that ran before (empty when none), which
// the caller owns. On a failure the configuration that ran before keeps running, cfg is
// unchanged and the text is returned; when that cannot be restarted either the program ends with
// status 1. A configuration without a master screen yet runs on masterDisplayName, the display
// the program started on (null: the one cfg names).
const char* controllerApply(Configuration* cfg, const char* masterDisplayName);

// Connects the servers of cfg and checks their screens against their displays, then makes the
// screens' runtimes; on a failure nothing stays connected.
const char* controllerConnectServers(Configuration* cfg);
// The screens' runtimes freed and the servers disconnected.
void controllerReleaseServers(Configuration* cfg);
// Watching of every server (the master first) and the telepointers; undone on a failure.
const char* controllerStartWatching(Configuration* cfg);
void controllerStopWatching(Configuration* cfg);

// Entering Navigation: edited applied (on success it is left empty, its records run, and the
// configuration that ran before is the backup, whose window's reference and records are freed
// from an idle call or at once before the next entry), the window opened for it in navigation mode,
// its hotkeys installed, the window shown, crossing on. When the window or the hotkeys fail the
// backup runs again and edited holds its records again; the text of the first failure is returned.
const char* controllerEnterNavigation(Configuration* edited, const char* masterDisplayName);
// Leaving Navigation: control and the keyboard back on windowScreen (a screen of the running
// configuration; null: where they are), crossing and hotkeys off, and the window given a copy of
// the running configuration to edit.
void controllerLeaveNavigation(ScreenConfig* windowScreen);

// Ends the program: the running configuration torn down (once start-up has applied one), then
// without a message status 0, with one the fatal log entry and status 1. Control, feedback, keys
// and buttons are given back before the claims, so that no server keeps our pointer state.
[[noreturn]] void programStop(const char* message);
// 1 once the stop is under way.
int programIsStopping();

// Pushes programOnSignal for SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGTERM and SIGFPE and watches for
// the signals it records on the main loop; null or the error text.
const char* programWatchSignals();
// The handler of those signals: records the signal and wakes the main loop, which stops the
// program with "Stopped by signal N". Only async-signal-safe work.
void programOnSignal(int sig);
// Stops the program with "Stopped by signal N" when a signal was recorded; for start-up, which
// runs before the main loop serves them.
void programServePendingStop();
// The X library's fatal I/O error handler while no window exists: stops the program with the
// broken-connection text and status 1, leaving every request to the broken display out of the
// stop while keys, buttons, claims and screen savers are given back on the other servers.
[[noreturn]] int programOnIoError(Display* display);
// What the toolkit's own I/O error handler does first once the window exists: no teardown, but
// the master's keyboard and pointer, held keys, buttons and the claims are given back on every
// server still answering, and the program ends with the fatal entry and status 1.
[[noreturn]] void programOnToolkitIoError(Display* display);
// The fatal "Out of memory" entry, then exit status 1 without the orderly stop: for where the
// program cannot go on after a failed allocation.
[[noreturn]] void controllerFatalOutOfMemory();
// Stops the program because display stopped answering: nothing more is asked of it, and the text
// is offlineConnectionText's (programcalls.h).
[[noreturn]] void controllerFatalOffline(Display* display);
