// The current character set and locale, the built-in ISO Latin 1 tables and the error reporter of
// the character-set layer.
#include "tss_locale.h"

#include "al_alloc.h"
#include "al_init.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

constexpr TSStables make_default_tables() {
    TSStables t{};
    auto pair = [&t](int up, int low) {
        t.upper[low] = static_cast<unsigned char>(up);
        t.upper[up] = static_cast<unsigned char>(up);
        t.lower[up] = static_cast<unsigned char>(low);
        t.lower[low] = static_cast<unsigned char>(low);
    };
    for (int c = 'A'; c <= 'Z'; ++c)
        pair(c, c + 32);
    for (int c = 192; c <= 222; ++c)
        if (c != 215)
            pair(c, c + 32);
    t.upper[223] = t.lower[223] = 223;
    t.upper[255] = t.lower[255] = 255;
    for (const char *s = " \t\r\n\v\f"; *s; ++s)
        t.space[static_cast<unsigned char>(*s)] = 1;
    for (int c = '0'; c <= '9'; ++c)
        t.digit[c] = 1;

    // Sort weights: everything below "A" keeps its code; then the upper-case letters with each
    // accented form right after its base letter, "[" to "`", the lower-case letters likewise, and
    // the remaining characters in code order, with the multiplication and division signs last.
    const char *upper_order[] = {"A\xC0\xC1\xC2\xC3\xC4\xC5\xC6",
                                 "B",
                                 "C\xC7",
                                 "D\xD0",
                                 "E\xC8\xC9\xCA\xCB",
                                 "F",
                                 "G",
                                 "H",
                                 "I\xCC\xCD\xCE\xCF",
                                 "J",
                                 "K",
                                 "L",
                                 "M",
                                 "N\xD1",
                                 "O\xD2\xD3\xD4\xD5\xD6\xD8",
                                 "P",
                                 "Q",
                                 "R",
                                 "S",
                                 "T",
                                 "U\xD9\xDA\xDB\xDC",
                                 "V",
                                 "W",
                                 "X",
                                 "Y\xDD",
                                 "Z\xDE"};
    const char *lower_order[] = {"a\xE0\xE1\xE2\xE3\xE4\xE5\xE6",
                                 "b",
                                 "c\xE7",
                                 "d\xF0",
                                 "e\xE8\xE9\xEA\xEB",
                                 "f",
                                 "g",
                                 "h",
                                 "i\xEC\xED\xEE\xEF",
                                 "j",
                                 "k",
                                 "l",
                                 "m",
                                 "n\xF1",
                                 "o\xF2\xF3\xF4\xF5\xF6\xF8",
                                 "p",
                                 "q",
                                 "r",
                                 "s\xDF",
                                 "t",
                                 "u\xF9\xFA\xFB\xFC",
                                 "v",
                                 "w",
                                 "x",
                                 "y\xFD\xFF",
                                 "z\xFE"};
    bool placed[256] = {};
    int w = 0;
    for (int c = 0; c < 'A'; ++c) {
        t.weight[c] = static_cast<unsigned char>(w++);
        placed[c] = true;
    }
    auto place = [&](const char *s) {
        for (; *s; ++s) {
            auto c = static_cast<unsigned char>(*s);
            t.weight[c] = static_cast<unsigned char>(w++);
            placed[c] = true;
        }
    };
    for (const char *s : upper_order)
        place(s);
    place("[\\]^_`");
    for (const char *s : lower_order)
        place(s);
    placed[215] = placed[247] = true;
    for (int c = 0; c < 256; ++c)
        if (!placed[c]) {
            t.weight[c] = static_cast<unsigned char>(w++);
            placed[c] = true;
        }
    t.weight[215] = static_cast<unsigned char>(w++);
    t.weight[247] = static_cast<unsigned char>(w++);
    return t;
}

constexpr TSSrange kIdentityRange = {0, 255, 0, 255, 0, 255, 1, 0, 0, 0, 0, 0, 0, nullptr, nullptr};
const TSSrange *kIdentityIndex[1] = {&kIdentityRange};
TSScharset g_default_set = {0, "ISO88591", &kIdentityRange, 1, kIdentityIndex, 1};

TSScharset *g_sets[256];
const TSScharset *g_current = &g_default_set;
const char *g_locale_name = "ISO-8859-1";
bool g_identity = true;
TSSerrorhandler g_handler;
int g_last_error;
int g_abort_counter = -1; // -1 until TSSABORT was read, 0 when not armed

const char *const kMessages[54] = {
    "Error 0",
    "Set number 0 is reserved for ISO Latin 1.\n",
    "Illegal character value for set 0 (ISO Latin 1).\n",
    "Bad token: %s.\n",
    "syntax error.\n",
    "Bad escape character: %s.\n",
    "Bad character set specification.\n",
    "%s: Too many sort items.\n",
    "%s: Too many case items.\n",
    "%s: Too many digit items.\n",
    "%s: Too many space items.\n",
    "Bad allocation syntax\n",
    "Bad expression construct\n",
    "Bad header\n",
    "Bad allocation syntax error\n",
    "%d : bad set number; must be between 0 and %d\n",
    "set %d already used by %s\n",
    "Expression error\n",
    "Range 0x%x-0x%x overlaps 0x%x-0x%x (%s)\n",
    "Range 0x%x-0x%x overlaps 0x%x-0x%x after conversion (%s)\n",
    "*** Error at line %d:\n",
    "*** Error in %s:\n",
    "Write error %d\n",
    "Can't open %s\n",
    "Can't open or read %s\n",
    "Can't find TSS characterset '%s' for locale '%s'\n",
    "Can't set NLS locale '%s'\n",
    "Bad line in %s (%s)\n",
    "Can't find locale '%s' in %s\n",
    "Can't convert EXT character 0x%x\n",
    "Can't convert TSS character 0x%x\n",
    "Can't convert intrinsic character 0x%x (set %d)\n",
    "Error in locale '%s'\n",
    "Can't open or read %s\n",
    "Error at line %d of %s\n",
    "Seek error\n",
    "Set number %d referenced in %s not available in %s\n",
    "Bad set number: %d\n",
    "Illegal switch value: %d\n",
    "Partial multibyte character at end of string\n",
    "Incomplete multibyte character\n",
    "Target string (%d) not big enough (source %d)\n",
    "Incomplete multibyte string detected\n",
    "Scanner: %s\n",
    "Can't determine weight of character 0x%x\n",
    "Too many code features (>%d)\n",
    "Bad range\n",
    "Unexpected end of string detected during conversion\n",
    "Invalid internal factor: %d\n",
    "Invalid external factor: %d\n",
    "Characterset '%s' defined but empty (locale = '%s')\n",
    "Couldn't link shared memory\n",
    "IMPLEMENTATION ERROR (%s[%d])\n",
    "Database error %d while opening ttaad110 in company 000\n",
};

void use_default() {
    g_current = &g_default_set;
    g_locale_name = "ISO-8859-1";
    g_identity = true;
}

} // namespace

constinit TSStables tss_tables = make_default_tables();

void tss_set_error_handler(TSSerrorhandler handler) { g_handler = handler; }

int tss_last_error() { return g_last_error; }

void tss_error(const char *function, int severity, int code, ...) {
    if (g_abort_counter < 0) {
        const char *env = getenv("TSSABORT");
        g_abort_counter = env ? std::max(0, atoi(env)) : 0;
    }
    g_last_error = code;
    char message[1024];
    const char *format = code >= 0 && code < 54 ? kMessages[code] : "Error %d\n";
    va_list args;
    va_start(args, code);
    if (code >= 0 && code < 54)
        vsnprintf(message, sizeof message, format, args);
    else
        snprintf(message, sizeof message, format, code);
    va_end(args);

    char text[1400];
    int n = snprintf(text, sizeof text, "(%s) ", g_locale_name ? g_locale_name : "Unknown locale");
    if (function && n >= 0 && n < static_cast<int>(sizeof text))
        n += snprintf(text + n, sizeof text - n, "*** Error in %s:\n", function);
    if (n >= 0 && n < static_cast<int>(sizeof text))
        snprintf(text + n, sizeof text - n, "%s", message);
    if (g_handler) {
        g_handler(severity, text);
    } else {
        if (function)
            fprintf(stderr, "*** Error in %s:\n", function);
        fputs(message, stderr);
        if (severity & 1)
            exit(1);
    }
    if (g_abort_counter > 0 && --g_abort_counter == 0) {
        fprintf(stderr, "%s: tss_error: aborting process...\n", al_progname());
        abort();
    }
}

int tss_register_charset(int number, const char *name, const TSSrange *ranges, int nranges) {
    if (number < 1 || number > 255 || !name || !ranges || nranges < 1 || g_sets[number])
        return -1;
    auto *set = static_cast<TSScharset *>(mem_alloc(sizeof(TSScharset), MEM_PERMANENT | MEM_ZERO, nullptr));
    auto *copy =
        static_cast<TSSrange *>(mem_dup(ranges, nranges * int(sizeof(TSSrange)), MEM_PERMANENT, nullptr));
    auto **index = static_cast<const TSSrange **>(
        mem_alloc(nranges * int(sizeof(TSSrange *)), MEM_PERMANENT | MEM_ZERO, nullptr));
    std::sort(copy, copy + nranges,
              [](const TSSrange &a, const TSSrange &b) { return a.ext_low < b.ext_low; });
    set->single_byte = 1;
    for (int i = 0; i < nranges; ++i) {
        index[i] = &copy[i];
        if (copy[i].width != 1)
            set->single_byte = 0;
    }
    std::sort(index, index + nranges,
              [](const TSSrange *a, const TSSrange *b) { return a->tss_low < b->tss_low; });
    set->number = number;
    set->name = mem_strdup(name, MEM_PERMANENT, nullptr);
    set->ranges = copy;
    set->nranges = nranges;
    set->by_tss = index;
    g_sets[number] = set;
    return 0;
}

int TSSsetlocale(const char *locale, TSSerrorhandler handler) {
    if (handler)
        g_handler = handler;
    if (!locale || strcmp(locale, "ISO88591") == 0 || strcmp(locale, "ISO-8859-1") == 0) {
        use_default();
        return 0;
    }
    for (TSScharset *set : g_sets)
        if (set && strcmp(set->name, locale) == 0) {
            g_current = set;
            g_locale_name = set->name;
            g_identity = false;
            return 0;
        }
    use_default();
    return 0;
}

const TSScharset *tss_charset(int number) {
    if (number == 0)
        return &g_default_set;
    return number > 0 && number < 256 ? g_sets[number] : nullptr;
}

const TSScharset *tss_current_charset() { return g_current; }

int tss_identity_mode() { return g_identity; }

const char *tss_current_locale_name() { return g_locale_name; }

// Domain expressions are compiled by the data dictionary's expression parser; until it is linked
// in, a range's expression leaves the value as it is.
long yy_exp_run(void *, int, long value) { return value; }
