// What the window's controller-backed suites share: the window on the master of real Xvfb
// servers, configurations read from words and applied as start-up applies them, the window opened
// in either mode, observers of every server, and the teardown of what ran as the stop does it.
// Include after the harness headers.
#pragma once

#include "pagetest.h"

#include "controller/testconfig.h"

#include "controller/crossing.h"
#include "controller/frontendcalls.h"
#include "controller/handlers.h"
#include "controller/hotkeys.h"
#include "controller/parser.h"
#include "controller/program.h"
#include "controller/screenruntime.h"
#include "framework/events.h"
#include "framework/gui/toolkit.h"
#include "framework/gui/widgets.h"
#include "frontend/instances.h"
#include "frontend/mainwindow.h"
#include "frontend/widgetnames.h"
#include "runtime/logging.h"
#include "runtime/tmptext.h"
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace switchtest {

// The notebook's pages by number.
enum Page : int { NAVIGATION = 0, SERVERS_AND_SCREENS = 1, GENERAL = 2, ABOUT = 3 };

// The master (where the window stands) and two more servers, one screen of its own each. They
// live as long as the test program: the toolkit keeps its connection to the master to the end.
struct Servers {
    std::vector<std::unique_ptr<xharness::XvfbServer>> xvfb;
    std::vector<std::unique_ptr<xharness::Observer>> observers;
};
inline Servers servers;

using pagetest::statusText;

// While it lives, every log entry goes round the temporary ring after it is written, as a
// destination using the ring would: a text that travels through logging calls uncopied is gone.
class RingChurn {
  public:
    RingChurn() : previous_(logWriterHook) {
        before = previous_;
        logWriterHook = churn;
    }
    ~RingChurn() { logWriterHook = previous_; }
    RingChurn(const RingChurn&) = delete;
    RingChurn& operator=(const RingChurn&) = delete;

  private:
    static inline LogWriter before = nullptr;
    static void churn(LogCategory* category, const char* unit, int line, const char* message) {
        before(category, unit, line, message);
        for (int i = 0; i < 100; i++)
            tmpPrintf("ring text %d overwriting what came before it", i);
    }
    LogWriter previous_;
};

class WindowTest : public guitest::GuiTest {
  protected:
    static constexpr size_t M = 0, A = 1, B = 2;

    void SetUp() override {
        setenv("VARNOBEAM_HOME", testsupport::tempDir.c_str(), 1);
        frontendInstallCalls(frontendWindowCalls());
        frontendRegisterForms();
        while (servers.xvfb.size() < 3) {
            servers.xvfb.push_back(std::make_unique<xharness::XvfbServer>());
            ASSERT_TRUE(servers.xvfb.back()->ok()) << servers.xvfb.back()->error();
            servers.observers.push_back(
                std::make_unique<xharness::Observer>(servers.xvfb.back()->displayName()));
            ASSERT_TRUE(servers.observers.back()->ok());
        }
        // The toolkit started on the test program's display; the master is another of its
        // connections, as the program's own master would be.
        GtkWidget* none = nullptr;
        ASSERT_EQ(guiOpenForm("", guitest::server->displayName().c_str(), &none), nullptr);
    }

    void TearDown() override {
        // The backup's free and the revert run first.
        guitest::settle();
        crossingDisable();
        Configuration* cfg = &runningConfiguration;
        if (cfg->masterScreen != nullptr) {
            frontendFree();
            controllerRetreat(cfg, STAGE_CROSSING, STAGE_STOPPED);
        }
        configFree(cfg);
        *cfg = Configuration{};
        nothingApplied = 1;
        editCopy = Configuration{};
        guitest::GuiTest::TearDown();
        frontendInstallCalls(nullptr);
    }

    std::string name(size_t i) const { return servers.xvfb.at(i)->displayName(); }
    // The name of the server's screen 0 as the window lists it.
    std::string screen(size_t i) const { return name(i) + ".0"; }
    const xharness::Observer& observer(size_t i) const { return *servers.observers.at(i); }
    Display* observerDisplay(size_t i) const { return servers.observers.at(i)->display(); }
    bool claimed(size_t i, const char* atom = "_VARNOBEAM_IN") const {
        return observer(i).selectionOwner(atom) != 0;
    }

    // The words of a server block giving its screen 0 input on entering, then more words.
    std::vector<std::string> server(size_t i, std::vector<std::string> more = {}) const {
        std::vector<std::string> words{"server", name(i),   "control", "input",
                                       "mode",   "onEnter", "screen",  "0"};
        words.insert(words.end(), more.begin(), more.end());
        return words;
    }

    // The words read into *cfg on the master display.
    void parse(const std::vector<std::string>& words, Configuration* cfg) {
        std::vector<std::string> all{"gui", "on"};
        all.insert(all.end(), words.begin(), words.end());
        testconfig::parseWords(all, cfg, name(M));
    }

    // As start-up does it: the words of the blocks applied and the window opened on the master in
    // the mode; in configuration mode with its edit copy, in navigation mode with hotkeys and
    // crossing on.
    void start(const std::vector<std::vector<std::string>>& blocks, int mode) {
        std::vector<std::string> words;
        for (const std::vector<std::string>& block : blocks)
            words.insert(words.end(), block.begin(), block.end());
        Configuration cfg{};
        ASSERT_NO_FATAL_FAILURE(parse(words, &cfg));
        const char* error = controllerApply(&cfg, name(M).c_str());
        ASSERT_EQ(error, nullptr) << error;
        // What ran before: nothing, as at start-up.
        configFree(&cfg);
        error = frontendOpen(&runningConfiguration, runningConfiguration.masterScreen, mode);
        ASSERT_EQ(error, nullptr) << error;
        if (mode == FRONTEND_CONFIGURATION_MODE) {
            error = frontendLoadConfiguration(&runningConfiguration);
            ASSERT_EQ(error, nullptr) << error;
        } else {
            error = controllerAdvance(&runningConfiguration, STAGE_CONTROL, STAGE_CROSSING);
            ASSERT_EQ(error, nullptr) << error;
        }
        controllerSetActive();
        ASSERT_NE(window(), nullptr);
        gtk_window_move(GTK_WINDOW(window()), 0, 0);
        ASSERT_TRUE(guitest::runUntil([this] { return gtk_widget_get_mapped(window()) != FALSE; }));
        guitest::settle();
    }

    GtkWidget* window() const { return currentInstance ? currentInstance->toplevel : nullptr; }
    GtkWidget* widget(const char* name) const {
        GtkWidget* found = guiFindWidget(window(), name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    int page() const {
        return gtk_notebook_get_current_page(GTK_NOTEBOOK(widget(WIDGET_CONTROL_MENU)));
    }
    // Switches the notebook as a click on the tab does, then runs the loop until the window is
    // sensitive again (a failed apply turns the page back first).
    void switchTo(int number) {
        gtk_notebook_set_current_page(GTK_NOTEBOOK(widget(WIDGET_CONTROL_MENU)), number);
        EXPECT_TRUE(guitest::runUntil([this] {
            return !pageSwitchGuard && (window() == nullptr || gtk_widget_get_sensitive(window()));
        }));
        guitest::settle();
    }

    // The server's pointer as an observer sees it; a position off every screen when unreadable.
    xharness::PointerState pointer(size_t i) const {
        return observer(i).pointer().value_or(xharness::PointerState{});
    }
    // The master's pointer put onto its east edge, then the loop runs until the server holds
    // input.
    bool crossesEastTo(size_t i) {
        Display* master = observerDisplay(M);
        XTestFakeMotionEvent(master, 0, DisplayWidth(master, 0) - 1, 300, 0);
        XSync(master, False);
        return guitest::runUntil([&] { return claimed(i); });
    }
};

} // namespace switchtest
