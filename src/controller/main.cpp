// The program's entry point. So far it sets up the text domain, starts the log and answers the
// information report; the rest of start-up follows as the parts it needs arrive.
#include "controller/program.h"
#include "framework/install.h"
#include "runtime/logging.h"

#include <libintl.h>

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
