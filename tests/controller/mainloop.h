// Running the controller's main loop in tests: until a condition holds, with a generous deadline,
// or for a while where the passing time itself is what is tested.
#pragma once

#include "framework/events.h"

#include <chrono>
#include <functional>
#include <thread>

namespace mainloop {

// Runs the main loop until done holds or ms pass; whether it held.
inline bool loopUntil(const std::function<bool()>& done, int ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        guiProcessPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs the main loop for ms: long enough for whatever was on its way to have been dispatched.
inline void loopFor(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        guiProcessPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace mainloop
