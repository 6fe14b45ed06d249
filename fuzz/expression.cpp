// Fuzz target of the expression evaluator: the input, up to its first zero byte, is the text of
// an expression (what the reader hands over for a word in parentheses). A result or the error
// text are both fine; a trap, an overflow the sanitizers see or a leak is a finding.
#include "controller/expr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that a read past the terminator is seen.
    char* text = static_cast<char*>(malloc(size + 1));
    if (text == nullptr)
        abort();
    if (size > 0)
        memcpy(text, data, size);
    text[size] = '\0';
    static const char unset[] = "unset";
    const char* error = unset;
    exprEvaluate(text, &error);
    // The evaluator always says whether it succeeded, and it has only the one text.
    if (error == unset ||
        (error != nullptr && strcmp(error, "syntax error in arithmetic expression") != 0))
        abort();
    free(text);
    return 0;
}
