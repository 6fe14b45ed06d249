// Tests of the signal-handler stacks and the wait family, with real deliveries.
#include "runtime/signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr int SIG = SIGUSR1;

volatile sig_atomic_t lastRun = -1;
volatile sig_atomic_t priorRan = 0;

template <int N> void mark(int) {
    lastRun = N;
}

constexpr SignalHandler handlers[] = {mark<0>, mark<1>, mark<2>, mark<3>, mark<4>, mark<5>,
                                      mark<6>, mark<7>, mark<8>, mark<9>, mark<10>};
static_assert(std::size(handlers) == SIGNAL_STACK_DEPTH + 1);

void priorHandler(int, siginfo_t* info, void*) {
    priorRan = info->si_signo;
}

struct sigaction query(int sig) {
    struct sigaction current {};
    sigaction(sig, nullptr, &current);
    return current;
}

// Whole-record equality: handler, flags and the signals of the mask.
::testing::AssertionResult sameAction(const struct sigaction& got, const struct sigaction& want) {
    if (reinterpret_cast<void*>(got.sa_handler) != reinterpret_cast<void*>(want.sa_handler)) {
        return ::testing::AssertionFailure() << "handler differs";
    }
    if (got.sa_flags != want.sa_flags) {
        return ::testing::AssertionFailure()
               << "flags 0x" << std::hex << got.sa_flags << " != 0x" << want.sa_flags;
    }
    for (int s = 1; s < NSIG; ++s) {
        if (sigismember(&got.sa_mask, s) != sigismember(&want.sa_mask, s)) {
            return ::testing::AssertionFailure() << "mask differs at signal " << s;
        }
    }
    return ::testing::AssertionSuccess();
}

bool blocked(int sig) {
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, sig) == 1;
}

bool pending(int sig) {
    sigset_t set;
    sigpending(&set);
    return sigismember(&set, sig) == 1;
}

void setBlocked(int sig, bool on) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(on ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

// Saves the dispositions and the mask a test may change and restores them; a watchdog alarm
// ends the process if a wait hangs.
class SignalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int s : {SIGUSR1, SIGUSR2, SIGALRM}) {
            sigaction(s, nullptr, &saved_[s]);
        }
        sigprocmask(SIG_BLOCK, nullptr, &savedMask_);
        signal(SIGALRM, SIG_DFL);
        alarm(60);
        lastRun = -1;
        priorRan = 0;
    }
    void TearDown() override {
        alarm(0);
        sigprocmask(SIG_SETMASK, &savedMask_, nullptr);
        for (int s : {SIGUSR1, SIGUSR2, SIGALRM}) {
            sigaction(s, &saved_[s], nullptr);
        }
    }

    // Installs the recording SA_SIGINFO handler with flags and a mask as the disposition in force.
    struct sigaction installPrior(int sig) {
        struct sigaction action {};
        action.sa_sigaction = priorHandler;
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGUSR2);
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigaction(sig, &action, nullptr);
        return query(sig);
    }

    struct sigaction saved_[NSIG] = {};
    sigset_t savedMask_;
};

// ---- push and pop ----

constexpr int SAVED = -1;

struct Step {
    bool push;
    int handler; // index into handlers
    int expect;  // handler in force afterwards, or SAVED
};

struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

const Sequence sequences[] = {
    {"push A, push B, pop B reinstalls A",
     {{true, 0, 0}, {true, 1, 1}, {false, 1, 0}, {false, 0, SAVED}}},
    {"push A, push B, pop A keeps B; pop B reinstalls the saved handler",
     {{true, 0, 0}, {true, 1, 1}, {false, 0, 1}, {false, 1, SAVED}}},
    {"push A, pop A restores the saved handler", {{true, 0, 0}, {false, 0, SAVED}}},
    {"middle removal keeps the top and closes the gap",
     {{true, 0, 0}, {true, 1, 1}, {true, 2, 2}, {false, 1, 2}, {false, 2, 0}, {false, 0, SAVED}}},
    {"pop of a never-pushed handler changes nothing",
     {{false, 3, SAVED}, {true, 0, 0}, {false, 3, 0}, {false, 0, SAVED}, {false, 0, SAVED}}},
    {"the same handler pushed twice needs two pops",
     {{true, 0, 0}, {true, 1, 1}, {true, 0, 0}, {false, 0, 1}, {false, 1, 0}, {false, 0, SAVED}}},
    {"the stack can be used again after it emptied",
     {{true, 0, 0}, {false, 0, SAVED}, {true, 1, 1}, {false, 1, SAVED}}},
};

// The dispositions that can be in force before the first push.
enum class Prior { Default, Ignore, SigInfoHandler };

const char* priorName(Prior prior) {
    switch (prior) {
    case Prior::Default:
        return "Default";
    case Prior::Ignore:
        return "Ignore";
    case Prior::SigInfoHandler:
        return "SigInfoHandler";
    }
    return "Unknown";
}

void PrintTo(Prior prior, std::ostream* out) {
    *out << priorName(prior);
}

class SignalStackTest : public SignalTest, public ::testing::WithParamInterface<Prior> {
  protected:
    struct sigaction setPrior() {
        switch (GetParam()) {
        case Prior::Default:
            signal(SIG, SIG_DFL);
            break;
        case Prior::Ignore:
            signal(SIG, SIG_IGN);
            break;
        case Prior::SigInfoHandler:
            return installPrior(SIG);
        }
        return query(SIG);
    }

    // Checks the disposition and, where delivery is harmless, which handler really runs.
    void expectInForce(int expect, const struct sigaction& prior) {
        if (expect == SAVED) {
            EXPECT_TRUE(sameAction(query(SIG), prior));
            if (GetParam() == Prior::Default) {
                return; // delivery would end the process
            }
            lastRun = -1;
            priorRan = 0;
            raise(SIG);
            EXPECT_EQ(lastRun, -1);
            EXPECT_EQ(priorRan, GetParam() == Prior::SigInfoHandler ? SIG : 0);
            return;
        }
        const struct sigaction now = query(SIG);
        EXPECT_EQ(now.sa_handler, handlers[expect]);
        EXPECT_TRUE(now.sa_flags & SA_RESTART);
        EXPECT_FALSE(now.sa_flags & (SA_RESETHAND | SA_SIGINFO));
        lastRun = -1;
        priorRan = 0;
        raise(SIG);
        EXPECT_EQ(lastRun, expect);
        EXPECT_EQ(priorRan, 0);
        // Still installed after it ran.
        EXPECT_EQ(query(SIG).sa_handler, handlers[expect]);
    }
};

TEST_P(SignalStackTest, Sequences) {
    const struct sigaction prior = setPrior();
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        for (size_t i = 0; i < sequence.steps.size(); ++i) {
            const Step& step = sequence.steps[i];
            SCOPED_TRACE(::testing::Message() << "step " << i);
            if (step.push) {
                signalPush(handlers[step.handler], SIG);
            } else {
                signalPop(handlers[step.handler], SIG);
            }
            expectInForce(step.expect, prior);
        }
    }
}

TEST_P(SignalStackTest, EleventhPushIsInstalledButNotRecorded) {
    const struct sigaction prior = setPrior();
    for (int i = 0; i < SIGNAL_STACK_DEPTH; ++i) {
        signalPush(handlers[i], SIG);
    }
    signalPush(handlers[SIGNAL_STACK_DEPTH], SIG);
    expectInForce(SIGNAL_STACK_DEPTH, prior);
    // Not on the stack: popping it finds nothing and it stays in force.
    signalPop(handlers[SIGNAL_STACK_DEPTH], SIG);
    expectInForce(SIGNAL_STACK_DEPTH, prior);
    // Popping the recorded top brings the one below it into force.
    for (int i = SIGNAL_STACK_DEPTH - 1; i > 0; --i) {
        signalPop(handlers[i], SIG);
        expectInForce(i - 1, prior);
    }
    signalPop(handlers[0], SIG);
    expectInForce(SAVED, prior);
}

INSTANTIATE_TEST_SUITE_P(Priors, SignalStackTest,
                         ::testing::Values(Prior::Default, Prior::Ignore, Prior::SigInfoHandler),
                         [](const ::testing::TestParamInfo<Prior>& info) {
                             return std::string(priorName(info.param));
                         });

TEST_F(SignalTest, StacksOfDifferentSignalsAreIndependent) {
    const struct sigaction prior1 = installPrior(SIGUSR1);
    const struct sigaction prior2 = installPrior(SIGUSR2);
    signalPush(handlers[0], SIGUSR1);
    signalPush(handlers[1], SIGUSR2);
    signalPush(handlers[2], SIGUSR1);
    signalPop(handlers[1], SIGUSR2);
    EXPECT_TRUE(sameAction(query(SIGUSR2), prior2));
    EXPECT_EQ(query(SIGUSR1).sa_handler, handlers[2]);
    signalPop(handlers[2], SIGUSR1);
    EXPECT_EQ(query(SIGUSR1).sa_handler, handlers[0]);
    signalPop(handlers[0], SIGUSR1);
    EXPECT_TRUE(sameAction(query(SIGUSR1), prior1));
}

TEST_F(SignalTest, NumbersOutsideTheTableAreIgnored) {
    // 35 and up are real-time signals that sigaction would accept.
    for (int sig : {0, -1, SIGNAL_MAX + 1, 40, 64, 1000}) {
        SCOPED_TRACE(sig);
        const bool real = sig >= 1 && sig < NSIG;
        struct sigaction original {};
        struct sigaction before {};
        if (real) {
            sigaction(sig, nullptr, &original);
            before = installPrior(sig);
        }
        signalPush(handlers[0], sig);
        if (real) {
            EXPECT_TRUE(sameAction(query(sig), before));
        }
        signalPop(handlers[0], sig);
        signalWait(sig); // nothing to wait for: returns at once
        if (real) {
            EXPECT_TRUE(sameAction(query(sig), before));
            sigaction(sig, &original, nullptr);
        }
    }
}

TEST_F(SignalTest, SignalThatCannotBeCaughtIsNotWaitedFor) {
    signalWait(SIGKILL);
    EXPECT_FALSE(blocked(SIGKILL));
}

// ---- the wait family ----

TEST_F(SignalTest, DeliveryBetweenPrepareAndFinishIsNotMissed) {
    const struct sigaction prior = installPrior(SIG);
    signalWaitPrepare(SIG);
    EXPECT_EQ(query(SIG).sa_handler, signalWaitHandler);
    raise(SIG);
    // Held back for the wait, not lost to a handler.
    EXPECT_TRUE(pending(SIG));
    signalWaitFinish(SIG);
    EXPECT_FALSE(pending(SIG));
    EXPECT_FALSE(blocked(SIG));
    EXPECT_EQ(priorRan, 0);
    EXPECT_TRUE(sameAction(query(SIG), prior));
}

TEST_F(SignalTest, WaitKeepsTheCallersMask) {
    const struct sigaction prior = installPrior(SIG);
    setBlocked(SIG, true);
    setBlocked(SIGUSR2, true);
    raise(SIG);
    signalWait(SIG); // the pending signal is taken although the caller blocks it
    EXPECT_TRUE(blocked(SIG));
    EXPECT_TRUE(blocked(SIGUSR2));
    EXPECT_FALSE(pending(SIG));
    EXPECT_EQ(priorRan, 0);
    EXPECT_TRUE(sameAction(query(SIG), prior));
}

TEST_F(SignalTest, WaitSitsOnTopOfPushedHandlers) {
    const struct sigaction prior = installPrior(SIG);
    signalPush(handlers[0], SIG);
    signalWaitPrepare(SIG);
    raise(SIG);
    signalWaitFinish(SIG);
    EXPECT_EQ(lastRun, -1);
    EXPECT_EQ(query(SIG).sa_handler, handlers[0]);
    signalPop(handlers[0], SIG);
    EXPECT_TRUE(sameAction(query(SIG), prior));
}

// A forked child that answers the parent; reaped by pid, killed first if the test gives up on it.
class Child {
  public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // The exit status, or -1 when the child did not exit normally.
    int reap() {
        int status = 0;
        const pid_t got = waitpid(pid_, &status, 0);
        pid_ = -1;
        return got > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_;
};

TEST_F(SignalTest, WaitReturnsOnDeliveryFromAnotherProcess) {
    const struct sigaction prior = installPrior(SIG);
    // Blocked before the fork, so a delivery before the wait starts stays pending.
    setBlocked(SIG, true);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        _exit(kill(parent, SIG) == 0 ? 0 : 1);
    }
    Child child(pid);
    signalWait(SIG);
    EXPECT_EQ(child.reap(), 0);
    EXPECT_EQ(priorRan, 0);
    EXPECT_TRUE(blocked(SIG));
    EXPECT_TRUE(sameAction(query(SIG), prior));
}

TEST_F(SignalTest, SendAndWaitReturnsOnTheAnswer) {
    const struct sigaction prior = installPrior(SIG);
    // The child inherits SIG blocked and takes the parent's signal with sigtimedwait.
    setBlocked(SIG, true);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIG);
        const timespec limit{10, 0};
        const bool got = sigtimedwait(&set, nullptr, &limit) == SIG;
        // Answers in any case, so the parent never waits for nothing.
        kill(parent, SIG);
        _exit(got ? 0 : 1);
    }
    Child child(pid);
    setBlocked(SIG, false);
    signalSendAndWait(SIG, child.pid());
    EXPECT_EQ(child.reap(), 0) << "the child did not receive the signal";
    EXPECT_EQ(priorRan, 0);
    EXPECT_FALSE(blocked(SIG));
    EXPECT_TRUE(sameAction(query(SIG), prior));
}

TEST_F(SignalTest, ProcessKillSendsTheSignal) {
    installPrior(SIG);
    EXPECT_EQ(processKill(SIG, getpid()), 0);
    EXPECT_EQ(priorRan, SIG);
}

} // namespace
