// Another client holding the lock between instances, in a child process.
#include "support/lockholder.h"

#include "xharness/observer.h"

#include <X11/Xatom.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

// Runs only in the forked child and never returns: every way out is _exit, so the parent's exit
// handlers and the test framework never run here. Exit codes: 10 without a display, 11 when it
// does not own the lock or cannot report its window, 3 when the connection is lost.
[[noreturn]] void holdLock(const std::string& name, const LockHolderOptions& options, int ready,
                           int echoedPipe) {
    Display* display = XOpenDisplay(name.c_str());
    if (display == nullptr)
        _exit(10);
    // Its connection may be killed by the program; the child ends without exit handlers.
    XSetIOErrorHandler([](Display*) -> int { _exit(3); });
    Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, InputOnly,
                                  CopyFromParent, 0, nullptr);
    Atom lock = XInternAtom(display, "_VARNOBEAM_LOCK", False);
    if (options.property)
        XChangeProperty(display, window, lock, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(""), 1);
    XSetSelectionOwner(display, lock, window, CurrentTime);
    XSync(display, False);
    // Ownership is checked after the round trip because another client may already hold the lock;
    // the window sent on ready is what the parent stores in window_.
    if (XGetSelectionOwner(display, lock) != window ||
        write(ready, &window, sizeof window) != sizeof window)
        _exit(11);
    // One that does not echo never reads, as when hung.
    while (!options.echoes)
        pause();
    // A negative count loops forever; zero lets go at once without reading anything.
    for (int echoed = 0;
         options.echoesBeforeLettingGo < 0 || echoed < options.echoesBeforeLettingGo;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != ClientMessage || event.xclient.message_type != XA_POINT)
            continue;
        // The ping goes back unchanged except for its window, which becomes the one named in its
        // first word.
        event.xclient.window = static_cast<Window>(event.xclient.data.l[0]);
        XSendEvent(display, event.xclient.window, False, 0, &event);
        XFlush(display);
        echoed++;
        // Told without ever blocking: a full pipe only loses the count.
        const char byte = 1;
        const ssize_t told = write(echoedPipe, &byte, 1);
        (void)told;
    }
    if (options.beforeLettingGo)
        options.beforeLettingGo();
    // The child lets go and stays alive, so a test sees the lock free while the holder's
    // connection and window remain; end kills it later.
    XSetSelectionOwner(display, lock, None, CurrentTime);
    XSync(display, False);
    for (;;)
        pause();
}

} // namespace

LockHolder::LockHolder(const std::string& display, const LockHolderOptions& options) {
    int ready[2];
    int echoed[2];
    // On either pipe failure pid_ stays -1 and ok_ false, so the destructor only closes what was
    // opened.
    if (pipe(ready) != 0)
        return;
    if (pipe2(echoed, O_NONBLOCK) != 0) {
        close(ready[0]);
        close(ready[1]);
        return;
    }
    // When fork fails pid_ is -1, and ok_ below is false without polling.
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        close(echoed[0]);
        holdLock(display, options, ready[1], echoed[1]);
    }
    // The parent closes the write ends, so a child that dies before writing gives poll a hang-up
    // and read 0 bytes, which also makes ok_ false.
    close(ready[1]);
    close(echoed[1]);
    echoed_ = echoed[0];
    pollfd wait{ready[0], POLLIN, 0};
    // Waits at most readySeconds * 1000 ms (10 s by default); a short read of the window id fails
    // the start.
    ok_ = pid_ > 0 && poll(&wait, 1, options.readySeconds * 1000) == 1 &&
          read(ready[0], &window_, sizeof window_) == sizeof window_;
    close(ready[0]);
}

LockHolder::~LockHolder() {
    end();
    if (echoed_ >= 0)
        close(echoed_);
}

int LockHolder::echoes() {
    char bytes[256];
    // The pipe is nonblocking, so the loop stops once it is empty; each byte is one echo, summed
    // across calls in echoCount_.
    for (ssize_t n; echoed_ >= 0 && (n = read(echoed_, bytes, sizeof bytes)) > 0;)
        echoCount_ += static_cast<int>(n);
    return echoCount_;
}

void LockHolder::end() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        // Setting pid_ to -1 makes a second end do nothing and alive answer false.
        pid_ = -1;
    }
}

bool LockHolder::alive() const {
    // WNOHANG returns 0 while the child runs; once it has been reaped, waitpid fails and the
    // answer stays false.
    return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
}

bool LockHolder::windowExists(Display* display) const {
    // A missing window raises BadWindow; it is ignored, and XGetWindowAttributes then returns 0.
    xharness::IgnoredXErrors ignored(display);
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window_, &attributes) != 0;
}

} // namespace testsupport
