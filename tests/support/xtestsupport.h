// Support shared by the X test programs: their environment, log recording, a watchdog, library
// connections (with an observer beside them, also as a fixture), name-only display records,
// captured output and X error counting.
// Brings in <X11/Xlib.h>: include it after the harness headers, whose None Xlib's macro breaks.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/errortext.h"
#include "runtime/logging.h"
#include "support/tempdir.h"
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <X11/Xlib.h>

namespace testsupport {

// The test program's temporary directory, made by Environment (empty before and after).
extern std::string tempDir;

// Makes the temporary directory (removed with its files at the end), points XAUTHORITY at a file
// missing there so that no cookie of the user's reaches the servers of the tests, and
// XCURSOR_PATH at a missing directory so that font cursors are the server's glyphs, not an
// installed theme's; and starts the log once per process as program. The directory goes with the
// tear-down, or at exit in a process that ends before it.
class Environment : public ::testing::Environment {
  public:
    explicit Environment(const char* program) : program_(program) {}
    void SetUp() override;
    void TearDown() override;

  private:
    // The directory removed when the process exits without the tear-down.
    static void removeAtExit();

    std::string program_;
    std::optional<TempDir> dir_;
};

// A log entry as the library hands it to the writer.
struct LoggedEntry {
    const LogCategory* handle;
    std::string category; // the category's singular name
    std::string unit;
    std::string message;
};
// What the live LogRecorder has recorded.
extern std::vector<LoggedEntry> logged;

// The messages of logged, in order.
std::vector<std::string> loggedMessages();
// The entries of logged that are problems saying "UNE".
int loggedUneProblems();

// Records log entries in logged instead of writing them, for the lifetime of the object.
class LogRecorder {
  public:
    LogRecorder();
    ~LogRecorder();
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;
};

// Ends the test process when a call that must return stays blocked (inside the X library, say).
class Watchdog {
  public:
    explicit Watchdog(unsigned seconds);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
};

// A connection through connectDisplay, closed with closeDisplay unless display was reset.
struct Connection {
    explicit Connection(const std::string& name, uint64_t timeoutMs = 5000);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Display* display = nullptr;
    ErrorText error;
};

// Checks that server runs, then opens a library connection and an observer on it; a fatal
// failure when any of them is missing (call it inside ASSERT_NO_FATAL_FAILURE).
void openClients(const xharness::XvfbServer& server, std::unique_ptr<Connection>& connection,
                 std::unique_ptr<xharness::Observer>& observer);

// A fixture of one Xvfb server with a library connection and an observer on it, started by
// startServer; TearDown closes both clients before the server stops.
class XvfbClientsTest : public ::testing::Test {
  protected:
    // Starts server_ with options and opens lib_ and observer_ on it; a fatal failure when any of
    // them is missing (call it inside ASSERT_NO_FATAL_FAILURE).
    void startServer(const xharness::XvfbOptions& options = {});
    void TearDown() override;

    std::unique_ptr<xharness::XvfbServer> server_;
    std::unique_ptr<Connection> lib_;
    std::unique_ptr<xharness::Observer> observer_;
    Display* d_ = nullptr; // lib_'s
    Display* o_ = nullptr; // observer_'s
};

// A display record carrying only a name, for the texts that read nothing else.
class NamedDisplay {
  public:
    explicit NamedDisplay(const char* name);
    ~NamedDisplay();
    NamedDisplay(const NamedDisplay&) = delete;
    NamedDisplay& operator=(const NamedDisplay&) = delete;
    Display* get() { return record_; }
    std::string text; // the record's display_name points into it

  private:
    Display* record_;
};

// What run wrote to standard output.
std::string stdoutOf(const std::function<void()>& run);
// What run wrote to standard error.
std::string stderrOf(const std::function<void()>& run);

// The bytes as hex, a space after every four.
std::string hex(const std::vector<uint8_t>& bytes);

// Answers a selection request as its owner does: a SelectionNotify to the requestor naming
// property (None refuses), flushed.
void sendSelectionNotify(Display* display, const XSelectionRequestEvent& request, Atom property);

// Queues one XTEST FakeInput request, built by hand, on display for the extension's major opcode:
// the event type (KeyPress, KeyRelease, ButtonPress, ButtonRelease, MotionNotify), the key, the
// button or (0) absolute motion, and a motion's root position on the pointer's screen, now. Unlike
// the extension library's calls it never looks the display up in a table under the X library's
// global lock, which a display being opened on another thread holds.
void fakeInputRequest(Display* display, int xtestMajor, int type, unsigned detail, int x = 0,
                      int y = 0);

// The id of display's XInput 2 master pointer, 0 where it has none.
int masterPointerId(Display* display);

// X errors seen by countXError.
extern std::atomic<int> xErrors;
// An X error handler that only counts the error in xErrors.
int countXError(Display* display, XErrorEvent* event);

} // namespace testsupport
