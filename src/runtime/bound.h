// A fixed time bound of the program (how long it waits for a peer, a child, a device) as a named
// value. The program only reads it; a test shortens it for its own duration to see the bound end
// without waiting it out.
#pragma once

#include <cstdint>

class TimeBound {
  public:
    constexpr explicit TimeBound(uint64_t ms) : ms_(ms), default_(ms) {}
    TimeBound(const TimeBound&) = delete;
    TimeBound& operator=(const TimeBound&) = delete;

    uint64_t ms() const { return ms_; }
    uint64_t defaultMs() const { return default_; }

    // Only tests change a bound, through BoundShortened.
    void set(uint64_t ms) { ms_ = ms; }

  private:
    uint64_t ms_;
    const uint64_t default_;
};

// The bound at ms while it lives, then at its default again.
class BoundShortened {
  public:
    BoundShortened(TimeBound& bound, uint64_t ms) : bound_(bound) { bound_.set(ms); }
    ~BoundShortened() { bound_.set(bound_.defaultMs()); }
    BoundShortened(const BoundShortened&) = delete;
    BoundShortened& operator=(const BoundShortened&) = delete;

  private:
    TimeBound& bound_;
};
