// A fixture for the controller's run-time tests: real Xvfb servers, one server record per
// display in a configuration whose master is the first display, connected on demand, and an
// observer on every display. Include after the harness headers (brings in Xlib).
#pragma once

#include "controller/config.h"
#include "controller/program.h"
#include "controller/server.h"
#include "support/xtestsupport.h"
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include "mainloop.h"
#include "testconfig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace servertest {

// Whether client o can grab the key combination on root (it lets go at once); false on the
// BadAccess of a combination another client holds.
inline bool canGrab(Display* o, Window root, unsigned keycode, unsigned modifiers) {
    testsupport::xErrors = 0;
    XErrorHandler previous = XSetErrorHandler(testsupport::countXError);
    XGrabKey(o, static_cast<int>(keycode), modifiers, root, False, GrabModeAsync, GrabModeAsync);
    XSync(o, False);
    bool grabbed = testsupport::xErrors == 0;
    if (grabbed) {
        XUngrabKey(o, static_cast<int>(keycode), modifiers, root);
        XSync(o, False);
    }
    XSetErrorHandler(previous);
    return grabbed;
}

class ServersTest : public ::testing::Test {
  protected:
    // Starts one Xvfb per entry and gives each display a server record (":N") with a screen
    // record for every X screen; the first display is the master. A fatal failure when a server
    // does not start (call inside ASSERT_NO_FATAL_FAILURE).
    void startServers(const std::vector<xharness::XvfbOptions>& options) {
        std::vector<std::unique_ptr<xharness::XvfbServer>> started =
            xharness::startXvfbServers(options);
        for (size_t i = 0; i < options.size(); i++) {
            const xharness::XvfbOptions& each = options[i];
            std::unique_ptr<xharness::XvfbServer> server = std::move(started[i]);
            ASSERT_TRUE(server->ok()) << server->error();
            auto observer = std::make_unique<xharness::Observer>(server->displayName());
            ASSERT_TRUE(observer->ok());
            ServerConfig* record = config_.server(server->displayName().c_str());
            ASSERT_NE(record, nullptr);
            int screens = each.screens.empty() ? 1 : static_cast<int>(each.screens.size());
            for (int number = 0; number < screens; number++)
                ASSERT_NE(config_.screen(record, number), nullptr);
            servers_.push_back(record);
            observers_.push_back(std::move(observer));
            xvfb_.push_back(std::move(server));
        }
        free(config_.c.masterDisplayName);
        config_.c.masterDisplayName = strdup(xvfb_[0]->displayName().c_str());
    }
    // Starts count default servers (one screen each, of Xvfb's default size).
    void startServers(int count) { startServers(std::vector<xharness::XvfbOptions>(count)); }

    // serversConnect of every server record with the master's name; null or the error text.
    const char* connect() {
        const char* error = serversConnect(config_.c.servers, config_.c.masterDisplayName);
        connected_ = error == nullptr;
        // The connections' windows exist on the servers before any other client looks for them.
        for (ServerConfig* server = config_.c.servers; connected_ && server != nullptr;
             server = server->next)
            XSync(serverDisplay(server), False);
        return error;
    }

    // The servers run in the fixture's record, as the connect stage has them: what their claims,
    // crossings and focus act on.
    void runInFixture() {
        for (ServerConfig* server = config_.c.servers; server != nullptr; server = server->next)
            server->run.configuration = &config_.c;
    }

    // The configuration's first stage as the program makes it (every server connected with the
    // master's name and checked against its display, the screens' runtimes made); TearDown
    // undoes it. Null or the error text.
    const char* connectStage() {
        const char* error = controllerAdvance(&config_.c, STAGE_STOPPED, STAGE_CONNECTED);
        connectedStage_ = error == nullptr;
        // The connections' windows exist on the servers before any other client looks for them.
        for (ServerConfig* server = config_.c.servers; connectedStage_ && server != nullptr;
             server = server->next)
            XSync(serverDisplay(server), False);
        return error;
    }

    // What a test's configuration leaves out of the program's stages when it runs: the lock (it
    // runs at once), and what the fixture's own tests make themselves.
    static constexpr StageParameters RUNNING_BARE{
        .lock = false, .handlers = false, .telepointers = false, .claims = false, .hotkeys = false};

    void TearDown() override {
        if (connectedStage_)
            controllerRetreat(&config_.c, STAGE_CONNECTED, STAGE_STOPPED);
        if (connected_) {
            for (ServerConfig* server = config_.c.servers; server != nullptr;
                 server = server->next) {
                while (server->run.connectCount > 0)
                    serverDisconnect(server);
            }
        }
    }

    // Runs the main loop until the program has handled everything its servers had sent by the
    // call, and whatever that made them send in turn: until a round trip to every connected
    // server brings no event for the loop to dispatch. What the handlers sent has then been
    // served too. False when that does not happen within ms.
    bool loopUntilCalm(int ms = 10000) {
        return mainloop::loopUntil(
            [&] {
                bool calm = true;
                for (ServerConfig* server : servers_) {
                    if (Display* d = serverDisplay(server)) {
                        XSync(d, False);
                        // The round trip may leave what came before its reply in the connection
                        // layer's queue, where the loop does not see it.
                        if (XEventsQueued(d, QueuedAfterReading) > 0)
                            calm = false;
                    }
                }
                return calm;
            },
            ms);
    }

    ServerConfig* master() { return servers_.at(0); }
    Display* display(size_t index) { return serverDisplay(servers_.at(index)); }
    Display* observer(size_t index) { return observers_.at(index)->display(); }
    std::string name(size_t index) const { return xvfb_.at(index)->displayName(); }

    // Declared first: the servers stop after the records and observers are gone.
    std::vector<std::unique_ptr<xharness::XvfbServer>> xvfb_;
    std::vector<std::unique_ptr<xharness::Observer>> observers_;
    testconfig::Config config_;
    std::vector<ServerConfig*> servers_; // in config_.c.servers, in start order
    bool connected_ = false;
    bool connectedStage_ = false;
};

} // namespace servertest
