// The tests' resolver, installed by a static initializer: no test waits for a name server.
#include "support/testresolver.h"

#include "runtime/sysinfo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

namespace testsupport {

// Reads /etc/hosts line by line and drops everything from the first '#' on. A line without at
// least an address and one name is skipped. A file that cannot be opened gives no lines, and so
// the result is nullopt.
std::optional<std::string> hostsFileName(const char* host) {
    std::ifstream hosts("/etc/hosts");
    std::string line;
    while (std::getline(hosts, line)) {
        const size_t comment = line.find('#');
        if (comment != std::string::npos)
            line.erase(comment);
        std::istringstream fields(line);
        std::string address;
        std::string official;
        if (!(fields >> address >> official))
            continue;
        // The search starts with the official name itself, so a host that is the first name also
        // matches. On any match the official name is returned, not the alias that matched.
        std::string name = official;
        do {
            if (strcasecmp(name.c_str(), host) == 0)
                return official;
        } while (fields >> name);
    }
    return std::nullopt;
}

std::optional<std::string> testResolveHost(const char* host) {
    if (strcasecmp(host, "localhost") == 0)
        return std::string("localhost");
    // This machine's own name is compared without regard to case. When /etc/hosts does not list
    // it, the name comes back as it was given.
    if (strcasecmp(host, sysHostName()) == 0) {
        const std::optional<std::string> official = hostsFileName(host);
        return official ? *official : std::string(host);
    }
    in_addr v4{};
    in6_addr v6{};
    const bool isV4 = inet_pton(AF_INET, host, &v4) == 1;
    const bool isV6 = !isV4 && inet_pton(AF_INET6, host, &v6) == 1;
    if (!isV4 && !isV6)
        return std::nullopt;
    const bool loopback =
        isV4 ? v4.s_addr == htonl(INADDR_LOOPBACK) : memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
    if (loopback && isdigit(static_cast<unsigned char>(host[0])))
        return std::string("localhost");
    return std::string(host);
}

namespace {

// Installed before main, so before any test asks.
const HostResolver before = setHostResolver(testResolveHost);

} // namespace

// Returns the value setHostResolver gave back when `before` was initialised, which is the resolver
// that was in place before the tests' one.
HostResolver resolverBeforeTests() {
    return before;
}

} // namespace testsupport
