// The tables of a server's and a telepointer's settings against the reader, the writer, the
// dump, the copies and the checks: each setting set alone to a value other than its default is
// written under its statement, reads back into its own field only and is named by the dump;
// every setting survives a copy; a screen takes the default telepointer's values it does not
// set.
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

// Registers the shared test environment under this program's name before any test runs.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_options"));

// A value of the setting other than its default, within its range.
int64_t otherValue(const ServerOption& option) {
    // Each kind moves off its fallback while staying in range, e.g. a duration fallback of 1000
    // gives 2500 and an integer fallback of 0 gives 7.
    switch (option.kind) {
    case OPTION_ON_OFF:
        return option.fallback != 0 ? 0 : 1;
    case OPTION_DURATION:
        return option.fallback + 1500;
    case OPTION_INTEGER:
        return option.fallback + 7;
    case OPTION_MODE:
        // The first word whose value differs from the fallback; a table whose words all carry the
        // fallback's value falls through to the failure.
        for (size_t i = 0; i < option.wordCount; i++)
            if (option.words[i].value != option.fallback)
                return option.words[i].value;
        break;
    }
    // Reached also for a kind not handled above; returning the fallback lets the caller go on
    // while the failure is recorded.
    ADD_FAILURE() << option.field << " has no other value";
    return option.fallback;
}

// What the writer writes for cfg.
std::string written(const Configuration* cfg) {
    // Each call writes into a temporary directory of its own and returns the file's text;
    // parserWriteFile gives 1 on success and sets error otherwise.
    testsupport::TempDir dir("options_test");
    const std::string path = dir / "out.cfg";
    const char* error = nullptr;
    EXPECT_EQ(parserWriteFile(path.c_str(), cfg, &error), 1) << error;
    return testsupport::readFile(path);
}

// text read into parserConfiguration (the caller frees it); the error, or "".
std::string readBack(const std::string& text) {
    // The text is read into the global parserConfiguration, and the copy gets a terminating zero
    // since parserParse takes a C string.
    EXPECT_EQ(configInit(&parserConfiguration), nullptr);
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    char* source = strdup("options.conf");
    int line = 1;
    const char* error = nullptr;
    const int ok = parserParse(buffer.data(), 1, &source, &line, &error);
    // The source name is freed at once: only the error text and the configuration are kept.
    free(source);
    return ok ? std::string() : std::string(error);
}

TEST(ServerOptions, EachSettingAloneWritesReadsBackAndDumps) {
    // The text written for one server with one screen and all defaults, the baseline that a
    // setting without a statement must leave unchanged.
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
        // The table's fallback must match what creating the server sets, or the comparisons below
        // would start from a wrong default.
        EXPECT_EQ(option.get(server), option.fallback) << "serverCreate's default";
        const int64_t value = otherValue(option);
        option.set(server, value);
        // Server fields stand in the dump indented by two blanks, so the search includes the
        // newline and both blanks.
        EXPECT_NE(configDump(&cfg.c).find("\n  " + std::string(option.field) + ' '),
                  std::string::npos)
            << configDump(&cfg.c);

        const std::string text = written(&cfg.c);
        // A setting outside every block has no statement, so writing it changes nothing and there
        // is nothing to read back.
        if (option.block == OPTION_BLOCK_NONE) {
            EXPECT_EQ(text, plain) << "a setting without a statement is never written";
            continue;
        }
        // The statement must be a keyword of its own, and give the same token with or without a
        // trailing colon, since the reader takes both forms.
        EXPECT_NE(optionToken(option), TOKEN_WORD);
        EXPECT_EQ(parserKeyword(option.statement), optionToken(option));
        EXPECT_EQ(parserKeyword((std::string(option.statement) + ':').c_str()),
                  optionToken(option));
        // The lookup by block and token must lead back to this very row, not to the row of another
        // field.
        EXPECT_EQ(serverOptionOf(option.block, parserKeyword(option.statement)), &option);
        EXPECT_NE(text.find(std::string(option.statement) + ' '), std::string::npos) << text;
        ASSERT_EQ(readBack(text), "") << text;
        const ServerConfig* back = serverFind("h:0", parserConfiguration.servers);
        ASSERT_NE(back, nullptr) << text;
        // Every other setting must come back at its fallback: a statement read into the wrong
        // field shows here as two mismatches.
        for (const ServerOption& each : SERVER_OPTIONS)
            EXPECT_EQ(each.get(back), &each == &option ? value : each.fallback)
                << each.field << " after reading\n"
                << text;
        // Freed in every pass, since readBack leaves the configuration to the caller.
        configFree(&parserConfiguration);
    }
}

TEST(ServerOptions, NoTwoSettingsOfABlockShareAStatement) {
    for (const ServerOption& a : SERVER_OPTIONS) {
        for (const ServerOption& b : SERVER_OPTIONS) {
            // Only pairs within one real block count; a setting without a block is skipped as a,
            // and as b it can never share a's block.
            if (&a == &b || a.block == OPTION_BLOCK_NONE)
                continue;
            // Two rows of one block with one token would leave serverOptionOf unable to tell them
            // apart.
            EXPECT_FALSE(a.block == b.block && optionToken(a) == optionToken(b))
                << a.field << ' ' << b.field;
        }
    }
}

TEST(ServerOptions, ACopyCarriesEverySetting) {
    Config source;
    ServerConfig* server = source.server("h:0");
    source.screen(server, 0);
    // Every setting is moved off its default at once, so a copy that drops any of them shows a
    // mismatch.
    for (const ServerOption& option : SERVER_OPTIONS)
        option.set(server, otherValue(option));
    // The copy target is built with Config::Empty, so its values can come only from configCopy.
    Config copy{Config::Empty{}};
    ASSERT_EQ(configCopy(&source.c, &copy.c), nullptr);
    ASSERT_NE(copy.c.servers, nullptr);
    for (const ServerOption& option : SERVER_OPTIONS)
        EXPECT_EQ(option.get(copy.c.servers), otherValue(option)) << option.field;
}

// Telepointer settings ----------------------------------------------------------------------

// A value of the row as text, to compare.
std::string valueText(TelepointerSettings settings, const TelepointerOption& option) {
    // The settings view is taken by value and stands for the top-level record or for a screen, as
    // it was built. A label compares as its mode number and its text together, e.g. the text mode
    // with "own" gives that number, a blank and own.
    switch (option.kind) {
    case TELEPOINTER_OPTION_COLOR:
        return settings.color(option);
    case TELEPOINTER_OPTION_NUMBER:
        return std::to_string(settings.number(option));
    case TELEPOINTER_OPTION_LABEL:
        return std::to_string(settings.labelMode()) + ' ' + settings.labelText();
    }
    // Not reached for the three kinds handled above.
    return "";
}

// Sets the row to a value other than its default, within its range; label: a text of its own
// (label) or a mode word other than the default.
void setOther(TelepointerSettings settings, const TelepointerOption& option, bool text = true) {
    switch (option.kind) {
    case TELEPOINTER_OPTION_COLOR:
        // Twelve hex digits after the '#', well inside the length the reader keeps for a colour.
        strcpy(settings.color(option), "#123456789abc");
        break;
    case TELEPOINTER_OPTION_NUMBER:
        // Seven above the fallback, the same step otherValue takes for a server's integers.
        settings.number(option) = static_cast<uint32_t>(option.fallback + 7);
        break;
    case TELEPOINTER_OPTION_LABEL:
        if (text) {
            // The old text is freed before a copy of its own takes its place, since the record
            // holds its label text itself.
            free(settings.labelText());
            settings.labelText() = strdup("own");
            settings.labelMode() = LABEL_TEXT;
        } else {
            // A mode alone leaves the text as it was, so only the mode differs.
            settings.labelMode() = LABEL_SERVER;
        }
        break;
    }
    // Only a view with a flag for the row gets it set; this is what marks a screen's value as its
    // own.
    if (int* set = settings.set(option))
        *set = 1;
}

TEST(TelepointerOptions, EachDefaultSettingAloneWritesReadsBackAndDumps) {
    // The values of a fresh configuration, which every other row must read back as.
    std::vector<std::string> defaults;
    {
        Config cfg;
        for (const TelepointerOption& option : TELEPOINTER_OPTIONS)
            defaults.push_back(valueText(TelepointerSettings(&cfg.c), option));
    }
    for (const TelepointerOption& option : TELEPOINTER_OPTIONS) {
        // The label row runs twice, once with a text and once with a mode only; every other row
        // runs once.
        for (const bool text : {true, false}) {
            if (!text && option.kind != TELEPOINTER_OPTION_LABEL)
                continue;
            SCOPED_TRACE(std::string(option.field) + (text ? "" : " (a mode)"));
            Config cfg;
            cfg.screen(cfg.server("h:0"), 0);
            const TelepointerSettings settings(&cfg.c);
            // The difference test must see nothing before the change and see the change after it.
            EXPECT_FALSE(telepointerOptionDiffers(settings, option));
            setOther(settings, option, text);
            EXPECT_TRUE(telepointerOptionDiffers(settings, option));
            const std::string value = valueText(settings, option);
            // A leading newline lets the first dump line match too; a mode-only label is found by
            // its labelMode line, since its text stays the default's.
            EXPECT_NE(("\n" + configDump(&cfg.c))
                          .find(std::string("\n") + (text ? option.field : "labelMode") + ' '),
                      std::string::npos)
                << configDump(&cfg.c);

            const std::string written_ = written(&cfg.c);
            EXPECT_NE(optionToken(option), TOKEN_WORD);
            EXPECT_EQ(parserKeyword(option.statement), optionToken(option));
            EXPECT_EQ(parserKeyword((std::string(option.statement) + ':').c_str()),
                      optionToken(option));
            EXPECT_EQ(telepointerOptionOf(parserKeyword(option.statement)), &option);
            // The top-level block is written as telepointer on a line of its own, with its
            // statements indented by a tab.
            EXPECT_NE(written_.find("telepointer\n\t" + std::string(option.statement) + ' '),
                      std::string::npos)
                << written_;
            ASSERT_EQ(readBack(written_), "") << written_;
            const TelepointerSettings back(&parserConfiguration);
            for (size_t i = 0; i < std::size(TELEPOINTER_OPTIONS); i++) {
                const TelepointerOption& each = TELEPOINTER_OPTIONS[i];
                EXPECT_EQ(valueText(back, each), &each == &option ? value : defaults[i])
                    << each.field << " after reading\n"
                    << written_;
                // The screen takes the default's value, without a flag of its own.
                ASSERT_NE(parserConfiguration.screens, nullptr);
                const TelepointerSettings screen(parserConfiguration.screens);
                EXPECT_EQ(*screen.set(each), 0) << each.field;
                EXPECT_EQ(valueText(screen, each), valueText(back, each)) << each.field;
            }
            configFree(&parserConfiguration);
        }
    }
}

TEST(TelepointerOptions, EachScreenSettingAloneWritesReadsBackWithItsFlagAndDumps) {
    for (const TelepointerOption& option : TELEPOINTER_OPTIONS) {
        SCOPED_TRACE(option.field);
        Config cfg;
        ScreenConfig* screen = cfg.screen(cfg.server("h:0"), 0);
        const TelepointerSettings settings(screen);
        // A new screen starts with no flags and with the top-level record's values.
        EXPECT_EQ(*settings.set(option), 0) << "screenCreate's default";
        std::string fresh = valueText(settings, option);
        EXPECT_EQ(fresh, valueText(TelepointerSettings(&cfg.c), option))
            << "screenCreate's default";
        setOther(settings, option);
        const std::string value = valueText(settings, option);
        const std::string dump = configDump(&cfg.c);
        // Screen fields stand in the dump indented by four blanks; the flag's line shows 1 beside
        // the value's line.
        EXPECT_NE(dump.find(std::string("\n    ") + option.setField + " 1\n"), std::string::npos)
            << dump;
        EXPECT_NE(dump.find(std::string("\n    ") + option.field + ' '), std::string::npos) << dump;

        const std::string text = written(&cfg.c);
        // A screen's block is written two tabs deep, with its statements at three tabs.
        EXPECT_NE(text.find("\t\ttelepointer\n\t\t\t" + std::string(option.statement) + ' '),
                  std::string::npos)
            << text;
        ASSERT_EQ(readBack(text), "") << text;
        const ScreenConfig* back = parserConfiguration.screens;
        ASSERT_NE(back, nullptr) << text;
        const TelepointerSettings read(back);
        for (const TelepointerOption& each : TELEPOINTER_OPTIONS) {
            // Only the changed row comes back with its flag; the others are filled from the
            // unchanged defaults, with their flags left at 0.
            EXPECT_EQ(*read.set(each), &each == &option ? 1 : 0) << each.field << '\n' << text;
            EXPECT_EQ(valueText(read, each),
                      &each == &option ? value : valueText(TelepointerSettings(&cfg.c), each))
                << each.field << " after reading\n"
                << text;
        }
        configFree(&parserConfiguration);
    }
}

TEST(TelepointerOptions, ConfigurationCopyCarriesEveryDefaultSetting) {
    Config source;
    const Config fresh;
    for (const TelepointerOption& option : TELEPOINTER_OPTIONS) {
        // Each change must actually differ from a fresh configuration, or the copy comparison
        // below would prove nothing for that row.
        setOther(TelepointerSettings(&source.c), option);
        ASSERT_NE(valueText(TelepointerSettings(&source.c), option),
                  valueText(TelepointerSettings(&fresh.c), option))
            << option.field;
    }
    Config copy{Config::Empty{}};
    ASSERT_EQ(configCopy(&source.c, &copy.c), nullptr);
    for (const TelepointerOption& option : TELEPOINTER_OPTIONS)
        EXPECT_EQ(valueText(TelepointerSettings(&copy.c), option),
                  valueText(TelepointerSettings(&source.c), option))
            << option.field;
    // The copy holds a label text of its own, not the source's pointer.
    EXPECT_NE(copy.c.labelText, source.c.labelText); // a text of its own
}

TEST(TelepointerOptions, ScreenCopyCarriesEverySettingWithItsFlag) {
    Config source;
    ScreenConfig* screen = source.screen(source.server("h:0"), 0);
    for (const TelepointerOption& option : TELEPOINTER_OPTIONS)
        setOther(TelepointerSettings(screen), option);
    Config copy{Config::Empty{}};
    ASSERT_EQ(configCopy(&source.c, &copy.c), nullptr);
    ASSERT_NE(copy.c.screens, nullptr);
    for (const TelepointerOption& option : TELEPOINTER_OPTIONS) {
        // The flags must survive the copy too, or the copied screen would later take the defaults
        // instead of its own values.
        EXPECT_EQ(*TelepointerSettings(copy.c.screens).set(option), 1) << option.field;
        EXPECT_EQ(valueText(TelepointerSettings(copy.c.screens), option),
                  valueText(TelepointerSettings(screen), option))
            << option.field;
    }
}

TEST(TelepointerOptions, ANumberOutOfItsRangeIsRefusedByItsText) {
    for (const TelepointerOption& option : TELEPOINTER_OPTIONS) {
        // Only number rows have a range.
        if (option.kind != TELEPOINTER_OPTION_NUMBER)
            continue;
        SCOPED_TRACE(option.field);
        struct Case {
            int64_t value;
            const char* defaultText;
            const char* screenText;
            int64_t bound;
        };
        // One step below the minimum and one above the maximum; the texts are format strings from
        // the table, filled with the bound they name.
        const Case cases[] = {
            {option.minimum - 1, option.defaultBelowText, option.screenBelowText, option.minimum},
            {option.maximum + 1, option.defaultAboveText, option.screenAboveText, option.maximum},
        };
        for (const Case& each : cases) {
            char expected[256];
            {
                Config cfg;
                ScreenConfig* screen = cfg.screen(cfg.server("h:0"), 0);
                // First the top-level value alone is out of range; its message names only the
                // bound.
                TelepointerSettings(&cfg.c).number(option) = static_cast<uint32_t>(each.value);
                snprintf(expected, sizeof expected, each.defaultText,
                         static_cast<unsigned>(each.bound));
                EXPECT_STREQ(configValidate(&cfg.c), expected);
                // The top-level value goes back to its fallback, so the next message can only come
                // from the screen, which names the screen's canonical name before the bound.
                TelepointerSettings(&cfg.c).number(option) = static_cast<uint32_t>(option.fallback);
                TelepointerSettings(screen).number(option) = static_cast<uint32_t>(each.value);
                snprintf(expected, sizeof expected, each.screenText, screen->canonicalName,
                         static_cast<unsigned>(each.bound));
                EXPECT_STREQ(configValidate(&cfg.c), expected);
            }
            // Both ends of the range are accepted, in the top-level record and in a screen at
            // once.
            for (const int64_t fine : {option.minimum, option.maximum}) {
                Config cfg;
                ScreenConfig* screen = cfg.screen(cfg.server("h:0"), 0);
                TelepointerSettings(&cfg.c).number(option) = static_cast<uint32_t>(fine);
                TelepointerSettings(screen).number(option) = static_cast<uint32_t>(fine);
                EXPECT_EQ(configValidate(&cfg.c), nullptr) << fine;
            }
        }
    }
}

TEST(TelepointerOptions, AScreenTakesTheDefaultsItDoesNotSet) {
    for (const TelepointerOption& option : TELEPOINTER_OPTIONS) {
        SCOPED_TRACE(option.field);
        Config cfg;
        // Two settings outside the telepointer block that the screens must take as well, checked
        // at the end.
        cfg.c.crossDelay = 300;
        cfg.c.crossKnocking = CONFIG_KNOCKING_ON;
        ScreenConfig* own = cfg.screen(cfg.server("h:0"), 0);
        ScreenConfig* other = cfg.screen(cfg.server("h:0"), 1);
        for (const TelepointerOption& each : TELEPOINTER_OPTIONS)
            setOther(TelepointerSettings(&cfg.c), each);
        // A value of its own that differs from the default's too.
        setOther(TelepointerSettings(own), option, false);
        // setOther gave the screen the same colour the default got, so the colour is replaced; a
        // number ends 2 above the default's fallback + 7; a label already differs, a mode against
        // the default's text.
        if (option.kind == TELEPOINTER_OPTION_COLOR)
            strcpy(TelepointerSettings(own).color(option), "#aaaabbbbcccc");
        else if (option.kind == TELEPOINTER_OPTION_NUMBER)
            TelepointerSettings(own).number(option) += 2;
        // The screen's own value, flagged by setOther, is what must survive taking the defaults.
        const std::string kept = valueText(TelepointerSettings(own), option);
        // A screen without flags must take every default, and one with a flag must keep that row.
        ASSERT_TRUE(configScreenTakeDefaults(&cfg.c, own));
        ASSERT_TRUE(configScreenTakeDefaults(&cfg.c, other));
        for (const TelepointerOption& each : TELEPOINTER_OPTIONS) {
            EXPECT_EQ(valueText(TelepointerSettings(other), each),
                      valueText(TelepointerSettings(&cfg.c), each))
                << each.field;
            EXPECT_EQ(valueText(TelepointerSettings(own), each),
                      &each == &option ? kept : valueText(TelepointerSettings(&cfg.c), each))
                << each.field;
        }
        // The cross delay of 300 and the knocking, set only at the top level, must reach the
        // screens.
        EXPECT_EQ(other->crossDelay, 300U);
        EXPECT_EQ(own->crossKnocking, CONFIG_KNOCKING_ON);
    }
}

TEST(TelepointerOptions, BothRecordsHoldTheFieldsInOneOrder) {
    // The dump walks the rows in the order of ScreenConfig's fields for both records.
    const TelepointerOption* const* rows = telepointerOptionsByField();
    // Offsets must strictly increase in both records, so the rows in field order are also in
    // offset order for each record.
    for (size_t i = 1; i < std::size(TELEPOINTER_OPTIONS); i++) {
        EXPECT_LT(rows[i - 1]->defaultOffset, rows[i]->defaultOffset) << rows[i]->field;
        EXPECT_LT(rows[i - 1]->screenOffset, rows[i]->screenOffset) << rows[i]->field;
    }
}

TEST(TelepointerOptions, NoTwoSettingsShareAStatement) {
    // Every pair of distinct rows must differ in token, since telepointerOptionOf finds a row by
    // the token alone.
    for (const TelepointerOption& a : TELEPOINTER_OPTIONS)
        for (const TelepointerOption& b : TELEPOINTER_OPTIONS)
            EXPECT_TRUE(&a == &b || optionToken(a) != optionToken(b)) << a.field << ' ' << b.field;
}

// Top-level settings -------------------------------------------------------------------------

std::string generalValue(const Configuration* cfg, const GeneralOption& option) {
    // An on/off setting compares as its number, a text setting as the string its member pointer
    // reaches in the configuration.
    if (option.kind == GENERAL_OPTION_ON_OFF)
        return std::to_string(option.get(cfg));
    return cfg->*option.text;
}

TEST(GeneralOptions, ConfigurationCopyCarriesEverySetting) {
    Config source;
    for (const GeneralOption& option : GENERAL_OPTIONS) {
        if (option.kind == GENERAL_OPTION_ON_OFF) {
            // On/off settings flip; a text setting gets a path of its own after the old string is
            // freed.
            option.set(&source.c, option.fallback != 0 ? 0 : 1);
        } else {
            free(source.c.*option.text);
            source.c.*option.text = strdup("/tmp/elsewhere.log");
        }
    }
    Config copy{Config::Empty{}};
    ASSERT_EQ(configCopy(&source.c, &copy.c), nullptr);
    for (const GeneralOption& option : GENERAL_OPTIONS) {
        EXPECT_EQ(generalValue(&copy.c, option), generalValue(&source.c, option)) << option.field;
        if (option.kind == GENERAL_OPTION_TEXT) {
            // Each text in the copy must be a separate string, not the source's pointer.
            EXPECT_NE(copy.c.*option.text, source.c.*option.text) << option.field; // its own
        }
    }
}

TEST(GeneralOptions, EachSettingAloneWritesReadsBackAndDumps) {
    std::vector<std::string> defaults;
    {
        Config cfg;
        for (const GeneralOption& option : GENERAL_OPTIONS) {
            defaults.push_back(generalValue(&cfg.c, option));
            // A fresh configuration must hold each row's fallback, as a number or as a text.
            if (option.kind == GENERAL_OPTION_ON_OFF)
                EXPECT_EQ(option.get(&cfg.c), option.fallback) << option.field;
            else
                EXPECT_STREQ(cfg.c.*option.text, option.fallbackText()) << option.field;
        }
    }
    for (const GeneralOption& option : GENERAL_OPTIONS) {
        SCOPED_TRACE(option.field);
        Config cfg;
        if (option.kind == GENERAL_OPTION_ON_OFF) {
            option.set(&cfg.c, option.fallback != 0 ? 0 : 1);
        } else {
            free(cfg.c.*option.text);
            cfg.c.*option.text = strdup("/tmp/elsewhere.log");
        }
        const std::string value = generalValue(&cfg.c, option);
        EXPECT_NE(("\n" + configDump(&cfg.c)).find(std::string("\n") + option.field + ' '),
                  std::string::npos)
            << configDump(&cfg.c);
        const std::string text = written(&cfg.c);
        // Top-level statements are written at a line start, without an indent.
        EXPECT_NE(text.find("\n" + std::string(option.statement) + ' '), std::string::npos) << text;
        // The statement and its alias, where there is one, must each lead back to this row, with
        // and without a trailing colon.
        for (const char* word : {option.statement, option.alias}) {
            if (word == nullptr)
                continue;
            EXPECT_EQ(generalOptionOf(parserKeyword(word)), &option) << word;
            EXPECT_EQ(generalOptionOf(parserKeyword((std::string(word) + ':').c_str())), &option)
                << word;
        }
        ASSERT_EQ(readBack(text), "") << text;
        for (size_t i = 0; i < std::size(GENERAL_OPTIONS); i++) {
            const GeneralOption& each = GENERAL_OPTIONS[i];
            // After reading, only the changed setting differs from the fresh defaults.
            EXPECT_EQ(generalValue(&parserConfiguration, each),
                      &each == &option ? value : defaults[i])
                << each.field << " after reading\n"
                << text;
        }
        configFree(&parserConfiguration);
    }
}

} // namespace
