// Input injection through the Target's method.
#include "tillerlib/inject.h"

#include "tillerlib/devices.h"
#include "tillerlib/display.h"
#include "tillerlib/target.h"
#include "tillerlib/xtest1.h"

int injectUseXTestExt1(Target* target, int test) {
    Display* display = target->display;
    if (!targetExtensionCodes(display, XTEST1_EXTENSION_NAME))
        return 0;
    if (!test) {
        target->method = INJECT_XTESTEXT1;
        return 1;
    }
    target->xtest1PointerId = deviceCorePointerId(display);
    target->xtest1KeyboardId = deviceCoreKeyboardId(display);
    // The pointer goes to where it is, so that the extension knows the position it starts from.
    Window root = None, child = None;
    int x = 0, y = 0, windowX = 0, windowY = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &windowX, &windowY,
                  &mask);
    const unsigned delay = 0;
    xtest1MovePointer(display, target->xtest1PointerId, &delay, &x, &y, 1);
    xtest1Flush(display);
    if (!xtest1ImperviousTest(display)) {
        (void)targetErrorText(display, "XTestExtension1 not impervious");
        return 0;
    }
    target->capabilities |= CAP_IMPERVIOUS;
    target->xtest1Ready = 1;
    target->method = INJECT_XTESTEXT1;
    return 1;
}
