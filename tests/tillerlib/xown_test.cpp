// The owners of X resources on Xvfb, seen from a second client: windows, pixmaps, cursors and
// fonts are freed once when their owner goes, stay after release() and move with their owner; a
// display owner closes its connection; the
// memory owners hold what the X library hands out (the sanitizer build's leak check fails when
// one frees with the wrong call, or not at all).
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include <poll.h>

// The X headers last: their macros (None, Bool) break the headers above.
#include "tillerlib/xown.h"

#include "tillerlib/devices.h"
#include "tillerlib/display.h"

#include "support/xtestsupport.h"

#include <X11/Xatom.h>
#include <X11/extensions/XInput.h>

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_xown"));

// The XInput id of Xvfb's mouse, a slave pointer.
constexpr XID XVFB_MOUSE_ID = 6;

// True when request, made on the observer's connection, succeeds at the server.
bool succeeds(Display* observer, const std::function<void()>& request) {
    XErrorTrap trap(observer);
    request();
    return !trap.end();
}

// Each kind through its own owner type: the table's cases differ in the owner, not only the id.
template <typename Owner> struct OwnerCases {
    // Creates, moves, releases and resets owners of the kind; checks with alive() after each step.
    static void run(Display* d, XID (*create)(Display*, Window),
                    const std::function<bool(XID)>& alive,
                    const std::function<void(XID)>& freeByHand) {
        Window root = DefaultRootWindow(d);
        XID gone = None;
        {
            Owner owner(d, create(d, root));
            gone = owner.get();
            XSync(d, False);
            EXPECT_TRUE(alive(gone)) << "made";
        }
        XSync(d, False);
        EXPECT_FALSE(alive(gone)) << "freed when the owner went";

        // reset() frees at once; the destructor after it frees nothing more.
        {
            Owner owner(d, create(d, root));
            XID id = owner.get();
            owner.reset();
            EXPECT_FALSE(owner);
            XSync(d, False);
            EXPECT_FALSE(alive(id)) << "freed by reset";
        }

        // A move hands the resource on; a move onto a full owner frees what that one held.
        XID moved = None, replaced = None, kept = None;
        {
            Owner first(d, create(d, root));
            moved = first.get();
            Owner second(std::move(first));
            EXPECT_FALSE(first);
            EXPECT_EQ(second.get(), moved);
            EXPECT_EQ(second.display(), d);
            {
                Owner empty(std::move(first)); // frees nothing
            }
            Owner third(d, create(d, root));
            replaced = third.get();
            third = std::move(second);
            EXPECT_EQ(third.get(), moved);
            XSync(d, False);
            EXPECT_TRUE(alive(moved)) << "moved";
            EXPECT_FALSE(alive(replaced)) << "replaced by a move";

            // release() hands the id on: the owner's end leaves the resource alone.
            kept = third.release();
            EXPECT_EQ(kept, moved);
            EXPECT_FALSE(third);
        }
        XSync(d, False);
        EXPECT_TRUE(alive(kept)) << "released";
        freeByHand(kept);
        XSync(d, False);
        EXPECT_FALSE(alive(kept)) << "freed by hand after release";
    }
};

XID createWindow(Display* d, Window root) {
    return XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
}

XID createPixmap(Display* d, Window root) {
    return XCreatePixmap(d, root, 4, 4, 1);
}

XID createCursor(Display* d, Window) {
    return XCreateFontCursor(d, 68); // XC_left_ptr
}

XID createFont(Display* d, Window) {
    return XLoadFont(d, "fixed");
}

// Waits until the observer, which selected structure events on window, reads its DestroyNotify;
// false when none came in time.
bool waitForDestroyNotify(Display* observer, Window window) {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(xharness::kDefaultWaitMs);
    for (;;) {
        while (XPending(observer) > 0) {
            XEvent event;
            XNextEvent(observer, &event);
            if (event.type == DestroyNotify && event.xdestroywindow.window == window)
                return true;
        }
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd readable = {ConnectionNumber(observer), POLLIN, 0};
        poll(&readable, 1, static_cast<int>(left));
    }
}

class XOwnTest : public testsupport::XvfbClientsTest {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startServer()); }

    bool windowAlive(XID id) {
        XWindowAttributes attributes;
        return succeeds(o_, [&] { XGetWindowAttributes(o_, id, &attributes); });
    }
    bool pixmapAlive(XID id) {
        Window root = None;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        return succeeds(
            o_, [&] { XGetGeometry(o_, id, &root, &x, &y, &width, &height, &border, &depth); });
    }
    // Another client may use a cursor id on a window of its own.
    bool cursorAlive(XID id) {
        Window window = XCreateSimpleWindow(o_, DefaultRootWindow(o_), 0, 0, 1, 1, 0, 0, 0);
        bool alive = succeeds(o_, [&] { XDefineCursor(o_, window, id); });
        XDestroyWindow(o_, window);
        XSync(o_, False);
        return alive;
    }

    // Another client may query a font by its id.
    bool fontAlive(XID id) {
        XFontStruct* info = nullptr;
        bool alive = succeeds(o_, [&] { info = XQueryFont(o_, id); });
        if (info)
            XFreeFontInfo(nullptr, info, 1);
        return alive && info != nullptr;
    }

    // A second library connection to the server; null when it failed.
    Display* connect() {
        ConnectOptions options;
        connectOptionsInit(&options);
        std::string name = server_->displayName();
        options.displayString = name.c_str();
        options.connectTimeoutMs = 5000;
        Display* display = nullptr;
        EXPECT_EQ(connectDisplay(&options, nullptr, &display), nullptr);
        return display;
    }
};

// Every owner of a display's resource frees it exactly once: a second free would fail on the
// owning connection, which the trap around each kind would see.
TEST_F(XOwnTest, ResourceOwnersFreeOnceMoveAndRelease) {
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"window",
         [&] {
             OwnerCases<WindowOwner>::run(
                 d_, createWindow, [&](XID id) { return windowAlive(id); },
                 [&](XID id) { XDestroyWindow(d_, id); });
         }},
        {"pixmap",
         [&] {
             OwnerCases<PixmapOwner>::run(
                 d_, createPixmap, [&](XID id) { return pixmapAlive(id); },
                 [&](XID id) { XFreePixmap(d_, id); });
         }},
        {"cursor",
         [&] {
             OwnerCases<CursorOwner>::run(
                 d_, createCursor, [&](XID id) { return cursorAlive(id); },
                 [&](XID id) { XFreeCursor(d_, id); });
         }},
        {"font",
         [&] {
             OwnerCases<FontOwner>::run(
                 d_, createFont, [&](XID id) { return fontAlive(id); },
                 [&](XID id) { XUnloadFont(d_, id); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XErrorTrap trap(d_);
        c.run();
        EXPECT_FALSE(trap.end()) << "a request of the owning connection failed";
    }
}

// A display owner closes the connection with closeDisplay; the server then destroys the
// connection's windows. A released display stays open.
TEST_F(XOwnTest, DisplayOwnerClosesTheConnection) {
    auto windowOn = [&](Display* display) {
        Window window =
            XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSync(display, False);
        XSelectInput(o_, window, StructureNotifyMask);
        XSync(o_, False);
        return window;
    };

    Window closed = None;
    {
        DisplayOwner owner(connect());
        ASSERT_TRUE(owner);
        closed = windowOn(owner.get());
        EXPECT_TRUE(windowAlive(closed));
    }
    EXPECT_TRUE(waitForDestroyNotify(o_, closed));
    EXPECT_FALSE(windowAlive(closed));

    Display* released = nullptr;
    Window kept = None;
    {
        DisplayOwner owner(connect());
        ASSERT_TRUE(owner);
        kept = windowOn(owner.get());
        released = owner.release();
    }
    // The connection still serves its client.
    EXPECT_TRUE(succeeds(released, [&] { XMapWindow(released, kept); }));
    EXPECT_TRUE(windowAlive(kept));
    closeDisplay(released);
    EXPECT_TRUE(waitForDestroyNotify(o_, kept));
}

// The memory owners with what they are made for; replacing what an owner holds frees the old.
TEST_F(XOwnTest, MemoryOwnersHoldWhatTheXLibraryHandsOut) {
    DeviceListPtr list;
    int count = 0;
    ASSERT_EQ(deviceList(d_, &list, &count), nullptr);
    ASSERT_EQ(deviceList(d_, &list, &count), nullptr); // the first list is freed
    DeviceListPtr devices(std::move(list));
    EXPECT_FALSE(list);
    bool mouse = false;
    for (int i = 0; i < count; i++)
        mouse = mouse || devices[i].id == XVFB_MOUSE_ID;
    EXPECT_TRUE(mouse);

    Window window = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    WindowOwner windowOwner(d_, window);
    XStoreName(d_, window, "owned");
    char* fetched = nullptr;
    ASSERT_TRUE(XFetchName(d_, window, &fetched));
    XFreePtr<char> name(fetched);
    EXPECT_STREQ(name.get(), "owned");

    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(d_, window, XA_WM_NAME, 0, 16, False, AnyPropertyType, &type,
                                 &format, &items, &after, &data),
              Success);
    XFreePtr<unsigned char[]> property(data);
    ASSERT_EQ(items, 5u);
    EXPECT_EQ(property[0], 'o');
}

} // namespace
