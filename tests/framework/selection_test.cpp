// Selection claims with a text, owner texts, whole properties and the centre hint on Xvfb, read
// and written by a second client of the test; the requests of the lock between instances (owner
// reads, releases, announcements, pings and their echoes, ending a silent owner) and names on a
// root; the heartbeat, GCs by depth, black and white,
// telepointer shapes from bitmaps, window names and the delete protocol.
// The harness and the standard headers come first: Xlibint.h's min and max are macros.
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <vector>

#include "framework/selection.h"
#include "runtime/durations.h"
#include "tillerlib/display.h"
#include "tillerlib/telepointer.h"
#include "support/xtestsupport.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

using testsupport::Connection;
using testsupport::logged;
using testsupport::loggedMessages;
using testsupport::loggedUneProblems;
using testsupport::LogRecorder;
using testsupport::Watchdog;
using xharness::Observer;
using xharness::XvfbOptions;
using xharness::XvfbServer;

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_selection"));

// Default wait for waitForEvent, in milliseconds: ten seconds.
constexpr int kWaitMs = 10000;

// Screen 0 TrueColor 1280x1024, screen 1 PseudoColor 800x600.
XvfbOptions serverOptions() {
    // Two screens of different visual classes and depths, so per-screen and per-depth code is
    // exercised on both a TrueColor and a PseudoColor root. The centre-hint defaults below are
    // half of each size: 640x512 and 400x300.
    return XvfbOptions().withScreen(1280, 1024, 24).withScreen(800, 600, 8);
}

// The next event on display that matches, waiting at most timeoutMs.
std::optional<XEvent> waitForEvent(Display* display,
                                   const std::function<bool(const XEvent&)>& match,
                                   int timeoutMs = kWaitMs) {
    // The deadline is fixed once, so events that arrive but do not match do not extend the total
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Drains every event already queued before blocking. Events that do not match are consumed
        // and lost, so a test must not expect them to stay in the queue afterwards.
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (match(event))
                return event;
        }
        // Remaining time, recomputed after each drain. When it reaches zero or below, the wait
        // ends with no event.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            return std::nullopt;
        // Blocks on the connection's socket until data arrives or the time left runs out. The loop
        // then reads whatever XPending finds.
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        // The return value is not checked; a timeout or an interruption simply goes round the loop
        // again, and the deadline check ends it.
        poll(&p, 1, static_cast<int>(left));
    }
}

// A 1x1 InputOnly child of the screen's root that is never mapped. It needs no depth, visual or
// colormap, yet it can own selections, carry properties and receive client messages.
Window inputOnlyWindow(Display* display, int screen = 0) {
    XSetWindowAttributes attributes{};
    return XCreateWindow(display, RootWindow(display, screen), 0, 0, 1, 1, 0, 0, InputOnly,
                         CopyFromParent, 0, &attributes);
}

// Keeps embedded and trailing zero bytes, so expectations can include the terminator written with
// a text.
std::string text(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// One server for the suite; the program's connection and an observer per test.
class XTest : public ::testing::Test {
  protected:
    // One server is shared by every XTest case; only the client connections are opened afresh in
    // SetUp.
    static void SetUpTestSuite() { server = new XvfbServer(serverOptions()); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        // A failure while opening either client aborts the test before d is used.
        ASSERT_NO_FATAL_FAILURE(testsupport::openClients(*server, program, observer));
        // d is the program's connection. Calls under test go through it, while checks go through
        // the observer's separate connection.
        d = program->display;
    }
    // Interns on the program's connection with only_if_exists False, so the atom is created if the
    // server lacks it.
    Atom atom(const char* name) { return XInternAtom(d, name, False); }

    static XvfbServer* server;
    std::unique_ptr<Connection> program;
    std::unique_ptr<Observer> observer;
    Display* d = nullptr;
    Watchdog watchdog{60}; // a server grab left behind would block the observer for good
};

XvfbServer* XTest::server = nullptr;

TEST_F(XTest, ClaimOfAFreeSelectionIsSeenByAnotherClient) {
    Atom selection = atom("_VB_TEST_CLAIM_FREE");
    Window window = inputOnlyWindow(d);
    // The claim writes its text onto the claiming window under a property named by the selection
    // itself.
    ASSERT_EQ(selectionClaimWithText(d, selection, window, "1.0 5"), 1);

    EXPECT_EQ(observer->selectionOwner("_VB_TEST_CLAIM_FREE"), window);
    auto property = observer->property(window, "_VB_TEST_CLAIM_FREE");
    ASSERT_TRUE(property);
    EXPECT_EQ(property->typeName, "STRING");
    EXPECT_EQ(property->format, 8);
    // Six bytes: the five characters plus the terminating zero.
    EXPECT_EQ(text(property->bytes), std::string("1.0 5", 6)) << "the text and its zero byte";

    // Read back the way other instances do, on the observer's connection.
    Display* other = observer->display();
    Window owner = None;
    char* claimText = nullptr;
    // selectionOwnerText gives back a text that the caller releases with XFree.
    ASSERT_EQ(selectionOwnerText(other, XInternAtom(other, "_VB_TEST_CLAIM_FREE", False), &owner,
                                 &claimText),
              1);
    EXPECT_EQ(owner, window);
    EXPECT_STREQ(claimText, "1.0 5");
    XFree(claimText);
}

TEST_F(XTest, ReclaimByTheOwnerRewritesTheTextWithoutTakingTheSelectionAgain) {
    Atom selection = atom("_VB_TEST_CLAIM_AGAIN");
    Window window = inputOnlyWindow(d);
    // XSync first, so the request counts below start from a flushed, settled connection.
    XSync(d, False);
    // NextRequest counts requests as they are queued, flushed or not, so the difference is the
    // number of requests each claim issued.
    unsigned long before = NextRequest(d);
    ASSERT_EQ(selectionClaimWithText(d, selection, window, "first"), 1);
    unsigned long firstClaim = NextRequest(d) - before;
    before = NextRequest(d);
    ASSERT_EQ(selectionClaimWithText(d, selection, window, "2nd"), 1);
    unsigned long secondClaim = NextRequest(d) - before;
    EXPECT_EQ(secondClaim + 1, firstClaim) << "only the SetSelectionOwner request is left out";

    EXPECT_EQ(observer->selectionOwner("_VB_TEST_CLAIM_AGAIN"), window);
    auto property = observer->property(window, "_VB_TEST_CLAIM_AGAIN");
    ASSERT_TRUE(property);
    // The rewrite replaces the whole property: "2nd" and its zero byte, four bytes in all.
    EXPECT_EQ(text(property->bytes), std::string("2nd", 4));
}

TEST_F(XTest, ClaimOfASelectionAnotherWindowOwnsChangesNothing) {
    Display* other = observer->display();
    Window otherWindow = inputOnlyWindow(other);
    // Ownership is taken by the observer's client, so the program's later claim meets a selection
    // held by another client.
    XSetSelectionOwner(other, XInternAtom(other, "_VB_TEST_CLAIM_TAKEN", False), otherWindow,
                       CurrentTime);
    XSync(other, False);

    Window window = inputOnlyWindow(d);
    // A result of 0 means no claim was made. The check below confirms the program's window
    // received no text either.
    EXPECT_EQ(selectionClaimWithText(d, atom("_VB_TEST_CLAIM_TAKEN"), window, "mine"), 0);
    // These round trips of another client return only once the grab is gone.
    EXPECT_EQ(observer->selectionOwner("_VB_TEST_CLAIM_TAKEN"), otherWindow);
    // No property means the refused claim left the program's window untouched.
    EXPECT_FALSE(observer->property(window, "_VB_TEST_CLAIM_TAKEN"));
}

TEST_F(XTest, OwnerTextReadsOnlyStringPropertiesOfFormat8) {
    struct Case {
        const char* name;
        bool owned;
        const char* type; // null: no property
        int format;
        std::string bytes; // as written
        int result;
        const char* text;
        int problems;
    };
    // Only STRING of format 8 is accepted. Any other type or format, or an owned selection with no
    // property, gives 0 and one logged problem. A free selection gives 0 with nothing logged.
    const Case cases[] = {
        {"free selection", false, nullptr, 0, "", 0, nullptr, 0},
        {"text", true, "STRING", 8, "2.0 1 host:0", 1, "2.0 1 host:0", 0},
        {"text with its zero byte", true, "STRING", 8, std::string("abc", 4), 1, "abc", 0},
        {"empty text", true, "STRING", 8, "", 1, "", 0},
        {"no property", true, nullptr, 0, "", 0, nullptr, 1},
        {"UTF8_STRING", true, "UTF8_STRING", 8, "abc", 0, nullptr, 1},
        {"STRING of format 32", true, "STRING", 32, std::string(8, 'a'), 0, nullptr, 1},
    };
    // The selections are owned by the observer's client, as another instance would own them.
    Display* other = observer->display();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh selection name per case keeps one case's owner or property from affecting the
        // next.
        std::string name = "_VB_TEST_OWNER_TEXT_" + std::to_string(n++);
        if (c.owned) {
            Atom selection = XInternAtom(other, name.c_str(), False);
            Window window = inputOnlyWindow(other);
            XSetSelectionOwner(other, selection, window, CurrentTime);
            // Cases without a type write no property; this test also keeps their format of 0 out
            // of the item-count division below.
            if (c.type)
                XChangeProperty(other, window, selection, XInternAtom(other, c.type, False),
                                c.format, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                static_cast<int>(c.bytes.size() / (c.format / 8)));
            // The sync makes the owner and property visible before the program's connection reads
            // them.
            XSync(other, False);
        }
        // The recorder captures what the call under test logs for this case only.
        LogRecorder recorder;
        Window owner = None;
        char* ownerText = nullptr;
        ASSERT_EQ(selectionOwnerText(d, atom(name.c_str()), &owner, &ownerText), c.result);
        EXPECT_EQ(loggedUneProblems(), c.problems);
        // On success the owner and a text to free are filled in. On failure they are not examined.
        if (c.result) {
            EXPECT_NE(owner, static_cast<Window>(None));
            EXPECT_STREQ(ownerText, c.text);
            XFree(ownerText);
        }
        if (!c.owned) {
            EXPECT_TRUE(logged.empty()) << "a free selection is no problem";
        }
    }
}

TEST_F(XTest, WindowPropertyReadReadsWholeProperties) {
    Display* other = observer->display();
    Window window = inputOnlyWindow(other);
    // Larger than one request without BIG-REQUESTS and than any partial read.
    std::string big(300 * 1024, '\0');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    XChangeProperty(other, window, XInternAtom(other, "_VB_TEST_BIG", False), XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(big.data()),
                    static_cast<int>(big.size()));
    // Format-32 data is handed to Xlib as longs, one long per item.
    long cardinals[3] = {7, -1, 1L << 31};
    XChangeProperty(other, window, XInternAtom(other, "_VB_TEST_CARDINALS", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(cardinals), 3);
    XSync(other, False);

    unsigned char* data = nullptr;
    int items = -1, format = -1;
    Atom type = 1;
    // A null return means success. Type, format and item count are all written back through the
    // pointers.
    ASSERT_EQ(windowPropertyRead(d, window, atom("_VB_TEST_BIG"), &data, &items, &type, &format),
              nullptr);
    EXPECT_EQ(type, XA_STRING);
    EXPECT_EQ(format, 8);
    ASSERT_EQ(items, static_cast<int>(big.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), big.size()), big);
    XFree(data);

    ASSERT_EQ(
        windowPropertyRead(d, window, atom("_VB_TEST_CARDINALS"), &data, &items, &type, &format),
        nullptr);
    EXPECT_EQ(type, XA_CARDINAL);
    EXPECT_EQ(format, 32);
    ASSERT_EQ(items, 3);
    const long* values = reinterpret_cast<const long*>(data);
    EXPECT_EQ(values[0], 7);
    // Xlib delivers format-32 items as longs, and whether -1 comes back sign-extended can vary.
    // Only the low 32 bits are compared.
    EXPECT_EQ(static_cast<unsigned long>(values[1]) & 0xffffffffUL, 0xffffffffUL);
    XFree(data);

    data = nullptr;
    ASSERT_EQ(
        windowPropertyRead(d, window, atom("_VB_TEST_MISSING"), &data, &items, &type, &format),
        nullptr);
    EXPECT_EQ(items, 0);
    EXPECT_EQ(type, static_cast<Atom>(None));
    ASSERT_NE(data, nullptr) << "a missing property still gives data to release";
    XFree(data);

    // From here on, the logged error is checked.
    LogRecorder recorder;
    Window gone = inputOnlyWindow(d);
    // The window is destroyed and the destruction synced, so the property read targets an ID the
    // server no longer knows.
    XDestroyWindow(d, gone);
    XSync(d, False);
    data = nullptr;
    // Failure returns a message text, leaves data null and logs exactly one entry in the X error
    // category.
    EXPECT_STREQ(windowPropertyRead(d, gone, atom("_VB_TEST_BIG"), &data, &items, &type, &format),
                 "XGetWindowProperty() failed");
    EXPECT_EQ(data, nullptr);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].handle, logCat.xerror);
}

TEST(CentreHint, RootPropertyOfTheRightShapeElseHalfTheScreen) {
    // A server of its own: the first case needs one on which the hint's atom was never interned.
    XvfbServer server(serverOptions());
    ASSERT_TRUE(server.ok()) << server.error();
    Connection program(server.displayName());
    ASSERT_EQ(program.error, nullptr);
    Observer writer(server.displayName());
    ASSERT_TRUE(writer.ok());
    Display* w = writer.display();

    struct Case {
        const char* name;
        // For example, "two signed items" on screen 0 gives (-20, 300) for screen 0. Screen 1
        // still gets its default (400, 300), because the hint is read from each screen's own root.
        int screen; // the root that carries the property; -1 for none
        const char* type;
        int format;
        std::vector<long> items;
        int x0, y0, x1, y1; // expected for screens 0 and 1
    };
    // Only INTEGER, format 16, with exactly two items is taken as a hint; every other shape falls
    // back to half the screen size.
    const Case cases[] = {
        {"atom unknown to the server", -1, nullptr, 0, {}, 640, 512, 400, 300},
        {"two signed items", 0, "INTEGER", 16, {-20, 300}, -20, 300, 400, 300},
        {"three items", 0, "INTEGER", 16, {1, 2, 3}, 640, 512, 400, 300},
        {"one item", 0, "INTEGER", 16, {1}, 640, 512, 400, 300},
        {"format 32", 0, "INTEGER", 32, {1, 2}, 640, 512, 400, 300},
        {"CARDINAL", 0, "CARDINAL", 16, {1, 2}, 640, 512, 400, 300},
        {"on the second screen", 1, "INTEGER", 16, {10, -32768}, 640, 512, 10, -32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.screen < 0) {
            // only_if_exists True returns None for an atom the server has never interned.
            ASSERT_EQ(XInternAtom(w, "XINERAMA_CENTER_HINT", True), static_cast<Atom>(None));
        } else {
            Atom hint = XInternAtom(w, "XINERAMA_CENTER_HINT", False);
            // The property is cleared from both roots, so the previous case's hint cannot linger
            // on the other screen.
            for (int s = 0; s < 2; s++)
                XDeleteProperty(w, RootWindow(w, s), hint);
            // Format-16 data is given to Xlib as shorts and format-32 data as longs. Both buffers
            // are prepared, and the format picks one. The values used fit in a short, down to
            // -32768.
            std::vector<short> shorts(c.items.begin(), c.items.end());
            const unsigned char* bytes =
                c.format == 16 ? reinterpret_cast<const unsigned char*>(shorts.data())
                               : reinterpret_cast<const unsigned char*>(c.items.data());
            XChangeProperty(w, RootWindow(w, c.screen), hint, XInternAtom(w, c.type, False),
                            c.format, PropModeReplace, bytes, static_cast<int>(c.items.size()));
        }
        // The sync makes the property change visible before the program's connection reads it.
        XSync(w, False);
        int x = 0, y = 0;
        screenCenterHint(program.display, 0, &x, &y);
        EXPECT_EQ(x, c.x0);
        EXPECT_EQ(y, c.y0);
        screenCenterHint(program.display, 1, &x, &y);
        EXPECT_EQ(x, c.x1);
        EXPECT_EQ(y, c.y1);
        if (c.screen < 0) {
            // Confirms that screenCenterHint looks up the atom without creating it.
            EXPECT_EQ(XInternAtom(w, "XINERAMA_CENTER_HINT", True), static_cast<Atom>(None))
                << "looked up, never made";
        }
    }
}

TEST_F(XTest, HeartbeatComesBackAfterEverythingBefore) {
    // A request of the program the observer can see only once the server has processed it.
    Window marked = inputOnlyWindow(d);
    // This property change is queued on the program's connection before the heartbeat request.
    XChangeProperty(d, marked, atom("_VB_TEST_BEAT"), XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>("x"), 1);
    unsigned long request = 0;
    Window window = None;
    // The heartbeat reports the serial of its request and a window whose DestroyNotify marks the
    // reply.
    displayHeartbeat(d, &request, &window);
    EXPECT_NE(window, static_cast<Window>(None));
    auto beat = waitForEvent(d, [&](const XEvent& e) {
        return e.type == DestroyNotify && e.xdestroywindow.window == window;
    });
    ASSERT_TRUE(beat) << "no DestroyNotify for the heartbeat window";
    // The event's serial is at least the reported request. Because the server handles one
    // connection's requests in order, the property change was already processed, and the observer
    // sees it below.
    EXPECT_GE(beat->xany.serial, request);
    EXPECT_TRUE(observer->property(marked, "_VB_TEST_BEAT"));
}

TEST_F(XTest, GcForDepthCoversTheScreensDepthsFromOneCache) {
    for (int screen = 0; screen < 2; screen++) {
        SCOPED_TRACE(screen);
        int count = 0;
        // Every depth the screen supports must yield a GC.
        int* depths = XListDepths(d, screen, &count);
        ASSERT_NE(depths, nullptr);
        std::vector<GC> seen;
        for (int i = 0; i < count; i++) {
            SCOPED_TRACE(depths[i]);
            GC gc = gcForDepth(d, screen, depths[i]);
            ASSERT_NE(gc, nullptr);
            // A second call for the same screen and depth returns the same GC rather than creating
            // a new one.
            EXPECT_EQ(gcForDepth(d, screen, depths[i]), gc) << "from the cache";
            // GCs for different depths on one screen are distinct.
            for (GC other : seen)
                EXPECT_NE(other, gc);
            seen.push_back(gc);
            // Drawing with it on a drawable of that depth is no BadMatch.
            Pixmap pixmap =
                XCreatePixmap(d, RootWindow(d, screen), 2, 2, static_cast<unsigned>(depths[i]));
            // The XSync inside the trap brings back any error from the fill, so errorTrapEnd
            // returning 0 means the GC matched the pixmap's depth.
            errorTrapBegin(d);
            XFillRectangle(d, pixmap, gc, 0, 0, 2, 2);
            XSync(d, False);
            EXPECT_EQ(errorTrapEnd(), 0);
            XFreePixmap(d, pixmap);
        }
        XFree(depths);
        // Depth 7 is absent from both screens configured here, and the call returns null instead
        // of creating a GC.
        EXPECT_EQ(gcForDepth(d, screen, 7), nullptr) << "a depth the screen lacks";
    }
    // Screen index 2 is past the two screens the server has.
    EXPECT_EQ(gcForDepth(d, 2, 24), nullptr) << "a screen the display lacks";

    // Closing one connection frees only its own cache; the other's GCs still work.
    {
        // A second connection builds its own cache and closes at the end of the block.
        Connection second(server->displayName());
        ASSERT_EQ(second.error, nullptr);
        ASSERT_NE(gcForDepth(second.display, 0, 24), nullptr);
    }
    // The GC cached earlier on d is drawn with after the other connection has closed.
    GC gc = gcForDepth(d, 0, 24);
    errorTrapBegin(d);
    XFillRectangle(d, RootWindow(d, 0), gc, 0, 0, 1, 1);
    XSync(d, False);
    EXPECT_EQ(errorTrapEnd(), 0);
}

TEST_F(XTest, BlackAndWhiteAreAllocatedOnEveryVisual) {
    for (int screen = 0; screen < 2; screen++) {
        SCOPED_TRACE(screen);
        Colormap colormap = DefaultColormap(d, screen);
        // Sentinel values show whether the call writes its outputs.
        unsigned long black = 12345, white = 12345;
        colorsBlackWhite(d, colormap, &black, &white);
        XColor colours[2] = {};
        colours[0].pixel = black;
        colours[1].pixel = white;
        XQueryColors(d, colormap, colours, 2);
        // Black has every channel at zero; white has every channel at full intensity, 65535.
        EXPECT_EQ(colours[0].red | colours[0].green | colours[0].blue, 0);
        EXPECT_EQ(colours[1].red & colours[1].green & colours[1].blue, 65535);
    }
    // Every cell of a PseudoColor colormap taken: both allocations fail.
    LogRecorder recorder;
    // AllocAll takes every cell of the PseudoColor map, so no shared colour can be allocated.
    Colormap full = XCreateColormap(d, RootWindow(d, 1), DefaultVisual(d, 1), AllocAll);
    unsigned long black = 12345, white = 54321;
    colorsBlackWhite(d, full, &black, &white);
    // On failure the outputs keep their prior values, and each of the two failed allocations logs
    // one UNE entry.
    EXPECT_EQ(black, 12345u);
    EXPECT_EQ(white, 54321u);
    EXPECT_EQ(loggedMessages(), (std::vector<std::string>{"UNE", "UNE"}));
    XFreeColormap(d, full);
}

TEST_F(XTest, CursorFromBitmapsShapesAWindowTelepointer) {
    Telepointer tp{};
    // Creation on screen 0 with the root's depth yields the window kind of telepointer. The kind
    // is checked next, because the rest of the test relies on it.
    ASSERT_EQ(telepointerCreate(d, 0, "test", RootWindow(d, 0), DefaultDepth(d, 0), CopyFromParent,
                                DefaultColormap(d, 0), 0, 1, &tp),
              1);
    ASSERT_EQ(tp.kind, TELEPOINTER_WINDOW);
    telepointerSetPixels(d, &tp, 0xff0000, 0x00ff00);
    // 16x16, least significant bit first: the picture's top row set, the mask the left half.
    char image[32] = {};
    char mask[32] = {};
    // Rows are 2 bytes wide, 16 bits, least significant bit first. Bytes 0 and 1 set the whole top
    // row of the picture.
    image[0] = image[1] = static_cast<char>(0xff);
    for (int row = 0; row < 16; row++)
        mask[row * 2] = static_cast<char>(0xff);
    // The hot spot is (3, 1). Moving to (100, 50) places the window's origin at (100-3, 50-1) =
    // (97, 49).
    cursorFromBitmaps(d, &tp, 16, 16, image, mask, 3, 1);
    ASSERT_EQ(telepointerMove(d, &tp, 100, 50), nullptr);
    XSync(d, False);

    Display* o = observer->display();
    Window root = None;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    ASSERT_TRUE(XGetGeometry(o, tp.window.get(), &root, &x, &y, &width, &height, &border, &depth));
    EXPECT_EQ(x, 97) << "the hot spot lies on the position";
    EXPECT_EQ(y, 49);
    EXPECT_EQ(width, 16u);
    EXPECT_EQ(height, 16u);
    int rectangles = 0, ordering = 0;
    // The bounding shape is the mask: one 8x16 rectangle at the window's origin.
    XRectangle* shape =
        XShapeGetRectangles(o, tp.window.get(), ShapeBounding, &rectangles, &ordering);
    ASSERT_EQ(rectangles, 1);
    EXPECT_EQ(shape[0].x, 0);
    EXPECT_EQ(shape[0].y, 0);
    EXPECT_EQ(shape[0].width, 8);
    EXPECT_EQ(shape[0].height, 16);
    XFree(shape);
    // The picture in the telepointer's two pixels, as the screen shows it.
    XImage* shown = XGetImage(o, RootWindow(o, 0), 97, 49, 8, 16, AllPlanes, ZPixmap);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(XGetPixel(shown, 0, 0) & 0xffffff, 0xff0000u);
    EXPECT_EQ(XGetPixel(shown, 7, 0) & 0xffffff, 0xff0000u);
    // Row 0 is set in the picture and shows the first pixel, red. Rows below it are clear and show
    // the second pixel, green.
    EXPECT_EQ(XGetPixel(shown, 0, 1) & 0xffffff, 0x00ff00u);
    EXPECT_EQ(XGetPixel(shown, 5, 15) & 0xffffff, 0x00ff00u);
    XDestroyImage(shown);

    // The master kind needs nothing; any other kind is a problem.
    LogRecorder recorder;
    // A master telepointer logs nothing. A zero-initialised Telepointer, whose kind is not
    // recognised, logs one UNE entry.
    Telepointer master{};
    master.kind = TELEPOINTER_XI2_MASTER;
    cursorFromBitmaps(d, &master, 16, 16, image, mask, 0, 0);
    Telepointer none{};
    cursorFromBitmaps(d, &none, 16, 16, image, mask, 0, 0);
    EXPECT_EQ(loggedMessages(), std::vector<std::string>{"UNE"});
    // Destroy returns null on success.
    EXPECT_EQ(telepointerDestroy(d, &tp), nullptr);
}

TEST_F(XTest, WindowNameIsFormattedAndCut) {
    Window window = inputOnlyWindow(d);
    struct Case {
        std::string outside; // a text from outside: shown as it stands
        std::string expect;
    };
    // The outside text is inserted as it stands: "%s" and "%n" inside it are not interpreted. The
    // long case keeps 254 characters: the 13-character prefix "Varnobeam on " plus 241 x's.
    const Case cases[] = {
        {"box:1 %s %n", "Varnobeam on box:1 %s %n"},
        {std::string(300, 'x'), ("Varnobeam on " + std::string(300, 'x')).substr(0, 254)},
    };
    for (const Case& c : cases) {
        windowSetNameFormat(d, window, "Varnobeam on %s", c.outside.c_str());
        XSync(d, False);
        char* name = nullptr;
        // The name is read through the observer, so it was actually stored on the server and not
        // just set locally.
        ASSERT_TRUE(XFetchName(observer->display(), window, &name));
        EXPECT_EQ(std::string(name), c.expect);
        XFree(name);
    }
}

TEST_F(XTest, DeleteProtocolIsTheOnlyWmProtocol) {
    Window window = inputOnlyWindow(d);
    ASSERT_EQ(windowSetDeleteProtocol(d, window), nullptr);
    XSync(d, False);
    Display* o = observer->display();
    Atom* protocols = nullptr;
    int count = 0;
    ASSERT_TRUE(XGetWMProtocols(o, window, &protocols, &count));
    // WM_PROTOCOLS holds exactly one atom, WM_DELETE_WINDOW.
    ASSERT_EQ(count, 1);
    EXPECT_EQ(protocols[0], XInternAtom(o, "WM_DELETE_WINDOW", False));
    XFree(protocols);
}

// The lock's reads of an owner: free, a text within the bound, and every text it cannot rank
// against; a release is seen by another client.
TEST_F(XTest, SelectionOwnerReadTellsAFreeSelectionATextAndAnUnreadableOne) {
    struct Case {
        const char* name;
        bool owned;
        const char* type; // null: no property
        int format;
        std::string bytes;
        SelectionOwnerRead read;
    };
    // The bound given to the read is 64 bytes. Sixty-four characters with no zero byte still count
    // as TEXT, while 65 are UNREADABLE. Any type other than STRING, any format other than 8, or a
    // missing property is UNREADABLE as well.
    const Case cases[] = {
        {"free selection", false, nullptr, 0, "", SelectionOwnerRead::NONE},
        {"text", true, "STRING", 8, std::string("1.0 5", 6), SelectionOwnerRead::TEXT},
        {"text at the bound", true, "STRING", 8, std::string(64, 'a'), SelectionOwnerRead::TEXT},
        {"text past the bound", true, "STRING", 8, std::string(65, 'a'),
         SelectionOwnerRead::UNREADABLE},
        {"no property", true, nullptr, 0, "", SelectionOwnerRead::UNREADABLE},
        {"CARDINAL", true, "CARDINAL", 32, std::string(8, 'a'), SelectionOwnerRead::UNREADABLE},
        {"STRING of format 16", true, "STRING", 16, "abcd", SelectionOwnerRead::UNREADABLE},
    };
    Display* other = observer->display();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = "_VB_TEST_OWNER_READ_" + std::to_string(n++);
        Window window = None;
        if (c.owned) {
            Atom selection = XInternAtom(other, name.c_str(), False);
            window = inputOnlyWindow(other);
            XSetSelectionOwner(other, selection, window, CurrentTime);
            if (c.type)
                XChangeProperty(other, window, selection, XInternAtom(other, c.type, False),
                                c.format, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                static_cast<int>(c.bytes.size() / (c.format / 8)));
            XSync(other, False);
        }
        // owner starts at 1, so the check below proves the read writes None for a free selection.
        // For owned cases, window is the observer's window.
        Window owner = 1;
        XFreePtr<unsigned char[]> data;
        EXPECT_EQ(selectionOwnerRead(d, atom(name.c_str()), 64, &owner, data), c.read);
        EXPECT_EQ(owner, window);
        // selectionOwner agrees with the owner that the read reported, in every case.
        EXPECT_EQ(selectionOwner(d, atom(name.c_str())), window);
        if (c.read == SelectionOwnerRead::TEXT) {
            // The expected text runs up to the first zero byte: "1.0 5" from the six written
            // bytes. For the 64 'a' case, find returns npos, so the whole string is expected.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.get())),
                      c.bytes.substr(0, c.bytes.find('\0')));
        }
        if (c.owned) {
            // The release is made from the program's connection, even though the observer owns the
            // selection.
            selectionRelease(d, atom(name.c_str()));
            XSync(d, False);
            EXPECT_EQ(observer->selectionOwner(name), xharness::XId{None})
                << "released whoever owned it";
        }
    }
}

TEST_F(XTest, AnAnnouncementReachesAClientWatchingTheRoot) {
    Display* other = observer->display();
    // Another client listens for property changes on screen 0's root, where the announcement is
    // expected to arrive.
    XSelectInput(other, RootWindow(other, 0), PropertyChangeMask);
    XSync(other, False);
    Window window = inputOnlyWindow(d);
    Atom property = atom("_VB_TEST_ANNOUNCED");
    // The window, the property atom and the state value given are expected to arrive unchanged in
    // the event.
    selectionAnnounce(d, window, property, 28);
    auto seen = waitForEvent(other, [&](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.window == window;
    });
    // Root events are switched off before any assertion can end the test, so no later traffic
    // reaches this connection.
    XSelectInput(other, RootWindow(other, 0), NoEventMask);
    ASSERT_TRUE(seen) << "flushed by the announcement itself";
    // send_event is set, so the event was sent by a client, not generated by the server.
    EXPECT_TRUE(seen->xproperty.send_event);
    EXPECT_EQ(seen->xproperty.atom, XInternAtom(other, "_VB_TEST_ANNOUNCED", False));
    EXPECT_EQ(seen->xproperty.state, 28);
}

TEST_F(XTest, NamesAreWrittenOnAWindowAndDeletedForAnotherClientToSee) {
    Window window = inputOnlyWindow(d);
    const Atom properties[] = {atom("_VB_TEST_NAME_A"), atom("_VB_TEST_NAME_B")};
    const char* const names[] = {"host:0", ""};
    // Writes each property with its matching name as a STRING with the zero byte included. An
    // empty name is stored as a single zero byte.
    windowWriteNames(d, window, properties, names, 2);
    // No output is left buffered; the calls flush their own requests.
    EXPECT_FALSE(displayHasOutput(d)) << "flushed";
    XSync(d, False);
    auto a = observer->property(window, "_VB_TEST_NAME_A");
    auto b = observer->property(window, "_VB_TEST_NAME_B");
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(a->typeName, "STRING");
    EXPECT_EQ(a->format, 8);
    EXPECT_EQ(text(a->bytes), std::string("host:0", 7)) << "the name and its zero byte";
    EXPECT_EQ(text(b->bytes), std::string(1, '\0'));

    // A count of 1 removes only the first property in the array.
    windowDeleteProperties(d, window, properties, 1);
    EXPECT_FALSE(displayHasOutput(d)) << "flushed";
    XSync(d, False);
    EXPECT_FALSE(observer->property(window, "_VB_TEST_NAME_A"));
    EXPECT_TRUE(observer->property(window, "_VB_TEST_NAME_B")) << "only those given go";
}

// The other side of a ping: the observer echoes every ping it has been sent, as an instance does.
Display* echoingDisplay = nullptr;
// Counts the echoes sent during the current case; it is reset before each one.
int echoes = 0;
// The callback receives only an opaque pointer (nullptr here), so the connection it serves is held
// in echoingDisplay. It returns true, meaning the wait goes on.
bool echoPings(const void*) {
    while (XPending(echoingDisplay)) {
        XEvent event;
        XNextEvent(echoingDisplay, &event);
        // Only ClientMessages of type XA_POINT are pings. Anything else on the observer is
        // dropped.
        if (event.type != ClientMessage || event.xclient.message_type != XA_POINT)
            continue;
        // The ping carries its reply window in data.l[0], and the echo is addressed there.
        event.xclient.window = static_cast<Window>(event.xclient.data.l[0]);
        selectionEchoPing(echoingDisplay, &event);
        // The echo is flushed at once. Otherwise it would wait in the observer's buffer while the
        // program is waiting for it.
        XFlush(echoingDisplay);
        echoes++;
    }
    return true;
}
// Drops what the observer was sent: a ping left unanswered whose reply window is gone now.
void dropPings() {
    // Clears the observer's queue between cases, so a ping left unanswered in one case is not
    // echoed in the next.
    while (XPending(echoingDisplay)) {
        XEvent event;
        XNextEvent(echoingDisplay, &event);
    }
}
// Keeps the wait going without answering, which leads to either SILENT or a cut-short wait.
bool answerNothing(const void*) {
    return true;
}
// A waiter that has the wait end at once.
bool endTheWait(const void*) {
    // Returning false tells selectionPing to stop waiting, and the result is CUT_SHORT.
    return false;
}

TEST_F(XTest, APingIsEchoedSilentOrCutShortAndOtherMessagesStayQueued) {
    Display* other = observer->display();
    // The pinged window belongs to the observer's connection, where the callbacks can see and
    // answer the pings.
    Window pinged = inputOnlyWindow(other);
    XSync(other, False);
    // A message for a window of ours queued before the ping stays for its own handler.
    Window ours = inputOnlyWindow(d);
    XSync(d, False);
    XEvent queued{};
    queued.xclient.type = ClientMessage;
    queued.xclient.window = ours;
    queued.xclient.message_type = XInternAtom(other, "_VB_TEST_QUEUED", False);
    queued.xclient.format = 32;
    // Sent from the observer to one of the program's windows before any ping. Both syncs ensure
    // the message is waiting on d before the ping loop begins.
    XSendEvent(other, ours, False, 0, &queued);
    XSync(other, False);
    XSync(d, False);

    struct Case {
        const char* name;
        bool (*whileWaiting)(const void*);
        int tries; // many where the echo must have time to come, few where none comes
        bool pastDeadline;
        PingResult result;
    };
    // With 5 tries and no answer, the ping ends as SILENT. A deadline equal to the current time
    // has already passed, which ends the wait as CUT_SHORT. UINT64_MAX is a deadline that is never
    // reached.
    const Case cases[] = {
        {"echoed", echoPings, 500, false, PingResult::ECHOED},
        {"nobody answers", answerNothing, 5, false, PingResult::SILENT},
        {"the deadline passed", answerNothing, 500, true, PingResult::CUT_SHORT},
        {"the waiter ends the wait", endTheWait, 500, false, PingResult::CUT_SHORT},
    };
    // Set for the callbacks, and cleared once the cases are done.
    echoingDisplay = other;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        echoes = 0;
        const uint64_t deadline = c.pastDeadline ? monotonicMs() : UINT64_MAX;
        EXPECT_EQ(selectionPing(d, pinged, deadline, c.tries, 20, c.whileWaiting, nullptr),
                  c.result);
        if (c.result == PingResult::ECHOED) {
            // Exactly one echo per ping: the call does not ping again once its echo has come back.
            EXPECT_EQ(echoes, 1);
        }
        dropPings();
    }
    echoingDisplay = nullptr;

    XEvent taken{};
    // clientMessageTake only takes messages for the given window that are queued on d. pinged is
    // the observer's window, so nothing is found.
    EXPECT_FALSE(clientMessageTake(d, pinged, &taken)) << "not a window of this queue";
    // The message queued before the pings is still on d, so pinging kept other client messages in
    // place for their own handlers.
    ASSERT_TRUE(clientMessageTake(d, ours, &taken));
    EXPECT_EQ(taken.xclient.message_type, atom("_VB_TEST_QUEUED"));
    EXPECT_FALSE(clientMessageTake(d, ours, &taken)) << "taken off the queue";
}

TEST_F(XTest, KillingAnOwnerEndsItsClientAndAGoneWindowIsNoError) {
    // A third connection owns the selection, because killing the owner ends that whole client. The
    // program's connection and the observer's must survive the kill.
    Display* third = XOpenDisplay(server->displayName().c_str());
    ASSERT_NE(third, nullptr);
    Window owner = inputOnlyWindow(third);
    XSetSelectionOwner(third, XInternAtom(third, "_VB_TEST_KILLED", False), owner, CurrentTime);
    XSync(third, False);
    ASSERT_EQ(observer->selectionOwner("_VB_TEST_KILLED"), owner);

    LogRecorder recorder;
    // Killing by window ends the owning client. Its windows go with it, and the selection becomes
    // free.
    selectionKillOwner(d, owner);
    EXPECT_EQ(observer->selectionOwner("_VB_TEST_KILLED"), xharness::XId{None})
        << "its client and its windows are gone";
    // The window no longer exists. The X error from this second call is trapped, so nothing is
    // logged.
    selectionKillOwner(d, owner);
    EXPECT_TRUE(logged.empty()) << "the second kill's error is trapped";
    closeDisplay(third);
}

} // namespace
