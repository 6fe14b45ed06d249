// Integer expressions in configuration words: + - * / %, unary signs, parentheses, and decimal,
// octal (leading 0) and hexadecimal (0x) numbers, in 32-bit arithmetic that wraps around.
#pragma once

// The value of text. *error is null on success; on any failure it holds "syntax error in
// arithmetic expression" and the value means nothing. An empty text is 0. Division and
// remainder by zero and the division of the most negative value by -1 fail the same way
// instead of trapping.
int exprEvaluate(const char* text, const char** error);
