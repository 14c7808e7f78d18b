// The SQL scanner and the small parser actions that the grammar calls: query text into tokens
// (keywords, names, host variables, numbers, strings, operators, comments), the syntax-error
// hook, tables added to a block, and select items.
#include "al_alloc.h"
#include "qp_int.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char *const kModule = "QC_DBV";

// Pairs a lowercase keyword spelling with the parser token returned for it. The spellings are all
// lowercase because name_token lowercases a word before looking it up.
struct Keyword {
    const char *text;
    int token;
};

// Dotted spellings such as "date.to.num" can match because name_char accepts '.', so the whole
// dotted run is scanned as one word and looked up as a whole.
const Keyword kKeywords[] = {
    {"select", 272},   {"from", 273},       {"where", 274},    {"group", 275},       {"by", 276},
    {"having", 277},   {"order", 278},      {"asc", 279},      {"desc", 280},        {"or", 262},
    {"and", 263},      {"not", 264},        {"between", 283},  {"inrange", 284},     {"like", 285},
    {"in", 286},       {"exists", 287},     {"referred", 296}, {"refers", 297},      {"to", 298},
    {"path", 299},     {"unref", 300},      {"skip", 301},     {"clear", 302},       {"error", 303},
    {"setunref", 304}, {"clearunref", 305}, {"date.num", 306}, {"date.to.num", 307}, {"date", 308},
    {"empty", 309},    {"count", 316},      {"max", 317},      {"min", 318},         {"avg", 319},
    {"sum", 320},      {"for", 321},        {"update", 322},   {"using", 323},       {"as", 328},
    {"prepared", 329}, {"set", 330},        {"with", 331},     {"rows", 332},        {"retry", 333},
    {"repeat", 334},   {"last", 335},       {"row", 336},
};

// The keyword table is a fixed array of 53 chained buckets; hash reduces every word to an index in
// 0..52.
constexpr int kBuckets = 53;
std::vector<const Keyword *> g_table[kBuckets];
bool g_table_made = false;

// Polynomial hash over the bytes with unsigned wrap-around, taken modulo kBuckets. Example: "by"
// gives 98*31+121 = 3159, and 3159 % 53 = 32, so "by" lives in bucket 32.
int hash(const char *s) {
    unsigned h = 0;
    for (; *s; s++)
        h = h * 31 + static_cast<unsigned char>(*s);
    return static_cast<int>(h % kBuckets);
}

// Builds the buckets only once, guarded by g_table_made. Both qp_scan_begin and qp_parse_text call
// it, so whichever runs first fills the table. The stored pointers point into the static kKeywords
// array, so they stay valid for the whole program.
void make_table() {
    if (g_table_made)
        return;
    g_table_made = true;
    for (const Keyword &k : kKeywords)
        g_table[hash(k.text)].push_back(&k);
}

// Returns the keyword's token, or 0 when the word is not a keyword; no entry has token 0, so 0 is
// free to mean "not found". If make_table has not run, every bucket is empty and every word scans
// as a name.
int keyword(const char *text) {
    for (const Keyword *k : g_table[hash(text)])
        if (strcmp(k->text, text) == 0)
            return k->token;
    return 0;
}

// Scanner state.
const char *g_input = "";
// The last token returned: 0 means end of input and -1 means no token has been scanned yet.
// qp_syntax_error reads it to tell an early end from a wrong token.
int g_token = 0;
// Text of the last token, held in the token group; qp_token_text hands it out and syntax errors
// quote it.
const char *g_text = "";
// Memory group for token texts. It is created on the first keep and reset at the end of
// qp_parse_text, so token texts last for one parse only.
int g_token_group = 0;

// Copies a token's text into the token group. If the copy fails, the empty literal is returned, so
// g_text is never null.
const char *keep(const std::string &s) {
    if (!g_token_group)
        g_token_group = mem_group_new(0, 10240);
    char *p = mem_strdup(s.c_str(), MEM_BY_NUMBER, mem_group_arg(g_token_group));
    return p ? p : "";
}

// A name may not begin with a digit, '$' or '.', but name_char lets those follow the first
// character.
bool name_start(unsigned char c) { return isalpha(c) || c == '_'; }
bool name_char(unsigned char c) { return isalnum(c) || c == '_' || c == '$' || c == '.'; }

// Collects name characters, lowercased, from g_input. A '.' directly followed by '*' ends the name
// with ".*" included, so "T1.*" becomes "t1.*" and returns QT_NAME_STAR; a '*' can only end the
// text this way. For host variables the text already starts with ':', so no keyword can match and
// a host variable is never a keyword.
int name_token(std::string &text, bool hostvar) {
    const char *p = g_input;
    while (name_char(static_cast<unsigned char>(*p))) {
        if (*p == '.' && p[1] == '*') {
            text += ".*";
            p += 2;
            break;
        }
        text += static_cast<char>(tolower(static_cast<unsigned char>(*p)));
        p++;
    }
    g_input = p;
    if (int k = keyword(text.c_str()))
        return k;
    if (hostvar)
        return QT_HOSTVAR;
    if (!text.empty() && text.back() == '*')
        return QT_NAME_STAR;
    return QT_NAME;
}

// For a host variable (":12") only digits are taken, so ':' plus digits never has a fraction or an
// exponent. Otherwise "42" gives QT_INTEGER, while "3.", "1.5" and "1.5e10" give QT_FLOAT. No sign
// is taken, because a leading '-' scans as QT_MINUS.
int number_token(std::string &text, bool hostvar) {
    const char *p = g_input;
    bool fraction = false;
    while (isdigit(static_cast<unsigned char>(*p)))
        text += *p++;
    if (*p == '.' && !hostvar) {
        fraction = true;
        text += *p++;
        while (isdigit(static_cast<unsigned char>(*p)))
            text += *p++;
    }
    if ((*p == 'e' || *p == 'E') && !hostvar) {
        fraction = true;
        text += *p++;
        if (*p == '+' || *p == '-')
            text += *p++;
        // Counts the exponent digits: "1e99" passes, and "1e100" reports the error when its third
        // digit is reached.
        int digits = 0;
        while (isdigit(static_cast<unsigned char>(*p))) {
            if (++digits == 3)
                qp_error("Exponent too large");
            text += *p++;
        }
        if (digits == 0)
            qp_error("Digit(s) expected in exponent");
    }
    g_input = p;
    if (hostvar)
        return QT_HOSTVAR;
    return fraction ? QT_FLOAT : QT_INTEGER;
}

// The opening character (' or ") is the quote, and the text is kept without quotes. A doubled
// quote stands for one literal quote, so 'it''s' gives it's. Newlines inside the string advance
// qp_scan_line. An unterminated string is reported and still returned as QT_STRING, with g_input
// left on the terminating NUL.
int string_token(std::string &text) {
    char quote = *g_input++;
    for (;;) {
        if (!*g_input) {
            qp_error("Expected %c at end of string", quote);
            break;
        }
        if (*g_input == quote) {
            if (g_input[1] == quote) {
                text += quote;
                g_input += 2;
                continue;
            }
            g_input++;
            break;
        }
        if (*g_input == '\n')
            qp_scan_line++;
        text += *g_input++;
    }
    return QT_STRING;
}

// A character that is reported or dropped gives no token: the scanner goes on after it.
constexpr int kScanAgain = -2;

// Skips blanks and comments, then returns one token with its text, or kScanAgain when a character
// is reported or dropped. A newline directly followed by '^' consumes the '^' and does not advance
// qp_scan_line. A '|' starts a comment that runs to the end of the line, and the newline itself is
// left for the next pass so that it is counted.
int scan_step(std::string &text) {
    for (;;) {
        char c = *g_input;
        if (c == ' ' || c == '\t' || c == '\r') {
            g_input++;
        } else if (c == '\n') {
            g_input++;
            if (*g_input == '^')
                g_input++;
            else
                qp_scan_line++;
        } else if (c == '|') {
            while (*g_input && *g_input != '\n')
                g_input++;
        } else {
            break;
        }
    }
    unsigned char c = static_cast<unsigned char>(*g_input);
    if (!c) {
        // Only for tracing; qp_syntax_error tests g_token == 0 and does not quote this text.
        text = "END-OF-FILE";
        return 0;
    }
    // A ':' must be followed by a letter, '_' or digit; the token text keeps the colon, as in
    // ":cust". A lone ':' is reported and skipped.
    if (c == ':') {
        unsigned char n = static_cast<unsigned char>(g_input[1]);
        if (name_start(n) || isdigit(n)) {
            g_input++;
            text = ":";
            return isdigit(n) ? number_token(text, true) : name_token(text, true);
        }
        g_input++;
        qp_error("Host variable expected after ':'");
        text.clear();
        return kScanAgain;
    }
    if (name_start(c))
        return name_token(text, false);
    if (isdigit(c))
        return number_token(text, false);
    if (c == '\'' || c == '"')
        return string_token(text);
    // c is consumed here, and n is the character after it; two() consumes n as well and sets the
    // two-character text.
    g_input++;
    char n = *g_input;
    auto two = [&](const char *t, int token) {
        g_input++;
        text = t;
        return token;
    };
    text = std::string(1, static_cast<char>(c));
    switch (c) {
    case '<':
        if (n == '=')
            return two("<=", 294);
        if (n == '>')
            return two("<>", QT_NE);
        return 292;
    case '>':
        return n == '=' ? two(">=", 290) : 288;
    case '!':
        if (n == '=')
            return two("!=", QT_NE);
        qp_error("Syntax error: '%c' not expected", '!');
        text.clear();
        return kScanAgain;
    // Worked case for "#<=": c is '#' and n is '<'. The increment moves past '<' onto '=', and
    // two() consumes the '='. For "#<x" the text becomes "#<" and 'x' is left for the next token.
    case '#':
        if (n == '<') {
            g_input++;
            if (*g_input == '=')
                return two("#<=", 295);
            text = "#<";
            return 293;
        }
        if (n == '>') {
            g_input++;
            if (*g_input == '=')
                return two("#>=", 291);
            text = "#>";
            return 289;
        }
        text.clear(); // "#" before anything else is dropped
        return kScanAgain;
    case '=':
        return QT_EQ;
    case '+':
        return QT_PLUS;
    case '-':
        return QT_MINUS;
    case '*':
        return QT_STAR;
    case '/':
        return QT_SLASH;
    case '\\':
        return QT_BSLASH;
    case '&':
        return QT_AMP;
    case '(':
        return QT_LPAREN;
    case ')':
        return QT_RPAREN;
    case '{':
        return QT_LBRACE;
    case '}':
        return QT_RBRACE;
    case '[':
        return 324;
    case ']':
        return 325;
    case ',':
        return 326;
    case ';':
        return 327;
    default: {
        // Any other character is a name of one character.
        text = std::string(1, static_cast<char>(tolower(c)));
        int k = keyword(text.c_str());
        return k ? k : QT_NAME;
    }
    }
}

// Tokens in a loop, so that a long run of dropped characters cannot exhaust the stack.
int scan_one(std::string &text) {
    int token;
    // Each pass consumes at least one character, so the loop ends at the latest on the NUL, which
    // returns 0.
    while ((token = scan_step(text)) == kScanAgain) {
    }
    return token;
}

} // namespace

// The grammar's token function. It keeps the token number and a copy of its text in the scanner
// state, so error messages and qp_token_text can refer to the last token.
int qp_scan() {
    std::string text;
    g_token = scan_one(text);
    g_text = keep(text);
    if (qp_tracing(TT_TOKENS))
        fprintf(stderr, "%4d -- %s\n", g_token, g_text);
    return g_token;
}

// The pointer stays usable only until qp_parse_text resets the token group.
const char *qp_token_text() { return g_text; }

// Sets up the scanner for standalone qp_scan calls. A null text is read as empty input, so the
// first token is 0.
void qp_scan_begin(const char *text) {
    make_table();
    g_input = text ? text : "";
    g_token = -1;
    g_text = "";
    qp_scan_line = 1;
}

// Runs one full parse: keyword table, codes, scanner state and negation are set up before
// qpc_parse pulls tokens through qp_scan. Afterwards the line number returns to 0, and g_text is
// set to "" before the group reset, so it never points into reset memory.
int qp_parse_text(const char *text) {
    make_table();
    qp_init_codes();
    g_input = text ? text : "";
    g_token = -1;
    g_text = "";
    qp_scan_line = 1;
    qp_negation = 0;
    if (!Qpc_top)
        qp_error("Global var Qpc_top not set");
    int result = qpc_parse();
    qp_scan_line = 0;
    g_text = "";
    if (g_token_group)
        mem_group_reset(g_token_group);
    return result;
}

// The message passed in is ignored. It sets error number 302, then reports either an early end of
// the query (g_token 0) or the text of the token that did not fit.
void qp_syntax_error(const char *) {
    qp_set_errno(302);
    if (g_token == 0)
        qp_error("End of Query not expected");
    else
        qp_error("Syntax error: '%s' not expected", g_text);
}

// Mode bits: 1 looks up an existing table by alias (or by the DD name if there is no alias), 2
// allows a new table, 4 reports an unknown DD table, and 8 marks the table for update, which is
// forced when the block is FOR UPDATE. Mode 1 alone only finds; mode 3 finds or adds. A new table
// is prepended, so select->tables runs in reverse order of addition.
QpTable *qp_add_table(QpSelect *select, const char *dd_name, const char *alias, int mode, int mark) {
    if (!select || !dd_name)
        return nullptr;
    if (select->flags & QPS_FOR_UPDATE)
        mode |= 8;
    const char *name = alias ? alias : dd_name;
    if (mode & 1) {
        for (QpTable *t = select->tables; t; t = t->next) {
            if (strcmp(t->name, name) == 0) {
                if (mode & 8)
                    t->flags |= QPT_FOR_UPDATE;
                return t;
            }
        }
    }
    if (!(mode & 2))
        return nullptr;
    dd_table *dd = srdd(dd_name);
    if (!dd) {
        if (mode & 4)
            qp_error("Unknown table '%s'", dd_name);
        return nullptr;
    }
    auto *t = qp_new<QpTable>();
    if (!t)
        return nullptr;
    t->select = select;
    t->dd = dd;
    // The DD name is shared when there is no alias or the alias equals it; only a different alias
    // is copied.
    t->name = strcmp(name, dd->name) != 0 ? qp_strdup(name) : dd->name;
    t->flags = static_cast<uint32_t>(mark);
    if (mode & 8)
        t->flags |= QPT_FOR_UPDATE;
    t->next = select->tables;
    select->tables = t;
    if (qp_tracing(TT_PARSE))
        fprintf(stderr, "Table added: '%s' (DD '%s')\n", t->name, dd->name);
    return t;
}

// The value is stored as the item's flags; the name is copied when one is given.
QpSelItem *qp_new_item(const char *name, int value) {
    auto *item = qp_new<QpSelItem>();
    if (!item)
        return nullptr;
    item->flags = static_cast<uint32_t>(value);
    item->name = name ? qp_strdup(name) : nullptr;
    return item;
}

// Walks to the end of the list so that items keep their order. extern_name is set only when text
// is given.
void qp_append_item(QpSelItem **list, QpSelItem *item, const char *text) {
    if (!item)
        return;
    while (*list)
        list = &(*list)->next;
    *list = item;
    if (text)
        item->extern_name = qp_strdup(text);
}

// After this, qp_scan sees empty input and returns 0. The token group and the line number are left
// as they are.
void qp_parser_reset() {
    g_input = "";
    g_token = 0;
    g_text = "";
    (void)kModule;
}
