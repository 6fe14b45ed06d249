// The server, control, input, telepointer and screen blocks of the configuration reader, and the
// look-up or creation of the servers and screens they name.
#include "controller/parserblocks.h"

#include "controller/options.h"
#include "controller/parser.h"
#include "framework/displayname.h"
#include "runtime/durations.h"
#include "runtime/strutil.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <strings.h>

namespace {

// The level inside the server block that reads the next word. 0 is the `server` keyword itself.
enum BlockLevel : int {
    LEVEL_START = 0,
    LEVEL_SERVER_NAME,  // the WORD after `server`
    LEVEL_SERVER,       // the server block
    LEVEL_OPTION_VALUE, // the value of a server setting; scratch: its row in SERVER_OPTIONS
    LEVEL_CONTROL,
    LEVEL_INPUT,
    LEVEL_TELEPOINTER_CONTROL_START, // the first word after `telepointer` in the control block
    LEVEL_TELEPOINTER_CONTROL,
    LEVEL_SCREEN_NUMBER,    // the WORD after `screen`
    LEVEL_SCREEN,           // the screen block
    LEVEL_LINK,             // neighbour names; scratch: the direction
    LEVEL_HOTKEY_START,     // the first word after a screen's `hotkey`
    LEVEL_HOTKEY_MODIFIERS, // modifier words of a screen hotkey
    LEVEL_HOTKEY_KEYS,      // its key words
    LEVEL_USE_ON_STARTUP,   // `to` or the end of the statement
    LEVEL_POSITION_X,       // scratch: POSITION_HOTKEY or POSITION_START
    LEVEL_POSITION_Y,
    LEVEL_SCREEN_TELEPOINTER,
    LEVEL_SCREEN_TELEPOINTER_VALUE, // scratch: its row in TELEPOINTER_OPTIONS
};

// blockScratch[SCRATCH_SERVER_LINE] holds the line of the `server` keyword until its name comes.
constexpr int SCRATCH_SERVER_LINE = 1;

// What a position after `to` is for.
enum PositionTarget : int {
    POSITION_HOTKEY = 0,
    POSITION_START = 1,
};

const char* invalidScreenName(const char* name) {
    return tmpPrintf(tr("Invalid screen name '%s'"), name);
}

// A top-level statement met inside a block that has a statement of the same word: as the block's
// own it would go wrong further on, or silently.
const char* topLevelInBlock(const char* statement, const char* word) {
    return tmpPrintf(tr("'%s %s' belongs before the first server block"), statement, word);
}

struct FreeText {
    void operator()(char* text) const { free(text); }
};
// A malloc'd text freed at the end of its scope.
using HeapText = std::unique_ptr<char, FreeText>;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// uintParseRadix of the digit run [start, end) (octal after a leading 0); a value beyond an int
// counts as INT_MAX rather than wrapping around to a small screen number. Long runs are read
// here in 64 bits, the same way, since uintParseRadix would wrap them.
int digitsValue(const char* start, const char* end) {
    const size_t length = static_cast<size_t>(end - start);
    if (length >= 10) {
        const bool octal = start[0] == '0' && start[1] >= '0' && start[1] <= '7';
        uint64_t value = 0;
        for (const char* p = octal ? start + 1 : start; p < end; p++) {
            if (octal && *p > '7')
                break;
            value = value * (octal ? 8 : 10) + static_cast<uint64_t>(*p - '0');
            if (value > static_cast<uint64_t>(INT_MAX))
                return INT_MAX;
        }
        return static_cast<int>(value);
    }
    char digits[16];
    memcpy(digits, start, length);
    digits[length] = '\0';
    const unsigned value = uintParseRadix(digits);
    return value > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

// A position word: an optional sign, then hexadecimal after "0x"/"0X", octal after a leading
// "0", decimal otherwise; the whole word must be the number. Values beyond an int saturate, so
// that validation reports them.
bool positionValue(const char* word, int* value) {
    const char* p = word;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    int64_t number = 0;
    const char* digits = p;
    for (; *p != '\0'; p++) {
        int digit;
        if (*p >= '0' && *p <= '9')
            digit = *p - '0';
        else if (base == 16 && *p >= 'a' && *p <= 'f')
            digit = *p - 'a' + 10;
        else if (base == 16 && *p >= 'A' && *p <= 'F')
            digit = *p - 'A' + 10;
        else
            return false;
        if (digit >= base)
            return false;
        if (number <= INT64_C(1) << 40)
            number = number * base + digit;
    }
    if (p == digits)
        return false;
    if (negative)
        number = -number;
    *value = number > INT_MAX ? INT_MAX : number < INT_MIN ? INT_MIN : static_cast<int>(number);
    return true;
}

// The first screen of the reader's list with that number on the server's display. The reader
// keeps one record per display, so the server's own screens are known without asking the
// resolver.
ParserStep failed(ParserState* state, const char* error) {
    state->error = error;
    return PARSER_FAILED;
}

// Hands the word to another level.
ParserStep again(ParserState* state, int level) {
    state->blockState = level;
    return PARSER_AGAIN;
}

// Consumes the word; the next one goes to level.
ParserStep next(ParserState* state, int level) {
    state->blockState = level;
    return PARSER_NEXT;
}

// The on / off value of the word: 1 or 0, or -1 for any other word.
int onOff(const ParserState* state) {
    return state->token == TOKEN_ON ? 1 : state->token == TOKEN_OFF ? 0 : -1;
}

void closeScreen(ParserState* state) {
    state->screen = nullptr;
    state->commentTarget = &state->server->comment;
}

ParserStep serverName(ParserState* state) {
    if (state->token != TOKEN_WORD)
        return failed(state, parserInvalidValue(state->word, "server"));
    ServerConfig* server = nullptr;
    const char* error = parserFindOrAddServer(state->word, &server);
    if (error != nullptr)
        return failed(state, error);
    state->server = server;
    state->screen = nullptr;
    state->commentTarget = &server->comment;
    return next(state, LEVEL_SERVER);
}

// A word of a block that holds server settings: the statement of one of them takes the next
// word as its value.
bool optionStatement(ParserState* state, OptionBlock block) {
    const ServerOption* option = serverOptionOf(block, state->token);
    if (option == nullptr)
        return false;
    state->blockScratch[0] = static_cast<int>(option - SERVER_OPTIONS);
    state->blockState = LEVEL_OPTION_VALUE;
    return true;
}

ParserStep serverWord(ParserState* state) {
    if (optionStatement(state, OPTION_BLOCK_SERVER))
        return PARSER_NEXT;
    switch (state->token) {
    case TOKEN_CONTROL:
        return next(state, LEVEL_CONTROL);
    case TOKEN_SCREEN:
        return next(state, LEVEL_SCREEN_NUMBER);
    default:
        parserReturnToTop(state);
        return PARSER_AGAIN;
    }
}

// The value of a server setting, then back to the block of its statement.
ParserStep optionValue(ParserState* state) {
    const ServerOption& option = SERVER_OPTIONS[state->blockScratch[0]];
    ServerConfig* server = state->server;
    switch (option.kind) {
    case OPTION_ON_OFF: {
        const int value = onOff(state);
        if (value < 0)
            return failed(state, parserInvalidValue(state->word, serverOptionStatement(option)));
        option.set(server, value);
        break;
    }
    case OPTION_DURATION: {
        uint64_t value = static_cast<uint64_t>(option.get(server));
        parserDurationValue(state->word, option.statement, &value);
        option.set(server, static_cast<int64_t>(value));
        break;
    }
    case OPTION_INTEGER:
        option.set(server, intParse(state->word));
        break;
    case OPTION_MODE: {
        const ModeWord* word = option.words;
        const ModeWord* end = option.words + option.wordCount;
        while (word != end && parserKeyword(word->word) != state->token)
            word++;
        if (word == end)
            return failed(state, parserInvalidValue(state->word, serverOptionStatement(option)));
        option.set(server, word->value);
        break;
    }
    }
    if (option.belowText != nullptr || option.aboveText != nullptr)
        parserNoteValue(serverOptionField(server, option));
    switch (option.block) {
    case OPTION_BLOCK_INPUT:
        return next(state, LEVEL_INPUT);
    case OPTION_BLOCK_TELEPOINTER:
        return next(state, LEVEL_TELEPOINTER_CONTROL);
    default:
        return next(state, LEVEL_SERVER);
    }
}

// The screen statement: N names a screen of the open server.
ParserStep screenNumber(ParserState* state) {
    if (state->token != TOKEN_WORD)
        return failed(state, parserInvalidValue(state->word, "screen"));
    const char* name = state->word;
    const char* error = parserCheckScreenName(name);
    if (error != nullptr)
        return failed(state, error);
    char* host = nullptr;
    int display = -1;
    int number = -1;
    if (!parserSplitDisplayName(name, &host, &display, &number))
        return failed(state, PARSER_OUT_OF_MEMORY());
    ServerConfig* server = state->server;
    const ParsedDisplayName& serverName = server->parsedName;
    if (serverName.split) {
        const std::string_view serverHost = parsedDisplayNameHost(serverName);
        if (host != nullptr && (strlen(host) != serverHost.size() ||
                                strncasecmp(host, serverHost.data(), serverHost.size()) != 0))
            error = tmpPrintf(tr("Invalid host in screen name '%s'"), name);
        else if (display >= 0 && display != serverName.display)
            error = tmpPrintf(tr("Invalid display number in screen name '%s'"), name);
    }
    free(host);
    if (error == nullptr && number < 0)
        error = invalidScreenName(name);
    if (error != nullptr)
        return failed(state, error);

    ScreenConfig* screen = screenOfServer(server, number, parserConfiguration.screens);
    if (screen == nullptr)
        screen = screenFind(server->parsedCanonical, number, parserConfiguration.screens);
    if (screen == nullptr) {
        error = screenCreate(number, server, &parserConfiguration.screens, &screen);
        if (error != nullptr)
            return failed(state, error);
        screen->position = parserPosition();
    }
    state->screen = screen;
    state->commentTarget = &screen->comment;
    return next(state, LEVEL_SCREEN);
}

ParserStep screenWord(ParserState* state) {
    ScreenConfig* screen = state->screen;
    int direction = 0;
    switch (state->token) {
    case TOKEN_NORTH_OF:
    case TOKEN_ABOVE_OF:
        direction = DIRECTION_SOUTH; // this screen lies north of the named ones
        break;
    case TOKEN_SOUTH_OF:
    case TOKEN_BELOW_OF:
        direction = DIRECTION_NORTH;
        break;
    case TOKEN_WEST_OF:
    case TOKEN_LEFT_OF:
        direction = DIRECTION_EAST;
        break;
    case TOKEN_EAST_OF:
    case TOKEN_RIGHT_OF:
        direction = DIRECTION_WEST;
        break;
    case TOKEN_HOTKEY:
        screen->hotkey[0] = '\0';
        screen->hotkeyAt = parserPosition();
        return next(state, LEVEL_HOTKEY_START);
    case TOKEN_TELEPOINTER:
        return next(state, LEVEL_SCREEN_TELEPOINTER);
    case TOKEN_USE_ON_STARTUP:
        screen->useOnStartup = 1;
        return next(state, LEVEL_USE_ON_STARTUP);
    default:
        closeScreen(state);
        return again(state, LEVEL_SERVER);
    }
    state->blockScratch[0] = direction;
    return next(state, LEVEL_LINK);
}

ParserStep linkWord(ParserState* state) {
    const int direction = state->blockScratch[0];
    if (state->token == TOKEN_NONE) {
        screenUnlink(state->screen, direction, nullptr);
        return PARSER_NEXT;
    }
    if (state->token != TOKEN_WORD)
        return again(state, LEVEL_SCREEN);
    ScreenConfig* neighbour = nullptr;
    const char* error = parserResolveScreenName(state->word, state->server, &neighbour);
    if (error == nullptr)
        error = screenLink(state->screen, direction, neighbour);
    return error != nullptr ? failed(state, error) : PARSER_NEXT;
}

ParserStep hotkeyWord(ParserState* state, bool keys) {
    char* hotkey = state->screen->hotkey;
    if (parserIsHotkeyModifier(state->token)) {
        if (keys)
            return again(state, LEVEL_SCREEN);
        const char* error = parserAppendWord(hotkey, SCREEN_HOTKEY_SIZE, state->word);
        return error != nullptr ? failed(state, error) : PARSER_NEXT;
    }
    const char* error = nullptr;
    switch (state->token) {
    case TOKEN_NONE:
        if (!keys)
            hotkey[0] = '\0';
        break;
    case TOKEN_WORD:
        error = parserAppendWord(hotkey, SCREEN_HOTKEY_SIZE, state->word);
        state->blockState = LEVEL_HOTKEY_KEYS;
        break;
    case TOKEN_TO:
        state->blockScratch[0] = POSITION_HOTKEY;
        return next(state, LEVEL_POSITION_X);
    default:
        return again(state, LEVEL_SCREEN);
    }
    return error != nullptr ? failed(state, error) : PARSER_NEXT;
}

ParserStep positionWord(ParserState* state, bool y) {
    ScreenConfig* screen = state->screen;
    const bool start = state->blockScratch[0] == POSITION_START;
    int* center = start ? &screen->useOnStartupCenter : &screen->hotkeyCenter;
    if (state->token != TOKEN_WORD)
        return again(state, LEVEL_SCREEN);
    if (strcasecmp(state->word, PARSER_POSITION_CENTER) == 0) {
        *center = 1;
        return next(state, LEVEL_SCREEN);
    }
    int value = 0;
    if (!positionValue(state->word, &value))
        return again(state, LEVEL_SCREEN);
    int* field = y ? (start ? &screen->useOnStartupY : &screen->hotkeyY)
                   : (start ? &screen->useOnStartupX : &screen->hotkeyX);
    *field = value;
    parserNoteValue(field);
    if (y)
        return next(state, LEVEL_SCREEN);
    *center = 0;
    return next(state, LEVEL_POSITION_Y);
}

ParserStep screenTelepointerWord(ParserState* state) {
    const TelepointerOption* option = telepointerOptionOf(state->token);
    if (option == nullptr)
        return again(state, LEVEL_SCREEN);
    state->blockScratch[0] = static_cast<int>(option - TELEPOINTER_OPTIONS);
    return next(state, LEVEL_SCREEN_TELEPOINTER_VALUE);
}

ParserStep screenTelepointerValue(ParserState* state) {
    const TelepointerOption& option = TELEPOINTER_OPTIONS[state->blockScratch[0]];
    if (const char* error =
            parserTelepointerValue(state, option, TelepointerSettings(state->screen)))
        return failed(state, error);
    return next(state, LEVEL_SCREEN_TELEPOINTER);
}

} // namespace

ParserStep parserBlockWord(ParserState* state) {
    switch (state->blockState) {
    case LEVEL_START:
        // The top level hands over `server` itself.
        state->blockScratch[SCRATCH_SERVER_LINE] = *state->line;
        return next(state, LEVEL_SERVER_NAME);
    case LEVEL_SERVER_NAME:
        return serverName(state);
    case LEVEL_SERVER:
        return serverWord(state);
    case LEVEL_OPTION_VALUE:
        return optionValue(state);
    case LEVEL_CONTROL:
        if (state->token == TOKEN_INPUT)
            return next(state, LEVEL_INPUT);
        if (state->token == TOKEN_TELEPOINTER)
            return next(state, LEVEL_TELEPOINTER_CONTROL_START);
        return again(state, LEVEL_SERVER);
    case LEVEL_TELEPOINTER_CONTROL_START:
        // The default telepointer's settings after a control block's `telepointer`.
        if (telepointerOptionOf(state->token) != nullptr)
            return failed(state, topLevelInBlock("telepointer", state->word));
        return again(state, LEVEL_TELEPOINTER_CONTROL);
    case LEVEL_INPUT:
        return optionStatement(state, OPTION_BLOCK_INPUT) ? PARSER_NEXT
                                                          : again(state, LEVEL_CONTROL);
    case LEVEL_TELEPOINTER_CONTROL:
        return optionStatement(state, OPTION_BLOCK_TELEPOINTER) ? PARSER_NEXT
                                                                : again(state, LEVEL_CONTROL);
    case LEVEL_SCREEN_NUMBER:
        return screenNumber(state);
    case LEVEL_SCREEN:
        return screenWord(state);
    case LEVEL_LINK:
        return linkWord(state);
    case LEVEL_HOTKEY_START:
        // The GUI and Exit hotkeys after a screen's `hotkey`.
        if (state->token == TOKEN_GUI || state->token == TOKEN_EXIT)
            return failed(state, topLevelInBlock("hotkey", state->word));
        return again(state, LEVEL_HOTKEY_MODIFIERS);
    case LEVEL_HOTKEY_MODIFIERS:
        return hotkeyWord(state, false);
    case LEVEL_HOTKEY_KEYS:
        return hotkeyWord(state, true);
    case LEVEL_USE_ON_STARTUP:
        if (state->token != TOKEN_TO)
            return again(state, LEVEL_SCREEN);
        state->blockScratch[0] = POSITION_START;
        return next(state, LEVEL_POSITION_X);
    case LEVEL_POSITION_X:
        return positionWord(state, false);
    case LEVEL_POSITION_Y:
        return positionWord(state, true);
    case LEVEL_SCREEN_TELEPOINTER:
        return screenTelepointerWord(state);
    case LEVEL_SCREEN_TELEPOINTER_VALUE:
        return screenTelepointerValue(state);
    default:
        // A state no level sets: start over at the top level rather than loop.
        parserReturnToTop(state);
        return PARSER_AGAIN;
    }
}

const char* parserBlockEnd(ParserState* state) {
    if (state->blockState != LEVEL_SERVER_NAME)
        return nullptr;
    *state->line = state->blockScratch[SCRATCH_SERVER_LINE];
    return parserInvalidValue("", "server");
}

const char* parserFindOrAddServer(const char* displayName, ServerConfig** out) {
    const char* resolved = nullptr;
    const char* error = parserResolveName(displayName, &resolved);
    if (error != nullptr)
        return error;
    // The look-up answers in a static buffer that the next look-up overwrites.
    char* name = strdup(resolved != nullptr ? resolved : "");
    if (name == nullptr)
        return PARSER_OUT_OF_MEMORY();
    // Servers are the same whatever the screens; without the screen part a name that is written
    // as the server was compares as text, without asking the resolver.
    char* serverPart = strdup(name);
    if (serverPart == nullptr) {
        free(name);
        return PARSER_OUT_OF_MEMORY();
    }
    if (char* colon = strchr(serverPart, ':'))
        if (char* dot = strchr(colon, '.'))
            *dot = '\0';
    ServerConfig* server = serverFind(serverPart, parserConfiguration.servers);
    free(serverPart);
    error = nullptr;
    if (server == nullptr) {
        error = serverCreate(name, &parserConfiguration.servers, &server);
        if (error == nullptr)
            server->position = parserPosition();
    }
    free(name);
    if (error == nullptr)
        *out = server;
    return error;
}

const char* parserCheckScreenName(const char* name) {
    const size_t length = strlen(name);
    if (length == 0 || !isDigit(name[length - 1]))
        return invalidScreenName(name);
    size_t group = length; // start of the final digit group
    while (group > 0 && isDigit(name[group - 1]))
        group--;
    if (group == 0)
        return nullptr;
    if (name[group - 1] != '.')
        return displayNameCheck(name);
    const size_t dot = group - 1;
    if (dot <= 1)
        return nullptr;
    size_t before = dot; // start of the digit group before the dot
    while (before > 0 && isDigit(name[before - 1]))
        before--;
    if (before == 0)
        return nullptr;
    if (name[before - 1] == ':')
        return displayNameCheck(name);
    return invalidScreenName(name);
}

int parserSplitDisplayName(const char* name, char** host, int* display, int* screen) {
    *host = nullptr;
    *display = -1;
    *screen = -1;
    const char* end = name + strlen(name);
    const char* dot = nullptr;
    for (const char* p = end; p > name; p--) {
        const char c = p[-1];
        if (c == ':' || isLetter(c))
            break;
        if (c == '.') {
            dot = p - 1;
            break;
        }
    }
    const char* digitsEnd = name;
    while (isDigit(*digitsEnd))
        digitsEnd++;
    if (dot != nullptr) {
        const char* digits = dot + 1;
        const char* p = digits;
        while (isDigit(*p))
            p++;
        if (p > digits)
            *screen = digitsValue(digits, p);
    } else if (digitsEnd == end && end > name) {
        *screen = digitsValue(name, end);
        return 1;
    }
    const char* colon = strrchr(name, ':');
    if (colon != nullptr) {
        const char* digits = colon + 1;
        const char* p = digits;
        while (isDigit(*p))
            p++;
        if (p > digits)
            *display = digitsValue(digits, p);
        if (colon > name) {
            const size_t length = static_cast<size_t>(colon - name);
            *host = static_cast<char*>(malloc(length + 1));
            if (*host == nullptr)
                return 0;
            memcpy(*host, name, length);
            (*host)[length] = '\0';
        }
    } else if (dot != nullptr && digitsEnd > name) {
        *display = digitsValue(name, digitsEnd);
    }
    return 1;
}

const char* parserResolveScreenName(const char* name, ServerConfig* server, ScreenConfig** out) {
    // The look-up answers in a static buffer: keep a copy of what it gave.
    const char* resolved = name;
    const char* error =
        strchr(name, ':') != nullptr ? displayNameCheck(name) : parserResolveName(name, &resolved);
    if (error != nullptr)
        return error;
    HeapText written(strdup(resolved != nullptr ? resolved : ""));
    if (written.get() == nullptr)
        return PARSER_OUT_OF_MEMORY();
    if (strchr(name, ':') == nullptr && (error = parserCheckScreenName(written.get())) != nullptr)
        return error;

    char* host = nullptr;
    int display = -1;
    int number = -1;
    if (!parserSplitDisplayName(written.get(), &host, &display, &number))
        return PARSER_OUT_OF_MEMORY();
    free(host);
    if (display < 0 && number < 0)
        return tmpPrintf(tr("Screen number not specified in screen name '%s'"), written.get());
    if (number < 0)
        number = 0;

    // Without a display number the name is a screen of the open server; with one it is taken as
    // written, since a neighbour may lie on another server.
    HeapText full(display < 0 ? strdup(displayNameWithScreen(server->displayName, number))
                              : written.release());
    if (full.get() == nullptr)
        return PARSER_OUT_OF_MEMORY();

    ScreenConfig* screen = screenFindByName(full.get(), parserConfiguration.screens);
    if (screen == nullptr) {
        ServerConfig* owner = nullptr;
        error = parserFindOrAddServer(full.get(), &owner);
        if (error == nullptr)
            error = screenCreate(displayNameScreenNumber(full.get(), 0), owner,
                                 &parserConfiguration.screens, &screen);
        if (error != nullptr)
            return error;
        screen->position = parserPosition();
    }
    *out = screen;
    return nullptr;
}
