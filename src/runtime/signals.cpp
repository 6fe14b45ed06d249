// Signal-handler stacks: per-signal stacks of pushed handlers over the disposition found at the
// first push.
#include "runtime/signals.h"

#include <csignal>
#include <unistd.h>

namespace {

struct SignalStack {
    int count = 0;
    // The whole record in force before the first push, so flags, mask and SA_SIGINFO handlers
    // come back exactly.
    struct sigaction saved {};
    SignalHandler handlers[SIGNAL_STACK_DEPTH] = {};
};

SignalStack stacks[SIGNAL_MAX + 1];

// The stop asked for by a signal, or under way for another reason.
struct StopRecord {
    // The first stop signal recorded; 0 for none.
    volatile sig_atomic_t stopSignal = 0;
    // Set once the program's stop is under way, whatever asked for it.
    volatile sig_atomic_t stopping = 0;
};
constinit StopRecord stopRecord;

// The wait for one signal of signalWaitPrepare and signalWaitFinish.
struct SignalWaitState {
    // Cleared by signalWaitHandler; the waiting loop re-reads it on every test.
    volatile sig_atomic_t waitFlag = 0;
    // The mask before signalWaitPrepare blocked the signal; restored by signalWaitFinish.
    sigset_t waitSavedMask{};
    bool waitMaskSaved = false;
};
constinit SignalWaitState signalWaitState;

bool inTable(int sig) {
    return sig >= 1 && sig <= SIGNAL_MAX;
}

// Installs handler the way signal() does: it stays installed after it has run and interrupted
// system calls restart.
bool install(SignalHandler handler, int sig, struct sigaction* previous) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(sig, &action, previous) == 0;
}

// signalPush; answers whether the handler was installed.
bool push(SignalHandler handler, int sig) {
    if (!inTable(sig)) {
        return false;
    }
    struct sigaction previous {};
    if (!install(handler, sig, &previous)) {
        return false;
    }
    SignalStack& stack = stacks[sig];
    if (stack.count < SIGNAL_STACK_DEPTH) {
        if (stack.count == 0) {
            stack.saved = previous;
        }
        stack.handlers[stack.count++] = handler;
    }
    return true;
}

} // namespace

void signalPush(SignalHandler handler, int sig) {
    push(handler, sig);
}

void signalPop(SignalHandler handler, int sig) {
    if (!inTable(sig)) {
        return;
    }
    SignalStack& stack = stacks[sig];
    int at = stack.count - 1;
    while (at >= 0 && stack.handlers[at] != handler) {
        --at;
    }
    if (at < 0) {
        return;
    }
    const bool wasTop = at == stack.count - 1;
    for (int i = at; i < stack.count - 1; ++i) {
        stack.handlers[i] = stack.handlers[i + 1];
    }
    --stack.count;
    stack.handlers[stack.count] = nullptr;
    if (!wasTop) {
        return; // the top stays in force
    }
    if (stack.count == 0) {
        sigaction(sig, &stack.saved, nullptr);
    } else {
        install(stack.handlers[stack.count - 1], sig, nullptr);
    }
}

void signalWaitHandler(int) {
    signalWaitState.waitFlag = 0;
}

void signalWaitPrepare(int sig) {
    if (!inTable(sig)) {
        return;
    }
    // Blocked from here on, a delivery stays pending until signalWaitFinish suspends.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, &signalWaitState.waitSavedMask);
    signalWaitState.waitMaskSaved = true;
    signalWaitState.waitFlag = 1;
    if (!push(signalWaitHandler, sig)) {
        signalWaitState.waitFlag = 0; // nothing could clear it: no wait
    }
}

void signalWaitFinish(int sig) {
    if (!inTable(sig)) {
        return;
    }
    sigset_t suspendMask;
    sigprocmask(SIG_BLOCK, nullptr, &suspendMask);
    sigdelset(&suspendMask, sig);
    // The signal is blocked while the flag is tested; sigsuspend unblocks it atomically.
    while (signalWaitState.waitFlag) {
        sigsuspend(&suspendMask);
    }
    signalPop(signalWaitHandler, sig);
    signalWaitState.waitFlag = 0;
    if (signalWaitState.waitMaskSaved) {
        signalWaitState.waitMaskSaved = false;
        sigprocmask(SIG_SETMASK, &signalWaitState.waitSavedMask, nullptr);
    }
}

void signalWait(int sig) {
    signalWaitPrepare(sig);
    signalWaitFinish(sig);
}

void signalSendAndWait(int sig, pid_t pid) {
    signalWaitPrepare(sig);
    processKill(sig, pid);
    signalWaitFinish(sig);
}

int processKill(int sig, pid_t pid) {
    return kill(pid, sig);
}

void signalRecordStop(int sig) {
    if (stopRecord.stopSignal == 0)
        stopRecord.stopSignal = sig;
}

int signalStopRecorded() {
    return stopRecord.stopSignal;
}

void signalRecordStopping() {
    stopRecord.stopping = 1;
}

bool signalStopping() {
    return stopRecord.stopSignal != 0 || stopRecord.stopping != 0;
}

bool signalSleepUnlessStopping(uint64_t ms) {
    while (!signalStopping()) {
        if (ms == 0)
            return true;
        const uint64_t slice = ms < SIGNAL_STOP_SLICE_MS ? ms : SIGNAL_STOP_SLICE_MS;
        usleep(static_cast<useconds_t>(slice * 1000));
        ms -= slice;
    }
    return false;
}
