// The settings of a server record as one table: for each its field, the statement that sets it
// and the block it stands in, its kind, default, range, the texts its checks give, and what the
// master server is held to. The reader, the writer, the dump, the copies, the checks and the
// master's set-up walk it; the window keeps the widget of each setting in a table of its own,
// keyed by the field's name.
//
// A new setting of a server: its field in ServerConfig, its statement's token (parser.h), one
// row in SERVER_OPTIONS below (in the place its statement is written within its block; the
// reader takes its keyword from there), its widget row in the window's table
// (frontend/servers.cpp), the widget in the Server page's builder and the manual.
#pragma once

#include "controller/config.h"
#include "controller/modes.h"
#include "controller/parser.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

// Where the statement of a setting stands.
enum OptionBlock : int {
    OPTION_BLOCK_NONE = 0,    // no statement sets it, nothing writes it
    OPTION_BLOCK_SERVER,      // the server block
    OPTION_BLOCK_INPUT,       // `control input` of the server block
    OPTION_BLOCK_TELEPOINTER, // `control telepointer` of the server block
};

// What a setting's value is and how its statement's value reads and writes.
enum OptionKind : int {
    OPTION_ON_OFF,   // `on` / `off`, 1 / 0
    OPTION_DURATION, // milliseconds, read and written as a duration
    OPTION_INTEGER,  // a number (the reader's intParse; no text is refused)
    OPTION_MODE,     // one of the words of a mode table
};

// A field of ServerConfig read and written as a 64-bit value (durations keep their bits).
using OptionGetter = int64_t (*)(const ServerConfig* server);
using OptionSetter = void (*)(ServerConfig* server, int64_t value);

template <auto Member> struct OptionMember;
template <typename Value, Value ServerConfig::*Member> struct OptionMember<Member> {
    static int64_t get(const ServerConfig* server) { return static_cast<int64_t>(server->*Member); }
    static void set(ServerConfig* server, int64_t value) {
        server->*Member = static_cast<Value>(value);
    }
};

// The columns that name the field: its name (the dump's key), its place in the record (the
// dump's order) and its access.
// clang-format off
#define OPTION_FIELD(name) \
    #name, offsetof(ServerConfig, name), &OptionMember<&ServerConfig::name>::get, \
    &OptionMember<&ServerConfig::name>::set
// clang-format on

struct ServerOption {
    const char* field; // the record's field, the dump's key
    size_t offset;     // of the field in the record
    OptionGetter get;
    OptionSetter set;
    OptionBlock block;
    // The statement as written (the reader's keyword, also with a ':' appended), and its token;
    // null and TOKEN_WORD when none.
    const char* keyword;
    ParserToken token;
    OptionKind kind;
    int64_t fallback; // the default: serverCreate sets it, the writer and the dump leave it out
    // The range: validation refuses a value below minimum when belowText is given and above
    // maximum when aboveText is given; the window offers minimum to maximum.
    int64_t minimum;
    int64_t maximum;
    const char* belowText; // format of the server's name and the minimum (before translation)
    const char* aboveText; // likewise with the maximum
    // The statement an invalid value is reported for; null: the keyword.
    const char* statement;
    // OPTION_MODE: the words the reader accepts, and the word the writer prints for a value.
    const ModeWord* words;
    size_t wordCount;
    const char* (*wordOf)(int value);
    // The master server runs with masterValue, whatever its record says.
    bool masterForced;
    int64_t masterValue;
};

inline constexpr ServerOption SERVER_OPTIONS[] = {
    {OPTION_FIELD(connectTimeout), OPTION_BLOCK_SERVER, "connectTimeout", TOKEN_CONNECT_TIMEOUT,
     OPTION_DURATION, static_cast<int64_t>(CONFIG_DEFAULT_CONNECT_TIMEOUT), 1,
     static_cast<int64_t>(CONFIG_TIMEOUT_MAX), nullptr,
     "Connect timeout of X Window server '%s' exceeds maximum value of %u", nullptr, nullptr, 0,
     nullptr, false, 0},
    {OPTION_FIELD(offlineTimeout), OPTION_BLOCK_NONE, nullptr, TOKEN_WORD, OPTION_DURATION, 0, 0,
     static_cast<int64_t>(CONFIG_TIMEOUT_MAX), nullptr,
     "Offline timeout of X Window server '%s' exceeds maximum value of %u", nullptr, nullptr, 0,
     nullptr, false, 0},
    {OPTION_FIELD(commonKeyboardFocus), OPTION_BLOCK_SERVER, "commonKeyboardFocus",
     TOKEN_COMMON_KEYBOARD_FOCUS, OPTION_ON_OFF, 0, 0, 1, nullptr, nullptr, nullptr, nullptr, 0,
     nullptr, false, 0},
    {OPTION_FIELD(commonSelection), OPTION_BLOCK_SERVER, "commonSelection", TOKEN_COMMON_SELECTION,
     OPTION_ON_OFF, 1, 0, 1, nullptr, nullptr, nullptr, nullptr, 0, nullptr, false, 0},
    {OPTION_FIELD(motionCompression), OPTION_BLOCK_SERVER, "motionCompression",
     TOKEN_MOTION_COMPRESSION, OPTION_ON_OFF, 0, 0, 1, nullptr, nullptr, nullptr, nullptr, 0,
     nullptr, true, 0},
    {OPTION_FIELD(motionSync), OPTION_BLOCK_SERVER, "motionSync", TOKEN_MOTION_SYNC, OPTION_ON_OFF,
     0, 0, 1, nullptr, nullptr, nullptr, nullptr, 0, nullptr, true, 0},
    {OPTION_FIELD(screensaverSync), OPTION_BLOCK_SERVER, "screensaverSync", TOKEN_SCREENSAVER_SYNC,
     OPTION_ON_OFF, 0, 0, 1, nullptr, nullptr, nullptr, nullptr, 0, nullptr, true, 0},
    {OPTION_FIELD(activateScreensaver), OPTION_BLOCK_SERVER, "activateScreensaver",
     TOKEN_ACTIVATE_SCREENSAVER, OPTION_ON_OFF, 0, 0, 1, nullptr, nullptr,
     "activateScreensaverOnLeave", nullptr, 0, nullptr, true, 0},
    {OPTION_FIELD(inputMode), OPTION_BLOCK_INPUT, "mode", TOKEN_MODE, OPTION_MODE,
     INPUT_MODE_ON_TELEPOINTER_CLICKED, 0, 0, nullptr, nullptr, "control", INPUT_MODE_WORDS,
     std::size(INPUT_MODE_WORDS), serverInputModeName, true, INPUT_MODE_ON_ENTER},
    {OPTION_FIELD(inputPriority), OPTION_BLOCK_INPUT, "priority", TOKEN_PRIORITY, OPTION_INTEGER, 1,
     0, CONFIG_PRIORITY_MAX,
     "Input priority of X Window server '%s' falls short of minimum value %u",
     "Input priority of X Window server '%s' exceeds maximum value of %u", nullptr, nullptr, 0,
     nullptr, false, 0},
    {OPTION_FIELD(inputReserve), OPTION_BLOCK_INPUT, "reserve", TOKEN_RESERVE, OPTION_ON_OFF, 0, 0,
     1, nullptr, nullptr, nullptr, nullptr, 0, nullptr, true, 1},
    {OPTION_FIELD(telepointerMode), OPTION_BLOCK_TELEPOINTER, "mode", TOKEN_MODE, OPTION_MODE,
     TELEPOINTER_MODE_ON_ENTER_OR_INPUT_LOST, 0, 0, nullptr, nullptr, "telepointer",
     TELEPOINTER_MODE_WORDS, std::size(TELEPOINTER_MODE_WORDS), serverTelepointerModeName, true,
     TELEPOINTER_MODE_NEVER},
    {OPTION_FIELD(telepointerPriority), OPTION_BLOCK_TELEPOINTER, "priority", TOKEN_PRIORITY,
     OPTION_INTEGER, 0, 0, CONFIG_PRIORITY_MAX,
     "Telepointer priority of X Window server '%s' falls short of minimum value %u",
     "Telepointer priority of X Window server '%s' exceeds maximum value of %u", nullptr, nullptr,
     0, nullptr, false, 0},
    {OPTION_FIELD(telepointerReserve), OPTION_BLOCK_TELEPOINTER, "reserve", TOKEN_RESERVE,
     OPTION_ON_OFF, 0, 0, 1, nullptr, nullptr, nullptr, nullptr, 0, nullptr, false, 0},
    {OPTION_FIELD(multi), OPTION_BLOCK_TELEPOINTER, "multi", TOKEN_MULTI, OPTION_ON_OFF, 1, 0, 1,
     nullptr, nullptr, nullptr, nullptr, 0, nullptr, false, 0},
    // Kept, copied and dumped; nothing reads, writes or shows them.
    {OPTION_FIELD(pointerFeedback), OPTION_BLOCK_NONE, nullptr, TOKEN_WORD, OPTION_ON_OFF, 0, 0, 1,
     nullptr, nullptr, nullptr, nullptr, 0, nullptr, false, 0},
    {OPTION_FIELD(keyboardFeedback), OPTION_BLOCK_NONE, nullptr, TOKEN_WORD, OPTION_ON_OFF, 0, 0, 1,
     nullptr, nullptr, nullptr, nullptr, 0, nullptr, false, 0},
};
#undef OPTION_FIELD

// The index of the row of a field, at compile time: a name that no row has fails to compile.
consteval size_t serverOptionIndex(const char* field) {
    for (size_t i = 0; i < std::size(SERVER_OPTIONS); i++) {
        const char* a = SERVER_OPTIONS[i].field;
        const char* b = field;
        while (*a != '\0' && *a == *b) {
            a++;
            b++;
        }
        if (*a == *b)
            return i;
    }
    throw "no server option of that field";
}

// The row of the statement token in block, or null.
const ServerOption* serverOptionOf(OptionBlock block, int token);
// The statement name an invalid value of the row is reported for.
const char* serverOptionStatement(const ServerOption& option);
// The rows in the order of their fields in the record.
const ServerOption* const* serverOptionsByField();
// Every row's default into server.
void serverOptionsDefault(ServerConfig* server);
// The rows of the server block (OPTION_BLOCK_SERVER and OPTION_BLOCK_NONE) from source to
// destination; the control block's rows go with the screens (screenCopy).
void serverOptionsCopy(const ServerConfig* source, ServerConfig* destination, bool controlBlock);
// The first range the server's values leave, as its text; null when none.
const char* serverOptionsValidate(const ServerConfig* server);
// The master's forced values into server.
void serverOptionsForceMaster(ServerConfig* server);
