// Starting and ending Xvfb children, and running X commands against them, without a shell.
#include "xharness/xvfb.h"

#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#ifndef CLOSE_RANGE_CLOEXEC
// Defined only when the system headers lack it, so that spawn's close_range call marks descriptors
// close-on-exec instead of closing them.
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

// The process environment that environmentWith copies into each child's environment.
extern char** environ;

namespace xharness {
namespace {

// How long stop() lets Xvfb exit after SIGTERM before endChild sends SIGKILL.
constexpr int kGraceMs = 5000; // SIGTERM to SIGKILL

using Clock = std::chrono::steady_clock;

// Clamped at 0, so a passed deadline makes poll return at once instead of being handed a negative,
// unbounded time-out.
int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Sets fd to -1 after closing it, so later calls on the same variable, as runCommand and stop
// make, do nothing.
void closeFd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// The executable for name: itself when it holds a slash, else the first match in PATH.
std::string findExecutable(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // Runs while start <= size, so a trailing colon yields a last, empty entry; empty entries mean
    // the current directory. For PATH "/bin:" the candidates are /bin/NAME, then ./NAME.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    // Empty means no executable was found; both callers report it as not found in PATH.
    return {};
}

// The pointers point into the strings' own buffers and end with the nullptr that execve needs.
// They stay valid only while strings lives unchanged, as spawn's by-value argv and env do until
// execve.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) {
        result.push_back(s.data());
    }
    result.push_back(nullptr);
    return result;
}

// Child standard streams and the one descriptor it keeps beyond them (-1: none).
struct ChildFds {
    // A field left at -1 leaves the child's stream as inherited. keep is the one descriptor above
    // 2 that survives execve.
    int in = -1;
    int out = -1;
    int err = -1;
    int keep = -1;
};

// fork + execve; everything the child touches is prepared before the fork, so the child only
// makes async-signal-safe calls. The child dies with the forking thread (deathSignal).
pid_t spawn(const std::string& path, std::vector<std::string> argv, std::vector<std::string> env,
            const ChildFds& fds, int deathSignal) {
    // Built before fork, because allocating in the child of a multi-threaded process is not
    // async-signal-safe.
    std::vector<char*> argp = pointers(argv);
    std::vector<char*> envp = pointers(env);
    // Recorded before fork, so the child can tell whether the parent died before PR_SET_PDEATHSIG
    // took effect.
    pid_t parent = getpid();
    pid_t pid = fork();
    // The parent returns here with the child's pid, or with -1 when fork failed, which callers
    // check as pid < 0.
    if (pid != 0) {
        return pid;
    }
    // The signal mask and ignored dispositions survive execve, so the child unblocks every signal
    // and restores the defaults for signals the test process may have changed.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGCHLD, SIGHUP}) {
        sigaction(sig, &dfl, nullptr);
    }
    prctl(PR_SET_PDEATHSIG, deathSignal);
    // If the parent already ended between fork and prctl, the death signal would never come, so
    // the child quits.
    if (getppid() != parent) {
        _exit(127);
    }
    // dup2 clears close-on-exec on 0-2, so these streams survive execve even though the pipe ends
    // were opened O_CLOEXEC.
    if ((fds.in >= 0 && dup2(fds.in, 0) < 0) || (fds.out >= 0 && dup2(fds.out, 1) < 0) ||
        (fds.err >= 0 && dup2(fds.err, 2) < 0)) {
        _exit(127);
    }
    // Nothing of the test process leaks into the child but the streams and the kept descriptor.
    syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    // close_range also marked keep close-on-exec. Clearing its flags keeps it open under the same
    // number that launch put after -displayfd.
    if (fds.keep >= 0) {
        fcntl(fds.keep, F_SETFD, 0);
    }
    execve(path.c_str(), argp.data(), envp.data());
    _exit(127);
}

// Returns -1 where pidfd_open is unavailable; waitExited then falls back to polling waitid.
int openPidfd(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// Waits until the child exited (it stays unreaped); false at the deadline.
bool waitExited(pid_t pid, int pidfd, Clock::time_point deadline) {
    // Retries poll on EINTR. Any other poll error leaves this loop for the waitid loop below.
    if (pidfd >= 0) {
        for (;;) {
            pollfd p{pidfd, POLLIN, 0};
            int n = poll(&p, 1, remainingMs(deadline));
            if (n > 0) {
                return true;
            }
            if (n == 0) {
                return false;
            }
            if (errno != EINTR) {
                break;
            }
        }
    }
    // Without pidfd (old kernel or seccomp): look without reaping, at short intervals.
    for (;;) {
        siginfo_t info{};
        // WNOWAIT leaves the child unreaped so that reap still gets its status. WNOHANG returns at
        // once with si_pid 0 while the child runs.
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            return true; // ECHILD: gone already
        }
        if (info.si_pid == pid) {
            return true;
        }
        if (remainingMs(deadline) == 0) {
            return false;
        }
        timespec pause{0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

// Reaps the child; returns its wait status, or -1 when someone else reaped it.
int reap(pid_t pid) {
    int status = 0;
    // Retries only on EINTR. Other errors, such as ECHILD, give -1, which statusText prints as an
    // unknown status.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return status;
}

// Ends the child by its pid: the signal, then SIGKILL after the grace period; reaps it.
int endChild(pid_t pid, int pidfd, int signal, int graceMs) {
    kill(pid, signal);
    // With SIGKILL there is no grace wait; reap then blocks until the kernel has ended the child.
    if (signal != SIGKILL &&
        !waitExited(pid, pidfd, Clock::now() + std::chrono::milliseconds(graceMs))) {
        kill(pid, SIGKILL);
    }
    return reap(pid);
}

// Copies environ. A non-empty display drops every DISPLAY= entry and appends one, so ":3" gives
// DISPLAY=:3. An empty display copies environ unchanged.
std::vector<std::string> environmentWith(const std::string& display) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        if (display.empty() || strncmp(*e, "DISPLAY=", 8) != 0) {
            env.emplace_back(*e);
        }
    }
    if (!display.empty()) {
        env.push_back("DISPLAY=" + display);
    }
    return env;
}

// Moves a descriptor above 0-2, so that the child's dup2 onto its standard streams cannot
// overwrite it (a test run may start with standard input closed).
int aboveStdio(int fd) {
    if (fd < 0 || fd > 2) {
        return fd;
    }
    // Gives the lowest free number >= 3 and keeps close-on-exec. On failure it returns -1 while
    // the original is closed anyway.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

bool pipeAboveStdio(int fds[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    fds[0] = aboveStdio(fds[0]);
    fds[1] = aboveStdio(fds[1]);
    // On any failure both ends are closed, so false leaves no descriptor open.
    if (fds[0] < 0 || fds[1] < 0) {
        if (fds[0] >= 0) {
            close(fds[0]);
        }
        if (fds[1] >= 0) {
            close(fds[1]);
        }
        return false;
    }
    return true;
}

int openDevNull() {
    // A -1 result leaves the child with the standard input it inherited.
    return aboveStdio(open("/dev/null", O_RDONLY | O_CLOEXEC));
}

// For example, exit(2) gives "exit status 2", and reap's -1 gives "an unknown status".
std::string statusText(int status) {
    char text[64];
    if (status < 0) {
        snprintf(text, sizeof text, "an unknown status");
    } else if (WIFEXITED(status)) {
        snprintf(text, sizeof text, "exit status %d", WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        snprintf(text, sizeof text, "signal %d", WTERMSIG(status));
    } else {
        snprintf(text, sizeof text, "wait status %d", status);
    }
    return text;
}

} // namespace

CommandResult runCommand(const std::string& display, const std::vector<std::string>& argv,
                         int timeoutMs) {
    CommandResult result;
    if (argv.empty()) {
        result.err = "no command";
        return result;
    }
    // Only the execve path is resolved; argv[0] goes to the child as written.
    std::string path = findExecutable(argv[0]);
    if (path.empty()) {
        result.err = argv[0] + ": not found in PATH";
        return result;
    }
    int outPipe[2];
    int errPipe[2];
    if (!pipeAboveStdio(outPipe)) {
        result.err = "pipe failed";
        return result;
    }
    if (!pipeAboveStdio(errPipe)) {
        close(outPipe[0]);
        close(outPipe[1]);
        result.err = "pipe failed";
        return result;
    }
    int devNull = openDevNull();
    // Set before the fork, so one time-out covers both reading the output and waiting for the
    // exit.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // SIGKILL as the death signal: the command dies at once if the calling thread ends.
    pid_t pid = spawn(path, argv, environmentWith(display),
                      ChildFds{devNull, outPipe[1], errPipe[1], -1}, SIGKILL);
    closeFd(devNull);
    // The parent must drop its write ends; otherwise it still holds a writer and the reads below
    // never see EOF.
    closeFd(outPipe[1]);
    closeFd(errPipe[1]);
    if (pid < 0) {
        closeFd(outPipe[0]);
        closeFd(errPipe[0]);
        result.err = "fork failed";
        return result;
    }
    result.started = true;
    int pidfd = openPidfd(pid);

    // Both pipes are drained together, so a command that fills one pipe does not block while the
    // other is read. A reader is closed on EOF or on a read error other than EINTR, and poll skips
    // negative descriptors.
    int readers[2] = {outPipe[0], errPipe[0]};
    std::string* sinks[2] = {&result.out, &result.err};
    while (readers[0] >= 0 || readers[1] >= 0) {
        pollfd p[2] = {{readers[0], POLLIN, 0}, {readers[1], POLLIN, 0}};
        int n = poll(p, 2, remainingMs(deadline));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // n == 0 is the deadline; a poll error other than EINTR also ends the reading.
        if (n <= 0) {
            break; // the deadline
        }
        for (int i = 0; i < 2; ++i) {
            if (readers[i] >= 0 && (p[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buf[4096];
                ssize_t got = read(readers[i], buf, sizeof buf);
                if (got > 0) {
                    sinks[i]->append(buf, static_cast<size_t>(got));
                } else if (got == 0 || errno != EINTR) {
                    closeFd(readers[i]);
                }
            }
        }
    }
    closeFd(readers[0]);
    closeFd(readers[1]);
    int status;
    // Shares the deadline with the reading. A command still running then gets timedOut and is
    // killed and reaped at once.
    if (waitExited(pid, pidfd, deadline)) {
        status = reap(pid);
    } else {
        result.timedOut = true;
        status = endChild(pid, pidfd, SIGKILL, 0);
    }
    closeFd(pidfd);
    // exitStatus stays -1 for a signal death or an unknown status.
    if (status >= 0 && WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    }
    return result;
}

XvfbServer::XvfbServer(const XvfbOptions& options) {
    launch(options);
    awaitReady();
}

XvfbServer::XvfbServer(const XvfbOptions& options, Launched) {
    launch(options);
}

// All servers are launched before any is awaited, so their start-ups overlap. Each awaitReady uses
// the deadline set in its own launch.
std::vector<std::unique_ptr<XvfbServer>> startXvfbServers(const std::vector<XvfbOptions>& options) {
    std::vector<std::unique_ptr<XvfbServer>> servers;
    for (const XvfbOptions& each : options) {
        servers.push_back(
            std::unique_ptr<XvfbServer>(new XvfbServer(each, XvfbServer::Launched{})));
    }
    for (auto& server : servers) {
        server->awaitReady();
    }
    return servers;
}

XvfbServer::~XvfbServer() {
    // stop can run more than once: reaped_ and closeFd make repeated calls do nothing more.
    stop();
}

void XvfbServer::launch(const XvfbOptions& options) {
    std::string path = findExecutable("Xvfb");
    if (path.empty()) {
        error_ = "Xvfb not found in PATH";
        return;
    }
    const char* tmp = getenv("TMPDIR");
    std::string logName = std::string(tmp && *tmp ? tmp : "/tmp") + "/xvfb-log-XXXXXX";
    // mkostemp fills in the XXXXXX, so the error below shows the pattern only when creation
    // failed.
    int log = mkostemp(logName.data(), O_CLOEXEC);
    if (log >= 0) {
        // Once unlinked, the file disappears when logFd_ is closed.
        unlink(logName.c_str()); // read through the descriptor only
    }
    logFd_ = aboveStdio(log);
    if (logFd_ < 0) {
        error_ = "cannot create a log file like " + logName;
        return;
    }

    int ready[2];
    if (!pipeAboveStdio(ready)) {
        error_ = "pipe failed";
        return;
    }
    // Without GLX: nothing here draws through OpenGL, and its start-up (the software renderer)
    // costs more than the rest of the server's start.
    std::vector<std::string> argv = {"Xvfb",       "-displayfd", std::to_string(ready[1]),
                                     "-noreset",   "-nolisten",  "tcp",
                                     "-extension", "GLX"};
    // Screens are numbered from 0 in insertion order; withScreen(640, 480) gives -screen 0
    // 640x480x24.
    for (size_t i = 0; i < options.screens.size(); ++i) {
        const XvfbScreen& s = options.screens[i];
        argv.insert(argv.end(), {"-screen", std::to_string(i),
                                 std::to_string(s.width) + "x" + std::to_string(s.height) + "x" +
                                     std::to_string(s.depth)});
    }
    if (options.xinerama) {
        argv.push_back("+xinerama");
    }
    for (const auto& name : options.disabledExtensions) {
        argv.insert(argv.end(), {"-extension", name});
    }
    // extraArgs come last.
    argv.insert(argv.end(), options.extraArgs.begin(), options.extraArgs.end());

    // The start time-out counts from launch, even when awaitReady is called later by
    // startXvfbServers.
    deadline_ = Clock::now() + std::chrono::milliseconds(options.startTimeoutMs);
    startTimeoutMs_ = options.startTimeoutMs;
    int devNull = openDevNull();
    // Xvfb's stdout and stderr both go into the log. ready[1] is kept open in the child at its
    // number, for -displayfd.
    pid_ = spawn(path, argv, environmentWith(""), ChildFds{devNull, logFd_, logFd_, ready[1]},
                 SIGTERM);
    closeFd(devNull);
    // With the parent's write end closed, EOF on ready[0] means the child closed its end or ended.
    close(ready[1]);
    if (pid_ < 0) {
        close(ready[0]);
        error_ = "fork failed";
        return;
    }
    pidfd_ = openPidfd(pid_);
    readyFd_ = ready[0];
}

// Waits only if launch succeeded. readyFd_ is closed either way, and a failure stops the child and
// is printed to stderr.
void XvfbServer::awaitReady() {
    if (error_.empty()) {
        waitForAnswer();
    }
    closeFd(readyFd_);
    if (!error_.empty()) {
        stop();
        fprintf(stderr, "XvfbServer: %s\n", error_.c_str());
    }
}

void XvfbServer::waitForAnswer() {
    // Watches the pipe and the pidfd together, so an Xvfb that crashes is noticed before the
    // deadline. Without a pidfd only the pipe is polled.
    const int ready = readyFd_;
    const Clock::time_point deadline = deadline_;
    // Xvfb writes "N\n" to the descriptor once it listens.
    std::string answer;
    bool exited = false;
    while (answer.find('\n') == std::string::npos) {
        pollfd p[2] = {{ready, POLLIN, 0}, {pidfd_, POLLIN, 0}};
        int n = poll(p, pidfd_ >= 0 ? 2 : 1, remainingMs(deadline));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[32];
            ssize_t got = read(ready, buf, sizeof buf);
            if (got > 0) {
                answer.append(buf, static_cast<size_t>(got));
                continue;
            }
            if (got < 0 && errno == EINTR) {
                continue;
            }
            exited = true; // EOF: the child closed the descriptor or ended
            break;
        }
        // Checked after the pipe, so pending data is read before the exit is taken as final.
        if (pidfd_ >= 0 && (p[1].revents & POLLIN)) {
            exited = true;
            break;
        }
    }
    if (answer.find('\n') == std::string::npos) {
        if (exited) {
            int status = -1;
            // If the child has not exited by the deadline, status stays -1 and reaped_ stays
            // false, so stop() still kills it.
            if (waitExited(pid_, pidfd_, deadline)) {
                status = reap(pid_);
                reaped_ = true;
            }
            error_ = "Xvfb ended before it was ready (" + statusText(status) + ")";
        } else {
            error_ =
                "Xvfb did not answer -displayfd within " + std::to_string(startTimeoutMs_) + " ms";
        }
        error_ += outputTail();
        return;
    }
    // atoi stops at the newline: "5\n" gives 5 and the name ":5".
    number_ = atoi(answer.c_str());
    name_ = ":" + std::to_string(number_);

    // The connection checks that the server accepts clients, not only that it picked a number.
    Display* probe = XOpenDisplay(name_.c_str());
    if (!probe) {
        error_ = "Xvfb answered " + name_ + " but XOpenDisplay failed" + outputTail();
        return;
    }
    XCloseDisplay(probe);
}

void XvfbServer::stop() {
    // pid_ stays -1 when launch failed before the fork. reaped_ keeps stop from signalling a pid
    // it has already reaped.
    if (pid_ > 0 && !reaped_) {
        endChild(pid_, pidfd_, SIGTERM, kGraceMs);
        reaped_ = true;
    }
    closeFd(pidfd_);
    closeFd(logFd_);
}

std::string XvfbServer::outputTail() const {
    if (logFd_ < 0) {
        return {};
    }
    struct stat st {};
    if (fstat(logFd_, &st) != 0 || st.st_size == 0) {
        return {};
    }
    // Reads at most the last 800 bytes: a 1000-byte log gives bytes 200 to 999. pread leaves the
    // file offset that Xvfb's writes share untouched.
    off_t from = st.st_size > 800 ? st.st_size - 800 : 0;
    std::string text(static_cast<size_t>(st.st_size - from), '\0');
    ssize_t got = pread(logFd_, text.data(), text.size(), from);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return "; Xvfb said:\n" + text;
}

CommandResult XvfbServer::run(const std::vector<std::string>& argv, int timeoutMs) const {
    // Before the server answered, name_ is empty, so DISPLAY is left as it is.
    return runCommand(name_, argv, timeoutMs);
}

bool XvfbServer::setKeyboardLayout(const std::string& layout) const {
    CommandResult r = run({"setxkbmap", "-layout", layout});
    // exitStatus is also -1 when the command was not found, was killed or timed out.
    if (r.exitStatus != 0) {
        fprintf(stderr, "XvfbServer: setxkbmap -layout %s failed: %s\n", layout.c_str(),
                r.err.c_str());
    }
    return r.exitStatus == 0;
}

} // namespace xharness
