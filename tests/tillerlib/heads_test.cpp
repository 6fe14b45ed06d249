// Whether Xinerama is active, asked without waiting, on Xvfb servers with and without it, against
// the answer of the extension's own client on another connection.
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tillerlib/heads.h"

#include "support/casename.h"
#include "support/xtestsupport.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xinerama.h>

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_heads"));

struct ServerCase {
    const char* name;
    xharness::XvfbOptions options;
    bool known; // the server offers the extension
};

void PrintTo(const ServerCase& c, std::ostream* out) {
    *out << c.name;
}

class XineramaActive : public testsupport::XvfbClientsTest,
                       public ::testing::WithParamInterface<ServerCase> {};

// Answered by a round trip made meanwhile (whose own answer stays intact), as the extension's own
// client answers; nothing asked of a server without the extension.
TEST_P(XineramaActive, IsAnsweredByTheNextRoundTripAsTheExtensionAnswers) {
    const ServerCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startServer(c.options));
    int event = 0, error = 0;
    const bool expected = XineramaQueryExtension(o_, &event, &error) && XineramaIsActive(o_);
    XineramaActiveQuestion question;
    question.ask(d_);
    EXPECT_EQ(question.asked(), c.known);
    EXPECT_EQ(XInternAtom(d_, "STRING", True), static_cast<Atom>(XA_STRING)) << "its own answer";
    EXPECT_EQ(question.active(), expected);
    XineramaActiveQuestion unanswered;
    unanswered.ask(d_);
    EXPECT_EQ(unanswered.active(), expected) << "waited for when no round trip came";
}

const ServerCase SERVERS[] = {
    {"with Xinerama", xharness::XvfbOptions().withXinerama(), true},
    {"plain", xharness::XvfbOptions(), true},
    // RandR offers the extension where the server's own is off.
    {"without the extension",
     xharness::XvfbOptions().withoutExtension("RANDR").withoutExtension("XINERAMA"), false},
};

INSTANTIATE_TEST_SUITE_P(Heads, XineramaActive, ::testing::ValuesIn(SERVERS),
                         testsupport::caseNames(SERVERS,
                                                [](const ServerCase& c) { return c.name; }));

} // namespace
