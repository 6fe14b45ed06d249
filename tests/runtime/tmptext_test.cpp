// The temporary ring and the texts built in it.
#include "runtime/tmptext.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Moves the cursor so that the next slice of any size starts at the ring's first byte,
// which is returned.
char* cursorToRingStart() {
    char* prev = tmpAlloc(1024);
    char* base = nullptr;
    // Up to 100 slices of 1024 bytes are taken; the first one whose address lies below that of its
    // predecessor shows that the ring wrapped, so that slice starts at the ring's first byte.
    for (int i = 0; i < 100 && base == nullptr; ++i) {
        char* next = tmpAlloc(1024);
        if (next < prev)
            base = next;
        prev = next;
    }
    // With no wrap in 100 rounds the start stays unknown, and each caller stops on its ASSERT_NE.
    if (base == nullptr)
        return nullptr;
    // The 1024-byte slice at base and this one together fill the ring from base up to exactly
    // TMP_ALLOC_MAX.
    tmpAlloc(TMP_ALLOC_MAX - 1024); // the cursor now stands at the limit
    return base;
}

TEST(TmpRing, SliceThatDoesNotFitStartsAtTheRingStart) {
    char* base = cursorToRingStart();
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(tmpAlloc(1000), base);
    // 1000 plus TMP_ALLOC_MAX - 1010 bytes from base leave exactly 10 before the limit.
    tmpAlloc(TMP_ALLOC_MAX - 1000 - 10);
    EXPECT_EQ(tmpAlloc(10), base + TMP_ALLOC_MAX - 10) << "a slice may end at the limit";
    EXPECT_EQ(tmpAlloc(1), base) << "nothing is handed out beyond the limit";
    // Almost enough room behind the cursor is not enough.
    tmpAlloc(TMP_ALLOC_MAX - 1 - 5);
    // After the 1-byte slice at base and the one before this, 5 bytes remain before the limit, so
    // a request for 6 wraps back to base.
    EXPECT_EQ(tmpAlloc(6), base);
}

TEST(TmpRing, PrintfResultSurvivesSixtyTwoLaterCalls) {
    char* base = cursorToRingStart();
    ASSERT_NE(base, nullptr);
    const char* first = tmpPrintf("first %d", 1);
    ASSERT_EQ(first, base);
    std::string filler(900, 'x');
    // Each text is over 900 characters long, so the ring fills within the counted calls; the first
    // text must still read back after these 62.
    for (int i = 0; i < 62; ++i)
        tmpPrintf("%d %s", i, filler.c_str());
    EXPECT_STREQ(first, "first 1") << "63 calls in all leave the first text intact";
    tmpPrintf("%s", filler.c_str());
    EXPECT_STRNE(first, "first 1") << "the 64th call wraps over the first slice";
}

TEST(TmpRing, PrintfCutsAt1023Characters) {
    std::string longText(1500, 'a');
    const char* out = tmpPrintf("%s", longText.c_str());
    // The cut keeps the first 1023 characters, so the text equals the prefix of the input.
    EXPECT_EQ(strlen(out), 1023u);
    EXPECT_EQ(std::string(out), longText.substr(0, 1023));
    EXPECT_STREQ(tmpPrintf2("%d-%s", 7, "x"), "7-x");
}

TEST(TmpRing, ConcurrentSlicesDoNotOverlap) {
    // Fewer bytes in all than the ring holds, so no slice may be handed out twice.
    constexpr int threads = 4, rounds = 200;
    constexpr size_t size = 64;
    // 4 × 200 × 64 = 51200 bytes must lie below TMP_ALLOC_MAX, so that from base no slice wraps
    // over another.
    static_assert(threads * rounds * size < TMP_ALLOC_MAX);
    ASSERT_NE(cursorToRingStart(), nullptr);
    std::vector<std::vector<char*>> slices(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([t, &slices] {
            for (int i = 0; i < rounds; ++i) {
                char* slice = tmpAlloc(size);
                // Each thread writes its own letter; a slice shared with another thread would show
                // a foreign letter in the check below.
                memset(slice, 'a' + t, size);
                slices[t].push_back(slice);
            }
        });
    }
    for (auto& th : pool)
        th.join();
    std::vector<std::pair<char*, int>> all;
    for (int t = 0; t < threads; ++t) {
        for (char* slice : slices[t]) {
            all.emplace_back(slice, t);
            EXPECT_EQ(std::string(slice, size), std::string(size, 'a' + t)) << "thread " << t;
        }
    }
    // Sorted by address, each slice must start at least size bytes after the one before it, which
    // holds only where no two overlap.
    std::sort(all.begin(), all.end());
    for (size_t i = 1; i < all.size(); ++i)
        EXPECT_GE(all[i].first - all[i - 1].first, static_cast<ptrdiff_t>(size));
}

TEST(ErrorTexts, ErrnoAndOutOfMemory) {
    // The text is strerror's, followed by the number in parentheses.
    EXPECT_EQ(std::string(errnoText(ENOENT)), std::string(strerror(ENOENT)) + " (errno 2)");
    // An unknown value still gets the system's generic text and the number.
    std::string unknown = errnoText(98765);
    EXPECT_NE(unknown.find("(errno 98765)"), std::string::npos);
    EXPECT_GT(unknown.size(), std::string(" (errno 98765)").size());
    EXPECT_STREQ(outOfMemoryText("unit.cpp", 42), "Out of memory (unit.cpp:42)");
    // __FILE__ holds the build's path; the text names only the file.
    EXPECT_STREQ(outOfMemoryText("/build/src/dir/unit.cpp", 7), "Out of memory (unit.cpp:7)");
    // The macro reports the file's name and the line it stands on, which is the one after this.
    const int line = __LINE__ + 1;
    std::string viaMacro = OUT_OF_MEMORY();
    EXPECT_EQ(viaMacro, "Out of memory (tmptext_test.cpp:" + std::to_string(line) + ")");
}

TEST(TmpCopies, CopyAndSanitize) {
    EXPECT_STREQ(tmpCopy("abc"), "abc");
    EXPECT_EQ(strlen(tmpCopy(std::string(2000, 'z').c_str())), 1023u);
    // The byte 0xe4 becomes '?' and the newline a blank; the literal is split so that 'c' is not
    // read into the hex escape.
    EXPECT_STREQ(tmpCopySanitized("a\nb\xe4"
                                  "c"),
                 "a b?c");
    EXPECT_STREQ(tmpCopyBytes(nullptr, 5), "");
    EXPECT_STREQ(tmpCopyBytes("abcdef", 3), "abc");
    std::string big(20000, 'q');
    // tmpCopyBytes cuts at 16383 characters, while tmpCopy cuts at 1023.
    EXPECT_EQ(strlen(tmpCopyBytes(big.data(), big.size())), 16383u);
}

TEST(TmpCopies, Ellipsis) {
    const char* ten = "0123456789";
    EXPECT_EQ(tmpEllipsis(ten, 10), ten) << "a text that fits is returned itself";
    // A limit of 8 keeps 5 characters and the 3 dots; at 3 only the dots remain.
    EXPECT_STREQ(tmpEllipsis(ten, 8), "01234...");
    EXPECT_STREQ(tmpEllipsis(ten, 3), "...");
}

TEST(TmpCopies, StrftimeAndNumberBuffers) {
    // With TZ at UTC, 86400 + 3661 seconds is one day, one hour, one minute and one second after
    // the epoch.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_STREQ(tmpStrftime(86400 + 3661, "%Y-%m-%d %H:%M:%S"), "1970-01-02 01:01:01");
    EXPECT_STREQ(tmpStrftime2(0, "%H"), "00");
    const char* a = ulongText(1);
    const char* b = ulongText(18446744073709551615ul);
    EXPECT_STREQ(a, "1") << "the last two results stay valid together";
    EXPECT_STREQ(b, "18446744073709551615");
    const char* c = intText(-5);
    const char* d = intText(2147483647);
    EXPECT_STREQ(c, "-5");
    EXPECT_STREQ(d, "2147483647");
    EXPECT_EQ(intText(3), c) << "the third call reuses the first buffer";
}

} // namespace
