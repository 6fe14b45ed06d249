// The program's operations as the units acting on a server reach them, with what stands in for
// them on a server connected without the program's stages.
#include "controller/programcalls.h"

#include "runtime/logging.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"
#include "tillerlib/display.h"
#include "tillerlib/displaytext.h"

#include <X11/Xlib.h>

#include <cstdlib>

void programCallStop(const ProgramCalls* calls, const char* message) {
    if (calls != nullptr)
        calls->stop(message);
    if (message == nullptr)
        exit(0);
    logExit(__FILE__, __LINE__, logFormat("%s", message));
    exit(1);
}

int programCallIsStopping(const ProgramCalls* calls) {
    return calls != nullptr ? calls->isStopping() : 0;
}

void programCallStopOffline(const ProgramCalls* calls, Display* display) {
    if (calls != nullptr)
        calls->stopOffline(display);
    programCallStop(nullptr, offlineConnectionText(display));
}

const char* offlineConnectionText(Display* display) {
    return tmpPrintf(tr("Connection to %s is offline (%u requests, %u processed) - Maybe the X "
                        "server is unavailable or network is down"),
                     displayNameShort(display), static_cast<unsigned>(NextRequest(display) - 1),
                     static_cast<unsigned>(LastKnownRequestProcessed(display)));
}
