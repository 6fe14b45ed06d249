// Fuzz target of the claim texts other instances write under the input and telepointer claims.
// The input, up to its first zero byte, is such a text (as the owner's property holds it, up to
// its terminating zero), read as the text of either claim; abort() on the first failed check:
// - a verdict is one of the three; a VALID text has a priority within 0..CONFIG_PRIORITY_MAX
//   and a multi word of 0 or 1, an INCOMPATIBLE one multi 0;
// - the two claims agree on what comes before the telepointer word: the same INCOMPATIBLE
//   verdict, and a VALID telepointer text is a VALID input text of the same priority;
// - the writer's text of a VALID reading fits its buffer and reads back as the same verdict,
//   priority and multi word.
#include "controller/claimtext.h"
#include "controller/config.h"

#include "fuzzinput.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void fail(const char* what, const char* text) {
    fprintf(stderr, "fuzz_claim_text: %s: \"%s\"\n", what, text);
    abort();
}

void checkReading(const ClaimText& reading, bool telepointer, const char* text) {
    switch (reading.verdict) {
    case ClaimText::MALFORMED:
        return;
    case ClaimText::INCOMPATIBLE:
        if (reading.multi != 0)
            fail("an incompatible text has a multi word", text);
        return;
    case ClaimText::VALID:
        break;
    default:
        fail("no verdict", text);
    }
    if (reading.priority < 0 || reading.priority > CONFIG_PRIORITY_MAX)
        fail("a valid text has a priority out of range", text);
    if (reading.multi != 0 && reading.multi != 1)
        fail("a valid text has a multi word other than 0 and 1", text);

    char written[CLAIM_TEXT_SIZE];
    memset(written, 0x55, sizeof written);
    claimTextWrite(reading.priority, telepointer, reading.multi, written);
    if (memchr(written, '\0', sizeof written - 1) == nullptr)
        fail("the writer's text does not fit its buffer", text);
    const ClaimText back = claimTextParse(written, telepointer);
    if (back.verdict != ClaimText::VALID || back.priority != reading.priority ||
        (telepointer && back.multi != reading.multi))
        fail("the writer's text of a valid reading reads back otherwise", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::unique_ptr<char[]> owned = fuzzText(data, size);
    char* text = owned.get();

    const ClaimText input = claimTextParse(text, false);
    const ClaimText telepointer = claimTextParse(text, true);
    checkReading(input, false, text);
    checkReading(telepointer, true, text);
    if ((input.verdict == ClaimText::INCOMPATIBLE) !=
        (telepointer.verdict == ClaimText::INCOMPATIBLE))
        fail("the claims disagree on the version", text);
    if (telepointer.verdict == ClaimText::VALID &&
        (input.verdict != ClaimText::VALID || input.priority != telepointer.priority))
        fail("a valid telepointer text is no valid input text of its priority", text);
    return 0;
}
