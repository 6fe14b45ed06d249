// The settings of a server record as one table: for each its field, the statement that sets it
// and the block it stands in, its kind, default, range, the texts its checks give, and what the
// master server is held to. The reader, the writer, the dump, the copies, the checks and the
// master's set-up walk it; the window keeps the widget of each setting in a table of its own,
// keyed by the field's name. The telepointer's settings (label, height, colours) are a second
// table, shared by the configuration's default telepointer and a screen's own.
//
// A new setting of a server: its field in ServerConfig, one row in SERVER_OPTIONS below (in the
// place its statement is written within its block; the reader takes its keyword and token from
// there), its widget row in the window's table (frontend/servers.cpp), the widget in the Server
// page's builder and the manual.
#pragma once

#include "controller/configrecords.h"
#include "controller/modes.h"
#include "controller/parsertoken.h"
#include "framework/install.h"

#include <array>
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
    .field = #name, .offset = offsetof(ServerConfig, name), \
    .get = &OptionMember<&ServerConfig::name>::get, .set = &OptionMember<&ServerConfig::name>::set
// clang-format on

// A row names what differs from the defaults below: a switch (`on` / `off`, default off) that
// no statement sets, which the master runs as configured.
struct ServerOption {
    const char* field; // the record's field, the dump's key
    size_t offset;     // of the field in the record
    OptionGetter get;
    OptionSetter set;
    OptionBlock block = OPTION_BLOCK_NONE;
    // The statement as written (the reader's keyword, also with a ':' appended); null when none.
    const char* statement = nullptr;
    // The reader's token of the statement when the reader also reads the word elsewhere;
    // TOKEN_WORD: one of its own (statementToken).
    ParserToken token = TOKEN_WORD;
    OptionKind kind = OPTION_ON_OFF;
    int64_t fallback = 0; // the default: serverCreate sets it, the writer and the dump leave it out
    // The range: validation refuses a value below minimum when belowText is given and above
    // maximum when aboveText is given; the window offers minimum to maximum.
    int64_t minimum = 0;
    int64_t maximum = 1;
    const char* belowText = nullptr; // format of the server's name and the minimum (before
                                     // translation)
    const char* aboveText = nullptr; // likewise with the maximum
    // The statement an invalid value is reported for; null: the statement itself.
    const char* reportAs = nullptr;
    // OPTION_MODE: the words the reader accepts, and the word the writer prints for a value.
    const ModeWord* words = nullptr;
    size_t wordCount = 0;
    const char* (*wordOf)(int value) = nullptr;
    // The master server runs with masterValue, whatever its record says.
    bool masterForced = false;
    int64_t masterValue = 0;
};

inline constexpr ServerOption SERVER_OPTIONS[] = {
    {OPTION_FIELD(connectTimeout), .block = OPTION_BLOCK_SERVER, .statement = "connectTimeout",
     .kind = OPTION_DURATION, .fallback = static_cast<int64_t>(CONFIG_DEFAULT_CONNECT_TIMEOUT),
     .minimum = 1, .maximum = static_cast<int64_t>(CONFIG_TIMEOUT_MAX),
     .aboveText = "Connect timeout of X Window server '%s' exceeds maximum value of %u"},
    {OPTION_FIELD(offlineTimeout), .kind = OPTION_DURATION,
     .maximum = static_cast<int64_t>(CONFIG_TIMEOUT_MAX),
     .aboveText = "Offline timeout of X Window server '%s' exceeds maximum value of %u"},
    {OPTION_FIELD(commonKeyboardFocus), .block = OPTION_BLOCK_SERVER,
     .statement = "commonKeyboardFocus"},
    {OPTION_FIELD(commonSelection), .block = OPTION_BLOCK_SERVER, .statement = "commonSelection",
     .fallback = 1},
    {OPTION_FIELD(motionCompression), .block = OPTION_BLOCK_SERVER,
     .statement = "motionCompression", .masterForced = true},
    {OPTION_FIELD(motionSync), .block = OPTION_BLOCK_SERVER, .statement = "motionSync",
     .masterForced = true},
    {OPTION_FIELD(screensaverSync), .block = OPTION_BLOCK_SERVER, .statement = "screensaverSync",
     .masterForced = true},
    {OPTION_FIELD(activateScreensaver), .block = OPTION_BLOCK_SERVER,
     .statement = "activateScreensaver", .reportAs = "activateScreensaverOnLeave",
     .masterForced = true},
    {OPTION_FIELD(inputMode), .block = OPTION_BLOCK_INPUT, .statement = "mode", .token = TOKEN_MODE,
     .kind = OPTION_MODE, .fallback = INPUT_MODE_ON_TELEPOINTER_CLICKED, .reportAs = "control",
     .words = INPUT_MODE_WORDS, .wordCount = std::size(INPUT_MODE_WORDS),
     .wordOf = serverInputModeName, .masterForced = true, .masterValue = INPUT_MODE_ON_ENTER},
    {OPTION_FIELD(inputPriority), .block = OPTION_BLOCK_INPUT, .statement = "priority",
     .kind = OPTION_INTEGER, .fallback = 1, .maximum = CONFIG_PRIORITY_MAX,
     .belowText = "Input priority of X Window server '%s' falls short of minimum value %u",
     .aboveText = "Input priority of X Window server '%s' exceeds maximum value of %u"},
    {OPTION_FIELD(inputReserve), .block = OPTION_BLOCK_INPUT, .statement = "reserve",
     .masterForced = true, .masterValue = 1},
    {OPTION_FIELD(telepointerMode), .block = OPTION_BLOCK_TELEPOINTER, .statement = "mode",
     .token = TOKEN_MODE, .kind = OPTION_MODE, .fallback = TELEPOINTER_MODE_ON_ENTER_OR_INPUT_LOST,
     .reportAs = "telepointer", .words = TELEPOINTER_MODE_WORDS,
     .wordCount = std::size(TELEPOINTER_MODE_WORDS), .wordOf = serverTelepointerModeName,
     .masterForced = true, .masterValue = TELEPOINTER_MODE_NEVER},
    {OPTION_FIELD(telepointerPriority), .block = OPTION_BLOCK_TELEPOINTER, .statement = "priority",
     .kind = OPTION_INTEGER, .maximum = CONFIG_PRIORITY_MAX,
     .belowText = "Telepointer priority of X Window server '%s' falls short of minimum value %u",
     .aboveText = "Telepointer priority of X Window server '%s' exceeds maximum value of %u"},
    {OPTION_FIELD(telepointerReserve), .block = OPTION_BLOCK_TELEPOINTER, .statement = "reserve"},
    {OPTION_FIELD(multi), .block = OPTION_BLOCK_TELEPOINTER, .statement = "multi", .fallback = 1},
    // Kept, copied and dumped; nothing reads, writes or shows them.
    {OPTION_FIELD(pointerFeedback)},
    {OPTION_FIELD(keyboardFeedback)},
};
#undef OPTION_FIELD

// The index of the row of a field in a table, at compile time: a name that no row has fails to
// compile.
template <typename Row, size_t count>
consteval size_t optionIndexIn(const Row (&rows)[count], const char* field) {
    for (size_t i = 0; i < count; i++) {
        const char* a = rows[i].field;
        const char* b = field;
        while (*a != '\0' && *a == *b) {
            a++;
            b++;
        }
        if (*a == *b)
            return i;
    }
    throw "no option of that field";
}

// The row of a server setting's field.
consteval size_t serverOptionIndex(const char* field) {
    return optionIndexIn(SERVER_OPTIONS, field);
}

// The settings of a telepointer, as one table for the configuration's default telepointer
// (the top-level `telepointer` block) and a screen's own (the `telepointer` block of a screen,
// each value with its flag that the screen sets it). Both records hold the values under the
// same field names; a screen without a value of its own takes the default's
// (configScreenTakeDefaults). The rows stand in the order the writer writes their statements.
enum TelepointerOptionKind : int {
    TELEPOINTER_OPTION_COLOR,  // a colour text, blanks stripped, cut to CONFIG_COLOR_SIZE
    TELEPOINTER_OPTION_NUMBER, // a number (the reader's intParse) in a uint32_t field
    TELEPOINTER_OPTION_LABEL,  // a label word: a mode word (labelMode), or any other word, the text
                               // (labelText, labelMode LABEL_TEXT)
};

struct TelepointerOption {
    const char* field;     // the value's field in both records, the dump's key
    size_t defaultOffset;  // of the field in Configuration
    size_t screenOffset;   // of the field in ScreenConfig
    const char* setField;  // the screen's flag, the dump's key
    size_t setOffset;      // of the flag in ScreenConfig
    const char* statement; // also with a ':' appended; its token is statementToken's
    TelepointerOptionKind kind;
    // A value that only the server judges (a colour): where a reading set it, a SourcePosition
    // in both records, so that the server's refusal names the statement.
    bool positioned = false;
    size_t defaultAtOffset = 0; // in Configuration
    size_t screenAtOffset = 0;  // in ScreenConfig
    // The default: the text of a colour; the number, or the mode of a label (whose text is "").
    const char* fallbackText = nullptr;
    int64_t fallback = 0;
    // The range of a number; validation reports a value out of it with the default's texts
    // (format of the bound) or a screen's (of the screen's name and the bound), before
    // translation.
    int64_t minimum = 0;
    int64_t maximum = 0;
    const char* defaultBelowText = nullptr;
    const char* defaultAboveText = nullptr;
    const char* screenBelowText = nullptr;
    const char* screenAboveText = nullptr;
};

// clang-format off
#define TELEPOINTER_FIELD(name, flag) \
    .field = #name, .defaultOffset = offsetof(Configuration, name), \
    .screenOffset = offsetof(ScreenConfig, name), .setField = #flag, \
    .setOffset = offsetof(ScreenConfig, flag)
#define TELEPOINTER_AT(name) \
    .positioned = true, .defaultAtOffset = offsetof(Configuration, name), \
    .screenAtOffset = offsetof(ScreenConfig, name)
// clang-format on

inline constexpr TelepointerOption TELEPOINTER_OPTIONS[] = {
    {TELEPOINTER_FIELD(labelText, labelSet), .statement = "label", .kind = TELEPOINTER_OPTION_LABEL,
     .fallback = LABEL_USER_AT_SERVER},
    {TELEPOINTER_FIELD(height, heightSet), .statement = "height", .kind = TELEPOINTER_OPTION_NUMBER,
     .fallback = CONFIG_DEFAULT_HEIGHT, .minimum = CONFIG_HEIGHT_MIN, .maximum = CONFIG_HEIGHT_MAX,
     .defaultBelowText = "Default Telepointer height falls short of minimum value of %u",
     .defaultAboveText = "Default Telepointer height exceeds maximum value of %u",
     .screenBelowText = "Telepointer height of screen '%s' falls short of minimum value of %u",
     .screenAboveText = "Telepointer height of screen '%s' exceeds maximum values of %u"},
    {TELEPOINTER_FIELD(foregroundColor, foregroundSet), .statement = "foregroundColor",
     .kind = TELEPOINTER_OPTION_COLOR, TELEPOINTER_AT(foregroundColorAt),
     .fallbackText = CONFIG_DEFAULT_FOREGROUND},
    {TELEPOINTER_FIELD(backgroundColor, backgroundSet), .statement = "backgroundColor",
     .kind = TELEPOINTER_OPTION_COLOR, TELEPOINTER_AT(backgroundColorAt),
     .fallbackText = CONFIG_DEFAULT_BACKGROUND},
};
#undef TELEPOINTER_AT
#undef TELEPOINTER_FIELD

// The top-level statements that set one value of the configuration each: a switch or a text.
// The rows stand in the order the writer writes them. configInit and configCopy walk them; the
// dump keeps these fields by hand, among the fields that no statement sets.
enum GeneralOptionKind : int {
    GENERAL_OPTION_ON_OFF, // `on` / `off`, 1 / 0
    GENERAL_OPTION_TEXT,   // any word as parserTextValue leaves it, a heap text
};

using GeneralGetter = int64_t (*)(const Configuration* cfg);
using GeneralSetter = void (*)(Configuration* cfg, int64_t value);

template <auto Member> struct GeneralMember;
template <typename Value, Value Configuration::*Member> struct GeneralMember<Member> {
    static int64_t get(const Configuration* cfg) { return static_cast<int64_t>(cfg->*Member); }
    static void set(Configuration* cfg, int64_t value) { cfg->*Member = static_cast<Value>(value); }
};

struct GeneralOption {
    const char* field; // the record's field, the dump's key
    // The statement as written (the reader's keyword, also with a ':' appended), the reader's
    // token of it when the reader also reads the word elsewhere (TOKEN_WORD: one of its own,
    // statementToken), and another word of the same statement (null when none).
    const char* statement;
    ParserToken token = TOKEN_WORD;
    const char* alias = nullptr;
    GeneralOptionKind kind = GENERAL_OPTION_ON_OFF;
    // GENERAL_OPTION_ON_OFF: the field's access and default.
    GeneralGetter get = nullptr;
    GeneralSetter set = nullptr;
    int64_t fallback = 0;
    // GENERAL_OPTION_TEXT: the field and its default (known once the installation is).
    char* Configuration::*text = nullptr;
    const char* (*fallbackText)() = nullptr;
};

// clang-format off
#define GENERAL_SWITCH(name) \
    .get = &GeneralMember<&Configuration::name>::get, \
    .set = &GeneralMember<&Configuration::name>::set
// clang-format on

inline constexpr GeneralOption GENERAL_OPTIONS[] = {
    // The GUI hotkey's word `GUI` is the token of `gui` too.
    {.field = "gui", .statement = "gui", .token = TOKEN_GUI, GENERAL_SWITCH(gui), .fallback = 1},
    {.field = "logDestination",
     .statement = "logDestination",
     .alias = "log",
     .kind = GENERAL_OPTION_TEXT,
     .text = &Configuration::logDestination,
     .fallbackText = logFileDefault},
    {.field = "feedback", .statement = "feedback", GENERAL_SWITCH(feedback)},
};
#undef GENERAL_SWITCH

// The reader's token of a statement word of the three tables, without regard to case: the token
// its first row names, else one of its own from TOKEN_TABLE_STATEMENTS on, counted by that row's
// place in the tables (server, telepointer, top-level; an alias after its row's statement).
// Rows that share a word share its token; TOKEN_WORD for a word of no row.
constexpr ParserToken statementToken(const char* word) {
    const auto same = [](const char* a, const char* b) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
        for (; *a != '\0' && lower(*a) == lower(*b); a++, b++) {
        }
        return lower(*a) == lower(*b);
    };
    int next = TOKEN_TABLE_STATEMENTS;
    const auto found = [&](const char* statement, ParserToken named) {
        const bool hit = statement != nullptr && same(statement, word);
        if (hit && named == TOKEN_WORD)
            named = static_cast<ParserToken>(next);
        next++;
        return hit ? named : TOKEN_WORD;
    };
    for (const ServerOption& option : SERVER_OPTIONS)
        if (const ParserToken token = found(option.statement, option.token); token != TOKEN_WORD)
            return token;
    for (const TelepointerOption& option : TELEPOINTER_OPTIONS)
        if (const ParserToken token = found(option.statement, TOKEN_WORD); token != TOKEN_WORD)
            return token;
    for (const GeneralOption& option : GENERAL_OPTIONS) {
        if (const ParserToken token = found(option.statement, option.token); token != TOKEN_WORD)
            return token;
        if (const ParserToken token = found(option.alias, TOKEN_WORD); token != TOKEN_WORD)
            return token;
    }
    return TOKEN_WORD;
}

// Each row's token of its statement (TOKEN_WORD for none), at compile time.
template <typename Row, size_t count>
consteval std::array<ParserToken, count> statementTokensOf(const Row (&rows)[count]) {
    std::array<ParserToken, count> tokens{};
    for (size_t i = 0; i < count; i++)
        tokens[i] = rows[i].statement != nullptr ? statementToken(rows[i].statement) : TOKEN_WORD;
    return tokens;
}
inline constexpr auto SERVER_OPTION_TOKENS = statementTokensOf(SERVER_OPTIONS);
inline constexpr auto TELEPOINTER_OPTION_TOKENS = statementTokensOf(TELEPOINTER_OPTIONS);
inline constexpr auto GENERAL_OPTION_TOKENS = statementTokensOf(GENERAL_OPTIONS);

// The reader's token of the row's statement; TOKEN_WORD for a row without one.
constexpr ParserToken optionToken(const ServerOption& option) {
    return SERVER_OPTION_TOKENS[static_cast<size_t>(&option - SERVER_OPTIONS)];
}
constexpr ParserToken optionToken(const TelepointerOption& option) {
    return TELEPOINTER_OPTION_TOKENS[static_cast<size_t>(&option - TELEPOINTER_OPTIONS)];
}
constexpr ParserToken optionToken(const GeneralOption& option) {
    return GENERAL_OPTION_TOKENS[static_cast<size_t>(&option - GENERAL_OPTIONS)];
}

// A token a row names is the one its word reads as: no earlier row gave the word another.
consteval bool namedTokensHold() {
    for (const ServerOption& option : SERVER_OPTIONS)
        if (option.token != TOKEN_WORD && optionToken(option) != option.token)
            return false;
    for (const GeneralOption& option : GENERAL_OPTIONS)
        if (option.token != TOKEN_WORD && optionToken(option) != option.token)
            return false;
    return true;
}
static_assert(namedTokensHold(), "a row names a token that another row's word already has");

// A server setting has a statement exactly when it stands in a block.
consteval bool statementsInBlocks() {
    for (const ServerOption& option : SERVER_OPTIONS)
        if ((option.statement != nullptr) != (option.block != OPTION_BLOCK_NONE))
            return false;
    return true;
}
static_assert(statementsInBlocks(), "a server setting's statement without its block, or a block "
                                    "without its statement");

// The row of a top-level statement's token, or null.
const GeneralOption* generalOptionOf(int token);
// Every row's default into cfg; false when out of memory (the texts made so far stay in cfg).
bool generalOptionsDefault(Configuration* cfg);
// Every row's value from source to destination, a text as a copy of its own (a missing one as
// ""); false when out of memory (the texts copied so far stay in destination).
bool generalOptionsCopy(const Configuration* source, Configuration* destination);
// The row of a top-level setting's field.
consteval size_t generalOptionIndex(const char* field) {
    return optionIndexIn(GENERAL_OPTIONS, field);
}

// The values of one telepointer by row: the configuration's default or a screen's own, whose
// rows also have their flags. Made from a const record only for the walks that read.
class TelepointerSettings {
  public:
    explicit TelepointerSettings(const Configuration* cfg)
        : cfg_(const_cast<Configuration*>(cfg)), screen_(nullptr) {}
    explicit TelepointerSettings(const ScreenConfig* screen)
        : cfg_(nullptr), screen_(const_cast<ScreenConfig*>(screen)) {}

    bool ofScreen() const { return screen_ != nullptr; }
    // TELEPOINTER_OPTION_COLOR: the text (CONFIG_COLOR_SIZE bytes).
    char* color(const TelepointerOption& option) const { return at<char>(option); }
    // TELEPOINTER_OPTION_NUMBER.
    uint32_t& number(const TelepointerOption& option) const { return *at<uint32_t>(option); }
    // TELEPOINTER_OPTION_LABEL.
    char*& labelText() const { return screen_ != nullptr ? screen_->labelText : cfg_->labelText; }
    LabelMode& labelMode() const {
        return screen_ != nullptr ? screen_->labelMode : cfg_->labelMode;
    }
    // The screen's flag of the row; null for the default.
    int* set(const TelepointerOption& option) const {
        return screen_ != nullptr ? reinterpret_cast<int*>(bytes() + option.setOffset) : nullptr;
    }
    // Where a reading set the row's value; null for a row without a position.
    SourcePosition* statementAt(const TelepointerOption& option) const {
        if (!option.positioned)
            return nullptr;
        return reinterpret_cast<SourcePosition*>(
            bytes() + (screen_ != nullptr ? option.screenAtOffset : option.defaultAtOffset));
    }

  private:
    char* bytes() const {
        return screen_ != nullptr ? reinterpret_cast<char*>(screen_)
                                  : reinterpret_cast<char*>(cfg_);
    }
    template <typename T> T* at(const TelepointerOption& option) const {
        return reinterpret_cast<T*>(
            bytes() + (screen_ != nullptr ? option.screenOffset : option.defaultOffset));
    }
    Configuration* cfg_;
    ScreenConfig* screen_;
};

// The row of a telepointer setting's field.
consteval size_t telepointerOptionIndex(const char* field) {
    return optionIndexIn(TELEPOINTER_OPTIONS, field);
}

// The row of the statement token of a telepointer block, or null.
const TelepointerOption* telepointerOptionOf(int token);
// The rows in the order of their fields in the records (the dump's order).
const TelepointerOption* const* telepointerOptionsByField();
// The defaults into settings, but for the label's text, which the record's maker allocates.
void telepointerOptionsDefault(TelepointerSettings settings);
// Whether the row's value of the default telepointer differs from its default (the writer
// writes it then; a screen's value is written when its flag is set).
bool telepointerOptionDiffers(TelepointerSettings settings, const TelepointerOption& option);
// A screen's values with their flags from source; false when out of memory (destination's label
// text then as it was).
bool telepointerOptionsCopy(const ScreenConfig* source, ScreenConfig* destination);
// The default telepointer's values from source; false when out of memory (likewise).
bool telepointerOptionsCopy(const Configuration* source, Configuration* destination);
// The first range the values leave, as its text (a screen's with name); null when none. With
// field, *field is then the address of that value.
const char* telepointerOptionsValidate(TelepointerSettings settings, const char* name,
                                       const void** field = nullptr);
// What a screen takes from the configuration: the crossing values, and the default
// telepointer's values where the screen has none of its own. False when out of memory.
bool configScreenTakeDefaults(const Configuration* cfg, ScreenConfig* screen);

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
// The first range the server's values leave, as its text; null when none. With field, *field
// is then the address of that value.
const char* serverOptionsValidate(const ServerConfig* server, const void** field = nullptr);
// The address of the row's field in server.
const void* serverOptionField(const ServerConfig* server, const ServerOption& option);
// The master's forced values into server.
void serverOptionsForceMaster(ServerConfig* server);
