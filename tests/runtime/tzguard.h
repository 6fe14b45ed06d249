// The process's time zone set for one test and restored afterwards.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace tztest {

class TzGuard {
  public:
    // Records whether TZ was set, and its value, so that the destructor can bring back either
    // state.
    TzGuard() {
        const char* tz = getenv("TZ");
        wasSet_ = tz != nullptr;
        saved_ = tz != nullptr ? tz : "";
    }
    explicit TzGuard(const char* zone) : TzGuard() { set(zone); }
    TzGuard(const TzGuard&) = delete;
    TzGuard& operator=(const TzGuard&) = delete;
    ~TzGuard() {
        if (wasSet_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        // tzset makes the C library read TZ again; without it the test's zone would stay in use.
        tzset();
    }
    void set(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }

  private:
    bool wasSet_ = false;
    std::string saved_;
};

} // namespace tztest
