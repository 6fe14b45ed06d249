// Selection sync between two Xvfb servers: the program's connections run the sync; clients of the
// test own texts on one display and paste them on the other, for every selection, small and large,
// in both directions; TARGETS, refusals, the start rules, synthetic events, requests refused at
// once when nothing can answer them, one pending request per selection, stop (a stopped source
// still answering while a sync window elsewhere owns its selection), and a display closed while in
// sync. The harness and the standard headers come first: Xlib's macros break them.
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/events.h"
#include "framework/selsync.h"
#include "runtime/bound.h"
#include "runtime/logging.h"
#include "support/selectionpeers.h"
#include "support/xtestsupport.h"

#include <X11/Xatom.h>

using testsupport::Connection;
using testsupport::Watchdog;
using xharness::DisplayPtr;
using xharness::openDisplay;
using xharness::XvfbServer;

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_selsync"));

constexpr int kWaitMs = 10000;
// For transfers of tens of megabytes on a loaded machine, whose bounds the tests lengthen to this
// where they are not what is tested.
constexpr int kLargeWaitMs = 60000;

using Peer = testsupport::SelectionPeer;
using Owner = testsupport::SelectionOwner;
using Paster = testsupport::SelectionPaster;
using Answer = testsupport::SelectionAnswer;
using testsupport::atomName;

// The program: a connection of its own per display, handing the selection events to the sync as
// the controller's dispatch does, and recording the results.
class Program : public Peer {
  public:
    explicit Program(const std::string& name) : connection_(name) {}
    bool ok() const { return connection_.error == nullptr; }
    Display* display() const override { return connection_.display; }
    void onEvent(XEvent& event) override {
        switch (event.type) {
        case SelectionClear:
            clears.push_back(selectionSyncOnClear(&event.xselectionclear));
            break;
        case SelectionRequest:
            requests.push_back(selectionSyncOnRequest(&event.xselectionrequest));
            break;
        case SelectionNotify:
            notifies.push_back(selectionSyncOnNotify(&event.xselection));
            break;
        case PropertyNotify:
            selectionSyncOnProperty(&event.xproperty);
            break;
        default:
            break;
        }
    }
    int handled(const std::vector<int>& results) const {
        int n = 0;
        for (int r : results)
            n += r;
        return n;
    }
    std::vector<int> clears, requests, notifies;

  private:
    Connection connection_;
};

std::string pattern(size_t size, int seed) {
    return testsupport::selectionPattern(size, seed);
}

class SelectionSync : public ::testing::Test {
  protected:
    void SetUp() override {
        for (auto* server : {&a, &b})
            ASSERT_TRUE(server->ok()) << server->error();
        // Atoms the servers make from here on get other numbers on B than on A.
        {
            DisplayPtr skew = openDisplay(b.displayName());
            ASSERT_TRUE(skew);
            for (int i = 0; i < 7; i++)
                XInternAtom(skew.get(), ("_VB_SKEW_" + std::to_string(i)).c_str(), False);
            XSync(skew.get(), False);
        }
        programA = std::make_unique<Program>(a.displayName());
        programB = std::make_unique<Program>(b.displayName());
        ASSERT_TRUE(programA->ok() && programB->ok());
        for (auto* owner : {&ownerA, &ownerB})
            *owner = std::make_unique<Owner>(owner == &ownerA ? a.displayName() : b.displayName());
        for (auto* paster : {&pasteA, &pasteB})
            *paster =
                std::make_unique<Paster>(paster == &pasteA ? a.displayName() : b.displayName());
        ASSERT_TRUE(ownerA->display() && ownerB->display() && pasteA->display() &&
                    pasteB->display());
        peers = {programA.get(), programB.get(), ownerA.get(),
                 ownerB.get(),   pasteA.get(),   pasteB.get()};
    }
    void TearDown() override {
        if (programA && programA->ok())
            selectionSyncStop(programA->display());
        if (programB && programB->ok())
            selectionSyncStop(programB->display());
        EXPECT_FALSE(selectionSyncActive());
    }

    void startSync() {
        ASSERT_EQ(selectionSyncStart(programA->display()), nullptr);
        ASSERT_EQ(selectionSyncStart(programB->display()), nullptr);
        // The sync only flushes: what it took is served before another client asks for it.
        XSync(programA->display(), False);
        XSync(programB->display(), False);
    }

    // Hands every event of every peer over until done() holds; false after the time-out. The
    // sync's stall check runs on the main loop.
    bool pump(const std::function<bool()>& done, int timeoutMs = kWaitMs) {
        return testsupport::pumpPeers(peers, done, timeoutMs, [] { guiProcessPending(); });
    }

    // Every request sent so far has been processed and its events handed over.
    void settle() {
        for (Peer* peer : peers)
            XSync(peer->display(), False);
        pump([] { return true; });
    }

    // The owner takes the selection from the sync window of its display; waits for the sync to see
    // it.
    void takeFromSync(Owner& owner, Program& program, const char* selection,
                      const std::string& text) {
        // What the sync itself took must be served first, or it would take the selection back.
        XSync(program.display(), False);
        int before = program.handled(program.clears);
        owner.take(selection, text);
        ASSERT_TRUE(pump([&] { return program.handled(program.clears) == before + 1; }))
            << "the sync window did not give up " << selection;
    }

    std::optional<Answer> paste(Paster& paster, const char* selection, const char* target,
                                int timeoutMs = kWaitMs) {
        paster.ask(selection, target);
        if (!pump([&] { return paster.answer.has_value(); }, timeoutMs))
            return std::nullopt;
        return paster.answer;
    }

    // Whether the sync window of program's display owns the selection there.
    bool syncOwns(Program& program, const char* selection) {
        Display* d = program.display();
        return selectionSyncIsOwnWindow(d, XGetSelectionOwner(d, XInternAtom(d, selection, False)));
    }

    XvfbServer a, b;
    std::unique_ptr<Program> programA, programB;
    std::unique_ptr<Owner> ownerA, ownerB;
    std::unique_ptr<Paster> pasteA, pasteB;
    std::vector<Peer*> peers;
    Watchdog watchdog{120};
};

struct TextCase {
    const char* selection;
    size_t size;
};

class SelectionSyncTexts : public SelectionSync, public ::testing::WithParamInterface<TextCase> {};

TEST_P(SelectionSyncTexts, TextOwnedOnOneDisplayIsPastedOnTheOther) {
    const TextCase& c = GetParam();
    // 100 KB goes in one ChangeProperty request without INCR: below the core request limit, let
    // alone BIG-REQUESTS'.
    ASSERT_GT(XMaxRequestSize(ownerA->display()) * 4, static_cast<long>(c.size) + 24);
    startSync();
    EXPECT_TRUE(syncOwns(*programA, c.selection)) << "nobody owned it at the start";
    EXPECT_TRUE(syncOwns(*programB, c.selection));

    const std::string first = pattern(c.size, 1), second = pattern(c.size, 2);
    takeFromSync(*ownerA, *programA, c.selection, first);
    auto got = paste(*pasteB, c.selection, "UTF8_STRING");
    ASSERT_TRUE(got) << "no answer on B";
    EXPECT_EQ(got->property, "VB_PASTE");
    EXPECT_EQ(got->type, "UTF8_STRING") << "the type is translated by name";
    EXPECT_EQ(got->format, 8);
    EXPECT_EQ(got->bytes.size(), first.size());
    EXPECT_TRUE(got->bytes == first) << "the text arrived changed";
    // The request reached A as a conversion into A's sync window.
    ASSERT_EQ(ownerA->seen.size(), 1u);
    EXPECT_TRUE(selectionSyncIsOwnWindow(programA->display(), ownerA->seen[0].requestor));
    EXPECT_EQ(ownerA->seen[0].target, "UTF8_STRING");
    EXPECT_EQ(ownerA->seen[0].property, "VB_PASTE");
    EXPECT_TRUE(syncOwns(*programB, c.selection));

    // Selecting on B makes B the source; A's sync window takes the selection from ownerA.
    takeFromSync(*ownerB, *programB, c.selection, second);
    ASSERT_TRUE(pump([&] { return ownerA->lost; }));
    EXPECT_TRUE(syncOwns(*programA, c.selection));
    got = paste(*pasteA, c.selection, "STRING");
    ASSERT_TRUE(got) << "no answer on A";
    EXPECT_EQ(got->type, "STRING");
    EXPECT_TRUE(got->bytes == second) << "the text arrived changed";
    EXPECT_EQ(ownerB->seen.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    EverySelection, SelectionSyncTexts,
    ::testing::Values(TextCase{"PRIMARY", 11}, TextCase{"PRIMARY", 100 * 1024},
                      TextCase{"SECONDARY", 11}, TextCase{"SECONDARY", 100 * 1024},
                      TextCase{"CLIPBOARD", 11}, TextCase{"CLIPBOARD", 100 * 1024}),
    [](const auto& info) {
        return std::string(info.param.selection) + (info.param.size > 1000 ? "Large" : "Small");
    });

// As toolkits paste: TARGETS first, by name on the requestor's display, then a target it names.
TEST_F(SelectionSync, TargetsAnswerOnTheDisplayWhereTheSyncOwnsTheSelection) {
    startSync();
    Display* da = ownerA->display();
    Display* db = pasteB->display();
    ASSERT_NE(XInternAtom(da, "TARGETS", False), XInternAtom(db, "TARGETS", False))
        << "the servers' atoms must differ for this test";
    struct Case {
        const char* name;
        Owner* owner;
        Program* source;
        Paster* paster;
        Owner* before; // the owner on the paster's display until the sync window takes it back
    };
    const Case cases[] = {
        {"owned on A, pasted on B", ownerA.get(), programA.get(), pasteB.get(), nullptr},
        {"owned on B, pasted on A", ownerB.get(), programB.get(), pasteA.get(), ownerA.get()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        takeFromSync(*c.owner, *c.source, "CLIPBOARD", std::string("text of ") + c.name);
        if (c.before) {
            ASSERT_TRUE(pump([&] { return c.before->lost; }));
        }
        // A TARGETS property on the requestor is copied to the source's sync window on the way.
        Display* d = c.paster->display();
        long marker[] = {1, 2};
        XChangeProperty(d, c.paster->window(), XInternAtom(d, "TARGETS", False), XA_INTEGER, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(marker), 2);
        XSync(d, False);

        auto got = paste(*c.paster, "CLIPBOARD", "TARGETS");
        ASSERT_TRUE(got) << "TARGETS was not answered";
        EXPECT_EQ(got->property, "VB_PASTE");
        EXPECT_EQ(got->type, "ATOM");
        EXPECT_EQ(got->format, 32);
        const std::vector<std::string> names = c.paster->atomNames(*got);
        EXPECT_EQ(names, (std::vector<std::string>{"TARGETS", "UTF8_STRING", "STRING"}));
        for (const std::string& target : names) {
            if (target == "TARGETS")
                continue;
            auto text = paste(*c.paster, "CLIPBOARD", target.c_str());
            ASSERT_TRUE(text) << target << " was not answered";
            EXPECT_EQ(text->type, target);
            EXPECT_EQ(text->bytes, std::string("text of ") + c.name);
        }

        xharness::Observer observer(c.owner == ownerA.get() ? a.displayName() : b.displayName());
        Window sync = c.owner->seen.at(0).requestor;
        ASSERT_TRUE(selectionSyncIsOwnWindow(c.source->display(), sync));
        auto copied = observer.property(sync, "TARGETS");
        ASSERT_TRUE(copied);
        EXPECT_EQ(copied->typeName, "INTEGER");
        EXPECT_EQ(copied->bytes.size(), 2 * sizeof(long));
        c.owner->seen.clear();
    }
}

// A TARGETS property of the requestor goes to the source's sync window with its type and atoms by
// name; one larger than an answer may be is not copied.
TEST_F(SelectionSync, ATargetsPropertyOfTheRequestorGoesAlongByNameOrNotAtAll) {
    startSync();
    takeFromSync(*ownerA, *programA, "CLIPBOARD", "text");
    Display* db = pasteB->display();
    const Atom targetsB = XInternAtom(db, "TARGETS", False);
    struct Case {
        const char* name;
        const char* type;
        int repeats; // of 12 MiB, for one too large
        const char* copiedType;
        std::vector<std::string> atoms;
    };
    const Case cases[] = {
        {"atoms", "ATOM", 0, "ATOM", {"UTF8_STRING", "_VB_ONLY_ASKED_ON_B"}},
        {"a type of its own", "_VB_PARAMETER", 0, "_VB_PARAMETER", {}},
        {"larger than an answer may be", "STRING", 3, nullptr, {}},
    };
    xharness::Observer observer(a.displayName());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Atom type = XInternAtom(db, c.type, False);
        if (c.repeats > 0) {
            const std::string chunk(12 << 20, 'p');
            for (int i = 0; i < c.repeats; i++)
                XChangeProperty(db, pasteB->window(), targetsB, type, 8,
                                i == 0 ? PropModeReplace : PropModeAppend,
                                reinterpret_cast<const unsigned char*>(chunk.data()),
                                static_cast<int>(chunk.size()));
        } else {
            std::vector<long> values;
            for (const std::string& name : c.atoms)
                values.push_back(static_cast<long>(XInternAtom(db, name.c_str(), False)));
            if (values.empty())
                values = {7, 8, 9};
            XChangeProperty(db, pasteB->window(), targetsB, type, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(values.data()),
                            static_cast<int>(values.size()));
        }
        XSync(db, False);
        auto got = paste(*pasteB, "CLIPBOARD", "TARGETS");
        ASSERT_TRUE(got) << "TARGETS was not answered";
        EXPECT_EQ(pasteB->atomNames(*got),
                  (std::vector<std::string>{"TARGETS", "UTF8_STRING", "STRING"}));
        Window sync = ownerA->seen.at(0).requestor;
        auto copied = observer.property(sync, "TARGETS");
        if (c.copiedType == nullptr) {
            EXPECT_FALSE(copied) << "copied after all";
        } else {
            ASSERT_TRUE(copied);
            EXPECT_EQ(copied->typeName, c.copiedType);
            std::vector<std::string> names;
            for (size_t k = 0; k < copied->bytes.size() / sizeof(long); k++) {
                long value = 0;
                memcpy(&value, copied->bytes.data() + k * sizeof value, sizeof value);
                names.push_back(atomName(observer.display(), static_cast<Atom>(value)));
            }
            if (!c.atoms.empty())
                EXPECT_EQ(names, c.atoms);
            else
                EXPECT_EQ(copied->bytes.size(), 3 * sizeof(long)) << "the items as they are";
        }
        XDeleteProperty(db, pasteB->window(), targetsB);
        ownerA->seen.clear();
    }
}

// ATOM and ATOM_PAIR answers go by name, whatever atoms the requestor's server had before; every
// other type as it is, though it looks like atoms; too many atoms are refused.
TEST_F(SelectionSync, AtomsInAnAnswerGoByNameAndEverythingElseByteForByte) {
    std::vector<std::string> many;
    for (int i = 0; i <= 4096; i++)
        many.push_back("_VB_MANY_" + std::to_string(i));
    ownerA->atomTargets = {
        {"VB_ATOMS", {"ATOM", {"UTF8_STRING", "TARGETS", "_VB_ONLY_ON_A", "PRIMARY"}}},
        {"VB_PAIRS", {"ATOM_PAIR", {"UTF8_STRING", "_VB_PART_A", "TARGETS", "_VB_PART_B"}}},
        {"VB_INTEGERS", {"INTEGER", {"UTF8_STRING", "_VB_ONLY_ON_A"}}},
        {"VB_MANY", {"ATOM", many}},
    };
    startSync();
    takeFromSync(*ownerA, *programA, "CLIPBOARD", "text");
    Display* da = ownerA->display();
    struct Case {
        const char* target;
        const char* type; // null: refused
        bool byName;
    };
    const Case cases[] = {
        {"VB_ATOMS", "ATOM", true},
        {"VB_PAIRS", "ATOM_PAIR", true},
        {"VB_INTEGERS", "INTEGER", false},
        {"VB_MANY", nullptr, false},
    };
    testsupport::LogRecorder recorder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        auto got = paste(*pasteB, "CLIPBOARD", c.target);
        ASSERT_TRUE(got) << "the requestor was left waiting";
        const std::vector<std::string>& names = ownerA->atomTargets.at(c.target).names;
        if (c.type == nullptr) {
            EXPECT_EQ(got->property, "None");
            continue;
        }
        EXPECT_EQ(got->type, c.type);
        ASSERT_EQ(got->values.size(), names.size());
        if (c.byName) {
            EXPECT_EQ(pasteB->atomNames(*got), names);
        } else {
            for (size_t k = 0; k < names.size(); k++)
                EXPECT_EQ(got->values[k],
                          static_cast<long>(XInternAtom(da, names[k].c_str(), True)))
                    << "item " << k << " is not A's value";
        }
    }
    const std::vector<std::string> messages = testsupport::loggedMessages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "Transfer of selection CLIPBOARD from " + a.displayName() + " to " +
                             b.displayName() + " given up: more than 4096 atoms"),
              1)
        << ::testing::PrintToString(messages);
}

// MULTIPLE: the requestor's pairs reach the owner by name, and each part comes back by name, or
// None where the owner could not convert it.
TEST_F(SelectionSync, MultipleGoesPairByPairWithItsAtomsByName) {
    startSync();
    takeFromSync(*ownerA, *programA, "PRIMARY", "both parts");
    pasteB->askMultiple("PRIMARY", {"TARGETS", "UTF8_STRING", "VB_NO_SUCH_TARGET"});
    ASSERT_TRUE(pump([&] { return pasteB->answer.has_value(); })) << "MULTIPLE was not answered";
    EXPECT_EQ(pasteB->answer->property, "VB_PASTE");
    EXPECT_EQ(pasteB->answer->type, "ATOM_PAIR");
    ASSERT_EQ(pasteB->parts.size(), 3u);
    EXPECT_EQ(pasteB->parts[0].target, "TARGETS");
    EXPECT_EQ(pasteB->parts[0].answer.property, "VB_PART_0");
    EXPECT_EQ(pasteB->atomNames(pasteB->parts[0].answer),
              (std::vector<std::string>{"TARGETS", "UTF8_STRING", "STRING"}));
    EXPECT_EQ(pasteB->parts[1].target, "UTF8_STRING");
    EXPECT_EQ(pasteB->parts[1].answer.property, "VB_PART_1");
    EXPECT_EQ(pasteB->parts[1].answer.type, "UTF8_STRING");
    EXPECT_EQ(pasteB->parts[1].answer.bytes, "both parts");
    EXPECT_EQ(pasteB->parts[2].target, "VB_NO_SUCH_TARGET");
    EXPECT_EQ(pasteB->parts[2].answer.property, "None");
    ASSERT_EQ(ownerA->seen.size(), 1u);
    EXPECT_EQ(ownerA->seen[0].target, "MULTIPLE");
    EXPECT_TRUE(selectionSyncIsOwnWindow(programA->display(), ownerA->seen[0].requestor));
}

TEST_F(SelectionSync, EveryFailedConversionIsRefusedToTheRequestor) {
    startSync();
    takeFromSync(*ownerA, *programA, "PRIMARY", "text");
    struct Case {
        const char* name;
        const char* target;
        bool withoutData;
    };
    const Case cases[] = {
        {"the owner refuses the target", "VB_NO_SUCH_TARGET", false},
        {"the owner names a property it never wrote", "UTF8_STRING", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ownerA->answerWithoutData = c.withoutData;
        int notified = programA->handled(programA->notifies);
        auto got = paste(*pasteB, "PRIMARY", c.target);
        ASSERT_TRUE(got) << "the requestor was left waiting";
        EXPECT_EQ(got->property, "None");
        EXPECT_EQ(programA->handled(programA->notifies), notified + 1);
    }
}

TEST_F(SelectionSync, StartTakesFreeSelectionsAndMakesOwnedOnesSources) {
    ownerA->take("PRIMARY", "from A");
    ownerB->take("PRIMARY", "from B");
    startSync();
    // A: PRIMARY stays with its client (A is its source); the free ones go to the sync window.
    Display* da = programA->display();
    EXPECT_EQ(XGetSelectionOwner(da, XA_PRIMARY), ownerA->window());
    EXPECT_TRUE(syncOwns(*programA, "SECONDARY"));
    EXPECT_TRUE(syncOwns(*programA, "CLIPBOARD"));
    // B: its PRIMARY has a source already, so the sync window takes it from B's client.
    EXPECT_TRUE(syncOwns(*programB, "PRIMARY"));
    EXPECT_TRUE(pump([&] { return ownerB->lost; }));
    auto got = paste(*pasteB, "PRIMARY", "UTF8_STRING");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, "from A");
    EXPECT_TRUE(programA->clears.empty()) << "no ownership change was needed";
    // Starting again changes nothing.
    Window syncB = XGetSelectionOwner(programB->display(), XA_PRIMARY);
    ASSERT_EQ(selectionSyncStart(programB->display()), nullptr);
    EXPECT_EQ(XGetSelectionOwner(programB->display(), XA_PRIMARY), syncB);
}

TEST_F(SelectionSync, SyntheticEventsAreRefusedWithoutBeingForwarded) {
    startSync();
    Display* da = programA->display();
    Display* db = programB->display();
    Window syncA = XGetSelectionOwner(da, XA_PRIMARY);
    ASSERT_TRUE(selectionSyncIsOwnWindow(da, syncA));

    XSelectionClearEvent clear{};
    clear.type = SelectionClear;
    clear.send_event = True;
    clear.display = da;
    clear.window = syncA;
    clear.selection = XA_PRIMARY;
    EXPECT_EQ(selectionSyncOnClear(&clear), 0);
    clear.send_event = False;
    clear.window = syncA + 1;
    EXPECT_EQ(selectionSyncOnClear(&clear), 0) << "not a sync window";

    // The synthetic clear made no source, so a real request on B is refused, not forwarded.
    XSync(pasteB->display(), False); // its window exists on the server
    XSelectionRequestEvent request{};
    request.type = SelectionRequest;
    request.display = db;
    request.owner = XGetSelectionOwner(db, XA_PRIMARY);
    request.requestor = pasteB->window();
    request.selection = XA_PRIMARY;
    request.target = XA_STRING;
    request.property = XA_STRING;
    EXPECT_EQ(selectionSyncOnRequest(&request), 1);
    ASSERT_TRUE(pump([&] { return pasteB->notifications == 1; }));
    EXPECT_EQ(pasteB->answer->property, "None");

    takeFromSync(*ownerA, *programA, "PRIMARY", "text");
    request.send_event = True;
    EXPECT_EQ(selectionSyncOnRequest(&request), 1) << "synthetic";
    ASSERT_TRUE(pump([&] { return pasteB->notifications == 2; }));
    EXPECT_EQ(pasteB->answer->property, "None");
    settle();
    EXPECT_TRUE(ownerA->seen.empty()) << "nothing was forwarded";
    request.send_event = False;
    request.display = pasteA->display(); // not in sync
    EXPECT_EQ(selectionSyncOnRequest(&request), 0);
    request.display = db;
    request.selection = XInternAtom(db, "_VB_OTHER_SELECTION", False);
    EXPECT_EQ(selectionSyncOnRequest(&request), 0) << "not a selection of the sync";
}

TEST_F(SelectionSync, WithoutASourceARequestIsRefusedAtOnce) {
    startSync();
    auto got = paste(*pasteB, "CLIPBOARD", "UTF8_STRING");
    ASSERT_TRUE(got) << "the requestor was left waiting";
    EXPECT_EQ(got->property, "None");
    EXPECT_EQ(programB->requests, std::vector<int>{1});
    settle();
    EXPECT_EQ(pasteB->notifications, 1);
    EXPECT_TRUE(programA->requests.empty() && programA->notifies.empty());
}

TEST_F(SelectionSync, ANewerRequestReplacesTheOneStillPending) {
    startSync();
    takeFromSync(*ownerA, *programA, "PRIMARY", "text");
    Paster second(b.displayName());
    ASSERT_TRUE(second.display());
    peers.push_back(&second);
    ownerA->hold = true;
    pasteB->ask("PRIMARY", "UTF8_STRING");
    ASSERT_TRUE(pump([&] { return ownerA->held.size() == 1; }));
    second.ask("PRIMARY", "UTF8_STRING");
    ASSERT_TRUE(pump([&] { return ownerA->held.size() == 2; }));
    ownerA->answerHeld();
    ASSERT_TRUE(pump([&] { return programA->notifies.size() == 2; }));
    settle();
    // The first answer goes to the pending (newer) request; the second finds none.
    EXPECT_EQ(programA->notifies, (std::vector<int>{1, 0}));
    ASSERT_TRUE(second.answer);
    EXPECT_EQ(second.answer->bytes, "text");
    EXPECT_EQ(pasteB->notifications, 1) << "the replaced request is refused";
    EXPECT_EQ(pasteB->answer->property, "None");
    peers.pop_back();
}

// As when control comes home from A: sync stops there while B's sync window still owns the text
// copied on A.
TEST_F(SelectionSync, AStoppedSourceStillAnswersWhileASyncWindowElsewhereOwnsItsSelection) {
    startSync();
    takeFromSync(*ownerA, *programA, "CLIPBOARD", "copied on A");
    Display* da = programA->display();
    Window syncA = XGetSelectionOwner(da, XA_PRIMARY);
    selectionSyncStop(da);
    EXPECT_FALSE(selectionSyncIsOwnWindow(da, syncA));
    EXPECT_TRUE(selectionSyncActive());
    settle();
    EXPECT_EQ(XGetSelectionOwner(da, XA_PRIMARY), static_cast<Window>(None))
        << "the sync window gave up what it owned on A";
    EXPECT_EQ(XGetSelectionOwner(da, XInternAtom(da, "CLIPBOARD", False)), ownerA->window());
    EXPECT_TRUE(syncOwns(*programB, "CLIPBOARD"));

    // A still owns the data: B's paste is forwarded there and answered with it, again and again.
    for (int round = 0; round < 2; round++) {
        auto got = paste(*pasteB, "CLIPBOARD", "UTF8_STRING");
        ASSERT_TRUE(got) << "the requestor was left waiting";
        EXPECT_EQ(got->property, "VB_PASTE");
        EXPECT_EQ(got->bytes, "copied on A");
    }
    EXPECT_EQ(ownerA->seen.size(), 2u);
    // Nothing of the stopped display is proxied any more: PRIMARY had no source.
    auto primary = paste(*pasteB, "PRIMARY", "UTF8_STRING");
    ASSERT_TRUE(primary);
    EXPECT_EQ(primary->property, "None");

    // A client on B takes CLIPBOARD: A is needed no longer and is forgotten.
    takeFromSync(*ownerB, *programB, "CLIPBOARD", "copied on B");
    settle();
    EXPECT_EQ(XGetSelectionOwner(da, XInternAtom(da, "CLIPBOARD", False)), ownerA->window())
        << "a stopped display's selections are not taken";
    EXPECT_FALSE(selectionSyncIsOwnWindow(da, ownerA->seen[0].requestor));
    selectionSyncStop(programB->display());
    EXPECT_FALSE(selectionSyncActive());
}

// Started again, a stopped source is judged as a fresh display is; stopping the last display in
// sync forgets every stopped one.
TEST_F(SelectionSync, AStoppedSourceStartedAgainOrLeftAloneByTheLastStop) {
    struct Case {
        const char* name;
        bool ownerStays; // A's client still owns CLIPBOARD at the new start
        bool startAgain;
    };
    const Case cases[] = {
        {"started again while its client owns the selection", true, true},
        {"started again after its client let go", false, true},
        {"the last display in sync stops", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XSetSelectionOwner(ownerA->display(), XInternAtom(ownerA->display(), "CLIPBOARD", False),
                           None, CurrentTime);
        XSync(ownerA->display(), False);
        startSync();
        takeFromSync(*ownerA, *programA, "CLIPBOARD", "copied on A");
        Display* da = programA->display();
        Atom clipboardA = XInternAtom(da, "CLIPBOARD", False);
        selectionSyncStop(da);
        if (!c.ownerStays) {
            XSetSelectionOwner(ownerA->display(), clipboardA, None, CurrentTime);
            XSync(ownerA->display(), False);
        }
        if (c.startAgain) {
            ASSERT_EQ(selectionSyncStart(da), nullptr);
            settle();
            auto got = paste(*pasteB, "CLIPBOARD", "UTF8_STRING");
            ASSERT_TRUE(got) << "the requestor was left waiting";
            if (c.ownerStays) {
                EXPECT_EQ(XGetSelectionOwner(da, clipboardA), ownerA->window());
                EXPECT_EQ(got->bytes, "copied on A");
            } else {
                EXPECT_TRUE(syncOwns(*programA, "CLIPBOARD")) << "free again, so the sync's";
                EXPECT_EQ(got->property, "None");
            }
            EXPECT_TRUE(syncOwns(*programA, "PRIMARY"));
            selectionSyncStop(da);
        }
        selectionSyncStop(programB->display());
        EXPECT_FALSE(selectionSyncActive());
        settle();
    }
}

// A connection closed while in sync takes its record with it: it is no source any more, and a
// request on the other display is refused instead of forwarded to the closed one.
TEST_F(SelectionSync, ClosingADisplayTakesItOutOfSync) {
    startSync();
    takeFromSync(*ownerA, *programA, "CLIPBOARD", "text");
    peers.erase(std::find(peers.begin(), peers.end(), programA.get()));
    programA.reset();
    EXPECT_TRUE(selectionSyncActive());
    auto got = paste(*pasteB, "CLIPBOARD", "UTF8_STRING");
    ASSERT_TRUE(got) << "the requestor was left waiting";
    EXPECT_EQ(got->property, "None");
    EXPECT_EQ(programB->requests, std::vector<int>{1});
    selectionSyncStop(programB->display());
    EXPECT_FALSE(selectionSyncActive()) << "no record of the closed display is left";
}

// 4 MB owned on A go piece by piece from its owner; B's server (with BIG-REQUESTS) takes them in
// one property, C's (without) gets them piece by piece too.
TEST_F(SelectionSync, ALargeTextGoesIncrementallyWhereverOneRequestCannotCarryIt) {
    xharness::XvfbOptions small;
    small.extraArgs = {"-maxbigreqsize", "1"}; // MB
    XvfbServer c(small);
    ASSERT_TRUE(c.ok()) << c.error();
    Program programC(c.displayName());
    Paster pasteC(c.displayName());
    ASSERT_TRUE(programC.ok() && pasteC.display());
    ASSERT_LT(XExtendedMaxRequestSize(programC.display()) * 4, (4l << 20) + 24)
        << "C must not take 4 MB in one request";
    peers.push_back(&programC);
    peers.push_back(&pasteC);
    startSync();
    ASSERT_EQ(selectionSyncStart(programC.display()), nullptr);
    XSync(programC.display(), False);

    const std::string text = pattern(4 << 20, 3);
    ownerA->incrAbove = 256 * 1024;
    takeFromSync(*ownerA, *programA, "CLIPBOARD", text);
    struct Case {
        const char* name;
        Paster* paster;
        bool incremental;
    };
    for (const Case& k :
         {Case{"in one property", pasteB.get(), false}, Case{"piece by piece", &pasteC, true}}) {
        SCOPED_TRACE(k.name);
        auto got = paste(*k.paster, "CLIPBOARD", "UTF8_STRING");
        ASSERT_TRUE(got) << "the requestor was left waiting";
        EXPECT_EQ(got->property, "VB_PASTE");
        EXPECT_EQ(got->type, "UTF8_STRING");
        EXPECT_EQ(got->bytes.size(), text.size());
        EXPECT_TRUE(got->bytes == text) << "the text arrived changed";
        EXPECT_EQ(k.paster->pieces > 1, k.incremental) << k.paster->pieces << " pieces";
    }
    selectionSyncStop(programC.display());
    peers.resize(peers.size() - 2);
}

TEST_F(SelectionSync, AStalledTransferIsRefusedWithinTheBound) {
    startSync();
    struct Case {
        const char* name;
        bool hold;
        int stallAfterPieces;
    };
    const Case cases[] = {
        {"the owner never answers", true, -1},
        {"the owner stops sending pieces", false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ownerA->hold = c.hold;
        ownerA->stallAfterPieces = c.stallAfterPieces;
        ownerA->incrAbove = 1024;
        takeFromSync(*ownerA, *programA, "CLIPBOARD", pattern(1 << 20, 4));
        const auto started = std::chrono::steady_clock::now();
        auto got = paste(*pasteB, "CLIPBOARD", "UTF8_STRING");
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - started)
                                .count();
        ASSERT_TRUE(got) << "the requestor was left waiting";
        EXPECT_EQ(got->property, "None");
        EXPECT_LT(waited, SELECTION_TRANSFER_STALL.ms() + 5000);
        // What comes from the owner afterwards changes nothing.
        ownerA->answerHeld();
        settle();
        EXPECT_EQ(pasteB->notifications, 1);
        pasteB->notifications = 0;
        // The selection goes back to the sync window for the next case.
        selectionSyncStop(programA->display());
        selectionSyncStop(programB->display());
        XSetSelectionOwner(ownerA->display(), XInternAtom(ownerA->display(), "CLIPBOARD", False),
                           None, CurrentTime);
        XSync(ownerA->display(), False);
        startSync();
    }
}

// A third display in sync beside A and B, whose server takes less than 4 MB in one request, for
// the transfers that go to a requestor piece by piece.
class SelectionSyncBounds : public SelectionSync {
  protected:
    static xharness::XvfbOptions smallRequests() {
        xharness::XvfbOptions options;
        options.extraArgs = {"-maxbigreqsize", "1"}; // MB
        return options;
    }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SelectionSync::SetUp());
        ASSERT_TRUE(c.ok()) << c.error();
        programC = std::make_unique<Program>(c.displayName());
        pasteC = std::make_unique<Paster>(c.displayName());
        ASSERT_TRUE(programC->ok() && pasteC->display());
        ASSERT_LT(XExtendedMaxRequestSize(programC->display()) * 4, (4l << 20) + 24);
        peers.push_back(programC.get());
        peers.push_back(pasteC.get());
        startSync();
        ASSERT_EQ(selectionSyncStart(programC->display()), nullptr);
        XSync(programC->display(), False);
    }
    void TearDown() override {
        if (programC && programC->ok())
            selectionSyncStop(programC->display());
        SelectionSync::TearDown();
    }

    // The owner is asked for nothing more: all the sync does comes from events, and a settle
    // hands over every one there is.
    void expectLeftAlone(const Owner& owner) {
        settle();
        const int sent = owner.piecesSent;
        settle();
        EXPECT_EQ(owner.piecesSent, sent) << "the owner is still asked for pieces";
    }

    // How many log entries are the text.
    static long logged(const std::string& text) {
        const std::vector<std::string> messages = testsupport::loggedMessages();
        return std::count(messages.begin(), messages.end(), text);
    }

    std::string givenUp(const XvfbServer& to, const std::string& why) const {
        return "Transfer of selection CLIPBOARD from " + a.displayName() + " to " +
               to.displayName() + " given up: " + why;
    }

    XvfbServer c{smallRequests()};
    std::unique_ptr<Program> programC;
    std::unique_ptr<Paster> pasteC;
};

// 8 MB piece by piece from the owner: gathered for B, whose server takes the announced size in
// one request; passed on to C as the pieces come, also in chunks of pieces larger than C takes.
TEST_F(SelectionSyncBounds, AProperIncrementalAnswerArrivesWholeGatheredOrPassedOn) {
    BoundShortened roomy(SELECTION_TRANSFER_DEADLINE, kLargeWaitMs);
    const std::string text = pattern(8 << 20, 5);
    ownerA->incrAbove = 256 * 1024;
    takeFromSync(*ownerA, *programA, "CLIPBOARD", text);
    struct Case {
        const char* name;
        Paster* paster;
        size_t piece;
        bool incremental;
    };
    const Case cases[] = {
        {"gathered for B", pasteB.get(), Owner::kPiece, false},
        {"passed on to C", pasteC.get(), Owner::kPiece, true},
        {"passed on to C in chunks", pasteC.get(), 2 << 20, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ownerA->pieceSize = k.piece;
        auto got = paste(*k.paster, "CLIPBOARD", "UTF8_STRING", kLargeWaitMs);
        ASSERT_TRUE(got) << "the requestor was left waiting";
        EXPECT_EQ(got->property, "VB_PASTE");
        EXPECT_EQ(got->type, "UTF8_STRING");
        EXPECT_EQ(got->bytes.size(), text.size());
        EXPECT_TRUE(got->bytes == text) << "the text arrived changed";
        if (k.incremental)
            EXPECT_GE(k.paster->pieces, static_cast<int>(text.size() / (2 << 20)));
        else
            EXPECT_EQ(k.paster->pieces, 0) << "not in one property";
    }
}

// 40 MB, announced as such, to a server that takes that in one request: passed on, not gathered
// into a refusal at the cap.
TEST_F(SelectionSyncBounds, AnAnswerAnnouncedAboveTheCapIsPassedOnWhereverItGoes) {
    BoundShortened roomy(SELECTION_TRANSFER_DEADLINE, kLargeWaitMs);
    xharness::XvfbOptions large;
    large.extraArgs = {"-maxbigreqsize", "64"}; // MB
    XvfbServer d(large);
    ASSERT_TRUE(d.ok()) << d.error();
    Program programD(d.displayName());
    Paster pasteD(d.displayName());
    ASSERT_TRUE(programD.ok() && pasteD.display());
    ASSERT_GT(static_cast<unsigned long>(XExtendedMaxRequestSize(programD.display())) * 4,
              SELECTION_TRANSFER_MAX_BYTES + (8 << 20));
    peers.push_back(&programD);
    peers.push_back(&pasteD);
    ASSERT_EQ(selectionSyncStart(programD.display()), nullptr);
    XSync(programD.display(), False);

    const std::string text = pattern(SELECTION_TRANSFER_MAX_BYTES + (8 << 20), 11);
    ownerA->incrAbove = 0;
    takeFromSync(*ownerA, *programA, "CLIPBOARD", text);
    auto got = paste(pasteD, "CLIPBOARD", "UTF8_STRING", kLargeWaitMs);
    ASSERT_TRUE(got) << "the requestor was left waiting";
    EXPECT_EQ(got->property, "VB_PASTE");
    EXPECT_EQ(got->bytes.size(), text.size());
    EXPECT_TRUE(got->bytes == text) << "the text arrived changed";
    EXPECT_GT(pasteD.pieces, 1);
    selectionSyncStop(programD.display());
    peers.resize(peers.size() - 2);
}

TEST_F(SelectionSyncBounds, AnAnswerLargerThanTheCapIsRefusedAndItsOwnerAskedForNoMore) {
    struct Case {
        const char* name;
        int repeats;  // of the text in the one property
        bool endless; // else one property
    };
    const Case cases[] = {
        {"in one property", 4, false},
        {"piece after piece, announced small", 1, true},
    };
    // Writing more than the cap into one property, or gathering up to it, may take longer than
    // the stall bound and the deadline on a loaded machine; it is the size that is to end it.
    BoundShortened stall(SELECTION_TRANSFER_STALL, kLargeWaitMs);
    BoundShortened deadline(SELECTION_TRANSFER_DEADLINE, kLargeWaitMs);
    testsupport::LogRecorder recorder;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ownerA->repeats = k.repeats;
        ownerA->endless = k.endless;
        ownerA->incrAbove = k.endless ? 0 : SIZE_MAX;
        ownerA->announced = Owner::kPiece;
        const std::string text = pattern(k.endless ? Owner::kPiece : 9 << 20, 6);
        takeFromSync(*ownerA, *programA, "CLIPBOARD", text);
        if (!k.endless) {
            ASSERT_GT(text.size() * static_cast<size_t>(k.repeats), SELECTION_TRANSFER_MAX_BYTES);
        }
        auto got = paste(*pasteB, "CLIPBOARD", "UTF8_STRING", kLargeWaitMs);
        ASSERT_TRUE(got) << "the requestor was left waiting";
        EXPECT_EQ(got->property, "None");
        EXPECT_EQ(logged(givenUp(b, "more than " + std::to_string(SELECTION_TRANSFER_MAX_BYTES) +
                                        " bytes")),
                  1);
        expectLeftAlone(*ownerA);
        testsupport::logged.clear();
        // The selection goes back to the sync window for the next case.
        XSetSelectionOwner(ownerA->display(), XInternAtom(ownerA->display(), "CLIPBOARD", False),
                           None, CurrentTime);
        XSync(ownerA->display(), False);
        selectionSyncStop(programA->display());
        ASSERT_EQ(selectionSyncStart(programA->display()), nullptr);
    }
}

TEST_F(SelectionSyncBounds, TheDeadlineEndsATransferThatKeepsGoing) {
    BoundShortened deadline(SELECTION_TRANSFER_DEADLINE, 1500);
    struct Case {
        const char* name;
        Paster* paster;
        size_t piece;
        long announced;
    };
    const Case cases[] = {
        {"gathered for B, tiny pieces without end", pasteB.get(), 16, 16},
        {"passed on to C, pieces without end", pasteC.get(), Owner::kPiece, 64l << 20},
    };
    testsupport::LogRecorder recorder;
    ownerA->endless = true;
    ownerA->incrAbove = 0;
    takeFromSync(*ownerA, *programA, "CLIPBOARD", pattern(Owner::kPiece, 7));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ownerA->pieceSize = k.piece;
        ownerA->announced = k.announced;
        k.paster->keep = false;
        const int before = ownerA->piecesSent;
        const auto started = std::chrono::steady_clock::now();
        auto got = paste(*k.paster, "CLIPBOARD", "UTF8_STRING");
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - started)
                                .count();
        ASSERT_TRUE(got) << "the requestor was left waiting";
        EXPECT_EQ(got->property, "None");
        EXPECT_GE(waited, 1500);
        EXPECT_LT(waited, 1500 + 10000);
        EXPECT_GT(ownerA->piecesSent - before, 2) << "the transfer did not keep going";
        const std::string to = k.paster == pasteB.get() ? b.displayName() : c.displayName();
        EXPECT_EQ(logged("Transfer of selection CLIPBOARD from " + a.displayName() + " to " + to +
                         " given up: not done within 1500 ms"),
                  1);
        expectLeftAlone(*ownerA);
        testsupport::logged.clear();
    }
}

// The requestor never deletes what it was given: the owner is let go, and the requestor refused,
// within the stall bound.
TEST_F(SelectionSyncBounds, ARequestorThatStopsReadingIsLetGoWithinTheStallBound) {
    struct Case {
        const char* name;
        size_t incrAbove;
    };
    const Case cases[] = {
        {"pieces passed on from the owner", 0},
        {"an answer held here", SIZE_MAX},
    };
    const std::string text = pattern(6 << 20, 8);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ownerA->incrAbove = k.incrAbove;
        takeFromSync(*ownerA, *programA, "CLIPBOARD", text);
        pasteC->reading = false;
        pasteC->ask("CLIPBOARD", "UTF8_STRING");
        // From the INCR answer on, the requestor takes nothing.
        ASSERT_TRUE(pump([&] { return pasteC->notifications == 1; }, kLargeWaitMs))
            << "the requestor got no answer";
        ASSERT_TRUE(pasteC->incremental.has_value()) << "not an INCR answer";
        const auto answered = std::chrono::steady_clock::now();
        ASSERT_TRUE(pump([&] { return pasteC->answer.has_value(); }, kLargeWaitMs))
            << "the requestor was not told";
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - answered)
                                .count();
        EXPECT_EQ(pasteC->answer->property, "None");
        EXPECT_EQ(pasteC->notifications, 2) << "first the INCR answer, then the refusal";
        EXPECT_EQ(pasteC->pieces, 0);
        EXPECT_GE(waited, SELECTION_TRANSFER_STALL.ms() / 2);
        EXPECT_LT(waited, SELECTION_TRANSFER_STALL.ms() + 10000);
        expectLeftAlone(*ownerA);
        pasteC->notifications = 0;
        // The selection goes back to the sync window for the next case.
        XSetSelectionOwner(ownerA->display(), XInternAtom(ownerA->display(), "CLIPBOARD", False),
                           None, CurrentTime);
        XSync(ownerA->display(), False);
        selectionSyncStop(programA->display());
        ASSERT_EQ(selectionSyncStart(programA->display()), nullptr);
    }
}

TEST(SelectionSyncAtoms, PredefinedAtomsPassAndOthersGoByName) {
    XvfbServer a, b;
    ASSERT_TRUE(a.ok() && b.ok());
    DisplayPtr da = openDisplay(a.displayName()), db = openDisplay(b.displayName());
    ASSERT_TRUE(da && db);
    for (int i = 0; i < 5; i++)
        XInternAtom(db.get(), ("_VB_SKEW_" + std::to_string(i)).c_str(), False);
    Atom onA = XInternAtom(da.get(), "_VB_SOME_NAME", False);
    Atom onB = atomTranslate(da.get(), onA, db.get());
    EXPECT_EQ(atomName(db.get(), onB), "_VB_SOME_NAME");
    EXPECT_NE(onA, onB);
    for (Atom predefined : {XA_PRIMARY, XA_STRING, XA_WM_TRANSIENT_FOR, Atom{0}})
        EXPECT_EQ(atomTranslate(da.get(), predefined, db.get()), predefined);
}

} // namespace
