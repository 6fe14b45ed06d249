// Fuzz target of the expression evaluator: the input, up to its first zero byte, is the text of
// an expression (what the reader hands over for a word in parentheses). A result or the error
// text are both fine; a trap, an overflow the sanitizers see or a leak is a finding.
#include "controller/expr.h"

#include "fuzzinput.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::unique_ptr<char[]> text = fuzzText(data, size);
    static const char unset[] = "unset";
    const char* error = unset;
    exprEvaluate(text.get(), &error);
    // The evaluator always says whether it succeeded, and it has only the one text.
    if (error == unset ||
        (error != nullptr && strcmp(error, "syntax error in arithmetic expression") != 0))
        abort();
    return 0;
}
