// Real Xvfb servers, each with an observer client on a connection of its own, for the tests that
// run the program over them and check its effect from outside.
#pragma once

#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace observedservers {

class ObservedServersTest : public ::testing::Test {
  protected:
    // Starts count default servers with an observer each; a fatal failure when one is missing
    // (call inside ASSERT_NO_FATAL_FAILURE).
    void startServers(int count) {
        startServers(std::vector<xharness::XvfbOptions>(static_cast<size_t>(count)));
    }
    // Starts one server per options, in their order, with an observer each.
    void startServers(const std::vector<xharness::XvfbOptions>& options) {
        for (auto& server : xharness::startXvfbServers(options)) {
            servers_.push_back(std::move(server));
            ASSERT_TRUE(servers_.back()->ok()) << servers_.back()->error();
            observers_.push_back(
                std::make_unique<xharness::Observer>(servers_.back()->displayName()));
            ASSERT_TRUE(observers_.back()->ok());
        }
    }
    std::string name(size_t i) const { return servers_.at(i)->displayName(); }
    Display* observer(size_t i) const { return observers_.at(i)->display(); }
    // Whether a client of server i owns the selection, as its observer sees it.
    bool claimed(size_t i, const char* atom = "_VARNOBEAM_IN") const {
        return observers_.at(i)->selectionOwner(atom) != 0;
    }
    // Whether a switch between servers from and to is over: it takes its claim in the middle,
    // under the locks of both, and its keyboard is set up once both are free again.
    bool switchDone(size_t from, size_t to) const {
        return !claimed(from, "_VARNOBEAM_LOCK") && !claimed(to, "_VARNOBEAM_LOCK");
    }

    // Declared first: the servers stop after the observers and the tests' own records are gone.
    std::vector<std::unique_ptr<xharness::XvfbServer>> servers_;
    std::vector<std::unique_ptr<xharness::Observer>> observers_;
};

} // namespace observedservers
