// The registry of per-display records and its close hook.
#include "tillerlib/displayrecords.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <X11/Xlibint.h>

namespace {

struct Record {
    const DisplayRecordKind* kind;
    void* data;
};

// A display's records in the order they were added. The entry outlives the close hook until the
// X library frees the display structure, so that nothing can be added between the two, and a later
// display at the same address starts afresh.
struct DisplayEntry {
    Display* display;
    int extension; // the number the close hook and the entry's extension data were given
    bool closing;  // the close hook's pass has begun
    bool closed;   // the pass is over: nothing more is added
    std::vector<Record> records;
};

// The displays' entries, and the mutex every look at them holds.
struct Registry {
    std::mutex mutex;
    std::vector<DisplayEntry> entries;
};
Registry registry;

DisplayEntry* entryOf(Display* display) {
    for (DisplayEntry& entry : registry.entries)
        if (entry.display == display)
            return &entry;
    return nullptr;
}

// Frees the display's records, the last added first, until none is left. Called unlocked.
void freeAll(Display* display) {
    for (;;) {
        Record record{};
        {
            std::lock_guard<std::mutex> lock(registry.mutex);
            DisplayEntry* entry = entryOf(display);
            if (!entry || entry->records.empty()) {
                if (entry)
                    entry->closed = true;
                return;
            }
            record = entry->records.back();
            entry->records.pop_back();
        }
        record.kind->free(display, record.data);
    }
}

// Free hook of the entry's extension data: the display structure goes, after the connection.
// Records are gone by now (the close hook ran and later adds were refused); any left because the
// hook never ran are freed here rather than leaked.
int entryFreeHook(XExtData* extension) {
    auto* display = reinterpret_cast<Display*>(extension->private_data);
    extension->private_data = nullptr;
    if (!display)
        return 0;
    freeAll(display);
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.entries.erase(
        std::remove_if(registry.entries.begin(), registry.entries.end(),
                       [display](const DisplayEntry& e) { return e.display == display; }),
        registry.entries.end());
    return 0;
}

// Registers the close hook and the extension data that drops the entry. Called unlocked.
bool registerDisplay(Display* display, int* number) {
    // The X library frees the extension data itself, with free().
    auto* data = static_cast<XExtData*>(calloc(1, sizeof(XExtData)));
    if (!data)
        return false;
    XExtCodes* codes = XAddExtension(display);
    if (!codes) {
        free(data);
        return false;
    }
    XESetCloseDisplay(display, codes->extension, displayRecordsCloseDisplay);
    data->number = codes->extension;
    data->free_private = entryFreeHook;
    data->private_data = reinterpret_cast<XPointer>(display);
    XEDataObject object;
    object.display = display;
    XAddToExtensionList(XEHeadOfExtensionList(object), data);
    *number = codes->extension;
    return true;
}

} // namespace

void* displayRecordFind(Display* display, const DisplayRecordKind* kind) {
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (DisplayEntry* entry = entryOf(display))
        for (const Record& record : entry->records)
            if (record.kind == kind)
                return record.data;
    return nullptr;
}

bool displayRecordAdd(Display* display, const DisplayRecordKind* kind, void* record) {
    if (!display || !kind || !record)
        return false;
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        if (DisplayEntry* entry = entryOf(display)) {
            if (entry->closed)
                return false;
            for (const Record& r : entry->records)
                if (r.kind == kind)
                    return false;
            entry->records.push_back({kind, record});
            return true;
        }
    }
    // First record of the display; the X library calls are made without the registry's lock.
    int number = 0;
    if (!registerDisplay(display, &number))
        return false;
    std::lock_guard<std::mutex> lock(registry.mutex);
    // Another thread may have registered the display meanwhile: its hook and entry serve, and
    // this registration's hook finds no entry of its number.
    if (DisplayEntry* entry = entryOf(display)) {
        if (entry->closed)
            return false;
        entry->records.push_back({kind, record});
        return true;
    }
    registry.entries.push_back({display, number, false, false, {{kind, record}}});
    return true;
}

int displayRecordRemove(Display* display, const DisplayRecordKind* kind) {
    Record found{};
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        DisplayEntry* entry = entryOf(display);
        if (!entry)
            return 0;
        auto it = std::find_if(entry->records.begin(), entry->records.end(),
                               [kind](const Record& r) { return r.kind == kind; });
        if (it == entry->records.end())
            return 0;
        found = *it;
        entry->records.erase(it);
    }
    found.kind->free(display, found.data);
    return 1;
}

int displayRecordsCloseDisplay(Display* display, XExtCodes* codes) {
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        DisplayEntry* entry = entryOf(display);
        if (!entry || entry->closing || (codes && codes->extension != entry->extension))
            return 0;
        entry->closing = true;
    }
    freeAll(display);
    return 0;
}
