// Process control with real children: every child a test starts is reaped by the test, and no
// test leaves one behind. Changes of the process's own ids, priority and limits run in forked
// children so that the test program keeps its own.
#include "runtime/errortext.h"
#include "runtime/process.h"

#include "runtime/logging.h"
#include "runtime/strunits.h"
#include "runtime/tmptext.h"

#include "logrecorder.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using logrecord::LogRecorder;
using testsupport::TempDir;

// The whole file as bytes. A file that cannot be opened gives an empty string, so a missing output
// file fails the comparison instead of the test.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string& path) {
    // lstat does not follow links, so a dangling symbolic link still counts as existing.
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

std::string text(const char* t) {
    // Null results become "(null)", so EXPECT_EQ can compare them as text and print them on
    // failure.
    return t ? t : "(null)";
}

std::string text(const ErrorText& t) {
    return text(t.get());
}

// The expected log and error texts build their errno part with errnoText.
std::string err(int e) {
    return errnoText(e);
}

// Waits for pid to end (its raw wait status), killing it after a minute.
int waitStatus(pid_t pid) {
    // Polls with WNOHANG every 10 ms, 6000 times, which is about 60 seconds, so a child that never
    // ends cannot block the test.
    for (int i = 0; i < 6000; i++) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return status;
        // An interrupted wait is retried. Any other error, such as ECHILD for a pid that is no
        // child of ours, ends the wait at once as a failure.
        if (r < 0 && errno != EINTR) {
            ADD_FAILURE() << "waitpid(" << pid << "): " << strerror(errno);
            return -1;
        }
        usleep(10000);
    }
    ADD_FAILURE() << "child " << pid << " did not end";
    // After the timeout the child is killed and reaped with a blocking wait, so TearDown finds no
    // leftover. The status is still reported as -1.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return -1;
}

// The exit code of pid, or -1 when it did not exit by itself.
int exitCode(pid_t pid) {
    const int status = waitStatus(pid);
    // A -1 from waitStatus is tested first, since WIFEXITED means nothing for it. Children ended
    // by a signal also give -1.
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs body in a forked child; its result (0 when every check held) comes back as the exit code.
int inChild(const std::function<int()>& body) {
    // Flushes every stdio stream first, so output buffered before the fork is not written twice,
    // once by each process.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    return exitCode(pid);
}

// A check inside inChild: a failure names itself on standard error and ends the body with 1.
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);               \
            return 1;                                                                              \
        }                                                                                          \
    } while (0)

// Ends the test program when a wait that must end does not.
class Watchdog {
  public:
    // SIGALRM's default action ends the program if a test hangs for two minutes. That is longer
    // than waitStatus's own one-minute limit.
    Watchdog() { alarm(120); }
    ~Watchdog() { alarm(0); }
};

// Each test runs with its temporary directory as the working directory, so relative names such as
// "out" or "first" land there.
class Process : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(tmp.path().empty());
        ASSERT_NE(getcwd(oldCwd_, sizeof oldCwd_), nullptr);
        ASSERT_EQ(chdir(tmp.path().c_str()), 0);
    }
    void TearDown() override {
        // No child of the test is left, running or unreaped.
        int status = 0;
        // With WNOHANG this returns 0 while a child still runs, a pid for an unreaped child, and
        // -1 with ECHILD only when there is no child at all. Only that last case passes.
        const pid_t left = waitpid(-1, &status, WNOHANG);
        EXPECT_TRUE(left < 0 && errno == ECHILD) << "child " << left << " left behind";
        if (left > 0) {
            // A leftover child is killed and reaped, so the next test starts with no children.
            kill(left, SIGKILL);
            waitpid(left, &status, 0);
        }
        EXPECT_EQ(chdir(oldCwd_), 0);
    }
    std::string path(const std::string& name) const { return tmp / name; }

    // A spawned child running sh with the script and the arguments after it ($1 on).
    pid_t spawnShell(const std::string& script, std::vector<std::string> args = {}) {
        // "sh" fills $0 after the script, so args become $1 onwards. words must outlive argv,
        // whose pointers point into its strings.
        std::vector<std::string> words = {"sh", "-c", script, "sh"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        return processSpawn(static_cast<int>(argv.size()), argv.data());
    }

    TempDir tmp{"process-test"};
    Watchdog watchdog;

  private:
    char oldCwd_[4096] = {};
};

// --- processSpawn ---

TEST_F(Process, SpawnPassesEachArgumentAsItIsWithoutAShell) {
    std::string program = "touch";
    std::string dashes = "--";
    // Under a shell, the ';', '$(...)' and '*' would run extra touch commands. Passed as one
    // argument, they only name a single file.
    std::string odd = "odd name; touch pwned $(touch pwned2) *";
    char* argv[] = {program.data(), dashes.data(), odd.data(), nullptr};
    const pid_t pid = processSpawn(3, argv);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(exitCode(pid), 0);
    EXPECT_TRUE(exists(path(odd)));
    EXPECT_FALSE(exists(path("pwned")));
    EXPECT_FALSE(exists(path("pwned2")));

    // The vector needs no terminating null: the count decides.
    std::string sh = "sh", c = "-c", script = "printf '%s|' \"$@\" > out", zero = "zero";
    std::string one = "one", two = "two words", extra = "not passed";
    char* counted[] = {sh.data(),  c.data(),   script.data(), zero.data(),
                       one.data(), two.data(), extra.data()};
    // The count 6 leaves out "extra". $0 is "zero", so "$@" is "one" and "two words", and printf
    // '%s|' writes "one|two words|".
    const pid_t second = processSpawn(6, counted);
    ASSERT_GT(second, 0);
    EXPECT_EQ(exitCode(second), 0);
    EXPECT_EQ(readFile(path("out")), "one|two words|");

    // A count of zero starts no child and yields 0.
    EXPECT_EQ(processSpawn(0, argv), 0);
}

TEST_F(Process, SpawnedChildrenCarryTheirOwnBnxCpa) {
    // The variable is set only around the two spawns, so each child gets BNX_CPA while the test
    // program keeps none.
    setenv("BNX_CPA", "inherited", 1);
    const pid_t a = spawnShell("printf '%s' \"$BNX_CPA\" > a; env | grep -c '^BNX_CPA=' > na");
    const pid_t b = spawnShell("printf '%s' \"$BNX_CPA\" > b");
    unsetenv("BNX_CPA");
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(exitCode(a), 0);
    EXPECT_EQ(exitCode(b), 0);
    const auto parent = static_cast<uint32_t>(getpid());
    for (auto [pid, file] : {std::pair{a, "a"}, std::pair{b, "b"}}) {
        // The expected value is parent pid × child pid × PROCESS_CPA_MULTIPLIER in 32-bit unsigned
        // arithmetic, so it wraps modulo 2^32, then is read as a signed 32-bit number. Each child
        // gets its own value.
        const auto want =
            static_cast<int32_t>(parent * static_cast<uint32_t>(pid) * PROCESS_CPA_MULTIPLIER);
        EXPECT_EQ(readFile(path(file)), std::to_string(want)) << file;
    }
    // grep -c counts the BNX_CPA lines in the child's environment. "1" means the inherited value
    // was replaced, not duplicated.
    EXPECT_EQ(readFile(path("na")), "1\n");
}

// A program that cannot run is no success: its child ends as a shell's would, and the reason is
// logged.
TEST_F(Process, FailedExecutionsExitWith127Or126AndAreLogged) {
    // A readable but non-executable script, and a directory below, both give EACCES.
    std::ofstream(path("plain")) << "echo never\n";
    chmod(path("plain").c_str(), 0644);
    ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
    struct Case {
        std::string program;
        int code;
        int error;
    } cases[] = {
        {"no-such-program-anywhere", 127, ENOENT},
        {path("missing/program"), 127, ENOENT},
        {path("plain"), 126, EACCES},
        {path("dir"), 126, EACCES},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.program);
        // A fresh recorder for each case empties the shared store, so only() sees just this
        // spawn's warning.
        LogRecorder log;
        char* argv[] = {c.program.data(), nullptr};
        const pid_t pid = processSpawn(1, argv);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(exitCode(pid), c.code);
        EXPECT_TRUE(log.only(logCat.warning, "process", 212,
                             "Can't execute '" + c.program + "': " + err(c.error)));
    }
    LogRecorder log;
    // A program that does run logs nothing.
    const pid_t fine = spawnShell("exit 0");
    EXPECT_EQ(exitCode(fine), 0);
    EXPECT_TRUE(log.entries().empty());
}

// Ignored and caught signals of the parent are back at their defaults in the child: an ignored
// SIGTERM would otherwise stay ignored across the exec.
TEST_F(Process, SpawnedChildrenStartWithDefaultSignals) {
    struct sigaction ignore {
    }, savedTerm{}, savedUsr{};
    // SIG_IGN is installed only around the spawns and restored right after, so only the children's
    // starting dispositions are tested.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTERM, &ignore, &savedTerm);
    sigaction(SIGUSR1, &ignore, &savedUsr);
    // The shell signals itself. If the signal stayed ignored, it would go on to "exit 3" and the
    // status check below would fail.
    const pid_t term = spawnShell("kill -TERM $$; exit 3");
    const pid_t usr = spawnShell("kill -USR1 $$; exit 3");
    sigaction(SIGTERM, &savedTerm, nullptr);
    sigaction(SIGUSR1, &savedUsr, nullptr);
    for (auto [pid, sig] : {std::pair{term, SIGTERM}, std::pair{usr, SIGUSR1}}) {
        ASSERT_GT(pid, 0);
        const int status = waitStatus(pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    }
}

// --- Poll, reap, terminate ---

TEST_F(Process, PollTellsRunningExitedSignalledAndForeignProcesses) {
    const pid_t running = spawnShell("exec sleep 600");
    ASSERT_GT(running, 0);
    // -5 is a sentinel: a running child must leave code untouched.
    int code = -5;
    EXPECT_EQ(processPoll(running, &code), 0);
    EXPECT_EQ(code, -5);
    // Terminating also reaps the sleeper, so it is not left for TearDown.
    ASSERT_EQ(processTerminate(running), nullptr);

    const pid_t exits = spawnShell("exit 7");
    int result = 0;
    // Polls for up to about 60 seconds until the child is seen to end.
    for (int i = 0; i < 6000 && (result = processPoll(exits, &code)) == 0; i++)
        usleep(10000);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(code, 7);
    // Reaped by the poll: from now on no child of ours.
    code = -5;
    EXPECT_EQ(processPoll(exits, &code), 1);
    EXPECT_EQ(code, 1);

    const pid_t killed = spawnShell("kill -KILL $$");
    ASSERT_GT(killed, 0);
    // The signalled end reads 0 once, as it is reaped, then 1 with code 1.
    siginfo_t info{};
    // WNOWAIT waits until the child has ended without reaping it, so the following poll meets an
    // already finished child, not a race.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(killed), &info, WEXITED | WNOWAIT), 0);
    code = -5;
    EXPECT_EQ(processPoll(killed, &code), 0);
    EXPECT_EQ(processPoll(killed, &code), 1);
    EXPECT_EQ(code, 1);

    // The own pid, the parent, pid 1, 0 and -1 are no children of ours. All read as ended with
    // code 1.
    for (pid_t foreign : {getpid(), getppid(), pid_t{1}, pid_t{0}, pid_t{-1}}) {
        SCOPED_TRACE(foreign);
        code = -5;
        EXPECT_EQ(processPoll(foreign, &code), 1);
        EXPECT_EQ(code, 1);
    }
}

TEST_F(Process, ReapAndTerminateWaitForTheirChild) {
    const pid_t exits = spawnShell("exit 4");
    // Reaping blocks until the child ends. After it, kill(pid, 0) fails because no zombie is left.
    EXPECT_EQ(processReap(exits), nullptr);
    EXPECT_EQ(kill(exits, 0), -1);
    EXPECT_EQ(processReap(exits), nullptr);
    // Reaping an already reaped pid, or the own pid, still gives no error text.
    EXPECT_EQ(processReap(getpid()), nullptr);

    const pid_t sleeper = spawnShell("exec sleep 600");
    ASSERT_GT(sleeper, 0);
    EXPECT_EQ(processTerminate(sleeper), nullptr);
    EXPECT_EQ(kill(sleeper, 0), -1);
    // ESRCH rather than success shows the sleeper was both ended and reaped, not left as a zombie.
    EXPECT_EQ(errno, ESRCH);
    // Not a child: nothing to wait for, and nothing sent to a process group.
    EXPECT_EQ(processTerminate(0), nullptr);
    EXPECT_EQ(processTerminate(-1), nullptr);
}

// --- Priority, user, limits (in children) ---

TEST_F(Process, PriorityOfTheOwnAndOfAnotherProcess) {
    // Runs in a child because a raised nice value cannot be lowered again without privilege.
    EXPECT_EQ(
        inChild([] {
            LogRecorder log;
            // getpriority can legitimately return -1, so errno is cleared before it.
            errno = 0;
            const int before = getpriority(PRIO_PROCESS, 0);
            // Both 0 and the own pid must address this process.
            CHECK(processSetPriority(0, before + 2) == 1);
            CHECK(getpriority(PRIO_PROCESS, 0) == before + 2);
            CHECK(processSetPriority(getpid(), before + 3) == 1);
            CHECK(getpriority(PRIO_PROCESS, 0) == before + 3);
            CHECK(log.entries().empty());
            // A process that does not exist.
            pid_t gone = fork();
            if (gone == 0)
                _exit(0);
            waitpid(gone, nullptr, 0);
            CHECK(processSetPriority(gone, 5) == 0);
            CHECK(log.only(logCat.warning, "process", 328, "setpriority() failed: " + err(ESRCH)));
            // Without the right to raise it.
            log.clear();
            // Root could lower its nice value, so a root child gives up its uid first. 250 reports
            // that this failed.
            if (geteuid() == 0 && setuid(65534) != 0)
                return 250;
            CHECK(processSetPriority(0, -10) == 0);
            CHECK(log.only(logCat.warning, "process", 318, "setpriority() failed: " + err(EACCES)));
            return 0;
        }),
        0);
}

struct Ids {
    uid_t uid;
    gid_t gid;
};

// False when the user has no passwd entry; ids is then left untouched.
bool userIds(const char* name, Ids* ids) {
    const passwd* entry = getpwnam(name);
    if (entry == nullptr)
        return false;
    ids->uid = entry->pw_uid;
    ids->gid = entry->pw_gid;
    return true;
}

TEST_F(Process, SetUserChangesTheGroupFirstThenTheUser) {
    Ids nobody{};
    const group* nogroup = getgrnam("nogroup");
    // Needs root to change ids, and both names must exist on the system.
    if (geteuid() != 0 || !userIds("nobody", &nobody) || nogroup == nullptr)
        GTEST_SKIP() << "needs root, the user nobody and the group nogroup";
    const gid_t nogroupId = nogroup->gr_gid;
    const uid_t nobodyId = nobody.uid;
    // Only succeeds in this order: after the user change the group could not be changed.
    EXPECT_EQ(inChild([&] {
                  CHECK(processSetUser("nobody:nogroup") == 1);
                  CHECK(getuid() == nobodyId && geteuid() == nobodyId);
                  CHECK(getgid() == nogroupId && getegid() == nogroupId);
                  gid_t groups[64];
                  // The supplementary groups must shrink to nogroup alone, so none of root's
                  // groups stay behind.
                  const int n = getgroups(64, groups);
                  CHECK(n == 1 && groups[0] == nogroupId);
                  // Back is no longer allowed.
                  CHECK(processSetUser("root") == 0);
                  CHECK(getuid() == nobodyId);
                  return 0;
              }),
              0);
    EXPECT_EQ(inChild([&] {
                  // The numeric "uid:gid" form must work like the names.
                  const std::string spec =
                      std::to_string(nobodyId) + ":" + std::to_string(nogroupId);
                  CHECK(processSetUser(spec.c_str()) == 1);
                  CHECK(getuid() == nobodyId && getgid() == nogroupId);
                  return 0;
              }),
              0);
}

// The ids a child has after processSetUser, as it reports them through a pipe.
struct IdsSeen {
    // Stays -1 when the child reported nothing usable.
    int result = -1;
    uid_t uid = 0, euid = 0;
    gid_t gid = 0, egid = 0;
    std::vector<gid_t> groups; // sorted
};

// The ids exist only in the child after the change, and an exit code holds just one byte, so they
// come back through a pipe.
IdsSeen idsAfterSetUser(const std::string& spec) {
    IdsSeen seen;
    int report[2];
    if (pipe(report) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return seen;
    }
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        // Sends longs in a fixed order: result, uid, euid, gid, egid, then each supplementary
        // group. The parent decodes them in that order.
        std::vector<long> ids = {processSetUser(spec.c_str()), static_cast<long>(getuid()),
                                 static_cast<long>(geteuid()), static_cast<long>(getgid()),
                                 static_cast<long>(getegid())};
        gid_t groups[256];
        const int n = getgroups(256, groups);
        for (int i = 0; i < n; i++)
            ids.push_back(static_cast<long>(groups[i]));
        const size_t size = ids.size() * sizeof(long);
        _exit(write(report[1], ids.data(), size) == static_cast<ssize_t>(size) ? 0 : 1);
    }
    // The parent closes its copy of the write end, so read sees end of file when the child exits.
    // Otherwise the loop below would block forever.
    close(report[1]);
    std::vector<long> ids;
    long id = 0;
    while (read(report[0], &id, sizeof id) == static_cast<ssize_t>(sizeof id))
        ids.push_back(id);
    close(report[0]);
    EXPECT_EQ(exitCode(pid), 0);
    // Fewer than five values means the child failed before or during its write.
    if (ids.size() < 5) {
        ADD_FAILURE() << "the child reported " << ids.size() << " ids";
        return seen;
    }
    seen.result = static_cast<int>(ids[0]);
    seen.uid = static_cast<uid_t>(ids[1]);
    seen.euid = static_cast<uid_t>(ids[2]);
    seen.gid = static_cast<gid_t>(ids[3]);
    seen.egid = static_cast<gid_t>(ids[4]);
    for (size_t i = 5; i < ids.size(); i++)
        seen.groups.push_back(static_cast<gid_t>(ids[i]));
    // Sorted, so the comparison with groupsOf does not depend on the order the kernel reports.
    std::sort(seen.groups.begin(), seen.groups.end());
    return seen;
}

// The groups the group database gives a user with primary group gid, sorted.
std::vector<gid_t> groupsOf(const char* user, gid_t gid) {
    std::vector<gid_t> groups(256);
    int n = static_cast<int>(groups.size());
    // getgrouplist returns -1 when the user has more than 256 groups. The list is then treated as
    // empty.
    if (getgrouplist(user, gid, groups.data(), &n) < 0)
        n = 0;
    groups.resize(static_cast<size_t>(n));
    std::sort(groups.begin(), groups.end());
    return groups;
}

TEST_F(Process, SetUserAloneTakesTheUsersGroups) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const group* nogroup = getgrnam("nogroup");
    const gid_t nogroupId = nogroup != nullptr ? nogroup->gr_gid : 65534;
    // A user number without an entry: nothing tells its groups.
    uid_t unlisted = 54321;
    // Searches upward from 54321 for a uid with no passwd entry.
    while (getpwuid(unlisted) != nullptr)
        unlisted++;
    // An empty spec is refused (see the next test), so this records the ids a root child has when
    // nothing changes.
    const IdsSeen unchanged = idsAfterSetUser("");
    struct Case {
        std::string spec;
        const char* user; // whose ids and groups are taken; null: nothing changes
        bool groupGiven;  // the spec names the group: that group alone
    } cases[] = {
        {"nobody", "nobody", false},
        {"daemon", "daemon", false},
        {"root", "root", false},
        {std::to_string(unlisted), nullptr, false},
        {"nobody:nogroup", "nobody", true},
        {"daemon:nogroup", "daemon", true},
    };
    int checked = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        Ids ids{};
        // Cases for users missing on this system are skipped.
        if (c.user != nullptr && !userIds(c.user, &ids))
            continue; // no such user on this system
        if (c.groupGiven && nogroup == nullptr)
            continue;
        std::vector<std::string> specs = {c.spec};
        if (c.user != nullptr && !c.groupGiven)
            specs.push_back(std::to_string(ids.uid)); // the same user by number
        for (const std::string& spec : specs) {
            SCOPED_TRACE(spec);
            const IdsSeen seen = idsAfterSetUser(spec);
            if (c.user == nullptr) {
                EXPECT_EQ(seen.result, 0);
                EXPECT_EQ(seen.uid, unchanged.uid);
                EXPECT_EQ(seen.gid, unchanged.gid);
                EXPECT_EQ(seen.groups, unchanged.groups);
                continue;
            }
            const gid_t gid = c.groupGiven ? nogroupId : ids.gid;
            EXPECT_EQ(seen.result, 1);
            EXPECT_EQ(seen.uid, ids.uid);
            EXPECT_EQ(seen.euid, ids.uid);
            EXPECT_EQ(seen.gid, gid);
            EXPECT_EQ(seen.egid, gid);
            // A named group must be the only group. Otherwise the groups are whatever the group
            // database lists for the user with that primary group.
            EXPECT_EQ(seen.groups, c.groupGiven ? std::vector<gid_t>{gid} : groupsOf(c.user, gid));
            checked++;
        }
    }
    // At least one case must run, so the test cannot pass with every case skipped.
    EXPECT_GT(checked, 0);
}

TEST_F(Process, SetUserRefusesUnknownNamesAndChangesNothing) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    const std::string self = std::to_string(uid) + ":" + std::to_string(gid);
    struct Case {
        const char* spec;
        int result;
    } cases[] = {
        {"no-such-user-here", 0},
        {"nobody:no-such-group-here", 0},
        {"no-such-user-here:root", 0},
        {"12x", 0},
        {"", 0},
        {":0", 0},
        {"99999999999999999999", 0},
        {"4294967295", 0},
        {self.c_str(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        // Each case runs in its own child, so a change that wrongly succeeds cannot affect later
        // cases or the test program.
        EXPECT_EQ(inChild([&] {
                      CHECK(processSetUser(c.spec) == c.result);
                      CHECK(getuid() == uid && geteuid() == uid);
                      CHECK(getgid() == gid && getegid() == gid);
                      return 0;
                  }),
                  0);
    }
}

TEST_F(Process, RaiseLimitLiftsSoftLimitsToTheHardOnes) {
    EXPECT_EQ(inChild([] {
                  LogRecorder log;
                  for (int resource : {RLIMIT_FSIZE, RLIMIT_DATA, RLIMIT_NOFILE}) {
                      rlimit limit{};
                      CHECK(getrlimit(resource, &limit) == 0);
                      limit.rlim_cur =
                          limit.rlim_max == RLIM_INFINITY ? 1 << 30 : limit.rlim_max / 2;
                      CHECK(setrlimit(resource, &limit) == 0);
                  }
                  CHECK(processRaiseLimit(RLIMIT_NOFILE) == 1);
                  rlimit limit{};
                  CHECK(getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur == limit.rlim_max);
                  // Raising one resource must leave the others where they are.
                  CHECK(getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != limit.rlim_max);
                  processRaiseLimits();
                  for (int resource : {RLIMIT_FSIZE, RLIMIT_DATA, RLIMIT_NOFILE})
                      CHECK(getrlimit(resource, &limit) == 0 && limit.rlim_cur == limit.rlim_max);
                  CHECK(log.entries().empty());
                  // An unknown resource gives 0 and a single warning.
                  CHECK(processRaiseLimit(9999) == 0);
                  CHECK(log.only(logCat.warning, "process", 370, "getrlimit(9999) failed"));
                  return 0;
              }),
              0);
}

// --- Shell commands ---

TEST_F(Process, ExecShellRunsTheCommandAsExecUnderTheNameShell) {
    struct Case {
        std::string command;
        int code;
        std::string out;
    } cases[] = {
        {"printf '%s' \"$0\" > out", 0, "shell"},
        // "exec" applies to the first command: exit is no program.
        {"exit 5", 127, ""},
        {"sh -c 'exit 5'", 5, ""},
        {"true" + std::string(PROCESS_COMMAND_MAX - 4, ' '), 0, ""},
        // A command of several parts runs whole, past its first.
        {"true; exit 5", 5, ""},
        {"printf a > out && exit 6", 6, "a"},
        {"false || exit 7", 7, ""},
        {"if true; then exit 8; fi", 8, ""},
    };
    for (const Case& c : cases) {
        // The trace is cut to 40 characters because of the padded command.
        SCOPED_TRACE(c.command.substr(0, 40));
        // Removes the previous case's output, so a stale file is never read.
        unlink(path("out").c_str());
        const pid_t pid = fork();
        if (pid == 0) {
            processExecShell(c.command.c_str());
            // processExecShell replaces the process. 99 is reached only if it returns.
            _exit(99);
        }
        EXPECT_EQ(exitCode(pid), c.code);
        if (!c.out.empty()) {
            EXPECT_EQ(readFile(path("out")), c.out);
        }
    }
    // One character more than the maximum makes processExecShell return an error text with E2BIG
    // instead of replacing the test process.
    const std::string tooLong = "true" + std::string(PROCESS_COMMAND_MAX - 3, ' ');
    EXPECT_EQ(text(processExecShell(tooLong.c_str())),
              text(tmpPrintf("execl(%s) failed: %s", tooLong.c_str(), errnoText(E2BIG))));
}

// What the set-up callback sees of its descriptors: the targets of 0, 1 and 2.
void recordStandardDescriptors(void* data) {
    const char* file = static_cast<const char*>(data);
    std::string out;
    for (int fd = 0; fd <= 2; fd++) {
        char target[256] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        // readlink does not write a terminating null. The buffer is zeroed and one byte is kept
        // free, so target stays a C string.
        if (readlink(link.c_str(), target, sizeof target - 1) < 0)
            strcpy(target, "closed");
        // "pipe:[inode]" becomes "pipe", so the result does not depend on the inode.
        out += std::string(target).rfind("pipe:", 0) == 0 ? "pipe" : target;
        out += "\n";
    }
    std::ofstream(file) << out;
}

TEST_F(Process, PopenReadsOutputAndWritesInput) {
    FILE* in = processPopen("printf 'hello\\nworld\\n'", "r", noopCallback, nullptr);
    ASSERT_NE(in, nullptr);
    char line[64];
    std::string got;
    while (fgets(line, sizeof line, in))
        got += line;
    EXPECT_EQ(got, "hello\nworld\n");
    EXPECT_EQ(processPclose(in), 1);
    // After the first close the stream is no longer known, so a second close gives -1.
    EXPECT_EQ(processPclose(in), -1);

    FILE* out = processPopen("cat > written", "w", nullptr, nullptr);
    ASSERT_NE(out, nullptr);
    fputs("to the command\n", out);
    EXPECT_EQ(processPclose(out), 1);
    EXPECT_EQ(readFile(path("written")), "to the command\n");

    // These modes are rejected with no stream.
    for (const char* mode : {"rw", "", "a", "R"})
        EXPECT_EQ(processPopen("true", mode, nullptr, nullptr), nullptr) << mode;
    // A stream not opened by processPopen gives -1.
    EXPECT_EQ(processPclose(stdout), -1);
}

// The command's other standard descriptors are open on /dev/null, so the first file it opens is
// not taken for one of them.
TEST_F(Process, PopenRunsEveryPartOfACommand) {
    // A simple command replaces the popen shell through exec, so its own shell's $PPID is this
    // test process.
    const std::string self = std::to_string(getpid());
    struct Case {
        const char* command;
        std::string out;
    } cases[] = {
        {"echo first; echo second", "first\nsecond\n"},
        {"echo first\necho second", "first\nsecond\n"},
        {"echo one && echo two", "one\ntwo\n"},
        {"false || echo other", "other\n"},
        {"echo piped | tr p P", "PiPed\n"},
        {"(echo sub; echo shell)", "sub\nshell\n"},
        {"{ echo group; echo ed; }", "group\ned\n"},
        {"if true; then echo yes; fi", "yes\n"},
        {"for w in a b; do echo $w; done", "a\nb\n"},
        {"! false && echo negated", "negated\n"},
        {"W=set; echo $W", "set\n"},
        {"W=env sh -c 'echo $W'", "env\n"},
        {"echo background & wait", "background\n"},
        // Simple commands: the shell's process becomes the command's, whose parent is this one.
        {"sh -c 'echo $PPID'", self + "\n"},
        {"sh -c 'echo $PPID; echo quoted'", self + "\nquoted\n"},
        {"sh -c \"echo \\$PPID; echo double\"", self + "\ndouble\n"},
        {"sh -c 'echo $PPID' 2>&1 >&1", self + "\n"},
        {"sh -c 'echo $PPID' # ; a comment", self + "\n"},
        {"sh -c 'echo $PPID' $(echo ';')", self + "\n"},
        {"sh -c 'echo $PPID' `echo ';'`", self + "\n"},
        {"sh -c 'echo $PPID' \\; ", self + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        FILE* in = processPopen(c.command, "r", nullptr, nullptr);
        ASSERT_NE(in, nullptr);
        std::string out;
        char buffer[256];
        size_t n = 0;
        // Reads until end of file, since output can span several lines.
        while ((n = fread(buffer, 1, sizeof buffer, in)) > 0)
            out.append(buffer, n);
        EXPECT_EQ(processPclose(in), 1);
        EXPECT_EQ(out, c.out);
    }
}

TEST_F(Process, PopenCommandsGetNullStandardDescriptors) {
    std::string seen = path("seen");
    FILE* in = processPopen("echo done", "r", recordStandardDescriptors, seen.data());
    ASSERT_NE(in, nullptr);
    char line[64] = {};
    EXPECT_NE(fgets(line, sizeof line, in), nullptr);
    EXPECT_STREQ(line, "done\n");
    EXPECT_EQ(processPclose(in), 1);
    // For reading, the pipe is standard output and the other two descriptors are /dev/null.
    EXPECT_EQ(readFile(seen), "/dev/null\npipe\n/dev/null\n");

    FILE* out = processPopen("cat > copied", "w", recordStandardDescriptors, seen.data());
    ASSERT_NE(out, nullptr);
    fputs("x", out);
    EXPECT_EQ(processPclose(out), 1);
    // For writing, the pipe is standard input instead.
    EXPECT_EQ(readFile(seen), "pipe\n/dev/null\n/dev/null\n");
    EXPECT_EQ(readFile(path("copied")), "x");
}

// The parent's pipe ends close on exec: a command started later does not hold an earlier
// command's input open, so that command still sees its end.
TEST_F(Process, PipeEndsStayOutOfLaterCommands) {
    FILE* first = processPopen("cat > first", "w", nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    // The command runs as "exec <command>": a script of several commands needs a shell of its own.
    const std::string probe = "sh -c 'test -e /proc/self/fd/" + std::to_string(fileno(first)) +
                              " && echo open || echo closed'";
    FILE* second = processPopen(probe.c_str(), "r", nullptr, nullptr);
    ASSERT_NE(second, nullptr);
    char line[64] = {};
    EXPECT_NE(fgets(line, sizeof line, second), nullptr);
    EXPECT_STREQ(line, "closed\n");
    FILE* third = processPopen("cat > third", "w", nullptr, nullptr);
    ASSERT_NE(third, nullptr);
    fputs("one", first);
    fputs("three", third);
    EXPECT_EQ(processPclose(first), 1); // would hang while the third command held its input
    EXPECT_EQ(readFile(path("first")), "one");
    // third is closed only after first, which is the order that would hang if third's command held
    // first's input.
    EXPECT_EQ(processPclose(third), 1);
    EXPECT_EQ(readFile(path("third")), "three");
    EXPECT_EQ(processPclose(second), 1);
}

TEST_F(Process, PopenKillEndsTheCommandButNotTheStream) {
    // The echo shows the command started, and exec makes the kill reach the sleeping process
    // itself.
    FILE* in = processPopen("sh -c 'echo started; exec sleep 600'", "r", nullptr, nullptr);
    ASSERT_NE(in, nullptr);
    char line[64] = {};
    ASSERT_NE(fgets(line, sizeof line, in), nullptr);
    processPopenKill(in);
    // Once the command is killed, reading reaches end of file instead of blocking.
    EXPECT_EQ(fgets(line, sizeof line, in), nullptr);
    EXPECT_TRUE(feof(in));
    EXPECT_EQ(processPclose(in), 1);
    processPopenKill(in); // no longer known: nothing happens
}

TEST_F(Process, PipeListKeepsStreamsApartInAnyCloseOrder) {
    std::vector<FILE*> streams;
    for (int i = 0; i < 5; i++) {
        const std::string command = "echo " + std::to_string(i);
        streams.push_back(processPopen(command.c_str(), "r", nullptr, nullptr));
        ASSERT_NE(streams.back(), nullptr);
    }
    // Streams are read and closed out of order. Each must still give its own line, and a second
    // close of each gives -1.
    for (int i : {2, 0, 4, 1, 3}) {
        char line[16] = {};
        EXPECT_NE(fgets(line, sizeof line, streams[i]), nullptr);
        EXPECT_EQ(std::string(line), std::to_string(i) + "\n");
        EXPECT_EQ(processPclose(streams[i]), 1);
        EXPECT_EQ(processPclose(streams[i]), -1);
    }
}

TEST_F(Process, ExitTextsCarryTheOutputAndAHint) {
    struct Case {
        int code;
        const char* command;
        const char* output;
        const char* want;
    } cases[] = {
        {127, "prog", "printf 'not found\\n'",
         "prog exited with code 127: not found  - make sure the external program is installed"},
        {126, "prog", "printf 'one\\ntwo\\n'",
         "prog exited with code 126: one two  - command invoked is not executable"},
        {130, "prog", "printf 'cut'", "prog exited with code 130: cu  - terminated by Control-C"},
        {1, "prog", "printf 'failed\\n'", "prog exited with code 1: failed "},
        {1, "prog", nullptr, "prog exited with code 1: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        // The null-output case passes no stream and expects only the prefix.
        FILE* stream = c.output ? processPopen(c.output, "r", nullptr, nullptr) : nullptr;
        EXPECT_EQ(text(processExitText(c.command, c.code, stream)), c.want);
        if (stream)
            processPclose(stream);
    }
    // Only the first 1,024 of 2,000 bytes are taken from the stream (and the text is cut at 1,023
    // characters).
    FILE* stream = processPopen("printf 'ab%.0s' $(seq 1000)", "r", nullptr, nullptr);
    ASSERT_NE(stream, nullptr);
    std::string pairs;
    for (int i = 0; i < 1000; i++)
        pairs += "ab";
    const std::string got = text(processExitText("p", 0, stream));
    const std::string prefix = "p exited with code 0: ";
    // The prefix is 22 characters, so 1023 - 22 = 1001 characters of the pairs follow it.
    EXPECT_EQ(got, prefix + pairs.substr(0, 1023 - prefix.size()));
    std::string rest;
    for (int c; (c = fgetc(stream)) != EOF;)
        rest += static_cast<char>(c);
    // Bytes 1024 to 1999, that is 976 bytes, must still be unread in the stream.
    EXPECT_EQ(rest, pairs.substr(1024));
    processPclose(stream);
}

} // namespace
