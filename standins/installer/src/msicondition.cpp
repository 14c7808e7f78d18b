/*
 * Evaluates an installer condition string to true, false, none or error with a recursive-descent
 * Parser that reads the text once, left to right. Precedence runs from IMP (loosest) through EQV,
 * XOR, OR and AND to NOT, then a comparison or a parenthesised group. Terms are quoted strings,
 * integer literals, %NAME from context.environment, $NAME, ?NAME, &NAME and !NAME from
 * context.state, and bare property names from context.property. Property and environment text that
 * reads as an int becomes an integer. Every syntax problem throws SyntaxError, and
 * evaluateCondition turns it into MSICONDITION_ERROR.
 */
#include "msicondition.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <strings.h>

namespace qkmsi {
namespace {

// Nesting deeper than this is refused as bad syntax.
constexpr int kMaxDepth = 200;

// Thrown from any depth of the parser; only evaluateCondition catches it.
struct SyntaxError {};

// Either an integer (isInt) or a string. A state term with no value stays a non-integer empty
// string.
struct Value {
    bool isInt = false;
    long long i = 0;
    std::string s;
};

enum class Op { None, Eq, Ne, Gt, Ge, Lt, Le, Contains, Starts, Ends };

// Accepts an optional '-' and then 1 to 10 digits, so v cannot overflow long long before the int
// range check. For example, "2147483648" is rejected, "-2147483648" is accepted, and "", "-" and
// "+5" are rejected.
bool parseInteger(const std::string &text, long long &out) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && text[i] == '-') {
        negative = true;
        ++i;
    }
    if (i == text.size() || text.size() - i > 10)
        return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
    }
    v = negative ? -v : v;
    if (v < INT_MIN || v > INT_MAX)
        return false;
    out = v;
    return true;
}

// A value of "42" compares as an integer, while "4a" or "99999999999" compares as a string.
Value fromText(std::string text) {
    Value v;
    if (parseInteger(text, v.i))
        v.isInt = true;
    else
        v.s = std::move(text);
    return v;
}

std::string lower(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

class Parser {
  public:
    Parser(const std::string &text, const ConditionContext &context) : s_(text), context_(context) {}

    // Consumes leading whitespace, so a blank condition is reported as none rather than as an
    // error.
    bool empty() {
        skip();
        return i_ == s_.size();
    }

    // The whole text must be consumed. For example, "A B" parses A and then throws on the leftover
    // B.
    bool run() {
        bool v = imp();
        skip();
        if (i_ != s_.size())
            throw SyntaxError{};
        return v;
    }

  private:
    void skip() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_])))
            ++i_;
    }

    // A keyword at the cursor, as a whole word; consumed when found.
    bool keyword(const char *word) {
        skip();
        size_t n = std::strlen(word);
        // Matches case-insensitively and only as a whole word, so "ORDER" is read as a name, not
        // as OR followed by DER. skip keeps i_ at or below the size, so the subtraction cannot
        // wrap.
        if (s_.size() - i_ < n || ::strncasecmp(s_.c_str() + i_, word, n) != 0)
            return false;
        if (i_ + n < s_.size() &&
            (std::isalnum(static_cast<unsigned char>(s_[i_ + n])) || s_[i_ + n] == '_' || s_[i_ + n] == '.'))
            return false;
        i_ += n;
        return true;
    }

    // Counts the active imp and notExpr frames. Each parenthesis and each NOT adds to the count,
    // so nesting past kMaxDepth becomes a syntax error instead of deep recursion.
    struct Depth {
        explicit Depth(int &d) : d_(d) {
            if (++d_ > kMaxDepth)
                throw SyntaxError{};
        }
        ~Depth() { --d_; }
        int &d_;
    };

    bool imp() {
        Depth guard(depth_);
        bool v = eqv();
        while (keyword("IMP")) {
            // The right operand is parsed before combining. A short-circuit form such as v ||
            // eqv() would skip parsing it and leave the cursor behind.
            bool r = eqv();
            v = !v || r;
        }
        return v;
    }
    bool eqv() {
        bool v = xorExpr();
        // == does not short-circuit, so the right side is always parsed.
        while (keyword("EQV"))
            v = v == xorExpr();
        return v;
    }
    bool xorExpr() {
        bool v = orExpr();
        while (keyword("XOR"))
            v = v != orExpr();
        return v;
    }
    bool orExpr() {
        bool v = andExpr();
        // r is evaluated separately for the same reason as in imp: "1 OR (" must still throw.
        while (keyword("OR")) {
            bool r = andExpr();
            v = v || r;
        }
        return v;
    }
    bool andExpr() {
        bool v = notExpr();
        while (keyword("AND")) {
            // This is kept apart from the && so the right side is parsed even when v is false.
            bool r = notExpr();
            v = v && r;
        }
        return v;
    }
    bool notExpr() {
        Depth guard(depth_);
        // Recursion lets NOTs stack, and each one counts toward the depth limit.
        if (keyword("NOT"))
            return !notExpr();
        return compare();
    }

    bool compare() {
        skip();
        // A parenthesis restarts at the loosest level, imp.
        if (i_ < s_.size() && s_[i_] == '(') {
            ++i_;
            bool v = imp();
            skip();
            if (i_ >= s_.size() || s_[i_] != ')')
                throw SyntaxError{};
            ++i_;
            return v;
        }
        Value a = term();
        bool noCase = false;
        Op op = comparison(noCase);
        // With no operator, a term is true when it is a nonzero integer or a non-empty string. An
        // unset property gives "" and is therefore false.
        if (op == Op::None)
            return a.isInt ? a.i != 0 : !a.s.empty();
        Value b = term();
        return apply(a, op, b, noCase);
    }

    Op comparison(bool &noCase) {
        skip();
        size_t start = i_;
        // '~' makes a string comparison case-insensitive. A '~' without an operator after it is an
        // error. Without '~', the cursor is rewound so the term stands alone.
        if (i_ < s_.size() && s_[i_] == '~') {
            noCase = true;
            ++i_;
        }
        auto at = [&](size_t k) { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; };
        Op op = Op::None;
        size_t n = 1;
        // Two-character operators are checked before single ones: "<>" is Ne, "<=" is Le, "<<" is
        // Starts, ">=" is Ge, "><" is Contains and ">>" is Ends.
        if (at(0) == '=')
            op = Op::Eq;
        else if (at(0) == '<')
            op = at(1) == '>'   ? (n = 2, Op::Ne)
                 : at(1) == '=' ? (n = 2, Op::Le)
                 : at(1) == '<' ? (n = 2, Op::Starts)
                                : Op::Lt;
        else if (at(0) == '>')
            op = at(1) == '='   ? (n = 2, Op::Ge)
                 : at(1) == '<' ? (n = 2, Op::Contains)
                 : at(1) == '>' ? (n = 2, Op::Ends)
                                : Op::Gt;
        if (op == Op::None) {
            if (noCase)
                throw SyntaxError{};
            i_ = start;
            return op;
        }
        i_ += n;
        return op;
    }

    static bool apply(const Value &a, Op op, const Value &b, bool noCase) {
        if (a.isInt && b.isInt) {
            switch (op) {
            case Op::Eq:
                return a.i == b.i;
            case Op::Ne:
                return a.i != b.i;
            case Op::Gt:
                return a.i > b.i;
            case Op::Ge:
                return a.i >= b.i;
            case Op::Lt:
                return a.i < b.i;
            case Op::Le:
                return a.i <= b.i;
            case Op::Contains:
                // For integers, Contains is a bitwise test: 6 >< 2 is true and 4 >< 2 is false.
                return (a.i & b.i) != 0;
            case Op::Starts:
                // Starts compares the high 16 bits. For example, 327683 (0x50003) << 5 is true and
                // 327683 >> 3 is true.
                return ((static_cast<unsigned long long>(a.i) >> 16) & 0xFFFF) ==
                       static_cast<unsigned long long>(b.i);
            case Op::Ends:
                return (static_cast<unsigned long long>(a.i) & 0xFFFF) ==
                       static_cast<unsigned long long>(b.i);
            default:
                return false;
            }
        }
        // When an integer meets a string, only <> is true. For example, 1 = "1" is false because a
        // quoted literal is always a string.
        if (a.isInt != b.isInt)
            return op == Op::Ne;
        // The case flag applies only on this string path; integer comparisons ignore it.
        std::string x = noCase ? lower(a.s) : a.s;
        std::string y = noCase ? lower(b.s) : b.s;
        switch (op) {
        case Op::Eq:
            return x == y;
        case Op::Ne:
            return x != y;
        case Op::Gt:
            // Ordering compares bytes, so "B" < "a" holds unless '~' is used.
            return x > y;
        case Op::Ge:
            return x >= y;
        case Op::Lt:
            return x < y;
        case Op::Le:
            return x <= y;
        case Op::Contains:
            return x.find(y) != std::string::npos;
        case Op::Starts:
            return x.compare(0, y.size(), y) == 0;
        case Op::Ends:
            return x.size() >= y.size() && x.compare(x.size() - y.size(), y.size(), y) == 0;
        default:
            return false;
        }
    }

    // A name is a letter or '_' followed by letters, digits, '_' or '.'. Anything else throws,
    // including a '$' with nothing after it.
    std::string name() {
        size_t start = i_;
        if (i_ < s_.size() && (std::isalpha(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_')) {
            ++i_;
            while (i_ < s_.size() &&
                   (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_' || s_[i_] == '.'))
                ++i_;
        }
        if (i_ == start)
            throw SyntaxError{};
        return s_.substr(start, i_ - start);
    }

    Value term() {
        skip();
        if (i_ >= s_.size())
            throw SyntaxError{};
        char c = s_[i_];
        // A quoted string has no escapes and ends at the next quote. It stays a string even if it
        // holds digits.
        if (c == '"') {
            size_t end = s_.find('"', i_ + 1);
            if (end == std::string::npos)
                throw SyntaxError{};
            Value v;
            v.s = s_.substr(i_ + 1, end - i_ - 1);
            i_ = end + 1;
            return v;
        }
        // A '-' with no digits, or a literal outside the int range, is a syntax error.
        if (c == '-' || (c >= '0' && c <= '9')) {
            size_t start = i_++;
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9')
                ++i_;
            Value v;
            if (!parseInteger(s_.substr(start, i_ - start), v.i))
                throw SyntaxError{};
            v.isInt = true;
            return v;
        }
        if (c == '%') {
            ++i_;
            std::string n = name();
            // A missing environment callback reads as an empty string.
            return fromText(context_.environment ? context_.environment(n) : std::string());
        }
        if (c == '$' || c == '?' || c == '&' || c == '!') {
            ++i_;
            std::string n = name();
            // The prefix character is passed so one callback serves all four kinds. No value
            // leaves an empty string Value.
            std::optional<int> state = context_.state ? context_.state(c, n) : std::nullopt;
            Value v;
            if (state) {
                v.isInt = true;
                v.i = *state;
            }
            return v;
        }
        size_t start = i_;
        std::string n = name();
        // A reserved word in term position, as in "AND = 1", is a syntax error.
        for (const char *word : {"NOT", "AND", "OR", "XOR", "EQV", "IMP"})
            if (::strcasecmp(n.c_str(), word) == 0) {
                i_ = start;
                throw SyntaxError{};
            }
        return fromText(context_.property ? context_.property(n) : std::string());
    }

    // These are references, so the text and the context must outlive the Parser.
    const std::string &s_;
    const ConditionContext &context_;
    size_t i_ = 0;
    int depth_ = 0;
};

} // namespace

MSICONDITION evaluateCondition(const std::string &text, const ConditionContext &context) {
    Parser parser(text, context);
    // Blank or all-whitespace text gives MSICONDITION_NONE before any parsing.
    if (parser.empty())
        return MSICONDITION_NONE;
    try {
        return parser.run() ? MSICONDITION_TRUE : MSICONDITION_FALSE;
    } catch (const SyntaxError &) {
        return MSICONDITION_ERROR;
    }
}

} // namespace qkmsi
