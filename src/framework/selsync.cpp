// Selection sync between displays: sync windows that own the selections on behalf of the source
// display and proxy every conversion to it.
#include "framework/selsync.h"

#include "framework/events.h"
#include "framework/selanswer.h"
#include "framework/selection.h"
#include "tillerlib/display.h"
#include "tillerlib/displayrecords.h"
#include "runtime/durations.h"
#include "runtime/logging.h"
#include "runtime/ringlist.h"
#include "runtime/tmptext.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

// Displays in sync, in creation order; the head's previous is the tail. Main thread only.
SelectionSyncDisplay* displays = nullptr;
// Per selection, the display whose real client owns it.
SelectionSyncDisplay* sources[SELECTION_COUNT];
// Per selection, the last request forwarded to the source; display null when none waits.
XSelectionRequestEvent pending[SELECTION_COUNT];
// Per selection, the display the pending request went to (the source when it was forwarded).
SelectionSyncDisplay* pendingSources[SELECTION_COUNT];
// Per selection, when the pending request last made progress.
uint64_t pendingSince[SELECTION_COUNT];

// How often stalled transfers are looked for while any is under way.
constexpr unsigned STALL_CHECK_MS = 250;

// Data of a selection answer as Xlib holds it: items of format 8, 16 or 32 (the last two as short
// and long in memory).
struct Items {
    Atom type = None; // of the display the data came from
    int format = 0;
    unsigned long count = 0;
    std::vector<unsigned char> bytes;
};

size_t itemSize(int format) {
    return format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
}

void itemsAppend(Items* items, const unsigned char* data, unsigned long count) {
    items->bytes.insert(items->bytes.end(), data, data + count * itemSize(items->format));
    items->count += count;
}

// Per selection, an incremental answer being collected from the source's owner.
struct Incoming {
    bool active = false;
    Atom property = None; // on the source's sync window
    Items items;
};
Incoming incoming[SELECTION_COUNT];

// An answer going to a requestor piece by piece: each deletion of the property asks for the next.
struct Outgoing {
    Display* display;
    Window requestor;
    Atom property;
    Atom type; // of the requestor's display
    Items items;
    unsigned long sent;
    uint64_t since;
};
std::vector<Outgoing> outgoing;

EventSource* stallTimer = nullptr;

using Displays =
    RingList<SelectionSyncDisplay, &SelectionSyncDisplay::next, &SelectionSyncDisplay::previous>;

// Forgets the pending request of a selection, with what was collected for it.
XSelectionRequestEvent takePending(int index) {
    const XSelectionRequestEvent request = pending[index];
    pending[index] = XSelectionRequestEvent{};
    pendingSources[index] = nullptr;
    incoming[index] = Incoming{};
    return request;
}

// Answers and forgets the pending request of a selection.
void refusePending(int index) {
    const XSelectionRequestEvent request = takePending(index);
    selectionSyncReply(&request, None);
}

// Stops the property events of an outgoing transfer's requestor unless another one needs them.
void outgoingEnd(size_t at) {
    const Outgoing done = std::move(outgoing[at]);
    outgoing.erase(outgoing.begin() + static_cast<long>(at));
    for (const Outgoing& other : outgoing)
        if (other.display == done.display && other.requestor == done.requestor)
            return;
    XSelectInput(done.display, done.requestor, NoEventMask);
    XFlush(done.display);
}

int onStallCheck(void*) {
    const uint64_t now = monotonicMs();
    for (int i = 0; i < SELECTION_COUNT; i++)
        if (pending[i].display && now - pendingSince[i] >= SELECTION_TRANSFER_STALL_MS)
            refusePending(i);
    for (size_t at = outgoing.size(); at-- > 0;)
        if (now - outgoing[at].since >= SELECTION_TRANSFER_STALL_MS)
            outgoingEnd(at);
    bool busy = !outgoing.empty();
    for (int i = 0; i < SELECTION_COUNT; i++)
        busy = busy || pending[i].display != nullptr;
    if (busy)
        return 1;
    stallTimer = nullptr;
    return 0;
}

// Looks for stalled transfers while any is under way.
void stallCheckArm() {
    if (!stallTimer && guiAddTimeout(STALL_CHECK_MS, onStallCheck, nullptr, &stallTimer))
        stallTimer = nullptr;
}

// Takes the record out of sync and frees it. In the display's close only queues the window's
// destruction, which the close drops: nothing is sent to a server that may be gone.
void freeSyncRecord(Display* display, void* data) {
    auto* record = static_cast<SelectionSyncDisplay*>(data);
    for (int i = 0; i < SELECTION_COUNT; i++) {
        if (sources[i] == record)
            sources[i] = nullptr;
        // A request of this display can no longer be answered once it leaves; its connection
        // may be closed next.
        if (pending[i].display == display) {
            takePending(i);
        } else if (pendingSources[i] == record) {
            // Its answer would come from here: the requestor on its other display learns now.
            refusePending(i);
        }
    }
    // Nothing more goes to a requestor of a display that closes.
    outgoing.erase(std::remove_if(outgoing.begin(), outgoing.end(),
                                  [display](const Outgoing& o) { return o.display == display; }),
                   outgoing.end());
    Displays::unlink(displays, record);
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

// The atom of the same name on to (predefined atoms unchanged; 0 when it cannot be had), with
// *targets set when that name is "TARGETS".
Atom translateByName(Display* from, Atom atom, Display* to, bool* targets) {
    if (atom <= XA_LAST_PREDEFINED)
        return atom;
    XFreePtr<char[]> name(XGetAtomName(from, atom));
    if (!name)
        return 0;
    Atom translated = XInternAtom(to, name.get(), False);
    *targets = strcmp(name.get(), "TARGETS") == 0;
    return translated;
}

// The converted property on the source's sync window.
struct AnswerProperty {
    Display* display;
    Window window;
    Atom property;
};

int answerPropertyRead(void* context, long units, Atom* type, int* format, unsigned long* items,
                       unsigned long* after, unsigned char** data) {
    const auto* answer = static_cast<const AnswerProperty*>(context);
    return XGetWindowProperty(answer->display, answer->window, answer->property, 0, units, True,
                              AnyPropertyType, type, format, items, after, data);
}

void answerDataRelease(unsigned char* data) {
    XFree(data);
}

// Reads the source's converted property from its sync window, deleting it. Null when the answer
// is to be refused; else the data (XFree) with its type, format and items.
unsigned char* readAnswer(const SelectionSyncDisplay* source, Atom property, Atom* type,
                          int* format, unsigned long* items) {
    AnswerProperty answer{source->display, source->syncWindow.get(), property};
    return selectionAnswerRead({answerPropertyRead, answerDataRelease, &answer}, type, format,
                               items);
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
        if (sources[i] != record)
            continue;
        for (const SelectionSyncDisplay* other = displays; other; other = other->next)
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
    Outgoing& o = outgoing[at];
    const unsigned long perPiece =
        std::max(1ul, maxPropertyBytes(o.display) / static_cast<unsigned long>(o.items.format / 8));
    const unsigned long count = std::min(perPiece, o.items.count - o.sent);
    XChangeProperty(o.display, o.requestor, o.property, o.type, o.items.format, PropModeReplace,
                    o.items.bytes.data() + o.sent * itemSize(o.items.format),
                    static_cast<int>(count));
    XFlush(o.display);
    o.sent += count;
    o.since = monotonicMs();
    if (count == 0)
        outgoingEnd(at);
}

// Gives the requestor of request the data and answers it: in one property when its server takes
// that in one request, else incrementally.
void deliver(const XSelectionRequestEvent& request, Display* from, Items items) {
    Atom type = atomTranslate(from, items.type, request.display);
    const unsigned long bytes = items.count * static_cast<unsigned long>(items.format / 8);
    if (bytes <= maxPropertyBytes(request.display)) {
        // The data goes over as it stands: atoms inside it keep the source display's values.
        XChangeProperty(request.display, request.requestor, request.property, type, items.format,
                        PropModeReplace, items.bytes.data(), static_cast<int>(items.count));
        selectionSyncReply(&request, request.property);
        return;
    }
    // The requestor's deletion of the INCR property asks for the first piece.
    XSelectInput(request.display, request.requestor, PropertyChangeMask);
    long size = static_cast<long>(std::min<unsigned long>(bytes, 0x7fffffff));
    XChangeProperty(request.display, request.requestor, request.property,
                    XInternAtom(request.display, "INCR", False), 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&size), 1);
    outgoing.push_back({request.display, request.requestor, request.property, type,
                        std::move(items), 0, monotonicMs()});
    selectionSyncReply(&request, request.property);
    stallCheckArm();
}

// Frees the stopped records that no display in sync needs as a source any more.
void forgetUnneeded() {
    for (SelectionSyncDisplay* record = displays; record;) {
        SelectionSyncDisplay* next = record->next;
        if (record->stopped && !neededAsSource(record))
            forget(record);
        record = next;
    }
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
    for (int i = 0; i < SELECTION_COUNT; i++) {
        // A stopped record that stayed a source is judged anew, as a fresh one would be.
        if (sources[i] == record)
            sources[i] = nullptr;
        if (XGetSelectionOwner(display, record->selections[i]) == None || sources[i])
            XSetSelectionOwner(display, record->selections[i], window, CurrentTime);
        else
            sources[i] = record;
    }
    XFlush(display);
    if (fresh)
        Displays::append(displays, record);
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
            if (pendingSources[i] == record && pending[i].display)
                refusePending(i); // its answer went to the old window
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
    for (SelectionSyncDisplay* other = displays; other; other = other->next) {
        if (other == record || other->stopped)
            continue;
        XSetSelectionOwner(other->display, other->selections[index], other->syncWindow.get(),
                           CurrentTime);
        XFlush(other->display);
    }
    sources[index] = record;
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
    SelectionSyncDisplay* source = sources[index];
    // Nothing to forward to: the requestor learns at once instead of waiting in vain.
    if (event->send_event || record->stopped || !source || source == record) {
        selectionSyncReply(event, None);
        return 1;
    }
    Window sourceWindow = source->syncWindow.get();
    Atom target = selectionSyncTranslateAtom(record->display, event->requestor, event->target,
                                             source->display, sourceWindow);
    Atom property = selectionSyncTranslateAtom(record->display, event->requestor, event->property,
                                               source->display, sourceWindow);
    XConvertSelection(source->display, source->selections[index], target, property, sourceWindow,
                      CurrentTime);
    XFlush(source->display);
    if (pending[index].display)
        refusePending(index);
    pending[index] = *event;
    pendingSources[index] = source;
    pendingSince[index] = monotonicMs();
    stallCheckArm();
    return 1;
}

int selectionSyncOnNotify(const XSelectionEvent* event) {
    SelectionSyncDisplay* record = findDisplay(event->display);
    if (!record)
        return 0;
    int index = selectionIndex(record, event->selection);
    if (index < 0 || pendingSources[index] != record ||
        event->requestor != record->syncWindow.get())
        return 0;
    if (!pending[index].display)
        return 0;
    if (incoming[index].active)
        return 0; // the answer is coming piece by piece
    if (event->property == None) {
        refusePending(index);
        return 1;
    }
    Items items;
    XFreePtr<unsigned char[]> data(
        readAnswer(record, event->property, &items.type, &items.format, &items.count));
    if (!data) {
        refusePending(index);
        return 1;
    }
    if (items.type == XInternAtom(record->display, "INCR", False)) {
        // Reading (and so deleting) the INCR property asked the owner for the first piece.
        incoming[index].active = true;
        incoming[index].property = event->property;
        pendingSince[index] = monotonicMs();
        return 1;
    }
    const unsigned long count = items.count;
    items.count = 0;
    itemsAppend(&items, data.get(), count);
    data.reset();
    const XSelectionRequestEvent request = takePending(index);
    deliver(request, record->display, std::move(items));
    return 1;
}

int selectionSyncOnProperty(const XPropertyEvent* event) {
    if (event->state == PropertyDelete) {
        for (size_t at = 0; at < outgoing.size(); at++) {
            const Outgoing& o = outgoing[at];
            if (o.display == event->display && o.requestor == event->window &&
                o.property == event->atom) {
                outgoingNext(at);
                return 1;
            }
        }
        return 0;
    }
    SelectionSyncDisplay* record = findDisplay(event->display);
    if (!record || event->window != record->syncWindow.get())
        return 0;
    for (int i = 0; i < SELECTION_COUNT; i++) {
        Incoming& in = incoming[i];
        if (!in.active || pendingSources[i] != record || in.property != event->atom)
            continue;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* read = nullptr;
        int status =
            XGetWindowProperty(record->display, event->window, event->atom, 0, 0x1fffffff, True,
                               AnyPropertyType, &type, &format, &count, &after, &read);
        XFreePtr<unsigned char[]> data(read);
        if (status != Success || type == None || format == 0 || after != 0 ||
            (in.items.format != 0 && format != in.items.format)) {
            refusePending(i);
            return 1;
        }
        pendingSince[i] = monotonicMs();
        if (count == 0) {
            // The empty piece ends the transfer.
            Items items = std::move(in.items);
            const XSelectionRequestEvent request = takePending(i);
            if (items.format == 0)
                selectionSyncReply(&request, None);
            else
                deliver(request, record->display, std::move(items));
            return 1;
        }
        in.items.type = type;
        in.items.format = format;
        itemsAppend(&in.items, data.get(), count);
        return 1;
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
    bool targets = false;
    Atom translated = translateByName(from, atom, to, &targets);
    if (targets) {
        propertyCopy(from, fromWindow, atom, to, toWindow, translated);
        XFlush(to);
    }
    return translated;
}

void propertyCopy(Display* from, Window fromWindow, Atom fromProperty, Display* to, Window toWindow,
                  Atom toProperty) {
    unsigned char* read = nullptr;
    int items = 0, format = 0;
    Atom type = None;
    const char* error =
        windowPropertyRead(from, fromWindow, fromProperty, &read, &items, &type, &format);
    XFreePtr<unsigned char[]> data(read);
    if (error) {
        LOG_PROBLEM("UNE");
        return;
    }
    if (items > 0)
        XChangeProperty(to, toWindow, toProperty, type, format, PropModeReplace, data.get(), items);
    else
        XDeleteProperty(to, toWindow, toProperty);
}

int selectionSyncActive() {
    return displays != nullptr;
}

int selectionSyncIsOwnWindow(Display* display, Window window) {
    const SelectionSyncDisplay* record = findDisplay(display);
    return record && window != None && record->syncWindow.get() == window;
}

Atom atomTranslate(Display* from, Atom atom, Display* to) {
    bool targets = false;
    return translateByName(from, atom, to, &targets);
}
