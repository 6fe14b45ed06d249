// Configuration records: defaults, create, copy, validate and free; neighbour links with their
// twins; the readable dump.
#include "controller/config.h"

#include "controller/modes.h"
#include "controller/options.h"
#include "controller/recordhandlers.h"
#include "controller/records.h"
#include "framework/displayname.h"
#include "framework/install.h"
#include "runtime/ringlist.h"
#include "runtime/strutil.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"

#include <X11/X.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <strings.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

// A copy of name cut at the first '.' after the first ':'; null when out of memory.
char* withoutScreenPart(const char* name) {
    // Example: "host:0.1" becomes "host:0". The search for '.' starts at the colon, so a dot in a
    // host name such as "a.b:0" is kept.
    char* copy = strdup(name);
    if (copy == nullptr)
        return nullptr;
    char* colon = strchr(copy, ':');
    if (colon != nullptr) {
        char* dot = strchr(colon, '.');
        if (dot != nullptr)
            *dot = '\0';
    }
    return copy;
}

// Replaces *field by a copy of text; 0 when out of memory (the field then unchanged).
int replaceText(char** field, const char* text) {
    // A null text is stored as the empty string. The old text is freed only after the copy
    // succeeded, so a failure leaves the field valid.
    char* copy = strdup(text != nullptr ? text : "");
    if (copy == nullptr)
        return 0;
    free(*field);
    *field = copy;
    return 1;
}

// First the two lock handles are reset and the controller handlers are cleared. Then every handler
// type is taken off the server's ring, each of its handlers with it, and finally the control
// handlers. The type record itself is always freed.
void freeEventHandlers(ServerConfig* server) {
    for (EventHandlerHandle& handle : server->run.lockHandlers)
        handle.reset();
    server->run.controllerHandlers.clear();
    while (server->run.eventHandlers != nullptr) {
        EventHandlerType* type = server->run.eventHandlers;
        Ring<EventHandlerType>::unlink(server->run.eventHandlers, type);
        while (type->handlers != nullptr) {
            EventHandler* handler = type->handlers;
            Ring<EventHandler>::unlink(type->handlers, handler);
            // A dispatch under way still holds it and frees it when done.
            if (handler->pins > 0)
                handler->removed = 1;
            else
                free(handler);
        }
        free(type);
    }
    while (server->run.controlHandlers != nullptr) {
        ControlHandler* handler = server->run.controlHandlers;
        Ring<ControlHandler>::unlink(server->run.controlHandlers, handler);
        free(handler);
    }
}

// A link is identified by its neighbour and direction together; the walk follows next until null.
NeighbourLink* findLink(NeighbourLink* links, const ScreenConfig* neighbour, int direction) {
    for (NeighbourLink* link = links; link != nullptr; link = link->next) {
        if (link->neighbour == neighbour && link->direction == direction)
            return link;
    }
    return nullptr;
}

// Appends a link; *added tells whether a new one was made.
const char* linkAdd(NeighbourLink** links, ScreenConfig* neighbour, int direction, bool* added) {
    *added = false;
    // An existing pair is not an error: it returns null with *added still false, which screenLink
    // uses to undo only what it made itself.
    if (findLink(*links, neighbour, direction) != nullptr)
        return nullptr;
    auto* link = static_cast<NeighbourLink*>(calloc(1, sizeof(NeighbourLink)));
    if (link == nullptr)
        return SCREEN_OUT_OF_MEMORY();
    link->neighbour = neighbour;
    link->direction = direction;
    // Appending keeps the order in which links were added, and screenLinkInsert and screenLinkMove
    // rely on that order.
    Ring<NeighbourLink>::append(*links, link);
    *added = true;
    return nullptr;
}

void linkRemove(NeighbourLink** links, NeighbourLink* link) {
    Ring<NeighbourLink>::unlink(*links, link);
    free(link);
}

// The screen of list with exactly this canonical name, else one denoting the same screen.
ScreenConfig* screenMatching(const ScreenConfig* source, ScreenConfig* list) {
    // An exact canonical name wins first; only when none matches does the name look-up through
    // screenFindByName decide.
    for (ScreenConfig* screen = list; screen != nullptr; screen = screen->next) {
        if (strcmp(screen->canonicalName, source->canonicalName) == 0)
            return screen;
    }
    return screenFindByName(source->name, list);
}

} // namespace

// Look-ups ---------------------------------------------------------------------------------
// Servers by display, screens by display and screen, and each server's screens by number, so
// that finding a record by name does not compare with every record of the list. Each record's
// keys are made once, when it enters its list or is renamed. The lists stay as they are: a key
// shared by several records is settled by the list order. An index that could not be kept
// (out of memory) is no longer used, and the look-ups walk the lists again.

template <typename T> using Buckets = std::unordered_map<std::string, std::vector<T*>>;

// keys maps each record back to its key so the record can be taken out of its bucket after a
// rename. records counts the list entries that share this index, and the last one to leave deletes
// it. usable turns false after any failed allocation.
struct ServerIndex {
    Buckets<ServerConfig> byDisplay;
    std::unordered_map<const ServerConfig*, std::string> keys;
    size_t records = 0; // entries of the list that point here
    bool usable = true;
};

// byName and byCanonical answer the two screen look-ups. runs answers screenOfServer and gives
// screenCreate its insertion point. keys and records play the same roles as in ServerIndex.
struct ScreenIndex {
    struct Keys {
        std::string name;      // the key of name, with the screen
        std::string canonical; // the key of canonicalName without the screen, '#', number
    };
    Buckets<ScreenConfig> byName;
    Buckets<ScreenConfig> byCanonical;
    std::unordered_map<const ScreenConfig*, Keys> keys;
    // Each server's run of screens by number; equal numbers in list order.
    std::unordered_map<const ServerConfig*, std::map<int, std::vector<ScreenConfig*>>> runs;
    size_t records = 0;
    bool usable = true;
};

namespace {

// Every occurrence of record is removed. An empty bucket is erased, so a bucket found later always
// holds at least one record.
template <typename T> void bucketRemove(Buckets<T>& buckets, const std::string& key, T* record) {
    auto bucket = buckets.find(key);
    if (bucket == buckets.end())
        return;
    auto& records = bucket->second;
    records.erase(std::remove(records.begin(), records.end(), record), records.end());
    if (records.empty())
        buckets.erase(bucket);
}

// The index of a list that starts at head, when it can answer for the whole list. A record
// that is not the head of its list has a previous entry whose next is itself.
template <typename T, typename I> I* indexOf(const T* head) {
    // For the true head, previous is the tail and the tail's next is null. A look-up that starts
    // at a record in the middle of a list therefore gets null and walks instead of using an index
    // built for the whole list.
    if (head == nullptr || head->index == nullptr || !head->index->usable ||
        head->previous->next != nullptr)
        return nullptr;
    return head->index;
}

// The name is keyed without its screen (-1), then "#" and the number are appended. For example,
// screen 2 gets the suffix "#2".
std::string canonicalKey(const ParsedDisplayName& canonicalName, int number) {
    std::string key = displayNameKeyOf(canonicalName, -1);
    char suffix[16];
    snprintf(suffix, sizeof suffix, "#%d", number);
    key.append(suffix);
    return key;
}

// Puts server into the index of *list (made for the first record); false when out of memory.
bool serverIndexAdd(ServerConfig** list, ServerConfig* server) {
    // A server joins the index of the first record of the list, and a new index is made only for
    // an empty list. A non-empty list without an index returns true with server->index null. Only
    // a failed new index for an empty list returns false.
    ServerIndex* index = *list != nullptr ? (*list)->index : new (std::nothrow) ServerIndex;
    server->index = index;
    if (index == nullptr)
        return *list != nullptr; // a list without an index stays without one
    // The record is counted before its keys are made, so serverIndexRemove's decrement matches
    // even when the keys below failed.
    index->records++;
    try {
        std::string key = displayNameKeyOf(server->parsedCanonical, -1);
        index->byDisplay[key].push_back(server);
        index->keys[server] = std::move(key);
    } catch (const std::bad_alloc&) {
        // The index stays attached and counted so it can still be deleted with its last record.
        // indexOf stops using it, and the look-ups walk the list.
        index->usable = false;
    }
    return true;
}

// The record may have no keys entry if its add ran out of memory; then only the count is taken
// down.
void serverIndexRemove(ServerConfig* server) {
    ServerIndex* index = server->index;
    if (index == nullptr)
        return;
    server->index = nullptr;
    auto keys = index->keys.find(server);
    if (keys != index->keys.end()) {
        bucketRemove(index->byDisplay, keys->second, server);
        index->keys.erase(keys);
    }
    // Once the last list entry has left, the index is deleted, so a later serverIndexAdd on the
    // now empty list makes a fresh one.
    if (--index->records == 0)
        delete index;
}

// The name key comes from the screen's own name with its number. The canonical key comes from the
// server's canonical name and the screen number, which is the form screenFind builds from its
// arguments.
ScreenIndex::Keys screenKeys(const ScreenConfig* screen) {
    return {displayNameKeyOf(screenParsedName(screen, false), screen->number),
            canonicalKey(screen->server->parsedCanonical, screen->number)};
}

// A failed allocation marks the whole index unusable rather than undoing the part already
// inserted.
void screenIndexKeys(ScreenIndex* index, ScreenConfig* screen) {
    try {
        ScreenIndex::Keys keys = screenKeys(screen);
        index->byName[keys.name].push_back(screen);
        index->byCanonical[keys.canonical].push_back(screen);
        index->keys[screen] = std::move(keys);
    } catch (const std::bad_alloc&) {
        index->usable = false;
    }
}

// A screen without a keys entry (its keys failed) has nothing to remove here.
void screenIndexUnkey(ScreenIndex* index, ScreenConfig* screen) {
    auto keys = index->keys.find(screen);
    if (keys == index->keys.end())
        return;
    bucketRemove(index->byName, keys->second.name, screen);
    bucketRemove(index->byCanonical, keys->second.canonical, screen);
    index->keys.erase(keys);
}

// Empty number vectors and empty runs are erased. screenCreate's upper_bound and rbegin therefore
// only ever meet non-empty entries, and its front and back calls are valid.
void screenIndexRemove(ScreenConfig* screen) {
    ScreenIndex* index = screen->index;
    if (index == nullptr)
        return;
    screen->index = nullptr;
    screenIndexUnkey(index, screen);
    auto run = index->runs.find(screen->server);
    if (run != index->runs.end()) {
        auto numbered = run->second.find(screen->number);
        if (numbered != run->second.end()) {
            auto& screens = numbered->second;
            screens.erase(std::remove(screens.begin(), screens.end(), screen), screens.end());
            if (screens.empty())
                run->second.erase(numbered);
        }
        if (run->second.empty())
            index->runs.erase(run);
    }
    if (--index->records == 0)
        delete index;
}

// Puts screen into the index of *list before it is linked in; false when out of memory.
bool screenIndexAdd(ScreenConfig** list, ScreenConfig* screen) {
    // This mirrors serverIndexAdd. push_back into the run's number puts a second screen with an
    // equal number after the first, matching where screenCreate links it.
    ScreenIndex* index = *list != nullptr ? (*list)->index : new (std::nothrow) ScreenIndex;
    screen->index = index;
    if (index == nullptr)
        return *list != nullptr;
    index->records++;
    screenIndexKeys(index, screen);
    try {
        index->runs[screen->server][screen->number].push_back(screen);
    } catch (const std::bad_alloc&) {
        index->usable = false;
    }
    return true;
}

// Of the records a key gave, the one match finds first in the list: the only one, or the first
// in list order when there are several.
template <typename T, typename Match>
T* firstMatch(const std::vector<T*>* candidates, T* list, Match match) {
    // A bucket may hold several records with the same key, and after a rename its order need not
    // be list order. So only a single match is taken straight from the bucket; with two or more,
    // the list is walked to find the first in list order.
    if (candidates == nullptr)
        return nullptr;
    T* found = nullptr;
    int count = 0;
    for (T* record : *candidates)
        if (match(record) && count++ == 0)
            found = record;
    if (count <= 1)
        return found;
    for (T* record = list; record != nullptr; record = record->next)
        if (match(record))
            return record;
    return nullptr;
}

// The first record of the list that matches: through the index when the list has one (the
// bucket of the key that bucketFor gives), else, or when the key cannot be made, by a walk.
template <typename T, typename Index, typename Bucket, typename Match>
T* indexedFind(T* list, Bucket bucketFor, Match match) {
    // bucketFor builds a std::string key and may throw bad_alloc. That case falls through to the
    // walk rather than reporting not found.
    if (Index* index = indexOf<T, Index>(list)) {
        try {
            return firstMatch(bucketFor(index), list, match);
        } catch (const std::bad_alloc&) {
            // The key could not be made: the walk below needs none.
        }
    }
    for (T* record = list; record != nullptr; record = record->next) {
        if (match(record))
            return record;
    }
    return nullptr;
}

template <typename T>
const std::vector<T*>* bucketOf(const Buckets<T>& buckets, const std::string& key) {
    // The pointer returned points into the bucket map and is only good until that map changes.
    const auto found = buckets.find(key);
    return found != buckets.end() ? &found->second : nullptr;
}

// screenCreate's insertion by walking the list.
void insertInRun(ScreenConfig** list, ScreenConfig* screen) {
    // This is used only when the list has no usable index. It finds the first entry of this
    // server's run and stops at the first number greater than the new one. Example: with a run 0,
    // 1, 3, a new 2 goes before 3. A new 3 goes after the existing 3, because equal numbers do not
    // stop the walk.
    const ServerConfig* server = screen->server;
    const int number = screen->number;
    ScreenConfig* entry = *list;
    while (entry != nullptr && entry->server != server)
        entry = entry->next;
    // A server without screens in the list gets its first screen at the end of the whole list.
    if (entry == nullptr) {
        Ring<ScreenConfig>::append(*list, screen);
    } else {
        ScreenConfig* last = entry;
        for (; entry != nullptr && entry->server == server; entry = entry->next) {
            if (entry->number > number)
                break;
            last = entry;
        }
        if (entry != nullptr && entry->server == server)
            Ring<ScreenConfig>::insertBefore(*list, entry, screen);
        else
            Ring<ScreenConfig>::insertAfter(*list, last, screen);
    }
}

} // namespace

// Configuration -----------------------------------------------------------------------------

const char* configInit(Configuration* cfg) {
    // Everything is built in a local record, so *cfg is untouched on failure. configFree on the
    // partly made record frees whatever was allocated, since its other pointers start null.
    Configuration fresh{};
    fresh.masterDisplayName = strdup(CONFIG_DEFAULT_MASTER);
    fresh.comment = strdup("");
    // The default telepointer's label text is the record's own to make.
    fresh.labelText = strdup("");
    if (fresh.masterDisplayName == nullptr || fresh.comment == nullptr ||
        fresh.labelText == nullptr || !generalOptionsDefault(&fresh)) {
        configFree(&fresh);
        return CONFIG_OUT_OF_MEMORY();
    }
    telepointerOptionsDefault(TelepointerSettings(&fresh));
    strCopyBounded(fresh.guiHotkey, CONFIG_DEFAULT_HOTKEY, sizeof fresh.guiHotkey);
    strCopyBounded(fresh.exitHotkey, CONFIG_DEFAULT_HOTKEY, sizeof fresh.exitHotkey);
    fresh.crossDelayMode = CROSSING_BETWEEN_SCREENS;
    fresh.crossKnockingMode = CROSSING_BETWEEN_SCREENS;
    *cfg = fresh;
    return nullptr;
}

// The first error wins, in this order: the general telepointer settings, then every server, then
// every screen in list order. The validator that fails sets *field to the offending field.
const char* configValidate(const Configuration* cfg, const void** field) {
    if (const char* error = telepointerOptionsValidate(TelepointerSettings(cfg), nullptr, field))
        return error;
    for (const ServerConfig* server = cfg->servers; server != nullptr; server = server->next) {
        if (const char* error = serverValidate(server, field))
            return error;
    }
    for (const ScreenConfig* screen = cfg->screens; screen != nullptr; screen = screen->next) {
        if (const char* error = screenValidate(screen, field))
            return error;
    }
    return nullptr;
}

// Each distinct text is stored once and lives as long as the program, so equal source names share
// one pointer. It gives null for a null name or when out of memory.
const char* configSourceName(const char* name) {
    // Node-based: a name once stored keeps its address.
    static std::unordered_set<std::string> names;
    if (name == nullptr)
        return nullptr;
    try {
        return names.emplace(name).first->c_str();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// An error without a known source is passed through unchanged; otherwise it gets the source and
// line appended.
const char* configPositionText(const char* error, SourcePosition position) {
    if (error == nullptr || position.source == nullptr)
        return error;
    return tmpPrintf(tr("%s in %s, line %d"), error, position.source, position.line);
}

// Screens are freed before servers because every screen holds a reference to its server. The loop
// then drops the reference serverCreate gave each server, and next is read first because the
// release may free it.
void configFree(Configuration* cfg) {
    free(cfg->logDestination);
    free(cfg->masterDisplayName);
    free(cfg->labelText);
    free(cfg->comment);
    cfg->logDestination = nullptr;
    cfg->masterDisplayName = nullptr;
    cfg->labelText = nullptr;
    cfg->comment = nullptr;
    screensFree(&cfg->screens, &cfg->servers);
    ServerConfig* server = cfg->servers;
    while (server != nullptr) {
        ServerConfig* next = server->next;
        serverRelease(server, &cfg->servers);
        server = next;
    }
}

// The source is reset to an empty record, so freeing both afterwards does not free the moved
// records twice. A move onto itself changes nothing.
void configMove(Configuration* source, Configuration* destination) {
    if (source == destination)
        return;
    *destination = *source;
    *source = Configuration{};
}

void configSwap(Configuration* a, Configuration* b) {
    std::swap(*a, *b);
}

// The copy is built in a local record. After the first error every later step is skipped, and at
// the end the partial copy is freed, so *destination only ever receives a complete copy.
const char* configCopy(const Configuration* source, Configuration* destination) {
    Configuration copy{};
    memcpy(copy.guiHotkey, source->guiHotkey, sizeof copy.guiHotkey);
    memcpy(copy.exitHotkey, source->exitHotkey, sizeof copy.exitHotkey);
    copy.guiHotkeyAt = source->guiHotkeyAt;
    copy.exitHotkeyAt = source->exitHotkeyAt;
    // A null master name or comment in the source becomes an empty string in the copy.
    copy.masterDisplayName =
        strdup(source->masterDisplayName != nullptr ? source->masterDisplayName : "");
    copy.comment = strdup(source->comment != nullptr ? source->comment : "");
    copy.crossDelay = source->crossDelay;
    copy.crossDelayMode = source->crossDelayMode;
    copy.crossKnocking = source->crossKnocking;
    copy.crossKnockingMode = source->crossKnockingMode;
    const char* error = nullptr;
    if (copy.masterDisplayName == nullptr || copy.comment == nullptr ||
        !generalOptionsCopy(source, &copy) || !telepointerOptionsCopy(source, &copy))
        error = CONFIG_OUT_OF_MEMORY();

    // The source's screens by server, in list order, and the copy of each screen.
    std::unordered_map<const ServerConfig*, std::vector<const ScreenConfig*>> screensOf;
    // The grouping lets each server's screens be copied right after that server, with the new
    // server at hand. copies maps each source screen to its copy for relinking below.
    std::unordered_map<const ScreenConfig*, ScreenConfig*> copies;
    try {
        for (const ScreenConfig* screen = source->screens; screen != nullptr; screen = screen->next)
            screensOf[screen->server].push_back(screen);
    } catch (const std::bad_alloc&) {
        error = CONFIG_OUT_OF_MEMORY();
    }
    // Servers are copied in list order, and the loop stops at the first error.
    for (const ServerConfig* server = source->servers; error == nullptr && server != nullptr;
         server = server->next) {
        ServerConfig* newServer = nullptr;
        error = serverCopy(server, &copy.servers, &newServer);
        // A server without screens is copied alone.
        const auto own = screensOf.find(server);
        if (own == screensOf.end())
            continue;
        for (const ScreenConfig* screen : own->second) {
            if (error != nullptr)
                break;
            ScreenConfig* newScreen = nullptr;
            // screenCreate orders each copy within its server's run by number, so the copied list
            // keeps the source's run order.
            error = screenCopy(screen, newServer, &copy.servers, &copy.screens, &newScreen);
            if (error == nullptr) {
                try {
                    copies[screen] = newScreen;
                } catch (const std::bad_alloc&) {
                    error = CONFIG_OUT_OF_MEMORY();
                }
            }
        }
    }
    // A screen's copy, else (a neighbour outside the source's lists) the one of its name.
    auto copyOf = [&copies, &copy](const ScreenConfig* screen) {
        // A screen not copied here is looked up in the new list by name; a null result means the
        // link is skipped below.
        const auto found = copies.find(screen);
        return found != copies.end() ? found->second : screenMatching(screen, copy.screens);
    };

    // Every link's twin is copied from the other side, so one side each rebuilds both orders.
    for (const ScreenConfig* screen = source->screens; error == nullptr && screen != nullptr;
         screen = screen->next) {
        // screenLinkAdd adds one side only and keeps insertion order. Walking each screen's links
        // in order therefore reproduces each screen's own link order in the copy.
        ScreenConfig* newScreen = copyOf(screen);
        for (const NeighbourLink* link = screen->links; error == nullptr && link != nullptr;
             link = link->next) {
            ScreenConfig* newNeighbour = copyOf(link->neighbour);
            if (newScreen == nullptr || newNeighbour == nullptr)
                continue; // a neighbour outside the configuration's screens
            error = screenLinkAdd(&newScreen->links, newNeighbour, link->direction);
        }
    }

    // Nothing is written to *destination on failure.
    if (error != nullptr) {
        configFree(&copy);
        return error;
    }
    *destination = copy;
    return nullptr;
}

// Servers ----------------------------------------------------------------------------------

const char* serverCreate(const char* displayName, ServerConfig** list, ServerConfig** out) {
    // The name is checked before any allocation, so an invalid name costs nothing to reject.
    if (const char* error = displayNameCheck(displayName))
        return error;
    auto* server = new (std::nothrow) ServerConfig{};
    if (server == nullptr)
        return SERVER_OUT_OF_MEMORY();
    // The stored display name drops the screen part, and so does the canonical name made from it.
    // This means "host:0.1" and "host:0" make the same server name.
    server->displayName = withoutScreenPart(displayName);
    if (server->displayName != nullptr) {
        server->parsedName = parseDisplayName(server->displayName);
        char* canonical = displayNameCanonical(server->parsedName);
        if (canonical != nullptr) {
            server->canonicalName = withoutScreenPart(canonical);
            free(canonical);
        }
    }
    if (server->canonicalName != nullptr)
        server->parsedCanonical = parseDisplayName(server->canonicalName);
    server->comment = strdup("");
    // A failure here comes before the handlers and the index, so only the three strings and the
    // record need freeing.
    if (server->displayName == nullptr || server->canonicalName == nullptr ||
        server->comment == nullptr) {
        free(server->displayName);
        free(server->canonicalName);
        free(server->comment);
        delete server;
        return SERVER_OUT_OF_MEMORY();
    }
    // This is the list's own reference; each screen made on this server adds one, and
    // serverRelease frees the server when the count returns to zero.
    server->refCount = 1;
    serverOptionsDefault(server);
    // Every server reacts to the lock releases of other instances before any other handler.
    if (serverAddEventHandler(server, SelectionClear, serverOnLockEvent, nullptr,
                              &server->run.lockHandlers[0]) != nullptr ||
        serverAddEventHandler(server, PropertyNotify, serverOnLockEvent, nullptr,
                              &server->run.lockHandlers[1]) != nullptr ||
        !serverIndexAdd(list, server)) {
        // The index add is tried last. When it fails, the server is in no index (serverIndexAdd
        // only fails with server->index null), so freeing the handlers and strings undoes
        // everything.
        freeEventHandlers(server);
        free(server->displayName);
        free(server->canonicalName);
        free(server->comment);
        delete server;
        return SERVER_OUT_OF_MEMORY();
    }
    // The server is linked at the end of the list only after every step succeeded.
    Ring<ServerConfig>::append(*list, server);
    *out = server;
    return nullptr;
}

// A copy is a fresh server created from the source's display name, with its comment, options and
// source position carried over. Its screens are copied separately.
const char* serverCopy(const ServerConfig* source, ServerConfig** list, ServerConfig** out) {
    ServerConfig* server = nullptr;
    if (const char* error = serverCreate(source->displayName, list, &server))
        return error;
    // serverFree undoes serverCreate completely, including its index entry and its place in the
    // list.
    if (!replaceText(&server->comment, source->comment)) {
        serverFree(server, list);
        return SERVER_OUT_OF_MEMORY();
    }
    serverOptionsCopy(source, server, false);
    server->position = source->position;
    *out = server;
    return nullptr;
}

ServerConfig* serverFind(const char* name, ServerConfig* list) {
    return serverFind(displayNameParsed(name), list);
}

// The bucket is chosen by the name's key without a screen, and each candidate is confirmed with
// displayNamesEqual against the server's canonical name.
ServerConfig* serverFind(const ParsedDisplayName& name, ServerConfig* list) {
    auto match = [&name](const ServerConfig* server) {
        return displayNamesEqual(server->parsedCanonical, name, false) != 0;
    };
    return indexedFind<ServerConfig, ServerIndex>(
        list,
        [&name](ServerIndex* index) {
            return bucketOf(index->byDisplay, displayNameKeyOf(name, -1));
        },
        match);
}

// Every new string for the server and each of its screens is made before anything is changed. An
// allocation failure therefore leaves the server, its screens and both indexes exactly as they
// were.
const char* serverRename(ServerConfig* server, const char* displayName, ScreenConfig* screens) {
    if (const char* error = displayNameCheck(displayName))
        return error;
    char* name = withoutScreenPart(displayName);
    const ParsedDisplayName parsedName = parseDisplayName(name);
    // The canonical name is only made when the cut name exists, so one null check on canonicalName
    // covers both failures.
    char* canonical = name != nullptr ? displayNameCanonical(parsedName) : nullptr;
    char* canonicalName = canonical != nullptr ? withoutScreenPart(canonical) : nullptr;
    free(canonical);
    // The screens' new names, all made before anything changes.
    std::vector<ScreenConfig*> own;
    std::vector<char*> names;
    bool failed = canonicalName == nullptr;
    try {
        for (ScreenConfig* screen = screens; screen != nullptr && !failed; screen = screen->next) {
            if (screen->server != server)
                continue;
            char* screenName = strdup(displayNameWithScreen(name, screen->number));
            ParsedDisplayName numbered = parsedName;
            numbered.screen = screen->number;
            char* screenCanonical =
                screenName != nullptr ? displayNameCanonical(numbered) : nullptr;
            // own and names stay parallel: screen i has its name at 2i and its canonical name at
            // 2i+1. Both are pushed even when null, so the failure path frees every string that
            // was made.
            own.push_back(screen);
            names.push_back(screenName);
            names.push_back(screenCanonical);
            failed = screenCanonical == nullptr;
        }
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    if (failed) {
        for (char* text : names)
            free(text);
        free(name);
        free(canonicalName);
        return SERVER_OUT_OF_MEMORY();
    }

    // The server's key comes from parsedCanonical, so it is taken out of its bucket before the
    // names change and put back under the new key below.
    if (ServerIndex* index = server->index) {
        auto keys = index->keys.find(server);
        if (keys != index->keys.end()) {
            bucketRemove(index->byDisplay, keys->second, server);
            index->keys.erase(keys);
        }
    }
    free(server->displayName);
    free(server->canonicalName);
    server->displayName = name;
    server->canonicalName = canonicalName;
    server->parsedName = parsedName;
    // parsedCanonical is parsed again from the new canonical name, so later look-ups and keys
    // match the rename.
    server->parsedCanonical = parseDisplayName(canonicalName);
    if (ServerIndex* index = server->index) {
        try {
            std::string key = displayNameKeyOf(server->parsedCanonical, -1);
            index->byDisplay[key].push_back(server);
            index->keys[server] = std::move(key);
        } catch (const std::bad_alloc&) {
            index->usable = false;
        }
    }
    // Each screen is unkeyed before its names are freed and keyed again after, so its buckets
    // follow the new names. Its run entry stays put because its server and number do not change.
    for (size_t i = 0; i < own.size(); i++) {
        ScreenConfig* screen = own[i];
        if (screen->index != nullptr)
            screenIndexUnkey(screen->index, screen);
        free(screen->name);
        free(screen->canonicalName);
        screen->name = names[2 * i];
        screen->canonicalName = names[2 * i + 1];
        if (screen->index != nullptr)
            screenIndexKeys(screen->index, screen);
    }
    return nullptr;
}

// The server is freed regardless of its reference count and of screens still pointing at it.
// Callers go through serverRelease when references matter.
void serverFree(ServerConfig* server, ServerConfig** list) {
    serverIndexRemove(server);
    Ring<ServerConfig>::unlink(*list, server);
    freeEventHandlers(server);
    free(server->displayName);
    free(server->canonicalName);
    free(server->comment);
    delete server;
}

// Each call unlinks the head, so the loop ends when the list is empty.
void serversFree(ServerConfig** list) {
    while (*list != nullptr)
        serverFree(*list, list);
}

const char* serverValidate(const ServerConfig* server, const void** field) {
    return serverOptionsValidate(server, field);
}

void serverRetain(ServerConfig* server) {
    server->refCount++;
}

// This is a post-decrement, so the server is freed when the count was 1. Example: a server with
// two screens holds 3 references; freeing both screens leaves 1, and configFree's release then
// frees it.
void serverRelease(ServerConfig* server, ServerConfig** list) {
    if (server->refCount-- == 1)
        serverFree(server, list);
}

// Screens ----------------------------------------------------------------------------------

namespace {

// Frees a screen that screenCreate made but could not hand out: it is in no list or index yet.
void discardNewScreen(ScreenConfig* screen) {
    // Only the strings and the record exist at this point; there is no index entry, no list place,
    // no server reference and no links.
    free(screen->name);
    free(screen->canonicalName);
    free(screen->comment);
    free(screen->labelText);
    free(screen);
}

} // namespace

const char* screenCreate(int number, ServerConfig* server, ScreenConfig** list,
                         ScreenConfig** out) {
    // The limit is checked before anything is allocated, so a full server refuses the screen
    // without side effects.
    if (server->screenCount >= SERVER_SCREENS_MAX)
        return tmpPrintf(tr("X Window server '%s' has more than %d screens"), server->displayName,
                         SERVER_SCREENS_MAX);
    // calloc zeroes every field, so options not set below start at 0, and the list and link
    // pointers start null.
    auto* screen = static_cast<ScreenConfig*>(calloc(1, sizeof(ScreenConfig)));
    if (screen == nullptr)
        return SCREEN_OUT_OF_MEMORY();
    screen->name = strdup(displayNameWithScreen(server->displayName, number));
    ParsedDisplayName numbered = server->parsedName;
    numbered.screen = number;
    // The canonical name is made from the server's parsed name with this screen's number, so
    // unlike the server's it keeps the screen part.
    screen->canonicalName = screen->name != nullptr ? displayNameCanonical(numbered) : nullptr;
    screen->comment = strdup("");
    screen->labelText = strdup("");
    if (screen->name == nullptr || screen->canonicalName == nullptr || screen->comment == nullptr ||
        screen->labelText == nullptr) {
        discardNewScreen(screen);
        return SCREEN_OUT_OF_MEMORY();
    }
    screen->server = server;
    screen->number = number;
    strCopyBounded(screen->hotkey, CONFIG_DEFAULT_HOTKEY, sizeof screen->hotkey);
    screen->hotkeyCenter = 1;
    telepointerOptionsDefault(TelepointerSettings(screen));
    screen->useOnStartupCenter = 1;
    screen->usePhysicalHeads = 1;

    // In order within the run of this server's screens; an equal number goes after.
    ScreenIndex* index = indexOf<ScreenConfig, ScreenIndex>(*list);
    ScreenConfig* before = nullptr; // the entry to insert before
    ScreenConfig* after = nullptr;  // else the entry to insert after
    if (index != nullptr) {
        auto run = index->runs.find(server);
        if (run != index->runs.end() && !run->second.empty()) {
            auto greater = run->second.upper_bound(number);
            if (greater != run->second.end())
                before = greater->second.front();
            else
                after = run->second.rbegin()->second.back();
        }
    }
    // The index entry is made before the screen is linked, and a failure here leaves the list
    // untouched.
    if (!screenIndexAdd(list, screen)) {
        discardNewScreen(screen);
        return SCREEN_OUT_OF_MEMORY();
    }
    if (before != nullptr) {
        Ring<ScreenConfig>::insertBefore(*list, before, screen);
    } else if (after != nullptr || index != nullptr) {
        if (after != nullptr)
            Ring<ScreenConfig>::insertAfter(*list, after, screen);
        else
            Ring<ScreenConfig>::append(*list, screen);
    } else {
        insertInRun(list, screen);
    }
    // The server count and reference are only taken once the screen is in place; screenFree gives
    // both back.
    server->screenCount++;
    serverRetain(server);
    *out = screen;
    return nullptr;
}

// The screen is created fresh in the new server's run and its options are copied over. Links are
// not copied here; configCopy adds them once every screen exists.
const char* screenCopy(const ScreenConfig* source, ServerConfig* newServer, ServerConfig** servers,
                       ScreenConfig** list, ScreenConfig** out) {
    ScreenConfig* screen = nullptr;
    if (const char* error = screenCreate(source->number, newServer, list, &screen))
        return error;
    screen->usePhysicalHeads = source->usePhysicalHeads;
    memcpy(screen->hotkey, source->hotkey, sizeof screen->hotkey);
    screen->hotkeyX = source->hotkeyX;
    screen->hotkeyY = source->hotkeyY;
    screen->hotkeyCenter = source->hotkeyCenter;
    screen->hotkeyAt = source->hotkeyAt;
    screen->useOnStartup = source->useOnStartup;
    screen->useOnStartupCenter = source->useOnStartupCenter;
    screen->useOnStartupX = source->useOnStartupX;
    screen->useOnStartupY = source->useOnStartupY;
    screen->position = source->position;
    if (!replaceText(&screen->comment, source->comment) ||
        !telepointerOptionsCopy(source, screen)) {
        // screenFree also gives back the server count and reference that screenCreate took.
        screenFree(screen, list, servers);
        return SCREEN_OUT_OF_MEMORY();
    }

    // telepointerClicked belongs to the block but is run-time state: a copy starts without it.
    serverOptionsCopy(source->server, newServer, true);
    *out = screen;
    return nullptr;
}

// The screen leaves its index and list first. Then its links go, along with their twins in the
// neighbours, because DIRECTION_ANY and a null neighbour match every link. Last comes the server's
// reference, which may free the server.
void screenFree(ScreenConfig* screen, ScreenConfig** list, ServerConfig** servers) {
    screenIndexRemove(screen);
    Ring<ScreenConfig>::unlink(*list, screen);
    screenUnlink(screen, DIRECTION_ANY, nullptr);
    free(screen->name);
    free(screen->canonicalName);
    free(screen->comment);
    free(screen->labelText);
    // The server is read before the record is freed, because the release below needs it.
    ServerConfig* server = screen->server;
    free(screen);
    server->screenCount--;
    serverRelease(server, servers);
}

void screensFree(ScreenConfig** list, ServerConfig** servers) {
    while (*list != nullptr)
        screenFree(*list, list, servers);
}

ScreenConfig* screenFindByName(const char* name, ScreenConfig* list) {
    return screenFindByName(displayNameParsed(name), list);
}

// The bucket is keyed by the name with its own screen number. Each candidate is confirmed against
// the screen's name, and not its canonical name.
ScreenConfig* screenFindByName(const ParsedDisplayName& name, ScreenConfig* list) {
    auto match = [&name](const ScreenConfig* screen) {
        return displayNamesEqual(screenParsedName(screen, false), name, true) != 0;
    };
    return indexedFind<ScreenConfig, ScreenIndex>(
        list,
        [&name](ScreenIndex* index) {
            return bucketOf(index->byName, displayNameKeyOf(name, name.screen));
        },
        match);
}

ScreenConfig* screenFind(const char* canonicalName, int number, ScreenConfig* list) {
    return screenFind(displayNameParsed(canonicalName), number, list);
}

// The canonical key joins the server's canonical name and the number, and a candidate must match
// both.
ScreenConfig* screenFind(const ParsedDisplayName& canonicalName, int number, ScreenConfig* list) {
    auto match = [&canonicalName, number](const ScreenConfig* screen) {
        return screen->number == number &&
               displayNamesEqual(screen->server->parsedCanonical, canonicalName, false) != 0;
    };
    return indexedFind<ScreenConfig, ScreenIndex>(
        list,
        [&canonicalName, number](ScreenIndex* index) {
            return bucketOf(index->byCanonical, canonicalKey(canonicalName, number));
        },
        match);
}

// The number always comes from the screen, and screenGiven is set even when the server name had no
// screen part.
ParsedDisplayName screenParsedName(const ScreenConfig* screen, bool canonical) {
    ParsedDisplayName parsed =
        canonical ? screen->server->parsedCanonical : screen->server->parsedName;
    parsed.screen = screen->number;
    parsed.screenGiven = true;
    return parsed;
}

// With an index, a server without a run gives null at once. With equal numbers, the first one
// inserted is returned, which is the first in list order.
ScreenConfig* screenOfServer(const ServerConfig* server, int number, ScreenConfig* list) {
    if (ScreenIndex* index = indexOf<ScreenConfig, ScreenIndex>(list)) {
        const auto run = index->runs.find(server);
        if (run == index->runs.end())
            return nullptr;
        const auto numbered = run->second.find(number);
        return numbered != run->second.end() ? numbered->second.front() : nullptr;
    }
    for (ScreenConfig* screen = list; screen != nullptr; screen = screen->next)
        if (screen->server == server && screen->number == number)
            return screen;
    return nullptr;
}

// Four positions are each checked against 0..CONFIG_POSITION_MAX, and the first one out of range
// is reported. Example: hotkeyX -5 points *field at hotkeyX and gives the "falls short of minimum
// value 0" text.
const char* screenValidate(const ScreenConfig* screen, const void** field) {
    const char* name = screen->canonicalName;
    // The positions, each with its texts below 0 and above the maximum.
    const struct {
        const int* value;
        const char* below;
        const char* above;
    } positions[] = {
        {&screen->hotkeyX, "Screen hot key x of screen '%s' falls short of minimum value %u",
         "Screen hotkey x of screen '%s' exceeds maximum values of %u"},
        {&screen->hotkeyY, "Screen hot key y of screen '%s' falls short of minimum value %u",
         "Screen hotkey y of screen '%s' exceeds maximum values of %u"},
        {&screen->useOnStartupX,
         "Screen use on startup x position of screen '%s' falls short of minimum value %u",
         "Screen use on startup x position of screen '%s' exceeds maximum values of %u"},
        {&screen->useOnStartupY,
         "Screen use on startup y position of screen '%s' falls short of minimum value %u",
         "Screen use on startup y position of screen '%s' exceeds maximum values of %u"},
    };
    for (const auto& position : positions) {
        const int value = *position.value;
        if (value >= 0 && value <= CONFIG_POSITION_MAX)
            continue;
        if (field != nullptr)
            *field = position.value;
        return value < 0 ? tmpPrintf(tr(position.below), name, 0U)
                         : tmpPrintf(tr(position.above), name,
                                     static_cast<unsigned>(CONFIG_POSITION_MAX));
    }
    // The telepointer settings are checked only after every position passed.
    return telepointerOptionsValidate(TelepointerSettings(screen), name, field);
}

// A screen without its own source position reports its server's.
SourcePosition screenPosition(const ScreenConfig* screen) {
    return screen->position.source != nullptr ? screen->position : screen->server->position;
}

// Every screen is visited and each flagged one replaces the last, so the last flagged screen in
// list order is returned. Null means none is flagged.
ScreenConfig* screenUseOnStartup(ScreenConfig* list) {
    ScreenConfig* found = nullptr;
    for (ScreenConfig* screen = list; screen != nullptr; screen = screen->next) {
        if (screen->useOnStartup)
            found = screen;
    }
    return found;
}

// Links ------------------------------------------------------------------------------------

int directionOpposite(int direction) {
    // Examples: 2 gives 6, and 7 gives 3. Any value outside 1..8 gives 0.
    if (direction >= 1 && direction <= 4)
        return direction + 4;
    if (direction >= 5 && direction <= 8)
        return direction - 4;
    return 0;
}

// Only one side is added, with no twin; configCopy uses this where the twin comes from the other
// screen's own links.
const char* screenLinkAdd(NeighbourLink** links, ScreenConfig* neighbour, int direction) {
    bool added = false;
    return linkAdd(links, neighbour, direction, &added);
}

// The twin goes the opposite way. If it cannot be made, the first link is removed only when this
// call added it, so a link that already existed survives the failure.
const char* screenLink(ScreenConfig* screen, int direction, ScreenConfig* neighbour) {
    bool added = false;
    if (const char* error = linkAdd(&screen->links, neighbour, direction, &added))
        return error;
    bool twinAdded = false;
    if (const char* error =
            linkAdd(&neighbour->links, screen, directionOpposite(direction), &twinAdded)) {
        if (added)
            linkRemove(&screen->links, findLink(screen->links, neighbour, direction));
        return error;
    }
    return nullptr;
}

const char* screenLinkInsert(ScreenConfig* screen, int direction, ScreenConfig* after,
                             ScreenConfig* neighbour) {
    if (const char* error = screenLink(screen, direction, neighbour))
        return error;
    // The link exists at this point, either newly made or already there. It is moved directly
    // behind the link to after in the same direction, or to the end when after has no such link.
    NeighbourLink* link = findLink(screen->links, neighbour, direction);
    NeighbourLink* anchor = after != nullptr ? findLink(screen->links, after, direction) : nullptr;
    // The link already sits where it is asked to go, including when after is its own neighbour.
    if (anchor == link)
        return nullptr;
    Ring<NeighbourLink>::unlink(screen->links, link);
    if (anchor != nullptr)
        Ring<NeighbourLink>::insertAfter(screen->links, anchor, link);
    else
        Ring<NeighbourLink>::append(screen->links, link);
    return nullptr;
}

// The link swaps places with the nearest link of the same direction before it (up) or after it;
// links of other directions are stepped over. It gives 0 when the link is missing or has no such
// partner.
int screenLinkMove(ScreenConfig* screen, int direction, ScreenConfig* neighbour, int up) {
    NeighbourLink* link = findLink(screen->links, neighbour, direction);
    if (link == nullptr)
        return 0;
    NeighbourLink* other = nullptr;
    if (up) {
        // The head's previous is the tail, so the walk stops at the head.
        for (NeighbourLink* entry = link; entry != screen->links && other == nullptr;) {
            entry = entry->previous;
            if (entry->direction == direction)
                other = entry;
        }
    } else {
        for (NeighbourLink* entry = link->next; entry != nullptr && other == nullptr;
             entry = entry->next) {
            if (entry->direction == direction)
                other = entry;
        }
    }
    if (other == nullptr)
        return 0;
    Ring<NeighbourLink>::unlink(screen->links, link);
    // Example: with links N a, E b, N c, moving c up finds a and gives N c, N a, E b.
    if (up)
        Ring<NeighbourLink>::insertBefore(screen->links, other, link);
    else
        Ring<NeighbourLink>::insertAfter(screen->links, other, link);
    return 1;
}

// Each round removes the first link that matches the direction and neighbour filters, then removes
// every link in that neighbour that points back at this screen. A twin counts only if it has the
// opposite direction, unless the direction is DIRECTION_ANY. The loop ends when no link matches.
void screenUnlink(ScreenConfig* screen, int direction, ScreenConfig* neighbour) {
    const int back = directionOpposite(direction);
    for (;;) {
        NeighbourLink* link = screen->links;
        while (link != nullptr && !((direction == DIRECTION_ANY || link->direction == direction) &&
                                    (neighbour == nullptr || link->neighbour == neighbour)))
            link = link->next;
        if (link == nullptr)
            return;
        ScreenConfig* other = link->neighbour;
        linkRemove(&screen->links, link);
        NeighbourLink* twin = other->links;
        while (twin != nullptr) {
            // next is read before the twin may be freed.
            NeighbourLink* next = twin->next;
            if (twin->neighbour == screen &&
                (direction == DIRECTION_ANY || twin->direction == back))
                linkRemove(&other->links, twin);
            twin = next;
        }
    }
}

namespace {

// A hotkey text names a key unless it is empty or "none".
bool hotkeySet(const char* hotkey) {
    // Example: "None" is unset as well, since the comparison ignores case.
    return hotkey[0] != '\0' && strcasecmp(hotkey, "none") != 0;
}

bool onMaster(const ScreenConfig* screen) {
    return screen->server != nullptr && screen->server->run.isMaster;
}

} // namespace

// The answer is 1 when the screen is on the master, or when any hotkey (the global ones or any
// screen's) is set. Otherwise a walk through the links looks for a master screen.
int configScreenHasWayBack(const Configuration* cfg, const ScreenConfig* screen) {
    if (onMaster(screen) || hotkeySet(cfg->guiHotkey) || hotkeySet(cfg->exitHotkey))
        return 1;
    for (const ScreenConfig* each = cfg->screens; each != nullptr; each = each->next) {
        if (hotkeySet(each->hotkey))
            return 1;
    }
    // Links are twinned: a master screen that the links reach from screen is one that control
    // can cross back to. Each screen of the component is taken once.
    std::unordered_set<const ScreenConfig*> seen{screen};
    std::vector<const ScreenConfig*> pending{screen};
    while (!pending.empty()) {
        const ScreenConfig* at = pending.back();
        pending.pop_back();
        for (const NeighbourLink* link = at->links; link != nullptr; link = link->next) {
            const ScreenConfig* next = link->neighbour;
            if (!seen.insert(next).second)
                continue;
            if (onMaster(next))
                return 1;
            pending.push_back(next);
        }
    }
    return 0;
}

// The buffer is static, so each call overwrites the previous text. Each component is masked to 16
// bits and printed without padding. Example: (0xff, 0, 0x1234) gives "#ff01234".
const char* colorText(unsigned red, unsigned green, unsigned blue) {
    static char buffer[80];
    snprintf(buffer, sizeof buffer, "#%x%x%x", red & 0xffffU, green & 0xffffU, blue & 0xffffU);
    return buffer;
}

// Dumps ------------------------------------------------------------------------------------

namespace {

// A null text gives the bare word null, so it differs from an empty string's "". Every byte from
// 0x7f up and every control byte other than newline and tab is written as \x and two hex digits.
// Each byte of a multibyte character is escaped on its own.
std::string quoted(const char* text) {
    if (text == nullptr)
        return "null";
    std::string out = "\"";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        switch (*p) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (*p < 0x20 || *p >= 0x7f) {
                char hex[8];
                snprintf(hex, sizeof hex, "\\x%02x", *p);
                out += hex;
            } else {
                out += static_cast<char>(*p);
            }
        }
    }
    return out + "\"";
}

// The word of mode in table, or its number when the table has none.
std::string modeText(const ModeWord* table, size_t count, int mode) {
    for (size_t i = 0; i < count; i++)
        if (table[i].value == mode)
            return table[i].word;
    return std::to_string(mode);
}

template <size_t N> std::string modeText(const ModeWord (&table)[N], int mode) {
    return modeText(table, N, mode);
}

std::string crossingModeText(int mode) {
    return modeText(CROSSING_MODE_WORDS, mode);
}

std::string labelModeText(int mode) {
    // LABEL_TEXT is named here because LABEL_MODE_WORDS is not relied on to hold it.
    return mode == LABEL_TEXT ? std::string("text") : modeText(LABEL_MODE_WORDS, mode);
}

std::string directionText(int direction) {
    // Only the four compass directions have letters; any other value is printed as its number.
    switch (direction) {
    case DIRECTION_NORTH:
        return "N";
    case DIRECTION_EAST:
        return "E";
    case DIRECTION_SOUTH:
        return "S";
    case DIRECTION_WEST:
        return "W";
    default:
        return std::to_string(direction);
    }
}

std::string nameOf(const ScreenConfig* screen) {
    return screen != nullptr ? std::string(screen->canonicalName) : "null";
}

// Lines "<indent>key value", each printed when all is set or the value is not its default.
class Dumper {
  public:
    // With CONFIG_DUMP_DEFAULTS every line is written; otherwise lines equal to their default are
    // left out.
    explicit Dumper(unsigned flags) : all_((flags & CONFIG_DUMP_DEFAULTS) != 0) {}

    void field(const char* indent, const char* key, const std::string& value,
               const std::string& fallback) {
        // The comparison is on the printed text. For text fields this means the quoted forms, so a
        // null value never equals an empty default.
        if (all_ || value != fallback)
            line(indent, key, value);
    }
    void number(const char* indent, const char* key, long long value, long long fallback) {
        if (all_ || value != fallback)
            line(indent, key, std::to_string(value));
    }
    void text(const char* indent, const char* key, const char* value, const char* fallback) {
        field(indent, key, quoted(value), quoted(fallback));
    }
    // line ignores the defaults rule; it is used for links, headers and run-time state.
    void line(const char* indent, const char* key, const std::string& value) {
        out += indent;
        out += key;
        out += ' ';
        out += value;
        out += '\n';
    }
    std::string out;

  private:
    bool all_;
};

// A telepointer's settings in the order of the records' fields, a screen's each after its flag;
// a label by its text and its mode's word.
void dumpTelepointer(Dumper& d, const char* in, TelepointerSettings settings) {
    const TelepointerOption* const* rows = telepointerOptionsByField();
    for (size_t i = 0; i < std::size(TELEPOINTER_OPTIONS); i++) {
        const TelepointerOption& option = *rows[i];
        // Only settings that carry a flag give a pointer here, and the flag is printed before its
        // setting against a default of 0.
        if (const int* set = settings.set(option))
            d.number(in, option.setField, *set, 0);
        switch (option.kind) {
        case TELEPOINTER_OPTION_COLOR:
            d.text(in, option.field, settings.color(option), option.fallbackText);
            break;
        case TELEPOINTER_OPTION_NUMBER:
            d.number(in, option.field, settings.number(option), option.fallback);
            break;
        case TELEPOINTER_OPTION_LABEL:
            d.text(in, option.field, settings.labelText(), "");
            d.field(in, "labelMode", labelModeText(settings.labelMode()),
                    labelModeText(static_cast<int>(option.fallback)));
            break;
        }
    }
}

void dumpScreen(Dumper& d, const ScreenConfig* s, unsigned flags) {
    // The header is always written, whatever the flags.
    d.out += "  screen " + std::to_string(s->number) + ' ' + s->canonicalName + " name " +
             quoted(s->name) + '\n';
    const char* in = "    ";
    // Links are grouped N, E, S, W, each group in list order. Screens whose links differ only in
    // how the directions interleave therefore dump alike, and a link of any other direction is
    // left out of this form.
    if (flags & CONFIG_DUMP_LINKS_BY_DIRECTION) {
        for (Direction direction :
             {DIRECTION_NORTH, DIRECTION_EAST, DIRECTION_SOUTH, DIRECTION_WEST})
            for (const NeighbourLink* link = s->links; link != nullptr; link = link->next)
                if (link->direction == direction)
                    d.line(in, "link", directionText(direction) + ' ' + nameOf(link->neighbour));
    } else {
        // Without the flag, links appear in list order with their direction, whatever it is.
        for (const NeighbourLink* link = s->links; link != nullptr; link = link->next)
            d.line(in, "link", directionText(link->direction) + ' ' + nameOf(link->neighbour));
    }
    d.text(in, "comment", s->comment, "");
    d.text(in, "hotkey", s->hotkey, CONFIG_DEFAULT_HOTKEY);
    d.number(in, "hotkeyX", s->hotkeyX, 0);
    d.number(in, "hotkeyY", s->hotkeyY, 0);
    d.number(in, "hotkeyCenter", s->hotkeyCenter, 1);
    dumpTelepointer(d, in, TelepointerSettings(s));
    d.number(in, "crossDelay", static_cast<long long>(s->crossDelay), 0);
    d.number(in, "crossKnocking", static_cast<long long>(s->crossKnocking), 0);
    d.number(in, "useOnStartup", s->useOnStartup, 0);
    d.number(in, "useOnStartupCenter", s->useOnStartupCenter, 1);
    d.number(in, "useOnStartupX", s->useOnStartupX, 0);
    d.number(in, "useOnStartupY", s->useOnStartupY, 0);
    d.number(in, "usePhysicalHeads", s->usePhysicalHeads, 1);
    // Pointers are shown only as set or null, so the dump does not depend on addresses.
    if (flags & CONFIG_DUMP_RUNTIME) {
        d.line(in, "runtime", s->runtime != nullptr ? "set" : "null");
        d.line(in, "guiInstance", s->guiInstance != nullptr ? "set" : "null");
    }
}

void dumpServer(Dumper& d, const ServerConfig* s, unsigned flags) {
    // The header is always written, with the server's screen count and reference count.
    d.out += std::string("server ") + s->canonicalName + " name " + quoted(s->displayName) +
             " screens " + std::to_string(s->screenCount) + " refs " + std::to_string(s->refCount) +
             '\n';
    const char* in = "  ";
    d.text(in, "comment", s->comment, "");
    // The settings in the order of the record's fields; a mode by its word.
    const ServerOption* const* rows = serverOptionsByField();
    for (size_t i = 0; i < std::size(SERVER_OPTIONS); i++) {
        const ServerOption& option = *rows[i];
        const int64_t value = option.get(s);
        // Mode options are compared and printed as their words; every other option as its number.
        if (option.kind == OPTION_MODE)
            d.field(in, option.field,
                    modeText(option.words, option.wordCount, static_cast<int>(value)),
                    modeText(option.words, option.wordCount, static_cast<int>(option.fallback)));
        else
            d.number(in, option.field, value, option.fallback);
    }
    if (flags & CONFIG_DUMP_RUNTIME) {
        d.line(in, "connection", s->run.connection != nullptr ? "set" : "null");
        d.line(in, "isMaster", std::to_string(s->run.isMaster));
        d.line(in, "watchCount", std::to_string(s->run.watchCount));
        d.line(in, "connectCount", std::to_string(s->run.connectCount));
        d.line(in, "telepointerClicked", std::to_string(s->run.telepointerClicked));
    }
}

} // namespace

std::string configDump(const Configuration* cfg, unsigned flags) {
    Dumper d(flags);
    const char* in = "";
    // gui is printed as 0 or 1 against a default of 1.
    d.number(in, "gui", cfg->gui ? 1 : 0, 1);
    d.text(in, "masterDisplayName", cfg->masterDisplayName, CONFIG_DEFAULT_MASTER);
    d.text(in, "guiHotkey", cfg->guiHotkey, CONFIG_DEFAULT_HOTKEY);
    d.text(in, "exitHotkey", cfg->exitHotkey, CONFIG_DEFAULT_HOTKEY);
    // The log destination is compared with logFileDefault at the time of the dump.
    d.text(in, "logDestination", cfg->logDestination, logFileDefault());
    d.text(in, "comment", cfg->comment, "");
    d.number(in, "feedback", cfg->feedback, 0);
    dumpTelepointer(d, in, TelepointerSettings(cfg));
    d.number(in, "crossDelay", static_cast<long long>(cfg->crossDelay), 0);
    d.field(in, "crossDelayMode", crossingModeText(cfg->crossDelayMode),
            crossingModeText(CROSSING_BETWEEN_SCREENS));
    d.number(in, "crossKnocking", static_cast<long long>(cfg->crossKnocking), 0);
    d.field(in, "crossKnockingMode", crossingModeText(cfg->crossKnockingMode),
            crossingModeText(CROSSING_BETWEEN_SCREENS));
    if (flags & CONFIG_DUMP_RUNTIME) {
        d.line(in, "masterScreen", nameOf(cfg->masterScreen));
        d.line(in, "currentScreen", nameOf(cfg->currentScreen));
        d.line(in, "anchor", std::to_string(cfg->anchorX) + ' ' + std::to_string(cfg->anchorY));
        d.line(in, "keyboardServer",
               cfg->keyboardServer != nullptr ? cfg->keyboardServer->canonicalName : "null");
        d.line(in, "ignoreNextFocusOut", std::to_string(cfg->ignoreNextFocusOut));
    }
    // Screens under their server, in list order; a screen of an unlisted server comes last.
    for (const ServerConfig* server = cfg->servers; server != nullptr; server = server->next) {
        dumpServer(d, server, flags);
        // Each server walks the whole screen list, so each screen follows its own server in list
        // order.
        for (const ScreenConfig* screen = cfg->screens; screen != nullptr; screen = screen->next)
            if (screen->server == server)
                dumpScreen(d, screen, flags);
    }
    // A screen whose server is not in cfg->servers is printed here, after all the listed servers.
    for (const ScreenConfig* screen = cfg->screens; screen != nullptr; screen = screen->next) {
        const ServerConfig* server = cfg->servers;
        while (server != nullptr && server != screen->server)
            server = server->next;
        if (server == nullptr) {
            d.out += "unlisted server\n";
            dumpScreen(d, screen, flags);
        }
    }
    return d.out;
}

// Two configurations are equal when their full dumps match, with defaults shown and links grouped
// by direction. Run-time state is left out, and the order of servers, of screens and of links
// within a direction all count.
bool configEqual(const Configuration* a, const Configuration* b) {
    const unsigned flags = CONFIG_DUMP_DEFAULTS | CONFIG_DUMP_LINKS_BY_DIRECTION;
    return configDump(a, flags) == configDump(b, flags);
}
