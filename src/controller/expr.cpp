// Integer expressions in configuration words: a character lexer and a shift-reduce parser over
// a symbol stack with a value beside every entry. The operators are reduced by a precedence
// table (infix + -, then * / %, then the unary signs, infix ones to the left), which gives the
// same parses as the grammar's LALR(1) tables.
#include "controller/expr.h"

#include "runtime/textdomain.h"
#include "runtime/tmptext.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace {

const char* syntaxError() {
    return tr("syntax error in arithmetic expression");
}

constexpr int TOKEN_END = -1;

// The stacks start with this many entries, double when full and never exceed the maximum.
constexpr size_t STACK_INITIAL = 200;
constexpr size_t STACK_MAX = 10000;

enum SymbolKind : unsigned char {
    SYMBOL_BOTTOM,  // the start state
    SYMBOL_OPEN,    // '('
    SYMBOL_PLUS,    // unary '+'
    SYMBOL_MINUS,   // unary '-'
    SYMBOL_INFIX,   // an infix operator, its character in the value
    SYMBOL_OPERAND, // an expression, its value in the value
};

// Binding strength of the infix operators.
int infixLevel(int op) {
    switch (op) {
    case '+':
    case '-':
        return 1;
    case '*':
    case '/':
    case '%':
        return 2;
    default:
        return 0;
    }
}

int hexDigit(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

class Evaluator {
  public:
    explicit Evaluator(const char* text) : text_(text) {}
    ~Evaluator() {
        free(kinds_);
        free(values_);
    }
    Evaluator(const Evaluator&) = delete;
    Evaluator& operator=(const Evaluator&) = delete;

    // The value, or 0 with error_ set.
    int run();
    const char* error() const { return error_; }

  private:
    // The next character that is not white space, or TOKEN_END.
    int lex() {
        while (text_[position_] != '\0' && isspace(static_cast<unsigned char>(text_[position_])))
            position_++;
        if (text_[position_] == '\0')
            return TOKEN_END;
        return static_cast<unsigned char>(text_[position_++]);
    }

    // Room for `more` further entries; the stacks grow as a parser driver's do and fail once
    // the largest stack is full.
    bool reserve(size_t more);
    bool push(SymbolKind kind, uint32_t value) {
        if (!reserve(1))
            return false;
        kinds_[count_] = kind;
        values_[count_] = value;
        count_++;
        return true;
    }
    // Reads a number whose first digit is `first`; sets lookahead_ to the token after it.
    bool number(int first, uint32_t* value);
    // Applies the operators below the operand on top while they bind at least as tightly as
    // `level` (0 reduces every infix operator).
    bool reduce(int level);
    bool fail(const char* text) {
        if (error_ == nullptr)
            error_ = text;
        return false;
    }

    const char* text_;
    size_t position_ = 0;
    int lookahead_ = TOKEN_END;
    SymbolKind* kinds_ = nullptr;
    uint32_t* values_ = nullptr;
    size_t count_ = 0;
    size_t capacity_ = 0;
    const char* error_ = nullptr;
};

bool Evaluator::reserve(size_t more) {
    const size_t needed = count_ + more;
    while (needed >= capacity_) {
        if (capacity_ >= STACK_MAX)
            return fail(syntaxError());
        size_t next = capacity_ == 0 ? STACK_INITIAL : capacity_ * 2;
        if (next > STACK_MAX)
            next = STACK_MAX;
        auto* kinds = static_cast<SymbolKind*>(realloc(kinds_, next * sizeof *kinds_));
        if (kinds == nullptr)
            return fail(outOfMemoryText("varnobeamparser", __LINE__));
        kinds_ = kinds;
        auto* values = static_cast<uint32_t*>(realloc(values_, next * sizeof *values_));
        if (values == nullptr)
            return fail(outOfMemoryText("varnobeamparser", __LINE__));
        values_ = values;
        capacity_ = next;
    }
    return true;
}

bool Evaluator::number(int first, uint32_t* value) {
    // The most entries the number's own rules hold on the stack while it is read: its digits
    // are shifted one by one and folded into the digits before them.
    size_t peak = 1;
    uint32_t v = 0;
    int c = lex();
    if (first == '0' && (c == 'x' || c == 'X')) {
        c = lex();
        if (hexDigit(c) < 0)
            return fail(syntaxError());
        peak = 3;
        for (int digits = 0; hexDigit(c) >= 0; c = lex(), digits++) {
            v = v * 16 + static_cast<uint32_t>(hexDigit(c));
            if (digits == 1)
                peak = 4;
        }
    } else if (first == '0' && c >= '0' && c <= '7') {
        peak = 2;
        for (int digits = 0; c >= '0' && c <= '7'; c = lex(), digits++) {
            v = v * 8 + static_cast<uint32_t>(c - '0');
            if (digits == 1)
                peak = 3;
        }
    } else {
        // Decimal; a leading 0 before 8 or 9 is a decimal digit like any other.
        v = static_cast<uint32_t>(first - '0');
        for (; c >= '0' && c <= '9'; c = lex()) {
            v = v * 10 + static_cast<uint32_t>(c - '0');
            peak = 2;
        }
    }
    if (!reserve(peak))
        return false;
    lookahead_ = c;
    *value = v;
    return true;
}

bool Evaluator::reduce(int level) {
    for (;;) {
        // count_ >= 2: the operand on top and the bottom at least.
        const size_t below = count_ - 2;
        const uint32_t right = values_[count_ - 1];
        switch (kinds_[below]) {
        case SYMBOL_PLUS:
            kinds_[below] = SYMBOL_OPERAND;
            values_[below] = right;
            count_--;
            continue;
        case SYMBOL_MINUS:
            kinds_[below] = SYMBOL_OPERAND;
            values_[below] = 0u - right;
            count_--;
            continue;
        case SYMBOL_INFIX:
            break;
        default:
            return true;
        }
        const int op = static_cast<int>(values_[below]);
        if (infixLevel(op) < level)
            return true;
        const uint32_t left = values_[below - 1];
        uint32_t result = 0;
        const auto sleft = static_cast<int32_t>(left);
        const auto sright = static_cast<int32_t>(right);
        switch (op) {
        case '+':
            result = left + right;
            break;
        case '-':
            result = left - right;
            break;
        case '*':
            result = left * right;
            break;
        case '/':
            // Neither may trap: both would raise SIGFPE.
            if (sright == 0 || (sleft == INT32_MIN && sright == -1))
                return fail(syntaxError());
            result = static_cast<uint32_t>(sleft / sright);
            break;
        default: // '%'
            if (sright == 0)
                return fail(syntaxError());
            result = sright == -1 ? 0 : static_cast<uint32_t>(sleft % sright);
            break;
        }
        count_ -= 2;
        values_[count_ - 1] = result;
    }
}

int Evaluator::run() {
    if (!push(SYMBOL_BOTTOM, 0))
        return 0;
    int c = lex();
    for (;;) {
        // An operand is expected.
        if (c == '(') {
            if (!push(SYMBOL_OPEN, 0))
                return 0;
            c = lex();
            continue;
        }
        if (c == '+' || c == '-') {
            if (!push(c == '+' ? SYMBOL_PLUS : SYMBOL_MINUS, 0))
                return 0;
            c = lex();
            continue;
        }
        if (c < '0' || c > '9') {
            fail(syntaxError());
            return 0;
        }
        uint32_t value = 0;
        if (!number(c, &value) || !push(SYMBOL_OPERAND, value))
            return 0;
        c = lookahead_;
        // An operator, a closing parenthesis or the end is expected.
        for (;;) {
            const int level = infixLevel(c);
            if (level > 0) {
                if (!reduce(level) || !push(SYMBOL_INFIX, static_cast<uint32_t>(c)))
                    return 0;
                c = lex();
                break;
            }
            if (c == ')') {
                if (!reduce(0))
                    return 0;
                if (kinds_[count_ - 2] != SYMBOL_OPEN) {
                    fail(syntaxError());
                    return 0;
                }
                values_[count_ - 2] = values_[count_ - 1];
                kinds_[count_ - 2] = SYMBOL_OPERAND;
                count_--;
                // A parenthesised expression may itself be the operand of unary signs.
                c = lex();
                continue;
            }
            if (c == TOKEN_END) {
                if (!reduce(0))
                    return 0;
                if (count_ != 2 || kinds_[0] != SYMBOL_BOTTOM) {
                    fail(syntaxError());
                    return 0;
                }
                return static_cast<int32_t>(values_[1]);
            }
            fail(syntaxError());
            return 0;
        }
    }
}

} // namespace

int exprEvaluate(const char* text, const char** error) {
    *error = nullptr;
    if (text[0] == '\0')
        return 0;
    Evaluator evaluator(text);
    const int value = evaluator.run();
    *error = evaluator.error();
    return *error != nullptr ? 0 : value;
}
