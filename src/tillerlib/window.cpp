// Small requests on windows, the pointer and atoms.
#include "tillerlib/window.h"

#include "runtime/textdomain.h"

// After the standard headers, whose names the X library's min and max macros would break.
#include "tillerlib/extrequest.h"

const char* windowAddEvents(Display* display, Window window, long mask) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return tr("XGetWindowAttributes() failed");
    XSelectInput(display, window, attributes.your_event_mask | mask);
    return nullptr;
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

struct OwnersQuestion::Answers {
    Display* display = nullptr;
    bool waiting = false; // the handler is on the display's list
    std::vector<Window> owners;
    OwnerAnswers taken{0, 0, nullptr};
    _XAsyncHandler handler{};
};

OwnersQuestion::OwnersQuestion() : answers_(std::make_unique<Answers>()) {}

OwnersQuestion::~OwnersQuestion() {
    owners();
}

void OwnersQuestion::ask(Display* dpy, const Atom* selections, int count) {
    if (answers_->display != nullptr || dpy == nullptr || count <= 0)
        return;
    Answers& answers = *answers_;
    answers.display = dpy;
    answers.owners.assign(static_cast<size_t>(count), None);
    answers.taken = OwnerAnswers{0, count, answers.owners.data()};
    LockDisplay(dpy);
    for (int i = 0; i < count; i++) {
        xResourceReq* request;
        GetResReq(GetSelectionOwner, selections[i], request);
        (void)request;
        if (i == 0)
            answers.taken.first = dpy->request;
    }
    asyncHandlerPush(dpy, &answers.handler, takeOwnerAnswer, &answers.taken);
    answers.waiting = true;
    UnlockDisplay(dpy);
}

bool OwnersQuestion::asked() const {
    return answers_->display != nullptr;
}

const std::vector<Window>& OwnersQuestion::owners() {
    Answers& answers = *answers_;
    if (answers.waiting) {
        // Any round trip reads through to the last answer.
        const unsigned long last = answers.taken.first + answers.owners.size() - 1;
        if (static_cast<long>(answers.display->last_request_read - last) < 0)
            XSync(answers.display, False);
        finish();
    }
    return answers.owners;
}

void OwnersQuestion::finish() {
    Answers& answers = *answers_;
    if (!answers.waiting)
        return;
    LockDisplay(answers.display);
    DeqAsyncHandler(answers.display, &answers.handler);
    UnlockDisplay(answers.display);
    answers.waiting = false;
}
