// The bound on what a connection of ours queues, against Xvfb with another client as the sender:
// events sent posing as the server's dropped and those sent by nature kept, the queue past its
// bound keeping only what must not be lost and nothing past the second, property events alike
// merged, and selection requests past the bound owed a refusal once each.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/casename.h"
#include "support/xtestsupport.h"
#include "xharness/xvfb.h"

#include "tillerlib/eventbound.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using testsupport::Connection;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_eventbound"));

// A bounded connection with a window of its own that selects property changes, and another
// client of the same server.
class EventBound : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ok()) << server_.error();
        ours_ = std::make_unique<Connection>(server_.displayName());
        theirs_ = std::make_unique<Connection>(server_.displayName());
        ASSERT_EQ(ours_->error, nullptr) << ours_->error;
        ASSERT_EQ(theirs_->error, nullptr) << theirs_->error;
        displayBoundEvents(ours());
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        window_ = XCreateWindow(ours(), DefaultRootWindow(ours()), 0, 0, 1, 1, 0, 0, InputOnly,
                                CopyFromParent, CWEventMask, &attributes);
        XSelectInput(ours(), DefaultRootWindow(ours()), PropertyChangeMask);
        XSync(ours(), False);
    }
    void TearDown() override {
        theirs_.reset();
        ours_.reset();
    }
    Display* ours() const { return ours_->display; }
    Display* theirs() const { return theirs_->display; }

    // The other client sends event to our window count times; done once ours has read them.
    void send(XEvent event, int count = 1) {
        event.xany.window = window_;
        for (int i = 0; i < count; i++)
            XSendEvent(theirs(), window_, False, 0, &event);
        XSync(theirs(), False);
        XSync(ours(), False);
    }
    // Our queue, read empty: the types in order.
    std::vector<int> queued() {
        std::vector<int> types;
        while (XQLength(ours()) > 0) {
            XEvent event;
            XNextEvent(ours(), &event);
            types.push_back(event.type);
        }
        return types;
    }
    // Property changes of the other client on window, each of property names[i % size].
    void changeProperties(Window window, const std::vector<Atom>& names, int count) {
        for (int i = 0; i < count; i++)
            XChangeProperty(theirs(), window, names[static_cast<size_t>(i) % names.size()],
                            XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>("x"), 1);
        XSync(theirs(), False);
        XSync(ours(), False);
    }
    Atom atom(const char* name) { return XInternAtom(theirs(), name, False); }

    xharness::XvfbServer server_;
    std::unique_ptr<Connection> ours_, theirs_;
    Window window_ = None;
};

// An event another client sends: the kind, how it is filled, and whether it is queued.
struct SentCase {
    const char* name;
    int type;
    std::function<void(XEvent*, Display*)> fill;
    bool queued;
};

void PrintTo(const SentCase& c, std::ostream* os) {
    *os << c.name;
}

const SentCase SENT_CASES[] = {
    {"a root's new size", ConfigureNotify,
     [](XEvent* e, Display* d) {
         e->xconfigure.event = e->xconfigure.window = DefaultRootWindow(d);
         e->xconfigure.width = 5000;
         e->xconfigure.height = 768;
     },
     false},
    {"motion", MotionNotify, [](XEvent* e, Display*) { e->xmotion.x_root = 10; }, false},
    {"a key", KeyPress, [](XEvent* e, Display*) { e->xkey.keycode = 38; }, false},
    {"a grab's leave", LeaveNotify, [](XEvent* e, Display*) { e->xcrossing.mode = NotifyGrab; },
     false},
    {"a focus change", FocusOut, [](XEvent* e, Display*) { e->xfocus.mode = NotifyNormal; }, false},
    {"a keyboard mapping", MappingNotify,
     [](XEvent* e, Display*) { e->xmapping.request = MappingKeyboard; }, false},
    {"a new property value", PropertyNotify,
     [](XEvent* e, Display*) { e->xproperty.state = PropertyNewValue; }, false},
    {"a property deleted", PropertyNotify,
     [](XEvent* e, Display*) { e->xproperty.state = PropertyDelete; }, false},
    {"an announcement in property form", PropertyNotify,
     [](XEvent* e, Display*) { e->xproperty.state = 28; }, true},
    {"a client message", ClientMessage, [](XEvent* e, Display*) { e->xclient.format = 32; }, true},
    {"a selection request", SelectionRequest,
     [](XEvent* e, Display*) { e->xselectionrequest.selection = XA_PRIMARY; }, true},
    {"a selection answer", SelectionNotify,
     [](XEvent* e, Display*) { e->xselection.selection = XA_PRIMARY; }, true},
    {"a selection clear", SelectionClear,
     [](XEvent* e, Display*) { e->xselectionclear.selection = XA_PRIMARY; }, true},
};

class SentEvents : public EventBound, public ::testing::WithParamInterface<SentCase> {};

// Only what clients send by nature is believed: every other kind, sent, never reaches the queue,
// and none of it counts as a flood.
TEST_P(SentEvents, OnlyThoseOfKindsClientsSendByNatureAreQueued) {
    const SentCase& c = GetParam();
    XEvent event{};
    event.type = c.type;
    c.fill(&event, theirs());
    send(event);
    EXPECT_EQ(queued(), c.queued ? std::vector<int>{c.type} : std::vector<int>{});
    EXPECT_EQ(displayEventsDropped(ours()), 0u);
}

INSTANTIATE_TEST_SUITE_P(EventBound, SentEvents, ::testing::ValuesIn(SENT_CASES),
                         testsupport::caseNames(SENT_CASES,
                                                [](const SentCase& c) { return c.name; }));

// Client messages without end: past the bound each is dropped as it is read and counted, a
// property change of our window still queues and one of the root does not; one to the awaited
// window gets in whatever the bound; read, the queue takes them again.
TEST_F(EventBound, PastTheBoundOnlyWhatMustNotBeLostQueues) {
    constexpr int EXTRA = 1000;
    XEvent message{};
    message.type = ClientMessage;
    message.xclient.message_type = XA_POINT;
    message.xclient.format = 32;
    send(message, DISPLAY_EVENTS_QUEUED + EXTRA);
    changeProperties(window_, {XA_WM_NAME}, 1);
    changeProperties(DefaultRootWindow(theirs()), {XA_WM_NAME}, 1);
    displayAwaitClientMessages(ours(), window_);
    send(message, 1);
    displayAwaitClientMessages(ours(), None);
    EXPECT_EQ(displayEventsDropped(ours()), static_cast<unsigned long>(EXTRA + 1));
    const std::vector<int> types = queued();
    ASSERT_EQ(types.size(), static_cast<size_t>(DISPLAY_EVENTS_QUEUED + 2));
    EXPECT_EQ(types[DISPLAY_EVENTS_QUEUED], PropertyNotify);
    EXPECT_EQ(types[DISPLAY_EVENTS_QUEUED + 1], ClientMessage) << "the awaited one";

    send(message, 10);
    EXPECT_EQ(queued().size(), 10u);
    EXPECT_EQ(displayEventsDropped(ours()), static_cast<unsigned long>(EXTRA + 1));
    EXPECT_EQ(displayEventsDropped(theirs()), 0u) << "a connection without the bound";
}

// Changes of our window's properties, which must not be lost, fill the queue up to the second
// bound and no further: of the changes past it, one in two is dropped, and the other, like the
// one queued last, merged into it.
TEST_F(EventBound, PastTheSecondBoundNothingQueues) {
    const std::vector<Atom> names{atom("VB_TEST_A"), atom("VB_TEST_B")};
    changeProperties(window_, names, DISPLAY_EVENTS_QUEUED_MOST + 100);
    EXPECT_EQ(XQLength(ours()), DISPLAY_EVENTS_QUEUED_MOST);
    EXPECT_EQ(displayEventsDropped(ours()), 50u);
}

// A property changed again and again in a row is one event in the queue; changes of two
// properties by turns are every one of them.
TEST_F(EventBound, PropertyEventsLikeTheLastAreMerged) {
    changeProperties(window_, {atom("VB_TEST_A")}, 500);
    EXPECT_EQ(queued().size(), 1u);
    changeProperties(window_, {atom("VB_TEST_A"), atom("VB_TEST_B")}, 500);
    EXPECT_EQ(queued().size(), 500u);
    EXPECT_EQ(displayEventsDropped(ours()), 0u);
}

// Selection requests past the bound are owed a refusal: the same request once however often it
// came, distinct ones each, up to DISPLAY_REFUSALS_OWED of them.
TEST_F(EventBound, SelectionRequestsPastTheBoundAreOwedARefusalEachAlikeOnce) {
    XEvent message{};
    message.type = ClientMessage;
    message.xclient.format = 32;
    send(message, DISPLAY_EVENTS_QUEUED);
    XEvent request{};
    request.type = SelectionRequest;
    request.xselectionrequest.selection = XA_PRIMARY;
    request.xselectionrequest.target = XA_STRING;
    request.xselectionrequest.requestor = 0x123456;
    for (int i = 0; i < 3; i++) {
        request.xselectionrequest.property = atom("VB_TEST_A");
        send(request, 100);
        request.xselectionrequest.property = atom("VB_TEST_B");
        send(request, 1);
    }
    for (unsigned long i = 0; i < DISPLAY_REFUSALS_OWED + 10; i++) {
        request.xselectionrequest.property = None;
        request.xselectionrequest.time = i + 1;
        XSendEvent(theirs(), window_, False, 0, &request);
    }
    XSync(theirs(), False);
    XSync(ours(), False);
    EXPECT_EQ(XQLength(ours()), DISPLAY_EVENTS_QUEUED);

    const std::vector<XSelectionRequestEvent> owed = displayTakeOwedRefusals(ours());
    ASSERT_EQ(owed.size(), DISPLAY_REFUSALS_OWED);
    EXPECT_EQ(owed[0].property, atom("VB_TEST_A"));
    EXPECT_EQ(owed[1].property, atom("VB_TEST_B"));
    EXPECT_EQ(owed[2].time, 1u);
    for (const XSelectionRequestEvent& each : owed) {
        EXPECT_EQ(each.requestor, 0x123456u);
        EXPECT_EQ(each.target, XA_STRING);
    }
    EXPECT_TRUE(displayTakeOwedRefusals(ours()).empty()) << "taken";
}

} // namespace
