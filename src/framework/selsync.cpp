// Selection sync between displays: sync windows that own the selections on behalf of the source
// display and proxy every conversion to it.
#include "framework/selsync.h"

#include "framework/events.h"
#include "framework/selanswer.h"
#include "framework/selatoms.h"
#include "framework/selection.h"
#include "tillerlib/display.h"
#include "tillerlib/displayrecords.h"
#include "tillerlib/displaytext.h"
#include "tillerlib/window.h"
#include "runtime/durations.h"
#include "runtime/logging.h"
#include "runtime/ringlist.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

TimeBound SELECTION_TRANSFER_STALL(3000);
TimeBound SELECTION_TRANSFER_DEADLINE(30000);

namespace {

const char* const SELECTION_NAMES[SELECTION_COUNT] = {"PRIMARY", "SECONDARY", "CLIPBOARD"};

// How often stalled transfers are looked for while any is under way.
constexpr unsigned STALL_CHECK_MS = 250;

size_t itemSize(int format) {
    return format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
}

// Data of a selection answer as Xlib holds it: items of format 8, 16 or 32 (the last two as short
// and long in memory), gathered piece by piece or as one read handed it out.
struct Items {
    Atom type = None; // of the display the data came from
    int format = 0;
    unsigned long count = 0;
    std::vector<unsigned char> bytes;
    XFreePtr<unsigned char[]> read;

    unsigned char* data() { return read ? read.get() : bytes.data(); }
    unsigned long wireBytes() const { return selectionWireBytes(format, count); }
};

// Appends count items of the format, growing the storage no further than the size cap allows.
void itemsAppend(Items* items, const unsigned char* data, unsigned long count) {
    const size_t add = count * itemSize(items->format);
    const size_t needed = items->bytes.size() + add;
    if (needed > items->bytes.capacity()) {
        const size_t most = SELECTION_TRANSFER_MAX_BYTES / static_cast<size_t>(items->format / 8) *
                            itemSize(items->format);
        items->bytes.reserve(std::max(needed, std::min(2 * items->bytes.capacity(), most)));
    }
    items->bytes.insert(items->bytes.end(), data, data + add);
    items->count += count;
}

// Where the source's answer stands.
enum class Phase {
    ASKED,     // forwarded, the owner's SelectionNotify not in yet
    GATHERING, // incremental: its pieces collected here
    STREAMING, // incremental: its pieces passed on to the requestor as they come
};

// One pair of a MULTIPLE request: the requestor's target and property, and the property it was
// asked under on the source's sync window (None when it could not be forwarded).
struct Pair {
    Atom target;
    Atom property;
    Atom sourceProperty;
};

// Pieces passed on from the source's owner to the requestor.
struct Stream {
    Atom type = None; // of the source display, from the first piece
    Atom requestorType = None;
    int format = 0;
    bool atoms = false;
    unsigned long atomCount = 0;
    SelectionChunks piece;       // the owner's piece on the sync window, read so far
    bool pieceWaiting = false;   // the owner wrote a piece that is not all passed on
    bool requestorReady = false; // the requestor took what was written to it
};

// Per selection, the last request forwarded to the source and what came back for it so far.
struct Transfer {
    XSelectionRequestEvent request{}; // display null when none waits
    SelectionSyncDisplay* source = nullptr;
    Phase phase = Phase::ASKED;
    uint64_t started = 0; // when it was forwarded
    uint64_t since = 0;   // when it last made progress
    Atom property = None; // the owner's answer on the source's sync window, once it came
    Items items;
    Stream stream;
    std::vector<Pair> pairs; // of a MULTIPLE request
};

// An answer held here going to a requestor piece by piece: each deletion of the property asks for
// the next.
struct Outgoing {
    XSelectionRequestEvent request;
    int index;        // of the selection
    std::string from; // the source display's short name
    Atom type;        // of the requestor's display
    Items items;
    unsigned long sent;
    uint64_t started, since;
};

// What selection sync keeps from one event to the next: one record, which this unit owns. Main
// thread only.
struct SelectionSyncState {
    // Displays in sync, in creation order; the head's previous is the tail.
    SelectionSyncDisplay* displays = nullptr;
    // Per selection, the display whose real client owns it.
    SelectionSyncDisplay* sources[SELECTION_COUNT] = {};
    // Per selection, the last request forwarded to its source.
    Transfer transfers[SELECTION_COUNT];
    // Answers held here going to requestors piece by piece.
    std::vector<Outgoing> outgoing;
    // Looks for stalled transfers while any is under way.
    EventSource* stallTimer = nullptr;
};
SelectionSyncState sel;

using Displays =
    RingList<SelectionSyncDisplay, &SelectionSyncDisplay::next, &SelectionSyncDisplay::previous>;

bool watching(Display* display, Window window) {
    for (const Outgoing& o : sel.outgoing)
        if (o.request.display == display && o.request.requestor == window)
            return true;
    for (const Transfer& t : sel.transfers)
        if (t.phase == Phase::STREAMING && t.request.display == display &&
            t.request.requestor == window)
            return true;
    return false;
}

// Stops the property events of a requestor's window unless another transfer needs them. The
// window may be gone by now.
void unwatch(Display* display, Window window) {
    if (watching(display, window))
        return;
    errorIgnoreNextRequest(display);
    XSelectInput(display, window, NoEventMask);
    XFlush(display);
}

void watch(Display* display, Window window) {
    XSelectInput(display, window, PropertyChangeMask);
}

// Forgets the pending request of a selection, with what came for it. answer: the requestor is
// still there to be told.
XSelectionRequestEvent takeTransfer(int index, bool answer) {
    const XSelectionRequestEvent request = sel.transfers[index].request;
    const bool streamed = sel.transfers[index].phase == Phase::STREAMING;
    sel.transfers[index] = Transfer{};
    if (streamed && answer)
        unwatch(request.display, request.requestor);
    return request;
}

// Refuses and forgets the pending request of a selection (one that was passed on piece by piece
// learns that it ends here).
void refuseTransfer(int index) {
    const XSelectionRequestEvent request = takeTransfer(index, true);
    selectionSyncReply(&request, None);
}

// What a bound ended, once per transfer.
void logTooLarge(int index, Display* from, Display* to) {
    LOG_WARNING(tr("Transfer of selection %s from %s to %s given up: more than %lu bytes"),
                SELECTION_NAMES[index], displayNameShort(from), displayNameShort(to),
                SELECTION_TRANSFER_MAX_BYTES);
}

void logTooManyAtoms(int index, Display* from, Display* to) {
    LOG_WARNING(tr("Transfer of selection %s from %s to %s given up: more than %zu atoms"),
                SELECTION_NAMES[index], displayNameShort(from), displayNameShort(to),
                SELECTION_ATOMS_MAX);
}

void logTooLong(int index, const char* from, Display* to) {
    LOG_WARNING(tr("Transfer of selection %s from %s to %s given up: not done within %s"),
                SELECTION_NAMES[index], from, displayNameShort(to),
                millisText(SELECTION_TRANSFER_DEADLINE.ms()));
}

// Ends an outgoing transfer; refuse: it ends before its last piece.
void outgoingEnd(size_t at, bool refuse) {
    const XSelectionRequestEvent request = sel.outgoing[at].request;
    sel.outgoing.erase(sel.outgoing.begin() + static_cast<long>(at));
    unwatch(request.display, request.requestor);
    if (refuse)
        selectionSyncReply(&request, None);
}

int onStallCheck(void*) {
    const uint64_t now = monotonicMs();
    const uint64_t deadline = SELECTION_TRANSFER_DEADLINE.ms();
    const uint64_t stall = SELECTION_TRANSFER_STALL.ms();
    for (int i = 0; i < SELECTION_COUNT; i++) {
        const Transfer& t = sel.transfers[i];
        if (!t.request.display)
            continue;
        if (now - t.started >= deadline) {
            logTooLong(i, displayNameShort(t.source->display), t.request.display);
            refuseTransfer(i);
        } else if (now - t.since >= stall) {
            refuseTransfer(i);
        }
    }
    for (size_t at = sel.outgoing.size(); at-- > 0;) {
        const Outgoing& o = sel.outgoing[at];
        if (now - o.started >= deadline) {
            logTooLong(o.index, o.from.c_str(), o.request.display);
            outgoingEnd(at, true);
        } else if (now - o.since >= stall) {
            outgoingEnd(at, true);
        }
    }
    bool busy = !sel.outgoing.empty();
    for (const Transfer& t : sel.transfers)
        busy = busy || t.request.display != nullptr;
    if (busy)
        return 1;
    sel.stallTimer = nullptr;
    return 0;
}

// Looks for stalled transfers while any is under way.
void stallCheckArm() {
    if (!sel.stallTimer && guiAddTimeout(STALL_CHECK_MS, onStallCheck, nullptr, &sel.stallTimer))
        sel.stallTimer = nullptr;
}

// Takes the record out of sync and frees it. In the display's close only queues the window's
// destruction, which the close drops: nothing is sent to a server that may be gone.
void freeSyncRecord(Display* display, void* data) {
    auto* record = static_cast<SelectionSyncDisplay*>(data);
    for (int i = 0; i < SELECTION_COUNT; i++) {
        if (sel.sources[i] == record)
            sel.sources[i] = nullptr;
        // A request of this display can no longer be answered once it leaves; its connection
        // may be closed next.
        if (sel.transfers[i].request.display == display) {
            takeTransfer(i, false);
        } else if (sel.transfers[i].source == record) {
            // Its answer would come from here: the requestor on its other display learns now.
            refuseTransfer(i);
        }
    }
    // Nothing more goes to a requestor of a display that closes.
    std::erase_if(sel.outgoing,
                  [display](const Outgoing& o) { return o.request.display == display; });
    Displays::unlink(sel.displays, record);
    delete record;
}

constexpr DisplayRecordKind SELECTION_SYNC = {"selection sync", freeSyncRecord};

SelectionSyncDisplay* findDisplay(Display* display) {
    return static_cast<SelectionSyncDisplay*>(displayRecordFind(display, &SELECTION_SYNC));
}

// The index of selection among the record's atoms, or -1.
int selectionIndex(const SelectionSyncDisplay* record, Atom selection) {
    for (int i = 0; i < SELECTION_COUNT; i++)
        if (record->selections[i] == selection)
            return i;
    return -1;
}

Atom incrAtom(Display* display) {
    return XInternAtom(display, "INCR", False);
}

// A property on a window, read through the reads the answer's reader makes.
struct WindowProperty {
    Display* display;
    Window window;
    Atom property;
    bool deleting;
    bool failed = false;
};

int windowPropertyReadAt(void* context, long offset, long units, Atom* type, int* format,
                         unsigned long* items, unsigned long* after, unsigned char** data) {
    auto* p = static_cast<WindowProperty*>(context);
    const int status =
        XGetWindowProperty(p->display, p->window, p->property, offset, units, p->deleting,
                           AnyPropertyType, type, format, items, after, data);
    p->failed = p->failed || status != Success;
    return status;
}

void propertyDataRelease(unsigned char* data) {
    XFree(data);
}

SelectionAnswerReads readsOf(WindowProperty* property) {
    return {windowPropertyReadAt, propertyDataRelease, property};
}

// Reads a converted property from the source's sync window whole, deleting it, up to maxBytes.
// False when it is to be refused (*tooLarge when it is larger: then it is deleted unread).
bool readAnswer(const SelectionSyncDisplay* source, Atom property, unsigned long maxBytes,
                Items* items, bool* tooLarge) {
    WindowProperty answer{source->display, source->syncWindow.get(), property, true};
    items->read.reset(selectionAnswerRead(readsOf(&answer), maxBytes, &items->type, &items->format,
                                          &items->count, tooLarge));
    if (*tooLarge) {
        XDeleteProperty(source->display, source->syncWindow.get(), property);
        XFlush(source->display);
    }
    return items->read != nullptr;
}

// The atoms among the items by name on to. False when they are too many to translate.
bool itemsTranslate(Display* from, Items* items, Display* to) {
    if (!itemsAreAtoms(from, items->type, items->format))
        return true;
    if (items->count > SELECTION_ATOMS_MAX)
        return false;
    auto* atoms = reinterpret_cast<Atom*>(items->data());
    atomsTranslate(from, atoms, items->count, to, atoms);
    return true;
}

Window makeSyncWindow(Display* display) {
    XSetWindowAttributes attributes;
    attributes.event_mask = PropertyChangeMask;
    return XCreateWindow(display, RootWindow(display, 0), 0, 0, 1, 1, 0, 0, InputOnly,
                         CopyFromParent, CWEventMask, &attributes);
}

// Whether some display still in sync has its sync window own a selection whose source is record.
bool neededAsSource(const SelectionSyncDisplay* record) {
    for (int i = 0; i < SELECTION_COUNT; i++) {
        if (sel.sources[i] != record)
            continue;
        for (const SelectionSyncDisplay* other = sel.displays; other; other = other->next)
            if (other != record && !other->stopped)
                return true;
    }
    return false;
}

// Destroys the record's window and frees the record.
void forget(SelectionSyncDisplay* record) {
    Display* display = record->display;
    record->syncWindow.reset();
    XFlush(display);
    displayRecordRemove(display, &SELECTION_SYNC);
}

// The most bytes of property data one ChangeProperty request to display can carry.
unsigned long maxPropertyBytes(Display* display) {
    long units = XExtendedMaxRequestSize(display);
    if (units <= 0)
        units = XMaxRequestSize(display);
    // The request's own header takes 24 bytes, 28 in the long form of BIG-REQUESTS.
    return static_cast<unsigned long>(units) * 4 - 28;
}

// Writes the next piece of an outgoing transfer, or its empty last one, which ends it.
void outgoingNext(size_t at) {
    Outgoing& o = sel.outgoing[at];
    const unsigned long perPiece = std::max(
        1ul, maxPropertyBytes(o.request.display) / static_cast<unsigned long>(o.items.format / 8));
    const unsigned long count = std::min(perPiece, o.items.count - o.sent);
    XChangeProperty(o.request.display, o.request.requestor, o.request.property, o.type,
                    o.items.format, PropModeReplace,
                    o.items.data() + o.sent * itemSize(o.items.format), static_cast<int>(count));
    XFlush(o.request.display);
    o.sent += count;
    o.since = monotonicMs();
    if (count == 0)
        outgoingEnd(at, false);
}

// Gives the requestor of request the data and answers it: in one property when its server takes
// that in one request, else incrementally. False when its atoms are too many to go on.
bool deliver(int index, const XSelectionRequestEvent& request, Display* from, Items items) {
    if (!itemsTranslate(from, &items, request.display))
        return false;
    Atom type = atomTranslate(from, items.type, request.display);
    const unsigned long bytes = items.wireBytes();
    if (bytes <= maxPropertyBytes(request.display)) {
        XChangeProperty(request.display, request.requestor, request.property, type, items.format,
                        PropModeReplace, items.data(), static_cast<int>(items.count));
        selectionSyncReply(&request, request.property);
        return true;
    }
    // The requestor's deletion of the INCR property asks for the first piece.
    watch(request.display, request.requestor);
    long size = static_cast<long>(std::min<unsigned long>(bytes, 0x7fffffff));
    XChangeProperty(request.display, request.requestor, request.property, incrAtom(request.display),
                    32, PropModeReplace, reinterpret_cast<unsigned char*>(&size), 1);
    const uint64_t now = monotonicMs();
    sel.outgoing.push_back(
        {request, index, displayNameShort(from), type, std::move(items), 0, now, now});
    selectionSyncReply(&request, request.property);
    stallCheckArm();
    return true;
}

// Frees the stopped records that no display in sync needs as a source any more.
void forgetUnneeded() {
    for (SelectionSyncDisplay* record = sel.displays; record;) {
        SelectionSyncDisplay* next = record->next;
        if (record->stopped && !neededAsSource(record))
            forget(record);
        record = next;
    }
}

// Copies the requestor's pair list of a MULTIPLE request, its atoms by name, to the source's sync
// window under the forwarded property; the pairs are kept for the answer. False when there is
// nothing to forward.
bool multipleForward(const XSelectionRequestEvent& request, const SelectionSyncDisplay* source,
                     Atom property, std::vector<Pair>* pairs) {
    if (request.property == None || property == None)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* read = nullptr;
    const int status = XGetWindowProperty(request.display, request.requestor, request.property, 0,
                                          static_cast<long>(SELECTION_ATOMS_MAX), False,
                                          AnyPropertyType, &type, &format, &count, &after, &read);
    XFreePtr<unsigned char[]> data(read);
    if (status != Success || !data || format != 32 || count == 0 || count % 2 != 0 || after != 0)
        return false;
    const auto* asked = reinterpret_cast<const Atom*>(data.get());
    std::vector<Atom> translated(count);
    atomsTranslate(request.display, asked, count, source->display, translated.data());
    std::vector<Atom> forwarded;
    for (unsigned long k = 0; k < count; k += 2) {
        const bool both = translated[k] != None && translated[k + 1] != None;
        pairs->push_back({asked[k], asked[k + 1], both ? translated[k + 1] : None});
        if (both) {
            forwarded.push_back(translated[k]);
            forwarded.push_back(translated[k + 1]);
        }
    }
    if (forwarded.empty())
        return false;
    XChangeProperty(source->display, source->syncWindow.get(), property,
                    XInternAtom(source->display, "ATOM_PAIR", False), 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(forwarded.data()),
                    static_cast<int>(forwarded.size()));
    return true;
}

// Answers a MULTIPLE request from the owner's answer on the source's sync window: each pair's
// data copied to the requestor, the pairs the owner or this program could not serve given None.
// A part that comes incrementally is not passed on.
void multipleAnswer(int index, const SelectionSyncDisplay* source, Atom property) {
    const std::vector<Pair> pairs = std::move(sel.transfers[index].pairs);
    const XSelectionRequestEvent request = takeTransfer(index, true);
    size_t forwarded = 0;
    for (const Pair& pair : pairs)
        forwarded += pair.sourceProperty != None;
    Items list;
    bool tooLarge = false;
    if (!readAnswer(source, property, selectionWireBytes(32, 2 * forwarded), &list, &tooLarge) ||
        list.format != 32 || list.count != 2 * forwarded) {
        selectionSyncReply(&request, None);
        return;
    }
    const auto* answered = reinterpret_cast<const Atom*>(list.data());
    const unsigned long most =
        std::min(maxPropertyBytes(request.display), SELECTION_TRANSFER_MAX_BYTES);
    std::vector<Atom> result;
    size_t k = 0;
    for (const Pair& pair : pairs) {
        result.push_back(pair.target);
        result.push_back(None);
        if (pair.sourceProperty == None)
            continue;
        const Atom ownerProperty = answered[2 * k + 1];
        k++;
        Items items;
        if (ownerProperty == None || !readAnswer(source, ownerProperty, most, &items, &tooLarge) ||
            items.type == incrAtom(source->display) ||
            !itemsTranslate(source->display, &items, request.display))
            continue;
        XChangeProperty(request.display, request.requestor, pair.property,
                        atomTranslate(source->display, items.type, request.display), items.format,
                        PropModeReplace, items.data(), static_cast<int>(items.count));
        result.back() = pair.property;
    }
    XChangeProperty(request.display, request.requestor, request.property,
                    XInternAtom(request.display, "ATOM_PAIR", False), 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(result.data()),
                    static_cast<int>(result.size()));
    selectionSyncReply(&request, request.property);
}

// The owner answered INCR: the requestor gets an INCR answer at once, and the owner's pieces follow
// as the requestor takes them.
void streamStart(int index, unsigned long announced) {
    Transfer& t = sel.transfers[index];
    t.phase = Phase::STREAMING;
    Display* display = t.request.display;
    watch(display, t.request.requestor);
    long size = static_cast<long>(std::min<unsigned long>(announced, 0xffffffff));
    XChangeProperty(display, t.request.requestor, t.request.property, incrAtom(display), 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&size), 1);
    selectionSyncReply(&t.request, t.request.property);
}

// Passes the next chunk of the owner's piece on to the requestor, who took the last one; the
// owner's empty piece ends the transfer.
void streamPass(int index) {
    Transfer& t = sel.transfers[index];
    Stream& s = t.stream;
    const SelectionSyncDisplay* source = t.source;
    Display* display = t.request.display;
    const unsigned long chunk =
        std::min(SELECTION_STREAM_PIECE_BYTES, maxPropertyBytes(display) / 4 * 4);
    const bool pieceStart = s.piece.offset == 0;
    WindowProperty property{source->display, source->syncWindow.get(), t.property, true};
    unsigned long count = 0;
    bool last = false;
    XFreePtr<unsigned char[]> data(
        selectionChunkRead(readsOf(&property), &s.piece, chunk, &count, &last));
    if (!data) {
        refuseTransfer(index);
        return;
    }
    t.since = monotonicMs();
    if (s.format == 0) {
        s.type = s.piece.type;
        s.format = s.piece.format;
        s.requestorType = atomTranslate(source->display, s.type, display);
        s.atoms = itemsAreAtoms(source->display, s.type, s.format);
    } else if (s.piece.type != s.type || s.piece.format != s.format) {
        refuseTransfer(index);
        return;
    }
    if (last) {
        s.piece = SelectionChunks{};
        s.pieceWaiting = false;
    }
    if (count == 0 && !pieceStart)
        return; // the rest of a piece that ended where a chunk did
    if (s.atoms) {
        if (s.atomCount + count > SELECTION_ATOMS_MAX) {
            logTooManyAtoms(index, source->display, display);
            refuseTransfer(index);
            return;
        }
        s.atomCount += count;
        auto* atoms = reinterpret_cast<Atom*>(data.get());
        atomsTranslate(source->display, atoms, count, display, atoms);
    }
    XChangeProperty(display, t.request.requestor, t.request.property, s.requestorType, s.format,
                    PropModeReplace, data.get(), static_cast<int>(count));
    XFlush(display);
    s.requestorReady = false;
    if (count == 0)
        takeTransfer(index, true); // the empty piece: all is passed on
}

// A piece the owner wrote for a gathered transfer: collected, up to the size cap.
void gatherPiece(int index) {
    Transfer& t = sel.transfers[index];
    const SelectionSyncDisplay* source = t.source;
    const unsigned long have = t.items.wireBytes();
    // One chunk more than may still come: a piece that fills it is too large.
    const unsigned long room = (SELECTION_TRANSFER_MAX_BYTES - have) / 4 * 4 + 4;
    WindowProperty property{source->display, source->syncWindow.get(), t.property, true};
    SelectionChunks chunks;
    unsigned long count = 0;
    bool last = false;
    XFreePtr<unsigned char[]> data(
        selectionChunkRead(readsOf(&property), &chunks, room, &count, &last));
    if (!data || (t.items.format != 0 && chunks.format != t.items.format)) {
        refuseTransfer(index);
        return;
    }
    if (!last || have + selectionWireBytes(chunks.format, count) > SELECTION_TRANSFER_MAX_BYTES) {
        logTooLarge(index, source->display, t.request.display);
        refuseTransfer(index);
        return;
    }
    t.since = monotonicMs();
    if (count == 0) {
        // The empty piece ends the transfer.
        if (t.items.format == 0) {
            refuseTransfer(index);
            return;
        }
        Display* from = source->display;
        Items items = std::move(t.items);
        const XSelectionRequestEvent request = takeTransfer(index, true);
        if (!deliver(index, request, from, std::move(items))) {
            logTooManyAtoms(index, from, request.display);
            selectionSyncReply(&request, None);
        }
        return;
    }
    if (t.items.format == 0) {
        t.items.type = chunks.type;
        t.items.format = chunks.format;
    }
    itemsAppend(&t.items, data.get(), count);
}

} // namespace

const char* selectionSyncStart(Display* display) {
    logStep("Starting selection sync to %s...", displayNameShort(display));
    SelectionSyncDisplay* record = findDisplay(display);
    if (record && !record->stopped)
        return nullptr;
    bool fresh = record == nullptr;
    if (fresh) {
        record = new (std::nothrow) SelectionSyncDisplay;
        if (!record)
            return OUT_OF_MEMORY();
        record->display = display;
        record->syncWindow = WindowOwner(display, makeSyncWindow(display));
        if (!displayRecordAdd(display, &SELECTION_SYNC, record)) {
            delete record;
            XFlush(display);
            return OUT_OF_MEMORY();
        }
        record->selections[SELECTION_PRIMARY] = XA_PRIMARY;
        record->selections[SELECTION_SECONDARY] = XA_SECONDARY;
        record->selections[SELECTION_CLIPBOARD] = XInternAtom(display, "CLIPBOARD", False);
    }
    record->stopped = false;
    Window window = record->syncWindow.get();
    // Asked together: one round trip for the three.
    Window owners[SELECTION_COUNT];
    selectionOwnersQuery(display, record->selections, SELECTION_COUNT, owners);
    for (int i = 0; i < SELECTION_COUNT; i++) {
        // A stopped record that stayed a source is judged anew, as a fresh one would be.
        if (sel.sources[i] == record)
            sel.sources[i] = nullptr;
        if (owners[i] == None || sel.sources[i])
            XSetSelectionOwner(display, record->selections[i], window, CurrentTime);
        else
            sel.sources[i] = record;
    }
    XFlush(display);
    if (fresh)
        Displays::append(sel.displays, record);
    return nullptr;
}

void selectionSyncStop(Display* display) {
    SelectionSyncDisplay* record = findDisplay(display);
    if (!record || record->stopped)
        return;
    record->stopped = true;
    if (neededAsSource(record)) {
        // The old window's ownerships go with it; the new one only receives forwarded answers.
        record->syncWindow = WindowOwner(display, makeSyncWindow(display));
        XFlush(display);
        for (int i = 0; i < SELECTION_COUNT; i++)
            if (sel.transfers[i].source == record && sel.transfers[i].request.display)
                refuseTransfer(i); // its answer went to the old window
    } else {
        forget(record);
    }
    forgetUnneeded();
}

int selectionSyncOnClear(const XSelectionClearEvent* event) {
    if (event->send_event)
        return 0;
    SelectionSyncDisplay* record = findDisplay(event->display);
    if (!record || event->window != record->syncWindow.get())
        return 0;
    int index = selectionIndex(record, event->selection);
    if (index < 0)
        return 0;
    for (SelectionSyncDisplay* other = sel.displays; other; other = other->next) {
        if (other == record || other->stopped)
            continue;
        XSetSelectionOwner(other->display, other->selections[index], other->syncWindow.get(),
                           CurrentTime);
        XFlush(other->display);
    }
    sel.sources[index] = record;
    forgetUnneeded();
    return 1;
}

int selectionSyncOnRequest(const XSelectionRequestEvent* event) {
    SelectionSyncDisplay* record = findDisplay(event->display);
    if (!record)
        return 0;
    int index = selectionIndex(record, event->selection);
    if (index < 0)
        return 0;
    SelectionSyncDisplay* source = sel.sources[index];
    // Nothing to forward to: the requestor learns at once instead of waiting in vain.
    if (event->send_event || record->stopped || !source || source == record) {
        selectionSyncReply(event, None);
        return 1;
    }
    Display* from = record->display;
    Display* to = source->display;
    Window sourceWindow = source->syncWindow.get();
    const Atom asked[2] = {event->target, event->property};
    Atom forwarded[2];
    atomsTranslate(from, asked, 2, to, forwarded);
    // A TARGETS property of the requestor goes along when the request names that atom.
    const Atom targets = XInternAtom(from, "TARGETS", False);
    for (int k = 0; k < 2; k++) {
        if (asked[k] == targets) {
            propertyCopy(from, event->requestor, targets, to, sourceWindow, forwarded[k]);
            break;
        }
    }
    std::vector<Pair> pairs;
    if (forwarded[0] == None || (event->property != None && forwarded[1] == None) ||
        (event->target == XInternAtom(from, "MULTIPLE", False) &&
         !multipleForward(*event, source, forwarded[1], &pairs))) {
        XFlush(to);
        selectionSyncReply(event, None);
        return 1;
    }
    XConvertSelection(to, source->selections[index], forwarded[0], forwarded[1], sourceWindow,
                      CurrentTime);
    XFlush(to);
    if (sel.transfers[index].request.display)
        refuseTransfer(index);
    Transfer& t = sel.transfers[index];
    t.request = *event;
    t.source = source;
    t.started = t.since = monotonicMs();
    t.pairs = std::move(pairs);
    stallCheckArm();
    return 1;
}

int selectionSyncOnNotify(const XSelectionEvent* event) {
    SelectionSyncDisplay* record = findDisplay(event->display);
    if (!record)
        return 0;
    int index = selectionIndex(record, event->selection);
    if (index < 0 || sel.transfers[index].source != record ||
        event->requestor != record->syncWindow.get())
        return 0;
    Transfer& t = sel.transfers[index];
    if (!t.request.display)
        return 0;
    if (t.phase != Phase::ASKED)
        return 0; // the answer is coming piece by piece
    if (event->property == None) {
        refuseTransfer(index);
        return 1;
    }
    if (!t.pairs.empty()) {
        multipleAnswer(index, record, event->property);
        return 1;
    }
    Items items;
    bool tooLarge = false;
    if (!readAnswer(record, event->property, SELECTION_TRANSFER_MAX_BYTES, &items, &tooLarge)) {
        if (tooLarge)
            logTooLarge(index, record->display, t.request.display);
        refuseTransfer(index);
        return 1;
    }
    if (items.type == incrAtom(record->display)) {
        // Reading (and so deleting) the INCR property asked the owner for the first piece. Its
        // one item is the owner's lower bound of the size.
        const unsigned long announced =
            items.format == 32 && items.count >= 1
                ? static_cast<unsigned long>(reinterpret_cast<long*>(items.data())[0]) & 0xffffffff
                : 0;
        t.property = event->property;
        t.since = monotonicMs();
        if (announced > std::min(maxPropertyBytes(t.request.display), SELECTION_TRANSFER_MAX_BYTES))
            streamStart(index, announced);
        else
            t.phase = Phase::GATHERING;
        return 1;
    }
    const XSelectionRequestEvent request = takeTransfer(index, true);
    if (!deliver(index, request, record->display, std::move(items))) {
        logTooManyAtoms(index, record->display, request.display);
        selectionSyncReply(&request, None);
    }
    return 1;
}

int selectionSyncOnProperty(const XPropertyEvent* event) {
    if (event->state == PropertyDelete) {
        for (size_t at = 0; at < sel.outgoing.size(); at++) {
            const Outgoing& o = sel.outgoing[at];
            if (o.request.display == event->display && o.request.requestor == event->window &&
                o.request.property == event->atom) {
                outgoingNext(at);
                return 1;
            }
        }
        for (int i = 0; i < SELECTION_COUNT; i++) {
            Transfer& t = sel.transfers[i];
            if (t.phase != Phase::STREAMING || t.request.display != event->display ||
                t.request.requestor != event->window || t.request.property != event->atom)
                continue;
            t.stream.requestorReady = true;
            t.since = monotonicMs();
            if (t.stream.pieceWaiting)
                streamPass(i);
            return 1;
        }
        return 0;
    }
    SelectionSyncDisplay* record = findDisplay(event->display);
    if (!record || event->window != record->syncWindow.get())
        return 0;
    for (int i = 0; i < SELECTION_COUNT; i++) {
        Transfer& t = sel.transfers[i];
        if (t.source != record || t.property != event->atom || !t.request.display)
            continue;
        if (t.phase == Phase::GATHERING) {
            gatherPiece(i);
            return 1;
        }
        if (t.phase == Phase::STREAMING) {
            t.stream.pieceWaiting = true;
            t.since = monotonicMs();
            if (t.stream.requestorReady)
                streamPass(i);
            return 1;
        }
    }
    return 0;
}

void selectionSyncReply(const XSelectionRequestEvent* request, Atom property) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = request->display;
    reply.xselection.requestor = request->requestor;
    reply.xselection.selection = request->selection;
    reply.xselection.target = request->target;
    reply.xselection.property = property;
    reply.xselection.time = request->time;
    XSendEvent(request->display, request->requestor, False, 0, &reply);
    XFlush(request->display);
}

Atom selectionSyncTranslateAtom(Display* from, Window fromWindow, Atom atom, Display* to,
                                Window toWindow) {
    Atom translated = atomTranslate(from, atom, to);
    if (atom > XA_LAST_PREDEFINED && atom == XInternAtom(from, "TARGETS", False)) {
        propertyCopy(from, fromWindow, atom, to, toWindow, translated);
        XFlush(to);
    }
    return translated;
}

void propertyCopy(Display* from, Window fromWindow, Atom fromProperty, Display* to, Window toWindow,
                  Atom toProperty) {
    WindowProperty property{from, fromWindow, fromProperty, false};
    Items items;
    bool tooLarge = false;
    items.read.reset(selectionAnswerRead(readsOf(&property), SELECTION_TRANSFER_MAX_BYTES,
                                         &items.type, &items.format, &items.count, &tooLarge));
    if (!items.read && property.failed) {
        LOG_PROBLEM("UNE");
        return;
    }
    if (items.read && items.count > 0 && itemsTranslate(from, &items, to))
        XChangeProperty(to, toWindow, toProperty, atomTranslate(from, items.type, to), items.format,
                        PropModeReplace, items.data(), static_cast<int>(items.count));
    else
        XDeleteProperty(to, toWindow, toProperty);
}

int selectionSyncActive() {
    return sel.displays != nullptr;
}

int selectionSyncIsOwnWindow(Display* display, Window window) {
    const SelectionSyncDisplay* record = findDisplay(display);
    return record && window != None && record->syncWindow.get() == window;
}

Atom atomTranslate(Display* from, Atom atom, Display* to) {
    Atom translated = None;
    atomsTranslate(from, &atom, 1, to, &translated);
    return translated;
}
