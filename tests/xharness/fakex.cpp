// The fake X server: socket and lock handling, the set-up reply, the built-in core answers.
#include "xharness/fakex.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace xharness {
namespace {

// Display numbers are tried in order from here up to kLastDisplay inclusive, and each number needs
// its own abstract name, lock file and socket file.
constexpr int kFirstDisplay = 200; // Xvfb -displayfd counts up from 0: keep out of its way
constexpr int kLastDisplay = 999;
// Caps a BIG-REQUESTS length at 64 MiB, so readClient marks a client Dead rather than buffering
// for any 32-bit unit count above kMaxRequestBytes / 4.
constexpr size_t kMaxRequestBytes = 64u << 20;
// GetPointerMapping reports this many buttons, each mapped to itself (button i+1 at index i).
constexpr uint8_t kPointerButtons = 10;
// Every keycode in a GetKeyboardMapping reply carries exactly two keysyms, the plain one and then
// the shifted one.
constexpr uint8_t kKeysymsPerKeycode = 2;
// Sent in the set-up reply; its length there excludes the terminating NUL.
constexpr const char kVendor[] = "Varnobeam test server";

// The core protocol's predefined atoms, 1 to 68.
constexpr const char* kPredefinedAtoms[] = {"PRIMARY",
                                            "SECONDARY",
                                            "ARC",
                                            "ATOM",
                                            "BITMAP",
                                            "CARDINAL",
                                            "COLORMAP",
                                            "CURSOR",
                                            "CUT_BUFFER0",
                                            "CUT_BUFFER1",
                                            "CUT_BUFFER2",
                                            "CUT_BUFFER3",
                                            "CUT_BUFFER4",
                                            "CUT_BUFFER5",
                                            "CUT_BUFFER6",
                                            "CUT_BUFFER7",
                                            "DRAWABLE",
                                            "FONT",
                                            "INTEGER",
                                            "PIXMAP",
                                            "POINT",
                                            "RECTANGLE",
                                            "RESOURCE_MANAGER",
                                            "RGB_COLOR_MAP",
                                            "RGB_BEST_MAP",
                                            "RGB_BLUE_MAP",
                                            "RGB_DEFAULT_MAP",
                                            "RGB_GRAY_MAP",
                                            "RGB_GREEN_MAP",
                                            "RGB_RED_MAP",
                                            "STRING",
                                            "VISUALID",
                                            "WINDOW",
                                            "WM_COMMAND",
                                            "WM_HINTS",
                                            "WM_CLIENT_MACHINE",
                                            "WM_ICON_NAME",
                                            "WM_ICON_SIZE",
                                            "WM_NAME",
                                            "WM_NORMAL_HINTS",
                                            "WM_SIZE_HINTS",
                                            "WM_ZOOM_HINTS",
                                            "MIN_SPACE",
                                            "NORM_SPACE",
                                            "MAX_SPACE",
                                            "END_SPACE",
                                            "SUPERSCRIPT_X",
                                            "SUPERSCRIPT_Y",
                                            "SUBSCRIPT_X",
                                            "SUBSCRIPT_Y",
                                            "UNDERLINE_POSITION",
                                            "UNDERLINE_THICKNESS",
                                            "STRIKEOUT_ASCENT",
                                            "STRIKEOUT_DESCENT",
                                            "ITALIC_ANGLE",
                                            "X_HEIGHT",
                                            "QUAD_WIDTH",
                                            "WEIGHT",
                                            "POINT_SIZE",
                                            "RESOLUTION",
                                            "COPYRIGHT",
                                            "NOTICE",
                                            "FONT_NAME",
                                            "FAMILY_NAME",
                                            "FULL_NAME",
                                            "CAP_HEIGHT",
                                            "WM_CLASS",
                                            "WM_TRANSIENT_FOR"};
// Atom n sits at index n-1, which is why the constructor assigns i+1; the assert ties the table's
// length to Xlib's last predefined atom.
static_assert(std::size(kPredefinedAtoms) == XA_LAST_PREDEFINED);

// A us keyboard in brief: the modifiers, letters, digits and a few named keys.
struct KeyRow {
    // A keycode and the keysyms for its first two columns; a 0 leaves that column as NoSymbol.
    uint8_t keycode;
    uint32_t plain;
    uint32_t shifted;
};
// Rows need not be sorted or contiguous: GetKeyboardMapping scans all of them, and keycodes not
// listed stay zero in the reply.
constexpr KeyRow kKeymap[] = {
    {9, 0xff1b, 0},   {10, '1', '!'},       {11, '2', '@'},   {12, '3', '#'},   {13, '4', '$'},
    {14, '5', '%'},   {15, '6', '^'},       {16, '7', '&'},   {17, '8', '*'},   {18, '9', '('},
    {19, '0', ')'},   {24, 'q', 'Q'},       {25, 'w', 'W'},   {26, 'e', 'E'},   {27, 'r', 'R'},
    {28, 't', 'T'},   {29, 'y', 'Y'},       {30, 'u', 'U'},   {31, 'i', 'I'},   {32, 'o', 'O'},
    {33, 'p', 'P'},   {36, 0xff0d, 0},      {37, 0xffe3, 0},  {38, 'a', 'A'},   {39, 's', 'S'},
    {40, 'd', 'D'},   {41, 'f', 'F'},       {42, 'g', 'G'},   {43, 'h', 'H'},   {44, 'j', 'J'},
    {45, 'k', 'K'},   {46, 'l', 'L'},       {50, 0xffe1, 0},  {52, 'z', 'Z'},   {53, 'x', 'X'},
    {54, 'c', 'C'},   {55, 'v', 'V'},       {56, 'b', 'B'},   {57, 'n', 'N'},   {58, 'm', 'M'},
    {62, 0xffe2, 0},  {64, 0xffe9, 0xffe7}, {65, ' ', 0},     {66, 0xffe5, 0},  {77, 0xff7f, 0},
    {92, 0xfe03, 0},  {104, 0xff8d, 0},     {105, 0xffe4, 0}, {119, 0xffff, 0}, {133, 0xffeb, 0},
    {203, 0xff7e, 0}, {205, 0, 0xffe7},     {207, 0, 0xffed},
};
// Two keycodes for each of Shift, Lock, Control, Mod1..Mod5.
constexpr uint8_t kModifierMap[16] = {50, 62, 66, 0, 37,  105, 64, 205,
                                      77, 0,  0,  0, 133, 207, 92, 203};

// Core opcodes answered here.
enum : uint8_t {
    // Core request major opcodes; answerBuiltIn switches on FakeRequest::major against them.
    kInternAtom = 16,
    kGetAtomName = 17,
    kGetProperty = 20,
    kQueryPointer = 38,
    kGetInputFocus = 43,
    kQueryExtension = 98,
    kGetKeyboardMapping = 101,
    kGetPointerMapping = 117,
    kGetModifierMapping = 119,
};
// Error code GetAtomName sends when the atom is not in atoms_.
constexpr uint8_t kBadAtom = 5;

// Rounds up to a multiple of 4, the unit X lengths use: pad4(5) is 8, pad4(8) stays 8, pad4(0) is
// 0.
uint32_t pad4(uint32_t n) {
    return (n + 3) & ~3u;
}

// Little-endian unless bigEndian is set; a read past the end yields 0 instead of failing, so a
// short buffer reads as zero fields. Bytes 0x34 0x12 read as 0x1234 little-endian.
uint16_t readU16(const std::vector<uint8_t>& b, size_t at, bool bigEndian = false) {
    if (at + 2 > b.size()) {
        return 0;
    }
    return bigEndian ? static_cast<uint16_t>(b[at] << 8 | b[at + 1])
                     : static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// Always little-endian, because only little-endian clients get past set-up; 0 when the four bytes
// are not all present.
uint32_t readU32(const std::vector<uint8_t>& b, size_t at) {
    if (at + 4 > b.size()) {
        return 0;
    }
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The STRING8 of InternAtom and QueryExtension: its length at bytes 4-5, the text from byte 8.
std::string textOf(const FakeRequest& r) {
    if (r.bytes.size() <= 8) {
        return {};
    }
    // The declared length is clipped to what the request holds, so a length claiming more than was
    // sent cannot read past the end; a request of 8 bytes or fewer gives an empty name.
    size_t n = std::min<size_t>(r.u16(4), r.bytes.size() - 8);
    return std::string(r.bytes.begin() + 8, r.bytes.begin() + 8 + static_cast<std::ptrdiff_t>(n));
}

// The pid an X lock file names; 0 when it names none.
pid_t lockOwner(const std::string& path) {
    // At most 15 bytes are read into a zeroed buffer, so atoi sees a terminated string; it skips
    // the leading spaces of the 10-column format, and empty or non-numeric text gives 0.
    char text[16] = {};
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    return got > 0 ? static_cast<pid_t>(atoi(text)) : 0;
}

// Uses lstat, so a dangling symlink or a socket counts as present; any stat failure, not only a
// missing file, returns false.
bool pathExists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Creates the lock file atomically, in the X servers' format (the pid in 10 columns).
bool takeLock(const std::string& lockPath) {
    // The pid is written to a private temporary file, which is then hard-linked to lockPath. The
    // lock therefore appears with its full content at once, and link fails if lockPath exists, so
    // only one process can win a given number.
    char temp[] = "/tmp/.fakeX-lock-XXXXXX";
    int fd = mkostemp(temp, O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char text[16];
    // Pid 4321 gives six spaces, "4321" and a newline: 11 bytes.
    int n = snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    bool written = write(fd, text, static_cast<size_t>(n)) == n;
    // Read-only for everyone, like the X servers' own lock files.
    fchmod(fd, 0444);
    close(fd);
    bool linked = written && link(temp, lockPath.c_str()) == 0;
    // The temporary name goes whether or not the link worked; after a successful link the lock
    // path still holds the file.
    unlink(temp);
    return linked;
}

// Returns a non-blocking listening socket or -1, closing the socket on any failure. Non-blocking
// lets acceptClients loop until accept4 fails.
int unixListener(const sockaddr_un& addr, socklen_t size) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), size) != 0 || listen(fd, 64) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Builds the set-up success reply: a fixed header, the vendor text padded to 4, one pixmap format
// and one screen with one depth holding one visual. The length at bytes 6-7 is patched last, in
// 4-byte units after the 8-byte prefix.
WireBytes setupReply(uint32_t idBase, uint16_t width, uint16_t height) {
    constexpr uint16_t vendorLength = sizeof kVendor - 1;
    WireBytes w;
    // Success byte 1, protocol version 11.0; the length at 6 is filled in at the end.
    w.u8(0, 1).u16(2, 11).u16(4, 0);
    w.u32(8, 12101007);    // release
    w.u32(12, idBase);     // resource-id base
    // The base passed by handleSetup is (id+1) << 21, above this 21-bit mask, so connection 0
    // allocates ids 0x00200000 to 0x003fffff and connection 1 the next 2M ids.
    w.u32(16, 0x001fffff); // resource-id mask
    w.u32(20, 256);        // motion buffer
    // Maximum request length 65535 units, the largest a 16-bit length can express.
    w.u16(24, vendorLength).u16(26, 65535);
    w.u8(28, 1).u8(29, 1);                       // one screen, one pixmap format
    w.u8(30, 0).u8(31, 0).u8(32, 32).u8(33, 32); // LSB first, scanline unit and pad 32
    w.u8(34, 8).u8(35, 255);                     // keycodes
    w.u32(36, 0);
    w.append(kVendor, vendorLength);
    // The vendor field starts at byte 40 and is padded: 21 characters pad to 24, putting the
    // pixmap format at byte 64.
    size_t at = 40 + pad4(vendorLength);
    w.u8(at, 24).u8(at + 1, 32).u8(at + 2, 32).u32(at + 4, 0); // depth 24, 32 bits per pixel
    at += 8;
    // Screen record: root window, default colormap, white pixel, black pixel, then current input
    // masks of 0.
    w.u32(at, FakeXServer::kRootWindow).u32(at + 4, FakeXServer::kDefaultColormap);
    w.u32(at + 8, 0xffffff).u32(at + 12, 0).u32(at + 16, 0);
    w.u16(at + 20, width).u16(at + 22, height);
    // The int arithmetic cannot overflow for 16-bit sizes; width 1920 gives 1920 * 254 / 960 = 508
    // mm.
    w.u16(at + 24, static_cast<uint16_t>(width * 254 / 960)); // millimetres at 96 dpi
    w.u16(at + 26, static_cast<uint16_t>(height * 254 / 960));
    // One installed colormap at minimum and maximum, then the root visual id.
    w.u16(at + 28, 1).u16(at + 30, 1).u32(at + 32, FakeXServer::kRootVisual);
    // Backing stores 0 and no save-unders, root depth 24, and one depth record following.
    w.u8(at + 36, 0).u8(at + 37, 0).u8(at + 38, 24).u8(at + 39, 1); // one depth: 24
    at += 40;
    w.u8(at, 24).u16(at + 2, 1).u32(at + 4, 0); // with one visual
    at += 8;
    // 8 bits per RGB value and 256 colormap entries.
    w.u32(at, FakeXServer::kRootVisual).u8(at + 4, 4).u8(at + 5, 8).u16(at + 6, 256); // TrueColor
    w.u32(at + 8, 0xff0000).u32(at + 12, 0x00ff00).u32(at + 16, 0x0000ff).u32(at + 20, 0);
    // Every section ends on a 4-byte boundary, so the size minus the 8-byte prefix divides evenly.
    w.u16(6, static_cast<uint16_t>((w.bytes.size() - 8) / 4));
    return w;
}

} // namespace

// Offsets past the end read 0, as in u16 and u32, so handlers can probe short requests without
// checks.
uint8_t FakeRequest::u8(size_t offset) const {
    return offset < bytes.size() ? bytes[offset] : 0;
}

uint16_t FakeRequest::u16(size_t offset) const {
    return readU16(bytes, offset);
}

uint32_t FakeRequest::u32(size_t offset) const {
    return readU32(bytes, offset);
}

// Grows the buffer with zeros up to offset, so fields can be written in any order and gaps read as
// zero.
WireBytes& WireBytes::u8(size_t offset, uint8_t value) {
    if (bytes.size() < offset + 1) {
        bytes.resize(offset + 1);
    }
    bytes[offset] = value;
    return *this;
}

// Little-endian; the high byte is written first so a single resize covers both bytes.
WireBytes& WireBytes::u16(size_t offset, uint16_t value) {
    u8(offset + 1, static_cast<uint8_t>(value >> 8));
    return u8(offset, static_cast<uint8_t>(value));
}

// Little-endian as in u16; the upper half goes first for the same single resize.
WireBytes& WireBytes::u32(size_t offset, uint32_t value) {
    u16(offset + 2, static_cast<uint16_t>(value >> 16));
    return u16(offset, static_cast<uint16_t>(value));
}

// Always appends at the current end, ignoring offsets; setupReply depends on the buffer being
// exactly 40 bytes when the vendor text goes in.
WireBytes& WireBytes::append(const void* data, size_t size) {
    auto p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
    return *this;
}

// Byte 0 is 1 and bytes 4-7 hold extraUnits, the body length past 32 bytes; callers fill the
// detail byte 1 and fields from byte 8. extraUnits 2 gives a 40-byte zeroed reply with 2 at bytes
// 4-7.
WireBytes fakeReply(const FakeRequest& request, uint32_t extraUnits) {
    WireBytes w;
    w.bytes.assign(32 + 4 * static_cast<size_t>(extraUnits), 0);
    w.u8(0, 1).u16(2, request.sequence).u32(4, extraUnits);
    return w;
}

// A 32-byte zeroed event with only the type and sequence filled in.
WireBytes fakeEvent(uint8_t type, uint16_t sequence) {
    WireBytes w;
    w.bytes.assign(32, 0);
    w.u8(0, type).u16(2, sequence);
    return w;
}

// Byte 0 is 0 for an error; the minor opcode goes at 8-9 and the major at 10, as the core protocol
// lays out errors.
WireBytes fakeError(const FakeRequest& request, uint8_t code, uint32_t badValue) {
    WireBytes w;
    w.bytes.assign(32, 0);
    w.u8(0, 0).u8(1, code).u16(2, request.sequence).u32(4, badValue);
    w.u16(8, request.minor).u8(10, request.major);
    return w;
}

// Any entry of the same name is removed first, so the last call wins and each name appears once.
FakeXOptions& FakeXOptions::withExtension(const std::string& name, uint8_t major,
                                          uint8_t firstEvent, uint8_t firstError, bool present) {
    std::erase_if(extensions, [&](const FakeExtension& e) { return e.name == name; });
    extensions.push_back({name, present, major, firstEvent, firstError});
    return *this;
}

// Removes every BIG-REQUESTS entry, so QueryExtension reports it absent and answerBuiltIn never
// answers its Enable.
FakeXOptions& FakeXOptions::withoutBigRequests() {
    std::erase_if(extensions, [](const FakeExtension& e) { return e.name == "BIG-REQUESTS"; });
    return *this;
}

// Per-connection state, touched only by the poll thread and so kept without a lock. Setup waits
// for the set-up block, Running parses requests, Mute discards all input unanswered, and Dead
// clients are erased at the end of the poll round.
struct FakeXServer::Client {
    enum class State { Setup, Running, Mute, Dead };

    int fd = -1;
    int id = 0;
    State state = State::Setup;
    // Counts parsed requests and wraps at 65535, like the wire's 16-bit sequence.
    uint16_t sequence = 0;
    // Received bytes not yet parsed; out holds bytes not yet sent.
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;

    // The Client owns its fd, so erasing it from clients_, or dropping it before it is pushed,
    // closes the connection.
    ~Client() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

// Predefined atoms are entered first so interned names get later numbers. The thread starts only
// if both the eventfd and a display number succeed; otherwise error_ is set, printed, and no
// thread runs.
FakeXServer::FakeXServer(FakeXOptions options) : options_(std::move(options)) {
    for (size_t i = 0; i < std::size(kPredefinedAtoms); ++i) {
        atoms_[kPredefinedAtoms[i]] = static_cast<uint32_t>(i + 1);
    }
    // The poll thread's stop signal; the destructor writes to it.
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
        error_ = "eventfd failed";
    } else if (listenOnFreeDisplay()) {
        thread_ = std::thread([this] { loop(); });
    }
    if (!error_.empty()) {
        fprintf(stderr, "FakeXServer: %s\n", error_.c_str());
    }
}

// The thread is woken and joined before clients_ and the listeners are touched, since it uses them
// without a lock. The socket file is unlinked only if a path listener was made, and the lock only
// if a number was claimed.
FakeXServer::~FakeXServer() {
    if (thread_.joinable()) {
        // Writes the 8-byte counter eventfd requires, retrying on EINTR.
        uint64_t one = 1;
        while (write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    // Destroying the Clients closes their sockets.
    clients_.clear();
    for (int fd : {pathListener_, abstractListener_, wake_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    if (pathListener_ >= 0) {
        unlink(socketPath_.c_str());
    }
    if (number_ >= 0) {
        unlink(lockPath_.c_str());
    }
}

// For each number, claims the abstract name, then the lock file, then the socket file; a failure
// releases what that number took and tries the next. On success it records the number, the ":n"
// name, both paths and both listeners.
bool FakeXServer::listenOnFreeDisplay() {
    // When the directory already exists mkdir fails and its permissions are left alone.
    if (mkdir("/tmp/.X11-unix", 01777) == 0) {
        chmod("/tmp/.X11-unix", 01777); // past the umask
    }
    for (int n = kFirstDisplay; n <= kLastDisplay; ++n) {
        std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
        // The abstract name first: the kernel frees it when its holder dies, so holding it makes
        // this process the only one judging n. Xvfb -displayfd takes no lock file but passes
        // over a number whose abstract name is taken.
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // sun_path[0] stays 0 from the zero init, which marks an abstract name; the path text
        // follows it.
        snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1, "%s", path.c_str());
        // Abstract names are length-delimited, so the size counts the leading NUL and the text but
        // no terminator. "/tmp/.X11-unix/X200" is 19 bytes, giving offsetof plus 20.
        auto abstractSize =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
        int abstractFd = unixListener(addr, abstractSize);
        if (abstractFd < 0) {
            continue;
        }
        if (pathExists(lock)) {
            pid_t owner = lockOwner(lock);
            // An unreadable pid, or a process that exists (kill succeeds, or fails with something
            // other than ESRCH, such as EPERM), leaves n to its owner.
            if (owner <= 0 || kill(owner, 0) == 0 || errno != ESRCH) {
                close(abstractFd);
                continue;
            }
            // Left by a process that died (a test killed at its time-out).
            unlink(lock.c_str());
            // The dead server's socket file goes along with its lock.
            unlink(path.c_str());
        }
        sockaddr_un pathAddr{};
        pathAddr.sun_family = AF_UNIX;
        snprintf(pathAddr.sun_path, sizeof pathAddr.sun_path, "%s", path.c_str());
        // A socket file with no lock still blocks n, and takeLock fails when another process
        // linked the lock first.
        if (pathExists(path) || !takeLock(lock)) {
            close(abstractFd);
            continue;
        }
        int pathFd = pathExists(path) ? -1 : unixListener(pathAddr, sizeof pathAddr);
        // If the bind fails, the lock just taken is removed, so a lock stays only alongside a live
        // listener.
        if (pathFd < 0) {
            close(abstractFd);
            unlink(lock.c_str());
            continue;
        }
        number_ = n;
        name_ = ':' + std::to_string(n);
        socketPath_ = path;
        lockPath_ = lock;
        pathListener_ = pathFd;
        abstractListener_ = abstractFd;
        return true;
    }
    error_ = "no free display number from " + std::to_string(kFirstDisplay) + " to " +
             std::to_string(kLastDisplay);
    return false;
}

// Each round rebuilds the poll list, because clients come and go, and asks for POLLOUT only when
// output is pending so idle clients don't wake the loop. It returns on any readiness of the
// eventfd or a poll failure other than EINTR.
void FakeXServer::loop() {
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({wake_, POLLIN, 0});
        fds.push_back({pathListener_, POLLIN, 0});
        fds.push_back({abstractListener_, POLLIN, 0});
        for (const auto& c : clients_) {
            short events = POLLIN;
            if (!c->out.empty()) {
                events |= POLLOUT;
            }
            fds.push_back({c->fd, events, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // The eventfd is never read: any event on it ends the thread.
        if (fds[0].revents) {
            return;
        }
        // Clients accepted now are polled from the next round on.
        size_t known = clients_.size();
        for (size_t i = 0; i < known; ++i) {
            Client& c = *clients_[i];
            // Client i's entry is at 3 + i after the three fixed ones; this holds because clients_
            // only grows during the round and shrinks at its end.
            short got = fds[3 + i].revents;
            // Pending replies go out before new requests add more.
            if (got & POLLOUT) {
                flushClient(c);
            }
            if (got & (POLLIN | POLLHUP | POLLERR)) {
                readClient(c);
            }
        }
        for (int k : {1, 2}) {
            if (fds[k].revents & POLLIN) {
                acceptClients(fds[k].fd);
            }
        }
        // Erasing Dead clients closes their sockets through ~Client.
        std::erase_if(clients_, [](const auto& c) { return c->state == Client::State::Dead; });
        std::lock_guard<std::mutex> lock(mutex_);
        // open_ is updated under the mutex for waitForOpenAtMost, and waiters are notified only
        // when the count changes.
        if (open_ != clients_.size()) {
            open_ = clients_.size();
            changed_.notify_all();
        }
    }
}

// Accepts until accept4 fails, which on the non-blocking listener includes an empty queue. Every
// accept takes the next id, even a connection closed at once, so ids count accepts.
void FakeXServer::acceptClients(int listener) {
    for (;;) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        // Read under the mutex, because setHang writes it from other threads.
        FakeHang hang;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            hang = options_.hang;
        }
        auto client = std::make_unique<Client>();
        client->fd = fd;
        client->id = nextConnection_++;
        if (hang == FakeHang::CloseOnAccept) {
            continue; // the Client closes the socket
        }
        clients_.push_back(std::move(client));
    }
}

void FakeXServer::readClient(Client& client) {
    bool closed = false;
    for (;;) {
        uint8_t buf[65536];
        ssize_t got = recv(client.fd, buf, sizeof buf, 0);
        if (got > 0) {
            // A Mute client's input is still read so its stream is consumed, but nothing is kept.
            if (client.state != Client::State::Mute) {
                client.in.insert(client.in.end(), buf, buf + got);
            }
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // recv returning 0 is end of stream; EAGAIN only means nothing more is waiting, and any
        // other error counts as closed.
        closed = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
    }
    // What arrived before a close still counts.
    if (client.state == Client::State::Setup) {
        handleSetup(client);
    }
    // at marks bytes consumed; they are erased once after the loop rather than per request.
    size_t at = 0;
    while (client.state == Client::State::Running) {
        size_t left = client.in.size() - at;
        if (left < 4) {
            break;
        }
        // The length in 4-byte units includes the header itself; 0 selects the BIG-REQUESTS form.
        uint32_t units = readU16(client.in, at + 2);
        if (units == 0) { // BIG-REQUESTS: the length follows in 32 bits
            if (left < 8) {
                break;
            }
            units = readU32(client.in, at + 4);
            // The extended form needs the full 8-byte header, and a count below 2 cannot hold it;
            // too small or too large marks the client Dead. Units 3 means a 12-byte request.
            if (units < 2 || units > kMaxRequestBytes / 4) {
                client.state = Client::State::Dead;
                break;
            }
        }
        size_t size = 4 * static_cast<size_t>(units);
        if (left < size) {
            break;
        }
        FakeRequest request;
        request.connection = client.id;
        // Pre-increment makes the first request sequence 1.
        request.sequence = ++client.sequence;
        request.major = client.in[at];
        request.minor = client.in[at + 1];
        request.length = units;
        // The bytes keep the whole request with its header, so FakeRequest offsets count from the
        // opcode byte; in the BIG-REQUESTS form the 32-bit length stays at bytes 4-7.
        request.bytes.assign(client.in.begin() + static_cast<std::ptrdiff_t>(at),
                             client.in.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
        handleRequest(client, request);
    }
    client.in.erase(client.in.begin(), client.in.begin() + static_cast<std::ptrdiff_t>(at));
    // Requests received before the close were still handled above; nothing is flushed to a closed
    // peer.
    if (closed) {
        client.state = Client::State::Dead;
    } else if (!client.out.empty() && client.state != Client::State::Dead) {
        flushClient(client);
    }
}

// Returns with the state still Setup until the whole block is buffered, and readClient calls it
// again on more data. The block is a 12-byte prefix, then the auth name and data each padded to 4:
// name length 18 and data 16 give 12 + 20 + 16 = 48 bytes.
void FakeXServer::handleSetup(Client& client) {
    const auto& in = client.in;
    if (in.size() < 12) {
        return;
    }
    bool bigEndian = in[0] == 'B';
    uint16_t nameLength = readU16(in, 6, bigEndian);
    uint16_t dataLength = readU16(in, 8, bigEndian);
    size_t size = 12 + pad4(nameLength) + pad4(dataLength);
    if (in.size() < size) {
        return;
    }
    FakeConnection record;
    record.connection = client.id;
    // The record is kept even for big-endian or muted clients, so tests see every set-up attempt.
    std::copy(in.begin(), in.begin() + 12, record.prefix.begin());
    record.authNameLength = nameLength;
    record.authDataLength = dataLength;
    record.authName.assign(in.begin() + 12, in.begin() + 12 + nameLength);
    auto data = in.begin() + 12 + pad4(nameLength);
    record.authData.assign(data, data + dataLength);
    FakeHang hang;
    uint16_t width;
    uint16_t height;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.push_back(std::move(record));
        hang = options_.hang;
        width = options_.screenWidth;
        height = options_.screenHeight;
    }
    // Waiters are notified after the lock is released.
    changed_.notify_all();
    client.in.erase(client.in.begin(), client.in.begin() + static_cast<std::ptrdiff_t>(size));
    if (bigEndian) {
        client.state = Client::State::Dead; // little-endian clients only
        return;
    }
    if (hang == FakeHang::NeverAnswerSetup) {
        client.state = Client::State::Mute;
        // Any bytes buffered after the set-up block are dropped too.
        client.in.clear();
        return;
    }
    // Connection id 0 gets base 0x00200000 and id 1 gets 0x00400000.
    WireBytes reply = setupReply(static_cast<uint32_t>(client.id + 1) << 21, width, height);
    client.out.insert(client.out.end(), reply.bytes.begin(), reply.bytes.end());
    client.state = Client::State::Running;
}

// Every parsed request is logged before answering, even under SilentAfterSetup, so tests can count
// it. The handler is copied under the lock and called outside it, so it may call the server's
// locking methods without deadlock.
void FakeXServer::handleRequest(Client& client, const FakeRequest& request) {
    FakeHandler handler;
    FakeHang hang;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
        handler = options_.handler;
        hang = options_.hang;
    }
    changed_.notify_all();
    if (hang == FakeHang::SilentAfterSetup) {
        return;
    }
    // Whatever the handler or the built-ins send through the exchange is appended to the client's
    // output in one piece.
    FakeExchange exchange{request, {}};
    if (!handler || !handler(exchange)) {
        answerBuiltIn(exchange);
    }
    client.out.insert(client.out.end(), exchange.out.begin(), exchange.out.end());
}

// Answers a fixed set of core requests; any other opcode gets nothing unless it is the
// BIG-REQUESTS Enable.
void FakeXServer::answerBuiltIn(FakeExchange& exchange) {
    const FakeRequest& r = exchange.request;
    switch (r.major) {
    case kInternAtom: {
        std::string name = textOf(r);
        uint32_t atom = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto found = atoms_.find(name);
            if (found != atoms_.end()) {
                atom = found->second;
            } else if (!r.minor) { // only-if-exists is false
                atom = atoms_[name] = nextAtom_++;
            }
        }
        exchange.send(fakeReply(r).u32(8, atom));
        return;
    }
    case kGetAtomName: {
        std::string name;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A linear search of the map by value; the name stays empty for any unknown atom,
            // including 0.
            for (const auto& [n, a] : atoms_) {
                if (a == r.u32(4)) {
                    name = n;
                }
            }
        }
        if (name.empty()) {
            exchange.send(fakeError(r, kBadAtom, r.u32(4)));
            return;
        }
        // The name is padded to whole units: "WM_NAME" is 7 bytes, so 2 units and a 40-byte reply
        // with 7 at bytes 8-9.
        WireBytes reply = fakeReply(r, pad4(static_cast<uint32_t>(name.size())) / 4);
        reply.u16(8, static_cast<uint16_t>(name.size()));
        std::copy(name.begin(), name.end(), reply.bytes.begin() + 32);
        exchange.send(reply);
        return;
    }
    case kGetProperty: // None: type 0, format 0, no value
        exchange.send(fakeReply(r));
        return;
    case kQueryPointer: // at 0,0 on the one screen, nothing pressed
        // Byte 1 set means same-screen; child, coordinates and mask stay zero.
        exchange.send(fakeReply(r).u8(1, 1).u32(8, kRootWindow));
        return;
    case kGetInputFocus: // PointerRoot
        exchange.send(fakeReply(r).u8(1, 1).u32(8, 1));
        return;
    case kQueryExtension: {
        std::string name = textOf(r);
        // Defaults to absent; with repeated names the last match would win, though withExtension
        // keeps them unique.
        FakeExtension found;
        found.present = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& e : options_.extensions) {
                if (e.name == name) {
                    found = e;
                }
            }
        }
        WireBytes reply = fakeReply(r);
        if (found.present) {
            // Present flag, major opcode, first event and first error at bytes 8-11; an absent
            // extension leaves them all zero.
            reply.u8(8, 1).u8(9, found.majorOpcode).u8(10, found.firstEvent);
            reply.u8(11, found.firstError);
        }
        exchange.send(reply);
        return;
    }
    case kGetKeyboardMapping: {
        // Covers keycodes first to first + count - 1, with each keycode's pair at 32 + 8 *
        // (keycode - first). For first 8 and count 248, keycode 24 lands at byte 160. The int sum
        // first + count does not wrap at 256, and count 0 gives an empty body.
        uint8_t first = r.u8(4);
        uint8_t count = r.u8(5);
        WireBytes reply = fakeReply(r, static_cast<uint32_t>(count) * kKeysymsPerKeycode);
        reply.u8(1, kKeysymsPerKeycode);
        for (const KeyRow& row : kKeymap) {
            if (row.keycode >= first && row.keycode < first + count) {
                size_t at = 32 + 4 * kKeysymsPerKeycode * static_cast<size_t>(row.keycode - first);
                reply.u32(at, row.plain).u32(at + 4, row.shifted);
            }
        }
        exchange.send(reply);
        return;
    }
    case kGetPointerMapping: {
        // 10 bytes pad to 12, so the body is 3 units.
        WireBytes reply = fakeReply(r, pad4(kPointerButtons) / 4);
        reply.u8(1, kPointerButtons);
        for (uint8_t i = 0; i < kPointerButtons; ++i) {
            reply.u8(32 + i, static_cast<uint8_t>(i + 1));
        }
        exchange.send(reply);
        return;
    }
    case kGetModifierMapping: {
        // 16 bytes make 4 units, and the detail byte of 2 keycodes per modifier matches the 8 by 2
        // table.
        WireBytes reply = fakeReply(r, sizeof kModifierMap / 4);
        reply.u8(1, 2);
        std::copy(std::begin(kModifierMap), std::end(kModifierMap), reply.bytes.begin() + 32);
        exchange.send(reply);
        return;
    }
    default:
        break;
    }
    // BIG-REQUESTS has no fixed opcode here: it is whichever major the options give it, and only
    // while it is present.
    bool bigRequests = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& e : options_.extensions) {
            bigRequests |= e.name == "BIG-REQUESTS" && e.present && e.majorOpcode == r.major;
        }
    }
    if (bigRequests && r.minor == 0) { // Enable
        exchange.send(fakeReply(r).u32(8, kMaxBigRequestLength));
    }
    // Everything else is taken without an answer, as requests without a reply are.
}

// Sends as much as the socket will take and leaves the rest in out for a later POLLOUT round.
// MSG_NOSIGNAL stops a gone peer from raising SIGPIPE; a hard error marks the client Dead, and the
// bytes already sent are erased either way.
void FakeXServer::flushClient(Client& client) {
    size_t sent = 0;
    while (sent < client.out.size()) {
        ssize_t n = send(client.fd, client.out.data() + sent, client.out.size() - sent,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            client.state = Client::State::Dead;
        }
        break;
    }
    client.out.erase(client.out.begin(), client.out.begin() + static_cast<std::ptrdiff_t>(sent));
}

// The poll thread reads options_ under the same mutex at each accept, set-up and request, so a
// change applies from the next of those.
void FakeXServer::setHang(FakeHang hang) {
    std::lock_guard<std::mutex> lock(mutex_);
    options_.hang = hang;
}

void FakeXServer::setHandler(FakeHandler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    options_.handler = std::move(handler);
}

// Replaces any extension of the same name, as withExtension does.
void FakeXServer::setExtension(const FakeExtension& extension) {
    std::lock_guard<std::mutex> lock(mutex_);
    options_.withExtension(extension.name, extension.majorOpcode, extension.firstEvent,
                           extension.firstError, extension.present);
}

// from is an index into the request log, so a test can note requestCount and later read only newer
// requests; an index at or past the end gives an empty list.
std::vector<FakeRequest> FakeXServer::requests(size_t from) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (from >= requests_.size()) {
        return {};
    }
    return {requests_.begin() + static_cast<std::ptrdiff_t>(from), requests_.end()};
}

size_t FakeXServer::requestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

// Returns a copy taken under the lock.
std::vector<FakeConnection> FakeXServer::connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

// changed_ is notified on each new request, set-up and change in open connections, and the
// predicate is rechecked on every wake; the result is false if the count is still short at the
// timeout.
bool FakeXServer::waitForRequests(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return requests_.size() >= count; });
}

bool FakeXServer::waitForConnections(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return connections_.size() >= count; });
}

// open_ only changes at the end of a poll round, after Dead clients are removed.
bool FakeXServer::waitForOpenAtMost(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return open_ <= count; });
}

// Finds the first logged request at index from or later with this major and, unless minor is
// negative, this minor; it returns a copy, or nullopt on timeout.
std::optional<FakeRequest> FakeXServer::waitForRequest(uint8_t major, int minor, size_t from,
                                                       int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<FakeRequest> found;
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (size_t i = from; i < requests_.size(); ++i) {
            const FakeRequest& r = requests_[i];
            if (r.major == major && (minor < 0 || r.minor == minor)) {
                found = r;
                return true;
            }
        }
        return false;
    });
    return found;
}

// Returns 0 for a name never interned.
uint32_t FakeXServer::atom(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = atoms_.find(name);
    return found == atoms_.end() ? 0 : found->second;
}

} // namespace xharness
