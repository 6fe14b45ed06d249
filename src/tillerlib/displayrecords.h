// Per-display records: one registry keyed by display, in which every unit keeps its record of a
// display (the Target, extension clients, the error trap's mark, caches), freed by one close hook.
#pragma once

#include <X11/Xlib.h>

// One kind of record. free releases a record when its display closes or when it is removed; it
// runs inside the X library's close-display callbacks, before the connection goes, so it may still
// queue requests. A record of the display made during it is freed in the same pass.
struct DisplayRecordKind {
    const char* name; // for the log
    void (*free)(Display* display, void* record);
};

// The display's record of the kind; null when there is none. Never makes one.
void* displayRecordFind(Display* display, const DisplayRecordKind* kind);

// Adds the display's record of the kind (one per kind; the caller finds first). At the first
// record of a display the close hook is registered. False, with nothing added, when the display is
// already closed or the hook cannot be registered: the record stays the caller's.
bool displayRecordAdd(Display* display, const DisplayRecordKind* kind, void* record);

// Removes the display's record of the kind and frees it: 1 when there was one, else 0.
int displayRecordRemove(Display* display, const DisplayRecordKind* kind);

// The close hook: frees the display's records, the last added first, so that a record's free
// still finds those added before it. Runs its pass once per display; a later call, or one through
// a second registration, finds nothing to free.
int displayRecordsCloseDisplay(Display* display, XExtCodes* codes);

// The display's record of the kind, made with make (null when it cannot) at first use; null when
// none can be made. The registry is not locked while make runs: it may make requests.
template <typename T, typename Make>
T* displayRecordFindOrAdd(Display* display, const DisplayRecordKind* kind, Make make) {
    if (void* found = displayRecordFind(display, kind))
        return static_cast<T*>(found);
    T* made = make(display);
    if (!made)
        return nullptr;
    if (!displayRecordAdd(display, kind, made)) {
        kind->free(display, made);
        return nullptr;
    }
    return made;
}
