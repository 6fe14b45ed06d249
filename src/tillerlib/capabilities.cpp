// Granting capabilities: the injection method through the methods' choice, the device ids through
// the device layer.
#include "tillerlib/capabilities.h"

#include "runtime/errortext.h"
#include "tillerlib/devices.h"
#include "tillerlib/methods.h"

namespace {

constexpr const char* UNSUPPORTED_TEXT =
    "Unsupported extension XTEST (version 2.2 or higher), XTestExtension1 or XTRAP";

// Grants the capabilities to target; null or the first error text.
ErrorText grant(Target* target, unsigned capabilities) {
    if ((target->capabilities & capabilities) == capabilities)
        return nullptr;
    if ((capabilities & (CAP_INJECT | CAP_IMPERVIOUS)) &&
        (!(target->capabilities & CAP_INJECT) ||
         ((capabilities & CAP_IMPERVIOUS) && !(target->capabilities & CAP_IMPERVIOUS)))) {
        bool impervious =
            (capabilities & CAP_IMPERVIOUS) || (target->capabilities & CAP_IMPERVIOUS);
        if (!injectionMethodChoose(target, impervious))
            return targetErrorText(target->display, "%s", UNSUPPORTED_TEXT);
        target->capabilities |= capabilities & (CAP_INJECT | CAP_IMPERVIOUS);
    }
    return devicesGrant(target, capabilities);
}

} // namespace

ErrorText targetAttach(Display* display, unsigned capabilities) {
    ErrorText error;
    targetAttached(display, capabilities, &error);
    return error;
}

Target* targetAttached(Display* display, unsigned capabilities, ErrorText* error) {
    Target* target = targetOf(display, error);
    if (!target)
        return nullptr;
    *error = grant(target, capabilities);
    return *error ? nullptr : target;
}
