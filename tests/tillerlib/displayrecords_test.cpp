// The registry of per-display records on the fake X server: records kept apart per display and
// kind, finding without making, and the close hook freeing each record once, the last added
// first, also when a free adds a record or the hook is registered twice; and the library's own
// records freed with the display (the sanitizer build's leak check shows any left).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "xharness/fakex.h"

#include <gtest/gtest.h>

// The X headers last: their macros (None, Bool, min, max) break the headers above.
#include "tillerlib/capabilities.h"
#include "tillerlib/ctlext.h"
#include "tillerlib/display.h"
#include "tillerlib/displayrecords.h"
#include "tillerlib/fbpm.h"
#include "tillerlib/target.h"
#include "tillerlib/xtest1.h"

#include "support/xtestsupport.h"

#include <X11/Xlibint.h>

namespace {

using xharness::FakeXOptions;
using xharness::FakeXServer;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_displayrecords"));

// A test record: its name goes to the log of frees when it is freed.
struct Probe {
    std::string name;
};

std::vector<std::string> freed;

// What a free saw of the registry, by the freed record's name.
std::vector<std::string> seenInFree;

void freeProbe(Display*, void* record) {
    auto* probe = static_cast<Probe*>(record);
    freed.push_back(probe->name);
    delete probe;
}

constexpr DisplayRecordKind KIND_A = {"A", freeProbe};
constexpr DisplayRecordKind KIND_B = {"B", freeProbe};
constexpr DisplayRecordKind KIND_C = {"C", freeProbe};
constexpr DisplayRecordKind KIND_ADDED = {"added", freeProbe};

// Frees like the others, after noting whether the display's record of kind A is still there.
void freeNeedingA(Display* display, void* record) {
    seenInFree.push_back(displayRecordFind(display, &KIND_A) ? "A there" : "A gone");
    freeProbe(display, record);
}
constexpr DisplayRecordKind KIND_NEEDS_A = {"needs A", freeNeedingA};

// Frees like the others, after adding a record of another kind to the display.
void freeAdding(Display* display, void* record) {
    auto* added = new Probe{"added in free"};
    bool ok = displayRecordAdd(display, &KIND_ADDED, added);
    seenInFree.push_back(ok ? "added" : "refused");
    if (!ok)
        delete added;
    freeProbe(display, record);
}
constexpr DisplayRecordKind KIND_ADDER = {"adder", freeAdding};

Probe* add(Display* display, const DisplayRecordKind& kind, const std::string& name) {
    auto* probe = new Probe{name};
    if (!displayRecordAdd(display, &kind, probe)) {
        delete probe;
        return nullptr;
    }
    return probe;
}

bool hookRegistered(Display* display) {
    for (_XExtension* e = display->ext_procs; e; e = e->next)
        if (e->close_display == displayRecordsCloseDisplay)
            return true;
    return false;
}

struct Close {
    const char* name;
    std::function<void(Display*)> close;
};

const std::vector<Close> CLOSES = {
    {"closeDisplay", [](Display* d) { closeDisplay(d); }},
    {"XCloseDisplay", [](Display* d) { XCloseDisplay(d); }},
};

class DisplayRecordsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        freed.clear();
        seenInFree.clear();
    }

    void TearDown() override {
        for (Display* d : displays_)
            XCloseDisplay(d);
        fake_.reset();
    }

    void start(FakeXOptions options = {}) {
        fake_ = std::make_unique<FakeXServer>(options);
        ASSERT_TRUE(fake_->ok()) << fake_->error();
    }

    Display* open() {
        Display* d = XOpenDisplay(fake_->displayName().c_str());
        if (d)
            displays_.push_back(d);
        return d;
    }

    // The display is no longer the fixture's to close.
    Display* release(Display* d) {
        std::erase(displays_, d);
        return d;
    }

    std::unique_ptr<FakeXServer> fake_;
    std::vector<Display*> displays_;
};

TEST_F(DisplayRecordsTest, KindsAndDisplaysAreSeparateAndFindMakesNothing) {
    ASSERT_NO_FATAL_FAILURE(start());
    Display* d1 = open();
    Display* d2 = open();
    ASSERT_TRUE(d1 && d2);

    EXPECT_EQ(displayRecordFind(d1, &KIND_A), nullptr);
    EXPECT_FALSE(hookRegistered(d1)); // finding registered nothing

    Probe* a1 = add(d1, KIND_A, "a1");
    Probe* b1 = add(d1, KIND_B, "b1");
    Probe* a2 = add(d2, KIND_A, "a2");
    ASSERT_TRUE(a1 && b1 && a2);
    EXPECT_TRUE(hookRegistered(d1));
    EXPECT_EQ(displayRecordFind(d1, &KIND_A), a1);
    EXPECT_EQ(displayRecordFind(d1, &KIND_B), b1);
    EXPECT_EQ(displayRecordFind(d2, &KIND_A), a2);
    EXPECT_EQ(displayRecordFind(d2, &KIND_B), nullptr);
    EXPECT_EQ(displayRecordFind(d1, &KIND_C), nullptr);

    // One record per kind and display: a second one stays the caller's.
    EXPECT_EQ(add(d1, KIND_A, "second a1"), nullptr);
    EXPECT_EQ(displayRecordFind(d1, &KIND_A), a1);

    // Find-or-add makes a record once.
    int makes = 0;
    auto make = [&makes](Display*) {
        makes++;
        return new Probe{"made"};
    };
    Probe* made = displayRecordFindOrAdd<Probe>(d2, &KIND_C, make);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(displayRecordFindOrAdd<Probe>(d2, &KIND_C, make), made);
    EXPECT_EQ(makes, 1);

    // Removing frees that record only.
    EXPECT_EQ(displayRecordRemove(d1, &KIND_A), 1);
    EXPECT_EQ(displayRecordRemove(d1, &KIND_A), 0);
    EXPECT_EQ(freed, std::vector<std::string>{"a1"});
    EXPECT_EQ(displayRecordFind(d1, &KIND_A), nullptr);
    EXPECT_EQ(displayRecordFind(d2, &KIND_A), a2);
}

TEST_F(DisplayRecordsTest, CloseFreesEachRecordOnceLastAddedFirstAndLeavesOtherDisplays) {
    ASSERT_NO_FATAL_FAILURE(start());
    for (const Close& c : CLOSES) {
        SCOPED_TRACE(c.name);
        freed.clear();
        seenInFree.clear();
        Display* d1 = open();
        Display* d2 = open();
        ASSERT_TRUE(d1 && d2);
        ASSERT_TRUE(add(d1, KIND_A, "a1") && add(d1, KIND_B, "b1") && add(d1, KIND_NEEDS_A, "n1"));
        Probe* a2 = add(d2, KIND_A, "a2");
        ASSERT_NE(a2, nullptr);

        c.close(release(d1));
        EXPECT_EQ(freed, (std::vector<std::string>{"n1", "b1", "a1"}));
        // Freed before the record it needs.
        EXPECT_EQ(seenInFree, std::vector<std::string>{"A there"});
        EXPECT_EQ(displayRecordFind(d2, &KIND_A), a2);

        freed.clear();
        c.close(release(d2));
        EXPECT_EQ(freed, std::vector<std::string>{"a2"});
    }
}

// A record added by a free is freed in the same pass; after the pass nothing more is taken; and
// neither a second call of the hook nor a second registration of it frees anything again.
TEST_F(DisplayRecordsTest, RecordsAddedWhileClosingAndRepeatedHooksFreeOnce) {
    ASSERT_NO_FATAL_FAILURE(start());
    for (const Close& c : CLOSES) {
        SCOPED_TRACE(c.name);
        freed.clear();
        seenInFree.clear();
        Display* d = open();
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(add(d, KIND_A, "a") && add(d, KIND_ADDER, "adder"));
        XExtCodes* second = XAddExtension(d);
        ASSERT_NE(second, nullptr);
        XESetCloseDisplay(d, second->extension, displayRecordsCloseDisplay);

        displayRecordsCloseDisplay(d, nullptr);
        EXPECT_EQ(seenInFree, std::vector<std::string>{"added"});
        EXPECT_EQ(freed, (std::vector<std::string>{"adder", "added in free", "a"}));
        EXPECT_EQ(displayRecordFind(d, &KIND_ADDED), nullptr);

        // The display is closing: a late record is refused and stays the caller's.
        EXPECT_EQ(add(d, KIND_B, "late"), nullptr);
        displayRecordsCloseDisplay(d, nullptr);
        c.close(release(d)); // runs both registrations
        EXPECT_EQ(freed, (std::vector<std::string>{"adder", "added in free", "a"}));
    }
}

// A display at an address another display had before starts without records: the old entry went
// with the old display structure.
TEST_F(DisplayRecordsTest, ClosedDisplaysLeaveNoEntryBehind) {
    ASSERT_NO_FATAL_FAILURE(start());
    for (int i = 0; i < 4; i++) {
        Display* d = open();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(displayRecordFind(d, &KIND_A), nullptr);
        ASSERT_NE(add(d, KIND_A, "a"), nullptr);
        closeDisplay(release(d));
    }
    EXPECT_EQ(freed, (std::vector<std::string>{"a", "a", "a", "a"}));
}

// The library's records go with the display, by either close.
TEST_F(DisplayRecordsTest, ClosingFreesTheTargetAndTheExtensionClientsRecords) {
    FakeXOptions options;
    options.withExtension(CTL_EXTENSION_NAME, 140)
        .withExtension(FBPM_EXTENSION_NAME, 141)
        .withExtension(XTEST1_EXTENSION_NAME, 142, 90, 160);
    ASSERT_NO_FATAL_FAILURE(start(options));
    for (const Close& c : CLOSES) {
        SCOPED_TRACE(c.name);
        Display* d = open();
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(targetAttach(d, 0), nullptr);
        ASSERT_NE(targetFind(d), nullptr);
        EXPECT_TRUE(XextHasExtension(ctlFindDisplay(d)));
        EXPECT_TRUE(XextHasExtension(fbpmFindDisplay(d)));
        ASSERT_NE(xtest1DisplayRecord(d), nullptr);
        ASSERT_NE(add(d, KIND_A, "a"), nullptr);

        c.close(release(d));
        // Only the pointer is compared from here on, never followed.
        EXPECT_EQ(targetFind(d), nullptr);
        EXPECT_EQ(ctlCloseDisplay(d, nullptr), 0);
        EXPECT_EQ(fbpmCloseDisplay(d, nullptr), 0);
        EXPECT_EQ(freed.back(), "a");
        freed.clear();
    }
}

} // namespace
