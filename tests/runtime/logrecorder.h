// Log entries caught in memory: the log is started once per test program, and while a
// LogRecorder lives, entries go to it instead of the destination.
#pragma once

#include "runtime/logging.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace logrecord {

// One captured log call. The category is kept as a pointer and only() compares it by identity;
// unit and message are copied into strings, so they outlive the caller's buffers.
struct Entry {
    const LogCategory* category;
    std::string unit;
    int line;
    std::string message;
};

// Prints the category's singular name, or "?" when the category or that name is null, then
// "unit:line message". only() uses it to build its failure text.
inline std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << (e.category && e.category->singular ? e.category->singular : "?") << " " << e.unit
               << ":" << e.line << " " << e.message;
}

class LogRecorder {
  public:
    LogRecorder() {
        // This function-local static makes start() run once per program, on the first
        // construction. Later recorders only swap the hook.
        static const bool started = start();
        (void)started;
        // Keeps whatever writer was installed so the destructor can put it back. Nested recorders
        // therefore restore in reverse order.
        saved_ = logWriterHook;
        logWriterHook = record;
        // The store is shared by all recorders, so each new recorder throws away what earlier ones
        // caught and starts empty.
        store().clear();
    }
    ~LogRecorder() { logWriterHook = saved_; }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    const std::vector<Entry>& entries() const { return store(); }
    void clear() { store().clear(); }

    // Whether exactly one entry was recorded and it is the given one.
    ::testing::AssertionResult only(const LogCategory* category, const char* unit, int line,
                                    const std::string& message) const {
        if (store().size() == 1 && store()[0].category == category && store()[0].unit == unit &&
            store()[0].line == line && store()[0].message == message)
            return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure()
                       << "wanted only " << Entry{category, unit, line, message} << "; got";
        for (const Entry& e : store())
            failure << "\n  " << e;
        // With no entries the text reads "got nothing" rather than ending at "got".
        if (store().empty())
            failure << " nothing";
        return failure;
    }

  private:
    // One vector for the whole program: record() is a static function that the hook calls without
    // an instance, so it can only reach static storage.
    static std::vector<Entry>& store() {
        static std::vector<Entry> all;
        return all;
    }
    static void record(LogCategory* category, const char* unit, int line, const char* message) {
        // A null unit or message is stored as an empty string, since a std::string cannot be built
        // from a null pointer.
        store().push_back({category, unit ? unit : "", line, message ? message : ""});
    }
    static bool start() {
        static char program[] = "/opt/bin/varnobeam";
        static char* argv[] = {program, nullptr};
        logInit(1, argv, "1.0", "rev1");
        return true;
    }
    LogWriter saved_ = nullptr;
};

} // namespace logrecord
