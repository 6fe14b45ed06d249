// The program from its command line: start-up errors with their texts and status 1, SIGTERM
// served on the main loop with the teardown seen from other clients, and a server killed while
// control and a held key are on another one: the broken-connection text, status 1 and nothing left
// pressed or claimed on the servers that still stand.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include "support/child.h"
#include "support/xtestsupport.h"

#include "observedservers.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// Registered during static initialization, so the environment named "test_program" is in place
// before any test runs; gtest takes ownership of it.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_program"));

// Generous bounds for a loaded machine.
constexpr int kStartSeconds = 30;
constexpr int kExitSeconds = 30;

// Polls until check holds or the bound passes.
bool waitFor(const std::function<bool()>& check, int seconds = kStartSeconds) {
    // Checks every 20 ms, so seconds * 50 tries span the bound: the default 30 seconds gives 1500
    // checks.
    for (int i = 0; i < seconds * 50; i++) {
        if (check())
            return true;
        usleep(20000);
    }
    // One more check after the last sleep, so a condition that came true during it still counts.
    return check();
}

class Program : public observedservers::ObservedServersTest {
  protected:
    void SetUp() override {
        // The home and fonts directories that the child gets through VARNOBEAM_HOME and
        // FONTCONFIG_FONTDIR live under the test's temporary directory.
        home_ = testsupport::tempDir + "/home";
        mkdir(home_.c_str(), 0700);
        mkdir((home_ + "/fonts").c_str(), 0700);
        errPath_ = testsupport::tempDir + "/program.err";
        outPath_ = testsupport::tempDir + "/program.out";
    }
    void TearDown() override {
        // pid_ is still positive only when a test ended without reaching finish; that child is
        // killed and reaped so it does not outlive the test.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        unlink(errPath_.c_str());
        unlink(outPath_.c_str());
    }

    // Starts the program on the first server with the words (its log goes to errPath_).
    void start(const std::vector<std::string>& words) {
        // pid_ holds the child from here on; finish and TearDown both act on it, so a second start
        // overwrites the only record of the first child.
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            // Both files are opened with O_TRUNC, so starting again with the same errPath_ would
            // erase the previous child's log.
            int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(err, 2);
            setenv("DISPLAY", name(0).c_str(), 1);
            setenv("VARNOBEAM_HOME", home_.c_str(), 1);
            unsetenv("VARNOBEAM_ETC");
            unsetenv("VARNOBEAM_VAR");
            setenv("FONTCONFIG_FONTDIR", (home_ + "/fonts").c_str(), 1);
            std::vector<char*> argv;
            // argv[0] is fixed, the words follow it, and the closing null pointer ends the list as
            // execv requires.
            argv.push_back(const_cast<char*>("varnobeam"));
            for (const std::string& word : words)
                argv.push_back(const_cast<char*>(word.c_str()));
            argv.push_back(nullptr);
            execv(VARNOBEAM_PROGRAM, argv.data());
            // Reached only when execv failed; _exit skips the atexit handlers inherited from the
            // test process, and finish then sees status 127.
            _exit(127);
        }
    }
    testsupport::ChildOutput finish() {
        testsupport::ChildOutput ended =
            testsupport::finishChild(pid_, kExitSeconds, "the program", outPath_, errPath_);
        // Clearing pid_ after the child is collected keeps TearDown from killing a pid that may
        // have been reused.
        pid_ = -1;
        return ended;
    }

    // The words of a configuration with the second server east of the first, input on entering.
    std::vector<std::string> linked(size_t to = 1) const {
        // With to = 1 this links server name(1), screen 0, to the east of screen 0 of the master,
        // so leaving the master's right edge moves control there.
        return {"gui",  "off",     "server", name(to), "control", "input",
                "mode", "onEnter", "screen", "0",      "eastOf",  name(0) + ".0"};
    }

    std::string home_, errPath_, outPath_;
    pid_t pid_ = -1;
};

struct StartCase {
    const char* what;
    std::function<std::vector<std::string>(const Program&)> words;
    std::string fatal; // the text of the fatal entry
};

TEST_F(Program, StartUpErrorsEndWithTheirTextAndStatusOne) {
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    const std::string other = name(1);
    const StartCase cases[] = {
        {"a toolkit option without its value",
         [](const Program&) { return std::vector<std::string>{"-geometry"}; },
         "Missing geometry for argument '-geometry'"},
        {"a word that is no statement",
         [](const Program&) {
             return std::vector<std::string>{"gui", "maybe"};
         },
         "Invalid value 'maybe' for statement gui in command-line parameter, line 1"},
        {"more screens configured than the server has",
         [other](const Program&) {
             return std::vector<std::string>{"gui",    "off", "server", other,
                                             "screen", "0",   "screen", "1"};
         },
         "Configured 2 screens for X Window server '" + other +
             "' but only 1 screens are available in command-line parameter, line 1"},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(start(c.words(*this)));
        const testsupport::ChildOutput ended = finish();
        EXPECT_EQ(ended.status, 1) << ended.err;
        // The trailing " (" makes the match require the whole fatal text right before it, not just
        // a prefix of it.
        EXPECT_NE(ended.err.find("EXITED: " + c.fatal + " ("), std::string::npos) << ended.err;
        // Nothing of ours stays on either server.
        EXPECT_FALSE(claimed(0));
        EXPECT_FALSE(claimed(1));
    }
}

TEST_F(Program, ASecondInstanceOnTheSameMasterIsRefused) {
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    ASSERT_NO_FATAL_FAILURE(start(linked()));
    ASSERT_TRUE(waitFor([&] { return claimed(0); })) << testsupport::readFile(errPath_);
    // The first instance's pid and log path are saved because start overwrites pid_; restoring
    // them afterwards lets TearDown kill the first instance and keeps its log readable.
    const pid_t first = pid_;
    const std::string firstErr = errPath_;
    // The second child writes its own log, since reopening the first log with O_TRUNC would wipe
    // it.
    errPath_ = testsupport::tempDir + "/second.err";
    ASSERT_NO_FATAL_FAILURE(start(linked()));
    const testsupport::ChildOutput second = finish();
    EXPECT_EQ(second.status, 1);
    // The master is named by its canonical name.
    EXPECT_NE(second.err.find("EXITED: Display "), std::string::npos) << second.err;
    EXPECT_NE(second.err.find(name(0) + " is currently in use by another varnobeam ("),
              std::string::npos)
        << second.err;
    unlink(errPath_.c_str());
    errPath_ = firstErr;
    pid_ = first;
    EXPECT_TRUE(claimed(0)) << "the first instance keeps the master";
}

TEST_F(Program, SigtermIsServedOnTheMainLoopWithTheWholeTeardown) {
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    ASSERT_NO_FATAL_FAILURE(start(linked()));
    ASSERT_TRUE(waitFor([&] { return claimed(0); })) << testsupport::readFile(errPath_);
    // Control and a held button are on the second server when the signal comes.
    Display* master = observer(0);
    const int width = DisplayWidth(master, 0);
    // The move to the right edge is repeated on every check until the program claims the second
    // server, in case an early move came before the program was watching input.
    ASSERT_TRUE(waitFor([&] {
        XTestFakeMotionEvent(master, 0, width - 1, 100, 0);
        XSync(master, False);
        return claimed(1);
    })) << testsupport::readFile(errPath_);
    // The button press waits until the switch is complete, so it is sent while control is on the
    // second server.
    ASSERT_TRUE(waitFor([&] { return switchDone(0, 1); })) << testsupport::readFile(errPath_);
    XTestFakeButtonEvent(master, 1, True, 0);
    XSync(master, False);
    EXPECT_TRUE(waitFor([&] { return observers_[1]->buttonsDown() != 0; }))
        << testsupport::readFile(errPath_);
    ASSERT_EQ(kill(pid_, SIGTERM), 0);
    const testsupport::ChildOutput ended = finish();
    // The button is let go on the master only after the program has ended, so a button found up on
    // the second server was released by the teardown itself.
    XTestFakeButtonEvent(master, 1, False, 0);
    XSync(master, False);
    EXPECT_EQ(ended.status, 1) << ended.err;
    EXPECT_NE(ended.err.find("EXITED: Stopped by signal 15 ("), std::string::npos) << ended.err;
    // Both servers are checked for every one of the three claims and for keys and buttons left
    // down.
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(name(i));
        EXPECT_FALSE(claimed(i, "_VARNOBEAM_IN"));
        EXPECT_FALSE(claimed(i, "_VARNOBEAM_TP"));
        EXPECT_FALSE(claimed(i, "_VARNOBEAM_LOCK"));
        EXPECT_TRUE(observers_[i]->keysDown().empty());
        EXPECT_EQ(observers_[i]->buttonsDown(), 0u);
    }
}

TEST_F(Program, AKilledServerEndsTheProgramWithNothingLeftPressedOnTheOthers) {
    ASSERT_NO_FATAL_FAILURE(startServers(3));
    // The third server is linked south of the first and then killed.
    std::vector<std::string> words = linked();
    // Six words are appended with two blanks: size - 5 is the slot after "server" and size - 1 the
    // slot after "southOf", filled with the third server's name and the master's screen.
    for (const char* word : {"server", "", "screen", "0", "southOf", ""})
        words.push_back(word);
    words[words.size() - 5] = name(2);
    words[words.size() - 1] = name(0) + ".0";
    ASSERT_NO_FATAL_FAILURE(start(words));
    ASSERT_TRUE(waitFor([&] { return claimed(0); })) << testsupport::readFile(errPath_);

    // Control crosses to the second server, and a key held on the master is held there.
    Display* master = observer(0);
    const int width = DisplayWidth(master, 0);
    ASSERT_TRUE(waitFor([&] {
        XTestFakeMotionEvent(master, 0, width - 1, 100, 0);
        XSync(master, False);
        return claimed(1);
    })) << testsupport::readFile(errPath_);
    ASSERT_TRUE(waitFor([&] { return switchDone(0, 1); })) << testsupport::readFile(errPath_);
    // The keycode is looked up on each server separately, since the two servers may map Shift_L to
    // different keycodes.
    const KeyCode shift = XKeysymToKeycode(master, XK_Shift_L);
    const KeyCode remoteShift = XKeysymToKeycode(observer(1), XK_Shift_L);
    XTestFakeKeyEvent(master, shift, True, 0);
    XSync(master, False);
    EXPECT_TRUE(waitFor([&] { return observers_[1]->isKeyDown(remoteShift); }))
        << testsupport::readFile(errPath_);

    // The name is copied before the server is dropped, because the expected log text needs it
    // afterwards.
    const std::string killed = name(2);
    // The observer's connection goes first, then the third server itself, while control and the
    // held key are on the second server.
    observers_[2].reset();
    servers_[2].reset();
    const testsupport::ChildOutput ended = finish();
    // The key is let go on the master only after the program has ended, so an empty keysDown on
    // the second server shows the program released it.
    XTestFakeKeyEvent(master, shift, False, 0);
    XSync(master, False);
    EXPECT_EQ(ended.status, 1) << ended.err;
    EXPECT_NE(ended.err.find("EXITED: Broken connection to display " + killed + " ("),
              std::string::npos)
        << ended.err;
    EXPECT_NE(ended.err.find("- Maybe the X server has been stopped or is unavailable"),
              std::string::npos)
        << ended.err;
    EXPECT_TRUE(observers_[1]->keysDown().empty()) << "the held key is let go";
    EXPECT_EQ(observers_[1]->buttonsDown(), 0u);
    EXPECT_FALSE(claimed(1, "_VARNOBEAM_IN")) << "its claim (and screen saver) given back";
    EXPECT_FALSE(claimed(0, "_VARNOBEAM_IN"));
    // The master's keyboard is free again: another client can grab it.
    EXPECT_EQ(XGrabKeyboard(master, DefaultRootWindow(master), False, GrabModeAsync, GrabModeAsync,
                            CurrentTime),
              GrabSuccess);
    // The grab is released and synced at once so nothing remains held for the following teardown.
    XUngrabKeyboard(master, CurrentTime);
    XSync(master, False);
}

} // namespace
