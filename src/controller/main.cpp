// The program's entry point. Only the start of the log exists so far; the rest of start-up
// follows as the subsystems it needs arrive.
#include "runtime/logging.h"

int main(int argc, char** argv) {
    logInit(argc, argv, VARNOBEAM_VERSION, VARNOBEAM_REVISION);
    LOG_INFO("%s %s (revision %s)", logProgramName(), logVersion(), logRevision());
    return 0;
}
