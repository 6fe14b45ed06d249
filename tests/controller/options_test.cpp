// The table of a server's settings against the reader, the writer, the dump and the copies: each
// setting set alone to a value other than its default is written under its statement, reads
// back into its own field only and is named by the dump; every setting survives a copy.
#include "controller/config.h"
#include "controller/options.h"
#include "controller/parser.h"
#include "controller/writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/tempdir.h"
#include "support/xtestsupport.h"
#include "testconfig.h"

using testconfig::Config;

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_options"));

// A value of the setting other than its default, within its range.
int64_t otherValue(const ServerOption& option) {
    switch (option.kind) {
    case OPTION_ON_OFF:
        return option.fallback != 0 ? 0 : 1;
    case OPTION_DURATION:
        return option.fallback + 1500;
    case OPTION_INTEGER:
        return option.fallback + 7;
    case OPTION_MODE:
        for (size_t i = 0; i < option.wordCount; i++)
            if (option.words[i].value != option.fallback)
                return option.words[i].value;
        break;
    }
    ADD_FAILURE() << option.field << " has no other value";
    return option.fallback;
}

// What the writer writes for cfg.
std::string written(const Configuration* cfg) {
    testsupport::TempDir dir("options_test");
    const std::string path = dir / "out.cfg";
    const char* error = nullptr;
    EXPECT_EQ(parserWriteFile(path.c_str(), cfg, &error), 1) << error;
    return testsupport::readFile(path);
}

// text read into parserConfiguration (the caller frees it); the error, or "".
std::string readBack(const std::string& text) {
    EXPECT_EQ(configInit(&parserConfiguration), nullptr);
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    char* source = strdup("options.conf");
    int line = 1;
    const char* error = nullptr;
    const int ok = parserParse(buffer.data(), 1, &source, &line, &error);
    free(source);
    return ok ? std::string() : std::string(error);
}

TEST(ServerOptions, EachSettingAloneWritesReadsBackAndDumps) {
    std::string plain;
    {
        Config cfg;
        cfg.screen(cfg.server("h:0"), 0);
        plain = written(&cfg.c);
    }
    for (const ServerOption& option : SERVER_OPTIONS) {
        SCOPED_TRACE(option.field);
        Config cfg;
        ServerConfig* server = cfg.server("h:0");
        cfg.screen(server, 0);
        EXPECT_EQ(option.get(server), option.fallback) << "serverCreate's default";
        const int64_t value = otherValue(option);
        option.set(server, value);
        EXPECT_NE(configDump(&cfg.c).find("\n  " + std::string(option.field) + ' '),
                  std::string::npos)
            << configDump(&cfg.c);

        const std::string text = written(&cfg.c);
        if (option.block == OPTION_BLOCK_NONE) {
            EXPECT_EQ(text, plain) << "a setting without a statement is never written";
            continue;
        }
        EXPECT_EQ(parserKeyword(option.keyword), option.token);
        EXPECT_EQ(parserKeyword((std::string(option.keyword) + ':').c_str()), option.token);
        EXPECT_NE(text.find(std::string(option.keyword) + ' '), std::string::npos) << text;
        ASSERT_EQ(readBack(text), "") << text;
        const ServerConfig* back = serverFind("h:0", parserConfiguration.servers);
        ASSERT_NE(back, nullptr) << text;
        for (const ServerOption& each : SERVER_OPTIONS)
            EXPECT_EQ(each.get(back), &each == &option ? value : each.fallback)
                << each.field << " after reading\n"
                << text;
        configFree(&parserConfiguration);
    }
}

TEST(ServerOptions, NoTwoSettingsOfABlockShareAStatement) {
    for (const ServerOption& a : SERVER_OPTIONS) {
        for (const ServerOption& b : SERVER_OPTIONS) {
            if (&a == &b || a.block == OPTION_BLOCK_NONE)
                continue;
            EXPECT_FALSE(a.block == b.block && a.token == b.token) << a.field << ' ' << b.field;
        }
    }
}

TEST(ServerOptions, ACopyCarriesEverySetting) {
    Config source;
    ServerConfig* server = source.server("h:0");
    source.screen(server, 0);
    for (const ServerOption& option : SERVER_OPTIONS)
        option.set(server, otherValue(option));
    Config copy{Config::Empty{}};
    ASSERT_EQ(configCopy(&source.c, &copy.c), nullptr);
    ASSERT_NE(copy.c.servers, nullptr);
    for (const ServerOption& option : SERVER_OPTIONS)
        EXPECT_EQ(option.get(copy.c.servers), otherValue(option)) << option.field;
}

} // namespace
