// Opening a display puts the library's error handlers in force without the X library's default
// in between: a display may be opened on a thread of its own while another thread meets an X
// error, and the default handler ends the process. The X library's setters are wrapped here to
// see every handler put in force.
#include <gtest/gtest.h>

#include "tillerlib/display.h"
#include "xharness/xvfb.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "support/xtestsupport.h"

#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/extensions/Xext.h>

namespace {

std::mutex setMutex;
std::vector<const void*> handlersSet; // every handler put in force, in order

// The real setter, from the library that has it (linked only when something else needs it).
void* realSetter(const char* library, const char* name) {
    if (void* found = dlsym(RTLD_NEXT, name))
        return found;
    void* handle = dlopen(library, RTLD_NOW | RTLD_GLOBAL);
    return handle != nullptr ? dlsym(handle, name) : nullptr;
}

template <typename Handler>
Handler forward(const char* library, const char* name, Handler handler) {
    using Setter = Handler (*)(Handler);
    static auto* real = reinterpret_cast<Setter>(realSetter(library, name));
    if (real == nullptr)
        abort();
    {
        const std::lock_guard<std::mutex> lock(setMutex);
        handlersSet.push_back(reinterpret_cast<const void*>(handler));
    }
    return real(handler);
}

} // namespace

extern "C" XErrorHandler XSetErrorHandler(XErrorHandler handler) {
    return forward<XErrorHandler>("libX11.so.6", "XSetErrorHandler", handler);
}

extern "C" XextErrorHandler XSetExtensionErrorHandler(XextErrorHandler handler) {
    return forward<XextErrorHandler>("libXext.so.6", "XSetExtensionErrorHandler", handler);
}

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_errorhandlers"));

int ownHandler(Display*, XErrorEvent*) {
    return 0;
}

TEST(ConnectHandlers, LaterOpensNeverPutTheDefaultInForce) {
    xharness::XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    XSetErrorHandler(ownHandler);
    // The first open may learn which handler the default is.
    testsupport::Connection first(server.displayName());
    ASSERT_EQ(first.error, nullptr) << first.error;
    {
        const std::lock_guard<std::mutex> lock(setMutex);
        handlersSet.clear();
    }
    for (int i = 0; i < 3; i++) {
        testsupport::Connection later(server.displayName());
        ASSERT_EQ(later.error, nullptr) << later.error;
    }
    std::vector<const void*> set;
    {
        const std::lock_guard<std::mutex> lock(setMutex);
        set = handlersSet;
    }
    EXPECT_FALSE(set.empty()) << "the opens put their handlers in force";
    for (const void* handler : set)
        EXPECT_NE(handler, nullptr) << "the X library's default was put in force";
    // The library's handler is in force; the one before it still gets what the library leaves.
    XErrorHandler current = XSetErrorHandler(ownHandler);
    EXPECT_NE(reinterpret_cast<const void*>(current), reinterpret_cast<const void*>(ownHandler));
    XSetErrorHandler(current);
}

} // namespace
