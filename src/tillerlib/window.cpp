// Small requests on windows, the pointer and atoms.
#include "tillerlib/window.h"

#include "runtime/errortext.h"
#include "runtime/textdomain.h"
#include "tillerlib/displayrecords.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

// After the standard headers, whose names the X library's min and max macros would break.
#include "tillerlib/extrequest.h"

namespace {

// What this client selects on the roots of a display, as windowAddEvents found and set it.
struct RootSelections {
    std::vector<std::pair<Window, long>> masks;
};

void rootSelectionsFree(Display*, void* record) {
    delete static_cast<RootSelections*>(record);
}

const DisplayRecordKind ROOT_SELECTIONS = {"root selections", rootSelectionsFree};

bool isRoot(Display* display, Window window) {
    for (int screen = 0; screen < ScreenCount(display); screen++)
        if (RootWindow(display, screen) == window)
            return true;
    return false;
}

RootSelections* rootSelectionsOf(Display* display) {
    return displayRecordFindOrAdd<RootSelections>(
        display, &ROOT_SELECTIONS, [](Display*) { return new (std::nothrow) RootSelections; });
}

} // namespace

ErrorText windowAddEvents(Display* display, Window window, long mask) {
    // A root stays as long as the connection: what this client selects there is read once.
    RootSelections* roots = isRoot(display, window) ? rootSelectionsOf(display) : nullptr;
    std::pair<Window, long>* known = nullptr;
    if (roots != nullptr)
        for (auto& each : roots->masks)
            if (each.first == window)
                known = &each;
    long selected = 0;
    if (known != nullptr) {
        selected = known->second;
    } else {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, window, &attributes))
            return tr("XGetWindowAttributes() failed");
        selected = attributes.your_event_mask;
    }
    XSelectInput(display, window, selected | mask);
    if (known != nullptr)
        known->second = selected | mask;
    else if (roots != nullptr)
        roots->masks.emplace_back(window, selected | mask);
    return nullptr;
}

void windowRootsSelectNothingYet(Display* display) {
    RootSelections* roots = rootSelectionsOf(display);
    if (roots == nullptr)
        return;
    for (int screen = 0; screen < ScreenCount(display); screen++) {
        const Window root = RootWindow(display, screen);
        if (std::none_of(roots->masks.begin(), roots->masks.end(),
                         [root](const auto& each) { return each.first == root; }))
            roots->masks.emplace_back(root, 0);
    }
}

WindowOwner windowMakeInputOnly(Display* display, int x, int y, bool overrideRedirect,
                                long eventMask) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = overrideRedirect ? True : False;
    attributes.event_mask = eventMask;
    unsigned long mask = CWOverrideRedirect | (eventMask != 0 ? CWEventMask : 0);
    return WindowOwner(display, XCreateWindow(display, DefaultRootWindow(display), x, y, 1, 1, 0, 0,
                                              InputOnly, CopyFromParent, mask, &attributes));
}

void windowShow(Display* display, Window window) {
    XMapWindow(display, window);
    XFlush(display);
}

bool pointerOnRoot(Display* display, Window root, int* x, int* y) {
    Window pointerRoot = None, child = None;
    int windowX = 0, windowY = 0;
    unsigned mask = 0;
    return XQueryPointer(display, root, &pointerRoot, &child, x, y, &windowX, &windowY, &mask) !=
           False;
}

bool atomsIntern(Display* display, const char* const* names, int count, Atom* atoms) {
    // The X library takes the names as writable; it does not change them.
    return XInternAtoms(display, const_cast<char**>(names), count, False, atoms) != 0;
}

namespace {

// The answers of the questions taken on their way while another request is waited for.
struct OwnerAnswers {
    unsigned long first; // the request of the first question
    int count;           // questions answered on their way
    Window* owners;
};

Bool takeOwnerAnswer(Display* dpy, xReply* reply, char* buffer, int length, XPointer data) {
    auto* answers = reinterpret_cast<OwnerAnswers*>(data);
    const unsigned long request = dpy->last_request_read;
    if (request - answers->first >= static_cast<unsigned long>(answers->count))
        return False;
    // An error goes to the error handling as for any request; the owner stays None.
    if (reply->generic.type == X_Error)
        return False;
    xGetSelectionOwnerReply room;
    auto* owner = reinterpret_cast<xGetSelectionOwnerReply*>(
        _XGetAsyncReply(dpy, reinterpret_cast<char*>(&room), reply, buffer, length,
                        (SIZEOF(xGetSelectionOwnerReply) - SIZEOF(xReply)) >> 2, True));
    answers->owners[request - answers->first] = owner->owner;
    return True;
}

} // namespace

void selectionOwnersQuery(Display* dpy, const Atom* selections, int count, Window* owners) {
    for (int i = 0; i < count; i++)
        owners[i] = None;
    if (count <= 0)
        return;
    OwnerAnswers answers{0, count - 1, owners};
    _XAsyncHandler handler;
    LockDisplay(dpy);
    asyncHandlerPush(dpy, &handler, takeOwnerAnswer, &answers);
    for (int i = 0; i < count; i++) {
        xResourceReq* request;
        GetResReq(GetSelectionOwner, selections[i], request);
        (void)request;
        if (i == 0)
            answers.first = dpy->request;
    }
    xGetSelectionOwnerReply reply;
    if (_XReply(dpy, reinterpret_cast<xReply*>(&reply), 0, xTrue))
        owners[count - 1] = reply.owner;
    DeqAsyncHandler(dpy, &handler);
    UnlockDisplay(dpy);
    SyncHandle();
}

struct QueuedQuestions::Answers {
    Display* display = nullptr;
    bool waiting = false;    // the handler is on the display's list
    unsigned long first = 0; // the request of the first question
    std::vector<unsigned long> values;
    _XAsyncHandler handler{};
};

namespace {

// Takes the first word of each reply to the questions (an owner, an atom) as it comes.
Bool takeValue(Display* dpy, xReply* reply, char* buffer, int length, XPointer data) {
    auto* answers = reinterpret_cast<QueuedQuestions::Answers*>(data);
    const unsigned long request = dpy->last_request_read;
    if (request - answers->first >= answers->values.size())
        return False;
    // An error goes to the error handling as for any request; the value stays 0 (None).
    if (reply->generic.type == X_Error)
        return False;
    xGenericReply room;
    auto* generic = reinterpret_cast<xGenericReply*>(
        _XGetAsyncReply(dpy, reinterpret_cast<char*>(&room), reply, buffer, length, 0, True));
    answers->values[request - answers->first] = generic->data00;
    return True;
}

} // namespace

QueuedQuestions::QueuedQuestions() : answers_(std::make_unique<Answers>()) {}

QueuedQuestions::~QueuedQuestions() {
    values();
}

void QueuedQuestions::queue(Display* dpy, int count,
                            const std::function<void(Display*, int)>& make) {
    if (answers_->display != nullptr || dpy == nullptr || count <= 0)
        return;
    Answers& answers = *answers_;
    answers.display = dpy;
    answers.values.assign(static_cast<size_t>(count), 0);
    LockDisplay(dpy);
    // On the list before the requests: a request sent out while no handler waits (a request with
    // data goes out at once) would have its reply taken for nobody's.
    answers.first = dpy->request + 1;
    asyncHandlerPush(dpy, &answers.handler, takeValue, &answers);
    answers.waiting = true;
    for (int i = 0; i < count; i++)
        make(dpy, i);
    UnlockDisplay(dpy);
}

bool QueuedQuestions::asked() const {
    return answers_->display != nullptr;
}

void QueuedQuestions::forget() {
    Answers& answers = *answers_;
    if (!answers.waiting)
        return;
    LockDisplay(answers.display);
    DeqAsyncHandler(answers.display, &answers.handler);
    UnlockDisplay(answers.display);
    answers.waiting = false;
}

const std::vector<unsigned long>& QueuedQuestions::values() {
    Answers& answers = *answers_;
    if (answers.waiting) {
        // Any round trip reads through to the last answer.
        const unsigned long last = answers.first + answers.values.size() - 1;
        if (static_cast<long>(answers.display->last_request_read - last) < 0)
            XSync(answers.display, False);
        forget();
    }
    return answers.values;
}

void OwnersQuestion::ask(Display* display, const Atom* selections, int count) {
    queue(display, count, [selections](Display* dpy, int i) {
        xResourceReq* request;
        GetResReq(GetSelectionOwner, selections[i], request);
        (void)request;
    });
}

void AtomsQuestion::ask(Display* display, const char* const* names, int count, bool onlyIfExists) {
    queue(display, count, [names, onlyIfExists](Display* dpy, int i) {
        const auto length = static_cast<long>(strlen(names[i]));
        xInternAtomReq* request;
        GetReq(InternAtom, request);
        request->onlyIfExists = onlyIfExists ? xTrue : xFalse;
        request->nbytes = static_cast<CARD16>(length);
        request->length = static_cast<CARD16>(request->length + ((length + 3) >> 2));
        _XSend(dpy, names[i], length);
    });
}
