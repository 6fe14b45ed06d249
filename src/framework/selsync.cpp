// Selection sync between displays: sync windows that own the selections on behalf of the source
// display and proxy every conversion to it.
#include "framework/selsync.h"

#include "framework/selanswer.h"
#include "framework/selection.h"
#include "tillerlib/display.h"
#include "tillerlib/displayrecords.h"
#include "runtime/logging.h"
#include "runtime/ringlist.h"
#include "runtime/tmptext.h"

#include <X11/Xatom.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Displays in sync, in creation order; the head's previous is the tail. Main thread only.
SelectionSyncDisplay* displays = nullptr;
// Per selection, the display whose real client owns it.
SelectionSyncDisplay* sources[SELECTION_COUNT];
// Per selection, the last request forwarded to the source; display null when none waits.
XSelectionRequestEvent pending[SELECTION_COUNT];
// Per selection, the display the pending request went to (the source when it was forwarded).
SelectionSyncDisplay* pendingSources[SELECTION_COUNT];

using Displays =
    RingList<SelectionSyncDisplay, &SelectionSyncDisplay::next, &SelectionSyncDisplay::previous>;

// Answers and forgets the pending request of a selection.
void refusePending(int index) {
    const XSelectionRequestEvent request = pending[index];
    pending[index] = XSelectionRequestEvent{};
    pendingSources[index] = nullptr;
    selectionSyncReply(&request, None);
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
            pending[i] = XSelectionRequestEvent{};
            pendingSources[i] = nullptr;
        } else if (pendingSources[i] == record) {
            // Its answer would come from here: the requestor on its other display learns now.
            refusePending(i);
        }
    }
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
    const XSelectionRequestEvent request = pending[index];
    pending[index] = XSelectionRequestEvent{};
    pendingSources[index] = nullptr;
    if (event->property == None) {
        selectionSyncReply(&request, None);
        return 1;
    }
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    XFreePtr<unsigned char[]> data(readAnswer(record, event->property, &type, &format, &items));
    if (!data) {
        selectionSyncReply(&request, None);
        return 1;
    }
    // The data goes over as it stands: atoms inside it keep the source display's values.
    XChangeProperty(request.display, request.requestor, request.property,
                    atomTranslate(record->display, type, request.display), format, PropModeReplace,
                    data.get(), static_cast<int>(items));
    data.reset();
    selectionSyncReply(&request, request.property);
    return 1;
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
