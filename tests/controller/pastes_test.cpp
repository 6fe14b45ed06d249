// The installed program keeps the selections in step for other clients' pastes, with control on
// the second server (the sync runs on both): TARGETS and then the text, by name, in either
// direction; an owner that never stops sending is ended within the program's bounds, and the
// program's memory (read from /proc) stays flat meanwhile; a proper 8 MB answer arrives whole to a
// master that takes it in one request and to one that takes less.
#include "installedprogram.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "framework/selsync.h"
#include "support/selectionpeers.h"

namespace {

using installedprogram::waitFor;
using testsupport::SelectionOwner;
using testsupport::SelectionPaster;
using testsupport::SelectionPeer;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_pastes"));
const auto* const installEnvironment =
    ::testing::AddGlobalTestEnvironment(new installedprogram::InstallEnvironment);

constexpr int kWaitMs = 20000;

// A process's memory and processor time as /proc shows them.
struct ProcessUse {
    long rssKb = 0;
    long peakKb = 0; // since the last resetPeak
    double cpuSeconds = 0;
};

std::optional<ProcessUse> processUse(pid_t pid) {
    ProcessUse use;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            use.rssKb = std::stol(line.substr(6));
        else if (line.rfind("VmHWM:", 0) == 0)
            use.peakKb = std::stol(line.substr(6));
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t name = text.rfind(')');
    if (use.rssKb == 0 || name == std::string::npos)
        return std::nullopt;
    // From the state on: utime and stime are the 12th and 13th fields.
    std::istringstream fields(text.substr(name + 2));
    std::string field;
    unsigned long ticks = 0;
    for (int i = 0; i < 13 && fields >> field; i++)
        if (i >= 11)
            ticks += std::stoul(field);
    use.cpuSeconds = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    return use;
}

// The peak of the resident memory starts again from what it is now.
void resetPeak(pid_t pid) {
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

class Pastes : public installedprogram::InstalledProgramTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(InstalledProgramTest::SetUp());
        // In the sanitizer build freed memory would stay resident in the quarantine, which is
        // no memory the program holds.
        const char* asan = getenv("ASAN_OPTIONS");
        savedAsan_ = asan ? std::optional<std::string>(asan) : std::nullopt;
        setenv("ASAN_OPTIONS",
               ((asan ? std::string(asan) + ":" : "") + "quarantine_size_mb=1").c_str(), 1);
    }
    void TearDown() override {
        if (savedAsan_)
            setenv("ASAN_OPTIONS", savedAsan_->c_str(), 1);
        else
            unsetenv("ASAN_OPTIONS");
        InstalledProgramTest::TearDown();
    }

    // The master with its options and a second server, the program linking them, control moved
    // to the second server. Atoms the servers make from here on get other numbers on each.
    void startLinked(const xharness::XvfbOptions& master = {}) {
        ASSERT_NO_FATAL_FAILURE(startServers({master, {}}));
        for (int i = 0; i < 7; i++)
            XInternAtom(observer(1), ("_VB_SKEW_" + std::to_string(i)).c_str(), False);
        XSync(observer(1), False);
        start(linked());
        ASSERT_NO_FATAL_FAILURE(waitRunning());
        ASSERT_NO_FATAL_FAILURE(crossToSecond());
    }

    bool pump(const std::vector<SelectionPeer*>& peers, const std::function<bool()>& done,
              int timeoutMs = kWaitMs) {
        return testsupport::pumpPeers(peers, done, timeoutMs);
    }

    // Pastes CLIPBOARD as UTF8_STRING; the answer, none when the paster was left waiting.
    std::optional<testsupport::SelectionAnswer>
    paste(SelectionOwner& owner, SelectionPaster& paster, const char* target = "UTF8_STRING") {
        paster.ask("CLIPBOARD", target);
        if (!pump({&owner, &paster}, [&] { return paster.answer.has_value(); }))
            return std::nullopt;
        return paster.answer;
    }

    // The owner takes CLIPBOARD with text; pastes until one gets it through the program, which
    // refuses them until it has seen the owner take it.
    void takeAndPaste(SelectionOwner& owner, SelectionPaster& paster, const std::string& text) {
        owner.take("CLIPBOARD", text);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (std::chrono::steady_clock::now() < until) {
            auto got = paste(owner, paster);
            ASSERT_TRUE(got) << "the paster was left waiting\n" << log();
            if (got->bytes == text)
                return;
            ASSERT_EQ(got->property, "None");
        }
        FAIL() << "the text never came through\n" << log();
    }

    pid_t program() const { return instances_.at(0).pid; }

  private:
    std::optional<std::string> savedAsan_;
};

TEST_F(Pastes, TargetsThenTheTextComeByNameInEitherDirection) {
    ASSERT_NO_FATAL_FAILURE(startLinked());
    ASSERT_NE(XInternAtom(observer(0), "TARGETS", False),
              XInternAtom(observer(1), "TARGETS", False))
        << "the servers' atoms must differ for this test";
    struct Case {
        const char* name;
        size_t owner, paster;
    };
    for (const Case& c : {Case{"copied on the second, pasted on the master", 1, 0},
                          Case{"copied on the master, pasted on the second", 0, 1}}) {
        SCOPED_TRACE(c.name);
        SelectionOwner owner(name(c.owner));
        SelectionPaster paster(name(c.paster));
        ASSERT_TRUE(owner.display() && paster.display());
        ASSERT_NO_FATAL_FAILURE(takeAndPaste(owner, paster, c.name));
        auto targets = paste(owner, paster, "TARGETS");
        ASSERT_TRUE(targets) << log();
        EXPECT_EQ(targets->type, "ATOM");
        const std::vector<std::string> names = paster.atomNames(*targets);
        EXPECT_EQ(names, (std::vector<std::string>{"TARGETS", "UTF8_STRING", "STRING"}));
        for (const std::string& target : names) {
            if (target == "TARGETS")
                continue;
            auto text = paste(owner, paster, target.c_str());
            ASSERT_TRUE(text) << log();
            EXPECT_EQ(text->type, target);
            EXPECT_EQ(text->bytes, c.name);
        }
    }
}

struct MasterCase {
    const char* name;
    bool smallRequests; // -maxbigreqsize 1: less than 4 MB in one request
};

class PastesToMasters : public Pastes, public ::testing::WithParamInterface<MasterCase> {
  protected:
    xharness::XvfbOptions masterOptions() const {
        xharness::XvfbOptions options;
        if (GetParam().smallRequests)
            options.extraArgs = {"-maxbigreqsize", "1"};
        return options;
    }
};

// The owner sends 64 KiB after every deletion and never the last, empty piece. Announcing what
// the master takes in one request, it is gathered until the size cap refuses it; announcing more
// than that, it is passed on, and the paster stops reading after 64 MB, so the stall bound ends
// it. Either way the owner is let go and the program's memory stays flat.
TEST_P(PastesToMasters, AnEndlessAnswerEndsWithinTheBoundsAndTheProgramsMemoryStaysFlat) {
    const bool passedOn = GetParam().smallRequests;
    ASSERT_NO_FATAL_FAILURE(startLinked(masterOptions()));
    SelectionOwner owner(name(1));
    SelectionPaster paster(name(0));
    ASSERT_TRUE(owner.display() && paster.display());
    ASSERT_NO_FATAL_FAILURE(takeAndPaste(owner, paster, "first a text"));

    owner.incrAbove = 0;
    owner.endless = true;
    owner.announced = passedOn ? 64l << 20 : 64l << 10;
    owner.take("CLIPBOARD", testsupport::selectionPattern(SelectionOwner::kPiece, 9));
    paster.keep = false;
    const uint64_t stopAfter = passedOn ? 64ull << 20 : UINT64_MAX;
    // The unbounded gathering this replaced took 1.75 GB; well before that the test gives up.
    constexpr long kRunawayKb = 256 << 10;
    resetPeak(program());
    const ProcessUse before = processUse(program()).value();
    const auto started = std::chrono::steady_clock::now();
    auto stopped = started;
    bool runaway = false;
    paster.ask("CLIPBOARD", "UTF8_STRING");
    const bool answered = pump(
        {&owner, &paster},
        [&] {
            if (paster.reading && paster.bytesReceived >= stopAfter) {
                paster.reading = false;
                stopped = std::chrono::steady_clock::now();
            }
            const std::optional<ProcessUse> now = processUse(program());
            runaway = now && now->rssKb - before.rssKb > kRunawayKb;
            return runaway || paster.answer.has_value();
        },
        static_cast<int>(SELECTION_TRANSFER_DEADLINE.ms()) + 30000);
    const auto ended = std::chrono::steady_clock::now();
    const ProcessUse after = processUse(program()).value();
    const auto ms = [](auto from, auto to) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
    };
    printf("endless answer %s: %lld ms, owner sent %llu bytes, paster got %llu, RSS %ld -> %ld "
           "KB, peak %ld KB, CPU %.2f s\n",
           passedOn ? "passed on" : "gathered", static_cast<long long>(ms(started, ended)),
           static_cast<unsigned long long>(owner.bytesSent),
           static_cast<unsigned long long>(paster.bytesReceived), before.rssKb, after.rssKb,
           after.peakKb, after.cpuSeconds - before.cpuSeconds);
    ASSERT_FALSE(runaway) << "the program's memory grew without bound";
    ASSERT_TRUE(answered) << "the paster was left waiting\n" << log();
    EXPECT_EQ(paster.answer->property, "None");
    if (passedOn) {
        EXPECT_GE(paster.bytesReceived, stopAfter);
        EXPECT_LT(ms(stopped, ended), SELECTION_TRANSFER_STALL.ms() + 10000);
        EXPECT_LT(after.peakKb - before.rssKb, 16 << 10) << "more than a few pieces held";
    } else {
        EXPECT_LT(ms(started, ended), SELECTION_TRANSFER_DEADLINE.ms());
        EXPECT_NE(log().find("given up: more than " + std::to_string(SELECTION_TRANSFER_MAX_BYTES) +
                             " bytes"),
                  std::string::npos)
            << log();
        EXPECT_LT(after.peakKb - before.rssKb,
                  static_cast<long>(3 * SELECTION_TRANSFER_MAX_BYTES / 1024));
        EXPECT_LT(after.rssKb - before.rssKb, 8 << 10) << "what was gathered is still held";
    }

    // The owner is let go: pastes that the program answers from it again ask it for no piece.
    owner.endless = false;
    owner.incrAbove = SIZE_MAX;
    paster.keep = true;
    paster.reading = true;
    const int sent = owner.piecesSent;
    for (int i = 0; i < 2; i++) {
        auto got = paste(owner, paster);
        ASSERT_TRUE(got) << log();
        EXPECT_EQ(got->bytes.size(), SelectionOwner::kPiece);
    }
    EXPECT_LE(owner.piecesSent, sent + 1) << "the owner is still asked for pieces";
    const int settled = owner.piecesSent;
    auto got = paste(owner, paster);
    ASSERT_TRUE(got) << log();
    EXPECT_EQ(owner.piecesSent, settled) << "the owner is still asked for pieces";
}

// 8 MB piece by piece from the owner: gathered and handed over in one property where the master
// takes that in one request, else passed on in pieces without the program holding it.
TEST_P(PastesToMasters, AProperIncrementalAnswerArrivesWhole) {
    const bool passedOn = GetParam().smallRequests;
    ASSERT_NO_FATAL_FAILURE(startLinked(masterOptions()));
    SelectionOwner owner(name(1));
    SelectionPaster paster(name(0));
    ASSERT_TRUE(owner.display() && paster.display());
    ASSERT_NO_FATAL_FAILURE(takeAndPaste(owner, paster, "first a text"));

    const std::string text = testsupport::selectionPattern(8 << 20, 10);
    owner.incrAbove = 256 << 10;
    owner.take("CLIPBOARD", text);
    resetPeak(program());
    const ProcessUse before = processUse(program()).value();
    auto got = paste(owner, paster);
    const ProcessUse after = processUse(program()).value();
    printf("8 MB %s: RSS %ld -> %ld KB, peak %ld KB\n", passedOn ? "passed on" : "gathered",
           before.rssKb, after.rssKb, after.peakKb);
    ASSERT_TRUE(got) << "the paster was left waiting\n" << log();
    EXPECT_EQ(got->property, "VB_PASTE");
    EXPECT_EQ(got->type, "UTF8_STRING");
    EXPECT_EQ(got->bytes.size(), text.size());
    EXPECT_TRUE(got->bytes == text) << "the text arrived changed";
    if (passedOn) {
        EXPECT_GT(paster.pieces, 1);
        EXPECT_LT(after.peakKb - before.rssKb, 4 << 10) << "more than a few pieces held";
    } else {
        EXPECT_EQ(paster.pieces, 0) << "not in one property";
    }
}

INSTANTIATE_TEST_SUITE_P(Masters, PastesToMasters,
                         ::testing::Values(MasterCase{"TakingItInOneRequest", false},
                                           MasterCase{"TakingLessInOneRequest", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
