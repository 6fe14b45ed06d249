// The installed program under what another client may send it without end: a flood of pings and
// other client messages to its windows on the master costs no memory in proportion, as /proc
// shows it, and control still crosses once the flood is over.
#include "installedprogram.h"

#include <X11/Xatom.h>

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

// Another client of a display that sends client messages to a window as fast as the server takes
// them and throws away whatever comes back.
class Flooder {
  public:
    explicit Flooder(const std::string& display) : display_(xharness::openDisplay(display)) {
        if (!display_)
            return;
        Display* d = display_.get();
        reply_ = XCreateWindow(d, DefaultRootWindow(d), -1, -1, 1, 1, 0, 0, InputOnly,
                               CopyFromParent, 0, nullptr);
        XSync(d, False);
    }
    bool ok() const { return display_ != nullptr; }
    Display* display() const { return display_.get(); }
    // Sends count messages of type to window, each naming the flooder's own window as the one to
    // answer; done once the server has handled every one.
    void send(Window window, Atom type, long count) {
        Display* d = display_.get();
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = type;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(reply_);
        for (long i = 0; i < count; i++) {
            XSendEvent(d, window, False, 0, &event);
            if (i % 4096 == 4095)
                drain();
        }
        drain();
    }

  private:
    void drain() {
        Display* d = display_.get();
        XSync(d, False);
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
        }
    }
    xharness::DisplayPtr display_;
    Window reply_ = None;
};

// The sanitizer build's program keeps freed memory in quarantine: its figures say nothing there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryFigures = false;
#else
constexpr bool kMemoryFigures = true;
#endif

class Floods : public installedprogram::InstalledProgramTest {};

// Pings to the window that owns the program's claims on the master, and messages of another type
// to it and to the master's root: after them the program's memory, its high-water mark too, is
// within a few MB of what it was before, and the pointer still crosses to the second server and
// back.
TEST_F(Floods, ClientMessagesToTheMastersWindowsCostNoMemoryInProportion) {
    // Enough to show growth in proportion: each message the program held at once would take
    // some hundred bytes.
    constexpr long kMessages = 200000;
    constexpr long kMarginKb = 10 * 1024;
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
    ASSERT_GT(rssBefore, 0);
    Flooder flooder(name(0));
    ASSERT_TRUE(flooder.ok());
    Display* f = flooder.display();
    const Window owner = XGetSelectionOwner(f, XInternAtom(f, "_VARNOBEAM_IN", False));
    ASSERT_NE(owner, None);
    const Atom other = XInternAtom(f, "VARNOBEAM_TEST_FLOOD", False);
    flooder.send(owner, XA_POINT, kMessages);
    flooder.send(owner, other, kMessages / 4);
    flooder.send(DefaultRootWindow(f), other, kMessages / 4);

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
    expectNothingLeft(0);
    expectNothingLeft(1);
}

} // namespace
