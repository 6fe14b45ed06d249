#include "controller/program.h"

#include "runtime/logging.h"

#include <cstdlib>

Configuration runningConfiguration{};

// Nothing is set up yet that would need tearing down.
void programStop(const char* message) {
    if (message == nullptr)
        exit(0);
    logExit(__FILE__, __LINE__, logFormat("%s", message));
    exit(1);
}
