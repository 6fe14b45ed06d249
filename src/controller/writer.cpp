// The configuration file writer: lazy block headers, tabs, quoting and escaping so that every
// value reads back as written, defaults left out.
#include "controller/writer.h"

#include "controller/modes.h"
#include "controller/options.h"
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

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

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

// A value the reader strips of blanks at its end (colours, labels, the log destination) and that
// would read as `stop`, or as a label mode after `label`, gets a trailing blank: quoted, it is a
// plain word, and the stripping gives the text back.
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
    return screenOfServer(server, number, cfg->screens);
}

// Where each link is named first. The reader makes a link on both sides when the first of them
// names it and ignores later names, so every edge's order is the order in which its links were
// first named, whichever block named them. A screen block names each of its links when the link
// is due there or earlier (a repeated name changes nothing). A link is due in the block of the
// first of its two screens unless an order along an edge needs it later: then in the block of
// the second, else in a tail after the servers that opens the screen's block again. Tail links
// follow each other in an order every edge agrees with; only orders that contradict each other
// around a cycle (the window can move a link on one side) cannot be given, and there a cycle is
// cut.
class LinkPlan {
  public:
    explicit LinkPlan(const Configuration* cfg) {
        for (const ServerConfig* server = cfg->servers; server != nullptr; server = server->next)
            for (int number = 0;; number++) {
                const ScreenConfig* screen = screenOf(cfg, server, number);
                if (screen == nullptr)
                    break;
                block_.emplace(screen, static_cast<int>(block_.size()));
            }
        tail_ = static_cast<int>(block_.size());
        collectEdges(cfg);
        placeEdges();
    }

    // The block of screen in the writer's order, or -1 when it is not written.
    int blockOf(const ScreenConfig* screen) const {
        const auto found = block_.find(screen);
        return found != block_.end() ? found->second : -1;
    }
    // Whether the block of screen names link.
    bool namedIn(const ScreenConfig* screen, const NeighbourLink* link) const {
        const auto found = edgeOf_.find(link);
        return found != edgeOf_.end() && due(edges_[found->second]) <= blockOf(screen);
    }
    // The links of the tail, in their order: the screen whose block names it, and the link.
    std::vector<std::pair<const ScreenConfig*, const NeighbourLink*>> tail() const;

  private:
    struct Edge {
        const ScreenConfig* side;  // a written screen that holds the link
        const NeighbourLink* link; // its link
        int choices[3];            // blocks it may be due in, ascending, the tail last
        int count;
        int level = 0;          // index into choices
        std::vector<int> later; // edges that come after it along some edge
        int before = 0;         // tail: edges before it not yet placed
    };
    static int due(const Edge& edge) { return edge.choices[edge.level]; }

    void collectEdges(const Configuration* cfg);
    void placeEdges();

    std::unordered_map<const ScreenConfig*, int> block_;
    int tail_ = 0;
    std::vector<Edge> edges_;
    std::unordered_map<const NeighbourLink*, int> edgeOf_;
};

bool writtenDirection(int direction) {
    return std::find(std::begin(WRITER_LINK_ORDER), std::end(WRITER_LINK_ORDER), direction) !=
           std::end(WRITER_LINK_ORDER);
}

void LinkPlan::collectEdges(const Configuration* cfg) {
    // (screen, neighbour, direction) of every link seen so far, to find twins.
    std::map<std::tuple<const ScreenConfig*, const ScreenConfig*, int>, int> seen;
    for (const ScreenConfig* screen = cfg->screens; screen != nullptr; screen = screen->next) {
        for (const NeighbourLink* link = screen->links; link != nullptr; link = link->next) {
            if (!writtenDirection(link->direction))
                continue;
            const auto twin = seen.find(
                std::make_tuple(link->neighbour, screen, directionOpposite(link->direction)));
            if (twin != seen.end()) {
                Edge& edge = edges_[static_cast<size_t>(twin->second)];
                if (edge.side == nullptr && blockOf(screen) >= 0) {
                    edge.side = screen;
                    edge.link = link;
                }
                edgeOf_.emplace(link, twin->second);
                continue;
            }
            Edge edge{};
            const int here = blockOf(screen);
            const int there = blockOf(link->neighbour);
            if (here >= 0) {
                edge.side = screen;
                edge.link = link;
            }
            // The blocks that can name it: the written ones of its two screens, and the tail. A
            // screen linked to itself has the link in two of its edges, which its block writes
            // one after the other: only the tail can place it among both.
            int blocks[2] = {here, link->neighbour != screen ? there : -1};
            if (link->neighbour == screen)
                blocks[0] = -1;
            std::sort(blocks, blocks + 2);
            for (int block : blocks)
                if (block >= 0 && (edge.count == 0 || edge.choices[edge.count - 1] != block))
                    edge.choices[edge.count++] = block;
            edge.choices[edge.count++] = tail_;
            const int index = static_cast<int>(edges_.size());
            edges_.push_back(std::move(edge));
            seen.emplace(std::make_tuple(screen, link->neighbour, link->direction), index);
            edgeOf_.emplace(link, index);
        }
    }
    // Each screen's order per direction: an edge comes after the one before it.
    for (const ScreenConfig* screen = cfg->screens; screen != nullptr; screen = screen->next)
        for (Direction direction : WRITER_LINK_ORDER) {
            int previous = -1;
            for (const NeighbourLink* link = screen->links; link != nullptr; link = link->next) {
                if (link->direction != direction)
                    continue;
                const int edge = edgeOf_.at(link);
                if (previous >= 0)
                    edges_[static_cast<size_t>(previous)].later.push_back(edge);
                previous = edge;
            }
        }
}

void LinkPlan::placeEdges() {
    // As early as each order allows: an edge due later than one after it moves that one on.
    std::vector<int> pending;
    for (size_t i = 0; i < edges_.size(); i++)
        pending.push_back(static_cast<int>(i));
    while (!pending.empty()) {
        const Edge& edge = edges_[static_cast<size_t>(pending.back())];
        pending.pop_back();
        for (int after : edge.later) {
            Edge& next = edges_[static_cast<size_t>(after)];
            if (due(next) >= due(edge))
                continue;
            while (due(next) < due(edge))
                next.level++;
            pending.push_back(after);
        }
    }
    for (const Edge& edge : edges_)
        if (due(edge) == tail_)
            for (int after : edge.later)
                edges_[static_cast<size_t>(after)].before++;
}

std::vector<std::pair<const ScreenConfig*, const NeighbourLink*>> LinkPlan::tail() const {
    std::vector<std::pair<const ScreenConfig*, const NeighbourLink*>> order;
    std::vector<int> before;
    std::set<int> ready;
    std::set<int> waiting;
    for (size_t i = 0; i < edges_.size(); i++) {
        before.push_back(edges_[i].before);
        if (due(edges_[i]) != tail_ || edges_[i].side == nullptr)
            continue;
        (before[i] == 0 ? ready : waiting).insert(static_cast<int>(i));
    }
    while (!ready.empty() || !waiting.empty()) {
        // A cycle leaves nothing ready: its first edge goes next all the same.
        std::set<int>& from = !ready.empty() ? ready : waiting;
        const int index = *from.begin();
        from.erase(from.begin());
        const Edge& edge = edges_[static_cast<size_t>(index)];
        order.emplace_back(edge.side, edge.link);
        for (int after : edge.later) {
            if (due(edges_[static_cast<size_t>(after)]) != tail_ ||
                --before[static_cast<size_t>(after)] != 0)
                continue;
            if (waiting.erase(after) != 0)
                ready.insert(after);
        }
    }
    return order;
}

// The neighbour as a link statement names it from screen.
const char* neighbourWord(const ScreenConfig* screen, const ScreenConfig* neighbour) {
    return neighbour->server == screen->server ? intText(neighbour->number)
                                               : neighbour->canonicalName;
}

// The links the screen blocks could not name, each in the block of its screen opened again.
const char* writeLinkTail(FILE* file, const LinkPlan& plan) {
    const ScreenConfig* open = nullptr;
    for (const auto& [screen, link] : plan.tail()) {
        if (screen != open) {
            if (open != nullptr) {
                writerCloseBlock(file);
                writerCloseBlock(file);
            }
            if (const char* error = writerOpenBlock(file, "server", screen->server->canonicalName))
                return error;
            if (const char* error = writerOpenBlock(file, "screen", intText(screen->number)))
                return error;
            open = screen;
        }
        writerStatement(file, linkStatementName(link->direction),
                        neighbourWord(screen, link->neighbour));
    }
    if (open != nullptr) {
        writerCloseBlock(file);
        writerCloseBlock(file);
    }
    return nullptr;
}

// The statements of the server's settings of block that differ from their defaults.
void writeOptions(FILE* file, const ServerConfig* server, OptionBlock block) {
    for (const ServerOption& option : SERVER_OPTIONS) {
        if (option.block != block)
            continue;
        const int64_t value = option.get(server);
        if (value == option.fallback)
            continue;
        const char* text = nullptr;
        switch (option.kind) {
        case OPTION_ON_OFF:
            text = onOffName(static_cast<int>(value));
            break;
        case OPTION_DURATION:
            text = writerDurationText(static_cast<uint64_t>(value));
            break;
        case OPTION_INTEGER:
            text = intText(static_cast<int>(value));
            break;
        case OPTION_MODE:
            text = option.wordOf(static_cast<int>(value));
            break;
        }
        writerStatement(file, option.statement, text);
    }
}

// The telepointer block of the default telepointer (the values that differ from their defaults)
// or of a screen (the values it sets).
const char* writeTelepointer(FILE* file, TelepointerSettings settings) {
    if (const char* error = writerOpenBlock(file, "telepointer", nullptr))
        return error;
    for (const TelepointerOption& option : TELEPOINTER_OPTIONS) {
        const int* set = settings.set(option);
        if (set != nullptr ? *set == 0 : !telepointerOptionDiffers(settings, option))
            continue;
        const char* text = nullptr;
        switch (option.kind) {
        case TELEPOINTER_OPTION_COLOR:
            text = strippedValue(settings.color(option), false);
            break;
        case TELEPOINTER_OPTION_NUMBER:
            text = ulongText(settings.number(option));
            break;
        case TELEPOINTER_OPTION_LABEL:
            text = labelWord(settings.labelMode(),
                             settings.labelText() != nullptr ? settings.labelText() : "");
            break;
        }
        writerStatement(file, option.statement, text);
    }
    writerCloseBlock(file);
    return nullptr;
}

const char* writeServer(FILE* file, const Configuration* cfg, const ServerConfig* server,
                        const LinkPlan& plan) {
    if (const char* error = writerOpenBlock(file, "server", server->canonicalName))
        return error;
    writerComment(file, server->comment);
    writeOptions(file, server, OPTION_BLOCK_SERVER);
    if (const char* error = writerOpenBlock(file, "control", nullptr))
        return error;
    if (const char* error = writerOpenBlock(file, "input", nullptr))
        return error;
    writeOptions(file, server, OPTION_BLOCK_INPUT);
    writerCloseBlock(file);
    if (const char* error = writerOpenBlock(file, "telepointer", nullptr))
        return error;
    writeOptions(file, server, OPTION_BLOCK_TELEPOINTER);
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
                if (link->direction != direction || !plan.namedIn(screen, link))
                    continue;
                writerStatement(file, linkStatementName(direction),
                                neighbourWord(screen, link->neighbour));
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
        if (const char* error = writeTelepointer(file, TelepointerSettings(screen)))
            return error;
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
    for (const GeneralOption& option : GENERAL_OPTIONS) {
        if (option.kind == GENERAL_OPTION_ON_OFF) {
            const int64_t value = option.get(cfg);
            if (value != option.fallback)
                writerStatement(file, option.statement, onOffName(static_cast<int>(value)));
            continue;
        }
        const char* text = cfg->*option.text;
        if (text != nullptr && strcmp(text, option.fallbackText()) != 0)
            writerStatement(file, option.statement, strippedValue(text, false));
    }

    if (const char* error = writerOpenBlock(file, "hotkey", nullptr))
        return error;
    if (strcmp(cfg->guiHotkey, "none") != 0)
        writerStatement(file, "GUI", cfg->guiHotkey[0] != '\0' ? cfg->guiHotkey : "none");
    if (strcmp(cfg->exitHotkey, "none") != 0)
        writerStatement(file, "exit", cfg->exitHotkey[0] != '\0' ? cfg->exitHotkey : "none");
    writerCloseBlock(file);

    if (const char* error = writeTelepointer(file, TelepointerSettings(cfg)))
        return error;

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

    const LinkPlan plan(cfg);
    for (const ServerConfig* server = cfg->servers; server != nullptr; server = server->next) {
        if (const char* error = writeServer(file, cfg, server, plan))
            return error;
    }
    return writeLinkTail(file, plan);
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
