// Domain expressions: the compiler into a token array and the evaluator, a precedence parser that
// reads the tokens again at every evaluation and computes the value as it goes.
#include "yy_exp.h"

#include "al_date.h"
#include "al_number.h"
#include "al_pos.h"
#include "al_tss.h"
#include "al_user.h"
#include "qkwin/numtext.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

namespace {

// Token codes: values below 257 are single characters that stand for themselves, and 0 ends the
// token array. K_VAL through K_SQRT run without gaps, and so do T_EQ through T_GT. function_name,
// compare and the range test in primary index these runs directly, so new codes must not be
// inserted inside either run.
enum Code {
    T_END = 0,
    T_STRING = 257,
    T_NAME = 258,
    T_LONG = 259,
    T_DOUBLE = 260,
    T_REGEX = 261,
    T_DOLLAR = 262,
    T_TRUE = 263,
    T_FALSE = 264,
    T_ASSIGN = 265,
    K_VAL = 267,
    K_ABS,
    K_ACOS,
    K_AND,
    K_ASC,
    K_ASIN,
    K_ATAN,
    K_CHR,
    K_COS,
    K_COSH,
    K_DATE,
    K_EDIT,
    K_EXP,
    K_IN,
    K_INT,
    K_LEN,
    K_LOG,
    K_LOG10,
    K_MAX,
    K_MIN,
    K_NOT,
    K_OR,
    K_PI,
    K_POS,
    K_POW,
    K_ROUND,
    K_RPOS,
    K_STR,
    K_STRIP,
    K_TAN,
    K_TANH,
    K_TIME,
    K_SIN,
    K_SINH,
    K_SQRT, // 301
    T_COMMA = 302,
    T_LPAR,
    T_RPAR,
    T_LBRACK,
    T_RBRACK,
    T_SEMI,
    K_FMIN = 308,
    K_FMAX,
    T_QUEST = 310,
    T_COLON,
    T_EQ = 312,
    T_NE,
    T_LE,
    T_GE,
    T_LT,
    T_GT,
    T_PLUS = 318,
    T_MINUS,
    T_AMP,
    T_MUL,
    T_DIV,
    T_MOD,
    T_POW,
};

// Maps a lowercase keyword spelling to its token code. The table below must stay sorted by strcmp
// order for the halving search to work.
struct Keyword {
    const char *name;
    int code;
};
// Sorted by name: searched by halving.
constexpr Keyword kKeywords[] = {
    {"abs", K_ABS},   {"acos", K_ACOS}, {"and", K_AND},     {"asc", K_ASC},     {"asin", K_ASIN},
    {"atan", K_ATAN}, {"chr", K_CHR},   {"cos", K_COS},     {"cosh", K_COSH},   {"date", K_DATE},
    {"edit", K_EDIT}, {"exp", K_EXP},   {"false", T_FALSE}, {"fmax", K_FMAX},   {"fmin", K_FMIN},
    {"in", K_IN},     {"int", K_INT},   {"len", K_LEN},     {"log", K_LOG},     {"log10", K_LOG10},
    {"max", K_MAX},   {"min", K_MIN},   {"not", K_NOT},     {"or", K_OR},       {"pi", K_PI},
    {"pos", K_POS},   {"pow", K_POW},   {"round", K_ROUND}, {"rpos", K_RPOS},   {"sin", K_SIN},
    {"sinh", K_SINH}, {"sqrt", K_SQRT}, {"str", K_STR},     {"strip", K_STRIP}, {"tan", K_TAN},
    {"tanh", K_TANH}, {"time", K_TIME}, {"true", T_TRUE},   {"val", K_VAL},
};

// The comparator is true while a table entry sorts before the name, so lower_bound stops at the
// first entry not less than it. Only an exact match counts: "log10" finds its own entry, "lo"
// stops at "log" and gives 0. The caller lowercases the name first.
int keyword(const std::string &name) {
    auto it = std::lower_bound(std::begin(kKeywords), std::end(kKeywords), name,
                               [](const Keyword &k, const std::string &n) { return n.compare(k.name) > 0; });
    return it != std::end(kKeywords) && name == it->name ? it->code : 0;
}

// Bytes offered to yy_re_compile for one compiled pattern.
constexpr int kPatternBuffer = 1024;

// A token while compiling: its saved bytes (text with its zero, or a compiled pattern).
struct Lexeme {
    // code is the token code, l is used only by T_LONG and d only by T_DOUBLE. saved holds the
    // zero-ended bytes of a string or name, or the compiled pattern of a T_REGEX.
    int code = 0;
    long l = 0;
    double d = 0;
    std::vector<char> saved;
};

// Letters, underscore, code points 192 to 255 except 215 and 247, and every code point above 255
// can start a name.
bool ident_start(uint32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           (c >= 192 && c <= 255 && c != 215 && c != 247) || c > 255;
}
// Digits, '.' and '$' may follow the first character, so "a.b$1" scans as a single name.
bool ident_char(uint32_t c) { return ident_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '$'; }
bool digit(uint32_t c) { return c >= '0' && c <= '9'; }

// Turns code points back into bytes with room for four bytes per code point. The result always
// ends in one zero byte, so an empty input gives just that zero.
std::vector<char> pack(const std::vector<uint32_t> &codes) {
    std::vector<char> out(codes.size() * 4 + 1);
    int n = codes.empty() ? 0
                          : tss_from_codes(out.data(), codes.data(), static_cast<int>(codes.size()),
                                           static_cast<int>(out.size()));
    out.resize(static_cast<size_t>(n));
    out.push_back(0);
    return out;
}

// Reads the tokens of an expression; false after an overflow (reported).
bool scan(const std::vector<uint32_t> &c, std::vector<Lexeme> &out) {
    // Each character is read once, left to right, and each token is checked against two limits.
    // The token count may not exceed the character count, and the saved bytes may not exceed 8
    // bytes per character plus 8.
    size_t n = c.size(), i = 0;
    size_t save_room = 8 * n + 8, saved = 0;
    // Appends a token after checking both limits. The first overflow is reported and stops the
    // scan.
    auto add = [&](Lexeme lx) {
        if (out.size() + 1 > n + 1) {
            yy_message("Overflow of expression compilation token buffer");
            return false;
        }
        saved += lx.saved.size();
        if (saved > save_room) {
            yy_message("Overflow of expression compilation save buffer");
            return false;
        }
        out.push_back(std::move(lx));
        return true;
    };
    while (i < n) {
        uint32_t ch = c[i];
        // Only spaces and tabs separate tokens. Any other blank, such as a newline, falls through
        // to the single-character case.
        if (ch == ' ' || ch == '\t') {
            ++i;
            continue;
        }
        Lexeme lx;
        // A doubled quote inside a string gives one quote character, so "a""b" reads as a"b. A
        // string with no closing quote runs to the end of the input.
        if (ch == '"') {
            std::vector<uint32_t> text;
            for (++i; i < n; ++i) {
                if (c[i] == '"') {
                    if (i + 1 < n && c[i + 1] == '"') {
                        text.push_back('"');
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                text.push_back(c[i]);
            }
            lx.code = T_STRING;
            lx.saved = pack(text);
            // A string right after 'in' or after another pattern is compiled as a pattern, so x in
            // "a" "b" makes two patterns. If compiling fails, the token stays T_STRING, and the
            // evaluator then rejects it after 'in' with a syntax error.
            int prev = out.empty() ? 0 : out.back().code;
            if (prev == K_IN || prev == T_REGEX) {
                std::vector<char> code(kPatternBuffer, 0);
                int len = yy_re_compile(lx.saved.data(), code.data(), code.data() + code.size(), 0);
                if (len > 0) {
                    code.resize(static_cast<size_t>(len));
                    lx.code = T_REGEX;
                    lx.saved = std::move(code);
                }
            }
        } else if (digit(ch)) {
            // A fraction is read only when '.' is followed by a digit, and an exponent only after
            // a fraction. So "12.5e3" gives the double 12500. "12e3" gives the long 12 followed by
            // the name "e3", and "3." gives 3 followed by the character token '.'.
            size_t start = i;
            while (i < n && digit(c[i]))
                ++i;
            bool real = false;
            if (i + 1 < n && c[i] == '.' && digit(c[i + 1])) {
                real = true;
                for (++i; i < n && digit(c[i]);)
                    ++i;
                if (i < n && (c[i] == 'e' || c[i] == 'E')) {
                    size_t j = i + 1;
                    if (j < n && (c[j] == '+' || c[j] == '-'))
                        ++j;
                    if (j < n && digit(c[j])) {
                        for (i = j; i < n && digit(c[i]);)
                            ++i;
                    }
                }
            }
            std::string text;
            for (size_t k = start; k < i; ++k)
                text += static_cast<char>(c[k]);
            double d = qk::strtodC(text.c_str());
            // Whole numbers up to 2147483647 become T_LONG; larger ones, such as 3000000000,
            // become T_DOUBLE.
            if (!real && d <= 2147483647.0) {
                lx.code = T_LONG;
                lx.l = std::strtol(text.c_str(), nullptr, 10);
            } else {
                lx.code = T_DOUBLE;
                lx.d = d;
            }
        } else if (ident_start(ch)) {
            // Names are lowercased, so keywords match in any case. A keyword keeps no saved bytes;
            // any other name keeps its lowercased text for the callbacks.
            std::vector<uint32_t> name;
            while (i < n && ident_char(c[i]))
                name.push_back(tss_char_tolower(c[i++]));
            lx.saved = pack(name);
            lx.code = keyword(std::string(lx.saved.data()));
            if (lx.code == 0)
                lx.code = T_NAME;
            else
                lx.saved.clear();
        } else {
            // Two-character operators are tried first. "<>" and "><" both mean not-equal, "<=" and
            // "=<" both mean less-or-equal, and ":=" is assignment. A lone '$' sets neither code,
            // so it becomes the character token '$'.
            uint32_t nx = i + 1 < n ? c[i + 1] : 0;
            int two = 0, one = 0;
            switch (ch) {
            case '$':
                two = nx == '$' ? T_DOLLAR : 0;
                break;
            case ':':
                two = nx == '=' ? T_ASSIGN : 0;
                one = T_COLON;
                break;
            case '<':
                two = nx == '>' ? T_NE : nx == '=' ? T_LE : 0;
                one = T_LT;
                break;
            case '>':
                two = nx == '<' ? T_NE : nx == '=' ? T_GE : 0;
                one = T_GT;
                break;
            case '=':
                two = nx == '<' ? T_LE : nx == '>' ? T_GE : 0;
                one = T_EQ;
                break;
            case ',':
                one = T_COMMA;
                break;
            case '(':
                one = T_LPAR;
                break;
            case ')':
                one = T_RPAR;
                break;
            case '[':
                one = T_LBRACK;
                break;
            case ']':
                one = T_RBRACK;
                break;
            case ';':
                one = T_SEMI;
                break;
            case '?':
                one = T_QUEST;
                break;
            case '+':
                one = T_PLUS;
                break;
            case '-':
                one = T_MINUS;
                break;
            case '&':
                one = T_AMP;
                break;
            case '*':
                one = T_MUL;
                break;
            case '/':
                one = T_DIV;
                break;
            case '\\':
                one = T_MOD;
                break;
            case '^':
                one = T_POW;
                break;
            default:
                break;
            }
            if (two) {
                lx.code = two;
                i += 2;
            } else {
                // Any other character stands for itself (a syntax error when evaluated).
                lx.code = one ? one : static_cast<int>(ch > 0xffff ? 0xffff : ch);
                // Code points above 0xffff were clipped to 0xffff just above, so they cannot
                // collide with real token codes beyond that value.
                ++i;
            }
        }
        if (!add(std::move(lx)))
            return false;
    }
    return true;
}

// ---- Evaluation ----

struct SyntaxError {};

// type is YY_LONG, YY_DOUBLE or YY_STRING, and only the matching field l, d or s holds the value.
struct Value {
    int type = YY_LONG;
    long l = 0;
    double d = 0;
    std::string s;
};

Value make_long(long v) {
    Value r;
    r.l = v;
    return r;
}
Value make_double(double v) {
    Value r;
    r.type = YY_DOUBLE;
    r.d = v;
    return r;
}

bool number(const Value &v) { return v.type == YY_LONG || v.type == YY_DOUBLE; }
double as_double(const Value &v) { return v.type == YY_LONG ? static_cast<double>(v.l) : v.d; }

// A decimal text as a wide number (saturated at the 64-bit bounds), and as a 32-bit one.
long long text_to_wide(const char *s) { return std::strtoll(s, nullptr, 10); }
// The 64-bit reading is clamped to the 32-bit range. "5000000000" gives 2147483647, and text with
// no leading digits gives 0.
long text_to_long(const char *s) {
    return static_cast<long>(std::clamp<long long>(text_to_wide(s), INT32_MIN, INT32_MAX));
}

bool fits(double d) { return !std::isnan(d) && d > -2147483649.0 && d < 2147483648.0; }

// Set by yy_exp_set_callbacks. While it is null, every name, assignment, fmin and fmax raises a
// syntax error.
const yy_callbacks *g_callbacks = nullptr;
// Result of the latest yy_exp_run. g_last_text owns the bytes that g_last.s points to when that
// result is a string.
yy_value g_last = {YY_LONG, nullptr, 0, 0};
std::string g_last_text;

// Evaluates a compiled token array by recursive descent, with precedence climbing for binary
// operators. t_ is the cursor. type_ and value_ describe what $$ yields. depth_ bounds recursion
// and work_ bounds the string bytes made in one run. Every syntax failure is thrown as SyntaxError
// and caught in yy_exp_run.
class Evaluator {
  public:
    Evaluator(const yy_token *tokens, int type, long value) : t_(tokens), type_(type), value_(value) {}

    // Tokens left over after the list, as in "1 2", make a syntax error.
    Value run() {
        Value v = list();
        if (t_->code != T_END)
            throw SyntaxError{};
        return v;
    }

  private:
    const yy_token *t_;
    int type_;
    long value_;
    int depth_ = 0;
    size_t work_ = 0;

    // Counts nesting for as long as one call frame lives. The destructor also runs while an
    // exception unwinds, so depth_ stays balanced. Going past YY_MAX_NESTING throws.
    struct Nest {
        explicit Nest(int &d) : d_(d) {
            if (++d_ > YY_MAX_NESTING)
                throw SyntaxError{};
        }
        ~Nest() { --d_; }
        int &d_;
    };

    int peek() const { return t_->code; }
    const yy_token &take() { return *t_++; }
    void expect(int code) {
        if (t_->code != code)
            throw SyntaxError{};
        ++t_;
    }

    // Every string value charges its length plus one against YY_WORK_SIZE. Nothing is refunded
    // during a run, so the limit covers all strings made in the whole evaluation.
    Value text(std::string s) {
        work_ += s.size() + 1;
        if (work_ > YY_WORK_SIZE)
            throw SyntaxError{};
        Value r;
        r.type = YY_STRING;
        r.s = std::move(s);
        return r;
    }

    // Reports the mismatch but does not stop evaluation: the operation yields long 0 and the
    // surrounding expression continues.
    static Value incompatible(const char *op) {
        yy_message("Incompatible types in expression with operator '%s'", op);
        return make_long(0);
    }
    static Value overflow(const char *op) {
        yy_message("Overflow in expression with operator '%s'", op);
        return make_long(0);
    }
    // Wide enough that no operation on two longs (the value under test may be
    // any long) overflows before the 32-bit check.
    static Value checked(__int128 v, const char *op) {
        // Example: 2000000000 + 2000000000 gives 4000000000, which is above INT32_MAX, so the
        // message is printed and the result is long 0.
        return v < INT32_MIN || v > INT32_MAX ? overflow(op) : make_long(static_cast<long>(v));
    }

    // Comma-separated statements are evaluated left to right and the value of the last one is
    // kept. Earlier ones matter only through assignments, as in "a := 1, a + 1".
    Value list() {
        Value v = statement();
        while (peek() == T_COMMA) {
            take();
            v = statement();
        }
        return v;
    }

    // Skips a name's arguments from tokens p on; returns the token after them.
    static const yy_token *after_arguments(const yy_token *p) {
        // Parentheses are counted so that nested calls are skipped whole. Unbalanced input returns
        // the T_END token.
        if (p->code != T_LPAR)
            return p;
        for (int open = 0; p->code != T_END; ++p) {
            if (p->code == T_LPAR)
                ++open;
            else if (p->code == T_RPAR && --open == 0)
                return p + 1;
        }
        return p;
    }

    Value statement() {
        // An assignment is recognised by looking ahead past the name's optional argument list for
        // ":=", as in "x(1,2) := 5". Anything else is parsed as an ordinary expression.
        if (peek() == T_NAME && after_arguments(t_ + 1)->code == T_ASSIGN) {
            yy_name name = name_arguments();
            expect(T_ASSIGN);
            Value v = expression();
            // out.s points into v.s, so the callback must be called while v is still alive, as it
            // is here.
            yy_value out = export_value(v);
            // A missing callback or a non-zero return from it is treated as a syntax error.
            if (!g_callbacks || !g_callbacks->assign || g_callbacks->assign(&out, &name) != 0)
                throw SyntaxError{};
            return v;
        }
        return expression();
    }

    yy_value export_value(const Value &v) {
        yy_value out{v.type, v.type == YY_STRING ? v.s.c_str() : nullptr, v.l, v.d};
        return out;
    }

    // String results from a callback are copied through text(), so they count against the work
    // limit. A null string becomes empty text.
    Value import_value(const yy_value &v) {
        switch (v.type) {
        case YY_LONG:
            return make_long(v.l);
        case YY_DOUBLE:
            return make_double(v.d);
        case YY_STRING:
            return text(v.s ? v.s : "");
        default:
            throw SyntaxError{};
        }
    }

    // Doubles outside the 32-bit range, and NaN, become 0. Strings are read as decimal and
    // clamped.
    long to_long(const Value &v) {
        if (v.type == YY_LONG)
            return v.l;
        if (v.type == YY_DOUBLE)
            return fits(v.d) ? static_cast<long>(v.d) : 0;
        return text_to_long(v.s.c_str());
    }

    // Reads the name and up to five arguments, each converted to a long. Commas separate
    // arguments; a semicolon marks the argument after it as the last. So "n(1,2;3)" gives 1, 2, 3,
    // while "n(1;2,3)" fails at the ',' after 2. Empty parentheses "n()" are a syntax error
    // because an expression is required.
    yy_name name_arguments() {
        yy_name name{};
        name.name = take().value.s;
        if (peek() != T_LPAR)
            return name;
        take();
        bool last = false;
        for (;;) {
            Value v = expression();
            if (name.nargs >= 5)
                throw SyntaxError{};
            name.args[name.nargs++] = to_long(v);
            if (last)
                break;
            if (peek() == T_COMMA) {
                take();
            } else if (peek() == T_SEMI) {
                take();
                last = true;
            } else {
                break;
            }
        }
        expect(T_RPAR);
        return name;
    }

    // Conditional expressions nest to the right: "1 ? 2 : 0 ? 4 : 5" gives 2. Both branches are
    // always evaluated, and the condition must be a long; otherwise the message is printed and the
    // result is 0.
    Value expression() {
        Nest nest(depth_);
        Value c = binary(1);
        if (peek() != T_QUEST)
            return c;
        take();
        Value a = expression();
        expect(T_COLON);
        Value b = expression();
        if (c.type != YY_LONG)
            return incompatible(" ? : ");
        return c.l ? a : b;
    }

    // A result of 0 means the token is not a binary operator, which ends the operator loop in
    // binary.
    static int precedence(int code) {
        switch (code) {
        case K_OR:
            return 1;
        case K_AND:
            return 2;
        case T_EQ:
        case T_NE:
        case T_LE:
        case T_GE:
        case T_LT:
        case T_GT:
            return 4;
        case T_PLUS:
        case T_MINUS:
            return 5;
        case T_AMP:
            return 6;
        case T_MUL:
        case T_DIV:
        case T_MOD:
            return 7;
        case T_POW:
            return 8;
        default:
            return 0;
        }
    }

    // The right operand is parsed at one level higher, so operators of equal level group to the
    // left. "8 - 3 - 2" gives 3, and "2 ^ 3 ^ 2" gives (2^3)^2 = 64.
    Value binary(int min) {
        Value lhs = unary();
        for (;;) {
            int op = peek(), p = precedence(op);
            if (p == 0 || p < min)
                return lhs;
            take();
            Value rhs = binary(p + 1);
            lhs = apply(op, lhs, rhs);
            // "1 < 2 < 3" and "a < b = 1" are syntax errors, while "a < b and c" is accepted.
            if (p == 4 && precedence(peek()) == 4) // comparisons do not chain
                throw SyntaxError{};
        }
    }

    // Two longs are combined in 128 bits and then range-checked. If either operand is a double,
    // the result is a double with no range check.
    Value apply(int op, const Value &a, const Value &b) {
        switch (op) {
        case T_PLUS:
        case T_MINUS:
        case T_MUL: {
            const char *name = op == T_PLUS ? "+" : op == T_MINUS ? "-" : "*";
            if (!number(a) || !number(b))
                return incompatible(name);
            if (a.type == YY_LONG && b.type == YY_LONG) {
                __int128 x = a.l, y = b.l;
                return checked(op == T_PLUS ? x + y : op == T_MINUS ? x - y : x * y, name);
            }
            double x = as_double(a), y = as_double(b);
            return make_double(op == T_PLUS ? x + y : op == T_MINUS ? x - y : x * y);
        }
        case T_DIV:
            if (!number(a) || !number(b))
                return incompatible("/");
            // Division always yields a double, so 7 / 2 gives 3.5. A zero divisor gives 0.0
            // without a message.
            return make_double(as_double(b) == 0 ? 0.0 : as_double(a) / as_double(b));
        case T_MOD:
            if (!number(a) || !number(b))
                return incompatible("\\");
            // The test goes through as_double, so a divisor of 0.0 is caught as well as 0.
            if (as_double(b) == 0) {
                yy_message("Remainder by zero in expression: value 0 assumed");
                return make_long(0);
            }
            if (a.type == YY_LONG && b.type == YY_LONG)
                return make_long(b.l == -1 ? 0 : a.l % b.l);
            return make_double(std::fmod(as_double(a), as_double(b)));
        case T_POW:
            if (!number(a) || !number(b))
                return incompatible("^");
            return make_double(std::pow(as_double(a), as_double(b)));
        case T_AMP:
            if (a.type != YY_STRING || b.type != YY_STRING)
                return incompatible("&");
            return text(a.s + b.s);
        case K_OR:
        case K_AND:
            if (a.type != YY_LONG || b.type != YY_LONG)
                return incompatible(op == K_OR ? "or" : "and");
            // Both sides are already evaluated, so nothing is skipped. Any non-zero long counts as
            // true.
            return make_long(op == K_OR ? (a.l || b.l) : (a.l && b.l));
        default:
            return compare(op, a, b);
        }
    }

    Value compare(int op, const Value &a, const Value &b) {
        static const char *const names[] = {"==", "!=", "<=", ">=", "<", ">"};
        // The name is found by offset from T_EQ, which relies on the comparison codes staying in
        // their order. Pairs of longs compare exactly. A pair with any double goes through
        // al_dblcmp with 9e-07. Strings compare bytewise with strcmp.
        const char *name = names[op - T_EQ];
        int c;
        if (number(a) && number(b)) {
            if (a.type == YY_LONG && b.type == YY_LONG)
                c = a.l < b.l ? -1 : a.l > b.l ? 1 : 0;
            else
                c = al_dblcmp(as_double(a), as_double(b), 9e-07);
        } else if (a.type == YY_STRING && b.type == YY_STRING) {
            c = std::strcmp(a.s.c_str(), b.s.c_str());
        } else {
            return incompatible(name);
        }
        bool r = false;
        switch (op) {
        case T_EQ:
            r = c == 0;
            break;
        case T_NE:
            r = c != 0;
            break;
        case T_LE:
            r = c <= 0;
            break;
        case T_GE:
            r = c >= 0;
            break;
        case T_LT:
            r = c < 0;
            break;
        // Only T_GT reaches this point.
        default:
            r = c > 0;
            break;
        }
        return make_long(r ? 1 : 0);
    }

    Value unary() {
        // A sign binds tighter than every binary operator, so "-2 ^ 2" gives (-2)^2 = 4. "not"
        // parses its operand at comparison level, so "not a = 1 and b" means (not (a = 1)) and b.
        Nest nest(depth_);
        switch (peek()) {
        case T_MINUS: {
            take();
            Value v = unary();
            if (!number(v))
                return incompatible("-");
            if (v.type == YY_LONG)
                return checked(-static_cast<__int128>(v.l), "-");
            return make_double(-v.d);
        }
        case T_PLUS: {
            take();
            Value v = unary();
            return number(v) ? v : incompatible("+");
        }
        case K_NOT: {
            take();
            Value v = binary(4);
            if (v.type != YY_LONG)
                return incompatible("not");
            return make_long(v.l ? 0 : 1);
        }
        default:
            break;
        }
        Value v = primary();
        // Several 'in' clauses may follow one operand, and each one tests the result of the
        // previous one.
        while (peek() == K_IN) {
            take();
            if (peek() == T_REGEX)
                v = in_patterns(v);
            else if (peek() == T_LBRACK)
                v = in_ranges(v);
            else
                throw SyntaxError{};
        }
        return v;
    }

    Value in_patterns(const Value &v) {
        // All consecutive patterns are consumed, but only the first match counts. The result packs
        // the 1-based start plus the match length times 65536: "bc" in "abcd" gives 2 + 2*65536 =
        // 131074. No match gives 0.
        long result = 0;
        bool done = v.type != YY_STRING;
        if (done)
            yy_message("Only strings expexted as regular expression");
        while (peek() == T_REGEX) {
            const char *code = take().value.s;
            if (!done && yy_re_match(v.s.c_str(), code)) {
                long at = yy_re_loc1 - v.s.c_str(), len = yy_re_loc2 - yy_re_loc1;
                result = (at + 1) + len * 65536;
                done = true;
            }
        }
        return make_long(result);
    }

    Value in_ranges(const Value &v) {
        // Bounds are inclusive, and a hit in any range gives 1: 5 in [1,3][5,9] gives 1. A
        // non-numeric value or bound prints the message and gives 0, but all the ranges are still
        // consumed.
        bool ok = number(v), hit = false;
        while (peek() == T_LBRACK) {
            take();
            Value a = expression();
            expect(T_COMMA);
            Value b = expression();
            expect(T_RBRACK);
            if (!number(a) || !number(b)) {
                ok = false;
                continue;
            }
            if (ok && !hit) {
                double x = as_double(v);
                hit = as_double(a) <= x && x <= as_double(b);
            }
        }
        if (!ok) {
            yy_message("Only numerics expected in ranges");
            return make_long(0);
        }
        return make_long(hit ? 1 : 0);
    }

    Value argument() {
        expect(T_LPAR);
        Value v = expression();
        expect(T_RPAR);
        return v;
    }
    // Exactly count comma-separated arguments must appear. Any other count is a syntax error.
    void arguments(Value *out, int count) {
        expect(T_LPAR);
        for (int k = 0; k < count; ++k) {
            if (k)
                expect(T_COMMA);
            out[k] = expression();
        }
        expect(T_RPAR);
    }
    // Lets pi, time and date be written with or without "()".
    void empty_parentheses() {
        if (peek() == T_LPAR) {
            take();
            expect(T_RPAR);
        }
    }

    Value dollar() {
        // For YY_LONG, value_ itself is the value. For the other two types it is read as the
        // address of a double or of zero-ended text, and a zero address gives 0.0 or empty text.
        switch (type_) {
        case YY_LONG:
            return make_long(value_);
        case YY_DOUBLE:
            return make_double(value_ ? *reinterpret_cast<const double *>(value_) : 0.0);
        case YY_STRING:
            return text(value_ ? reinterpret_cast<const char *>(value_) : "");
        default:
            yy_message("Illegal use of '$$' in expression: value 0 assumed");
            return make_long(0);
        }
    }

    Value primary() {
        // tok stays valid after take() because only the cursor moves, never the array.
        const yy_token &tok = *t_;
        switch (tok.code) {
        case T_STRING:
            take();
            return text(tok.value.s);
        case T_LONG:
            take();
            return make_long(tok.value.l);
        case T_DOUBLE:
            take();
            return make_double(tok.value.d);
        case T_DOLLAR:
            take();
            return dollar();
        case T_TRUE:
        case T_FALSE:
            take();
            return make_long(tok.code == T_TRUE ? 1 : 0);
        case K_PI:
            take();
            empty_parentheses();
            return make_double(3.141592653589793);
        case T_LPAR:
            return argument();
        case K_TIME: {
            take();
            empty_parentheses();
            time_t now = time(nullptr);
            struct tm tm;
            localtime_r(&now, &tm);
            // Local time as hours times 100 plus minutes, so 14:05 gives 1405.
            return make_long(tm.tm_hour * 100 + tm.tm_min);
        }
        case K_DATE: {
            take();
            // With no argument list or with "()", date gives today. Otherwise three arguments are
            // converted to ints and passed to al_date_to_num in the order given.
            if (peek() != T_LPAR || t_[1].code == T_RPAR) {
                empty_parentheses();
                return make_long(al_today());
            }
            Value a[3];
            arguments(a, 3);
            return make_long(al_date_to_num(static_cast<int>(to_long(a[0])), static_cast<int>(to_long(a[1])),
                                            static_cast<int>(to_long(a[2]))));
        }
        case T_NAME: {
            yy_name name = name_arguments();
            yy_value out{YY_LONG, nullptr, 0, 0};
            if (!g_callbacks || !g_callbacks->value || g_callbacks->value(&out, &name) != 0)
                throw SyntaxError{};
            return import_value(out);
        }
        case K_FMIN:
        case K_FMAX: {
            take();
            expect(T_LPAR);
            // The single argument must be a name reference. The name and its arguments go to the
            // callback instead of being evaluated here.
            if (peek() != T_NAME)
                throw SyntaxError{};
            yy_name name = name_arguments();
            expect(T_RPAR);
            auto fn = g_callbacks ? (tok.code == K_FMIN ? g_callbacks->fmin : g_callbacks->fmax) : nullptr;
            yy_value out{YY_LONG, nullptr, 0, 0};
            if (!fn || fn(&out, &name) != 0)
                throw SyntaxError{};
            return import_value(out);
        }
        case K_POW:
        case K_EDIT:
        case K_MIN:
        case K_MAX:
        case K_POS:
        case K_RPOS: {
            take();
            Value a[2];
            arguments(a, 2);
            return function2(tok.code, a[0], a[1]);
        }
        case K_ROUND: {
            take();
            Value a[3];
            arguments(a, 3);
            // The first argument may be any number; the second and third must be longs.
            if (!number(a[0]) || a[1].type != YY_LONG || a[2].type != YY_LONG)
                return incompatible("round()");
            return make_double(al_round(as_double(a[0]), static_cast<int>(a[1].l), static_cast<int>(a[2].l)));
        }
        default:
            break;
        }
        // The other keywords from K_VAL to K_SQRT that are not operators or special forms take one
        // parenthesised argument and are handled by function1.
        if (tok.code >= K_VAL && tok.code <= K_SQRT && tok.code != K_AND && tok.code != K_OR &&
            tok.code != K_NOT && tok.code != K_IN && tok.code != K_DATE && tok.code != K_TIME &&
            tok.code != K_PI) {
            take();
            return function1(tok.code, argument());
        }
        throw SyntaxError{};
    }

    static const char *function_name(int code) {
        // One entry per code from K_VAL to K_SQRT, 35 in all, in the same order as the
        // enumeration.
        static const char *const names[] = {
            "val()",  "abs()",   "acos()", "and",    "asc()",  "asin()", "atan()", "chr()",   "cos()",
            "cosh()", "date()",  "edit()", "exp()",  "in",     "int()",  "len()",  "log()",   "log10()",
            "max()",  "min()",   "not",    "or",     "pi()",   "pos()",  "pow()",  "round()", "rpos()",
            "str()",  "strip()", "tan()",  "tanh()", "time()", "sin()",  "sinh()", "sqrt()"};
        return names[code - K_VAL];
    }

    Value function1(int code, const Value &v) {
        const char *name = function_name(code);
        switch (code) {
        case K_ABS:
            // The absolute value of a long is taken in 128 bits, so a result above INT32_MAX is
            // reported as an overflow.
            if (v.type == YY_LONG)
                return checked(v.l < 0 ? -static_cast<__int128>(v.l) : v.l, name);
            return v.type == YY_DOUBLE ? make_double(std::fabs(v.d)) : incompatible(name);
        case K_INT:
            // Doubles are truncated toward zero, so int(-2.7) gives -2. A long is returned
            // unchanged.
            if (v.type == YY_DOUBLE)
                return fits(v.d) ? make_long(static_cast<long>(v.d)) : overflow(name);
            if (v.type == YY_STRING) {
                // The text is read as a number first: one beyond 32 bits overflows as a double does.
                long long n = text_to_wide(v.s.c_str());
                // Only the leading digits count: int("12abc") gives 12.
                return n < INT32_MIN || n > INT32_MAX ? overflow(name) : make_long(static_cast<long>(n));
            }
            return v;
        case K_VAL:
            // The result is a double in every case, even for a long argument.
            if (v.type == YY_STRING)
                return make_double(al_atof(v.s.c_str()));
            return make_double(as_double(v));
        case K_STR: {
            char buf[400];
            // Longs and doubles are formatted into text; a string argument is returned unchanged.
            if (v.type == YY_LONG)
                al_ltos(static_cast<int32_t>(v.l), buf);
            else if (v.type == YY_DOUBLE)
                al_dbl_to_text(v.d, buf, 6);
            else
                return v;
            return text(buf);
        }
        case K_LEN:
            return v.type == YY_STRING ? make_long(static_cast<long>(v.s.size())) : incompatible(name);
        case K_STRIP: {
            if (v.type != YY_STRING)
                return incompatible(name);
            std::string s = v.s;
            // Only trailing spaces are removed; leading spaces and other blanks stay.
            while (!s.empty() && s.back() == ' ')
                s.pop_back();
            return text(std::move(s));
        }
        case K_ASC: {
            if (v.type != YY_STRING)
                return incompatible(name);
            // Adds every byte of the text: asc("AB") gives 65 + 66 = 131, and empty text gives 0.
            long long sum = 0;
            for (unsigned char ch : v.s)
                sum += ch;
            return checked(sum, name);
        }
        case K_CHR: {
            if (!number(v))
                return incompatible(name);
            // Doubles are truncated. A value outside the 32-bit range becomes 0, so it yields
            // empty text like any code of zero or below.
            long c = v.type == YY_LONG ? v.l : (fits(v.d) ? static_cast<long>(v.d) : 0);
            if (c <= 0)
                return text("");
            uint32_t code32 = static_cast<uint32_t>(c);
            char buf[8];
            int n = tss_from_codes(buf, &code32, 1, sizeof buf);
            return text(std::string(buf, static_cast<size_t>(n)));
        }
        default:
            break;
        }
        // The mathematical functions: a number in, a double out.
        if (!number(v))
            return incompatible(name);
        double x = as_double(v);
        switch (code) {
        case K_SIN:
            return make_double(std::sin(x));
        case K_COS:
            return make_double(std::cos(x));
        case K_TAN:
            return make_double(std::tan(x));
        case K_SINH:
            return make_double(std::sinh(x));
        case K_COSH:
            return make_double(std::cosh(x));
        case K_TANH:
            return make_double(std::tanh(x));
        case K_ASIN:
            return make_double(std::asin(x));
        case K_ACOS:
            return make_double(std::acos(x));
        case K_ATAN:
            return make_double(std::atan(x));
        case K_EXP:
            return make_double(std::exp(x));
        case K_LOG:
            return make_double(std::log(x));
        case K_LOG10:
            return make_double(std::log10(x));
        case K_SQRT:
            return make_double(std::sqrt(x));
        default:
            throw SyntaxError{};
        }
    }

    Value function2(int code, const Value &a, const Value &b) {
        const char *name = function_name(code);
        switch (code) {
        case K_POW:
            if (!number(a) || !number(b))
                return incompatible("pow"); // the operator's name, not a function's
            return make_double(std::pow(as_double(a), as_double(b)));
        case K_EDIT: {
            // The first argument is the value and the second is the format; a number is turned
            // into text first. The output buffer is one byte longer than the format, and a failed
            // edit is reported, but whatever was written is still returned.
            if (b.type != YY_STRING)
                return incompatible(name);
            char buf[400];
            const char *x = buf;
            if (a.type == YY_LONG)
                al_ltos(static_cast<int32_t>(a.l), buf);
            else if (a.type == YY_DOUBLE)
                al_dbl_to_text(a.d, buf, 16);
            else
                x = a.s.c_str();
            std::string out(b.s.size() + 1, '\0');
            if (!al_edit(x, b.s.c_str(), out.data()))
                yy_message("Overflow: format='%s' value='%s'", b.s.c_str(), x);
            out.resize(std::strlen(out.c_str()));
            return text(std::move(out));
        }
        case K_MIN:
        case K_MAX: {
            int c;
            if (number(a) && number(b)) {
                if (a.type == YY_LONG && b.type == YY_LONG)
                    c = a.l < b.l ? -1 : a.l > b.l ? 1 : 0;
                else
                    c = as_double(a) < as_double(b) ? -1 : as_double(a) > as_double(b) ? 1 : 0;
            } else if (a.type == YY_STRING && b.type == YY_STRING) {
                c = std::strcmp(a.s.c_str(), b.s.c_str());
            } else {
                return incompatible(name);
            }
            // The chosen operand keeps its own type, so max(2, 1.5) gives the long 2. On a tie,
            // min returns the first argument and max returns the second.
            return (code == K_MIN) == (c <= 0) ? a : b;
        }
        default: // pos, rpos
            // Both arguments must be strings; the position comes from al_strpos or al_strrpos.
            if (a.type != YY_STRING || b.type != YY_STRING)
                return incompatible(name);
            return make_long(code == K_POS ? al_strpos(a.s.c_str(), b.s.c_str())
                                           : al_strrpos(a.s.c_str(), b.s.c_str()));
        }
    }
};

} // namespace

void yy_message(const char *format, ...) {
    // Messages longer than the buffer are cut off. Each one is written as a single line to stderr.
    char buf[2049];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    fprintf(stderr, "%s\n", buf);
}

// Only the pointer is kept, so the structure must stay alive for as long as expressions are
// evaluated.
void yy_exp_set_callbacks(const yy_callbacks *callbacks) { g_callbacks = callbacks; }

// Builds one block from alloc that holds the token array, ended by T_END, and after it every
// token's saved bytes. String, name and pattern tokens point into that same block. Empty or
// all-blank input, and a lone literal 0 or 1, return the sentinels without allocating.
void *yy_exp_compile(const char *expression, void *(*alloc)(size_t)) {
    if (!expression || !alloc)
        return YY_EXP_FALSE;
    size_t bytes = std::strlen(expression);
    if (al_debug_level & 8)
        fprintf(stderr, "YY: before compile: expr_len = %d expr = '%s'\n", static_cast<int>(bytes),
                expression);
    // A quick bound on the byte length before converting, so a huge input is rejected without
    // allocating code points for it.
    if (bytes > 4 * static_cast<size_t>(YY_MAX_CHARS)) {
        yy_message("Overflow of expression compilation token buffer");
        return YY_EXP_FALSE;
    }
    std::vector<uint32_t> codes(bytes + 1);
    int n = tss_to_codes(codes.data(), expression, static_cast<int>(bytes), static_cast<int>(codes.size()));
    if (n > YY_MAX_CHARS) {
        yy_message("Overflow of expression compilation token buffer");
        return YY_EXP_FALSE;
    }
    codes.resize(static_cast<size_t>(n));

    std::vector<Lexeme> lexemes;
    if (!scan(codes, lexemes))
        return YY_EXP_FALSE;
    if (al_debug_level & 8)
        fprintf(stderr, "YY: after  compile: nr of tokens %d\n", static_cast<int>(lexemes.size()));
    if (lexemes.empty())
        return YY_EXP_FALSE;
    // "1" gives YY_EXP_TRUE and "0" gives YY_EXP_FALSE; "2" is compiled normally.
    if (lexemes.size() == 1 && lexemes[0].code == T_LONG && (lexemes[0].l == 0 || lexemes[0].l == 1))
        return lexemes[0].l ? YY_EXP_TRUE : YY_EXP_FALSE;

    // The extra token slot holds the T_END terminator.
    size_t token_bytes = (lexemes.size() + 1) * sizeof(yy_token), save_bytes = 0;
    for (const Lexeme &lx : lexemes)
        save_bytes += lx.saved.size();
    char *block = static_cast<char *>(alloc(token_bytes + save_bytes));
    // A failed allocation is reported with the same message that evaluation uses for a syntax
    // error.
    if (!block) {
        yy_message("Syntax error in expression: value 0 assumed");
        return YY_EXP_FALSE;
    }
    auto *tokens = reinterpret_cast<yy_token *>(block);
    char *save = block + token_bytes;
    // Tokens with no payload get l = 0, so no value field is left unset.
    for (size_t k = 0; k < lexemes.size(); ++k) {
        const Lexeme &lx = lexemes[k];
        yy_token &t = tokens[k];
        t.code = lx.code;
        if (lx.code == T_LONG) {
            t.value.l = lx.l;
        } else if (lx.code == T_DOUBLE) {
            t.value.d = lx.d;
        } else if (!lx.saved.empty()) {
            std::memcpy(save, lx.saved.data(), lx.saved.size());
            t.value.s = save;
            save += lx.saved.size();
        } else {
            t.value.l = 0;
        }
    }
    tokens[lexemes.size()].code = T_END;
    tokens[lexemes.size()].value.l = 0;
    return block;
}

long yy_exp_run(void *expr, int type, long value) {
    // The previous result is cleared before anything else, so the sentinels and a null expression
    // also leave a fresh long result.
    g_last = {YY_LONG, nullptr, 0, 0};
    if (!expr || expr == YY_EXP_FALSE)
        return 0;
    if (expr == YY_EXP_TRUE) {
        g_last.l = 1;
        return 1;
    }
    Value v;
    try {
        // Any syntax error, or a failed allocation while evaluating, makes the result long 0 after
        // the message.
        v = Evaluator(static_cast<const yy_token *>(expr), type, value).run();
    } catch (const SyntaxError &) {
        yy_message("Syntax error in expression: value 0 assumed");
        v = make_long(0);
    } catch (const std::bad_alloc &) {
        yy_message("Syntax error in expression: value 0 assumed");
        v = make_long(0);
    }
    g_last.type = v.type;
    switch (v.type) {
    case YY_DOUBLE:
        g_last.d = v.d;
        if (std::isnan(v.d))
            return 0;
        // Truncated toward zero and clamped to the 32-bit range: 3.9 gives 3, 1e12 gives
        // 2147483647 and NaN gives 0. The exact double stays available in g_last.d.
        return static_cast<long>(std::clamp(std::trunc(v.d), -2147483648.0, 2147483647.0));
    case YY_STRING:
        g_last_text = v.s;
        g_last.s = g_last_text.c_str();
        // The text is kept in g_last_text, and the return value reads it as decimal: "42" gives 42
        // and "abc" gives 0.
        return text_to_long(g_last.s);
    default:
        g_last.l = v.l;
        return v.l;
    }
}

// Points at shared state, which the next yy_exp_run overwrites.
const yy_value *yy_exp_last_result() { return &g_last; }
