// The walks over the table of a server's settings that the records need: defaults, copies,
// checks and the master's forced values.
#include "controller/options.h"

#include "runtime/textdomain.h"
#include "runtime/tmptext.h"

#include <algorithm>
#include <array>

namespace {

bool inControlBlock(const ServerOption& option) {
    return option.block == OPTION_BLOCK_INPUT || option.block == OPTION_BLOCK_TELEPOINTER;
}

// Durations are unsigned: compared as such, so that no value wraps past a bound.
bool below(const ServerOption& option, int64_t value) {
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

const ServerOption* serverOptionOf(OptionBlock block, int token) {
    if (block == OPTION_BLOCK_NONE)
        return nullptr;
    for (const ServerOption& option : SERVER_OPTIONS)
        if (option.block == block && option.token == token)
            return &option;
    return nullptr;
}

const char* serverOptionStatement(const ServerOption& option) {
    return option.statement != nullptr ? option.statement : option.keyword;
}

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

void serverOptionsDefault(ServerConfig* server) {
    for (const ServerOption& option : SERVER_OPTIONS)
        option.set(server, option.fallback);
}

void serverOptionsCopy(const ServerConfig* source, ServerConfig* destination, bool controlBlock) {
    for (const ServerOption& option : SERVER_OPTIONS)
        if (inControlBlock(option) == controlBlock)
            option.set(destination, option.get(source));
}

const char* serverOptionsValidate(const ServerConfig* server) {
    // The control block's ranges first: the order in which the texts have always come.
    for (const bool controlBlock : {true, false}) {
        for (const ServerOption& option : SERVER_OPTIONS) {
            if (inControlBlock(option) != controlBlock)
                continue;
            const int64_t value = option.get(server);
            if (option.belowText != nullptr && below(option, value))
                return tmpPrintf(tr(option.belowText), server->canonicalName,
                                 static_cast<unsigned>(option.minimum));
            if (option.aboveText != nullptr && above(option, value))
                return tmpPrintf(tr(option.aboveText), server->canonicalName,
                                 static_cast<unsigned>(option.maximum));
        }
    }
    return nullptr;
}

void serverOptionsForceMaster(ServerConfig* server) {
    for (const ServerOption& option : SERVER_OPTIONS)
        if (option.masterForced)
            option.set(server, option.masterValue);
}
