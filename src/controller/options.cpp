// The walks over the tables of a server's and a telepointer's settings that the records need:
// defaults, copies, checks, the master's forced values and what a screen takes from the
// configuration.
#include "controller/options.h"

#include "runtime/strutil.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace {

// The input and telepointer rows make up the control block. Server-block and OPTION_BLOCK_NONE
// rows are the rest; copying and the order of validation split on this.
bool inControlBlock(const ServerOption& option) {
    return option.block == OPTION_BLOCK_INPUT || option.block == OPTION_BLOCK_TELEPOINTER;
}

// Durations are unsigned: compared as such, so that no value wraps past a bound.
bool below(const ServerOption& option, int64_t value) {
    // A duration's bits compared unsigned: a value that reads as -1 becomes 2^64-1. It passes
    // below and is caught by above, as exceeding CONFIG_TIMEOUT_MAX.
    if (option.kind == OPTION_DURATION)
        return static_cast<uint64_t>(value) < static_cast<uint64_t>(option.minimum);
    return value < option.minimum;
}

bool above(const ServerOption& option, int64_t value) {
    if (option.kind == OPTION_DURATION)
        return static_cast<uint64_t>(value) > static_cast<uint64_t>(option.maximum);
    return value > option.maximum;
}

} // namespace

// Rows without a statement have token TOKEN_WORD, so the early return keeps a TOKEN_WORD lookup
// from finding them. The block test is what tells the input block's "mode", "priority" and
// "reserve" from the telepointer block's, whose tokens are the same.
const ServerOption* serverOptionOf(OptionBlock block, int token) {
    if (block == OPTION_BLOCK_NONE)
        return nullptr;
    for (const ServerOption& option : SERVER_OPTIONS)
        if (option.block == block && optionToken(option) == token)
            return &option;
    return nullptr;
}

// For example, activateScreensaver reports as "activateScreensaverOnLeave" and the input block's
// mode as "control".
const char* serverOptionStatement(const ServerOption& option) {
    return option.reportAs != nullptr ? option.reportAs : option.statement;
}

// A function-local static, so it is sorted once, on the first call, and lives for the program. The
// array has one pointer per row of SERVER_OPTIONS, in ascending field offset.
const ServerOption* const* serverOptionsByField() {
    static const auto ordered = [] {
        std::array<const ServerOption*, std::size(SERVER_OPTIONS)> rows{};
        for (size_t i = 0; i < rows.size(); i++)
            rows[i] = &SERVER_OPTIONS[i];
        std::sort(rows.begin(), rows.end(), [](const ServerOption* a, const ServerOption* b) {
            return a->offset < b->offset;
        });
        return rows;
    }();
    return ordered.data();
}

// Includes rows without a statement; masterValue plays no part here.
void serverOptionsDefault(ServerConfig* server) {
    for (const ServerOption& option : SERVER_OPTIONS)
        option.set(server, option.fallback);
}

// Passing false copies the server-block rows and those without a statement; true copies only the
// input and telepointer rows. One call with each copies every row.
void serverOptionsCopy(const ServerConfig* source, ServerConfig* destination, bool controlBlock) {
    for (const ServerOption& option : SERVER_OPTIONS)
        if (inControlBlock(option) == controlBlock)
            option.set(destination, option.get(source));
}

const void* serverOptionField(const ServerConfig* server, const ServerOption& option) {
    return reinterpret_cast<const char*>(server) + option.offset;
}

// Returns at the first row out of range, so at most one text comes back. For example, an
// inputPriority of -1 is below its minimum 0 and gives belowText with the server's canonical name
// and 0. Bounds print as unsigned.
const char* serverOptionsValidate(const ServerConfig* server, const void** field) {
    // The control block's ranges first: the order in which the texts have always come.
    for (const bool controlBlock : {true, false}) {
        for (const ServerOption& option : SERVER_OPTIONS) {
            if (inControlBlock(option) != controlBlock)
                continue;
            const int64_t value = option.get(server);
            const bool low = option.belowText != nullptr && below(option, value);
            // A row is skipped unless a bound with a text is crossed. When below applies, its text
            // is the one reported.
            if (!low && (option.aboveText == nullptr || !above(option, value)))
                continue;
            if (field != nullptr)
                *field = serverOptionField(server, option);
            return low ? tmpPrintf(tr(option.belowText), server->canonicalName,
                                   static_cast<unsigned>(option.minimum))
                       : tmpPrintf(tr(option.aboveText), server->canonicalName,
                                   static_cast<unsigned>(option.maximum));
        }
    }
    return nullptr;
}

// For example, motionCompression is forced to 0, inputMode to INPUT_MODE_ON_ENTER and inputReserve
// to 1, whatever the record holds.
void serverOptionsForceMaster(ServerConfig* server) {
    for (const ServerOption& option : SERVER_OPTIONS)
        if (option.masterForced)
            option.set(server, option.masterValue);
}

// Has no block argument, since the statements of this table stand in one block only.
const TelepointerOption* telepointerOptionOf(int token) {
    for (const TelepointerOption& option : TELEPOINTER_OPTIONS)
        if (optionToken(option) == token)
            return &option;
    return nullptr;
}

const TelepointerOption* const* telepointerOptionsByField() {
    static const auto ordered = [] {
        std::array<const TelepointerOption*, std::size(TELEPOINTER_OPTIONS)> rows{};
        for (size_t i = 0; i < rows.size(); i++)
            rows[i] = &TELEPOINTER_OPTIONS[i];
        std::sort(rows.begin(), rows.end(),
                  [](const TelepointerOption* a, const TelepointerOption* b) {
                      return a->screenOffset < b->screenOffset;
                  });
        return rows;
    }();
    return ordered.data();
}

// The label's text and a screen's set flags are left untouched. Only labelMode takes the default,
// LABEL_USER_AT_SERVER.
void telepointerOptionsDefault(TelepointerSettings settings) {
    for (const TelepointerOption& option : TELEPOINTER_OPTIONS) {
        switch (option.kind) {
        case TELEPOINTER_OPTION_COLOR:
            strCopyBounded(settings.color(option), option.fallbackText, CONFIG_COLOR_SIZE);
            break;
        case TELEPOINTER_OPTION_NUMBER:
            settings.number(option) = static_cast<uint32_t>(option.fallback);
            break;
        case TELEPOINTER_OPTION_LABEL:
            settings.labelMode() = static_cast<LabelMode>(option.fallback);
            break;
        }
    }
}

// A null label text counts as "". A label with mode LABEL_USER_AT_SERVER and no text therefore
// does not differ.
bool telepointerOptionDiffers(TelepointerSettings settings, const TelepointerOption& option) {
    switch (option.kind) {
    case TELEPOINTER_OPTION_COLOR:
        return strcmp(settings.color(option), option.fallbackText) != 0;
    case TELEPOINTER_OPTION_NUMBER:
        return settings.number(option) != option.fallback;
    case TELEPOINTER_OPTION_LABEL: {
        const char* text = settings.labelText() != nullptr ? settings.labelText() : "";
        return text[0] != '\0' || settings.labelMode() != option.fallback;
    }
    }
    return false;
}

namespace {

// The row's value from one telepointer's settings to another's; false when out of memory.
bool copyValue(const TelepointerOption& option, TelepointerSettings from, TelepointerSettings to) {
    // A colour row's source position goes along with its value. The positioned flag belongs to the
    // row, so when the destination has a position the source has one too.
    if (SourcePosition* at = to.statementAt(option))
        *at = *from.statementAt(option);
    switch (option.kind) {
    case TELEPOINTER_OPTION_COLOR:
        strCopyBounded(to.color(option), from.color(option), CONFIG_COLOR_SIZE);
        return true;
    case TELEPOINTER_OPTION_NUMBER:
        to.number(option) = from.number(option);
        return true;
    case TELEPOINTER_OPTION_LABEL: {
        // The copy is made before the old text is freed, so a failed strdup leaves the
        // destination's label as it was.
        char* copy = strdup(from.labelText() != nullptr ? from.labelText() : "");
        if (copy == nullptr)
            return false;
        free(to.labelText());
        to.labelText() = copy;
        to.labelMode() = from.labelMode();
        return true;
    }
    }
    return true;
}

// Every telepointer setting, with its set flag where the settings have them (a screen's).
bool copyAll(const TelepointerSettings& from, const TelepointerSettings& to) {
    // Stops at the first failure; the rows before it stay copied. The flag is copied only when the
    // destination is a screen, and both overloads pass records of the same kind.
    for (const TelepointerOption& option : TELEPOINTER_OPTIONS) {
        if (!copyValue(option, from, to))
            return false;
        if (int* flag = to.set(option))
            *flag = *from.set(option);
    }
    return true;
}

} // namespace

bool telepointerOptionsCopy(const ScreenConfig* source, ScreenConfig* destination) {
    return copyAll(TelepointerSettings(source), TelepointerSettings(destination));
}

bool telepointerOptionsCopy(const Configuration* source, Configuration* destination) {
    return copyAll(TelepointerSettings(source), TelepointerSettings(destination));
}

// Only number rows are checked. The value is widened from uint32_t, so below can fire only for a
// positive minimum. For example, a screen "a" with a height above CONFIG_HEIGHT_MAX gets
// screenAboveText formatted with "a" and the maximum. The default telepointer's texts take the
// bound alone.
const char* telepointerOptionsValidate(TelepointerSettings settings, const char* name,
                                       const void** field) {
    for (const TelepointerOption& option : TELEPOINTER_OPTIONS) {
        if (option.kind != TELEPOINTER_OPTION_NUMBER)
            continue;
        const int64_t value = settings.number(option);
        const char* text = nullptr;
        int64_t bound = 0;
        if (value < option.minimum) {
            text = settings.ofScreen() ? option.screenBelowText : option.defaultBelowText;
            bound = option.minimum;
        } else if (value > option.maximum) {
            text = settings.ofScreen() ? option.screenAboveText : option.defaultAboveText;
            bound = option.maximum;
        }
        if (text == nullptr)
            continue;
        if (field != nullptr)
            *field = &settings.number(option);
        const auto shown = static_cast<unsigned>(bound);
        return settings.ofScreen() ? tmpPrintf(tr(text), name, shown) : tmpPrintf(tr(text), shown);
    }
    return nullptr;
}

// The crossing values are overwritten every time. A telepointer value is taken only where the
// screen's flag is 0, and the flag stays 0, so a later call takes the default again.
bool configScreenTakeDefaults(const Configuration* cfg, ScreenConfig* screen) {
    screen->crossDelay = cfg->crossDelay;
    screen->crossKnocking = cfg->crossKnocking;
    const TelepointerSettings from(cfg);
    const TelepointerSettings to(screen);
    for (const TelepointerOption& option : TELEPOINTER_OPTIONS)
        if (!*to.set(option) && !copyValue(option, from, to))
            return false;
    return true;
}

// An alias's token also finds its row: the token of "log" finds the logDestination row.
const GeneralOption* generalOptionOf(int token) {
    for (const GeneralOption& option : GENERAL_OPTIONS)
        if (optionToken(option) == token ||
            (option.alias != nullptr && statementToken(option.alias) == token))
            return &option;
    return nullptr;
}

// A text row's field is overwritten with a new strdup of fallbackText(); a text already there is
// not freed.
bool generalOptionsDefault(Configuration* cfg) {
    for (const GeneralOption& option : GENERAL_OPTIONS) {
        if (option.kind == GENERAL_OPTION_ON_OFF) {
            option.set(cfg, option.fallback);
        } else {
            cfg->*option.text = strdup(option.fallbackText());
            if (cfg->*option.text == nullptr)
                return false;
        }
    }
    return true;
}

// A text field of destination is overwritten with a new copy without freeing the old one; a null
// source text becomes "".
bool generalOptionsCopy(const Configuration* source, Configuration* destination) {
    for (const GeneralOption& option : GENERAL_OPTIONS) {
        if (option.kind == GENERAL_OPTION_ON_OFF) {
            option.set(destination, option.get(source));
        } else {
            const char* text = source->*option.text;
            destination->*option.text = strdup(text != nullptr ? text : "");
            if (destination->*option.text == nullptr)
                return false;
        }
    }
    return true;
}
