// Signal-handler stacks: per-signal stacks of pushed handlers over the disposition found at the
// first push.
#include "runtime/signals.h"

#include <csignal>
#include <pthread.h>

namespace {

struct SignalStack {
    int count = 0;
    // The whole record in force before the first push, so flags, mask and SA_SIGINFO handlers
    // come back exactly.
    struct sigaction saved {};
    SignalHandler handlers[SIGNAL_STACK_DEPTH] = {};
};

SignalStack stacks[SIGNAL_MAX + 1];

// The first stop signal recorded; 0 for none.
volatile sig_atomic_t stopSignal = 0;

// Cleared by signalWaitHandler; the waiting loop re-reads it on every test.
volatile sig_atomic_t waitFlag = 0;
// The mask before signalWaitPrepare blocked the signal; restored by signalWaitFinish.
sigset_t waitSavedMask;
bool waitMaskSaved = false;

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
    waitFlag = 0;
}

void signalWaitPrepare(int sig) {
    if (!inTable(sig)) {
        return;
    }
    // Blocked from here on, a delivery stays pending until signalWaitFinish suspends.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, &waitSavedMask);
    waitMaskSaved = true;
    waitFlag = 1;
    if (!push(signalWaitHandler, sig)) {
        waitFlag = 0; // nothing could clear it: no wait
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
    while (waitFlag) {
        sigsuspend(&suspendMask);
    }
    signalPop(signalWaitHandler, sig);
    waitFlag = 0;
    if (waitMaskSaved) {
        waitMaskSaved = false;
        sigprocmask(SIG_SETMASK, &waitSavedMask, nullptr);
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
    if (stopSignal == 0)
        stopSignal = sig;
}

int signalStopRecorded() {
    return stopSignal;
}

namespace {

StopWaitHook stopWaitHook = nullptr;
pthread_t stopWaitThread{};
bool stopWaitRunning = false;

} // namespace

void signalSetStopWaitHook(StopWaitHook hook) {
    stopWaitHook = hook;
    stopWaitThread = pthread_self();
}

void signalServeStopWait() {
    if (stopSignal == 0 || stopWaitHook == nullptr ||
        !pthread_equal(pthread_self(), stopWaitThread) || stopWaitRunning)
        return;
    stopWaitRunning = true;
    stopWaitHook();
    stopWaitRunning = false;
}
