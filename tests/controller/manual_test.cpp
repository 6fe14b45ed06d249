// The manual and the reader cannot drift apart: every word the reader accepts in a statement
// (its lexer's words, the statements of the option tables, the mode, label, link and on/off
// words, the centre of a position) stands in the manual's code, and the manual's complete example
// reads without an error.
#include "controller/config.h"
#include "controller/modes.h"
#include "controller/options.h"
#include "controller/parser.h"
#include "controller/parserblocks.h"
#include "framework/install.h"
#include "support/xtestsupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef VARNOBEAM_MANUAL
#error "VARNOBEAM_MANUAL names the manual of the source tree"
#endif

namespace {

// An installation without a look-up program, as the reader's helpers are fixed at start-up.
class Installation : public ::testing::Environment {
  public:
    // Builds an install tree under the shared temporary directory and points the three
    // installation variables at it before the reader's helpers are fixed; a non-null result of
    // installFixHelpers fails this set-up, which every test depends on.
    void SetUp() override {
        const std::string root = testsupport::tempDir + "/install";
        std::filesystem::create_directories(root + "/etc");
        setenv("VARNOBEAM_HOME", root.c_str(), 1);
        setenv("VARNOBEAM_ETC", (root + "/etc").c_str(), 1);
        setenv("VARNOBEAM_VAR", root.c_str(), 1);
        ASSERT_EQ(installFixHelpers(), nullptr);
    }
};

// Global environments are set up in the order they are added, so the shared test environment is
// ready before Installation's SetUp runs.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_manual"));
const auto* const installation = ::testing::AddGlobalTestEnvironment(new Installation);

// A manual that cannot be opened is a non-fatal failure and gives an empty text, which the word
// test then stops on.
std::string manualText() {
    std::ifstream in(VARNOBEAM_MANUAL);
    EXPECT_TRUE(in) << VARNOBEAM_MANUAL;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text between each open tag that starts with opening and its closing tag, entities as the
// characters they stand for.
std::vector<std::string> elements(const std::string& html, const std::string& opening,
                                  const std::string& closing) {
    std::vector<std::string> found;
    // The opening is matched as a prefix, so attributes may follow it; each search resumes at the
    // previous closing tag, so elements are taken one after another.
    for (size_t at = html.find(opening); at != std::string::npos; at = html.find(opening, at)) {
        const size_t start = html.find('>', at);
        const size_t end = html.find(closing, start);
        // An open tag without its '>' or without its closing tag ends the scan, and the elements
        // found so far are returned.
        if (start == std::string::npos || end == std::string::npos)
            break;
        std::string text = html.substr(start + 1, end - start - 1);
        // &amp; is decoded last, so a written "&amp;lt;" becomes "&lt;" and not "<".
        for (const auto& [entity, character] : std::vector<std::pair<std::string, std::string>>{
                 {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
            // The next search starts after the inserted character, so a replacement is never
            // scanned again within the same pass.
            for (size_t p = text.find(entity); p != std::string::npos;
                 p = text.find(entity, p + character.size()))
                text.replace(p, entity.size(), character);
        }
        found.push_back(text);
        at = end;
    }
    return found;
}

// The words written as code in the manual: runs of the characters a keyword is made of.
std::set<std::string> codeWords(const std::string& html) {
    std::set<std::string> words;
    for (const char* tag : {"code", "pre"}) {
        for (const std::string& code :
             elements(html, std::string("<") + tag, std::string("</") + tag + ">")) {
            std::string word;
            // The trailing blank flushes a word that ends the element.
            for (const char c : code + " ") {
                // Letters, digits, '@' and '_' make a word, so "user@server" stays one word and
                // "crossDelay:" gives "crossDelay"; the cast keeps isalnum defined for bytes above
                // 127.
                if (std::isalnum(static_cast<unsigned char>(c)) || c == '@' || c == '_') {
                    word += c;
                } else if (!word.empty()) {
                    words.insert(word);
                    word.clear();
                }
            }
        }
    }
    return words;
}

// Every word that the reader takes in a statement, from the reader's own tables.
std::vector<std::string> statementWords() {
    std::vector<std::string> words;
    // The lexer's words are indexed from zero up to the first null.
    for (size_t i = 0; parserLexerWord(i) != nullptr; i++)
        words.push_back(parserLexerWord(i));
    for (const GeneralOption& option : GENERAL_OPTIONS) {
        words.push_back(option.statement);
        if (option.alias != nullptr)
            words.push_back(option.alias);
    }
    for (const ServerOption& option : SERVER_OPTIONS)
        if (option.block != OPTION_BLOCK_NONE)
            words.push_back(option.statement);
    for (const TelepointerOption& option : TELEPOINTER_OPTIONS)
        words.push_back(option.statement);
    // The mode tables are plain arrays, walked with the count std::size gives.
    auto addModes = [&words](const ModeWord* table, size_t count) {
        for (size_t i = 0; i < count; i++)
            words.push_back(table[i].word);
    };
    addModes(INPUT_MODE_WORDS, std::size(INPUT_MODE_WORDS));
    addModes(TELEPOINTER_MODE_WORDS, std::size(TELEPOINTER_MODE_WORDS));
    addModes(CROSSING_MODE_WORDS, std::size(CROSSING_MODE_WORDS));
    addModes(LABEL_MODE_WORDS, std::size(LABEL_MODE_WORDS));
    addModes(ON_OFF_WORDS, std::size(ON_OFF_WORDS));
    for (const LinkWord& link : LINK_WORDS) {
        words.push_back(link.word);
        words.push_back(link.alias);
    }
    words.push_back(PARSER_POSITION_CENTER);
    return words;
}

TEST(Manual, NamesEveryWordTheReaderTakesInAStatement) {
    const std::set<std::string> written = codeWords(manualText());
    // An empty set means the manual was unreadable or held no code, a failure of its own rather
    // than a list of every word as missing.
    ASSERT_FALSE(written.empty());
    std::vector<std::string> missing;
    for (const std::string& word : statementWords())
        if (written.count(word) == 0)
            missing.push_back(word);
    // All missing words are gathered first, so one run names every one of them.
    EXPECT_TRUE(missing.empty()) << "words of the reader that the manual never shows as code: "
                                 << ::testing::PrintToString(missing);
}

TEST(Manual, ItsCompleteExampleReads) {
    // The id attribute is part of the opening, so only that one pre element is taken.
    const std::vector<std::string> examples =
        elements(manualText(), "<pre id=\"example-file\"", "</pre>");
    ASSERT_EQ(examples.size(), 1u) << "the manual's complete example, <pre id=\"example-file\">";
    ASSERT_EQ(configInit(&parserConfiguration), nullptr);
    std::vector<char> text(examples[0].begin(), examples[0].end());
    text.push_back('\0');
    // The source name is passed by address, so the reader can point it at the name of the text it
    // is in; whatever it holds afterward is freed at the end.
    char* source = strdup("example");
    int line = 1;
    const char* error = nullptr;
    const int ok = parserParse(text.data(), 1, &source, &line, &error);
    EXPECT_TRUE(ok) << (error != nullptr ? error : "") << " in " << (source ? source : "")
                    << ", line " << line;
    if (ok) {
        // Servers and screens form lists through next; three servers and four screens are what the
        // example is expected to define.
        int servers = 0, screens = 0;
        for (const ServerConfig* s = parserConfiguration.servers; s != nullptr; s = s->next)
            servers++;
        for (const ScreenConfig* s = parserConfiguration.screens; s != nullptr; s = s->next)
            screens++;
        EXPECT_EQ(servers, 3);
        EXPECT_EQ(screens, 4);
    }
    configFree(&parserConfiguration);
    // Zeroing after configFree leaves no freed pointers in the global configuration for later
    // tests.
    memset(static_cast<void*>(&parserConfiguration), 0, sizeof parserConfiguration);
    free(source);
}

} // namespace
