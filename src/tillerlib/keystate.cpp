// The key state injection leaves on a display, and its reset.
#include "tillerlib/keystate.h"

#include "runtime/errortext.h"
#include "tillerlib/capabilities.h"
#include "tillerlib/displayrecords.h"
#include "tillerlib/sparekeys.h"

#include <new>

namespace {

void keyStateFree(Display*, void* record) {
    delete static_cast<KeyState*>(record);
}

constexpr DisplayRecordKind KEY_STATE = {"key state", keyStateFree};

} // namespace

KeyState* keyStateOf(Display* display) {
    if (!targetFind(display))
        return nullptr;
    return displayRecordFindOrAdd<KeyState>(display, &KEY_STATE,
                                            [](Display*) { return new (std::nothrow) KeyState{}; });
}

ErrorText targetResetInputState(Display* display) {
    ErrorText error;
    Target* target = targetAttached(display, CAP_INJECT, &error);
    if (!target)
        return error;
    if (KeyState* state = keyStateOf(display))
        *state = KeyState{};
    spareKeysForgetPresses(target);
    return nullptr;
}
