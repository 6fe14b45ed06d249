// Real X servers for tests: an Xvfb child on a free display number, and commands run against it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace xharness {

// Milliseconds a test waits for a server, a command or an event before it gives up; generous,
// since a loaded machine starts a server in seconds.
constexpr int kDefaultWaitMs = 30000;

// One Xvfb screen: width and height in pixels, depth in bits.
struct XvfbScreen {
    int width = 1024;
    int height = 768;
    int depth = 24;
};

// How to start Xvfb; -displayfd, -noreset and -nolisten tcp are always given. The with*
// setters chain: XvfbOptions().withScreen(640, 480).withXinerama().
struct XvfbOptions {
    std::vector<XvfbScreen> screens;             // none: Xvfb's own single screen
    bool xinerama = false;                       // +xinerama (this Xvfb puts every head at 0,0)
    std::vector<std::string> disabledExtensions; // each one as -extension NAME
    std::vector<std::string> extraArgs;          // appended as they stand
    int startTimeoutMs = kDefaultWaitMs;         // bound on the start, then ok() is false

    // Adds a screen (-screen N WxHxD).
    XvfbOptions& withScreen(int width, int height, int depth = 24) {
        screens.push_back({width, height, depth});
        return *this;
    }
    // Sets +xinerama.
    XvfbOptions& withXinerama() {
        xinerama = true;
        return *this;
    }
    // Adds -extension NAME.
    XvfbOptions& withoutExtension(const std::string& name) {
        disabledExtensions.push_back(name);
        return *this;
    }
    // Appends one argument as it stands.
    XvfbOptions& withArg(const std::string& arg) {
        extraArgs.push_back(arg);
        return *this;
    }
    // Bounds the start.
    XvfbOptions& withStartTimeoutMs(int ms) {
        startTimeoutMs = ms;
        return *this;
    }
};

// What a finished command left: its exit status and what it wrote.
struct CommandResult {
    bool started = false;  // found in PATH and forked (a failed exec exits with 127)
    bool timedOut = false; // killed after the time-out
    int exitStatus = -1;   // exit code; -1 when it did not exit normally
    std::string out;       // standard output
    std::string err;       // standard error
};

// Runs argv[0] (searched in PATH) with DISPLAY=display and no shell; waits at most timeoutMs,
// then kills it by its pid. An empty display leaves DISPLAY as it is.
CommandResult runCommand(const std::string& display, const std::vector<std::string>& argv,
                         int timeoutMs = kDefaultWaitMs);

// An Xvfb child process, serving by the time the constructor returns (or ok() is false).
// The destructor ends exactly this pid: SIGTERM, SIGKILL after a grace period, then waitpid.
// The server is tied to the creating thread (it gets SIGTERM when that thread ends).
class XvfbServer {
  public:
    explicit XvfbServer(const XvfbOptions& options = {});
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // True when the server answered -displayfd and accepted a connection.
    bool ok() const { return error_.empty(); }
    // Why the start failed (with the tail of Xvfb's own output); empty when ok().
    const std::string& error() const { return error_; }
    // ":N", the name to give XOpenDisplay.
    const std::string& displayName() const { return name_; }
    // N of ":N"; -1 before the server answered.
    int displayNumber() const { return number_; }
    // The Xvfb process id; stays valid (and reaped) after a failed start.
    pid_t pid() const { return pid_; }
    // runCommand against this server.
    CommandResult run(const std::vector<std::string>& argv, int timeoutMs = kDefaultWaitMs) const;
    // setxkbmap -layout LAYOUT on this server; true when it exited with 0.
    bool setKeyboardLayout(const std::string& layout) const;

  private:
    friend std::vector<std::unique_ptr<XvfbServer>>
    startXvfbServers(const std::vector<XvfbOptions>& options);
    struct Launched {};
    // Only launches: awaitReady() finishes the start.
    XvfbServer(const XvfbOptions& options, Launched);
    void launch(const XvfbOptions& options);
    void awaitReady();
    void waitForAnswer();
    void stop();
    std::string outputTail() const;

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int readyFd_ = -1; // the -displayfd pipe's end until the answer came
    std::chrono::steady_clock::time_point deadline_;
    int startTimeoutMs_ = 0;
    int logFd_ = -1; // Xvfb's stdout and stderr, an unlinked temporary file
    bool reaped_ = false;
    int number_ = -1;
    std::string name_;
    std::string error_;
};

// One server per element of options, all launched before any is waited for: several servers are
// ready in about the time one takes. Each is started, or its ok() is false and error() says why.
std::vector<std::unique_ptr<XvfbServer>> startXvfbServers(const std::vector<XvfbOptions>& options);

} // namespace xharness
