// The controller's answers to another instance taking or freeing a claim, on real Xvfb servers
// with the main loop run in-process: a fake instance (an observer's client writing the claims as
// the lock does) takes or frees our claims, and the effects are read from other clients: the
// master pointer, the input window, the master keyboard, our arrow, the claim owners, the
// hotkeys. Also the registration of the handlers and their answers for servers control is not on.
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "servertest.h"

#include "controller/control.h"
#include "controller/controlhandlers.h"
#include "controller/crossing.h"
#include "controller/handlers.h"
#include "controller/hotkeys.h"
#include "controller/lock.h"
#include "controller/program.h"
#include "controller/screenruntime.h"
#include "controller/switch.h"
#include "controller/telepointers.h"
#include "framework/events.h"
#include "framework/selection.h"
#include "runtime/durations.h"
#include "support/casename.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_controlhandlers"));

constexpr int DEADLINE_MS = 15000;
constexpr int MASTER_WIDTH = 800;
constexpr int MASTER_HEIGHT = 600;
constexpr int REMOTE_WIDTH = 640;
constexpr int REMOTE_HEIGHT = 480;

// Registration, without X ------------------------------------------------------------------

int foreignHandler(ServerConfig*, void*) {
    return 7;
}

std::vector<std::pair<ControlKind, ControlCallback>> handlersOf(const ServerConfig* server) {
    std::vector<std::pair<ControlKind, ControlCallback>> list;
    for (const ControlHandler* each = server->run.controlHandlers; each != nullptr;
         each = each->next)
        list.emplace_back(each->kind, each->callback);
    return list;
}

// The four handlers in kind order, as every server of a configuration gets them.
const std::vector<std::pair<ControlKind, ControlCallback>> OURS = {
    {CONTROL_INPUT_FREE, controllerOnInputFree},
    {CONTROL_INPUT_WANTED, controllerOnInputWanted},
    {CONTROL_TELEPOINTER_FREE, controllerOnTelepointerFree},
    {CONTROL_TELEPOINTER_WANTED, controllerOnTelepointerWanted},
};

TEST(ControlHandlerRegistration, EveryServerGetsTheFourInKindOrderOnceAndLosesExactlyThose) {
    testconfig::Config config;
    ServerConfig* first = config.server(":1");
    ServerConfig* second = config.server(":2");
    const std::vector<std::pair<ControlKind, ControlCallback>>& ours = OURS;

    ASSERT_EQ(controllerAddControlHandlers(config.c.servers, &config.c), nullptr);
    EXPECT_EQ(handlersOf(first), ours);
    EXPECT_EQ(handlersOf(second), ours);
    // A second registration replaces, it does not add.
    ASSERT_EQ(controllerAddControlHandlers(config.c.servers, &config.c), nullptr);
    EXPECT_EQ(handlersOf(first), ours);

    controllerRemoveControlHandlers(config.c.servers);
    EXPECT_TRUE(handlersOf(first).empty());
    EXPECT_TRUE(handlersOf(second).empty());

    // Someone else's handler is not ours to remove.
    ASSERT_EQ(serverSetControlHandler(second, CONTROL_INPUT_WANTED, foreignHandler, nullptr),
              nullptr);
    controllerRemoveControlHandlers(config.c.servers);
    std::vector<std::pair<ControlKind, ControlCallback>> foreign = {
        {CONTROL_INPUT_WANTED, foreignHandler}};
    EXPECT_EQ(handlersOf(second), foreign);
    serverRemoveControlHandler(second, CONTROL_INPUT_WANTED, nullptr);
}

// Servers control is not on: the answers follow the reserve flags, and nothing moves.
TEST(ControlHandlerAnswers, ServersControlIsNotOnAnswerWithTheirReserveFlags) {
    testconfig::Config config;
    ServerConfig* master = config.server(":1");
    ServerConfig* other = config.server(":2");
    master->run.isMaster = 1;
    ScreenConfig* masterScreen = config.screen(master, 0);
    ASSERT_NE(config.screen(other, 0), nullptr);
    config.c.masterScreen = masterScreen;
    config.c.currentScreen = masterScreen;
    config.c.keyboardServer = master;

    for (int reserve : {0, 1}) {
        SCOPED_TRACE(reserve);
        other->inputReserve = reserve;
        other->telepointerReserve = reserve;
        other->run.telepointerClicked = 1;
        EXPECT_EQ(controllerOnInputFree(other, &config.c), reserve);
        EXPECT_EQ(controllerOnInputWanted(other, &config.c), reserve);
        EXPECT_EQ(controllerOnTelepointerWanted(other, &config.c), reserve);
        EXPECT_EQ(controllerOnTelepointerFree(other, &config.c), 1);
        EXPECT_EQ(other->run.telepointerClicked, 1) << "cleared only on the current server";
        EXPECT_EQ(config.c.currentScreen, masterScreen);
        EXPECT_EQ(config.c.keyboardServer, master);
    }
}

// On real servers ----------------------------------------------------------------------------

// Another instance on one display, on the observer's connection: it takes the lock, changes a
// claim and announces the release of the lock, as the lock unit does.
class FakeInstance {
  public:
    explicit FakeInstance(Display* display) : display_(display) {
        window_ = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, InputOnly,
                                CopyFromParent, 0, nullptr);
        lock_ = XInternAtom(display, "_VARNOBEAM_LOCK", False);
        XSync(display, False);
    }
    ~FakeInstance() {
        XDestroyWindow(display_, window_);
        XSync(display_, False);
    }
    FakeInstance(const FakeInstance&) = delete;
    FakeInstance& operator=(const FakeInstance&) = delete;

    Window window() const { return window_; }

    // Claims the selection ("_VARNOBEAM_IN" or "_VARNOBEAM_TP") with text, from whoever owns it.
    void take(const char* selection, const char* text) {
        lock();
        XSetSelectionOwner(display_, atom(selection), None, CurrentTime);
        EXPECT_EQ(selectionClaimWithText(display_, atom(selection), window_, text), 1);
        unlock();
    }
    // Gives the selection up.
    void free(const char* selection) {
        lock();
        XSetSelectionOwner(display_, atom(selection), None, CurrentTime);
        unlock();
    }

  private:
    Atom atom(const char* name) { return XInternAtom(display_, name, False); }
    // Waits for the lock as an instance does: our release may still be on its way to the server.
    void lock() {
        uint64_t end = monotonicMs() + DEADLINE_MS;
        while (!selectionClaimWithText(display_, lock_, window_, "") && monotonicMs() < end)
            sleepMs(5);
        EXPECT_EQ(XGetSelectionOwner(display_, lock_), window_) << "the lock never came free";
    }
    void unlock() {
        XSetSelectionOwner(display_, lock_, None, CurrentTime);
        XEvent event{};
        event.xproperty.type = PropertyNotify;
        event.xproperty.window = window_;
        event.xproperty.atom = lock_;
        event.xproperty.time = CurrentTime;
        event.xproperty.state = 28;
        XSendEvent(display_, DefaultRootWindow(display_), False, PropertyChangeMask, &event);
        XSync(display_, False);
    }

    Display* display_;
    Window window_ = None;
    Atom lock_ = None;
};

class ControlHandlers : public servertest::ServersTest {
  protected:
    // The master M (index 0) and a remote S (index 1) as the program would run them.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(
            startServers({xharness::XvfbOptions().withScreen(MASTER_WIDTH, MASTER_HEIGHT),
                          xharness::XvfbOptions().withScreen(REMOTE_WIDTH, REMOTE_HEIGHT)}));
        // What the master's set-up forces.
        master()->inputMode = INPUT_MODE_ON_ENTER;
        master()->inputReserve = 1;
        master()->telepointerMode = TELEPOINTER_MODE_NEVER;
        for (ServerConfig* each : servers_)
            each->commonSelection = 0;
        remote()->inputMode = INPUT_MODE_ON_ENTER;
    }

    ServerConfig* remote() { return servers_.at(1); }
    ScreenConfig* masterScreen() { return screenOfServer(master(), 0, config_.c.screens); }
    ScreenConfig* remoteScreen() { return screenOfServer(remote(), 0, config_.c.screens); }

    // The program's stages up to crossing on, control on the master screen: the servers
    // connected with their runtimes, the control handlers alone (the event handlers stay out),
    // watching with the telepointers, control placed without the claims, the hotkeys when asked
    // for; the records then run as the program's.
    static constexpr bool WITH_HOTKEYS = true;
    void run(bool hotkeys = false) {
        const char* error = connectStage();
        ASSERT_EQ(error, nullptr) << error;
        config_.c.masterScreen = masterScreen();
        stages_ = RUNNING_BARE;
        stages_.handlers = true;
        stages_.telepointers = true;
        stages_.hotkeys = hotkeys;
        stages_.eventHandlers = false;
        error = controllerAdvance(cfg(), STAGE_CONNECTED, STAGE_CROSSING, stages_);
        ASSERT_EQ(error, nullptr) << error;
        reached_ = STAGE_CROSSING;
    }

    void TearDown() override {
        controllerRetreat(cfg(), reached_, STAGE_CONNECTED, stages_);
        guiProcessPending();
        ServersTest::TearDown();
    }

    Configuration* cfg() { return &config_.c; }

    // Crosses from the middle of the master screen onto S at x, y.
    void enterRemote(int x, int y) {
        const char* error = screenSwitch(masterScreen(), MASTER_WIDTH / 2, MASTER_HEIGHT / 2,
                                         remoteScreen(), x, y, DIRECTION_EAST);
        ASSERT_EQ(error, nullptr) << error;
        ASSERT_EQ(cfg()->currentScreen, remoteScreen());
    }

    void settle() {
        for (ServerConfig* server : servers_)
            if (Display* display = serverDisplay(server))
                XSync(display, False);
    }

    // Runs the main loop until done() holds; false when the deadline passed first.
    template <typename Done> bool runUntil(Done done) {
        uint64_t end = monotonicMs() + DEADLINE_MS;
        for (;;) {
            guiProcessPending();
            settle();
            if (done())
                return true;
            if (monotonicMs() > end)
                return false;
            sleepMs(5);
        }
    }

    xharness::PointerState pointer(size_t server) {
        settle();
        std::optional<xharness::PointerState> state = observers_.at(server)->pointer();
        EXPECT_TRUE(state.has_value());
        return state.value_or(xharness::PointerState{});
    }
    bool masterPointerAtCentre() {
        xharness::PointerState state = pointer(0);
        return state.x == MASTER_WIDTH / 2 && state.y == MASTER_HEIGHT / 2;
    }

    int mapState(size_t server, Window window) {
        settle();
        XWindowAttributes attributes{};
        if (window == None || !XGetWindowAttributes(observer(server), window, &attributes))
            return -1;
        return attributes.map_state;
    }
    int inputWindowState() { return mapState(0, masterScreen()->runtime->inputWindow.get()); }
    int arrowState() {
        return mapState(1, telepointerWindow(&remoteScreen()->runtime->telepointer));
    }

    // Whether another client's grab of the master keyboard succeeds.
    bool keyboardFree() {
        settle();
        Display* o = observer(0);
        int result = XGrabKeyboard(o, DefaultRootWindow(o), False, GrabModeAsync, GrabModeAsync,
                                   CurrentTime);
        if (result == GrabSuccess)
            XUngrabKeyboard(o, CurrentTime);
        XSync(o, False);
        return result == GrabSuccess;
    }

    Window owner(size_t server, const char* selection) {
        settle();
        return observers_.at(server)->selectionOwner(selection);
    }
    Window ourOwnerWindow(size_t server) {
        return servers_.at(server)->run.connection->ownerWindow.get();
    }

    // Whether another client may grab the Exit hotkey (Control F12) on the master.
    bool exitKeyFree() {
        settle();
        Display* o = observer(0);
        KeyCode key = XKeysymToKeycode(o, XK_F12);
        testsupport::xErrors = 0;
        XErrorHandler previous = XSetErrorHandler(testsupport::countXError);
        XGrabKey(o, key, ControlMask, DefaultRootWindow(o), False, GrabModeAsync, GrabModeAsync);
        XSync(o, False);
        bool free = testsupport::xErrors == 0;
        XUngrabKey(o, key, ControlMask, DefaultRootWindow(o));
        XSync(o, False);
        XSetErrorHandler(previous);
        return free;
    }

    StageParameters stages_;
    ControllerStage reached_ = STAGE_CONNECTED;
};

// The handler stage registers the control handlers alone or with the event handlers, and its
// undo removes exactly what it registered, on every server.
TEST_F(ControlHandlers, TheHandlerStageTakesTheEventHandlersOrLeavesThemOut) {
    const char* error = connectStage();
    ASSERT_EQ(error, nullptr) << error;
    config_.c.masterScreen = masterScreen();
    for (bool events : {false, true}) {
        SCOPED_TRACE(events ? "with the event handlers" : "the control handlers alone");
        StageParameters stages = RUNNING_BARE;
        stages.handlers = true;
        stages.eventHandlers = events;
        error = controllerAdvance(cfg(), STAGE_CONNECTED, STAGE_HANDLERS, stages);
        ASSERT_EQ(error, nullptr) << error;
        for (ServerConfig* server : servers_) {
            EXPECT_EQ(handlersOf(server), OURS);
            EXPECT_EQ(server->run.controllerHandlers.empty(), !events);
        }
        controllerRetreat(cfg(), STAGE_HANDLERS, STAGE_CONNECTED, stages);
        for (ServerConfig* server : servers_) {
            EXPECT_TRUE(handlersOf(server).empty());
            EXPECT_TRUE(server->run.controllerHandlers.empty());
        }
    }
}

// Input lost on the server control is on: home to the middle of the master, or the arrow stays.
struct InputLostCase {
    const char* what;
    TelepointerMode mode;
    const char* telepointerOwner; // another instance's telepointer claim, or none
    int telepointerPriority;      // ours
    bool staysAsArrow;
};

std::ostream& operator<<(std::ostream& out, const InputLostCase& each) {
    return out << each.what;
}

class InputLost : public ControlHandlers, public ::testing::WithParamInterface<InputLostCase> {};

TEST_P(InputLost, WhereControlIsSendsControlHomeUnlessTheArrowMayStay) {
    const InputLostCase& each = GetParam();
    remote()->telepointerMode = each.mode;
    remote()->telepointerPriority = each.telepointerPriority;
    FakeInstance other(observer(1));
    if (each.telepointerOwner != nullptr)
        other.take("_VARNOBEAM_TP", each.telepointerOwner);
    ASSERT_NO_FATAL_FAILURE(run());
    ASSERT_NO_FATAL_FAILURE(enterRemote(100, 200));
    ASSERT_FALSE(keyboardFree()) << "the master keyboard goes to S with control";
    ASSERT_EQ(inputWindowState(), IsViewable);
    ASSERT_NE(arrowState(), IsViewable);

    // The winner drives S's pointer from now on: ours must not move it any more.
    Display* o = observer(1);
    XWarpPointer(o, None, DefaultRootWindow(o), 0, 0, 0, 0, 400, 300);
    XSync(o, False);
    other.take("_VARNOBEAM_IN", "1.0 5");
    if (each.staysAsArrow) {
        ASSERT_TRUE(runUntil([&] { return arrowState() == IsViewable && keyboardFree(); }));
        EXPECT_EQ(cfg()->currentScreen, remoteScreen());
        EXPECT_EQ(cfg()->keyboardServer, master());
        EXPECT_EQ(inputWindowState(), IsViewable) << "control is still on S";
        EXPECT_EQ(owner(1, "_VARNOBEAM_TP"), ourOwnerWindow(1));
        // A button the winner's user holds on S is not ours: our arrow may leave all the same.
        ASSERT_TRUE(XTestFakeButtonEvent(o, 1, True, CurrentTime));
        XSync(o, False);
        const char* error = screenSwitch(remoteScreen(), 3, 200, masterScreen(), MASTER_WIDTH - 4,
                                         300, DIRECTION_ANY);
        XTestFakeButtonEvent(o, 1, False, CurrentTime);
        XSync(o, False);
        EXPECT_EQ(error, nullptr) << error;
        EXPECT_EQ(cfg()->currentScreen, masterScreen());
    } else {
        ASSERT_TRUE(runUntil([&] { return inputWindowState() == IsUnmapped; }));
        EXPECT_TRUE(masterPointerAtCentre());
        EXPECT_TRUE(keyboardFree());
        EXPECT_EQ(cfg()->currentScreen, masterScreen());
        EXPECT_EQ(cfg()->keyboardServer, master());
        EXPECT_NE(arrowState(), IsViewable);
    }
    EXPECT_EQ(owner(1, "_VARNOBEAM_IN"), other.window()) << "the winner keeps it";
    EXPECT_EQ(serverHasControl(remote(), 0), 0);
    xharness::PointerState there = pointer(1);
    EXPECT_EQ(there.x, 400) << "S's pointer moved after input was lost";
    EXPECT_EQ(there.y, 300);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, InputLost,
    ::testing::Values(InputLostCase{"no telepointer", TELEPOINTER_MODE_NEVER, nullptr, 0, false},
                      InputLostCase{"telepointer only on enter", TELEPOINTER_MODE_ON_ENTER, nullptr,
                                    0, false},
                      InputLostCase{"on input lost, several allowed",
                                    TELEPOINTER_MODE_ON_INPUT_LOST, nullptr, 0, true},
                      InputLostCase{"on enter or input lost, one only, the other's above ours",
                                    TELEPOINTER_MODE_ON_ENTER_OR_INPUT_LOST, "1.0 9 off", 0, false},
                      InputLostCase{"on enter or input lost, one only, ours above the other's",
                                    TELEPOINTER_MODE_ON_ENTER_OR_INPUT_LOST, "1.0 1 off", 3, true}),
    [](const ::testing::TestParamInfo<InputLostCase>& info) {
        return testsupport::caseName(info.param.what);
    });

// A claim of ours away from control that another instance takes is theirs: whatever the
// handler keeps, nothing of ours counts it as held any more.
struct ClaimTakenCase {
    int kind;
    const char* selection;
    const char* text;
};

std::ostream& operator<<(std::ostream& out, const ClaimTakenCase& each) {
    return out << each.selection;
}

class ClaimTakenAway : public ControlHandlers,
                       public ::testing::WithParamInterface<ClaimTakenCase> {};

TEST_P(ClaimTakenAway, IsNoLongerMarkedOurs) {
    const ClaimTakenCase& each = GetParam();
    remote()->inputReserve = 0;
    remote()->telepointerReserve = 0;
    FakeInstance other(observer(1));
    ASSERT_NO_FATAL_FAILURE(run());
    ASSERT_EQ(serverClaim(remote(), each.kind), 1);
    ASSERT_EQ(owner(1, each.selection), ourOwnerWindow(1));

    const unsigned changes = serverLockChanges();
    other.take(each.selection, each.text);
    ASSERT_TRUE(runUntil([&] { return serverLockChanges() != changes; }));
    // The look at the lock comes once the other's announcements have stopped.
    runUntil([&] { return serverHasControl(remote(), each.kind) == 0; });
    EXPECT_EQ(owner(1, each.selection), other.window());
    EXPECT_EQ(serverHasControl(remote(), each.kind), 0);
    EXPECT_EQ(cfg()->currentScreen, masterScreen());
}

INSTANTIATE_TEST_SUITE_P(Unreserved, ClaimTakenAway,
                         ::testing::Values(ClaimTakenCase{0, "_VARNOBEAM_IN", "1.0 5"},
                                           ClaimTakenCase{1, "_VARNOBEAM_TP", "1.0 5 off"}),
                         [](const ::testing::TestParamInfo<ClaimTakenCase>& info) {
                             return std::string(info.param.kind == 0 ? "InputClaim"
                                                                     : "TelepointerClaim");
                         });

// Once the other instance frees input again we may have it: at once when reserved, else by
// crossing again.
class InputFreed : public ControlHandlers, public ::testing::WithParamInterface<int> {};

TEST_P(InputFreed, IsOursAgain) {
    const int reserve = GetParam();
    remote()->inputReserve = reserve;
    remote()->telepointerMode = TELEPOINTER_MODE_NEVER;
    FakeInstance other(observer(1));
    ASSERT_NO_FATAL_FAILURE(run());
    ASSERT_NO_FATAL_FAILURE(enterRemote(100, 200));
    other.take("_VARNOBEAM_IN", "1.0 5");
    ASSERT_TRUE(runUntil([&] { return cfg()->currentScreen == masterScreen(); }));
    ASSERT_TRUE(keyboardFree());

    other.free("_VARNOBEAM_IN");
    if (reserve) {
        ASSERT_TRUE(runUntil([&] { return owner(1, "_VARNOBEAM_IN") == ourOwnerWindow(1); }));
        EXPECT_EQ(serverHasControl(remote(), 0), 1);
    } else {
        // The announcement is in our queue once our connection synced after the fake's.
        settle();
        guiProcessPending();
        EXPECT_EQ(owner(1, "_VARNOBEAM_IN"), static_cast<Window>(None))
            << "not reserved: not taken unasked";
    }
    EXPECT_EQ(cfg()->currentScreen, masterScreen()) << "control stays home";

    ASSERT_NO_FATAL_FAILURE(enterRemote(300, 100));
    xharness::PointerState there = pointer(1);
    EXPECT_EQ(there.x, 300);
    EXPECT_EQ(there.y, 100);
    EXPECT_FALSE(keyboardFree());
    EXPECT_EQ(owner(1, "_VARNOBEAM_IN"), ourOwnerWindow(1));
}

INSTANTIATE_TEST_SUITE_P(Reserve, InputFreed, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param ? "Reserved" : "NotReserved");
                         });

// The telepointer claim taken where only our arrow is: alone, the arrow goes and control comes
// home; with several arrows allowed ours stays, and when the claim is freed it is ours again and
// the arrow shows at the stored position.
TEST_F(ControlHandlers, TelepointerTakenWhereOnlyOurArrowIsHidesItUnlessSeveralAreAllowed) {
    remote()->inputMode = INPUT_MODE_NEVER;
    FakeInstance other(observer(1));
    ASSERT_NO_FATAL_FAILURE(run());
    ASSERT_NO_FATAL_FAILURE(enterRemote(100, 200));
    ASSERT_EQ(arrowState(), IsViewable);
    ASSERT_EQ(owner(1, "_VARNOBEAM_TP"), ourOwnerWindow(1));

    other.take("_VARNOBEAM_TP", "1.0 5 on");
    ASSERT_TRUE(runUntil([&] { return serverHasControl(remote(), 1) == 0; }));
    EXPECT_EQ(arrowState(), IsViewable);
    EXPECT_EQ(cfg()->currentScreen, remoteScreen());
    EXPECT_EQ(owner(1, "_VARNOBEAM_TP"), other.window());

    // The arrow shows where the stored position says once the claim is ours again.
    screenSetStoredPosition(remoteScreen(), 50, 60);
    remote()->run.telepointerClicked = 1;
    other.free("_VARNOBEAM_TP");
    ASSERT_TRUE(runUntil([&] { return owner(1, "_VARNOBEAM_TP") == ourOwnerWindow(1); }));
    const Telepointer& arrow = remoteScreen()->runtime->telepointer;
    XWindowAttributes attributes{};
    settle();
    ASSERT_TRUE(XGetWindowAttributes(observer(1), telepointerWindow(&arrow), &attributes));
    EXPECT_EQ(attributes.map_state, IsViewable);
    EXPECT_EQ(attributes.x, 50 - arrow.hotX);
    EXPECT_EQ(attributes.y, 60 - arrow.hotY);
    EXPECT_EQ(remote()->run.telepointerClicked, 0);

    other.take("_VARNOBEAM_TP", "1.0 5 off");
    ASSERT_TRUE(runUntil([&] { return arrowState() != IsViewable; }));
    EXPECT_EQ(cfg()->currentScreen, masterScreen());
    EXPECT_TRUE(masterPointerAtCentre());
    EXPECT_EQ(inputWindowState(), IsUnmapped);
    EXPECT_TRUE(keyboardFree());
    EXPECT_EQ(owner(1, "_VARNOBEAM_TP"), other.window());
}

// A reserved telepointer claim taken and freed while control is elsewhere: given up, taken back,
// and no arrow shows.
TEST_F(ControlHandlers, AReservedTelepointerClaimAwayFromControlComesBackWithoutAnArrow) {
    remote()->telepointerReserve = 1;
    FakeInstance other(observer(1));
    ASSERT_NO_FATAL_FAILURE(run());
    ASSERT_EQ(owner(1, "_VARNOBEAM_TP"), ourOwnerWindow(1));

    other.take("_VARNOBEAM_TP", "1.0 5 off");
    ASSERT_TRUE(runUntil([&] { return serverHasControl(remote(), 1) == 0; }));
    other.free("_VARNOBEAM_TP");
    ASSERT_TRUE(runUntil([&] { return owner(1, "_VARNOBEAM_TP") == ourOwnerWindow(1); }));
    EXPECT_NE(arrowState(), IsViewable);
    EXPECT_EQ(cfg()->currentScreen, masterScreen());
}

// Another instance takes our master display: the hotkeys go, control and every claim are given
// up; when it frees the master, the hotkeys and claims come back and control is on the master.
TEST_F(ControlHandlers, TheMasterTakenAndFreedGivesEverythingUpAndTakesItBack) {
    remote()->inputReserve = 1;
    remote()->telepointerMode = TELEPOINTER_MODE_NEVER;
    snprintf(config_.c.exitHotkey, sizeof config_.c.exitHotkey, "%s", "Control F12");
    FakeInstance other(observer(0));
    ASSERT_NO_FATAL_FAILURE(run(WITH_HOTKEYS));
    ASSERT_NO_FATAL_FAILURE(enterRemote(100, 200));
    ASSERT_FALSE(exitKeyFree());
    ASSERT_EQ(owner(0, "_VARNOBEAM_IN"), ourOwnerWindow(0));
    ASSERT_EQ(owner(1, "_VARNOBEAM_IN"), ourOwnerWindow(1));

    other.take("_VARNOBEAM_IN", "1.0 5");
    ASSERT_TRUE(runUntil([&] { return owner(1, "_VARNOBEAM_IN") == None; }));
    EXPECT_EQ(controllerIsActive(), 0);
    EXPECT_EQ(cfg()->currentScreen, nullptr);
    EXPECT_TRUE(exitKeyFree());
    EXPECT_TRUE(keyboardFree());
    EXPECT_EQ(inputWindowState(), IsUnmapped);
    EXPECT_EQ(owner(0, "_VARNOBEAM_IN"), other.window());

    other.free("_VARNOBEAM_IN");
    ASSERT_TRUE(runUntil([&] { return controllerIsActive() == 1; }));
    EXPECT_EQ(owner(0, "_VARNOBEAM_IN"), ourOwnerWindow(0));
    EXPECT_EQ(owner(1, "_VARNOBEAM_IN"), ourOwnerWindow(1));
    EXPECT_FALSE(exitKeyFree());
    EXPECT_EQ(cfg()->currentScreen, masterScreen());
    EXPECT_EQ(cfg()->keyboardServer, master());
    EXPECT_TRUE(keyboardFree());
    EXPECT_EQ(inputWindowState(), IsUnmapped);
}

// The master freed while another client holds one of our hotkeys: the warning, and the master is
// ours again all the same, with control on it (a master given up would be nobody's, or a third
// instance's).
TEST_F(ControlHandlers, TheMasterFreedWhileAHotkeyIsOccupiedIsTakenBackWithAWarning) {
    remote()->telepointerMode = TELEPOINTER_MODE_NEVER;
    snprintf(config_.c.exitHotkey, sizeof config_.c.exitHotkey, "%s", "Control F12");
    FakeInstance other(observer(0));
    ASSERT_NO_FATAL_FAILURE(run(WITH_HOTKEYS));
    other.take("_VARNOBEAM_IN", "1.0 5");
    ASSERT_TRUE(runUntil([&] { return controllerIsActive() == 0; }));

    Display* o = observer(0);
    KeyCode key = XKeysymToKeycode(o, XK_F12);
    XGrabKey(o, key, ControlMask, DefaultRootWindow(o), False, GrabModeAsync, GrabModeAsync);
    XSync(o, False);
    testsupport::LogRecorder recorder;
    other.free("_VARNOBEAM_IN");
    auto warned = [] {
        for (const std::string& each : testsupport::loggedMessages())
            if (each.find("Hotkey 'Control F12' is already occupied") != std::string::npos)
                return true;
        return false;
    };
    bool seen = runUntil(warned);
    ASSERT_TRUE(runUntil([&] { return controllerIsActive() == 1; }));
    XUngrabKey(o, key, ControlMask, DefaultRootWindow(o));
    XSync(o, False);
    ASSERT_TRUE(seen);
    EXPECT_EQ(owner(0, "_VARNOBEAM_IN"), ourOwnerWindow(0));
    EXPECT_EQ(serverHasControl(master(), 0), 1);
    EXPECT_EQ(cfg()->currentScreen, masterScreen());
}

// A keyboard mapping change on the master while another instance has it (as its keys typed there
// may bring): our hotkeys stay off its keyboard, and when the master is freed they are grabbed
// once, the master is ours and control is home.
TEST_F(ControlHandlers, AMappingChangeWhileAnotherInstanceHasTheMasterGrabsNoHotkey) {
    remote()->telepointerMode = TELEPOINTER_MODE_NEVER;
    snprintf(config_.c.exitHotkey, sizeof config_.c.exitHotkey, "%s", "Control F12");
    FakeInstance other(observer(0));
    ASSERT_NO_FATAL_FAILURE(run(WITH_HOTKEYS));
    // The program's own mapping handler, then one that counts the changes after it.
    static int mappings = 0;
    mappings = 0;
    auto count = [](ServerConfig*, XEvent*, int, void*) -> int {
        mappings++;
        return 0;
    };
    EventHandlerHandle programs, counting;
    ASSERT_EQ(
        serverAddEventHandler(master(), MappingNotify, controllerOnMappingNotify, cfg(), &programs),
        nullptr);
    ASSERT_EQ(serverAddEventHandler(master(), MappingNotify, count, nullptr, &counting), nullptr);

    other.take("_VARNOBEAM_IN", "1.0 5");
    ASSERT_TRUE(runUntil([&] { return controllerIsActive() == 0; }));
    ASSERT_TRUE(exitKeyFree());
    Display* o = observer(0);
    KeyCode spare = XKeysymToKeycode(o, XK_F12);
    KeySym f12 = XK_F12;
    XChangeKeyboardMapping(o, spare, 1, &f12, 1); // the same keysym: a change all the same
    XSync(o, False);
    ASSERT_TRUE(runUntil([&] { return mappings > 0; }));
    EXPECT_TRUE(exitKeyFree()) << "grabbed on a master another instance has";

    testsupport::LogRecorder recorder;
    other.free("_VARNOBEAM_IN");
    ASSERT_TRUE(runUntil([&] { return controllerIsActive() == 1; }));
    EXPECT_FALSE(exitKeyFree());
    EXPECT_EQ(owner(0, "_VARNOBEAM_IN"), ourOwnerWindow(0));
    EXPECT_EQ(cfg()->currentScreen, masterScreen());
    for (const std::string& each : testsupport::loggedMessages())
        EXPECT_EQ(each.find("multible specified"), std::string::npos) << each;
}

} // namespace
