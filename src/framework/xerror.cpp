// The framework's process-wide X error handlers.
#include "framework/xerror.h"

#include "tillerlib/display.h"
#include "tillerlib/displaytext.h"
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

namespace {

// The length of name without its screen: a ".S" of digits alone after the last ':'.
int lengthWithoutScreen(const char* name) {
    const char* colon = strrchr(name, ':');
    const char* dot = colon != nullptr ? strchr(colon, '.') : nullptr;
    if (dot == nullptr || dot[1] == '\0' || dot[1 + strspn(dot + 1, "0123456789")] != '\0')
        return static_cast<int>(strlen(name));
    return static_cast<int>(dot - name);
}

} // namespace

const char* brokenConnectionText(Display* display, const char* unit, int line) {
    // A connection serves the whole display, whichever screen its name chose (the toolkit's
    // names one): it is named as the program's own connection to the display is.
    const char* name = displayNameShort(display);
    const char* shortName = tmpPrintf("%.*s", lengthWithoutScreen(name), name);
    return tmpPrintf(tr("Broken connection to display %s (%u requests, %u processed, %s:%d) - "
                        "Maybe the X server has been stopped or is unavailable"),
                     shortName, static_cast<unsigned>(NextRequest(display) - 1),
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
