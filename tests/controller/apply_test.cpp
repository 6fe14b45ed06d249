// Applying a configuration while another runs, in process on real Xvfb servers: a later apply
// that fails gives the one that ran back, which still crosses; when even that cannot start again
// the program ends with status 1, both texts logged and nothing left pressed on the servers; the
// log changes destination only when the text differs, never on the first apply; the errors of a
// server or screen name the statement of the file that named it; an apply parses no record's
// display name, however many servers; the fatal out-of-memory exit.
#include "xharness/observer.h"
#include "xharness/xvfb.h"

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

#include "mainloop.h"
#include "observedservers.h"
#include "testconfig.h"

#include "controller/bounds.h"
#include "controller/control.h"
#include "controller/crossing.h"
#include "controller/handlers.h"
#include "controller/hotkeys.h"
#include "controller/lock.h"
#include "controller/parser.h"
#include "controller/program.h"
#include "controller/server.h"
#include "framework/events.h"
#include "runtime/logging.h"
#include "runtime/sysinfo.h"
#include "runtime/bound.h"
#include "support/child.h"
#include "support/lockholder.h"
#include "support/xtestsupport.h"
#include "tillerlib/displaynameparse.h"

#include <X11/extensions/XTest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_apply"));

// The main loop run until done holds; these tests give it a longer deadline than the others.
bool loopUntil(const std::function<bool()>& done, int ms = 20000) {
    return mainloop::loopUntil(done, ms);
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A master and a second server, with configurations read from words as the command line gives
// them, applied in this process; TearDown ends what runs as the stop does, without exiting.
class Apply : public observedservers::ObservedServersTest {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startServers(2)); }
    void TearDown() override {
        crossingDisable();
        Configuration* cfg = &runningConfiguration;
        if (cfg->masterScreen != nullptr)
            controllerRetreat(cfg, STAGE_CROSSING, STAGE_STOPPED);
        configFree(cfg);
        *cfg = Configuration{};
        programProgress.nothingApplied = 1;
    }

    // The second server east of the master's screen, input on entering, plus more words.
    std::vector<std::string> linked(std::vector<std::string> more = {}) const {
        std::vector<std::string> words{"gui",     "off",   "server", name(1),
                                       "control", "input", "mode",   "onEnter",
                                       "screen",  "0",     "eastOf", name(0) + ".0"};
        words.insert(words.end(), more.begin(), more.end());
        return words;
    }
    // The words that make the second server's telepointer fail on its colour.
    std::vector<std::string> badColour(const char* colour) const {
        return linked({"server", name(1), "control", "telepointer", "mode", "onEnter", "screen",
                       "0", "telepointer", "foregroundColor", colour});
    }

    // The words read into *cfg, on the master display.
    void parse(const std::vector<std::string>& words, Configuration* cfg) {
        testconfig::parseWords(words, cfg, name(0));
    }
    // Reads and applies the words; "" or the apply's text. The record that ran before, which the
    // apply hands back once a new one runs, is freed here, as is a record that failed.
    std::string apply(const std::vector<std::string>& words) {
        Configuration cfg{};
        parse(words, &cfg);
        const char* error = controllerApply(&cfg, name(0).c_str());
        if (error == nullptr) {
            configFree(&cfg);
            return "";
        }
        std::string text = error;
        configFree(&cfg);
        return text.empty() ? "(empty text)" : text;
    }

    // The master's pointer put on its east edge once, then the loop runs until the second server
    // holds input.
    bool crossesToTheSecond(Display* master, const xharness::Observer& second) {
        XTestFakeMotionEvent(master, 0, DisplayWidth(master, 0) - 1, 200, 0);
        XSync(master, False);
        return loopUntil([&] { return second.selectionOwner("_VARNOBEAM_IN") != 0; });
    }
};

// With control on the second server when the apply fails: it stays there, and the pointer
// still moves and crosses.
TEST_F(Apply, ALaterFailureRestoresTheConfigurationThatRanWhichStillCrosses) {
    ASSERT_EQ(apply(linked()), "");
    const ServerConfig* servers = runningConfiguration.servers;
    const ScreenConfig* master = runningConfiguration.masterScreen;
    ASSERT_NE(master, nullptr);
    crossingEnable();
    controllerSetActive();
    ASSERT_TRUE(crossesToTheSecond(observer(0), *observers_[1]));
    const ScreenConfig* away = runningConfiguration.currentScreen;
    ASSERT_NE(away, master);

    const std::string error = apply(badColour("no-such-colour"));
    EXPECT_NE(error.find("': Can't parse foreground color 'no-such-colour'"), std::string::npos)
        << error;
    EXPECT_EQ(runningConfiguration.servers, servers);
    EXPECT_EQ(runningConfiguration.masterScreen, master);
    EXPECT_EQ(runningConfiguration.currentScreen, away);
    EXPECT_TRUE(controllerIsActive());
    // Nothing of the failed one stays: no lock anywhere, the second server's input ours again.
    // What the program sent last is processed before the observers look.
    for (const ServerConfig* server = servers; server != nullptr; server = server->next)
        if (Display* display = serverDisplay(server))
            XSync(display, False);
    for (size_t i = 0; i < 2; i++)
        EXPECT_FALSE(claimed(i, "_VARNOBEAM_LOCK")) << name(i);
    EXPECT_TRUE(claimed(0));
    EXPECT_TRUE(claimed(1));

    // Master motion still drives the second server's pointer.
    const int x = observers_[1]->pointer().value().x;
    XTestFakeRelativeMotionEvent(observer(0), 25, 0, 0);
    XSync(observer(0), False);
    EXPECT_TRUE(loopUntil([&] { return observers_[1]->pointer().value().x == x + 25; }));

    // An apply that starts a configuration of its own switches crossing off (the window switches
    // it on again for navigation); then the pointer crosses back to the master.
    EXPECT_FALSE(crossingIsEnabled());
    crossingEnable();
    XTestFakeRelativeMotionEvent(observer(0), -(x + 40), 0, 0);
    XSync(observer(0), False);
    EXPECT_TRUE(loopUntil([&] { return runningConfiguration.currentScreen == master; }));
    EXPECT_TRUE(loopUntil([&] { return !claimed(1); }));
}

// The program ends when neither the new configuration nor the one that ran can start.
TEST_F(Apply, WhenTheOldConfigurationCannotStartAgainTheProgramEndsWithNothingPressed) {
    const std::string errPath = testsupport::tempDir + "/child.err";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        testsupport::skipLeakCheckAtExit();
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        // Connections of the child's own: those of the parent stay the parent's.
        xharness::DisplayPtr master = xharness::openDisplay(name(0));
        xharness::Observer second(name(1));
        if (!master || !second.ok() || !apply(linked()).empty())
            _exit(10);
        crossingEnable();
        controllerSetActive();
        if (!crossesToTheSecond(master.get(), second))
            _exit(11);
        // A button held on the master is held on the second server.
        XTestFakeButtonEvent(master.get(), 1, True, 0);
        XSync(master.get(), False);
        if (!loopUntil([&] { return second.buttonsDown() != 0; }))
            _exit(12);
        // Stands in for a server that no longer takes what it took when the configuration began.
        for (ScreenConfig* screen = runningConfiguration.screens; screen != nullptr;
             screen = screen->next)
            strcpy(screen->foregroundColor, "no-colour-either");
        apply(badColour("no-such-colour"));
        _exit(13);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    XTestFakeButtonEvent(observer(0), 1, False, 0);
    XSync(observer(0), False);
    const std::string err = testsupport::readFile(errPath);
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 1) << err;
    // The new configuration's text as an error, the old one's as the fatal entry.
    EXPECT_NE(err.find(": Can't create telepointer for screen '"), std::string::npos) << err;
    EXPECT_NE(err.find(" ERROR "), std::string::npos) << err;
    EXPECT_NE(err.find("': Can't parse foreground color 'no-such-colour' in command-line "
                       "parameter, line 1\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("EXITED: Can't create telepointer for screen '"), std::string::npos) << err;
    EXPECT_NE(err.find("': Can't parse foreground color 'no-colour-either' in command-line "
                       "parameter, line 1 ("),
              std::string::npos)
        << err;
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(name(i));
        EXPECT_EQ(observers_[i]->keysDown(), std::vector<unsigned>{});
        EXPECT_EQ(observers_[i]->buttonsDown(), 0u);
    }
}

// An error the apply finds in a server or screen of a file names the statement that named it,
// as the reader's errors do; '@' in a text stands for the master's name, '%' for the second's,
// '&' for this host's name.
TEST_F(Apply, ErrorsNameTheStatementTheirServerOrScreenComesFrom) {
    const std::string path = testsupport::tempDir + "/apply.cfg";
    auto filled = [&](std::string text) {
        for (size_t at; (at = text.find_first_of("@%&")) != std::string::npos;)
            text.replace(at, 1,
                         text[at] == '@'   ? name(0)
                         : text[at] == '%' ? name(1)
                                           : std::string(sysHostName()));
        return text;
    };
    struct Case {
        const char* what;
        const char* text;
        const char* error;
    } cases[] = {
        {"a server that cannot be connected",
         "gui off\nserver %\n  screen 0 eastOf @.0\n\nserver :99999\n  connectTimeout 1\n",
         "Can't connect to display ':99999' for 1 seconds - Make sure the X Window server is "
         "available and access is granted in #, line 5"},
        {"more screens than the server has, at the screen statement",
         "gui off\nserver %\n  screen 0\n    eastOf @.0\n  screen 1\n",
         "Configured 2 screens for X Window server '%' but only 1 screens are available in #, "
         "line 5"},
        {"more screens than the server has, at the neighbour that named it",
         "gui off\nserver @\n  screen 0\n    westOf %.0\n\n    eastOf %.1\n",
         "Configured 2 screens for X Window server '%' but only 1 screens are available in #, "
         "line 6"},
        {"a telepointer colour that the server does not know, at the statement that set it",
         "gui off\nserver %\n  control telepointer mode onEnter\n  screen 0\n    eastOf @.0\n"
         "    telepointer foregroundColor no-such-colour\n",
         "Can't create telepointer for screen '&%.0': Can't parse foreground color "
         "'no-such-colour' in #, line 6"},
        {"a telepointer colour of the top level, at its statement, not at the screen's",
         "gui off\ntelepointer\n  backgroundColor no-such-colour\nserver %\n"
         "  control telepointer mode onEnter\n  screen 0\n    eastOf @.0\n",
         "Can't create telepointer for screen '&%.0': Can't parse background color "
         "'no-such-colour' in #, line 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        { std::ofstream(path) << filled(c.text); }
        std::string expected = filled(c.error);
        expected.replace(expected.find('#'), 1, path);
        EXPECT_EQ(apply({path}), expected);
    }

    // The lock another client keeps on the second server refuses it where the file names it.
    {
        testsupport::LockHolder holder(name(1));
        ASSERT_TRUE(holder.ok());
        BoundShortened quicker(controllerBounds.lockWait, 1000);
        { std::ofstream(path) << filled("gui off\n\nserver %\n  screen 0 eastOf @.0\n"); }
        EXPECT_EQ(apply({path}), "Display " + name(1) + " is locked from another " +
                                     logProgramName() + " in " + path + ", line 3");
    }

    // The hotkeys are grabbed once the configuration runs: each error names the statement that
    // set the hotkey, a screen's Warp hotkey or the top level's GUI and Exit hotkeys.
    struct HotkeyCase {
        const char* what;
        const char* text;
        int line;
    } hotkeys[] = {
        {"a screen's Warp hotkey",
         "gui off\nserver %\n\n  screen 0 eastOf @.0\n    hotkey control NoSuchKey\n", 5},
        {"the Exit hotkey",
         "gui off\nhotkey gui control F12\n  exit control NoSuchKey\nserver %\n"
         "  screen 0 eastOf @.0\n",
         3},
        {"the GUI hotkey",
         "gui off\n\n\nhotkey gui control NoSuchKey\nserver %\n  screen 0 eastOf @.0\n", 4},
    };
    for (const HotkeyCase& c : hotkeys) {
        SCOPED_TRACE(c.what);
        { std::ofstream(path) << filled(c.text); }
        ASSERT_EQ(apply({path}), "");
        const char* error = controllerInstallHotkeys(&runningConfiguration);
        EXPECT_EQ(error != nullptr ? error : "(null)",
                  "Display " + name(0) +
                      " has no NoSuchKey key for hotkey 'control NoSuchKey' in " + path +
                      ", line " + std::to_string(c.line));
    }
    unlink(path.c_str());
}

TEST_F(Apply, TheLogChangesOnlyWhenItsTextDiffersAndNeverOnTheFirstApply) {
    const std::string before = logDestinationText();
    const std::string first = testsupport::tempDir + "/first.log";
    const std::string second = testsupport::tempDir + "/second.log";

    ASSERT_EQ(apply(linked({"log", first})), "");
    EXPECT_EQ(logDestinationText(), before) << "the first apply keeps the log";
    // The same text again: the log is not reopened.
    ASSERT_EQ(apply(linked({"log", first})), "");
    EXPECT_EQ(logDestinationText(), before);
    EXPECT_FALSE(exists(first));
    // Another text: the log goes there.
    ASSERT_EQ(apply(linked({"log", second})), "");
    EXPECT_EQ(logDestinationText(), second);
    LOG_INFO("%s", "after the switch");
    EXPECT_NE(testsupport::readFile(second).find("after the switch"), std::string::npos);
    EXPECT_FALSE(exists(first));
    logSetDestination(before.c_str());
}

// The master and two more servers.
class ApplyOverThree : public Apply {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startServers(3)); }

    // The names an apply of the words parses, once the configuration has been applied before
    // (its connections and screen runtimes are made and parsed then).
    unsigned long parsesOfApplying(const std::vector<std::string>& words) {
        EXPECT_EQ(apply(words), "");
        Configuration cfg{};
        parse(words, &cfg);
        const unsigned long before = displayNameParseCount();
        const char* error = controllerApply(&cfg, name(0).c_str());
        const unsigned long parses = displayNameParseCount() - before;
        EXPECT_EQ(error, nullptr) << error;
        configFree(&cfg);
        return parses;
    }
};

// The records keep their names parsed: an apply parses the master's name it is given, and no
// record's, so that one over three servers parses as many names as one over the master alone.
TEST_F(ApplyOverThree, ParsesOnlyTheMastersNameHoweverManyServers) {
    const std::vector<std::string> alone{"gui", "off", "server", name(0), "screen", "0"};
    const std::vector<std::string> three{
        "gui",    "off",   "server", name(0), "screen", "0",
        "server", name(1), "screen", "0",     "eastOf", name(0) + ".0",
        "server", name(2), "screen", "0",     "westOf", name(0) + ".0"};
    const unsigned long ofAlone = parsesOfApplying(alone);
    const unsigned long ofThree = parsesOfApplying(three);
    RecordProperty("parsesOfAnApply", static_cast<int>(ofThree));
    EXPECT_EQ(ofThree, ofAlone);
    EXPECT_GT(ofThree, 0u) << "the master's name is parsed";
}

TEST(ProgramFatal, OutOfMemoryEndsTheProgramWithStatusOne) {
    EXPECT_EXIT(
        {
            // The program ends with its records in place.
            testsupport::skipLeakCheckAtExit();
            controllerFatalOutOfMemory();
        },
        ::testing::ExitedWithCode(1), "Out of memory \\(varnobeam:1421\\)");
}

} // namespace
