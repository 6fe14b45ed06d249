// The configuration file writer: lazy block headers, tabs, quoting and escaping so that every
// value reads back as written, defaults left out.
#include "controller/writer.h"

#include "controller/modes.h"
#include "controller/parser.h"
#include "framework/install.h"
#include "runtime/durations.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

namespace {

// Longest path the writer opens.
constexpr size_t WRITER_PATH_MAX = 4095;

// An open block; the stack is linked from the innermost block outwards.
struct WriterBlock {
    WriterBlock* outer;
    int depth;
    char* keyword;
    char* value; // null for a header without a value
    bool printed;
};
WriterBlock* openBlocks = nullptr;

int openDepth() {
    return openBlocks != nullptr ? openBlocks->depth + 1 : 0;
}

void writeTabs(FILE* file, int depth) {
    for (int i = 0; i < depth; i++)
        fputc('\t', file);
}

// The reader takes one level of backslashes off a quoted word and expands variables with
// another, so a literal '\' is written as four, '$' as "\\$"; outside quotes '$' needs one. A
// leading '(' is escaped inside quotes, which keeps the reader from evaluating it.
void writeValue(FILE* file, const char* value) {
    if (!writerNeedsQuoting(value)) {
        for (const char* p = value; *p; p++) {
            if (*p == '$')
                fputc('\\', file);
            fputc(*p, file);
        }
        return;
    }
    fputc('"', file);
    for (const char* p = value; *p; p++) {
        switch (*p) {
        case '"':
            fputs("\\\"", file);
            break;
        case '\\':
            fputs("\\\\\\\\", file);
            break;
        case '$':
            fputs("\\\\$", file);
            break;
        case '(':
            if (p == value)
                fputc('\\', file);
            fputc('(', file);
            break;
        default:
            fputc(*p, file);
        }
    }
    fputc('"', file);
}

// Prints every pending header, outermost first.
void printPending(FILE* file, WriterBlock* block) {
    if (block == nullptr || block->printed)
        return;
    printPending(file, block->outer);
    writeTabs(file, block->depth);
    fputs(block->keyword, file);
    if (block->value != nullptr) {
        fputc(' ', file);
        writeValue(file, block->value);
    }
    fputc('\n', file);
    block->printed = true;
}

void closeAllBlocks(FILE* file) {
    while (openBlocks != nullptr)
        writerCloseBlock(file);
}

// A value the reader strips of blanks (colours, labels, the log destination) and that would
// read as `stop`, or as a label mode after `label`, gets a trailing blank: quoted, it is a plain
// word, and the stripping gives the text back.
const char* strippedValue(const char* text, bool label) {
    const ParserToken token = parserKeyword(text);
    const bool misread =
        token == TOKEN_END ||
        (label && (token == TOKEN_USER || token == TOKEN_SERVER || token == TOKEN_USER_AT_SERVER));
    return misread ? tmpPrintf("%s ", text) : text;
}

const char* labelWord(LabelMode mode, const char* text) {
    const char* word = labelModeName(mode);
    return word != nullptr ? word : strippedValue(text, true);
}

// The screen of server with that number, or null.
const ScreenConfig* screenOf(const Configuration* cfg, const ServerConfig* server, int number) {
    for (const ScreenConfig* screen = cfg->screens; screen != nullptr; screen = screen->next) {
        if (screen->server == server && screen->number == number)
            return screen;
    }
    return nullptr;
}

const char* writeServer(FILE* file, const Configuration* cfg, const ServerConfig* server) {
    if (const char* error = writerOpenBlock(file, "server", server->canonicalName))
        return error;
    writerComment(file, server->comment);
    if (server->connectTimeout != CONFIG_DEFAULT_CONNECT_TIMEOUT)
        writerStatement(file, "connectTimeout", writerDurationText(server->connectTimeout));
    if (server->commonKeyboardFocus)
        writerStatement(file, "commonKeyboardFocus", "on");
    if (server->commonSelection != 1)
        writerStatement(file, "commonSelection", onOffName(server->commonSelection));
    if (server->motionCompression)
        writerStatement(file, "motionCompression", "on");
    if (server->motionSync)
        writerStatement(file, "motionSync", "on");
    if (server->screensaverSync)
        writerStatement(file, "screensaverSync", "on");
    if (server->activateScreensaver)
        writerStatement(file, "activateScreensaver", "on");

    if (const char* error = writerOpenBlock(file, "control", nullptr))
        return error;
    if (const char* error = writerOpenBlock(file, "input", nullptr))
        return error;
    if (server->inputMode != INPUT_MODE_ON_TELEPOINTER_CLICKED)
        writerStatement(file, "mode", serverInputModeName(server->inputMode));
    if (server->inputPriority != 1)
        writerStatement(file, "priority", intText(server->inputPriority));
    if (server->inputReserve)
        writerStatement(file, "reserve", "on");
    writerCloseBlock(file);
    if (const char* error = writerOpenBlock(file, "telepointer", nullptr))
        return error;
    if (server->telepointerMode != TELEPOINTER_MODE_ON_ENTER_OR_INPUT_LOST)
        writerStatement(file, "mode", serverTelepointerModeName(server->telepointerMode));
    if (server->telepointerPriority != 0)
        writerStatement(file, "priority", intText(server->telepointerPriority));
    if (server->telepointerReserve)
        writerStatement(file, "reserve", "on");
    if (server->multi != 1)
        writerStatement(file, "multi", onOffName(server->multi));
    writerCloseBlock(file);
    writerCloseBlock(file);

    for (int number = 0;; number++) {
        const ScreenConfig* screen = screenOf(cfg, server, number);
        if (screen == nullptr)
            break;
        if (const char* error = writerOpenBlock(file, "screen", intText(number)))
            return error;
        writerComment(file, screen->comment);
        for (Direction direction : WRITER_LINK_ORDER) {
            for (const NeighbourLink* link = screen->links; link != nullptr; link = link->next) {
                if (link->direction != direction)
                    continue;
                const ScreenConfig* neighbour = link->neighbour;
                writerStatement(file, linkStatementName(direction),
                                neighbour->server == server ? intText(neighbour->number)
                                                            : neighbour->canonicalName);
            }
        }
        // A target moved off the centre is kept even at 0 0 without a key, as the start
        // position is, so that it reads back.
        if (strcmp(screen->hotkey, CONFIG_DEFAULT_HOTKEY) != 0 || screen->hotkeyX != 0 ||
            screen->hotkeyY != 0 || !screen->hotkeyCenter) {
            const char* text = screen->hotkey[0] != '\0' ? screen->hotkey : "none";
            // A centred target still keeps the position the window shows: written first, then
            // centred again by a second statement.
            if (!screen->hotkeyCenter || screen->hotkeyX != 0 || screen->hotkeyY != 0)
                fprintf(file, "\t\thotkey %s to %d %d\n", text, screen->hotkeyX, screen->hotkeyY);
            if (screen->hotkeyCenter)
                fprintf(file, "\t\thotkey %s to center\n", text);
        }
        if (const char* error = writerOpenBlock(file, "telepointer", nullptr))
            return error;
        if (screen->labelSet)
            writerStatement(file, "label", labelWord(screen->labelMode, screen->labelText));
        if (screen->heightSet)
            writerStatement(file, "height", ulongText(screen->height));
        if (screen->foregroundSet)
            writerStatement(file, "foregroundColor", strippedValue(screen->foregroundColor, false));
        if (screen->backgroundSet)
            writerStatement(file, "backgroundColor", strippedValue(screen->backgroundColor, false));
        writerCloseBlock(file);
        if (screen->useOnStartup || screen->useOnStartupX != 0 || screen->useOnStartupY != 0 ||
            !screen->useOnStartupCenter) {
            if (!screen->useOnStartupCenter || screen->useOnStartupX != 0 ||
                screen->useOnStartupY != 0)
                fprintf(file, "\t\tuseOnStartup to %d %d\n", screen->useOnStartupX,
                        screen->useOnStartupY);
            if (screen->useOnStartupCenter)
                fputs("\t\tuseOnStartup to center\n", file);
        }
        writerCloseBlock(file);
    }
    writerCloseBlock(file);
    return nullptr;
}

const char* writeConfiguration(FILE* file, const Configuration* cfg) {
    if (cfg->comment != nullptr && cfg->comment[0] != '\0')
        writerComment(file, cfg->comment);
    else
        fputs("# Varnobeam configuration\n\n", file);
    if (!cfg->gui)
        writerStatement(file, "gui", "off");
    if (cfg->logDestination != nullptr && strcmp(cfg->logDestination, logFileDefault()) != 0)
        writerStatement(file, "logDestination", strippedValue(cfg->logDestination, false));
    if (cfg->feedback)
        writerStatement(file, "feedback", "on");

    if (const char* error = writerOpenBlock(file, "hotkey", nullptr))
        return error;
    if (strcmp(cfg->guiHotkey, "none") != 0)
        writerStatement(file, "GUI", cfg->guiHotkey[0] != '\0' ? cfg->guiHotkey : "none");
    if (strcmp(cfg->exitHotkey, "none") != 0)
        writerStatement(file, "exit", cfg->exitHotkey[0] != '\0' ? cfg->exitHotkey : "none");
    writerCloseBlock(file);

    if (const char* error = writerOpenBlock(file, "telepointer", nullptr))
        return error;
    const char* labelText = cfg->labelText != nullptr ? cfg->labelText : "";
    if (labelText[0] != '\0' || cfg->labelMode != LABEL_USER_AT_SERVER)
        writerStatement(file, "label", labelWord(cfg->labelMode, labelText));
    if (cfg->height != CONFIG_DEFAULT_HEIGHT)
        writerStatement(file, "height", ulongText(cfg->height));
    if (strcmp(cfg->foregroundColor, CONFIG_DEFAULT_FOREGROUND) != 0)
        writerStatement(file, "foregroundColor", strippedValue(cfg->foregroundColor, false));
    if (strcmp(cfg->backgroundColor, CONFIG_DEFAULT_BACKGROUND) != 0)
        writerStatement(file, "backgroundColor", strippedValue(cfg->backgroundColor, false));
    writerCloseBlock(file);

    if (cfg->crossDelay != 0 || cfg->crossDelayMode != CROSSING_BETWEEN_SCREENS) {
        if (const char* error =
                writerOpenBlock(file, "crossDelay", writerDurationText(cfg->crossDelay)))
            return error;
        if (cfg->crossDelayMode != CROSSING_BETWEEN_SCREENS)
            writerStatement(file, "mode", crossingModeName(cfg->crossDelayMode));
        writerCloseBlock(file);
    }
    if (cfg->crossKnocking != 0 || cfg->crossKnockingMode != CROSSING_BETWEEN_SCREENS) {
        if (const char* error =
                writerOpenBlock(file, "crossKnocking", cfg->crossKnocking != 0 ? "on" : "off"))
            return error;
        if (cfg->crossKnockingMode != CROSSING_BETWEEN_SCREENS)
            writerStatement(file, "mode", crossingModeName(cfg->crossKnockingMode));
        writerCloseBlock(file);
    }

    for (const ServerConfig* server = cfg->servers; server != nullptr; server = server->next) {
        if (const char* error = writeServer(file, cfg, server))
            return error;
    }
    return nullptr;
}

} // namespace

const char* writerOpenBlock(FILE* file, const char* keyword, const char* value) {
    auto* block = static_cast<WriterBlock*>(calloc(1, sizeof(WriterBlock)));
    if (block != nullptr) {
        block->keyword = strdup(keyword);
        block->value = value != nullptr ? strdup(value) : nullptr;
    }
    if (block == nullptr || block->keyword == nullptr ||
        (value != nullptr && block->value == nullptr)) {
        if (block != nullptr) {
            free(block->keyword);
            free(block->value);
            free(block);
        }
        return PARSER_OUT_OF_MEMORY();
    }
    block->depth = openDepth();
    block->outer = openBlocks;
    openBlocks = block;
    if (value != nullptr)
        printPending(file, block);
    return nullptr;
}

void writerCloseBlock(FILE* /*file*/) {
    WriterBlock* block = openBlocks;
    if (block == nullptr)
        return;
    openBlocks = block->outer;
    free(block->keyword);
    free(block->value);
    free(block);
}

void writerStatement(FILE* file, const char* keyword, const char* value) {
    printPending(file, openBlocks);
    writeTabs(file, openDepth());
    fputs(keyword, file);
    fputc(' ', file);
    writeValue(file, value);
    fputc('\n', file);
}

void writerComment(FILE* file, const char* comment) {
    if (comment == nullptr)
        return;
    const char* p = comment;
    for (;;) {
        while (*p != '\0' && isspace(static_cast<unsigned char>(*p)))
            p++;
        if (*p == '\0')
            return;
        const char* end = strchr(p, '\n');
        if (end == nullptr)
            end = p + strlen(p);
        if (*p != '#')
            fputc('#', file);
        fwrite(p, 1, static_cast<size_t>(end - p), file);
        fputc('\n', file);
        p = end;
    }
}

int writerNeedsQuoting(const char* value) {
    if (value[0] == '\0' || value[0] == '(')
        return 1;
    for (const char* p = value; *p; p++) {
        if (isspace(static_cast<unsigned char>(*p)) || *p == '#' || *p == '"' || *p == '\\')
            return 1;
    }
    return 0;
}

const char* writerDurationText(uint64_t ms) {
    const char* text = millisText(ms);
    uint64_t back = 0;
    if (millisParse(text, &back) && back == ms)
        return text;
    // The clock form is read with integer conversions and so is exact.
    const uint64_t hours = ms / 3600000;
    return tmpPrintf("%" PRIu64 ":%02" PRIu64 ":%02" PRIu64 ".%03" PRIu64, hours, ms / 60000 % 60,
                     ms / 1000 % 60, ms % 1000);
}

int parserWriteFile(const char* path, const Configuration* cfg, const char** error) {
    FILE* file = stdout;
    const bool toStdout = strcmp(path, "-") == 0;
    if (!toStdout) {
        file = nullptr;
        int failure = ENAMETOOLONG;
        if (strlen(path) <= WRITER_PATH_MAX) {
            file = fopen(path, "w");
            failure = errno;
        }
        if (file == nullptr) {
            *error = tmpPrintf(tr("Can't write file '%s': %s"), path, errnoText(failure));
            return 0;
        }
    }
    const char* failure = writeConfiguration(file, cfg);
    closeAllBlocks(file);
    if (toStdout)
        fflush(file);
    else
        fclose(file);
    if (failure != nullptr) {
        *error = failure;
        return 0;
    }
    return 1;
}
