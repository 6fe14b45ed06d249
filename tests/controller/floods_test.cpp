// The installed program under what another client may make the server send it without end: a
// flood of client messages, selection requests or property events to its windows on the master
// costs no memory in proportion, as /proc shows it, nor a log line each, and control still
// crosses once the flood is over.
#include "installedprogram.h"

#include "support/casename.h"
#include "support/flooder.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

using installedprogram::waitFor;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_floods"));
const auto* const installEnvironment =
    ::testing::AddGlobalTestEnvironment(new installedprogram::InstallEnvironment);

// A field of /proc/PID/status in kB ("VmRSS", "VmHWM"); -1 when it cannot be read.
long statusKb(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field + ":", 0) != 0)
            continue;
        std::istringstream values(line.substr(field.size() + 1));
        long kb = -1;
        values >> kb;
        return kb;
    }
    return -1;
}

// The sanitizer build's program keeps freed memory in quarantine: its figures say nothing there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryFigures = false;
#else
constexpr bool kMemoryFigures = true;
#endif

struct FloodCase {
    testsupport::Flood flood;
};

void PrintTo(const FloodCase& c, std::ostream* os) {
    *os << testsupport::floodName(c.flood);
}

const FloodCase FLOOD_CASES[] = {
    {testsupport::Flood::PINGS},
    {testsupport::Flood::SELECTION_REQUESTS},
    {testsupport::Flood::ANNOUNCEMENTS},
    {testsupport::Flood::ROOT_PROPERTIES},
};

size_t lineCount(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

class Floods : public installedprogram::InstalledProgramTest,
               public ::testing::WithParamInterface<FloodCase> {};

// Another client makes the server send the program's windows on the master events without end:
// pings to the window that owns its claims there (and messages of another type to it and to the
// root), selection requests to that window from a requestor that is gone, sent property events
// in the form of the lock's announcements, or changes of a property of the root. After the flood
// the program's memory, its high-water mark too, is within a few MB of what it was before, it
// logged a few lines at most, and the pointer still crosses to the second server and back.
TEST_P(Floods, CostNoMemoryOrLogInProportion) {
    const testsupport::Flood flood = GetParam().flood;
    // Enough to show growth in proportion: each event the program held at once would take
    // some hundred bytes, each line logged some more.
    constexpr long kEvents = 200000;
    constexpr long kMarginKb = 10 * 1024;
    constexpr size_t kMostLines = 20;
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    start(linked());
    ASSERT_NO_FATAL_FAILURE(waitRunning());
    const pid_t pid = instances_[0].pid;
    // Settled: a first crossing there and back has made what a crossing needs.
    ASSERT_NO_FATAL_FAILURE(crossToSecond());
    moveBy(0, -(pointer(1).x + 10), 0);
    ASSERT_TRUE(waitFor([&] { return !claimed(1) && switchDone(1, 0); })) << log();
    moveTo(0, width(0) / 2, 300);

    const long rssBefore = statusKb(pid, "VmRSS");
    const long peakBefore = statusKb(pid, "VmHWM");
    const size_t linesBefore = lineCount(log());
    ASSERT_GT(rssBefore, 0);
    testsupport::Flooder flooder(name(0));
    ASSERT_TRUE(flooder.ok());
    Display* f = flooder.display();
    const Window owner = XGetSelectionOwner(f, XInternAtom(f, "_VARNOBEAM_IN", False));
    ASSERT_NE(owner, None);
    flooder.send(flood, owner, kEvents);
    if (flood == testsupport::Flood::PINGS) {
        const Atom other = XInternAtom(f, "VARNOBEAM_TEST_FLOOD", False);
        flooder.messages(owner, other, kEvents / 4);
        flooder.messages(DefaultRootWindow(f), other, kEvents / 4);
    }

    // The program has read the flood once it answers what came after it.
    ASSERT_NO_FATAL_FAILURE(crossToSecond());
    const long rssAfter = statusKb(pid, "VmRSS");
    const long peakAfter = statusKb(pid, "VmHWM");
    if (kMemoryFigures) {
        EXPECT_LT(rssAfter - rssBefore, kMarginKb)
            << "RSS " << rssBefore << " kB before, " << rssAfter << " kB after";
        EXPECT_LT(peakAfter - peakBefore, kMarginKb)
            << "high-water mark " << peakBefore << " kB before, " << peakAfter << " kB after";
    }
    moveBy(0, -(pointer(1).x + 10), 0);
    EXPECT_TRUE(waitFor([&] { return !claimed(1); })) << log();

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const testsupport::ChildOutput ended = finish();
    EXPECT_EQ(ended.status, 1) << ended.err;
    EXPECT_LE(lineCount(ended.err) - linesBefore, kMostLines) << ended.err;
    expectNothingLeft(0);
    expectNothingLeft(1);
}

INSTANTIATE_TEST_SUITE_P(Floods, Floods, ::testing::ValuesIn(FLOOD_CASES),
                         testsupport::caseNames(FLOOD_CASES, [](const FloodCase& c) {
                             return testsupport::floodName(c.flood);
                         }));

} // namespace
