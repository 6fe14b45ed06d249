// The bound on what a connection of ours queues: a conversion of every core event as it is read
// that drops the forged and, past the bound, the dispensable, and keeps the selection requests it
// takes off the queue as refusals owed.
#include "tillerlib/eventbound.h"

#include "tillerlib/displayrecords.h"

#include <functional>
#include <new>
#include <unordered_set>
#include <utility>

// After the standard headers: it defines min and max.
#include <X11/Xlibint.h>

namespace {

// What a refusal answers: requests alike in it are answered alike.
struct RequestKey {
    Window requestor;
    Atom selection;
    Atom target;
    Atom property;
    Time time;
    bool operator==(const RequestKey&) const = default;
};

struct RequestKeyHash {
    size_t operator()(const RequestKey& key) const {
        size_t hash = std::hash<unsigned long>{}(key.requestor);
        for (unsigned long part : {key.selection, key.target, key.property, key.time})
            hash = hash * 1000003u ^ std::hash<unsigned long>{}(part);
        return hash;
    }
};

RequestKey keyOf(const XSelectionRequestEvent& request) {
    return {request.requestor, request.selection, request.target, request.property, request.time};
}

// A bounded display's record; freed with the display.
struct EventBound {
    unsigned long read = 0;
    unsigned long dropped = 0;
    Window awaited = None;
    std::vector<XSelectionRequestEvent> owed;
    std::unordered_set<RequestKey, RequestKeyHash> owedKeys;
};

void freeEventBound(Display*, void* record) {
    delete static_cast<EventBound*>(record);
}

constexpr DisplayRecordKind EVENT_BOUND = {"event bound", freeEventBound};

EventBound* boundOf(Display* display) {
    return static_cast<EventBound*>(displayRecordFind(display, &EVENT_BOUND));
}

// The kinds a client sends by nature (ICCCM), and a property event that tells of no change of a
// property: the program's own announcements between instances take that form.
bool sentByNature(const XEvent& event) {
    switch (event.type) {
    case ClientMessage:
    case SelectionRequest:
    case SelectionNotify:
    case SelectionClear:
        return true;
    case PropertyNotify:
        return event.xproperty.state != PropertyNewValue && event.xproperty.state != PropertyDelete;
    default:
        return false;
    }
}

bool isRoot(Display* display, Window window) {
    for (int screen = 0; screen < ScreenCount(display); screen++)
        if (RootWindow(display, screen) == window)
            return true;
    return false;
}

// Whether the event tells nothing the event queued last does not: a property event of the same
// window, property and state, or a sent selection request alike in what its refusal answers.
bool likeTheLast(Display* display, const XEvent& event) {
    const _XQEvent* tail = display->tail;
    if (display->head == nullptr || tail == nullptr)
        return false;
    const XEvent& last = tail->event;
    if (last.type != event.type || last.xany.send_event != event.xany.send_event)
        return false;
    if (event.type == PropertyNotify)
        return last.xproperty.window == event.xproperty.window &&
               last.xproperty.atom == event.xproperty.atom &&
               last.xproperty.state == event.xproperty.state;
    if (event.type == SelectionRequest && event.xany.send_event)
        return keyOf(last.xselectionrequest) == keyOf(event.xselectionrequest);
    return false;
}

// What the user or a peer would miss: input, crossings and focus, mappings, the answers and ends
// of selections, a window's own configure (a root's new size), a property change of a window of a
// transfer. Property changes of a root, motion, configures of children and the like come again or
// tell nothing the program needs.
bool mustNotBeLost(Display* display, const XEvent& event) {
    switch (event.type) {
    case KeyPress:
    case KeyRelease:
    case ButtonPress:
    case ButtonRelease:
    case EnterNotify:
    case LeaveNotify:
    case FocusIn:
    case FocusOut:
    case MappingNotify:
    case SelectionClear:
    case SelectionNotify:
        return true;
    case ConfigureNotify:
        return event.xconfigure.event == event.xconfigure.window;
    case PropertyNotify:
        return !isRoot(display, event.xproperty.window);
    default:
        return false;
    }
}

void owe(EventBound* record, const XSelectionRequestEvent& request) {
    if (record->owed.size() >= DISPLAY_REFUSALS_OWED ||
        !record->owedKeys.insert(keyOf(request)).second) {
        record->dropped++;
        return;
    }
    record->owed.push_back(request);
}

// The X library's conversion, then the bound: False leaves the event out of the queue.
Bool boundedEvent(Display* display, XEvent* event, xEvent* wire) {
    if (!_XWireToEvent(display, event, wire))
        return False;
    EventBound* record = boundOf(display);
    if (record != nullptr)
        record->read++;
    // Neither is counted: a trickle of them is no flood.
    if (event->xany.send_event && !sentByNature(*event))
        return False;
    if (likeTheLast(display, *event))
        return False;
    const int queued = XQLength(display);
    if (queued < DISPLAY_EVENTS_QUEUED)
        return True;
    if (record == nullptr)
        return False;
    if (event->type == ClientMessage && record->awaited != None &&
        event->xclient.window == record->awaited)
        return True;
    if (event->type == SelectionRequest) {
        owe(record, event->xselectionrequest);
        return False;
    }
    if (queued < DISPLAY_EVENTS_QUEUED_MOST && mustNotBeLost(display, *event))
        return True;
    record->dropped++;
    return False;
}

} // namespace

void displayBoundEvents(Display* display) {
    displayRecordFindOrAdd<EventBound>(display, &EVENT_BOUND,
                                       [](Display*) { return new (std::nothrow) EventBound; });
    // The core events; the generic events of extensions go their own way.
    for (int type = KeyPress; type < LASTEvent; type++)
        if (type != GenericEvent)
            XESetWireToEvent(display, type, boundedEvent);
}

unsigned long displayEventsRead(Display* display) {
    const EventBound* record = boundOf(display);
    return record != nullptr ? record->read : 0;
}

unsigned long displayEventsDropped(Display* display) {
    const EventBound* record = boundOf(display);
    return record != nullptr ? record->dropped : 0;
}

void displayAwaitClientMessages(Display* display, Window window) {
    if (EventBound* record = boundOf(display))
        record->awaited = window;
}

std::vector<XSelectionRequestEvent> displayTakeOwedRefusals(Display* display) {
    EventBound* record = boundOf(display);
    if (record == nullptr || record->owed.empty())
        return {};
    std::vector<XSelectionRequestEvent> owed = std::move(record->owed);
    record->owed.clear();
    record->owedKeys.clear();
    return owed;
}
