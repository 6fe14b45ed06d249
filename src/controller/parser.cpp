// The configuration reader: lexer, statement machine with the top-level statements, files,
// standard input and command-line words, and the completion at the end of every text.
#include "controller/parser.h"

#include "controller/expr.h"
#include "controller/frontendcalls.h"
#include "controller/options.h"
#include "framework/displayname.h"
#include "runtime/durations.h"
#include "runtime/signals.h"
#include "runtime/strutil.h"
#include "runtime/textdomain.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>

Configuration parserConfiguration;

namespace {

// Files are read in pieces of this size.
constexpr size_t READ_PIECE = 8192;
// Longest path that parserReadFile opens.
constexpr size_t PATH_MAX_LENGTH = 4095;

struct Keyword {
    const char* word;
    ParserToken token;
    bool colon; // also recognised with a ':' appended
};

// The words of the language but for the statements of the top-level, a server's and a
// telepointer's settings, whose words and tokens are the rows of GENERAL_OPTIONS, SERVER_OPTIONS
// and TELEPOINTER_OPTIONS.
constexpr Keyword KEYWORDS[] = {
    {"hotkey", TOKEN_HOTKEY, true},
    {"telepointer", TOKEN_TELEPOINTER, true},
    {"crossDelay", TOKEN_CROSS_DELAY, true},
    {"crossKnocking", TOKEN_CROSS_KNOCKING, true},
    {"source", TOKEN_SOURCE, true},
    {"server", TOKEN_SERVER, true},
    {"exit", TOKEN_EXIT, true},
    {"mode", TOKEN_MODE, true},
    {"control", TOKEN_CONTROL, true},
    {"screen", TOKEN_SCREEN, true},
    {"input", TOKEN_INPUT, true},
    {"northOf", TOKEN_NORTH_OF, true},
    {"aboveOf", TOKEN_ABOVE_OF, true},
    {"southOf", TOKEN_SOUTH_OF, true},
    {"belowOf", TOKEN_BELOW_OF, true},
    {"westOf", TOKEN_WEST_OF, true},
    {"leftOf", TOKEN_LEFT_OF, true},
    {"eastOf", TOKEN_EAST_OF, true},
    {"rightOf", TOKEN_RIGHT_OF, true},
    {"useOnStartup", TOKEN_USE_ON_STARTUP, true},
    {"to", TOKEN_TO, true},
    {"inputLock", TOKEN_INPUT_LOCK, true},
    {"offlineTimeout", TOKEN_OFFLINE_TIMEOUT, true},
    {"delay", TOKEN_DELAY, true},
    {"timeout", TOKEN_TIMEOUT, true},
    {"on", TOKEN_ON, false},
    {"off", TOKEN_OFF, false},
    {"none", TOKEN_NONE, false},
    {"shift", TOKEN_SHIFT, false},
    {"mod1", TOKEN_MOD1, false},
    {"mod2", TOKEN_MOD2, false},
    {"mod3", TOKEN_MOD3, false},
    {"mod4", TOKEN_MOD4, false},
    {"mod5", TOKEN_MOD5, false},
    {"betweenServers", TOKEN_BETWEEN_SERVERS, false},
    {"betweenScreens", TOKEN_BETWEEN_SCREENS, false},
    {"onEnter", TOKEN_ON_ENTER, false},
    {"onTelepointerClicked", TOKEN_ON_TELEPOINTER_CLICKED, false},
    {"never", TOKEN_NEVER, false},
    {"onInputLost", TOKEN_ON_INPUT_LOST, false},
    {"onEnterOrInputLost", TOKEN_ON_ENTER_OR_INPUT_LOST, false},
    {"user", TOKEN_USER, false},
    {"user@server", TOKEN_USER_AT_SERVER, false},
    {"set", TOKEN_SET, false},
    {"stop", TOKEN_END, false},
    {"always", TOKEN_ALWAYS, false},
    {"onTelepointer", TOKEN_ON_TELEPOINTER, false},
    {"onInput", TOKEN_ON_INPUT, false},
    {"alwaysOnMaster", TOKEN_ALWAYS_ON_MASTER, false},
    {"followsControlInput", TOKEN_FOLLOWS_CONTROL_INPUT, false},
};

// A word of the lexer's own that is also a statement of the tables reads as the same token in
// both.
consteval bool keywordsAgreeWithTables() {
    for (const Keyword& keyword : KEYWORDS) {
        const ParserToken token = statementToken(keyword.word);
        if (token != TOKEN_WORD && token != keyword.token)
            return false;
    }
    return true;
}
static_assert(keywordsAgreeWithTables(), "a keyword reads as another token than its table row's");

} // namespace

namespace {

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr size_t textLength(const char* text) {
    size_t length = 0;
    while (text[length] != '\0')
        length++;
    return length;
}

constexpr size_t longestKeyword() {
    size_t longest = 0;
    for (const Keyword& keyword : KEYWORDS)
        longest = std::max(longest, textLength(keyword.word));
    for (const ServerOption& option : SERVER_OPTIONS)
        if (option.statement != nullptr)
            longest = std::max(longest, textLength(option.statement));
    for (const TelepointerOption& option : TELEPOINTER_OPTIONS)
        longest = std::max(longest, textLength(option.statement));
    for (const GeneralOption& option : GENERAL_OPTIONS) {
        longest = std::max(longest, textLength(option.statement));
        if (option.alias != nullptr)
            longest = std::max(longest, textLength(option.alias));
    }
    return longest;
}

// The keywords by their lower-case spelling, for one look-up per word. A statement word that
// several settings share (`mode`, `priority`, `reserve`) is one keyword.
struct KeywordTable {
    std::unordered_map<std::string, Keyword> byWord;
    void add(const Keyword& keyword) {
        std::string word(keyword.word);
        for (char& c : word)
            c = lowerAscii(c);
        byWord.emplace(std::move(word), keyword);
    }
    KeywordTable() {
        for (const Keyword& keyword : KEYWORDS)
            add(keyword);
        for (const ServerOption& option : SERVER_OPTIONS)
            if (option.statement != nullptr)
                add({option.statement, optionToken(option), true});
        for (const TelepointerOption& option : TELEPOINTER_OPTIONS)
            add({option.statement, optionToken(option), true});
        for (const GeneralOption& option : GENERAL_OPTIONS) {
            add({option.statement, optionToken(option), true});
            if (option.alias != nullptr)
                add({option.alias, statementToken(option.alias), true});
        }
    }
};

} // namespace

ParserToken parserKeyword(const char* word) {
    static const KeywordTable table;
    char lower[longestKeyword() + 2]; // and a ':'

    size_t length = 0;
    for (; word[length] != '\0'; length++) {
        if (length == sizeof lower - 1)
            return TOKEN_WORD;
        lower[length] = lowerAscii(word[length]);
    }
    lower[length] = '\0';
    auto found = table.byWord.find(lower);
    if (found != table.byWord.end())
        return found->second.token;
    // Statement and block keywords also with a ':' appended.
    if (length > 1 && lower[length - 1] == ':') {
        lower[length - 1] = '\0';
        found = table.byWord.find(lower);
        if (found != table.byWord.end() && found->second.colon)
            return found->second.token;
    }
    return TOKEN_WORD;
}

const char* parserLexerWord(size_t index) {
    return index < std::size(KEYWORDS) ? KEYWORDS[index].word : nullptr;
}

namespace {

bool isSpace(char c) {
    return isspace(static_cast<unsigned char>(c)) != 0;
}

// The next word of the text into state->word. For a COMMENT, *comment points at its text (in
// the text itself, from the '#' on).
ParserToken lexWord(ParserState* state, const char** comment) {
    char* text = state->text;
    size_t& p = state->position;
    if (state->newlinePending) {
        (*state->line)++;
        state->newlinePending = 0;
        state->atLineStart = 1;
    }
    for (;;) {
        while (text[p] != '\0' && isSpace(text[p])) {
            if (text[p] == '\n') {
                (*state->line)++;
                state->atLineStart = 1;
            }
            p++;
        }
        if (text[p] != '#')
            break;
        const size_t start = p;
        while (text[p] != '\0' && text[p] != '\n')
            p++;
        if (state->atLineStart) {
            if (text[p] == '\n') {
                text[p++] = '\0';
                state->newlinePending = 1;
            }
            state->atLineStart = 0;
            *comment = text + start;
            return TOKEN_COMMENT;
        }
        // A comment after a word on its line is dropped; its newline counts as usual.
    }
    state->atLineStart = 0;
    if (text[p] == '\0')
        return TOKEN_END;

    const char* raw = text + p;
    int quoted = 0;
    int escaped = 0;
    if (text[p] == '"') {
        quoted = 1;
        const int opened = *state->line;
        p++;
        char* out = text + p;
        raw = out;
        while (text[p] != '\0' && text[p] != '"') {
            if (text[p] == '\\') {
                p++;
                if (text[p] == '\0')
                    break;
                escaped = 1;
            }
            if (text[p] == '\n')
                (*state->line)++;
            *out++ = text[p++];
        }
        // Taken to the end, the rest of the text would silently become this one word.
        if (text[p] != '"') {
            *state->line = opened;
            state->word[0] = '\0';
            state->error = tr("Missing closing quote");
            return TOKEN_ERROR;
        }
        p++;
        *out = '\0';
    } else if (text[p] == '(') {
        int depth = 0;
        for (; text[p] != '\0'; p++) {
            if (text[p] == '\n')
                (*state->line)++;
            else if (text[p] == '(')
                depth++;
            else if (text[p] == ')' && --depth == 0)
                break;
        }
        if (text[p] != '\0') {
            p++; // past the closing parenthesis
            // The character after it ends the word, whatever it is.
            if (text[p] != '\0') {
                if (text[p] == '\n')
                    state->newlinePending = 1;
                text[p++] = '\0';
            }
        }
    } else {
        while (text[p] != '\0' && !isSpace(text[p]))
            p++;
        if (text[p] != '\0') {
            if (text[p] == '\n')
                state->newlinePending = 1;
            text[p++] = '\0';
        }
    }

    state->quoted = quoted;
    if (ErrorText expanded = strExpandVariables(raw, state->word, PARSER_WORD_SIZE)) {
        state->word[0] = '\0';
        state->error = tmpCopy(expanded.get());
        return TOKEN_ERROR;
    }
    if (state->word[0] == '(' && !(quoted && escaped)) {
        const char* error = nullptr;
        const int value = exprEvaluate(state->word, &error);
        if (error != nullptr) {
            state->word[0] = '\0';
            state->error = error;
            return TOKEN_ERROR;
        }
        snprintf(state->word, sizeof state->word, "%d", value);
    }
    return parserKeyword(state->word);
}

const char* replaceText(char** field, const char* value) {
    char* copy = strdup(value);
    if (copy == nullptr)
        return PARSER_OUT_OF_MEMORY();
    free(*field);
    *field = copy;
    return nullptr;
}

ParserStep fail(ParserState* state, const char* error) {
    state->error = error;
    return PARSER_FAILED;
}

// Waits until fd has something to read (or its end), looking for a stop signal in between; false
// once one was recorded.
bool readable(int fd) {
    for (;;) {
        if (signalStopRecorded() != 0)
            return false;
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 100) != 0)
            return true; // readable, at its end, or an error the read reports
    }
}

// Reads fd to its end into *text (malloc'd, terminated, *length bytes before the terminator):
// at most PARSER_FILE_MAX_BYTES, and the first byte must be ASCII text. Null, or the failure with
// nothing left allocated.
const char* readBounded(int fd, const char* path, char** text, size_t* length) {
    // One byte beyond the bound tells that the file exceeds it; one more for the terminator.
    constexpr size_t CAPACITY_MAX = PARSER_FILE_MAX_BYTES + 2;
    char* buffer = nullptr;
    size_t used = 0;
    size_t capacity = 0;
    const char* failure = nullptr;
    for (;;) {
        if (capacity - used < READ_PIECE + 1 && capacity < CAPACITY_MAX) {
            const size_t grown =
                capacity == 0 ? READ_PIECE + 1 : std::min(capacity * 2, CAPACITY_MAX);
            char* bigger = static_cast<char*>(realloc(buffer, grown));
            if (bigger == nullptr) {
                failure = PARSER_OUT_OF_MEMORY();
                break;
            }
            buffer = bigger;
            capacity = grown;
        }
        // Standard input may be a terminal or a pipe that waits: a stop asked for by a signal
        // meanwhile ends the reading.
        if (!readable(fd)) {
            failure = tmpPrintf(tr("Stopped by signal %d"), signalStopRecorded());
            break;
        }
        const ssize_t count = read(fd, buffer + used, std::min(READ_PIECE, capacity - 1 - used));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            failure = tmpPrintf(tr("Can't read file '%s': %s"), path, errnoText(errno));
            break;
        }
        if (count == 0)
            break;
        used += static_cast<size_t>(count);
        const auto first = static_cast<unsigned char>(buffer[0]);
        if ((iscntrl(first) && !isspace(first)) || first >= 0x80) {
            failure = tr("Configuration file not in ASCII format");
            break;
        }
        if (used > PARSER_FILE_MAX_BYTES) {
            failure = tmpPrintf(tr("Configuration file '%.200s' exceeds %u bytes"), path,
                                static_cast<unsigned>(PARSER_FILE_MAX_BYTES));
            break;
        }
    }
    if (failure != nullptr) {
        free(buffer);
        return failure;
    }
    buffer[used] = '\0';
    *text = buffer;
    *length = used;
    return nullptr;
}

// A file named by `source` or by a top-level word that is no statement.
ParserStep readNested(ParserState* state) {
    const ParserToken token = state->token;
    char* keptName = *state->sourceName;
    const int keptLine = *state->line;
    *state->sourceName = nullptr;
    const char* error = nullptr;
    const int ok =
        parserReadFile(state->word, state->depth + 1, state->sourceName, state->line, &error);
    state->mode = PARSER_MODE_TOP;
    if (ok || token != TOKEN_WORD || *state->sourceName == nullptr) {
        free(*state->sourceName);
        *state->sourceName = keptName;
        *state->line = keptLine;
    } else {
        free(keptName); // the nested position stands
    }
    if (ok)
        return PARSER_NEXT;
    if (token != TOKEN_WORD)
        error = tmpPrintf(tr("'%s' is not a configuration statement"), state->word);
    return fail(state, error);
}

ParserStep topWord(ParserState* state) {
    if (generalOptionOf(state->token) != nullptr) {
        state->modeKeyword = state->token;
        state->mode = PARSER_MODE_GENERAL_VALUE;
        return PARSER_NEXT;
    }
    switch (state->token) {
    case TOKEN_HOTKEY:
        state->mode = PARSER_MODE_HOTKEY;
        return PARSER_NEXT;
    case TOKEN_TELEPOINTER:
        state->mode = PARSER_MODE_TELEPOINTER;
        return PARSER_NEXT;
    case TOKEN_CROSS_DELAY:
        state->mode = PARSER_MODE_CROSS_DELAY;
        return PARSER_NEXT;
    case TOKEN_CROSS_KNOCKING:
        state->mode = PARSER_MODE_CROSS_KNOCKING;
        return PARSER_NEXT;
    case TOKEN_SET:
        state->mode = PARSER_MODE_SET_NAME;
        return PARSER_NEXT;
    case TOKEN_SOURCE:
        state->mode = PARSER_MODE_SOURCE;
        return PARSER_NEXT;
    case TOKEN_SERVER:
        // The blocks unit reads the `server` keyword itself.
        state->mode = PARSER_MODE_BLOCKS;
        state->blockState = 0;
        memset(state->blockScratch, 0, sizeof state->blockScratch);
        return PARSER_AGAIN;
    default:
        return readNested(state);
    }
}

// The value of a top-level statement of GENERAL_OPTIONS.
ParserStep generalValue(ParserState* state) {
    const GeneralOption& option = *generalOptionOf(state->modeKeyword);
    if (option.kind == GENERAL_OPTION_ON_OFF) {
        if (state->token != TOKEN_ON && state->token != TOKEN_OFF)
            return fail(state, parserInvalidValue(state->word, option.statement));
        option.set(state->config, state->token == TOKEN_ON);
        state->mode = PARSER_MODE_TOP;
        return PARSER_NEXT;
    }
    state->mode = PARSER_MODE_TOP;
    const char* error = replaceText(&(state->config->*option.text), parserTextValue(state));
    return error != nullptr ? fail(state, error) : PARSER_NEXT;
}

char* hotkeyText(ParserState* state) {
    return state->modeKeyword == TOKEN_GUI ? state->config->guiHotkey : state->config->exitHotkey;
}

ParserStep telepointerValue(ParserState* state) {
    state->mode = PARSER_MODE_TELEPOINTER;
    const TelepointerOption* option = telepointerOptionOf(state->modeKeyword);
    const char* error = parserTelepointerValue(state, *option, TelepointerSettings(state->config));
    return error != nullptr ? fail(state, error) : PARSER_NEXT;
}

// Variables a configuration may not set: through them the program, its toolkit or a program it
// starts would load code, or read files whose texts steer it, that the configuration chooses.
// The toolkit starts after the first configuration is read, so its variables still count.
constexpr const char* SET_REFUSED_PREFIXES[] = {
    "LD_",  // the loader: libraries put into the programs started
    "GTK_", // the toolkit: modules, input methods, theme engines and where they are found
    "GIO_", // the toolkit's file layer: its modules
};
constexpr const char* SET_REFUSED_NAMES[] = {
    "GTK2_RC_FILES",      // the toolkit's settings, which may name theme engines
    "HOME",               // the toolkit's themes (and their engines) in ~/.themes
    "LANGUAGE",           // message catalogues by path, and with them the formats of texts
    "FONTCONFIG_FONTDIR", // the font files the window reads
    "VARNOBEAM_HOME",     // the installation: catalogues, fonts, the manual
    "VARNOBEAM_ETC",
    "VARNOBEAM_VAR",
};

bool setRefused(const char* name) {
    for (const char* prefix : SET_REFUSED_PREFIXES) {
        if (strncmp(name, prefix, strlen(prefix)) == 0)
            return true;
    }
    for (const char* refused : SET_REFUSED_NAMES) {
        if (strcmp(name, refused) == 0)
            return true;
    }
    return false;
}

ParserStep dispatch(ParserState* state) {
    Configuration* config = state->config;
    const ParserToken token = state->token;
    switch (state->mode) {
    case PARSER_MODE_TOP:
        return topWord(state);
    case PARSER_MODE_GENERAL_VALUE:
        return generalValue(state);
    case PARSER_MODE_HOTKEY:
        if (token != TOKEN_GUI && token != TOKEN_EXIT) {
            state->mode = PARSER_MODE_TOP;
            return PARSER_AGAIN;
        }
        state->modeKeyword = token;
        hotkeyText(state)[0] = '\0';
        (token == TOKEN_GUI ? config->guiHotkeyAt : config->exitHotkeyAt) = parserPosition();
        state->mode = PARSER_MODE_HOTKEY_KEYS;
        return PARSER_NEXT;
    case PARSER_MODE_HOTKEY_KEYS: {
        char* text = hotkeyText(state);
        if (token == TOKEN_NONE) {
            text[0] = '\0';
            return PARSER_NEXT;
        }
        if (!parserIsHotkeyModifier(token) && token != TOKEN_WORD) {
            // A definition without a key; the keyword may start the next one.
            state->mode = PARSER_MODE_HOTKEY;
            return PARSER_AGAIN;
        }
        const char* error = parserAppendWord(text, CONFIG_HOTKEY_SIZE, state->word);
        if (error != nullptr)
            return fail(state, error);
        if (token == TOKEN_WORD)
            state->mode = PARSER_MODE_HOTKEY;
        return PARSER_NEXT;
    }
    case PARSER_MODE_TELEPOINTER:
        if (telepointerOptionOf(token) == nullptr) {
            state->mode = PARSER_MODE_TOP;
            return PARSER_AGAIN;
        }
        state->modeKeyword = token;
        state->mode = PARSER_MODE_TELEPOINTER_VALUE;
        return PARSER_NEXT;
    case PARSER_MODE_TELEPOINTER_VALUE:
        return telepointerValue(state);
    case PARSER_MODE_CROSS_DELAY:
        if (token == TOKEN_WORD) {
            parserDurationValue(state->word, "crossDelay", &config->crossDelay);
            return PARSER_NEXT;
        }
        if (token == TOKEN_MODE) {
            state->mode = PARSER_MODE_CROSS_DELAY_MODE;
            return PARSER_NEXT;
        }
        state->mode = PARSER_MODE_TOP;
        return PARSER_AGAIN;
    case PARSER_MODE_CROSS_DELAY_MODE:
        if (token != TOKEN_BETWEEN_SERVERS && token != TOKEN_BETWEEN_SCREENS)
            return fail(state, parserInvalidValue(state->word, "mode"));
        config->crossDelayMode =
            token == TOKEN_BETWEEN_SERVERS ? CROSSING_BETWEEN_SERVERS : CROSSING_BETWEEN_SCREENS;
        state->mode = PARSER_MODE_CROSS_DELAY;
        return PARSER_NEXT;
    case PARSER_MODE_CROSS_KNOCKING:
        if (token == TOKEN_ON || token == TOKEN_OFF) {
            config->crossKnocking = token == TOKEN_ON ? CONFIG_KNOCKING_ON : 0;
            return PARSER_NEXT;
        }
        if (token == TOKEN_MODE) {
            state->mode = PARSER_MODE_CROSS_KNOCKING_MODE;
            return PARSER_NEXT;
        }
        state->mode = PARSER_MODE_TOP;
        return PARSER_AGAIN;
    case PARSER_MODE_CROSS_KNOCKING_MODE:
        if (token != TOKEN_BETWEEN_SERVERS && token != TOKEN_BETWEEN_SCREENS) {
            state->mode = PARSER_MODE_TOP; // no error here: the word is read again
            return PARSER_AGAIN;
        }
        config->crossKnockingMode =
            token == TOKEN_BETWEEN_SERVERS ? CROSSING_BETWEEN_SERVERS : CROSSING_BETWEEN_SCREENS;
        state->mode = PARSER_MODE_CROSS_KNOCKING;
        return PARSER_NEXT;
    case PARSER_MODE_SET_NAME:
        free(state->setName);
        state->setName = strdup(parserStripBlanks(state->word));
        if (state->setName == nullptr)
            return fail(state, PARSER_OUT_OF_MEMORY());
        state->mode = PARSER_MODE_SET_VALUE;
        return PARSER_NEXT;
    case PARSER_MODE_SET_VALUE: {
        // setenv copies both texts: later words see a stable value (the look-up program does
        // not: it runs with the environment of the start-up). A name that no environment can
        // hold (empty, or with '=') is a bad value, not a shortage of memory.
        const bool badName = state->setName[0] == '\0' || strchr(state->setName, '=') != nullptr;
        const char* error = nullptr;
        if (badName)
            error = parserInvalidValue(state->setName, "set");
        else if (setRefused(state->setName))
            error = tmpPrintf(tr("Variable '%s' can't be set"), state->setName);
        else if (setenv(state->setName, state->word, 1) != 0)
            error = PARSER_OUT_OF_MEMORY();
        free(state->setName);
        state->setName = nullptr;
        state->mode = PARSER_MODE_TOP;
        return error != nullptr ? fail(state, error) : PARSER_NEXT;
    }
    case PARSER_MODE_SOURCE:
        return readNested(state);
    default:
        return parserBlockWord(state);
    }
}

// Where comment lines have been appended during the reading, so that each line costs its own
// length: the text, its length and what is allocated for it. An entry holds while its target
// still holds that text; only the reader changes comments while it runs.
struct CommentTail {
    char* text;
    size_t length;
    size_t capacity;
};

// What the readings keep while they run, one inside another (a source statement's): the
// innermost, how many run, and what the outermost gathers for them all, dropped when it starts
// and ends.
struct Reading {
    // The innermost reading.
    ParserState* active = nullptr;
    int depth = 0;
    // Where values got their values, by the value's address.
    std::unordered_map<const void*, SourcePosition> valuePositions;
    std::unordered_map<char**, CommentTail> commentTails;
    // The answers of displayNameResolve (null: passed unchanged).
    std::unordered_map<std::string, std::optional<std::string>> resolvedNames;
};
Reading reading;

// End of a text: every server gets its screens without gaps, the screens take the top-level
// settings they do not set themselves, and the whole is validated. A failure that a statement
// caused names it in *at.
const char* complete(Configuration* config, SourcePosition* at) {
    // The highest screen of each server, which a statement named.
    std::unordered_map<const ServerConfig*, const ScreenConfig*> highest;
    try {
        for (const ScreenConfig* screen = config->screens; screen != nullptr;
             screen = screen->next) {
            const ScreenConfig*& top = highest[screen->server];
            if (top == nullptr || screen->number > top->number)
                top = screen;
        }
    } catch (const std::bad_alloc&) {
        return PARSER_OUT_OF_MEMORY();
    }
    for (ServerConfig* server = config->servers; server != nullptr; server = server->next) {
        const auto found = highest.find(server);
        const int last = found != highest.end() ? found->second->number : 0;
        for (int number = 0; number <= last; number++) {
            if (screenOfServer(server, number, config->screens) != nullptr)
                continue;
            ScreenConfig* created = nullptr;
            const char* error = screenCreate(number, server, &config->screens, &created);
            if (error != nullptr) {
                if (found != highest.end())
                    *at = screenPosition(found->second);
                return error;
            }
        }
    }
    for (ScreenConfig* screen = config->screens; screen != nullptr; screen = screen->next)
        if (!configScreenTakeDefaults(config, screen))
            return PARSER_OUT_OF_MEMORY();
    const void* field = nullptr;
    const char* error = configValidate(config, &field);
    if (error != nullptr) {
        const auto where = reading.valuePositions.find(field);
        if (where != reading.valuePositions.end())
            *at = where->second;
    }
    return error;
}

// Forgets what the reading kept: when the outermost reading starts and ends.
void forgetReading() {
    reading.commentTails.clear();
    reading.resolvedNames.clear();
    reading.valuePositions.clear();
}

const char* appendComment(char** target, const char* comment) {
    try {
        CommentTail& tail = reading.commentTails[target];
        if (tail.text != *target || *target == nullptr) {
            tail.text = *target;
            tail.length = *target != nullptr ? strlen(*target) : 0;
            tail.capacity = tail.length + 1;
        }
        const size_t add = strlen(comment) + 1; // with its newline
        if (tail.length + add + 1 > tail.capacity) {
            const size_t capacity = std::max(tail.capacity * 2, tail.length + add + 1);
            auto* grown = static_cast<char*>(realloc(tail.text, capacity));
            if (grown == nullptr)
                return PARSER_OUT_OF_MEMORY();
            tail.text = grown;
            tail.capacity = capacity;
            *target = grown;
        }
        memcpy(tail.text + tail.length, comment, add - 1);
        tail.length += add;
        tail.text[tail.length - 1] = '\n';
        tail.text[tail.length] = '\0';
        return nullptr;
    } catch (const std::bad_alloc&) {
        return PARSER_OUT_OF_MEMORY();
    }
}

int run(ParserState* state) {
    for (;;) {
        const char* comment = nullptr;
        state->token = lexWord(state, &comment);
        switch (state->token) {
        case TOKEN_COMMENT:
            state->error = appendComment(state->commentTarget, comment);
            if (state->error != nullptr)
                return 0;
            continue;
        case TOKEN_ERROR:
            return 0;
        case TOKEN_END: {
            if (state->mode == PARSER_MODE_BLOCKS) {
                state->error = parserBlockEnd(state);
                if (state->error != nullptr)
                    return 0;
            }
            SourcePosition at{};
            state->error = complete(state->config, &at);
            if (state->error != nullptr && at.source != nullptr) {
                // The statement's own position, which may lie in another file.
                if (char* source = strdup(at.source)) {
                    free(*state->sourceName);
                    *state->sourceName = source;
                    *state->line = at.line;
                }
            }
            return state->error == nullptr;
        }
        default:
            break;
        }
        ParserStep step;
        while ((step = dispatch(state)) == PARSER_AGAIN) {
        }
        if (step == PARSER_FAILED)
            return 0;
    }
}

// Appends word to out as a command-line word stands for itself after the lexer: quoted when it
// is empty, holds white space or '"', or would start a comment; '$' and '\' escaped so that the
// expansion neither reads a variable nor drops a backslash.
char* appendArgument(char* out, const char* word) {
    size_t length = strlen(word);
    if (length > PARSER_ARGUMENT_MAX)
        length = PARSER_ARGUMENT_MAX;
    bool quote = length == 0 || word[0] == '#';
    for (size_t i = 0; i < length && !quote; i++)
        quote = isSpace(word[i]) || word[i] == '"';
    if (quote)
        *out++ = '"';
    for (size_t i = 0; i < length; i++) {
        const char c = word[i];
        if (quote) {
            // Inside quotes the lexer drops one level of backslashes before the expansion.
            if (c == '"') {
                *out++ = '\\';
            } else if (c == '$') {
                *out++ = '\\';
                *out++ = '\\';
            } else if (c == '\\') {
                *out++ = '\\';
                *out++ = '\\';
                *out++ = '\\';
            }
        } else if (c == '$' || c == '\\') {
            *out++ = '\\';
        }
        *out++ = c;
    }
    if (quote)
        *out++ = '"';
    *out++ = ' ';
    return out;
}

} // namespace

void parserReturnToTop(ParserState* state) {
    state->mode = PARSER_MODE_TOP;
    state->server = nullptr;
    state->screen = nullptr;
    state->commentTarget = &state->config->comment;
    state->blockState = 0;
    memset(state->blockScratch, 0, sizeof state->blockScratch);
}

const char* parserInvalidValue(const char* word, const char* statement) {
    return tmpPrintf(tr("Invalid value '%s' for statement %s"), word, statement);
}

const char* parserLabelValue(ParserState* state, LabelMode* mode, char** text) {
    switch (state->token) {
    case TOKEN_USER:
        *mode = LABEL_USER;
        return nullptr;
    case TOKEN_SERVER:
        *mode = LABEL_SERVER;
        return nullptr;
    case TOKEN_USER_AT_SERVER:
        *mode = LABEL_USER_AT_SERVER;
        return nullptr;
    default:
        if (const char* error = replaceText(text, parserTextValue(state)))
            return error;
        *mode = LABEL_TEXT;
        return nullptr;
    }
}

const char* parserTelepointerValue(ParserState* state, const TelepointerOption& option,
                                   TelepointerSettings settings) {
    if (int* set = settings.set(option))
        *set = 1;
    if (SourcePosition* at = settings.statementAt(option))
        *at = parserPosition();
    switch (option.kind) {
    case TELEPOINTER_OPTION_COLOR:
        strCopyBounded(settings.color(option), parserStripBlanks(state->word), CONFIG_COLOR_SIZE);
        return nullptr;
    case TELEPOINTER_OPTION_NUMBER:
        settings.number(option) = static_cast<uint32_t>(intParse(state->word));
        parserNoteValue(&settings.number(option));
        return nullptr;
    case TELEPOINTER_OPTION_LABEL:
        return parserLabelValue(state, &settings.labelMode(), &settings.labelText());
    }
    return nullptr;
}

void parserDurationValue(const char* word, const char* statement, uint64_t* value) {
    if (millisParse(word, value))
        return;
    const char* rejected = configPositionText(
        tmpPrintf(tr("Invalid duration '%s' for statement %s"), word, statement), parserPosition());
    warn(tmpPrintf(tr("%s: %s stays %s"), rejected, statement, millisText(*value)));
}

const char* parserAppendWord(char* text, size_t size, const char* word) {
    const size_t used = strlen(text);
    const size_t blank = used != 0 ? 1 : 0;
    const size_t length = strlen(word);
    if (used + blank + length + 1 > size)
        return "Configuration statement too large";
    if (blank)
        text[used] = ' ';
    memcpy(text + used + blank, word, length + 1);
    return nullptr;
}

const char* parserResolveName(const char* name, const char** resolved) {
    if (reading.depth == 0 || name == nullptr || strchr(name, ':') != nullptr)
        return displayNameResolve(name, resolved);
    try {
        auto found = reading.resolvedNames.find(name);
        if (found == reading.resolvedNames.end()) {
            const char* answer = nullptr;
            if (const char* error = displayNameResolve(name, &answer))
                return error; // the reading ends with it
            found = reading.resolvedNames
                        .emplace(name, answer != nullptr && answer != name
                                           ? std::optional<std::string>(answer)
                                           : std::nullopt)
                        .first;
        }
        *resolved = found->second ? found->second->c_str() : name;
        return nullptr;
    } catch (const std::bad_alloc&) {
        return PARSER_OUT_OF_MEMORY();
    }
}

SourcePosition parserPosition() {
    ParserState* state = reading.active;
    if (state == nullptr || *state->sourceName == nullptr)
        return {};
    if (state->positionSource == nullptr || strcmp(state->positionSource, *state->sourceName) != 0)
        state->positionSource = configSourceName(*state->sourceName);
    return {state->positionSource, *state->line};
}

void parserNoteValue(const void* field) {
    if (reading.active == nullptr)
        return;
    try {
        reading.valuePositions[field] = parserPosition();
    } catch (const std::bad_alloc&) {
        // The value is still read; only its position is not known.
    }
}

namespace {

// Keeps of text, in place, the printing ASCII characters (the blank only with keepBlanks) and the
// well-formed UTF-8 characters that are no control characters; returns text.
char* keepPrinting(char* text, bool keepBlanks) {
    auto* in = reinterpret_cast<unsigned char*>(text);
    size_t left = strlen(text);
    char* out = text;
    while (left > 0) {
        size_t length = 1;
        bool kept = false;
        if (*in < 0x80) {
            kept = (*in > ' ' && *in < 0x7f) || (keepBlanks && *in == ' ');
        } else {
            unsigned character = 0;
            const size_t sequence = utf8SequenceLength(in, left, character);
            // A byte of no character goes alone; a C1 control as a whole.
            if (sequence != 0) {
                length = sequence;
                kept = character >= 0xa0;
            }
        }
        if (kept) {
            memmove(out, in, length);
            out += length;
        }
        in += length;
        left -= length;
    }
    *out = '\0';
    return text;
}

} // namespace

char* parserStripBlanks(char* text) {
    return keepPrinting(text, false);
}

char* parserTextValue(ParserState* state) {
    char* text = state->word;
    if (!state->quoted)
        return keepPrinting(text, false);
    // Blanks at either end are stray (and the writer's mark of a text that spells a keyword).
    keepPrinting(text, true);
    size_t end = strlen(text);
    while (end > 0 && text[end - 1] == ' ')
        end--;
    text[end] = '\0';
    size_t start = 0;
    while (text[start] == ' ')
        start++;
    memmove(text, text + start, end - start + 1);
    return text;
}

int parserParse(char* text, int depth, char** sourceName, int* line, const char** error) {
    if (depth > PARSER_DEPTH_MAX) {
        *error = "Maximum recursion level reached (possible cyclic source command)";
        return 0;
    }
    // On the heap: nested files each hold one, with a word buffer of 4 KiB.
    auto* state = new (std::nothrow) ParserState();
    if (state == nullptr) {
        *error = PARSER_OUT_OF_MEMORY();
        return 0;
    }
    state->config = &parserConfiguration;
    state->depth = depth;
    state->sourceName = sourceName;
    state->line = line;
    state->text = text;
    state->atLineStart = 1;
    parserReturnToTop(state);
    if (reading.depth++ == 0)
        forgetReading();
    ParserState* outer = reading.active;
    reading.active = state;
    const int ok = run(state);
    reading.active = outer;
    if (--reading.depth == 0)
        forgetReading();
    if (!ok)
        *error = state->error;
    free(state->setName);
    delete state;
    return ok;
}

int parserReadFile(const char* path, int depth, char** sourceName, int* line, const char** error) {
    const bool standardInput = strcmp(path, "-") == 0;
    int fd = 0;
    if (!standardInput) {
        // Non-blocking, so that a FIFO without a writer or a device cannot hold the open up.
        fd = strlen(path) > PATH_MAX_LENGTH ? -1 : open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            *error = tmpPrintf(tr("Syntax error or no configuration file '%.200s'"), path);
            return 0;
        }
    }
    auto closeFile = [&] {
        if (!standardInput)
            close(fd);
    };
    char* name = strdup(path);
    if (name == nullptr) {
        closeFile();
        *error = PARSER_OUT_OF_MEMORY();
        return 0;
    }
    free(*sourceName);
    *sourceName = name;
    *line = 1;

    // Standard input is whatever the user gave; a named file must be one that ends.
    const char* failure = nullptr;
    if (!standardInput) {
        struct stat info {};
        if (fstat(fd, &info) != 0)
            failure = tmpPrintf(tr("Can't read file '%s': %s"), path, errnoText(errno));
        else if (!S_ISREG(info.st_mode))
            failure = tmpPrintf(tr("'%.200s' is not a regular file"), path);
    }
    char* buffer = nullptr;
    size_t used = 0;
    if (failure == nullptr)
        failure = readBounded(fd, path, &buffer, &used);
    closeFile();
    if (failure == nullptr) {
        // The lexer ends a text at its first zero byte: the rest would go unread unseen.
        if (const auto* zero = static_cast<const char*>(memchr(buffer, '\0', used))) {
            failure = tmpPrintf(tr("Configuration file '%.200s' holds a zero byte"), path);
            *line = 1 + static_cast<int>(std::count(static_cast<const char*>(buffer), zero, '\n'));
        }
    }
    if (failure != nullptr) {
        free(buffer);
        *error = failure;
        return 0;
    }
    const int ok = parserParse(buffer, depth, sourceName, line, error);
    free(buffer);
    return ok;
}

int parserParseArguments(int count, char** words, const char** error, char** sourceName, int* line,
                         Configuration* configuration) {
    free(*sourceName);
    *sourceName = strdup(PARSER_COMMAND_LINE);
    *line = 1;
    if (*sourceName == nullptr) {
        *error = PARSER_OUT_OF_MEMORY();
        return 0;
    }
    // Every character may become four (a backslash inside quotes), plus the quotes and a blank.
    size_t size = 1;
    for (int i = 0; i < count; i++) {
        size_t length = strlen(words[i]);
        if (length > PARSER_ARGUMENT_MAX)
            length = PARSER_ARGUMENT_MAX;
        size += length * 4 + 3;
    }
    auto* text = static_cast<char*>(malloc(size));
    if (text == nullptr) {
        *error = PARSER_OUT_OF_MEMORY();
        return 0;
    }
    char* end = text;
    for (int i = 0; i < count; i++)
        end = appendArgument(end, words[i]);
    *end = '\0';

    const char* failure = configInit(&parserConfiguration);
    if (failure != nullptr) {
        free(text);
        *error = failure;
        return 0;
    }
    const int ok = parserParse(text, 0, sourceName, line, error);
    free(text);
    if (ok)
        *configuration = parserConfiguration;
    else
        configFree(&parserConfiguration);
    memset(&parserConfiguration, 0, sizeof parserConfiguration);
    return ok;
}

const char* parserCommandLineFile(int count, char* const* words) {
    if (count != 1)
        return nullptr;
    const char* word = words[0];
    // A keyword is a statement, '(' an expression and "-" standard input; a word cut short names
    // another file than it says.
    const size_t length = strlen(word);
    if (length == 0 || length > PARSER_ARGUMENT_MAX || word[0] == '(' || strcmp(word, "-") == 0 ||
        parserKeyword(word) != TOKEN_WORD)
        return nullptr;
    return word;
}
