// A fake X server on a Unix socket: answers the connection set-up and the common core requests,
// records every request, and lets a test answer the rest (extension replies, events, errors).
#pragma once

#include "xharness/xvfb.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace xharness {

// One entry of the QueryExtension table.
struct FakeExtension {
    std::string name;
    bool present = true;
    uint8_t majorOpcode = 0;
    uint8_t firstEvent = 0;
    uint8_t firstError = 0;
};

// How the server treats connections from now on; a test may switch it at any time.
enum class FakeHang {
    Answering,        // answer as an X server does
    NeverAnswerSetup, // accept and record the prefix, then stay silent
    SilentAfterSetup, // answer the set-up, record requests, answer none of them
    CloseOnAccept,    // close each connection right after accepting it
};

// One request as received.
struct FakeRequest {
    int connection = 0;         // index of the connection, in order of acceptance
    uint16_t sequence = 0;      // the client's sequence number of this request
    uint8_t major = 0;          // byte 0
    uint8_t minor = 0;          // byte 1 (the minor opcode of extension requests)
    uint32_t length = 0;        // in 4-byte units, the BIG-REQUESTS form resolved
    std::vector<uint8_t> bytes; // the whole request

    // Little-endian fields at offsets into bytes as sent (a BIG-REQUESTS request has its 32-bit
    // length at 4-7, which shifts the rest by 4); 0 when beyond the end.
    uint8_t u8(size_t offset) const;
    uint16_t u16(size_t offset) const;
    uint32_t u32(size_t offset) const;
};

// The connection set-up a client sent.
struct FakeConnection {
    int connection = 0;
    std::array<uint8_t, 12> prefix{}; // the first 12 bytes as sent
    uint16_t authNameLength = 0;      // bytes 6-7
    uint16_t authDataLength = 0;      // bytes 8-9
    std::string authName;
    std::string authData;
};

// Bytes under construction: fields written little-endian at offsets, growing as needed.
struct WireBytes {
    std::vector<uint8_t> bytes;

    // Write the value little-endian at the offset, growing the bytes when needed.
    WireBytes& u8(size_t offset, uint8_t value);
    WireBytes& u16(size_t offset, uint16_t value);
    WireBytes& u32(size_t offset, uint32_t value);
    // Appends raw bytes at the end.
    WireBytes& append(const void* data, size_t size);
};

// A reply to request: type 1, its sequence number, 32 + 4 * extraUnits zero bytes and that
// length; write the fields inside those bytes (growing it would break the length).
WireBytes fakeReply(const FakeRequest& request, uint32_t extraUnits = 0);
// A 32-byte event of the type, carrying the sequence number of the last request handled.
WireBytes fakeEvent(uint8_t type, uint16_t sequence);
// A 32-byte error answering request: code, bad value, its minor and major opcode.
WireBytes fakeError(const FakeRequest& request, uint8_t code, uint32_t badValue = 0);

// What a handler sees: the request, and a way to answer it.
struct FakeExchange {
    const FakeRequest& request;
    std::vector<uint8_t> out; // sent to the client after the handler returns

    // Queues bytes (a reply, events, an error) in order.
    void send(const WireBytes& wire) {
        out.insert(out.end(), wire.bytes.begin(), wire.bytes.end());
    }
};

// Gets the first look at each request on the server thread; true when it answered (or chose to
// send nothing), false to let the built-in answers run. It runs without the server's lock, so it
// may call the server's accessors; what it shares with the test needs its own synchronisation.
using FakeHandler = std::function<bool(FakeExchange&)>;

// How to set the server up; the with* setters chain like XvfbOptions'.
struct FakeXOptions {
    // The QueryExtension table; names not listed are absent (XKEYBOARD among them).
    std::vector<FakeExtension> extensions = {{"BIG-REQUESTS", true, 133, 0, 0}};
    FakeHang hang = FakeHang::Answering;
    FakeHandler handler;
    uint16_t screenWidth = 1024;
    uint16_t screenHeight = 768;

    // Adds or replaces a table entry (present unless said otherwise).
    FakeXOptions& withExtension(const std::string& name, uint8_t major, uint8_t firstEvent = 0,
                                uint8_t firstError = 0, bool present = true);
    // Takes BIG-REQUESTS out of the table: libX11 then keeps 16-bit lengths.
    FakeXOptions& withoutBigRequests();
    // Sets the hang mode.
    FakeXOptions& withHang(FakeHang mode) {
        hang = mode;
        return *this;
    }
    // Sets the handler.
    FakeXOptions& withHandler(FakeHandler h) {
        handler = std::move(h);
        return *this;
    }
};

// The fake server: listens on /tmp/.X11-unix/X<n> (and the abstract name libxcb tries first)
// for a display number n whose lock file and socket are free (a lock naming a dead process is
// taken over), holding /tmp/.X<n>-lock meanwhile;
// serves all connections on one thread. The destructor stops the thread, closes every socket
// and removes the socket file and the lock; close client Displays first, since Xlib ends the
// process when a server goes away under an open Display.
// Built-in answers: the set-up (one 1024x768 depth-24 TrueColor screen, root kRootWindow),
// InternAtom, GetAtomName, GetProperty (None), QueryPointer, GetInputFocus, QueryExtension (the
// table), Get{Keyboard,Modifier,Pointer}Mapping (a us keyboard, 10 buttons) and BIG-REQUESTS'
// Enable. Every other request gets no answer unless the handler gives one.
class FakeXServer {
  public:
    static constexpr uint32_t kRootWindow = 0x000001e4;
    static constexpr uint32_t kDefaultColormap = 0x00000020;
    static constexpr uint32_t kRootVisual = 0x00000021;
    static constexpr uint32_t kMaxBigRequestLength = 4194303; // in 4-byte units

    explicit FakeXServer(FakeXOptions options = {});
    ~FakeXServer();
    FakeXServer(const FakeXServer&) = delete;
    FakeXServer& operator=(const FakeXServer&) = delete;

    // True when it listens; else error() says why.
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // ":N" for XOpenDisplay, N, the socket's path and the lock file's path.
    const std::string& displayName() const { return name_; }
    int displayNumber() const { return number_; }
    const std::string& socketPath() const { return socketPath_; }
    const std::string& lockPath() const { return lockPath_; }

    // Switches the treatment of connections and requests from now on.
    void setHang(FakeHang hang);
    // Replaces the handler (an empty one leaves only the built-in answers).
    void setHandler(FakeHandler handler);
    // Adds or replaces a QueryExtension entry.
    void setExtension(const FakeExtension& extension);

    // Copies of what was received so far, in order (requests from index `from` on).
    std::vector<FakeRequest> requests(size_t from = 0) const;
    size_t requestCount() const;
    std::vector<FakeConnection> connections() const;
    // Waits until at least count requests (or connection set-ups) arrived; false at the time-out.
    bool waitForRequests(size_t count, int timeoutMs = kDefaultWaitMs) const;
    bool waitForConnections(size_t count, int timeoutMs = kDefaultWaitMs) const;
    // Waits until at most count clients are still connected (a client's close seen); false at the
    // time-out.
    bool waitForOpenAtMost(size_t count, int timeoutMs = kDefaultWaitMs) const;
    // The first request from index `from` on with this major opcode (and minor, unless -1),
    // waiting until it arrives; none at the time-out.
    std::optional<FakeRequest> waitForRequest(uint8_t major, int minor = -1, size_t from = 0,
                                              int timeoutMs = kDefaultWaitMs) const;
    // The atom the server gave name (predefined or interned); 0 when it has none.
    uint32_t atom(const std::string& name) const;

  private:
    struct Client;

    bool listenOnFreeDisplay();
    void loop();
    void acceptClients(int listener);
    void readClient(Client& client);
    void handleSetup(Client& client);
    void handleRequest(Client& client, const FakeRequest& request);
    void answerBuiltIn(FakeExchange& exchange);
    void flushClient(Client& client);

    FakeXOptions options_; // extensions, hang and handler guarded by mutex_
    std::string error_;
    int number_ = -1;
    std::string name_;
    std::string socketPath_;
    std::string lockPath_;
    int pathListener_ = -1;
    int abstractListener_ = -1;
    int wake_ = -1; // eventfd: stop the loop

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<FakeRequest> requests_;
    std::vector<FakeConnection> connections_;
    size_t open_ = 0; // clients connected now
    std::map<std::string, uint32_t> atoms_;
    uint32_t nextAtom_ = 69; // after the predefined atoms

    std::vector<std::unique_ptr<Client>> clients_; // touched by the server thread only
    int nextConnection_ = 0;
    std::thread thread_;
};

} // namespace xharness
