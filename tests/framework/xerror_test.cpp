// X error lines, the logging error handler on a live server, and the fatal I/O-error handler of a
// process whose server dies.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <signal.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "xharness/xvfb.h"

#include "framework/xerror.h"
#include "tillerlib/display.h"
#include "tillerlib/displaytext.h"
#include "tillerlib/xerrortext.h"
#include "runtime/bound.h"
#include "runtime/logging.h"
#include "support/child.h"
#include "support/xtestsupport.h"

#include <glib.h>

#include <X11/Xlibint.h>
#include <X11/extensions/XInput2.h>
#undef min
#undef max

using testsupport::ChildOutput;
using testsupport::finishChild;
using testsupport::logged;
using testsupport::LogRecorder;
using testsupport::NamedDisplay;
using testsupport::tempDir;
using xharness::XvfbServer;

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_xerror"));

XErrorEvent errorEvent(Display* display, unsigned char code, XID resource, unsigned char major,
                       unsigned char minor, unsigned long serial) {
    XErrorEvent event{};
    event.type = 0;
    event.display = display;
    event.error_code = code;
    event.resourceid = resource;
    event.request_code = major;
    event.minor_code = minor;
    event.serial = serial;
    return event;
}

} // namespace

TEST(XErrorText, CoreErrorLines) {
    struct Case {
        const char* display;
        unsigned char code;
        XID resource;
        unsigned char major, minor;
        unsigned long serial;
        const char* expect;
    };
    const Case cases[] = {
        {":0.0", 3, 999, 18, 0, 42, "X error BadWindow 999 in request 18.0 #42 from :0.0"},
        {":0.0", 3, 1000, 18, 0, 42, "X error BadWindow 0x3e8 in request 18.0 #42 from :0.0"},
        {":0.0", 0, 0, 0, 0, 0, "X error 0 0 in request 0.0 #0 from :0.0"},
        {"localhost:1.0", 17, 0x5e1, 20, 0, 1234,
         "X error BadImplementation 0x5e1 in request 20.0 #1234 from :1.0"},
        {"unix:0", 1, 5, 131, 7, 4294967295UL,
         "X error BadRequest 5 in request 131.7 #4294967295 from :0"},
        {"box:2.0", 16, 0, 255, 255, 4294967296UL + 9,
         "X error BadLength 0 in request 255.255 #9 from box:2.0"},
    };
    for (const Case& c : cases) {
        NamedDisplay display(c.display);
        XErrorEvent event =
            errorEvent(display.get(), c.code, c.resource, c.major, c.minor, c.serial);
        EXPECT_STREQ(xErrorText(&event), c.expect);
    }
}

TEST(XErrorText, LineIsCutAt255Characters) {
    NamedDisplay display((":" + std::string(400, '7')).c_str());
    XErrorEvent event = errorEvent(display.get(), 3, 1, 2, 3, 4);
    const char* line = xErrorText(&event);
    EXPECT_EQ(strlen(line), 255u);
    EXPECT_EQ(std::string(line).rfind("X error BadWindow 1 in request 2.3 #4 from :777", 0), 0u);
}

TEST(XErrorText, ExtensionErrorsAreNamedByTheXLibrary) {
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    Display* display = XOpenDisplay(server.displayName().c_str());
    ASSERT_NE(display, nullptr);
    int opcode, firstEvent, firstError;
    ASSERT_TRUE(XQueryExtension(display, "XInputExtension", &opcode, &firstEvent, &firstError));
    int major = 2, minor = 0;
    ASSERT_EQ(XIQueryVersion(display, &major, &minor), Success); // registers the error names
    char name[1024];
    XGetErrorText(display, firstError, name, sizeof name);
    ASSERT_NE(std::string(name), std::to_string(firstError));

    XErrorEvent event = errorEvent(display, static_cast<unsigned char>(firstError), 2,
                                   static_cast<unsigned char>(opcode), 3, 17);
    EXPECT_EQ(std::string(xErrorText(&event)), "X error " + std::string(name) + " 2 in request " +
                                                   std::to_string(opcode) + ".3 #17 from " +
                                                   server.displayName());
    XCloseDisplay(display);
}

// The one text of a broken connection, shared by the I/O-error handler and the window set-up.
TEST(BrokenConnectionText, NamesTheDisplayTheCountsAndTheUnitsBaseName) {
    NamedDisplay display("localhost:3.0");
    auto* record = reinterpret_cast<_XPrivDisplay>(display.get());
    record->request = 10;
    record->last_request_read = 7;
    EXPECT_STREQ(brokenConnectionText(display.get(), "/build/src/framework/selection.cpp", 77),
                 "Broken connection to display :3 (10 requests, 7 processed, selection.cpp:77) - "
                 "Maybe the X server has been stopped or is unavailable");

    // The display by its short name, as a connection opened for any of its screens names it.
    struct Case {
        const char* opened;
        const char* named;
    };
    for (const Case& c :
         {Case{":3", ":3"}, Case{":3.0", ":3"}, Case{"unix:12.1", ":12"}, Case{"box:5.0", "box:5"},
          Case{"box.example:5", "box.example:5"}, Case{":7.x", ":7.x"}, Case{":8.", ":8."}}) {
        NamedDisplay named(c.opened);
        const std::string text = brokenConnectionText(named.get(), "unit.cpp", 1);
        EXPECT_EQ(text.substr(0, text.find(" (")),
                  std::string("Broken connection to display ") + c.named)
            << c.opened;
    }

    // A name of any length stays within a temporary text and a log message.
    NamedDisplay huge((":" + std::string(3000, '7')).c_str());
    const std::string text = brokenConnectionText(huge.get(), "unit.cpp", 1);
    EXPECT_EQ(text.size(), 1023u);
    EXPECT_EQ(text.rfind("Broken connection to display :777", 0), 0u);
}

// Runs the main loop until check holds or the bound (ms) passes; false then.
bool loopUntil(const std::function<bool()>& check, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!check()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        g_main_context_iteration(nullptr, FALSE);
        usleep(1000);
    }
    return true;
}

// An error is logged at once, and so is another request's; the repeats of the first within the
// interval are only counted, and told in one line once it ends; an interval without repeats
// ends the count, so that the error is logged at once again. The program goes on throughout.
TEST(OnXError, LogsAnErrorOnceAndItsRepeatsInOneLineWithTheirCount) {
    BoundShortened interval(X_ERROR_REPEATS_INTERVAL, 300);
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    Display* display = XOpenDisplay(server.displayName().c_str());
    ASSERT_NE(display, nullptr);
    XErrorHandler previous = XSetErrorHandler(onXError);
    Window missing = displayResourceBase(display) | displayResourceMask(display);
    {
        LogRecorder recorder;
        XMapWindow(display, missing);
        XSync(display, False);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].category, "Xerror");
        EXPECT_EQ(logged[0].unit.substr(logged[0].unit.rfind('/') + 1), "xerror.cpp");
        EXPECT_EQ(logged[0].message, "X error BadWindow " + std::string(errorNumberText(missing)) +
                                         " in request 8.0 #" +
                                         std::to_string(NextRequest(display) - 2) + " from " +
                                         server.displayName());
        constexpr int kRepeats = 1000;
        for (int i = 0; i < kRepeats; i++)
            XMapWindow(display, missing);
        const unsigned long last = NextRequest(display) - 1;
        XUnmapWindow(display, missing);
        Window focus;
        int revert;
        XGetInputFocus(display, &focus, &revert);
        ASSERT_EQ(logged.size(), 2u) << "still served, the repeats only counted";
        EXPECT_NE(logged[1].message.find(" in request 10.0 "), std::string::npos)
            << logged[1].message;

        ASSERT_TRUE(loopUntil([] { return logged.size() >= 3; }));
        EXPECT_EQ(logged[2].category, "Xerror");
        EXPECT_EQ(logged[2].message, "X error BadWindow " + std::string(errorNumberText(missing)) +
                                         " in request 8.0 #" + std::to_string(last) + " from " +
                                         server.displayName() + ": " + std::to_string(kRepeats) +
                                         " more like it within 300 ms");
        // Two intervals on, one without a repeat among them, the count is over.
        loopUntil([] { return false; }, 800);
        EXPECT_EQ(logged.size(), 3u);
        XMapWindow(display, missing);
        XSync(display, False);
        EXPECT_EQ(logged.size(), 4u);
        xErrorLogRepeats();
    }
    XSetErrorHandler(previous);
    XCloseDisplay(display);
}

// The library's handler, in force for the displays it opened, logs through the same count once
// it is given it, and the repeats counted are told at once when the program ends.
TEST(OnXError, TheLibrarysHandlerCountsRepeatsThroughItToo) {
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    testsupport::Connection connection(server.displayName());
    ASSERT_EQ(connection.error, nullptr) << connection.error;
    Display* display = connection.display;
    displaySetErrorLogger(xErrorLog);
    Window missing = displayResourceBase(display) | displayResourceMask(display);
    {
        LogRecorder recorder;
        for (int i = 0; i < 50; i++)
            XMapWindow(display, missing);
        XSync(display, False);
        ASSERT_EQ(logged.size(), 1u);
        xErrorLogRepeats();
        ASSERT_EQ(logged.size(), 2u);
        EXPECT_NE(logged[1].message.find(": 49 more like it within 10 sec"), std::string::npos)
            << logged[1].message;
    }
    displaySetErrorLogger(nullptr);
}

// In force while the toolkit runs, it leaves the library's errors to the library: a trap still
// learns of its request's error, and a request sent without waiting makes no entry.
TEST(OnXError, LeavesTrappedAndUnwaitedRequestsErrorsToTheLibrary) {
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    Display* display = XOpenDisplay(server.displayName().c_str());
    ASSERT_NE(display, nullptr);
    XErrorHandler previous = XSetErrorHandler(onXError);
    Window missing = displayResourceBase(display) | displayResourceMask(display);
    {
        LogRecorder recorder;
        {
            XErrorTrap trap(display);
            XMapWindow(display, missing);
            EXPECT_TRUE(trap.end());
        }
        ASSERT_TRUE(errorIgnoreNextRequest(display));
        XMapWindow(display, missing);
        XSync(display, False);
        EXPECT_TRUE(logged.empty()) << logged.front().message;
        // Any other request's error is logged as before.
        XMapWindow(display, missing);
        XSync(display, False);
        EXPECT_EQ(logged.size(), 1u);
        xErrorLogRepeats();
    }
    XSetErrorHandler(previous);
    XCloseDisplay(display);
}

// The connection is opened by the name of a screen, as the toolkit's is; the text names the
// display by its short name all the same.
TEST(GuiOnXIOError, BrokenConnectionEndsTheProcessWithStatus1) {
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    const std::string screenName = server.displayName() + ".0";
    const std::string logPath = tempDir + "/gui.log";
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        close(go[1]);
        logSetDestination(logPath.c_str());
        ConnectOptions options;
        connectOptionsInit(&options);
        options.displayString = screenName.c_str();
        Display* display = nullptr;
        if (connectDisplay(&options, nullptr, &display))
            _exit(10);
        XSetIOErrorHandler(guiOnXIOError);
        XSync(display, False);
        char byte = 'r';
        if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1)
            _exit(12);
        for (;;)
            XSync(display, False); // reaches the handler once the server is gone
    }
    close(ready[1]);
    close(go[0]);
    char byte;
    if (read(ready[0], &byte, 1) == 1) {
        kill(server.pid(), SIGKILL);
        byte = 'k';
        EXPECT_EQ(write(go[1], &byte, 1), 1);
    }
    close(ready[0]);
    close(go[1]);
    // Killed after the bound, or ended by a signal, it has no exit status.
    const ChildOutput ended = finishChild(child, 15, "the child", "", "");
    ASSERT_EQ(ended.status, 1);

    const std::string log = testsupport::readFile(logPath);
    unlink(logPath.c_str());
    // "Broken connection to display :N (R requests, P processed, xerror.cpp:L) - Maybe ..."
    const std::string head = "Broken connection to display " + server.displayName() + " (";
    const size_t at = log.find(head);
    ASSERT_NE(at, std::string::npos) << log;
    unsigned sent = 0, processed = 0;
    int line = 0, tailAt = -1;
    ASSERT_EQ(sscanf(log.c_str() + at + head.size(), "%u requests, %u processed, xerror.cpp:%d)%n",
                     &sent, &processed, &line, &tailAt),
              3)
        << log;
    ASSERT_GT(tailAt, 0) << log;
    EXPECT_GE(sent, processed);
    EXPECT_GT(line, 0);
    EXPECT_EQ(log.compare(at + head.size() + static_cast<size_t>(tailAt), 56,
                          " - Maybe the X server has been stopped or is unavailable"),
              0)
        << log;
}
