// The settings of a server record as one table: for each its field, the statement that sets it
// and the block it stands in, its kind, default, range, the texts its checks give, and what the
// master server is held to. The reader, the writer, the dump, the copies, the checks and the
// master's set-up walk it; the window keeps the widget of each setting in a table of its own,
// keyed by the field's name. The telepointer's settings (label, height, colours) are a second
// table, shared by the configuration's default telepointer and a screen's own.
//
// A new setting of a server: its field in ServerConfig, its statement's token (parsertoken.h), one
// row in SERVER_OPTIONS below (in the place its statement is written within its block; the
// reader takes its keyword from there), its widget row in the window's table
// (frontend/servers.cpp), the widget in the Server page's builder and the manual.
#pragma once

#include "controller/config.h"
#include "controller/modes.h"
#include "controller/parsertoken.h"
#include "framework/install.h"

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
    const char* field;    // the value's field in both records, the dump's key
    size_t defaultOffset; // of the field in Configuration
    size_t screenOffset;  // of the field in ScreenConfig
    const char* setField; // the screen's flag, the dump's key
    size_t setOffset;     // of the flag in ScreenConfig
    const char* keyword;  // the statement, also with a ':' appended
    ParserToken token;
    TelepointerOptionKind kind;
    // The default: the text of a colour; the number, or the mode of a label (whose text is "").
    const char* fallbackText;
    int64_t fallback;
    // The range of a number; validation reports a value out of it with the default's texts
    // (format of the bound) or a screen's (of the screen's name and the bound), before
    // translation.
    int64_t minimum;
    int64_t maximum;
    const char* defaultBelowText;
    const char* defaultAboveText;
    const char* screenBelowText;
    const char* screenAboveText;
};

// clang-format off
#define TELEPOINTER_FIELD(name, flag) \
    #name, offsetof(Configuration, name), offsetof(ScreenConfig, name), #flag, \
    offsetof(ScreenConfig, flag)
// clang-format on

inline constexpr TelepointerOption TELEPOINTER_OPTIONS[] = {
    {TELEPOINTER_FIELD(labelText, labelSet), "label", TOKEN_LABEL, TELEPOINTER_OPTION_LABEL,
     nullptr, LABEL_USER_AT_SERVER, 0, 0, nullptr, nullptr, nullptr, nullptr},
    {TELEPOINTER_FIELD(height, heightSet), "height", TOKEN_HEIGHT, TELEPOINTER_OPTION_NUMBER,
     nullptr, CONFIG_DEFAULT_HEIGHT, CONFIG_HEIGHT_MIN, CONFIG_HEIGHT_MAX,
     "Default Telepointer height falls short of minimum value of %u",
     "Default Telepointer height exceeds maximum value of %u",
     "Telepointer height of screen '%s' falls short of minimum value of %u",
     "Telepointer height of screen '%s' exceeds maximum values of %u"},
    {TELEPOINTER_FIELD(foregroundColor, foregroundSet), "foregroundColor", TOKEN_FOREGROUND_COLOR,
     TELEPOINTER_OPTION_COLOR, CONFIG_DEFAULT_FOREGROUND, 0, 0, 0, nullptr, nullptr, nullptr,
     nullptr},
    {TELEPOINTER_FIELD(backgroundColor, backgroundSet), "backgroundColor", TOKEN_BACKGROUND_COLOR,
     TELEPOINTER_OPTION_COLOR, CONFIG_DEFAULT_BACKGROUND, 0, 0, 0, nullptr, nullptr, nullptr,
     nullptr},
};
#undef TELEPOINTER_FIELD

// The top-level statements that set one value of the configuration each: a switch or a text.
// The rows stand in the order the writer writes them. configInit and configCopy walk them; the
// dump keeps these fields by hand, among the fields that no statement sets.
enum GeneralOptionKind : int {
    GENERAL_OPTION_ON_OFF, // `on` / `off`, 1 / 0
    GENERAL_OPTION_TEXT,   // any word, blanks stripped, a heap text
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
    // The statement as written (the reader's keyword, also with a ':' appended), its token, and
    // another word of the same statement (null and TOKEN_WORD when none).
    const char* keyword;
    ParserToken token;
    const char* alias;
    ParserToken aliasToken;
    GeneralOptionKind kind;
    // GENERAL_OPTION_ON_OFF: the field's access and default.
    GeneralGetter get;
    GeneralSetter set;
    int64_t fallback;
    // GENERAL_OPTION_TEXT: the field and its default (known once the installation is).
    char* Configuration::*text;
    const char* (*fallbackText)();
};

// The GUI hotkey's word `GUI` is the token of `gui` too.
inline constexpr GeneralOption GENERAL_OPTIONS[] = {
    {"gui", "gui", TOKEN_GUI, nullptr, TOKEN_WORD, GENERAL_OPTION_ON_OFF,
     &GeneralMember<&Configuration::gui>::get, &GeneralMember<&Configuration::gui>::set, 1, nullptr,
     nullptr},
    {"logDestination", "logDestination", TOKEN_LOG_DESTINATION, "log", TOKEN_LOG,
     GENERAL_OPTION_TEXT, nullptr, nullptr, 0, &Configuration::logDestination, logFileDefault},
    {"feedback", "feedback", TOKEN_FEEDBACK, nullptr, TOKEN_WORD, GENERAL_OPTION_ON_OFF,
     &GeneralMember<&Configuration::feedback>::get, &GeneralMember<&Configuration::feedback>::set,
     0, nullptr, nullptr},
};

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
