// Support shared by the X test programs: environment, log recording, connections and captures.
#include "support/xtestsupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "tillerlib/display.h"
#include "tillerlib/extrequest.h"

#include <X11/Xlibint.h>
#include <X11/extensions/XInput2.h>

namespace testsupport {

std::string tempDir;
std::vector<LoggedEntry> logged;
std::atomic<int> xErrors;

namespace {

// The environment whose directory goes at the process's exit when its tear-down does not come
// (a death test's child, a test of what ends the program with exit).
Environment* exitingEnvironment = nullptr;

} // namespace

// Registered once with atexit. Resetting the optional destroys the TempDir, and its destructor
// removes the directory only in the process that made it.
void Environment::removeAtExit() {
    if (exitingEnvironment != nullptr)
        exitingEnvironment->dir_.reset();
}

// Every SetUp makes a new directory, so a repeated run of the tests gets a fresh one each time.
// tempDir mirrors its path for the free functions. If the directory could not be made,
// ASSERT_FALSE returns from SetUp before the environment variables are set.
void Environment::SetUp() {
    dir_.emplace(program_.c_str());
    tempDir = dir_->path();
    ASSERT_FALSE(tempDir.empty());
    // The static flag registers the exit handler only once, even across repeats.
    // exitingEnvironment is set on every SetUp, so the handler always sees the current
    // environment.
    static bool removalSet = false;
    exitingEnvironment = this;
    if (!removalSet && std::atexit(removeAtExit) == 0)
        removalSet = true;
    // The file named here is never created, so the variable points at nothing that exists.
    setenv("XAUTHORITY", (tempDir + "/no-such-xauthority").c_str(), 1);
    // The X library's cursor loader would take font cursors from the installed theme, where
    // some are animated (the watch): a picture of one then depends on the moment it is taken.
    setenv("XCURSOR_PATH", (tempDir + "/no-cursor-themes").c_str(), 1);
    // Once per process, also when the tests repeat: logInit makes the categories anew.
    static bool logStarted = false;
    if (!logStarted) {
        // logInit takes argc and argv as main receives them: a null-terminated array of writable
        // strings, which program_.data() provides.
        char* argv[] = {program_.data(), nullptr};
        logInit(1, argv, "test", "test");
        logStarted = true;
    }
}

// Destroying dir_ removes the directory. Clearing exitingEnvironment keeps the exit handler from
// touching an environment that has already been torn down.
void Environment::TearDown() {
    dir_.reset();
    tempDir.clear();
    exitingEnvironment = nullptr;
}

namespace {

// The writer a LogRecorder installs.
void recordEntry(LogCategory* category, const char* unit, int, const char* message) {
    // A null category, unit or message is recorded as an empty string, so recording never builds a
    // std::string from null.
    logged.push_back({category, category && category->singular ? category->singular : "",
                      unit ? unit : "", message ? message : ""});
}

// What run wrote to stream (stdout or stderr), through a file of the temporary directory.
std::string outputOf(FILE* stream, const char* fileName, const std::function<void()>& run) {
    // Without the Environment the file would land in the root directory.
    if (tempDir.empty()) {
        ADD_FAILURE() << "capturing output needs testsupport::Environment";
        run();
        return "";
    }
    // The stream's descriptor is redirected to the file. Pending output is flushed first so it
    // goes to the old target, and dup keeps that old descriptor. After run, a second flush pushes
    // run's buffered output into the file before the descriptor is restored. The file is then read
    // back from its start and removed.
    const int fd = fileno(stream);
    std::string path = tempDir + "/" + fileName;
    int file = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(file, 0);
    fflush(stream);
    int saved = dup(fd);
    dup2(file, fd);
    run();
    fflush(stream);
    dup2(saved, fd);
    close(saved);
    std::string text;
    char block[512];
    lseek(file, 0, SEEK_SET);
    for (ssize_t n; (n = read(file, block, sizeof block)) > 0;)
        text.append(block, static_cast<size_t>(n));
    close(file);
    unlink(path.c_str());
    return text;
}

} // namespace

std::vector<std::string> loggedMessages() {
    std::vector<std::string> messages;
    for (const LoggedEntry& entry : logged)
        messages.push_back(entry.message);
    return messages;
}

// Counts only entries whose handle is the problem category and whose message is exactly "UNE";
// entries of other categories are ignored.
int loggedUneProblems() {
    int n = 0;
    for (const LoggedEntry& entry : logged)
        if (entry.handle == logCat.problem && entry.message == "UNE")
            n++;
    return n;
}

// Discards entries from earlier recorders and routes the log writer to recordEntry. The destructor
// sets the hook to logWriteEntry, not to whatever hook was installed before.
LogRecorder::LogRecorder() {
    logged.clear();
    logWriterHook = recordEntry;
}

LogRecorder::~LogRecorder() {
    logWriterHook = logWriteEntry;
}

// Unless a SIGALRM handler is installed, the alarm ends the process when it fires. A later alarm
// call replaces any pending one, and the destructor cancels it.
Watchdog::Watchdog(unsigned seconds) {
    alarm(seconds);
}

Watchdog::~Watchdog() {
    alarm(0);
}

// The options start from their defaults; only the display name and the connect timeout are
// changed.
Connection::Connection(const std::string& name, uint64_t timeoutMs) {
    ConnectOptions options;
    connectOptionsInit(&options);
    options.displayString = name.c_str();
    options.connectTimeoutMs = timeoutMs;
    error = connectDisplay(&options, nullptr, &display);
}

Connection::~Connection() {
    if (display)
        closeDisplay(display);
}

// Each ASSERT returns from this void function on failure, so the later clients are not opened. The
// caller's ASSERT_NO_FATAL_FAILURE then sees the fatal failure.
void openClients(const xharness::XvfbServer& server, std::unique_ptr<Connection>& connection,
                 std::unique_ptr<xharness::Observer>& observer) {
    ASSERT_TRUE(server.ok()) << server.error();
    connection = std::make_unique<Connection>(server.displayName());
    ASSERT_EQ(connection->error, nullptr) << connection->error;
    observer = std::make_unique<xharness::Observer>(server.displayName());
    ASSERT_TRUE(observer->ok());
}

// d_ and o_ are set only after both clients opened; after a failure they stay null.
void XvfbClientsTest::startServer(const xharness::XvfbOptions& options) {
    server_ = std::make_unique<xharness::XvfbServer>(options);
    ASSERT_NO_FATAL_FAILURE(openClients(*server_, lib_, observer_));
    d_ = lib_->display;
    o_ = observer_->display();
}

// Both clients close while their server still runs, because the server is reset last.
void XvfbClientsTest::TearDown() {
    observer_.reset();
    lib_.reset();
    server_.reset();
}

// calloc zeroes the whole record, so every field but display_name is zero or null. display_name
// points into text, so text must keep its buffer for as long as the record is used.
NamedDisplay::NamedDisplay(const char* name)
    : text(name), record_(static_cast<Display*>(calloc(1, sizeof(Display)))) {
    if (record_)
        record_->display_name = text.data();
}

NamedDisplay::~NamedDisplay() {
    free(record_);
}

std::string stdoutOf(const std::function<void()>& run) {
    return outputOf(stdout, "stdout", run);
}

std::string stderrOf(const std::function<void()>& run) {
    return outputOf(stderr, "stderr", run);
}

// For example, the bytes 01 02 03 04 05 give "01020304 05". No space is added after the last byte.
std::string hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char piece[4];
    for (size_t i = 0; i < bytes.size(); i++) {
        std::snprintf(piece, sizeof piece, "%02x", bytes[i]);
        text += piece;
        if (i % 4 == 3 && i + 1 < bytes.size())
            text += ' ';
    }
    return text;
}

// With event mask 0 and propagate False, the event goes to the client that created the requestor
// window.
void sendSelectionNotify(Display* display, const XSelectionRequestEvent& request, Atom property) {
    XEvent notify{};
    notify.xselection.type = SelectionNotify;
    notify.xselection.requestor = request.requestor;
    notify.xselection.selection = request.selection;
    notify.xselection.target = request.target;
    notify.xselection.property = property;
    notify.xselection.time = request.time;
    XSendEvent(display, request.requestor, False, 0, &notify);
    XFlush(display);
}

// Returns 0, the value Xlib expects from an error handler. The counter is atomic, so handlers
// running on several threads count correctly.
int countXError(Display*, XErrorEvent*) {
    xErrors++;
    return 0;
}

// The request is 36 zeroed bytes: byte 4 holds the type, byte 5 the detail, and bytes 24 and 26
// hold the signed x and y. For example, x = -5 is written as 0xfffb. The request is built under
// the display lock, and when extensionRequestZeroed gives null nothing is queued.
void fakeInputRequest(Display* display, int xtestMajor, int type, unsigned detail, int x, int y) {
    constexpr int FAKE_INPUT = 2;
    constexpr size_t SIZE = 36;
    LockDisplay(display);
    if (auto* request =
            static_cast<uint8_t*>(extensionRequestZeroed(display, xtestMajor, FAKE_INPUT, SIZE))) {
        request[4] = static_cast<uint8_t>(type);
        request[5] = static_cast<uint8_t>(detail);
        xwire::put16(request + 24, static_cast<uint16_t>(static_cast<int16_t>(x)));
        xwire::put16(request + 26, static_cast<uint16_t>(static_cast<int16_t>(y)));
    }
    UnlockDisplay(display);
}

// Asks for XInput 2.2. The result is 0 when the query fails or no master pointer is listed;
// otherwise the first master pointer found wins.
int masterPointerId(Display* display) {
    int major = 2, minor = 2, count = 0, id = 0;
    if (XIQueryVersion(display, &major, &minor) != Success)
        return 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllMasterDevices, &count);
    for (int i = 0; i < count && id == 0; i++)
        if (devices[i].use == XIMasterPointer)
            id = devices[i].deviceid;
    if (devices != nullptr)
        XIFreeDeviceInfo(devices);
    return id;
}

} // namespace testsupport
