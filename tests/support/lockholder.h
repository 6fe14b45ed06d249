// Another client that holds the lock between instances on a display, in a child process of its
// own, and echoes our pings, as a living instance does; or one that never reads, as when hung.
#pragma once

#include <X11/Xlib.h>

#include <sys/types.h>

#include <functional>
#include <string>

namespace testsupport {

// What the holder does once it holds the lock.
struct LockHolderOptions {
    // Echoes every ping (a ClientMessage of type POINT, sent back to the window in its first
    // word); false: never reads its connection.
    bool echoes = true;
    // Its window carries the lock's property (an empty text), as an instance's does.
    bool property = false;
    // After that many echoes (-1: never) it runs beforeLettingGo in the child, lets go of the
    // lock and waits to be ended.
    int echoesBeforeLettingGo = -1;
    std::function<void()> beforeLettingGo;
    // How long the start waits for the child to hold the lock.
    int readySeconds = 10;
};

class LockHolder {
  public:
    // Starts the child on display; ok() once it holds the lock.
    LockHolder(const std::string& display, const LockHolderOptions& options);
    explicit LockHolder(const std::string& display) : LockHolder(display, LockHolderOptions{}) {}
    // Ends the child (its connection's end frees the lock unannounced).
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool ok() const { return ok_; }
    void end();
    // Whether the child still runs.
    bool alive() const;
    // Whether the holder's window still exists, as display sees it: it goes with its client's
    // connection.
    bool windowExists(Display* display) const;
    // How many pings it has echoed so far (each told the moment it went back).
    int echoes();

  private:
    pid_t pid_ = -1;
    Window window_ = None;
    bool ok_ = false;
    // The child writes a byte here per echo.
    int echoed_ = -1;
    int echoCount_ = 0;
};

} // namespace testsupport
