// The program's entry point. So far it sets up the text domain, starts the log and answers the
// information report; the rest of start-up follows as the parts it needs arrive.
#include "framework/install.h"
#include "runtime/logging.h"

#include <cstdlib>
#include <libintl.h>

namespace {

// Ends the program: without a message with status 0, with one as the fatal entry and status 1.
// Nothing is set up yet that would need tearing down.
[[noreturn]] void programStop(const char* message) {
    if (!message)
        exit(0);
    logExit(__FILE__, __LINE__, logFormat("%s", message));
    exit(1);
}

} // namespace

int main(int argc, char** argv) {
    // Its failure waits until after the information report, which needs no installation.
    const char* localeError = localeInit("varnobeam", "");
    if (logInit(argc, argv, versionString(), VARNOBEAM_REVISION))
        printInfoAndExit();
    if (localeError)
        programStop(localeError);

    LOG_INFO(gettext("%s %s: the rest of start-up is not built yet"), logProgramName(),
             versionString());
    programStop(nullptr);
}
