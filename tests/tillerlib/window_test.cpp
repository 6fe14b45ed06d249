// Small requests on windows on Xvfb, seen by a second client: events added to what a window
// selects, the input-only windows of a controller, the pointer's place on a root and atoms by
// name.
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tillerlib/window.h"

#include "tillerlib/display.h"

#include "support/xtestsupport.h"

#include <X11/Xatom.h>

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_window"));

class Windows : public testsupport::XvfbClientsTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startServer(
            xharness::XvfbOptions().withScreen(1280, 1024, 24).withScreen(800, 600, 24)));
    }

    // The events the clients of the window select, as the other client reads them.
    long selectedOf(Window window) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(o_, window, &attributes))
            return -1;
        return attributes.all_event_masks;
    }
};

TEST_F(Windows, EventsAreAddedToWhatTheWindowSelectsAlready) {
    Window root = DefaultRootWindow(d_);
    XSelectInput(d_, root, StructureNotifyMask);
    ASSERT_EQ(windowAddEvents(d_, root, PropertyChangeMask), nullptr);
    XSync(d_, False);
    EXPECT_EQ(selectedOf(root) & (StructureNotifyMask | PropertyChangeMask),
              StructureNotifyMask | PropertyChangeMask)
        << "the mask selected before is kept";
    // Added again on the root: both added masks stay, with the one selected before.
    ASSERT_EQ(windowAddEvents(d_, root, EnterWindowMask), nullptr);
    XSync(d_, False);
    const long all = StructureNotifyMask | PropertyChangeMask | EnterWindowMask;
    EXPECT_EQ(selectedOf(root) & all, all);

    XErrorTrap trap(d_);
    EXPECT_STREQ(windowAddEvents(d_, 0x7ffffff, PropertyChangeMask).get(),
                 "XGetWindowAttributes() failed");
    EXPECT_TRUE(trap.end()) << "a window that is not there";
}

// A connection just opened selects nothing on its roots: added there, the events are selected
// without a question first, and the roots' later additions keep the earlier ones.
TEST_F(Windows, AFreshConnectionAddsEventsOnItsRootsWithoutAsking) {
    windowRootsSelectNothingYet(d_);
    for (int screen = 0; screen < ScreenCount(d_); screen++) {
        const Window root = RootWindow(d_, screen);
        const unsigned long before = NextRequest(d_);
        ASSERT_EQ(windowAddEvents(d_, root, StructureNotifyMask), nullptr);
        EXPECT_EQ(NextRequest(d_) - before, 1u) << "only the selection itself, screen " << screen;
        ASSERT_EQ(windowAddEvents(d_, root, PropertyChangeMask), nullptr);
        XSync(d_, False);
        EXPECT_EQ(selectedOf(root) & (StructureNotifyMask | PropertyChangeMask),
                  StructureNotifyMask | PropertyChangeMask)
            << "screen " << screen;
        XChangeProperty(o_, root, XA_CUT_BUFFER0, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>("x"), 1);
        XSync(o_, False);
        // The event was queued for d_ before the server answered o_, ahead of d_'s answer.
        XSync(d_, False);
        XEvent event;
        EXPECT_TRUE(XCheckTypedWindowEvent(d_, root, PropertyNotify, &event))
            << "the client's own selection brings the property's change, screen " << screen;
    }
}

TEST_F(Windows, InputOnlyWindowsAreMadeAsAskedAndShown) {
    struct Case {
        const char* name;
        int x, y;
        bool overrideRedirect;
        long eventMask;
    };
    const Case cases[] = {
        {"owner window", 0, 0, false, 0},
        {"focus window", -1, -1, true, KeyPressMask | FocusChangeMask},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowOwner window = windowMakeInputOnly(d_, c.x, c.y, c.overrideRedirect, c.eventMask);
        ASSERT_TRUE(window);
        windowShow(d_, window.get());
        EXPECT_FALSE(displayHasOutput(d_)) << "flushed";
        XSync(d_, False);
        XWindowAttributes attributes;
        ASSERT_TRUE(XGetWindowAttributes(o_, window.get(), &attributes));
        EXPECT_EQ(attributes.c_class, InputOnly);
        EXPECT_EQ(attributes.root, DefaultRootWindow(o_));
        EXPECT_EQ(attributes.x, c.x);
        EXPECT_EQ(attributes.y, c.y);
        EXPECT_EQ(attributes.width, 1);
        EXPECT_EQ(attributes.height, 1);
        EXPECT_EQ(attributes.override_redirect, c.overrideRedirect ? True : False);
        EXPECT_EQ(attributes.all_event_masks, c.eventMask);
        EXPECT_EQ(attributes.map_state, IsViewable);
    }
}

TEST_F(Windows, ThePointerIsReadOnItsRootOrElsewhere) {
    XWarpPointer(o_, None, RootWindow(o_, 1), 0, 0, 0, 0, 123, 45);
    XSync(o_, False);
    int x = -1, y = -1;
    EXPECT_TRUE(pointerOnRoot(d_, RootWindow(d_, 1), &x, &y));
    EXPECT_EQ(x, 123);
    EXPECT_EQ(y, 45);
    x = y = -1;
    EXPECT_FALSE(pointerOnRoot(d_, RootWindow(d_, 0), &x, &y)) << "on another screen";
    EXPECT_EQ(x, 123);
    EXPECT_EQ(y, 45);
}

TEST_F(Windows, AtomsAreInternedInOrder) {
    const char* const names[] = {"_VB_TEST_ATOM_ONE", "_VB_TEST_ATOM_TWO", "STRING"};
    Atom atoms[3] = {};
    ASSERT_TRUE(atomsIntern(d_, names, 3, atoms));
    for (int i = 0; i < 3; i++) {
        char* name = XGetAtomName(o_, atoms[i]);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::string(name), names[i]);
        XFree(name);
    }
    EXPECT_EQ(atoms[2], XA_STRING);
}

// Owners asked together, as another client set them, each in its place; a selection that is no
// atom answers with an error and no owner, the others still answered; the connection answers in
// order after it.
TEST_F(Windows, SelectionOwnersAreAskedTogetherEachInItsPlace) {
    const Atom clipboard = XInternAtom(o_, "CLIPBOARD", False);
    Window owner = XCreateSimpleWindow(o_, DefaultRootWindow(o_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(o_, XA_PRIMARY, owner, CurrentTime);
    XSetSelectionOwner(o_, clipboard, owner, CurrentTime);
    XSync(o_, False);
    struct Case {
        const char* name;
        std::vector<Atom> selections;
        std::vector<Window> owners;
    };
    const Case cases[] = {
        {"three", {XA_PRIMARY, XA_SECONDARY, clipboard}, {owner, None, owner}},
        {"one", {clipboard}, {owner}},
        {"none", {}, {}},
        {"the last unowned", {clipboard, XA_PRIMARY, XA_SECONDARY}, {owner, owner, None}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Window> owners(c.selections.size() + 1, 1);
        selectionOwnersQuery(d_, c.selections.data(), static_cast<int>(c.selections.size()),
                             owners.data());
        owners.pop_back();
        EXPECT_EQ(owners, c.owners);
    }
    {
        XErrorTrap trap(d_);
        const Atom selections[] = {XA_PRIMARY, 0x7fffff, clipboard};
        Window owners[3] = {1, 1, 1};
        selectionOwnersQuery(d_, selections, 3, owners);
        EXPECT_TRUE(trap.end()) << "an atom that is not there";
        EXPECT_EQ(owners[0], owner);
        EXPECT_EQ(owners[1], None);
        EXPECT_EQ(owners[2], owner);
    }
    EXPECT_EQ(XGetSelectionOwner(d_, XA_PRIMARY), owner);
    EXPECT_EQ(XGetSelectionOwner(d_, XA_SECONDARY), None);
}

// Owners asked without waiting: answered by a round trip made meanwhile (its own answer intact),
// or waited for when none came; a question dropped unread leaves the connection answering in
// order.
TEST_F(Windows, AnOwnersQuestionIsAnsweredByTheNextRoundTrip) {
    Window owner = XCreateSimpleWindow(o_, DefaultRootWindow(o_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(o_, XA_SECONDARY, owner, CurrentTime);
    XSync(o_, False);
    const Atom selections[] = {XA_PRIMARY, XA_SECONDARY};
    const std::vector<Window> expected = {None, owner};
    for (const bool roundTripBefore : {true, false}) {
        SCOPED_TRACE(roundTripBefore ? "a round trip meanwhile" : "none meanwhile");
        OwnersQuestion question;
        EXPECT_FALSE(question.asked());
        question.ask(d_, selections, 2);
        EXPECT_TRUE(question.asked());
        if (roundTripBefore) {
            EXPECT_EQ(XGetSelectionOwner(d_, XA_SECONDARY), owner) << "the round trip's own";
        }
        EXPECT_EQ(question.owners(), expected);
    }
    {
        OwnersQuestion dropped;
        dropped.ask(d_, selections, 2);
    }
    EXPECT_EQ(XGetSelectionOwner(d_, XA_SECONDARY), owner);
    OwnersQuestion unasked;
    EXPECT_TRUE(unasked.owners().empty());
}

// Atoms asked without waiting, made where missing or only looked up, each in its place; the
// X library's own interning agrees.
TEST_F(Windows, AnAtomsQuestionIsAnsweredByTheNextRoundTrip) {
    const char* const names[] = {"VB_TEST_QUEUED_A", "STRING", "VB_TEST_QUEUED_B"};
    const char* const lookedUp[] = {"VB_TEST_QUEUED_NONE", "VB_TEST_QUEUED_A"};
    AtomsQuestion made;
    made.ask(d_, names, 3, false);
    AtomsQuestion existing;
    existing.ask(d_, lookedUp, 2, true);
    XSync(d_, False);
    const std::vector<Atom> atoms = made.atoms();
    ASSERT_EQ(atoms.size(), 3u);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(atoms[i], XInternAtom(o_, names[i], True)) << names[i];
    EXPECT_EQ(atoms[1], XA_STRING);
    EXPECT_EQ(existing.atoms(), (std::vector<Atom>{None, atoms[0]}));
}

} // namespace
