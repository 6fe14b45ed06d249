// The tests' resolver: host names answered from a fixed table, with no network query. Linked
// into every test program that reaches the display-name code (target testresolver), it is
// installed before any test runs.
#pragma once

#include "tillerlib/displaynameparse.h"

#include <optional>
#include <string>

namespace testsupport {

// The official name /etc/hosts gives host (the first name of the first line that names it,
// without regard to case), nullopt when no line names it.
std::optional<std::string> hostsFileName(const char* host);

// The tests' answer for host, as the C library gives it where the name servers answer "no such
// host" at once: "localhost" for localhost; for this host's name its name in /etc/hosts, else the
// name itself; a numeric address as its text, but "localhost" for a loopback address whose text
// starts with a digit (a numeric official name is replaced by its address's name); nullopt for
// any other name.
std::optional<std::string> testResolveHost(const char* host);

// The resolver the tests' one replaced: the program's default.
HostResolver resolverBeforeTests();

} // namespace testsupport
