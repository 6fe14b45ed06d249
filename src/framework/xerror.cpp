// The framework's process-wide X error handlers.
#include "framework/xerror.h"

#include "tillerlib/display.h"
#include "tillerlib/xerrortext.h"
#include "runtime/logging.h"
#include "runtime/strutil.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"

#include <cstring>
#include <unistd.h>

int onXError(Display* display, XErrorEvent* event) {
    // In force once the toolkit runs: the library's traps still get their errors.
    if (xErrorTaken(display, event))
        return 0;
    LOG_XERROR("%s", xErrorText(event));
    return 0;
}

const char* brokenConnectionText(Display* display, const char* unit, int line) {
    return tmpPrintf(tr("Broken connection to display %s (%u requests, %u processed, %s:%d) - "
                        "Maybe the X server has been stopped or is unavailable"),
                     displayNameShort(display), static_cast<unsigned>(NextRequest(display) - 1),
                     static_cast<unsigned>(LastKnownRequestProcessed(display)),
                     pathBaseName(unit ? unit : ""), line);
}

namespace {

GuiIoErrorHook ioErrorHook = nullptr;

} // namespace

void guiSetIoErrorHook(GuiIoErrorHook hook) {
    ioErrorHook = hook;
}

int guiOnXIOError(Display* display) {
    if (ioErrorHook != nullptr)
        ioErrorHook(display);
    logExit(__FILE__, __LINE__, logFormat("%s", brokenConnectionText(display, __FILE__, __LINE__)));
    // _exit, not exit: the X library calls this with the connection's lock held, so exit-time
    // handlers and destructors that reach X (the toolkit's included) would block or touch a broken
    // connection. The entry is already written and flushed.
    _exit(1);
}
