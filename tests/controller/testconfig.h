// A configuration record for the controller tests, made by configInit and freed at the end.
#pragma once

#include "controller/config.h"
#include "controller/parser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// The words read into *cfg as a command line's, with master as its master display; a fatal
// failure naming the error and its place when they do not read.
inline void parseWords(const std::vector<std::string>& words, Configuration* cfg,
                       const std::string& master) {
    std::vector<char*> argv;
    for (const std::string& word : words)
        argv.push_back(const_cast<char*>(word.c_str()));
    const char* error = nullptr;
    char* source = nullptr;
    int line = 0;
    ASSERT_TRUE(parserParseArguments(static_cast<int>(argv.size()), argv.data(), &error, &source,
                                     &line, cfg))
        << error << " in " << (source ? source : "") << ", line " << line;
    free(source);
    free(cfg->masterDisplayName);
    cfg->masterDisplayName = strdup(master.c_str());
}

} // namespace testconfig
