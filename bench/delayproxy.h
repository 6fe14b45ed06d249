// A loopback proxy in front of an X server for the benchmarks: clients connect to it by a display
// name of its own (127.0.0.1:N, a TCP port it holds), it passes every byte on to the server's
// Unix socket and back, each direction held back by a set delay, and it counts what goes by:
// requests, replies, errors, events and the round trips a client sat out (a reply or error to
// the last request the client had sent, that is a request the client waited for before sending
// more; and the connection's set-up, whose answer every client waits for).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ProxyCounts {
    long requests = 0;
    long replies = 0;
    long errors = 0;
    long events = 0;
    long roundTrips = 0;
    // The round trips by the major opcode (and the minor one of an extension's) of the request
    // waited for: "major" or "major.minor".
    std::map<std::string, long> roundTripsByRequest;
    // When each round trip ended (the monotonic clock, ns), the last 4096, and beside each the
    // request it waited for (as roundTripsByRequest names it, "setup" for the connection's).
    std::deque<long long> roundTripEnds;
    std::deque<std::string> roundTripRequests;
    // The round trips that ended before t.
    long roundTripsBefore(long long t) const {
        return static_cast<long>(std::count_if(roundTripEnds.begin(), roundTripEnds.end(),
                                               [t](long long end) { return end < t; }));
    }
    // The same by request.
    std::map<std::string, long> byRequestBefore(long long t) const {
        std::map<std::string, long> counts;
        for (size_t i = 0; i < roundTripEnds.size() && i < roundTripRequests.size(); i++)
            if (roundTripEnds[i] < t)
                counts[roundTripRequests[i]]++;
        return counts;
    }
    void addRoundTrip(long long end, const std::string& request) {
        roundTrips++;
        roundTripsByRequest[request]++;
        roundTripEnds.push_back(end);
        roundTripRequests.push_back(request);
        if (roundTripEnds.size() > 4096) {
            roundTripEnds.pop_front();
            roundTripRequests.pop_front();
        }
    }
};

class DelayProxy {
  public:
    // In front of the server of display number target; delayMs each way.
    DelayProxy(int target, int delayMs) : target_(target), delayNs_(delayMs * 1000000LL) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0)
            return;
        // The first free display number's port: a bind either holds it or fails.
        for (int number = 100; number < 900 && number_ < 0; number++) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(6000 + number));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                number_ = number;
        }
        if (number_ < 0 || listen(listener_, 8) != 0 || pipe2(stopPipe_, O_CLOEXEC) != 0) {
            number_ = -1;
            return;
        }
        thread_ = std::thread([this] { run(); });
    }
    ~DelayProxy() {
        if (thread_.joinable()) {
            char byte = 0;
            if (write(stopPipe_[1], &byte, 1) != 1) {
            }
            thread_.join();
        }
        for (int fd : {listener_, stopPipe_[0], stopPipe_[1]})
            if (fd >= 0)
                close(fd);
    }
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    bool ok() const { return number_ >= 0; }
    std::string displayName() const { return "127.0.0.1:" + std::to_string(number_); }
    ProxyCounts counts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return counts_;
    }
    // The counts since before minus before.
    static ProxyCounts since(const ProxyCounts& now, const ProxyCounts& before) {
        ProxyCounts d;
        d.requests = now.requests - before.requests;
        d.replies = now.replies - before.replies;
        d.errors = now.errors - before.errors;
        d.events = now.events - before.events;
        d.roundTrips = now.roundTrips - before.roundTrips;
        const long long last = before.roundTripEnds.empty() ? 0 : before.roundTripEnds.back();
        for (size_t i = 0; i < now.roundTripEnds.size(); i++) {
            if (now.roundTripEnds[i] <= last)
                continue;
            d.roundTripEnds.push_back(now.roundTripEnds[i]);
            if (i < now.roundTripRequests.size())
                d.roundTripRequests.push_back(now.roundTripRequests[i]);
        }
        for (const auto& [name, n] : now.roundTripsByRequest) {
            auto it = before.roundTripsByRequest.find(name);
            const long was = it == before.roundTripsByRequest.end() ? 0 : it->second;
            if (n > was)
                d.roundTripsByRequest[name] = n - was;
        }
        return d;
    }
    // Nanoseconds on the monotonic clock of the last byte that went by either way.
    long long lastTrafficNs() const { return lastTraffic_.load(); }

  private:
    struct Chunk {
        long long dueNs;
        std::string bytes;
        bool counted = false;
    };
    // One direction of a connection: what waits to go out, and the parse of what came in.
    struct Direction {
        std::deque<Chunk> queue;
        std::string parse; // bytes not yet made into whole messages
        bool setupDone = false;
    };
    struct Connection {
        int client = -1;
        int server = -1;
        Direction up;   // client to server
        Direction down; // server to client
        bool bigEndian = false;
        uint64_t sequence = 0;                 // requests sent so far (the last one's number)
        std::map<uint64_t, std::string> names; // request number to its opcode text, while due
        ~Connection() {
            if (client >= 0)
                close(client);
            if (server >= 0)
                close(server);
        }
    };

    static long long now() {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
    }

    uint32_t get16(const Connection& c, const std::string& b, size_t at) const {
        const auto* p = reinterpret_cast<const unsigned char*>(b.data()) + at;
        return c.bigEndian ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0];
    }
    uint32_t get32(const Connection& c, const std::string& b, size_t at) const {
        const auto* p = reinterpret_cast<const unsigned char*>(b.data()) + at;
        return c.bigEndian
                   ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
                   : (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }

    // The requests in what the client sent, counted as they come in.
    void parseUp(Connection& c) {
        std::string& b = c.up.parse;
        size_t at = 0;
        for (;;) {
            const size_t left = b.size() - at;
            if (!c.up.setupDone) {
                if (left < 12)
                    break;
                c.bigEndian = b[at] == 'B';
                const size_t size =
                    12 + ((get16(c, b, at + 6) + 3) & ~3u) + ((get16(c, b, at + 8) + 3) & ~3u);
                if (left < size)
                    break;
                at += size;
                c.up.setupDone = true;
                continue;
            }
            if (left < 4)
                break;
            size_t size = 4 * size_t{get16(c, b, at + 2)};
            if (size == 0) { // the big-requests form
                if (left < 8)
                    break;
                size = 4 * size_t{get32(c, b, at + 4)};
            }
            if (size < 4 || left < size)
                break;
            const int major = static_cast<unsigned char>(b[at]);
            const int minor = static_cast<unsigned char>(b[at + 1]);
            c.sequence++;
            std::lock_guard<std::mutex> lock(mutex_);
            counts_.requests++;
            c.names[c.sequence] = major >= 128 ? std::to_string(major) + "." + std::to_string(minor)
                                               : std::to_string(major);
            // Only the last few are ever looked for.
            while (c.names.size() > 4096)
                c.names.erase(c.names.begin());
            at += size;
        }
        b.erase(0, at);
    }

    // Replies, errors and events as they are handed to the client; a reply or error to the last
    // request sent is a round trip the client sat out.
    void parseDown(Connection& c, const std::string& bytes) {
        std::string& b = c.down.parse;
        b += bytes;
        size_t at = 0;
        for (;;) {
            const size_t left = b.size() - at;
            if (!c.down.setupDone) {
                if (left < 8)
                    break;
                const size_t size = 8 + 4 * size_t{get16(c, b, at + 6)};
                if (left < size)
                    break;
                at += size;
                c.down.setupDone = true;
                std::lock_guard<std::mutex> lock(mutex_);
                counts_.addRoundTrip(now(), "setup");
                continue;
            }
            if (left < 32)
                break;
            const int type = static_cast<unsigned char>(b[at]) & 0x7f;
            size_t size = 32;
            if (type == 1 || type == 35)
                size += 4 * size_t{get32(c, b, at + 4)};
            if (left < size)
                break;
            const uint32_t sequence = get16(c, b, at + 2);
            std::lock_guard<std::mutex> lock(mutex_);
            if (type == 0 || type == 1) {
                (type == 0 ? counts_.errors : counts_.replies)++;
                if (sequence == (c.sequence & 0xffff)) {
                    auto it = c.names.find(c.sequence);
                    counts_.addRoundTrip(now(), it != c.names.end() ? it->second : "?");
                }
            } else {
                counts_.events++;
            }
            at += size;
        }
        b.erase(0, at);
    }

    bool accept() {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0)
            return false;
        const int one = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "/tmp/.X11-unix/X%d", target_);
        if (server < 0 ||
            connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(client);
            if (server >= 0)
                close(server);
            return false;
        }
        fcntl(server, F_SETFL, fcntl(server, F_GETFL) | O_NONBLOCK);
        auto c = std::make_unique<Connection>();
        c->client = client;
        c->server = server;
        connections_.push_back(std::move(c));
        return true;
    }

    // Reads what fd has into direction's queue, the client's requests counted as they come in;
    // false at its end.
    bool take(Connection& c, int fd, Direction& direction) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                direction.queue.push_back(
                    {now() + delayNs_, std::string(buffer, size_t(n)), false});
                lastTraffic_ = now();
                if (&direction == &c.up) {
                    c.up.parse.append(buffer, size_t(n));
                    parseUp(c);
                }
                continue;
            }
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
        }
    }

    // Writes what is due; false when the peer is gone.
    bool give(Connection& c, int fd, Direction& direction, bool down) {
        const long long t = now();
        while (!direction.queue.empty() && direction.queue.front().dueNs <= t) {
            Chunk& chunk = direction.queue.front();
            // Counted before the client can see it: a client that asks for the counts once it
            // has its reply finds the reply in them.
            if (down && !chunk.counted)
                parseDown(c, chunk.bytes);
            chunk.counted = true;
            const ssize_t n = write(fd, chunk.bytes.data(), chunk.bytes.size());
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            chunk.bytes.erase(0, size_t(n));
            if (!chunk.bytes.empty())
                return true;
            direction.queue.pop_front();
        }
        return true;
    }

    void run() {
        for (;;) {
            std::vector<pollfd> fds{{stopPipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            long long next = -1;
            for (const auto& c : connections_) {
                fds.push_back({c->client, POLLIN, 0});
                fds.push_back({c->server, POLLIN, 0});
                for (const Direction* d : {&c->up, &c->down})
                    if (!d->queue.empty() && (next < 0 || d->queue.front().dueNs < next))
                        next = d->queue.front().dueNs;
            }
            int timeout = -1;
            if (next >= 0)
                timeout = static_cast<int>(std::max(0LL, (next - now() + 999999) / 1000000));
            poll(fds.data(), fds.size(), timeout);
            if (fds[0].revents != 0)
                return;
            if (fds[1].revents & POLLIN)
                accept();
            const size_t polled = (fds.size() - 2) / 2;
            std::vector<bool> dead(connections_.size(), false);
            for (size_t i = 0; i < connections_.size(); i++) {
                Connection& c = *connections_[i];
                bool alive = true;
                if (i < polled) {
                    if (fds[2 + 2 * i].revents != 0)
                        alive = take(c, c.client, c.up) && alive;
                    if (fds[2 + 2 * i + 1].revents != 0)
                        alive = take(c, c.server, c.down) && alive;
                }
                alive = give(c, c.server, c.up, false) && alive;
                alive = give(c, c.client, c.down, true) && alive;
                dead[i] = !alive;
            }
            for (size_t i = connections_.size(); i-- > 0;)
                if (dead[i])
                    connections_.erase(connections_.begin() + static_cast<long>(i));
        }
    }

    int target_;
    long long delayNs_;
    int listener_ = -1;
    int number_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;
    std::vector<std::unique_ptr<Connection>> connections_;
    mutable std::mutex mutex_;
    ProxyCounts counts_;
    std::atomic<long long> lastTraffic_{0};
};
