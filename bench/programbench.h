// What the benchmarks of the installed program share: the CPU time and memory of a process read
// from /proc, the shared CPU the program and its references run on, waits on a condition, the
// input claim as another client sees it, the installed program started through its wrapper with
// S east of M, the least relay beside it, and crossings to S and home timed.
#pragma once

#include "benchutil.h"

#include "support/installbuild.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

// Calls each with the /proc directory and the id of every thread of the process; false when its
// threads cannot be listed.
inline bool forEachThread(pid_t pid,
                          const std::function<void(const std::string& dir, pid_t tid)>& each) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(dir.c_str());
    if (tasks == nullptr)
        return false;
    while (dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.')
            each(dir + "/" + entry->d_name, static_cast<pid_t>(atoi(entry->d_name)));
    closedir(tasks);
    return true;
}

// CPU time of every thread of the process so far, in nanoseconds (the scheduler's own count).
inline long long cpuNs(pid_t pid) {
    long long sum = 0;
    const bool listed = forEachThread(pid, [&](const std::string& dir, pid_t) {
        std::ifstream in(dir + "/schedstat");
        long long ns = 0;
        if (in >> ns)
            sum += ns;
    });
    return listed ? sum : -1;
}

// Voluntary context switches of every thread of the process so far (each a wait that ended:
// a wake-up); -1 when its threads cannot be listed.
inline long long wakeUps(pid_t pid) {
    long long sum = 0;
    const bool listed = forEachThread(pid, [&](const std::string& dir, pid_t) {
        std::ifstream in(dir + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                sum += atoll(line.c_str() + strlen("voluntary_ctxt_switches:"));
    });
    return listed ? sum : -1;
}

// The program and its references (the least relay, the bare poll) run on one CPU, the same for
// all: a core that is slower or more often taken by the machine falls on both sides of a ratio.
// -1 with a single CPU.
inline int sharedCpu = -1;

inline void chooseSharedCpu() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2)
        return;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && sharedCpu < 0; cpu--)
        if (CPU_ISSET(cpu, &allowed))
            sharedCpu = cpu;
}

// Every thread of the process onto the shared CPU.
inline void pinToSharedCpu(pid_t pid) {
    if (sharedCpu < 0)
        return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sharedCpu, &one);
    forEachThread(pid,
                  [&](const std::string&, pid_t tid) { sched_setaffinity(tid, sizeof one, &one); });
}

// The optional counts of a benchmark's command line: argv[1] onwards into *values[i], each from 1
// to limits[i]; false for more arguments than values or one that is no such number.
inline bool readCountArguments(int argc, char** argv, int* const* values, const int* limits,
                               int count) {
    if (argc - 1 > count)
        return false;
    for (int i = 1; i < argc; i++) {
        char* end = nullptr;
        long value = strtol(argv[i], &end, 10);
        if (end == argv[i] || *end || value < 1 || value > limits[i - 1])
            return false;
        *values[i - 1] = static_cast<int>(value);
    }
    return true;
}

// Polls until check holds or ms pass.
inline bool waitFor(const std::function<bool()>& check, int ms = 20000) {
    const long long end = nowNs() + ms * 1000000LL;
    while (!check()) {
        if (nowNs() > end)
            return false;
        usleep(2000);
    }
    return true;
}

inline bool claimed(Display* display) {
    return XGetSelectionOwner(display, XInternAtom(display, "_VARNOBEAM_IN", False)) != None;
}

// A temporary directory of the benchmark's, removed with everything in it at the end, with the
// running build installed into its prefix/ (the reason printed when it cannot be).
class InstalledPrefix {
  public:
    explicit InstalledPrefix(const char* bench) {
        std::string name = std::string("/tmp/") + bench + ".XXXXXX";
        if (mkdtemp(name.data()) == nullptr) {
            fprintf(stderr, "%s: mkdtemp: %s\n", bench, strerror(errno));
            return;
        }
        dir_ = name;
        std::string installLog;
        if (!testsupport::installBuild(prefix(), &installLog)) {
            fprintf(stderr, "%s: the install failed:\n%s\n", bench, installLog.c_str());
            return;
        }
        ok_ = true;
    }
    ~InstalledPrefix() {
        if (dir_.empty())
            return;
        std::error_code error;
        std::filesystem::remove_all(dir_, error);
    }
    InstalledPrefix(const InstalledPrefix&) = delete;
    InstalledPrefix& operator=(const InstalledPrefix&) = delete;
    bool ok() const { return ok_; }
    const std::string& dir() const { return dir_; }
    std::string prefix() const { return dir_ + "/prefix"; }

  private:
    std::string dir_;
    bool ok_ = false;
};

// Says what went wrong and what the program logged at logPath; returns 1, the exit status.
inline int programFailed(const char* bench, const std::string& logPath, const char* what) {
    std::ifstream in(logPath);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fprintf(stderr, "%s: %s; the program logged:\n%s\n", bench, what, log.c_str());
    return 1;
}

// The installed program, started through its wrapper; ended by its process id.
class Program {
  public:
    Program(const std::string& prefix, const std::string& display,
            const std::vector<std::string>& words, const std::string& logPath) {
        const std::string wrapper = prefix + "/bin/varnobeam";
        std::vector<char*> argv{const_cast<char*>(wrapper.c_str())};
        for (const std::string& word : words)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> env{"PATH=/usr/bin:/bin", "DISPLAY=" + display,
                                     "XAUTHORITY=/dev/null"};
        if (const char* home = getenv("HOME"))
            env.push_back(std::string("HOME=") + home);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        if (posix_spawn(&pid_, wrapper.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 500; i++) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                return;
            usleep(10000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    // The caller reaped it: the destructor leaves the id alone.
    void reaped() { pid_ = -1; }

  private:
    pid_t pid_ = -1;
};

// A field of /proc/PID/status in kB ("VmRSS", "VmHWM"); -1 when it cannot be read.
inline long statusKb(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field + ":", 0) != 0)
            continue;
        std::istringstream values(line.substr(field.size() + 1));
        long kb = -1;
        values >> kb;
        return kb;
    }
    return -1;
}

// The least relay (least_relay.cpp), a client of M and S: for every MotionNotify on M's root, the
// same relative motion on S, flushed; nothing else. It relays only while *relaying is set (a page
// shared with it), so that the moves between rounds stay on M. Only while control is home does M's
// root see the motion: the program's input window takes it while control is on S. Started relaying
// or not; ready once both its connections are open, waited for at once or by waitReady.
class LeastRelay {
  public:
    LeastRelay(const char* path, const std::string& master, const std::string& other,
               bool relaying = false, bool wait = true) {
        const int page = memfd_create("least-relay", MFD_CLOEXEC);
        if (page < 0 || ftruncate(page, sizeof(int)) != 0)
            return;
        void* shared = mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED, page, 0);
        if (shared == MAP_FAILED) {
            close(page);
            return;
        }
        relaying_ = static_cast<volatile int*>(shared);
        *relaying_ = relaying ? 1 : 0;
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) {
            close(page);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, page, 3);
        posix_spawn_file_actions_adddup2(&actions, ready[1], 4);
        char* argv[] = {const_cast<char*>(path), const_cast<char*>(master.c_str()),
                        const_cast<char*>(other.c_str()), nullptr};
        if (posix_spawn(&pid_, path, &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(page);
        close(ready[1]);
        ready_ = ready[0];
        if (wait)
            waitReady();
    }
    // False when it did not start.
    bool waitReady() {
        if (ready_ < 0)
            return ok_;
        char byte = 0;
        ok_ = pid_ > 0 && read(ready_, &byte, 1) == 1;
        if (ok_)
            pinToSharedCpu(pid_);
        close(ready_);
        ready_ = -1;
        return ok_;
    }
    ~LeastRelay() {
        if (ready_ >= 0)
            close(ready_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (relaying_ != nullptr)
            munmap(const_cast<int*>(relaying_), sizeof(int));
    }
    LeastRelay(const LeastRelay&) = delete;
    LeastRelay& operator=(const LeastRelay&) = delete;
    bool ok() const { return ok_; }
    pid_t pid() const { return pid_; }
    void relay(bool on) { *relaying_ = on ? 1 : 0; }

  private:
    pid_t pid_ = -1;
    volatile int* relaying_ = nullptr;
    int ready_ = -1;
    bool ok_ = false;
};

// The program's words: S east of M, input on entering.
inline std::vector<std::string> programWords(const std::string& remote, const std::string& master) {
    return {"gui",  "off",     "server", remote, "control", "input",
            "mode", "onEnter", "screen", "0",    "eastOf",  master + ".0"};
}

// How the pointer reaches M's east edge: by XTEST motion (a device moves), or by another
// client's warp (none does), as window managers and pointer tools move it.
enum class Reach { MOTION, WARP };

// One crossing from M's middle at row to its east edge: the time from the injecting call to the
// first event on S, in microseconds, once S is claimed too; -1 when either did not come within
// boundNs.
inline double timedCrossing(Display* master, Display* remote, ObserverWindow* observer, int row,
                            long long boundNs, long long* arrivedNs = nullptr,
                            Reach reach = Reach::MOTION) {
    XTestFakeMotionEvent(master, 0, DisplayWidth(master, 0) / 2, row, 0);
    XSync(master, False);
    usleep(120000); // more than two polls at rest
    observer->drain();
    const long long start = nowNs();
    if (reach == Reach::WARP)
        XWarpPointer(master, None, RootWindow(master, 0), 0, 0, 0, 0, DisplayWidth(master, 0) - 1,
                     row);
    else
        XTestFakeMotionEvent(master, 0, DisplayWidth(master, 0) - 1, row, 0);
    XFlush(master);
    long long arrived = 0;
    const int fd = ConnectionNumber(observer->display());
    while (arrived == 0 && nowNs() - start < boundNs) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 10);
        while (XPending(observer->display()) > 0) {
            XEvent event;
            XNextEvent(observer->display(), &event);
            if (arrived == 0 && (event.type == MotionNotify || event.type == EnterNotify))
                arrived = nowNs();
        }
    }
    if (arrived == 0 || !waitFor([&] { return claimed(remote); }, int(boundNs / 1000000)))
        return -1;
    if (arrivedNs != nullptr)
        *arrivedNs = arrived;
    return static_cast<double>(arrived - start) / 1000.0;
}

// Control home from S: S's pointer past its west edge by the master's relative motion; false when
// the program did not give S up within boundMs.
inline bool crossHome(Display* master, Display* remote, int boundMs) {
    usleep(50000);
    int x = 0, y = 0;
    pointerOf(remote, &x, &y);
    XTestFakeRelativeMotionEvent(master, -(x + 10), 0, 0);
    XSync(master, False);
    return waitFor([&] { return !claimed(remote); }, boundMs);
}
