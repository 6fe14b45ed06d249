// A configuration record for the controller tests, made by configInit and freed at the end.
#pragma once

#include "controller/config.h"

#include <gtest/gtest.h>

namespace testconfig {

struct Config {
    Configuration c{};
    Config() { EXPECT_EQ(configInit(&c), nullptr); }
    // A zeroed record for configCopy, which overwrites its destination.
    struct Empty {};
    explicit Config(Empty) {}
    ~Config() { configFree(&c); }
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    ServerConfig* server(const char* name) {
        ServerConfig* s = nullptr;
        const char* error = serverCreate(name, &c.servers, &s);
        EXPECT_EQ(error, nullptr) << error;
        return s;
    }
    ScreenConfig* screen(ServerConfig* server, int number) {
        ScreenConfig* s = nullptr;
        const char* error = screenCreate(number, server, &c.screens, &s);
        EXPECT_EQ(error, nullptr) << error;
        return s;
    }
};

} // namespace testconfig
