// The event handlers of a running configuration on real Xvfb servers, driven through the main
// loop and seen from other clients: relative master motion moving the remote pointer by as much,
// the master re-centred past the anchor band without the remote moving back, keys replayed by
// keysym at a focused window of the remote and at none of the master, failed keys warned about,
// clicks replayed, the first click on a telepointer taking input without being replayed, the
// shared focus following another window, text copied on the remote pasted on the master after
// control came home, requests of ours refused at once when nothing can answer them, and the
// registration on master and other servers.
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "mainloop.h"
#include "remotefixture.h"
#include "servertest.h"
#include "support/casename.h"
#include "support/child.h"

#include "controller/controlhandlers.h"
#include "controller/grabwatch.h"
#include "controller/handlers.h"
#include "controller/hotkeys.h"
#include "controller/keyboard.h"
#include "controller/lock.h"
#include "controller/program.h"
#include "controller/screenruntime.h"
#include "controller/server.h"
#include "controller/switch.h"
#include "framework/events.h"
#include "framework/selsync.h"
#include "tillerlib/eventbound.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_handlers"));

using mainloop::loopUntil;

// Whether client o can grab the key combination on its default root.
bool canGrab(Display* o, unsigned keycode, unsigned modifiers) {
    return servertest::canGrab(o, DefaultRootWindow(o), keycode, modifiers);
}

// Whether client o can grab the keyboard (it lets go at once).
bool keyboardFree(Display* o) {
    const bool free = XGrabKeyboard(o, DefaultRootWindow(o), False, GrabModeAsync, GrabModeAsync,
                                    CurrentTime) == GrabSuccess;
    XUngrabKeyboard(o, CurrentTime);
    XSync(o, False);
    return free;
}

// Whether the handler is registered for the type on the server.
bool registered(const ServerConfig* server, int type, EventCallback callback) {
    for (const EventHandlerType* node = server->run.eventHandlers; node != nullptr;
         node = node->next) {
        if (node->type != type)
            continue;
        for (const EventHandler* handler = node->handlers; handler != nullptr;
             handler = handler->next)
            if (handler->callback == callback)
                return true;
    }
    return false;
}

int handlerCount(const ServerConfig* server) {
    int count = 0;
    for (const EventHandlerType* node = server->run.eventHandlers; node != nullptr;
         node = node->next)
        for (const EventHandler* handler = node->handlers; handler != nullptr;
             handler = handler->next)
            count++;
    return count;
}

int controlHandlerCount(const ServerConfig* server) {
    int count = 0;
    for (const ControlHandler* handler = server->run.controlHandlers; handler != nullptr;
         handler = handler->next)
        count++;
    return count;
}

// Whether the watch for other clients' grabs is on the main loop.
bool grabWatchPending() {
    for (const EventSource* source = guiSourceListHead(); source != nullptr; source = source->next)
        if (source->kind == EVENT_SOURCE_TIMEOUT && source->timeoutCallback == grabWatchOnTimer)
            return true;
    return false;
}

class Handlers : public remotefixture::ControlOnRemote {};

TEST_F(Handlers, RelativeMasterMotionMovesTheRemotePointerByAsMuch) {
    ASSERT_NO_FATAL_FAILURE(start(INPUT_MODE_ON_ENTER));
    int middleX = 0, middleY = 0;
    masterMiddle(&middleX, &middleY);
    ASSERT_TRUE(loopUntil([&] { return pointerAt(0, middleX, middleY); }))
        << "the master pointer waits in the middle";
    xharness::PointerState start = pointer(1);

    struct Step {
        int dx, dy;
    };
    // Inside the anchor band throughout: the master pointer keeps its place after each move.
    const Step steps[] = {{50, 20}, {-30, 45}, {-20, -65}};
    int x = start.x, y = start.y, masterX = middleX, masterY = middleY;
    for (const Step& step : steps) {
        moveBy(step.dx, step.dy);
        x += step.dx;
        y += step.dy;
        masterX += step.dx;
        masterY += step.dy;
        EXPECT_TRUE(loopUntil([&] { return pointerAt(1, x, y); }))
            << "by " << step.dx << "," << step.dy << ": S at " << pointer(1).x << ","
            << pointer(1).y << ", expected " << x << "," << y;
        EXPECT_TRUE(pointerAt(0, masterX, masterY)) << "no re-centring inside the band";
        EXPECT_EQ(config_.c.anchorX, masterX);
        EXPECT_EQ(config_.c.anchorY, masterY);
    }
    int storedX = 0, storedY = 0;
    screenStoredPosition(screen(1), &storedX, &storedY);
    EXPECT_EQ(storedX, x);
    EXPECT_EQ(storedY, y);
}

TEST_F(Handlers, MotionPastTheAnchorBandReCentresTheMasterWithoutMovingTheRemoteTwice) {
    ASSERT_NO_FATAL_FAILURE(start(INPUT_MODE_ON_ENTER));
    int middleX = 0, middleY = 0;
    masterMiddle(&middleX, &middleY);
    ASSERT_TRUE(loopUntil([&] { return pointerAt(0, middleX, middleY); }));
    xharness::PointerState start = pointer(1);
    // Past five sixths of the head's width.
    const int far = static_cast<int>(screen(0)->runtime->width) * 5 / 6 - middleX + 10;

    moveBy(far, 0);
    EXPECT_TRUE(loopUntil([&] { return pointerAt(1, start.x + far, start.y); }))
        << "S at " << pointer(1).x << ", expected " << start.x + far;
    EXPECT_TRUE(loopUntil([&] { return pointerAt(0, middleX, middleY); }))
        << "the master is put back in the middle";
    EXPECT_EQ(config_.c.anchorX, middleX);
    EXPECT_EQ(config_.c.anchorY, middleY);
    // Had the warp's own motion been taken for the user's, S would have gone back by as much.
    ASSERT_TRUE(loopUntilCalm());
    EXPECT_TRUE(pointerAt(1, start.x + far, start.y))
        << "S at " << pointer(1).x << " after the re-centring";

    moveBy(10, 5);
    EXPECT_TRUE(loopUntil([&] { return pointerAt(1, start.x + far + 10, start.y + 5); }))
        << "S at " << pointer(1).x << "," << pointer(1).y << " after the next move";
}

// The heads of the master change while control is away (another client sets a RandR monitor,
// which Xinerama reports): the next motion re-centres in the head as it is now.
TEST_F(Handlers, AHeadLayoutChangedWhileAwayIsUsedByTheNextMotion) {
    ASSERT_NO_FATAL_FAILURE(start(INPUT_MODE_ON_ENTER));
    screen(0)->usePhysicalHeads = 1;
    ASSERT_TRUE(serverXineramaActive(master())) << "the server reports no heads";
    int middleX = 0, middleY = 0;
    masterMiddle(&middleX, &middleY);
    ASSERT_TRUE(loopUntil([&] { return pointerAt(0, middleX, middleY); }));
    // The heads as they are: one over the whole screen, the pointer well inside it.
    moveBy(10, 0);
    ASSERT_TRUE(loopUntil([&] { return pointerAt(0, middleX + 10, middleY); }))
        << "no re-centring in the middle of the whole screen";

    // One head: the right half. The pointer is now near its left border.
    const int width = static_cast<int>(screen(0)->runtime->width);
    const int height = static_cast<int>(screen(0)->runtime->height);
    ASSERT_TRUE(xharness::setSingleMonitor(observer(0), width / 2, 0, width - width / 2, height));
    moveBy(10, 0);
    const int headMiddle = width / 2 + (width - width / 2) / 2;
    EXPECT_TRUE(loopUntil([&] { return pointerAt(0, headMiddle, height / 2); }))
        << "the master at " << pointer(0).x << "," << pointer(0).y << ", expected " << headMiddle
        << "," << height / 2;
    EXPECT_EQ(config_.c.anchorX, headMiddle);
}

struct CompressionCase {
    const char* name;
    int compression;
    int moves; // positions S passes through for a burst of five master motions
};

class Compression : public Handlers, public ::testing::WithParamInterface<CompressionCase> {};

TEST_P(Compression, ABurstOfMasterMotionMovesTheRemoteOnceWhenOn) {
    ASSERT_NO_FATAL_FAILURE(start(INPUT_MODE_ON_ENTER));
    servers_[1]->motionCompression = GetParam().compression;
    xharness::EventRecorder onRemote(name(1), 0, false);
    ASSERT_TRUE(onRemote.ok());
    ASSERT_TRUE(loopUntilCalm());
    onRemote.sync();
    const size_t before = onRemote.events().size();
    xharness::PointerState start = pointer(1);

    // Queued on our connection before the loop reads any of them: one batch.
    for (int i = 0; i < 5; i++)
        XTestFakeRelativeMotionEvent(observer(0), 3, 2, 0);
    XSync(observer(0), False);
    EXPECT_TRUE(loopUntil([&] { return pointerAt(1, start.x + 15, start.y + 10); }))
        << "S at " << pointer(1).x << "," << pointer(1).y;
    // Nothing more of the burst is on its way.
    ASSERT_TRUE(loopUntilCalm());
    onRemote.sync();
    // The positions S went through (a screen-saver wake's null warp repeats one).
    int moves = 0;
    int lastX = start.x, lastY = start.y;
    for (size_t i = before; i < onRemote.events().size(); i++) {
        const xharness::RecordedEvent& event = onRemote.events()[i];
        if (event.type != MotionNotify || (event.rootX == lastX && event.rootY == lastY))
            continue;
        moves++;
        lastX = event.rootX;
        lastY = event.rootY;
    }
    EXPECT_EQ(moves, GetParam().moves);
}

INSTANTIATE_TEST_SUITE_P(Handlers, Compression,
                         ::testing::Values(CompressionCase{"Off", 0, 5},
                                           CompressionCase{"On", 1, 1}),
                         [](const ::testing::TestParamInfo<CompressionCase>& info) {
                             return std::string(info.param.name);
                         });

// Another client takes the master's pointer while control is on S: a grab on the root, on a
// window of its own (the pointer leaves our input window for either), or on our input window
// itself (no crossing at all), a key of the user's held on S or not; or it takes the keyboard
// once our grab of it went (our focus window unmapped).
enum class GrabOn { ROOT, OWN_WINDOW, INPUT_WINDOW, KEYBOARD };

struct ForeignGrabCase {
    const char* name;
    GrabOn on;
    bool keyHeld;
};

// Printed by its name, so that the test's listed name stays the same from build to build.
void PrintTo(const ForeignGrabCase& c, std::ostream* os) {
    *os << c.name;
}

class ForeignGrab : public Handlers, public ::testing::WithParamInterface<ForeignGrabCase> {};

// Control comes home, to the middle of the master: the master's pointer and keyboard are no
// longer ours (another client may grab the keyboard, our input window is gone), what we held on
// S is let go, S's input claim is given back, and the homecoming is warned about once.
TEST_P(ForeignGrab, BringsControlHome) {
    const ForeignGrabCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(INPUT_MODE_ON_ENTER));
    testsupport::LogRecorder log;
    if (c.keyHeld) {
        ASSERT_NO_FATAL_FAILURE(key(XK_Shift_L, true));
        const KeyCode shift = XKeysymToKeycode(observer(1), XK_Shift_L);
        ASSERT_TRUE(loopUntil([&] { return observers_[1]->isKeyDown(shift); }));
    }
    ASSERT_FALSE(keyboardFree(observer(0)));

    xharness::DisplayPtr grabber = xharness::openDisplay(name(0));
    ASSERT_TRUE(grabber);
    Display* g = grabber.get();
    Window grabWindow = DefaultRootWindow(g);
    if (c.on == GrabOn::OWN_WINDOW) {
        grabWindow = XCreateSimpleWindow(g, DefaultRootWindow(g), 10, 10, 100, 100, 0, 0, 0);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        XChangeWindowAttributes(g, grabWindow, CWOverrideRedirect, &attributes);
        XMapRaised(g, grabWindow);
        XSync(g, False);
    } else if (c.on == GrabOn::INPUT_WINDOW) {
        grabWindow = screen(0)->runtime->inputWindow.get();
    }
    if (c.on == GrabOn::KEYBOARD) {
        XUnmapWindow(g, master()->run.connection->focusWindow.get());
        XSync(g, False);
        ASSERT_EQ(XGrabKeyboard(g, DefaultRootWindow(g), False, GrabModeAsync, GrabModeAsync,
                                CurrentTime),
                  GrabSuccess);
    } else {
        ASSERT_EQ(XGrabPointer(g, grabWindow, False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                               None, None, CurrentTime),
                  GrabSuccess);
    }
    XSync(g, False);

    EXPECT_TRUE(loopUntil([&] { return config_.c.currentScreen == screen(0); }))
        << "control stays on S";
    settle();
    int middleX = 0, middleY = 0;
    masterMiddle(&middleX, &middleY);
    EXPECT_TRUE(pointerAt(0, middleX, middleY));
    EXPECT_EQ(keyboardFree(observer(0)), c.on != GrabOn::KEYBOARD);
    XWindowAttributes inputWindow{};
    ASSERT_TRUE(
        XGetWindowAttributes(observer(0), screen(0)->runtime->inputWindow.get(), &inputWindow));
    EXPECT_NE(inputWindow.map_state, IsViewable);
    EXPECT_EQ(observers_[1]->keysDown(), std::vector<unsigned>{}) << "a key left down on S";
    EXPECT_FALSE(inputClaimOurs(1));
    const std::string warned = "Control came back to '" + std::string(master()->displayName) +
                               "': another client grabbed its " +
                               (c.on == GrabOn::KEYBOARD ? "keyboard" : "pointer");
    const std::vector<std::string> messages = testsupport::loggedMessages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), warned), 1);
    EXPECT_FALSE(grabWatchPending()) << "nothing watches with control home";

    XUngrabPointer(g, CurrentTime);
    XUngrabKeyboard(g, CurrentTime);
    XSync(g, False);
    if (c.keyHeld) {
        ASSERT_NO_FATAL_FAILURE(key(XK_Shift_L, false));
    }
    ASSERT_TRUE(loopUntilCalm());
}

const ForeignGrabCase FOREIGN_GRAB_CASES[] = {
    {"pointer on the root", GrabOn::ROOT, false},
    {"pointer on its own window with a key held", GrabOn::OWN_WINDOW, true},
    {"pointer on our input window", GrabOn::INPUT_WINDOW, false},
    {"pointer on our input window with a key held", GrabOn::INPUT_WINDOW, true},
    {"keyboard once ours went", GrabOn::KEYBOARD, false},
};

INSTANTIATE_TEST_SUITE_P(Handlers, ForeignGrab, ::testing::ValuesIn(FOREIGN_GRAB_CASES),
                         testsupport::caseNames(FOREIGN_GRAB_CASES,
                                                [](const ForeignGrabCase& c) { return c.name; }));

// The watch for other clients' grabs runs only while control is away, and its own trial grabs
// never bring control home: control stays on S over many of them, the user's motion still
// reaching it, and once home nothing of the watch is left on the main loop.
TEST_F(Handlers, TheGrabWatchRunsOnlyWhileControlIsAwayAndNeverTakesItsOwnTrialsForAGrab) {
    ASSERT_NO_FATAL_FAILURE(start(INPUT_MODE_ON_ENTER));
    EXPECT_TRUE(grabWatchPending());
    mainloop::loopFor(static_cast<int>(8 * GRAB_WATCH_INTERVAL_MS));
    EXPECT_EQ(config_.c.currentScreen, screen(1));
    const xharness::PointerState before = pointer(1);
    moveBy(20, 0);
    EXPECT_TRUE(loopUntil([&] { return pointerAt(1, before.x + 20, before.y); }));
    EXPECT_FALSE(keyboardFree(observer(0))) << "the keyboard grab is still ours";

    ASSERT_EQ(screenSwitch(screen(1), 3, 300, screen(0), 1000, 300, DIRECTION_WEST), nullptr);
    EXPECT_FALSE(grabWatchPending());
}

// An event another client sends a window of the program's, posing as the server's own: where
// it goes (the root of M or S, the master's input window or its focus window) and what it says.
enum class SentTo { ROOT, INPUT_WINDOW, FOCUS_WINDOW };

struct ForgedCase {
    const char* name;
    size_t server;
    SentTo to;
    long mask; // of the send
    int type;
    std::function<void(XEvent*, Window)> fill;
};

void PrintTo(const ForgedCase& c, std::ostream* os) {
    *os << c.name;
}

const ForgedCase FORGED_CASES[] = {
    {"the master's root grown", 0, SentTo::ROOT, StructureNotifyMask, ConfigureNotify,
     [](XEvent* e, Window w) {
         e->xconfigure.event = e->xconfigure.window = w;
         e->xconfigure.width = 5000;
         e->xconfigure.height = 768;
     }},
    {"the master's root shrunk", 0, SentTo::ROOT, StructureNotifyMask, ConfigureNotify,
     [](XEvent* e, Window w) {
         e->xconfigure.event = e->xconfigure.window = w;
         e->xconfigure.width = 500;
         e->xconfigure.height = 768;
     }},
    {"the remote root shrunk", 1, SentTo::ROOT, StructureNotifyMask, ConfigureNotify,
     [](XEvent* e, Window w) {
         e->xconfigure.event = e->xconfigure.window = w;
         e->xconfigure.width = 300;
         e->xconfigure.height = 768;
     }},
    {"a grab leaving the input window", 0, SentTo::INPUT_WINDOW, 0, LeaveNotify,
     [](XEvent* e, Window w) {
         e->xcrossing.window = w;
         e->xcrossing.mode = NotifyGrab;
     }},
    {"motion on the input window", 0, SentTo::INPUT_WINDOW, 0, MotionNotify,
     [](XEvent* e, Window w) {
         e->xmotion.window = w;
         e->xmotion.x_root = e->xmotion.y_root = 5;
     }},
    {"a button on the input window", 0, SentTo::INPUT_WINDOW, 0, ButtonPress,
     [](XEvent* e, Window w) {
         e->xbutton.window = w;
         e->xbutton.button = 1;
     }},
    {"a key at the master's focus window", 0, SentTo::FOCUS_WINDOW, 0, KeyPress,
     [](XEvent* e, Window w) {
         e->xkey.window = w;
         e->xkey.keycode = 38;
     }},
};

class ForgedEvent : public Handlers, public ::testing::WithParamInterface<ForgedCase> {};

// What another client sent changes nothing the program believes: the screens keep their sizes,
// control stays on S with its pointer where it was and nothing pressed there, and the master's
// motion still moves S's pointer by as much, across where a forged size would have boxed it in.
TEST_P(ForgedEvent, ChangesNothingTheProgramBelieves) {
    const ForgedCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(INPUT_MODE_ON_ENTER));
    testsupport::LogRecorder log;
    const unsigned widths[] = {screen(0)->runtime->width, screen(1)->runtime->width};
    const xharness::PointerState before = pointer(1);

    xharness::DisplayPtr sender = xharness::openDisplay(name(c.server));
    ASSERT_TRUE(sender);
    Display* d = sender.get();
    Window window = DefaultRootWindow(d);
    if (c.to == SentTo::INPUT_WINDOW)
        window = screen(0)->runtime->inputWindow.get();
    else if (c.to == SentTo::FOCUS_WINDOW)
        window = servers_.at(c.server)->run.connection->focusWindow.get();
    XEvent event{};
    event.type = c.type;
    c.fill(&event, window);
    for (int i = 0; i < 3; i++)
        XSendEvent(d, window, False, c.mask, &event);
    XSync(d, False);
    ASSERT_TRUE(loopUntilCalm());

    EXPECT_EQ(screen(0)->runtime->width, widths[0]);
    EXPECT_EQ(screen(1)->runtime->width, widths[1]);
    EXPECT_EQ(config_.c.currentScreen, screen(1));
    EXPECT_TRUE(pointerAt(1, before.x, before.y));
    EXPECT_EQ(observers_[1]->keysDown(), std::vector<unsigned>{});
    EXPECT_EQ(observers_[1]->buttonsDown(), 0u);
    for (const std::string& message : testsupport::loggedMessages())
        EXPECT_EQ(message.find(" is now "), std::string::npos) << message;

    // Past x 300 of S and on: S's pointer goes as far as the master's motion.
    const int dx = 360 - before.x;
    moveBy(dx, 0);
    EXPECT_TRUE(loopUntil([&] { return pointerAt(1, before.x + dx, before.y); }))
        << "S at " << pointer(1).x << "," << pointer(1).y;
    EXPECT_EQ(config_.c.currentScreen, screen(1));
}

INSTANTIATE_TEST_SUITE_P(Handlers, ForgedEvent, ::testing::ValuesIn(FORGED_CASES),
                         testsupport::caseNames(FORGED_CASES,
                                                [](const ForgedCase& c) { return c.name; }));

// Another client sends selection requests to the window that owns our claims faster than we
// take them, more than the queue holds: each is refused once all the same, those past the
// queue's bound too.
TEST_F(Handlers, EverySelectionRequestOfAFloodIsRefusedOncePastTheQueuesBoundToo) {
    ASSERT_NO_FATAL_FAILURE(start(INPUT_MODE_ON_ENTER));
    xharness::DisplayPtr requestor = xharness::openDisplay(name(0));
    ASSERT_TRUE(requestor);
    Display* r = requestor.get();
    const Window window = XCreateWindow(r, DefaultRootWindow(r), 0, 0, 1, 1, 0, 0, InputOnly,
                                        CopyFromParent, 0, nullptr);
    const Window owner = master()->run.connection->ownerWindow.get();
    XEvent request{};
    request.xselectionrequest.type = SelectionRequest;
    request.xselectionrequest.owner = owner;
    request.xselectionrequest.requestor = window;
    request.xselectionrequest.selection = XInternAtom(r, "_VARNOBEAM_IN", False);
    request.xselectionrequest.target = XA_STRING;
    request.xselectionrequest.property = XA_STRING;
    constexpr unsigned long kRequests = DISPLAY_EVENTS_QUEUED + DISPLAY_REFUSALS_OWED / 2;
    for (unsigned long i = 1; i <= kRequests; i++) {
        request.xselectionrequest.time = i;
        XSendEvent(r, owner, False, 0, &request);
    }
    XSync(r, False);

    std::vector<int> answers(kRequests + 1, 0);
    unsigned long answered = 0;
    EXPECT_TRUE(loopUntil([&] {
        while (XPending(r) > 0) {
            XEvent event;
            XNextEvent(r, &event);
            if (event.type != SelectionNotify || event.xselection.property != None ||
                event.xselection.time < 1 || event.xselection.time > kRequests)
                continue;
            if (answers[event.xselection.time]++ == 0)
                answered++;
        }
        return answered == kRequests;
    })) << answered
        << " of " << kRequests << " refused";
    EXPECT_EQ(std::count(answers.begin() + 1, answers.end(), 1), static_cast<long>(kRequests))
        << "each once";
}

TEST_F(Handlers, KeysTypedOnTheMasterArriveByKeysymAtTheRemoteAndNowhereOnTheMaster) {
    ASSERT_NO_FATAL_FAILURE(start(INPUT_MODE_ON_ENTER));
    // A focused window on either side; the keys are to reach only the one on S.
    xharness::EventRecorder onMaster(name(0));
    ASSERT_TRUE(onMaster.ok());
    xharness::EventRecorder onRemote(name(1));
    ASSERT_TRUE(onRemote.ok());
    // The focus the recorders took is dispatched before the keys.
    ASSERT_TRUE(loopUntilCalm());

    ASSERT_NO_FATAL_FAILURE(type(XK_a));
    ASSERT_NO_FATAL_FAILURE(key(XK_Shift_L, true));
    ASSERT_NO_FATAL_FAILURE(type(XK_a));
    ASSERT_NO_FATAL_FAILURE(key(XK_Shift_L, false));

    std::vector<std::string> texts;
    std::vector<xharness::RecordedEvent> releases;
    ASSERT_TRUE(loopUntil([&] {
        onRemote.sync();
        texts.clear();
        releases.clear();
        for (const xharness::RecordedEvent& event : onRemote.events()) {
            if (event.type == KeyPress && !event.text.empty())
                texts.push_back(event.text);
            if (event.type == KeyRelease && (event.keysym == XK_a || event.keysym == XK_A))
                releases.push_back(event);
        }
        return texts.size() >= 2 && releases.size() >= 2;
    })) << texts.size()
        << " key texts, " << releases.size() << " releases on S";
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "A"}));
    EXPECT_EQ(observers_[1]->keysDown(), std::vector<unsigned>{}) << "every key let go on S";

    onMaster.sync();
    EXPECT_EQ(countOf(onMaster, KeyPress), 0);
    EXPECT_EQ(countOf(onMaster, KeyRelease), 0);
}

TEST_F(Handlers, AHotkeyRunsInsteadOfBeingReplayed) {
    strcpy(config_.c.guiHotkey, "Control F1");
    ASSERT_NO_FATAL_FAILURE(start(INPUT_MODE_ON_ENTER));
    const char* error = controllerInstallHotkeys(&config_.c);
    ASSERT_EQ(error, nullptr) << error;
    xharness::EventRecorder onRemote(name(1));
    ASSERT_TRUE(onRemote.ok());
    testsupport::LogRecorder log;
    ASSERT_TRUE(loopUntilCalm());

    ASSERT_NO_FATAL_FAILURE(key(XK_Control_L, true));
    ASSERT_NO_FATAL_FAILURE(type(XK_F1));
    ASSERT_NO_FATAL_FAILURE(key(XK_Control_L, false));
    auto shown = [] {
        int count = 0;
        for (const std::string& message : testsupport::loggedMessages())
            count += message == "No configuration window to show" ? 1 : 0;
        return count;
    };
    EXPECT_TRUE(loopUntil([&] { return shown() == 1; })) << "the GUI hotkey ran";
    ASSERT_TRUE(loopUntil([&] {
        onRemote.sync();
        return countOf(onRemote, KeyRelease) >= 1;
    })) << "Control is replayed";
    // Every key of the combination handled, and whatever was replayed served on S.
    ASSERT_TRUE(loopUntilCalm());
    onRemote.sync();
    for (const xharness::RecordedEvent& event : onRemote.events())
        EXPECT_NE(event.keysym, static_cast<xharness::XId>(XK_F1)) << "type " << event.type;
    EXPECT_EQ(shown(), 1);
}

TEST_F(Handlers, AKeyboardMappingChangeOnTheMasterGrabsTheHotkeysAnew) {
    strcpy(config_.c.guiHotkey, "Control F1");
    ASSERT_NO_FATAL_FAILURE(start(INPUT_MODE_ON_ENTER));
    const char* error = controllerInstallHotkeys(&config_.c);
    ASSERT_EQ(error, nullptr) << error;
    Display* o = observer(0);
    unsigned oldKey = XKeysymToKeycode(o, XK_F1);
    unsigned newKey = XKeysymToKeycode(o, XK_F2);
    ASSERT_NE(oldKey, 0u);
    ASSERT_NE(newKey, 0u);
    ASSERT_FALSE(canGrab(o, oldKey, ControlMask));
    ASSERT_TRUE(canGrab(o, newKey, ControlMask));

    // F1 and F2 change keys.
    KeySym f2 = XK_F2, f1 = XK_F1;
    XChangeKeyboardMapping(o, static_cast<int>(oldKey), 1, &f2, 1);
    XChangeKeyboardMapping(o, static_cast<int>(newKey), 1, &f1, 1);
    XSync(o, False);
    EXPECT_TRUE(loopUntil([&] { return !canGrab(o, newKey, ControlMask); }))
        << "Control F1 is held on its new key";
    EXPECT_TRUE(canGrab(o, oldKey, ControlMask)) << "and let go on its old one";
}

TEST_F(Handlers, AKeyTheRemoteHasNoKeyOrSpareKeycodeForIsWarnedAbout) {
    ASSERT_NO_FATAL_FAILURE(start(INPUT_MODE_ON_ENTER));
    // S loses its key for q, and has no keycode left without keysyms to lend.
    Display* o = observer(1);
    KeyCode code = XKeysymToKeycode(o, XK_q);
    ASSERT_NE(code, 0);
    int perCode = 0;
    KeySym* old = XGetKeyboardMapping(o, code, 1, &perCode);
    std::vector<KeySym> none(static_cast<size_t>(perCode), NoSymbol);
    XFree(old);
    XChangeKeyboardMapping(o, code, perCode, none.data(), 1);
    XSync(o, False);
    ASSERT_GT(xharness::fillSpareKeycodes(o), 0);
    testsupport::LogRecorder log;
    // The mapping change has reached the program's connection to S and been handled.
    ASSERT_TRUE(loopUntilCalm());

    ASSERT_NO_FATAL_FAILURE(type(XK_q));
    auto warned = [] {
        for (const std::string& message : testsupport::loggedMessages())
            if (message.find("No keysym 'q'") != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(loopUntil(warned)) << "the library's message is shown";
}

TEST_F(Handlers, AClickReachesTheRemoteAsPressAndRelease) {
    ASSERT_NO_FATAL_FAILURE(start(INPUT_MODE_ON_ENTER));
    xharness::EventRecorder onRemote(name(1), 0, false);
    ASSERT_TRUE(onRemote.ok());
    ASSERT_TRUE(loopUntilCalm());

    for (unsigned number : {1u, 3u}) {
        button(number, true);
        std::optional<xharness::RecordedEvent> press;
        ASSERT_TRUE(loopUntil([&] {
            onRemote.sync();
            for (const xharness::RecordedEvent& event : onRemote.events())
                if (event.type == ButtonPress && event.detail == number)
                    return true;
            return false;
        })) << "button "
            << number << " press";
        EXPECT_TRUE(observers_[1]->buttonsDown() != 0) << "held on S while held on M";
        button(number, false);
        EXPECT_TRUE(loopUntil([&] {
            onRemote.sync();
            for (const xharness::RecordedEvent& event : onRemote.events())
                if (event.type == ButtonRelease && event.detail == number)
                    return true;
            return false;
        })) << "button "
            << number << " release";
    }
    EXPECT_EQ(countOf(onRemote, ButtonPress), 2);
    EXPECT_EQ(countOf(onRemote, ButtonRelease), 2);
    EXPECT_EQ(observers_[1]->buttonsDown(), 0u);
}

TEST_F(Handlers, TheFirstClickOnATelepointerTakesInputAndIsNotReplayed) {
    ASSERT_NO_FATAL_FAILURE(start(INPUT_MODE_ON_TELEPOINTER_CLICKED, true));
    ServerConfig* remote = servers_[1];
    ScreenRuntime* runtime = screen(1)->runtime;
    ASSERT_FALSE(serverHasControl(remote, 0)) << "only the telepointer is ours on entering";
    ASSERT_TRUE(telepointerIsShown(&runtime->telepointer));
    xharness::EventRecorder onRemote(name(1), 0, false);
    ASSERT_TRUE(onRemote.ok());
    // The arrow moves; the real pointer of S stays where it was.
    int x = 0, y = 0;
    screenStoredPosition(screen(1), &x, &y);
    x += 40;
    y += 30;
    moveBy(40, 30);
    ASSERT_TRUE(loopUntil([&] { return runtime->storedX == x && runtime->storedY == y; }));
    EXPECT_FALSE(pointerAt(1, x, y));

    button(1, true);
    ASSERT_TRUE(loopUntilCalm());
    EXPECT_FALSE(serverHasControl(remote, 0)) << "the press is swallowed";
    button(1, false);
    ASSERT_TRUE(loopUntil([&] { return serverHasControl(remote, 0) != 0; }))
        << "the release takes input";
    settle();
    EXPECT_TRUE(inputClaimOurs(1));
    EXPECT_EQ(remote->run.telepointerClicked, 1);
    EXPECT_EQ(config_.c.keyboardServer, remote);
    EXPECT_TRUE(loopUntil([&] { return pointerAt(1, x, y); }))
        << "the real pointer takes the arrow's place";
    EXPECT_FALSE(telepointerIsShown(&runtime->telepointer));
    ASSERT_TRUE(loopUntilCalm());
    onRemote.sync();
    EXPECT_EQ(countOf(onRemote, ButtonPress), 0);
    EXPECT_EQ(countOf(onRemote, ButtonRelease), 0);

    // From now on clicks are replayed.
    button(1, true);
    button(1, false);
    EXPECT_TRUE(loopUntil([&] {
        onRemote.sync();
        return countOf(onRemote, ButtonPress) == 1 && countOf(onRemote, ButtonRelease) == 1;
    }));
}

TEST_F(Handlers, ASharedFocusTakenOnTheRemoteBringsTheKeyboardButOurOwnRestoreDoesNot) {
    ASSERT_NO_FATAL_FAILURE(start(INPUT_MODE_ON_ENTER, false, true));
    ServerConfig* remote = servers_[1];
    Display* o = observer(1);
    auto focusOnS = [&] {
        Window focus = None;
        int revertTo = 0;
        XGetInputFocus(o, &focus, &revertTo);
        return focus;
    };
    settle();
    ASSERT_EQ(focusOnS(), serverFocusWindow(remote)) << "entering S focuses our window there";
    ASSERT_EQ(config_.c.keyboardServer, master()) << "the keyboard waits for a focus";

    // Our own restore of S's saved focus: its FocusOut is ignored once.
    serverMoveKeyboardFocus(remote, nullptr);
    settle();
    ASSERT_NE(focusOnS(), serverFocusWindow(remote));
    EXPECT_TRUE(loopUntil([&] { return config_.c.ignoreNextFocusOut == 0; }));
    ASSERT_TRUE(loopUntilCalm());
    EXPECT_EQ(config_.c.keyboardServer, master());

    // Another window of S takes the focus from ours.
    serverFocusKeyboard(remote);
    settle();
    ASSERT_EQ(focusOnS(), serverFocusWindow(remote));
    xharness::EventRecorder onRemote(name(1));
    ASSERT_TRUE(onRemote.ok());
    EXPECT_TRUE(loopUntil([&] { return config_.c.keyboardServer == remote; }))
        << "the keyboard follows the focus to S";
    EXPECT_TRUE(serverFlags(remote) & CONNECTION_KEYBOARD_TARGET);

    ASSERT_NO_FATAL_FAILURE(type(XK_b));
    EXPECT_TRUE(loopUntil([&] {
        onRemote.sync();
        for (const xharness::RecordedEvent& event : onRemote.events())
            if (event.type == KeyPress && event.text == "b")
                return true;
        return false;
    })) << "keys typed on M now reach the focused window of S";
}

// A client of the test on one display: owns a selection with a text (answering UTF8_STRING and
// refusing the rest) or pastes one into a property of its window; served from the wait's
// condition, since the test runs the program's loop on the same thread.
class SelectionClient {
  public:
    explicit SelectionClient(const std::string& name) : display_(xharness::openDisplay(name)) {
        if (display_)
            window_ = XCreateSimpleWindow(d(), DefaultRootWindow(d()), 0, 0, 1, 1, 0, 0, 0);
    }
    bool ok() const { return display_ != nullptr; }
    void own(const char* selection, const std::string& text) {
        text_ = text;
        XSetSelectionOwner(d(), XInternAtom(d(), selection, False), window_, CurrentTime);
        XSync(d(), False);
    }
    void ask(const char* selection, const char* target) {
        answered = false;
        property.clear();
        bytes.clear();
        XConvertSelection(d(), XInternAtom(d(), selection, False), XInternAtom(d(), target, False),
                          XInternAtom(d(), "VB_PASTE", False), window_, CurrentTime);
        XFlush(d());
    }
    // Answers requests and reads answers that have come; returns whether an answer came.
    bool serve() {
        while (XPending(d())) {
            XEvent event;
            XNextEvent(d(), &event);
            if (event.type == SelectionRequest)
                answer(event.xselectionrequest);
            else if (event.type == SelectionNotify && event.xselection.requestor == window_)
                read(event.xselection);
        }
        return answered;
    }
    std::string property; // "None" for a refusal
    std::string bytes;
    bool answered = false;

  private:
    Display* d() const { return display_.get(); }
    void answer(const XSelectionRequestEvent& r) {
        Atom property = None;
        if (r.target == XInternAtom(d(), "UTF8_STRING", False)) {
            XChangeProperty(d(), r.requestor, r.property, r.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text_.data()),
                            static_cast<int>(text_.size()));
            property = r.property;
        }
        testsupport::sendSelectionNotify(d(), r, property);
    }
    void read(const XSelectionEvent& event) {
        answered = true;
        if (event.property == None) {
            property = "None";
            return;
        }
        char* name = XGetAtomName(d(), event.property);
        property = name != nullptr ? name : "";
        XFree(name);
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d(), window_, event.property, 0, 1 << 20, True, AnyPropertyType,
                               &type, &format, &items, &after, &data) == Success &&
            data != nullptr) {
            bytes.assign(reinterpret_cast<char*>(data), items);
            XFree(data);
        }
    }

    xharness::DisplayPtr display_;
    Window window_ = None;
    std::string text_;
};

TEST_F(Handlers, TextCopiedOnTheRemoteIsPastedOnTheMasterAfterControlCameHome) {
    ASSERT_NO_FATAL_FAILURE(start(INPUT_MODE_ON_ENTER));
    ServerConfig* m = master();
    ServerConfig* s = servers_[1];
    ASSERT_EQ(m->commonSelection, 1);
    ASSERT_EQ(s->commonSelection, 1);
    // The master's claims as the program takes them at start: sync runs there too.
    serverTakeInitialClaims(m);
    ASSERT_TRUE(inputClaimOurs(0) && inputClaimOurs(1));

    SelectionClient copier(name(1)), paster(name(0));
    ASSERT_TRUE(copier.ok() && paster.ok());
    auto pasteOnMaster = [&] {
        paster.ask("CLIPBOARD", "UTF8_STRING");
        return loopUntil([&] {
            copier.serve();
            return paster.serve();
        });
    };
    copier.own("CLIPBOARD", "copied on S");
    ASSERT_TRUE(pasteOnMaster()) << "no answer while control is on S";
    ASSERT_EQ(paster.bytes, "copied on S");

    unsigned width = 0, height = 0;
    screenSize(screen(1), &width, &height);
    const char* error = screenSwitch(screen(1), 0, 300, screen(0), static_cast<int>(width) - 1, 300,
                                     DIRECTION_WEST);
    ASSERT_EQ(error, nullptr) << error;
    ASSERT_EQ(config_.c.currentScreen, screen(0));
    settle();
    ASSERT_FALSE(inputClaimOurs(1)) << "control came home";
    ASSERT_TRUE(pasteOnMaster()) << "the paste on the master was left waiting";
    EXPECT_EQ(paster.property, "VB_PASTE");
    EXPECT_EQ(paster.bytes, "copied on S");

    // What nothing of ours can give is refused at once: another target, and our claim on M.
    struct Case {
        const char* selection;
        const char* target;
    };
    for (const Case& c :
         {Case{"CLIPBOARD", "VB_NO_SUCH_TARGET"}, Case{"_VARNOBEAM_IN", "STRING"}}) {
        SCOPED_TRACE(c.selection);
        paster.ask(c.selection, c.target);
        EXPECT_TRUE(loopUntil([&] {
            copier.serve();
            return paster.serve();
        })) << "left waiting";
        EXPECT_EQ(paster.property, "None");
    }
}

// The crossing to S (the fixture's) starts the selection sync there after the pointer went: S's
// selections are our sync window's, seen from another client, and text copied on the master is
// pasted on S.
TEST_F(Handlers, AfterACrossingTheRemotesSelectionsAreSyncedAndTextCopiedOnTheMasterPastesThere) {
    ASSERT_NO_FATAL_FAILURE(start(INPUT_MODE_ON_ENTER));
    ServerConfig* s = servers_[1];
    ASSERT_EQ(s->commonSelection, 1);
    Display* o = observer(1);
    for (const char* selection : {"PRIMARY", "SECONDARY", "CLIPBOARD"}) {
        SCOPED_TRACE(selection);
        const Atom atom = XInternAtom(o, selection, False);
        EXPECT_TRUE(loopUntil([&] {
            return selectionSyncIsOwnWindow(serverDisplay(s), XGetSelectionOwner(o, atom)) == 1;
        })) << "owned by "
            << XGetSelectionOwner(o, atom);
    }
    // The master's claims as the program takes them at start: sync runs there too.
    serverTakeInitialClaims(master());
    ASSERT_TRUE(inputClaimOurs(0) && inputClaimOurs(1));

    SelectionClient copier(name(0)), paster(name(1));
    ASSERT_TRUE(copier.ok() && paster.ok());
    copier.own("CLIPBOARD", "copied on M");
    // Refused until the program has seen the copier take CLIPBOARD; each try waits for its answer.
    bool pasted = false;
    for (int tries = 0; tries < 20 && !pasted; tries++) {
        paster.ask("CLIPBOARD", "UTF8_STRING");
        ASSERT_TRUE(loopUntil([&] {
            copier.serve();
            return paster.serve();
        })) << "the paste on S was left waiting";
        pasted = paster.bytes == "copied on M";
        if (!pasted) {
            ASSERT_EQ(paster.property, "None");
        }
    }
    EXPECT_TRUE(pasted);
    EXPECT_EQ(paster.property, "VB_PASTE");
}

TEST_F(Handlers, TheMastersHandlersGoOnTheMasterOnlyAndRemovalTakesExactlyThem) {
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    ASSERT_EQ(connect(), nullptr);
    ServerConfig* m = master();
    ServerConfig* s = servers_[1];
    // What every new server record carries already.
    const int before[] = {handlerCount(m), handlerCount(s)};
    ASSERT_EQ(controllerAddEventHandlers(config_.c.servers, &config_.c), nullptr);

    struct Row {
        int type;
        EventCallback callback;
        bool masterOnly;
    };
    const Row rows[] = {
        {MotionNotify, controllerOnMasterMotion, true},
        {KeyPress, controllerOnMasterKey, true},
        {KeyRelease, controllerOnMasterKey, true},
        {ButtonPress, controllerOnMasterButton, true},
        {ButtonRelease, controllerOnMasterButton, true},
        {ConfigureNotify, controllerOnRootConfigure, false},
        {ConfigureNotify, controllerOnMasterConfigure, true},
        {LeaveNotify, controllerOnMasterLeave, true},
        {FocusOut, controllerOnFocusOut, false},
        {DestroyNotify, controllerOnDestroyNotify, false},
        {MappingNotify, controllerOnMappingNotify, false},
        {SelectionClear, controllerOnSelectionClear, false},
        {SelectionRequest, controllerOnSelectionRequest, false},
        {SelectionNotify, controllerOnSelectionNotify, false},
        {PropertyNotify, controllerOnSelectionProperty, false},
        {ClientMessage, controllerOnClientMessage, false},
        {SERVER_EVENTS_READ, controllerOnRequestsOwed, false},
    };
    for (const Row& row : rows) {
        EXPECT_TRUE(registered(m, row.type, row.callback)) << row.type;
        EXPECT_EQ(registered(s, row.type, row.callback), !row.masterOnly) << row.type;
    }
    EXPECT_EQ(handlerCount(m), before[0] + 17);
    EXPECT_EQ(handlerCount(s), before[1] + 10);
    const ControlCallback controls[] = {controllerOnInputFree, controllerOnInputWanted,
                                        controllerOnTelepointerFree, controllerOnTelepointerWanted};
    for (ServerConfig* server : {m, s}) {
        ASSERT_EQ(controlHandlerCount(server), 4);
        const ControlHandler* handler = server->run.controlHandlers;
        for (int kind = CONTROL_INPUT_FREE; kind <= CONTROL_TELEPOINTER_WANTED; kind++) {
            EXPECT_EQ(handler->kind, kind);
            EXPECT_EQ(handler->callback, controls[kind]);
            handler = handler->next;
        }
    }
    // The lock handler registered with the record still comes first for SelectionClear.
    const EventHandlerType* node = m->run.eventHandlers;
    while (node != nullptr && node->type != SelectionClear)
        node = node->next;
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->handlers, nullptr);
    EXPECT_EQ(node->handlers->callback, serverOnLockEvent);

    controllerRemoveEventHandlers(config_.c.servers);
    EXPECT_EQ(handlerCount(m), before[0]);
    EXPECT_EQ(handlerCount(s), before[1]);
    EXPECT_EQ(controlHandlerCount(m), 0);
    EXPECT_EQ(controlHandlerCount(s), 0);
    EXPECT_TRUE(registered(m, SelectionClear, serverOnLockEvent));
}

} // namespace
