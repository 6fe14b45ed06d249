// Child processes of the tests: waiting for one with a time-out, and what it wrote.
#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

// How a child ended and what it wrote to its standard output and error.
struct ChildOutput {
    int status = -1; // exit status, or -1 when the child did not exit by itself
    std::string out, err;
};

// Called in a forked child that ends through the program's own exit path with its connections
// and records still in place, as the program does: the leak check at exit would abort it.
void skipLeakCheckAtExit();

// The whole file; empty when it cannot be read.
std::string readFile(const std::string& path);

// Waits for the child pid to exit, killing it (and failing the test, calling it what) after
// timeoutSeconds; then reads what it wrote from the files at outPath and errPath.
ChildOutput finishChild(pid_t pid, int timeoutSeconds, const std::string& what,
                        const std::string& outPath, const std::string& errPath);

} // namespace testsupport
