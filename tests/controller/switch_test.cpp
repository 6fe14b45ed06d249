// Switching control between screens on real Xvfb servers: the real pointer of the target moved
// and the master's parked behind its input window, the way back, the refusals while a button or a
// key is held on the server being left (none for a switch by hand), a target locked by another
// instance or not configured, the telepointer path, and every path leaving no lock and no claim of
// ours behind.
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/casename.h"
#include "support/lockholder.h"
#include "switchfixture.h"

#include "controller/bounds.h"
#include "controller/control.h"
#include "controller/crossing.h"
#include "controller/lock.h"
#include "controller/switch.h"
#include "controller/telepointerdraw.h"
#include "controller/telepointers.h"
#include "runtime/textdomain.h"
#include "support/catalogue.h"
#include "framework/selection.h"
#include "runtime/logging.h"
#include "runtime/tmptext.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xinerama.h>
#include <X11/keysym.h>

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_switch"));

// M and S with the switch as a crossing makes it and claims of another instance.
class Switching : public switchfixture::MasterAndRemote {
  protected:
    // M to S at the east edge, as a crossing would do it: the master pointer where it was found,
    // so that no motion since goes along.
    const char* toRemote() {
        XWarpPointer(observer(0), None, DefaultRootWindow(observer(0)), 0, 0, 0, 0, 1279, 512);
        XSync(observer(0), False);
        return screenSwitch(m_, 1279, 512, s_, 0, 384, DIRECTION_EAST);
    }

    // Another instance's claim on server i with text, owned by a window of the observer.
    void foreignClaim(size_t i, const char* atom, const char* text) {
        Display* o = observer(i);
        Window window = XCreateWindow(o, DefaultRootWindow(o), -1, -1, 1, 1, 0, 0, InputOnly,
                                      CopyFromParent, 0, nullptr);
        ASSERT_EQ(selectionClaimWithText(o, XInternAtom(o, atom, False), window, text), 1);
        XSync(o, False);
    }
};

TEST_F(Switching, ToARemoteServerDrivesItsPointerAndParksTheMasters) {
    ASSERT_NO_FATAL_FAILURE(run());
    ASSERT_EQ(toRemote(), nullptr);

    // S's real pointer, kept 3 pixels inside; the master pointer in the middle behind its
    // shown input window.
    xharness::PointerState remotePointer = pointer(1);
    EXPECT_EQ(remotePointer.x, 3);
    EXPECT_EQ(remotePointer.y, 384);
    xharness::PointerState masterPointer = pointer(0);
    EXPECT_EQ(masterPointer.x, 640);
    EXPECT_EQ(masterPointer.y, 512);
    EXPECT_TRUE(inputWindowViewable(m_));
    EXPECT_EQ(m_->runtime->away, 1);
    EXPECT_EQ(cfg().currentScreen, s_);
    EXPECT_EQ(cfg().keyboardServer, remote());
    EXPECT_EQ(cfg().anchorX, 640);
    EXPECT_EQ(cfg().anchorY, 512);
    EXPECT_TRUE(serverFlags(remote()) & CONNECTION_INPUT_TAKEN);
    EXPECT_FALSE(serverFlags(master()) & CONNECTION_INPUT_TAKEN);
    EXPECT_TRUE(ownsClaim(1, "_VARNOBEAM_IN"));
    expectUnlocked();

    // Back west to M's east edge: its input window goes and its poll may run again.
    ASSERT_EQ(screenSwitch(s_, 3, 384, m_, 1279, 512, DIRECTION_WEST), nullptr);
    masterPointer = pointer(0);
    EXPECT_EQ(masterPointer.x, 1277);
    EXPECT_EQ(masterPointer.y, 512);
    EXPECT_FALSE(inputWindowViewable(m_));
    EXPECT_EQ(m_->runtime->away, 0);
    EXPECT_EQ(cfg().currentScreen, m_);
    EXPECT_EQ(cfg().keyboardServer, master());
    EXPECT_FALSE(serverFlags(remote()) & CONNECTION_INPUT_TAKEN);
    EXPECT_TRUE(serverFlags(master()) & CONNECTION_INPUT_TAKEN);
    // S's pointer was parked inside its screen, and the unreserved claim given up.
    EXPECT_EQ(pointer(1).x, 3);
    EXPECT_FALSE(ownsClaim(1, "_VARNOBEAM_IN"));
    expectUnlocked();
}

// The master's motion made after a crossing was found goes along to the target; what of it lies
// back over the edge just crossed moves the master pointer on from the middle by that much, so
// that its motion event, read after the input before it, can take control home.
TEST_F(Switching, TheMotionSinceTheCrossingWasFoundGoesAlong) {
    struct Case {
        const char* what;
        int masterX, masterY; // where the master pointer is when the switch runs
        int remoteX, remoteY; // S's pointer after
        int parkedX, parkedY; // the master pointer after
    };
    const Case cases[] = {
        {"none", 1279, 512, 3, 384, 640, 512},
        {"down by 30", 1279, 542, 3, 414, 640, 512},
        {"back west by 50", 1229, 512, 3, 384, 590, 512},
    };
    ASSERT_NO_FATAL_FAILURE(run());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        moveTo(0, 0, c.masterX, c.masterY);
        ASSERT_EQ(screenSwitch(m_, 1279, 512, s_, 0, 384, DIRECTION_EAST), nullptr);
        EXPECT_EQ(cfg().currentScreen, s_);
        EXPECT_EQ(pointer(1).x, c.remoteX);
        EXPECT_EQ(pointer(1).y, c.remoteY);
        EXPECT_EQ(pointer(0).x, c.parkedX);
        EXPECT_EQ(pointer(0).y, c.parkedY);
        expectUnlocked();
        ASSERT_EQ(screenSwitch(s_, 3, 384, m_, 1279, 512, DIRECTION_ANY), nullptr);
    }
}

TEST_F(Switching, TheStoredPositionStaysThreePixelsInside) {
    ASSERT_NO_FATAL_FAILURE(run());
    struct Case {
        int x, y;
        int storedX, storedY;
    };
    const Case cases[] = {
        {0, 0, 3, 3}, {2, 2, 3, 3}, {3, 3, 3, 3}, {1024, 768, 1021, 765}, {-40, 5000, 3, 765},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(screenSwitch(m_, 640, 512, s_, c.x, c.y, DIRECTION_ANY), nullptr);
        int x = 0, y = 0;
        screenStoredPosition(s_, &x, &y);
        EXPECT_EQ(x, c.storedX) << c.x << "," << c.y;
        EXPECT_EQ(y, c.storedY) << c.x << "," << c.y;
        EXPECT_EQ(pointer(1).x, c.storedX);
        EXPECT_EQ(pointer(1).y, c.storedY);
        ASSERT_EQ(screenSwitch(s_, x, y, m_, 640, 512, DIRECTION_ANY), nullptr);
    }
    // Leaving S from outside its screen parks its pointer at 2 on the low side, size - 3 on the
    // high one.
    ASSERT_EQ(toRemote(), nullptr);
    ASSERT_EQ(screenSwitch(s_, -10, 900, m_, 640, 512, DIRECTION_ANY), nullptr);
    EXPECT_EQ(pointer(1).x, 2);
    EXPECT_EQ(pointer(1).y, 765);
    expectUnlocked();
}

TEST_F(Switching, AHeldButtonOrKeyOnTheServerLeftRefusesUntilReleased) {
    ASSERT_NO_FATAL_FAILURE(run());
    ASSERT_EQ(toRemote(), nullptr);

    button(1, 1, true);
    std::string buttonText =
        "Screen crossing denied: button (mask 256) on '" + name(1) + "' still pressed";
    const char* error = screenSwitch(s_, 3, 384, m_, 1279, 512, DIRECTION_WEST);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, buttonText.c_str());
    EXPECT_EQ(cfg().currentScreen, s_);
    EXPECT_EQ(cfg().keyboardServer, remote());
    EXPECT_TRUE(inputWindowViewable(m_));
    expectUnlocked();
    // Two buttons give both bits.
    button(1, 3, true);
    error = screenSwitch(s_, 3, 384, m_, 1279, 512, DIRECTION_WEST);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error).find("(mask 1280)"), std::string::npos) << error;
    button(1, 3, false);
    button(1, 1, false);

    key(1, XK_a, true);
    std::string keyText = "Screen crossing denied: key 'a' on '" + name(1) + "' still pressed";
    error = screenSwitch(s_, 3, 384, m_, 1279, 512, DIRECTION_WEST);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, keyText.c_str());
    EXPECT_EQ(cfg().currentScreen, s_);
    expectUnlocked();
    key(1, XK_a, false);

    EXPECT_EQ(screenSwitch(s_, 3, 384, m_, 1279, 512, DIRECTION_WEST), nullptr);
    EXPECT_EQ(cfg().currentScreen, m_);
    expectUnlocked();
}

// Asked for by hand, a switch lands in the middle of the target, and a button or key held on the
// server left refuses it not; the bits of held input afterwards are what a crossing leaves.
TEST_F(Switching, ByHandHeldInputOnTheServerLeftDoesNotRefuse) {
    ASSERT_NO_FATAL_FAILURE(run());
    ASSERT_EQ(screenSwitchByHand(s_), nullptr);
    EXPECT_EQ(cfg().currentScreen, s_);
    EXPECT_EQ(pointer(1).x, 512);
    EXPECT_EQ(pointer(1).y, 384);
    EXPECT_TRUE(serverFlags(remote()) & CONNECTION_KEYBOARD_TARGET);

    button(1, 1, true);
    key(1, XK_a, true);
    const char* error = screenSwitchByHand(m_);
    key(1, XK_a, false);
    button(1, 1, false);
    ASSERT_EQ(error, nullptr) << error;
    EXPECT_EQ(cfg().currentScreen, m_);
    EXPECT_EQ(pointer(0).x, 640);
    EXPECT_EQ(pointer(0).y, 512);
    EXPECT_EQ(cfg().keyboardServer, master());
    EXPECT_EQ(serverFlags(remote()) & (CONNECTION_KEYBOARD_TARGET | CONNECTION_INPUT_TAKEN), 0);
    // Control there already: nothing moves.
    EXPECT_EQ(screenSwitchByHand(m_), nullptr);
    EXPECT_EQ(cfg().currentScreen, m_);
    expectUnlocked();
}

TEST_F(Switching, WithOnlyTheTelepointerShownAHeldButtonDoesNotRefuse) {
    remote()->inputMode = INPUT_MODE_NEVER;
    remote()->telepointerMode = TELEPOINTER_MODE_ON_ENTER;
    ASSERT_NO_FATAL_FAILURE(run());
    ASSERT_EQ(toRemote(), nullptr);
    EXPECT_EQ(cfg().currentScreen, s_);
    button(1, 1, true);
    EXPECT_EQ(screenSwitch(s_, 3, 384, m_, 1279, 512, DIRECTION_WEST), nullptr);
    button(1, 1, false);
    EXPECT_EQ(cfg().currentScreen, m_);
    expectUnlocked();
}

TEST_F(Switching, TheTelepointerPathLeavesTheRemotePointerAlone) {
    remote()->inputMode = INPUT_MODE_NEVER;
    remote()->telepointerMode = TELEPOINTER_MODE_ON_ENTER;
    ASSERT_NO_FATAL_FAILURE(run());
    const char* error = screenMakeTelepointer(s_, m_);
    ASSERT_EQ(error, nullptr) << error;
    Window arrow = telepointerWindow(&s_->runtime->telepointer);
    ASSERT_NE(arrow, 0u);
    moveTo(1, 0, 100, 100);
    ASSERT_EQ(toRemote(), nullptr);
    EXPECT_EQ(cfg().currentScreen, s_);
    EXPECT_EQ(pointer(1).x, 100);
    EXPECT_EQ(pointer(1).y, 100);
    // The arrow instead, its hot spot at the stored position.
    XWindowAttributes shown{};
    ASSERT_TRUE(XGetWindowAttributes(observer(1), arrow, &shown));
    EXPECT_EQ(shown.map_state, IsViewable);
    EXPECT_TRUE(shown.override_redirect);
    EXPECT_EQ(shown.x, 3 - TELEPOINTER_HOT_X);
    EXPECT_EQ(shown.y, 384 - TELEPOINTER_HOT_Y);
    EXPECT_TRUE(ownsClaim(1, "_VARNOBEAM_TP"));
    EXPECT_FALSE(ownsClaim(1, "_VARNOBEAM_IN"));
    EXPECT_FALSE(serverFlags(remote()) & CONNECTION_INPUT_TAKEN);
    // The keyboard stays with the master: no input is held on S.
    EXPECT_EQ(cfg().keyboardServer, master());
    int x = 0, y = 0;
    screenStoredPosition(s_, &x, &y);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 384);
    EXPECT_TRUE(inputWindowViewable(m_));
    expectUnlocked();

    // Leaving S hides the arrow and leaves the real pointer where it was.
    ASSERT_EQ(screenSwitch(s_, 3, 384, m_, 1279, 512, DIRECTION_WEST), nullptr);
    XSync(display(1), False);
    XWindowAttributes hidden{};
    ASSERT_TRUE(XGetWindowAttributes(observer(1), arrow, &hidden));
    EXPECT_NE(hidden.map_state, IsViewable);
    EXPECT_EQ(pointer(1).x, 100);
    EXPECT_EQ(cfg().currentScreen, m_);
    expectUnlocked();
    screenDestroyTelepointer(s_);
}

TEST_F(Switching, AFailedSwitchLeavesNoLockClaimOrWindowBehind) {
    testsupport::LogRecorder recorder;
    struct Case {
        const char* what;
        InputMode input;
        TelepointerMode telepointer;
        const char* foreignInput; // claim text of another instance, or null
        std::string text;
    };
    // The texts are filled in once the names are known.
    std::vector<Case> cases = {
        {"input another instance holds, no telepointer", INPUT_MODE_ON_ENTER,
         TELEPOINTER_MODE_NEVER, "1.0 5", ""},
        {"neither input on enter nor a telepointer", INPUT_MODE_NEVER, TELEPOINTER_MODE_NEVER,
         nullptr, ""},
        {"input on click, telepointer only when input is lost", INPUT_MODE_ON_TELEPOINTER_CLICKED,
         TELEPOINTER_MODE_ON_INPUT_LOST, nullptr, ""},
    };
    remote()->inputMode = INPUT_MODE_ON_ENTER;
    remote()->telepointerMode = TELEPOINTER_MODE_NEVER;
    ASSERT_NO_FATAL_FAILURE(run());
    ASSERT_NO_FATAL_FAILURE(foreignClaim(1, "_VARNOBEAM_IN", "1.0 5"));
    Window foreign = observers_[1]->selectionOwner("_VARNOBEAM_IN");
    cases[0].text = "Display " + name(1) + " is locked from another " + logProgramName();
    cases[1].text = "Switching to X Window server '" + name(1) + "' is not configured";
    cases[2].text = cases[1].text;

    for (const Case& c : cases) {
        remote()->inputMode = c.input;
        remote()->telepointerMode = c.telepointer;
        const char* error = toRemote();
        ASSERT_NE(error, nullptr) << c.what;
        EXPECT_EQ(error, c.text) << c.what;
        EXPECT_EQ(cfg().currentScreen, m_) << c.what;
        EXPECT_EQ(cfg().keyboardServer, master()) << c.what;
        EXPECT_FALSE(inputWindowViewable(m_)) << c.what;
        EXPECT_EQ(m_->runtime->away, 0) << c.what;
        EXPECT_FALSE(ownsClaim(1, "_VARNOBEAM_TP")) << c.what;
        EXPECT_EQ(observers_[1]->selectionOwner("_VARNOBEAM_IN"), foreign) << c.what;
        EXPECT_EQ(master()->run.connection->keyboardGrabCount, 0u) << c.what;
        expectUnlocked();
    }
    // The master pointer was never moved.
    EXPECT_EQ(pointer(0).screen, 0);
}

// The refusals are texts of the program's own: each comes through its message catalogue.
TEST_F(Switching, TheRefusalsComeThroughTheMessageCatalogue) {
    const std::string mark = "\xc2\xbb";
    const char* const formats[] = {
        "Screen crossing denied: button (mask %u) on '%s' still pressed",
        "Screen crossing denied: key '%s' on '%s' still pressed",
        "Display %s is locked from another %s",
        "Switching to X Window server '%s' is not configured",
    };
    std::vector<std::pair<std::string, std::string>> entries;
    for (const char* format : formats)
        entries.push_back({format, mark + format});
    testsupport::CatalogueInForce catalogue(testsupport::tempDir + "/catalogue", TEXT_DOMAIN,
                                            entries);
    ASSERT_TRUE(catalogue.ok());
    remote()->telepointerMode = TELEPOINTER_MODE_NEVER;
    ASSERT_NO_FATAL_FAILURE(run());
    const std::string s = name(1);
    const auto text = [](const char* error) { return std::string(error != nullptr ? error : ""); };

    ASSERT_NO_FATAL_FAILURE(foreignClaim(1, "_VARNOBEAM_IN", "1.0 5"));
    EXPECT_EQ(text(toRemote()),
              mark + "Display " + s + " is locked from another " + logProgramName());
    remote()->inputMode = INPUT_MODE_NEVER;
    EXPECT_EQ(text(toRemote()),
              mark + "Switching to X Window server '" + s + "' is not configured");
    EXPECT_EQ(cfg().currentScreen, m_);

    // The other instance gone, S is entered; a button or key held there keeps control on it.
    remote()->inputMode = INPUT_MODE_ON_ENTER;
    XSetSelectionOwner(observer(1), XInternAtom(observer(1), "_VARNOBEAM_IN", False), None,
                       CurrentTime);
    XSync(observer(1), False);
    ASSERT_EQ(toRemote(), nullptr);
    button(1, 1, true);
    const char* error = screenSwitch(s_, 3, 384, m_, 1279, 512, DIRECTION_WEST);
    button(1, 1, false);
    EXPECT_EQ(text(error),
              mark + "Screen crossing denied: button (mask 256) on '" + s + "' still pressed");
    key(1, XK_a, true);
    error = screenSwitch(s_, 3, 384, m_, 1279, 512, DIRECTION_WEST);
    key(1, XK_a, false);
    EXPECT_EQ(text(error), mark + "Screen crossing denied: key 'a' on '" + s + "' still pressed");
    ASSERT_EQ(screenSwitch(s_, 3, 384, m_, 1279, 512, DIRECTION_WEST), nullptr);
    EXPECT_EQ(cfg().currentScreen, m_);
    expectUnlocked();
}

// A crossing whose switch had to wait for another client's lock goes on only when the pointer
// still stands at the edge it left by; otherwise it is dropped, with nothing claimed or locked.
TEST_F(Switching, ACrossingThatWaitedGoesOnlyFromWhereThePointerStillIs) {
    ASSERT_NO_FATAL_FAILURE(run());
    struct Case {
        const char* what;
        bool pointerMovedAway;
    };
    for (const Case& c : {Case{"the pointer stayed at the edge", false},
                          Case{"the pointer moved away meanwhile", true}}) {
        SCOPED_TRACE(c.what);
        moveTo(0, 0, 1279, 512);
        // Another client holds S's lock for two pings of ours; before it lets go, the user's
        // pointer on M may move away from the edge (the child moves it).
        testsupport::LockHolderOptions options;
        options.echoesBeforeLettingGo = 2;
        if (c.pointerMovedAway)
            options.beforeLettingGo = [master = name(0)] {
                Display* m = XOpenDisplay(master.c_str());
                if (m == nullptr)
                    _exit(10);
                XWarpPointer(m, None, DefaultRootWindow(m), 0, 0, 0, 0, 640, 512);
                XSync(m, False);
            };
        testsupport::LockHolder holder(name(1), options);
        ASSERT_TRUE(holder.ok());
        EXPECT_EQ(toRemote(), nullptr);
        EXPECT_EQ(cfg().currentScreen, c.pointerMovedAway ? m_ : s_);
        EXPECT_EQ(ownsClaim(1, "_VARNOBEAM_IN"), !c.pointerMovedAway);
        EXPECT_EQ(inputWindowViewable(m_), !c.pointerMovedAway);
        expectUnlocked();
        if (cfg().currentScreen == s_) {
            ASSERT_EQ(screenSwitch(s_, 3, 384, m_, 1279, 512, DIRECTION_WEST), nullptr);
        }
    }
}

// Another client keeps the master's or S's lock and echoes every ping while control is on S: the
// switch home goes on without that lock after the wait, gives S's input claim back and announces
// the change where it went without the lock, as the release of ours would; leaving the master is
// still refused, at once now, while the lock is kept.
TEST_F(Switching, AKeptLockRefusesTheWayOutButNeverTheWayHome) {
    BoundShortened quicker(controllerBounds.lockWait, 1000);
    ASSERT_NO_FATAL_FAILURE(run());
    for (const size_t kept : {size_t{0}, size_t{1}}) {
        SCOPED_TRACE(kept == 0 ? "the master's lock" : "S's lock");
        ASSERT_EQ(toRemote(), nullptr);
        ASSERT_TRUE(ownsClaim(1, "_VARNOBEAM_IN"));
        switchfixture::LockReleases released(name(kept));
        ASSERT_TRUE(released.ok());
        std::optional<testsupport::LockHolder> holder(std::in_place, name(kept));
        ASSERT_TRUE(holder->ok());
        const int before = released.count();

        // From the edge, where the pointer still stands after the wait.
        EXPECT_EQ(screenSwitch(s_, 1, 384, m_, 1279, 512, DIRECTION_WEST), nullptr);
        EXPECT_EQ(cfg().currentScreen, m_);
        EXPECT_EQ(cfg().keyboardServer, master());
        EXPECT_FALSE(ownsClaim(1, "_VARNOBEAM_IN"));
        EXPECT_FALSE(inputWindowViewable(m_));
        EXPECT_GT(released.count(), before) << "the change went unannounced";
        EXPECT_TRUE(holder->alive());

        const std::string locked =
            "Display " + name(kept) + " is locked from another " + logProgramName();
        const char* refused = toRemote();
        EXPECT_EQ(std::string(refused != nullptr ? refused : "(none)"), locked);
        EXPECT_EQ(cfg().currentScreen, m_);
        holder.reset();
        expectUnlocked();
    }
}

// The heads of the master change (another client sets a RandR monitor, which Xinerama reports):
// the next crossing parks the master pointer in the middle of the head as it is now, though a
// motion no longer asks the server for the heads.
TEST_F(Switching, AHeadLayoutChangedOnTheMasterIsUsedByTheNextCrossing) {
    ASSERT_NO_FATAL_FAILURE(run());
    m_->usePhysicalHeads = 1;
    ASSERT_TRUE(serverXineramaActive(master())) << "the server reports no heads";
    ASSERT_EQ(toRemote(), nullptr);
    EXPECT_EQ(pointer(0).x, 640);
    ASSERT_EQ(screenSwitch(s_, 3, 384, m_, 1279, 512, DIRECTION_WEST), nullptr);

    // One head: the right half of the master.
    ASSERT_TRUE(xharness::setSingleMonitor(observer(0), 640, 0, 640, 1024));
    int count = 0;
    XineramaScreenInfo* heads = XineramaQueryScreens(observer(0), &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(heads[0].x_org, 640);
    XFree(heads);
    ASSERT_EQ(toRemote(), nullptr);
    EXPECT_EQ(pointer(0).x, 960) << "parked in the middle of the head that was";
    EXPECT_EQ(pointer(0).y, 512);
    EXPECT_EQ(cfg().anchorX, 960);
    ASSERT_EQ(screenSwitch(s_, 3, 384, m_, 1279, 512, DIRECTION_WEST), nullptr);
}

// S's one head as another client sets it (none: the whole screen), and where a switch from M's
// east edge at row 512 lands on S's row 384.
struct HeadCase {
    const char* what;
    bool set;
    int x, y, width, height;
    Direction direction;
    int landX;
};

const HeadCase headCases[] = {
    {"the head begins right of the edge", true, 300, 0, 724, 768, DIRECTION_EAST, 300},
    {"the whole screen", false, 0, 0, 0, 0, DIRECTION_EAST, 3},
    {"no head holds the row entered", true, 200, 500, 824, 268, DIRECTION_EAST, 3},
    {"a hotkey takes no head", true, 300, 0, 724, 768, DIRECTION_ANY, 3},
};

class SwitchingOntoHeads : public Switching, public ::testing::WithParamInterface<HeadCase> {};

// A crossing at M's east edge enters the head of the target at the edge it crosses; a hotkey (no
// direction) goes where it was sent.
TEST_P(SwitchingOntoHeads, ACrossingEntersTheHeadOfTheTargetAtTheEdgeItCrosses) {
    const HeadCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(run());
    ASSERT_TRUE(serverXineramaActive(remote())) << "S reports no heads";
    ASSERT_EQ(s_->usePhysicalHeads, 1);
    if (c.set) {
        ASSERT_TRUE(xharness::setSingleMonitor(observer(1), c.x, c.y, c.width, c.height));
    }
    // The master pointer where the crossing found it: no motion since goes along.
    XWarpPointer(observer(0), None, DefaultRootWindow(observer(0)), 0, 0, 0, 0, 1279, 512);
    XSync(observer(0), False);
    if (c.direction == DIRECTION_ANY) {
        ASSERT_EQ(screenSwitch(m_, 1279, 512, s_, 0, 384, c.direction), nullptr);
    } else {
        ASSERT_EQ(crossingEdgeHit(m_, c.direction, 1279, 512), 1);
    }
    xharness::PointerState p = pointer(1);
    EXPECT_EQ(p.x, c.landX);
    EXPECT_EQ(p.y, 384);
    EXPECT_EQ(cfg().currentScreen, s_);
    expectUnlocked();
}

INSTANTIATE_TEST_SUITE_P(Heads, SwitchingOntoHeads, ::testing::ValuesIn(headCases),
                         testsupport::caseNames(headCases,
                                                [](const HeadCase& c) { return c.what; }));

TEST_F(Switching, NothingHappensWhileCrossingIsOffOrTheControllerInactive) {
    ASSERT_NO_FATAL_FAILURE(run());
    crossingDisable();
    EXPECT_EQ(toRemote(), nullptr);
    EXPECT_EQ(cfg().currentScreen, m_);
    crossingEnable();
    controllerSetInactive();
    EXPECT_EQ(toRemote(), nullptr);
    EXPECT_EQ(cfg().currentScreen, m_);
    EXPECT_FALSE(ownsClaim(1, "_VARNOBEAM_IN"));
    controllerSetActive();
    expectUnlocked();
}

// A master with two screens: switches between them stay on one server.
using SwitchingOnOneServer = switchfixture::TwoMasterScreens;

TEST_F(SwitchingOnOneServer, NeverTestsHeldInputAndMovesTheInputWindows) {
    ASSERT_NO_FATAL_FAILURE(run());
    button(0, 1, true);
    ASSERT_EQ(screenSwitch(m0_, 1279, 512, m1_, 0, 384, DIRECTION_EAST), nullptr);
    button(0, 1, false);
    xharness::PointerState p = pointer(0);
    EXPECT_EQ(p.screen, 1);
    EXPECT_EQ(p.x, 3);
    EXPECT_EQ(p.y, 384);
    EXPECT_EQ(cfg().currentScreen, m1_);
    EXPECT_TRUE(inputWindowViewable(m0_));
    EXPECT_FALSE(inputWindowViewable(m1_));
    EXPECT_EQ(m0_->runtime->away, 1);
    EXPECT_EQ(m1_->runtime->away, 0);
    EXPECT_EQ(cfg().keyboardServer, master());
    EXPECT_EQ(master()->run.connection->keyboardGrabCount, 0u);
    expectUnlocked();

    ASSERT_EQ(screenSwitch(m1_, 3, 384, m0_, 1279, 512, DIRECTION_WEST), nullptr);
    EXPECT_EQ(pointer(0).screen, 0);
    EXPECT_FALSE(inputWindowViewable(m0_));
    EXPECT_TRUE(inputWindowViewable(m1_));
    EXPECT_EQ(m0_->runtime->away, 0);
    expectUnlocked();
}

// By hand to the other screen of the master and back: the master's bits of held input stay, so
// that a later crossing off the master still asks what is held there.
TEST_F(SwitchingOnOneServer, ByHandTheServersBitsStay) {
    ASSERT_NO_FATAL_FAILURE(run());
    const int flags = serverFlags(master());
    ASSERT_EQ(screenSwitchByHand(m1_), nullptr);
    xharness::PointerState p = pointer(0);
    EXPECT_EQ(p.screen, 1);
    EXPECT_EQ(p.x, 512);
    EXPECT_EQ(p.y, 384);
    EXPECT_EQ(cfg().currentScreen, m1_);
    EXPECT_EQ(serverFlags(master()), flags);
    ASSERT_EQ(screenSwitchByHand(m0_), nullptr);
    EXPECT_EQ(cfg().currentScreen, m0_);
    EXPECT_EQ(serverFlags(master()), flags);
    expectUnlocked();
}

} // namespace
