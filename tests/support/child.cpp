// Child processes of the tests.
#include "support/child.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace {

// Zero until skipLeakCheckAtExit sets it; only the sanitizer's hook below reads it, at process
// exit.
volatile int leakCheckSkipped = 0;

} // namespace

// The sanitizer's run-time asks this before its leak check at exit.
extern "C" int __lsan_is_turned_off() {
    // A nonzero answer makes the leak sanitizer skip its check for this process.
    return leakCheckSkipped;
}

namespace testsupport {

void skipLeakCheckAtExit() {
    leakCheckSkipped = 1;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ChildOutput finishChild(pid_t pid, int timeoutSeconds, const std::string& what,
                        const std::string& outPath, const std::string& errPath) {
    ChildOutput result;
    int status = 0;
    pid_t done = 0;
    // Polls every 10 ms, so timeoutSeconds * 100 rounds make the time-out: 5 seconds gives 500
    // polls. A time-out of zero or less polls nothing and kills at once.
    for (int waited = 0; waited < timeoutSeconds * 100 && done == 0; waited++) {
        done = waitpid(pid, &status, WNOHANG);
        if (done == 0)
            usleep(10000);
    }
    if (done == 0) {
        // The blocking wait after SIGKILL reaps the child; result.status stays -1.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << what << " killed after " << timeoutSeconds << " seconds";
    } else if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    // Read only once the child has ended, so nothing it wrote is still to come.
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

} // namespace testsupport
