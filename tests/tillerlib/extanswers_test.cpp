// The extensions asked together as a connection opens, on Xvfb servers with and without some of
// them: the X library's look-ups then answer without a request, as the server answers another
// connection.
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <ostream>

#include "tillerlib/extanswers.h"

#include "support/xtestsupport.h"

#include <X11/Xlibint.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_extanswers"));

struct ServerCase {
    const char* name;
    xharness::XvfbOptions options;
};

void PrintTo(const ServerCase& c, std::ostream* out) {
    *out << c.name;
}

class ExtensionsAskedTogether : public testsupport::XvfbClientsTest,
                                public ::testing::WithParamInterface<ServerCase> {};

const char* const ASKED[] = {
    "XInputExtension", "XTEST", "XKEYBOARD", "RECORD", "SHAPE",
    "XINERAMA",        "RANDR", "DPMS",      "RENDER", "Generic Event Extension"};

// Each answer as the server gives another connection, present or not, without a request.
TEST_P(ExtensionsAskedTogether, AnswerAsTheServerWithoutARequest) {
    ASSERT_NO_FATAL_FAILURE(startServer(GetParam().options));
    extensionsAskTogether(d_);
    XSync(d_, False);
    for (const char* name : ASKED) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(extensionsAskedTogether(d_, name));
        int major = -1, event = -1, error = -1;
        int wantMajor = -1, wantEvent = -1, wantError = -1;
        const bool want = XQueryExtension(o_, name, &wantMajor, &wantEvent, &wantError);
        const unsigned long before = NextRequest(d_);
        const bool got = XQueryExtension(d_, name, &major, &event, &error);
        EXPECT_EQ(NextRequest(d_), before) << "no request";
        EXPECT_EQ(got, want);
        if (want) {
            EXPECT_EQ(major, wantMajor);
            EXPECT_EQ(event, wantEvent);
            EXPECT_EQ(error, wantError);
        }
    }
    // The extension utilities' first look-up of a display finds its answer too.
    const unsigned long before = NextRequest(d_);
    XExtCodes* codes = XInitExtension(d_, "SHAPE");
    EXPECT_EQ(NextRequest(d_), before) << "the look-up asks nothing";
    int event = 0, error = 0;
    ASSERT_TRUE(XShapeQueryExtension(o_, &event, &error));
    ASSERT_NE(codes, nullptr);
    EXPECT_EQ(codes->first_event, event);
    EXPECT_EQ(codes->first_error, error);
}

// An extension not among them is asked of the server, as without them.
TEST_P(ExtensionsAskedTogether, OthersAreAskedOfTheServer) {
    ASSERT_NO_FATAL_FAILURE(startServer(GetParam().options));
    extensionsAskTogether(d_);
    XSync(d_, False);
    EXPECT_FALSE(extensionsAskedTogether(d_, "MIT-SHM"));
    int major = -1, event = -1, error = -1, wantMajor = -1, wantEvent = -1, wantError = -1;
    const unsigned long before = NextRequest(d_);
    EXPECT_EQ(XQueryExtension(d_, "MIT-SHM", &major, &event, &error),
              XQueryExtension(o_, "MIT-SHM", &wantMajor, &wantEvent, &wantError));
    EXPECT_EQ(NextRequest(d_), before + 1);
    EXPECT_EQ(major, wantMajor);
    EXPECT_FALSE(XQueryExtension(d_, "NO SUCH EXTENSION", &major, &event, &error));
}

// Asked and looked up at once, before any round trip: the look-up waits for the answers.
TEST_P(ExtensionsAskedTogether, AreWaitedForWhenNoRoundTripCame) {
    ASSERT_NO_FATAL_FAILURE(startServer(GetParam().options));
    extensionsAskTogether(d_);
    int major = -1, event = -1, error = -1, wantMajor = -1, wantEvent = -1, wantError = -1;
    EXPECT_EQ(XQueryExtension(d_, "XTEST", &major, &event, &error),
              XQueryExtension(o_, "XTEST", &wantMajor, &wantEvent, &wantError));
    EXPECT_EQ(major, wantMajor);
    int eventBase = 0, errorBase = 0, versionMajor = 0, versionMinor = 0;
    EXPECT_EQ(XTestQueryExtension(d_, &eventBase, &errorBase, &versionMajor, &versionMinor),
              XTestQueryExtension(o_, &eventBase, &errorBase, &versionMajor, &versionMinor));
    EXPECT_FALSE(extensionsAskedTogether(o_, "XTEST"));
}

const ServerCase SERVERS[] = {
    {"plain", xharness::XvfbOptions()},
    {"without some", xharness::XvfbOptions()
                         .withoutExtension("XTEST")
                         .withoutExtension("RANDR")
                         .withoutExtension("XINERAMA")
                         .withoutExtension("RECORD")},
};

INSTANTIATE_TEST_SUITE_P(Servers, ExtensionsAskedTogether, ::testing::ValuesIn(SERVERS),
                         [](const ::testing::TestParamInfo<ServerCase>& info) {
                             return info.index == 0 ? "Plain" : "WithoutSome";
                         });

} // namespace
