// Character sets and locales read from the files under the ERP root, the current locale with its
// fonts, case and sort tables and BIDI classes, the built-in ISO Latin 1 tables and the error
// reporter of the character-set layer.
#include "tss_locale.h"

#include "al_alloc.h"
#include "al_init.h"
#include "al_shm.h"
#include "al_strm.h"
#include "al_testhooks_tss.h"
#include "al_tss.h"
#include "al_user.h"
#include "al_wutil.h"
#include "tss_registry.h"
#include "yy_exp.h"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <utility>

namespace {

// Keeps the state of the character-set layer: the sets indexed by number, the locale records
// hashed by name, the current locale and set, the case, sort, space and digit tables and the BIDI
// ranges, all starting from built-in ISO Latin 1 values. TSSsetlocale drives the path: initialise
// reads the compiled set file and the locale file once, then the locale's table files, Unicode
// maps and fonts are read and the process locale is set before the BIDI table is rebuilt.
// tss_register_charset can stand in for both files by marking them loaded. Every error goes
// through tss_error.
constexpr TSStables make_default_tables() {
    TSStables t{};
    // Sets both directions of a pair: pair('A', 'a') makes upper['a'] and upper['A'] 'A', and
    // lower['A'] and lower['a'] 'a'. Codes never paired stay 0 in both tables.
    auto pair = [&t](int up, int low) {
        t.upper[low] = static_cast<unsigned char>(up);
        t.upper[up] = static_cast<unsigned char>(up);
        t.lower[up] = static_cast<unsigned char>(low);
        t.lower[low] = static_cast<unsigned char>(low);
    };
    for (int c = 'A'; c <= 'Z'; ++c)
        pair(c, c + 32);
    // Code 215 is skipped, so neither 215 nor 247 gets a case partner.
    for (int c = 192; c <= 222; ++c)
        if (c != 215)
            pair(c, c + 32);
    // Codes 223 and 255 have no partner in the loops above, so each maps to itself.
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
    // Each placed code takes the next value of w. Counting the lists, every code is placed once,
    // so the weights are 0 to 255 with no repeats.
    bool placed[256] = {};
    int w = 0;
    for (int c = 0; c < 'A'; ++c) {
        // Codes 0 to 64 weigh their own value, so 'A' gets 65, the seven forms listed after it get
        // 66 to 72, and 'B' gets 73.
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
    // Marking these two codes as placed keeps the loop below from weighting them. After the other
    // 254 codes, 215 gets weight 254 and 247 gets 255.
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

constexpr TSSrange kIdentityRange = {0, 255, 0, 255, 0,       255,     1,       0,      0,
                                     0, 0,   0, 0,   nullptr, nullptr, nullptr, nullptr};
const TSSrange *kIdentityIndex[1] = {&kIdentityRange};
TSScharset g_default_set = {0, "ISO88591", &kIdentityRange, 1, kIdentityIndex, 1, "ISO Latin 1", 0,
                            0, 0,          kIdentityIndex};

// Indexed by set number; null where no set was loaded or registered.
TSScharset *g_sets[256];
int g_nsets;
const TSScharset *g_current = &g_default_set;
// True when the current locale is the default or is named ISO88591 or ISO-8859-1.
bool g_identity = true;
// True while the built-in default locale is current, either chosen by a null name or fallen back
// to for an unknown name.
bool g_default_current = true;
TSSerrorhandler g_handler;
// The code of the most recent tss_error call, returned by tss_last_error.
int g_last_error;
int g_abort_counter = -1; // -1 until TSSABORT was read, 0 when not armed

// Indexed by the error code passed to tss_error. The extra arguments of each call must match the
// conversions of its text. Codes outside 0 to 53 get a plain "Error n".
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

// A locale record in the table of locales (19 chains by name).
struct LocaleNode {
    TSSlocale rec;
    LocaleNode *next;
};
// Bucket count of the locale table; name_hash reduces modulo this.
constexpr int kLocaleBuckets = 19;
LocaleNode *g_locales[kLocaleBuckets];

// The four limit values repeat across both halves, so entries i and i + 4 agree. parse_locale_line
// uses the same pattern for limits a line leaves at 0.
TSSlocale make_default_locale() {
    TSSlocale l{};
    l.setnr = 0;
    strcpy(l.name, "ISO-8859-1");
    strcpy(l.nls, "NULL");
    strcpy(l.setname, "ISO88591");
    l.int_factor = l.db_factor = 1;
    const uint32_t limits[4] = {1, 247, 32, 122};
    for (int i = 0; i < 8; ++i) {
        l.tss_limits[i] = limits[i % 4];
        l.ext_limits[i] = static_cast<uint16_t>(limits[i % 4]);
    }
    l.flags = TSS_LOCALE_SINGLE_BYTE;
    return l;
}

// A copy of the chosen record, not a pointer into the table. Fonts, flags and limits set later
// change only this copy.
TSSlocale g_locale = make_default_locale();
// tss_error prefixes messages with this name. TSSread_locales clears it once the file is read.
const char *g_reading_locale; // the locale whose line or files are being read
bool g_initialised, g_sets_loaded, g_locales_loaded, g_skip_unicode;
// Indexed by direction, 1 or 2; slot 0 is unused.
uint16_t *g_unimap[3];

struct BidiRange {
    uint32_t from, to;
    int category;
};
constexpr BidiRange kDefaultBidi[25] = {{0x09, 0x09, 8},
                                        {0x20, 0x20, 9},
                                        {0x23, 0x25, 4},
                                        {0x26, 0x26, 0},
                                        {0x2B, 0x2B, 4},
                                        {0x2C, 0x2C, 6},
                                        {0x2D, 0x2D, 4},
                                        {0x2E, 0x2F, 3},
                                        {0x30, 0x39, 2},
                                        {0x3A, 0x3A, 6},
                                        {0x40, 0x5A, 0},
                                        {0x61, 0x7A, 0},
                                        {0x80, 0x9F, 8},
                                        {0xA0, 0xA0, 9},
                                        {0xA2, 0xA5, 4},
                                        {0xB0, 0xB1, 2},
                                        {0xB9, 0xB9, 2},
                                        {0xC0, 0xD6, 0},
                                        {0xD8, 0xF6, 0},
                                        {0xF8, 0xFF, 0},
                                        {0x9B212121, 0x9B217E7E, 0},
                                        {0x9B2321A1, 0x9B2321DF, 0},
                                        {0x9B25A1A1, 0x9B25FEFE, 0},
                                        {0x9B27A140, 0x9B27F9D5, 0},
                                        {0x9B3021E0, 0x9B3021FA, 1}};
// Filled by build_bidi from codes 1 to 255. Each range holds at least one code, so 255 entries are
// the most it can need.
BidiRange g_bidi[256];
int g_nbidi = -1; // -1: the default table
// Indexed by category. Category 10 is also what lookups return for codes no range covers.
const char *const kBidiLabels[11] = {"L", "R", "EN", "ES", "ET", "AN", "CS", "B", "S", "WS", "ON"};

bool tracing() { return (al_debug_level & 0x100000) != 0; }

// For example, "AB" gives 65 * 31 + 66 = 2081, and 2081 % 19 = 10.
unsigned name_hash(const char *name) {
    unsigned h = 0;
    for (const char *p = name; *p; ++p)
        h = h * 31 + static_cast<unsigned char>(*p);
    return h % kLocaleBuckets;
}

LocaleNode *find_locale(const char *name) {
    for (LocaleNode *n = g_locales[name_hash(name)]; n; n = n->next)
        if (strcmp(n->rec.name, name) == 0)
            return n;
    return nullptr;
}

// The node goes to the head of its chain, so find_locale returns it before any older node of the
// same name. parse_locale_line checks for a duplicate first.
void add_locale(const TSSlocale &rec) {
    auto *node = static_cast<LocaleNode *>(mem_alloc(sizeof(LocaleNode), MEM_PERMANENT | MEM_ZERO, nullptr));
    node->rec = rec;
    unsigned h = name_hash(rec.name);
    node->next = g_locales[h];
    g_locales[h] = node;
}

// Copies at most size - 1 bytes and the terminator.
void copy_text(char *to, const char *from, size_t size) {
    // The length is bounded by size - 1, so from need not be terminated within size. size must be
    // at least 1.
    size_t n = strnlen(from, size - 1);
    memcpy(to, from, n);
    to[n] = 0;
}

// Gives yy_exp_compile an allocator whose blocks are permanent.
void *permanent_alloc(size_t size) { return mem_alloc(static_cast<int>(size), MEM_PERMANENT, nullptr); }

bool g_registered; // sets registered by the caller stand in for the files

// The font list of the default locale when sets were registered in place of the files.
TSSfont g_no_fonts[1];

// With registered sets, the font list points to the empty g_no_fonts. It is then non-null, so
// TSSsetlocale looks for no font file.
void use_default() {
    g_current = &g_default_set;
    g_locale = make_default_locale();
    if (g_registered)
        g_locale.fonts = g_no_fonts;
    g_identity = true;
}

// Builds the set's two indexes and its single-byte mark; the ranges are sorted by external code.
void index_set(TSScharset *set, TSSrange *ranges, int nranges) {
    // The ranges array is sorted in place and kept by the set. Both pointer arrays get one extra
    // zeroed slot, so a null entry ends them. single_byte stays 1 only when every range has width
    // 1, including when there are no ranges.
    std::sort(ranges, ranges + nranges,
              [](const TSSrange &a, const TSSrange &b) { return a.ext_low < b.ext_low; });
    auto **by_tss = static_cast<const TSSrange **>(
        mem_alloc((nranges + 1) * int(sizeof(TSSrange *)), MEM_PERMANENT | MEM_ZERO, nullptr));
    auto **by_font = static_cast<const TSSrange **>(
        mem_alloc((nranges + 1) * int(sizeof(TSSrange *)), MEM_PERMANENT | MEM_ZERO, nullptr));
    set->single_byte = 1;
    for (int i = 0; i < nranges; ++i) {
        by_tss[i] = by_font[i] = &ranges[i];
        if (ranges[i].width != 1)
            set->single_byte = 0;
    }
    std::sort(by_tss, by_tss + nranges,
              [](const TSSrange *a, const TSSrange *b) { return a->tss_low < b->tss_low; });
    // Ties on font are ordered by font_low.
    std::sort(by_font, by_font + nranges, [](const TSSrange *a, const TSSrange *b) {
        return a->font != b->font ? a->font < b->font : a->font_low < b->font_low;
    });
    set->ranges = ranges;
    set->nranges = nranges;
    set->by_tss = by_tss;
    set->by_font = by_font;
}

// The Windows character-set identifier of a code page.
int charset_id_of(int codepage) {
    // Pairs of code page and identifier. Any other code page, including the 0 from codepage_of,
    // gives 1.
    static constexpr int kMap[][2] = {{874, 222},  {932, 128},  {936, 134},  {949, 129},  {950, 136},
                                      {1250, 238}, {1251, 204}, {1252, 0},   {1253, 161}, {1254, 162},
                                      {1255, 177}, {1256, 178}, {1257, 186}, {1258, 163}, {1361, 130}};
    for (const auto &m : kMap)
        if (m[0] == codepage)
            return m[1];
    return 1;
}

int codepage_of(const char *name, const char *description) {
    // "CP1252" gives 1252. Otherwise the number after "CodePage " in the description is used, and
    // 0 when neither form is present.
    if (strncmp(name, "CP", 2) == 0 && isdigit(static_cast<unsigned char>(name[2])))
        return atoi(name + 2);
    if (const char *p = strstr(description, "CodePage "))
        return atoi(p + 9);
    return 0;
}

// Reads a whole file relative to the ERP root; false when it cannot be opened or read.
bool read_file(const char *file, std::string &out) {
    STRM *s = sopen_kse_mode("r", "%s", file);
    if (!s)
        return false;
    char buf[4096];
    int n;
    out.clear();
    while ((n = sread(buf, sizeof buf, s)) > 0)
        out.append(buf, n);
    // Success needs the last read to return 0 with no error flag, so a failed read reports false
    // even after some data was appended.
    bool ok = n == 0 && !(s->flags & SF_ERR);
    sclose(s);
    return ok;
}

// A bounds-checked reader of the compiled file: any read past the end fails the load.
struct Reader {
    const std::string &data;
    size_t pos = 0;
    bool ok = true;
    // Reads a big-endian number of the given width, so bytes 0x00 0x0A give 10. The ok flag sticks
    // after the first short read, so a caller checks it once after a batch. Every later get
    // returns 0.
    uint32_t get(int bytes) {
        // pos never passes data.size(), so the subtraction cannot wrap.
        if (!ok || data.size() - pos < static_cast<size_t>(bytes)) {
            ok = false;
            return 0;
        }
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | static_cast<unsigned char>(data[pos++]);
        return v;
    }
    const char *text() {
        if (!ok)
            return "";
        // Returns a permanent copy of the text up to the next NUL and moves past that NUL. A
        // missing terminator fails the reader and returns "".
        size_t end = data.find('\0', pos);
        if (end == std::string::npos) {
            ok = false;
            return "";
        }
        const char *t = mem_strdup(data.c_str() + pos, MEM_PERMANENT, nullptr);
        pos = end + 1;
        return t;
    }
    void skip(size_t n) {
        if (!ok || data.size() - pos < n)
            ok = false;
        else
            pos += n;
    }
};

// Handler while tables are converted during loading: warnings are ignored, a fatal error ends the
// process.
void loading_handler(int severity, const char *text) {
    // Bit 1 of severity marks a fatal error. Other errors are dropped, so conversions during
    // loading go on past warnings.
    if (severity & 1) {
        fputs(text, stderr);
        exit(1);
    }
}

// Splits a line at ",", ":" and ";" with blanks and tabs around fields dropped; at most max fields
// (one more is counted to tell a line that has too many).
int split_fields(char *line, char **fields, int max) {
    // fields needs max + 1 slots. For example, "S1 , C ; 1" gives "S1", "C" and "1" and returns 3.
    // An empty line gives one empty field, and a trailing separator gives an empty last field.
    int n = 0;
    char *p = line;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        char *start = p;
        while (*p && !strchr(",:;", *p))
            ++p;
        char *end = p;
        while (end > start && (end[-1] == ' ' || end[-1] == '\t'))
            --end;
        // The separator is saved before the field is cut, because end can sit on the separator
        // itself.
        char sep = *p;
        *end = 0;
        if (n <= max)
            fields[n] = start;
        ++n;
        if (!sep)
            break;
        ++p;
    }
    return n;
}

void strip_newline(char *line) {
    size_t n = strlen(line);
    while (n && (line[n - 1] == '\n' || line[n - 1] == '\r'))
        line[--n] = 0;
}

// A limit of 0 stays 0 without conversion.
uint32_t limit_to_tss(uint32_t ext, int setnr) { return ext ? TSSextwc2tsswc(ext, setnr) : 0; }

// A line reads "name: set, nls, limits, bidi, int factor, db factor". Returns 0 to go on, also
// after a skipped or bad line, and -1 only for a bad factor, which stops the locale file. When a
// name repeats, only its first line counts.
int parse_locale_line(char *line, const char *file) {
    char *colon = strchr(line, ':');
    if (!colon)
        return 0;
    *colon = 0;
    char name[64];
    copy_text(name, line, sizeof name);
    for (size_t n = strlen(name); n && (name[n - 1] == ' ' || name[n - 1] == '\t');)
        name[--n] = 0;
    if (find_locale(name))
        return 0;
    g_reading_locale = name;
    char *fields[52];
    int n = split_fields(colon + 1, fields, 51);
    // A line needs 2 to 50 fields and a set name. Otherwise error 27 is reported and the line is
    // skipped.
    if (n < 2 || n > 50 || !*fields[0]) {
        tss_error("TSSread_locales", 2, 27, file, name);
        return 0;
    }
    int setnr = tss_set_number(fields[0]);
    if (setnr < 0) {
        tss_error("TSSread_locales", 2, 25, fields[0], name);
        return 0;
    }
    // Set 0 without a loaded set uses the built-in one. tss_set_number only returns numbers of
    // present sets or 0, so set is never null here.
    TSScharset *set = setnr == 0 && !g_sets[0] ? &g_default_set : g_sets[setnr];
    // An empty set is reported but the locale is still recorded.
    if (set->nranges == 0)
        tss_error("TSSread_locales", 2, 50, fields[0], name);
    TSSlocale rec{};
    rec.setnr = setnr;
    copy_text(rec.name, name, sizeof rec.name);
    copy_text(rec.nls, fields[1], sizeof rec.nls);
    copy_text(rec.setname, fields[0], sizeof rec.setname);
    // Limits 0 to 3 come from fields 2 to 5 only when the line has more than five fields, and
    // limits 4 to 7 from fields 6 to 9 only with more than nine. With six fields, limits 4 to 7
    // stay 0 and take the defaults below. strtoul with base 0 takes hex, octal or decimal.
    for (int i = 0; i < 8; ++i) {
        int f = 2 + i;
        if ((i < 4 && n > 5) || (i >= 4 && n > 9))
            rec.ext_limits[i] = static_cast<uint16_t>(strtoul(fields[f], nullptr, 0));
    }
    // The BIDI mark goes on the set too, which all locales using that set share.
    if (n > 10 && fields[10][0] == '1') {
        rec.flags |= TSS_LOCALE_BIDI;
        set->bidi = 1;
    }
    rec.int_factor = rec.db_factor = 1;
    // Both factors are needed: with 11 or 12 fields they stay 1. Each must be 1 to 4, or reading
    // of the locale file stops.
    if (n >= 13) {
        rec.int_factor = atoi(fields[11]);
        rec.db_factor = atoi(fields[12]);
        if (rec.int_factor < 1 || rec.int_factor > 4) {
            tss_error("TSSread_locales", 1, 48, rec.int_factor);
            return -1;
        }
        if (rec.db_factor < 1 || rec.db_factor > 4) {
            tss_error("TSSread_locales", 1, 49, rec.db_factor);
            return -1;
        }
    }
    static constexpr uint16_t kDefaults[4] = {1, 247, 32, 122};
    TSSerrorhandler saved = g_handler;
    // While limits are converted, a fatal conversion error ends the process instead of reaching
    // the caller's handler. The caller's handler is put back afterwards.
    g_handler = loading_handler;
    for (int i = 0; i < 8; ++i) {
        if (rec.ext_limits[i] == 0)
            rec.ext_limits[i] = kDefaults[i % 4];
        rec.tss_limits[i] = limit_to_tss(rec.ext_limits[i], setnr);
    }
    g_handler = saved;
    add_locale(rec);
    return 0;
}

// Reads a text file line by line (at most size - 1 bytes a line); calls fn(line, number).
template <typename Fn> int for_each_line(STRM *s, int size, Fn fn) {
    // size must not exceed the 256-byte buffer. Lines are numbered from 1, and a callback result
    // below 0 stops reading with -1.
    char line[256];
    int number = 0;
    while (sgets(line, size, s)) {
        ++number;
        strip_newline(line);
        if (fn(line, number) < 0)
            return -1;
    }
    return 0;
}

// Decodes one character written with escapes; -1 unless it stands for exactly one character.
int decode_char(const char *text) {
    // "\t" gives 9 and "^A" gives 1. "ab" gives -1, since it decodes to two bytes. Decoding never
    // lengthens text, so an input under 256 bytes fits the buffer.
    char out[256];
    if (strlen(text) >= sizeof out)
        return -1;
    return al_unescape(text, out) == 1 ? static_cast<unsigned char>(out[0]) : -1;
}

enum Section { kNone, kShift, kSort, kSpace, kDigit };

// Lines starting with "(" switch the section, toggle the dump or clear the current section's
// table. Data lines need two characters in the shift and sort sections and one elsewhere. Entries
// go straight into tss_tables over what earlier files left. A bad line is reported and skipped,
// and 0 is always returned.
int read_table_file(STRM *s, const char *file) {
    Section section = kNone;
    bool debug = false;
    for_each_line(s, 255, [&](char *line, int number) {
        char *p = line;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (!*p || *p == '#')
            return 0;
        if (*p == '(') {
            if (strncmp(p, "(shift)", 7) == 0)
                section = kShift;
            else if (strncmp(p, "(sort)", 6) == 0)
                section = kSort;
            else if (strncmp(p, "(space)", 7) == 0)
                section = kSpace;
            else if (strncmp(p, "(digit)", 7) == 0)
                section = kDigit;
            else if (strncmp(p, "(end)", 5) == 0)
                section = kNone;
            else if (strncmp(p, "(debug on)", 10) == 0) {
                debug = true;
                fprintf(stderr, "Debug set on for %s\n", file);
            } else if (strncmp(p, "(debug off)", 11) == 0)
                debug = false;
            else if (strncmp(p, "(clear)", 7) == 0) {
                if (section == kShift) {
                    memset(tss_tables.upper, 0, 256);
                    memset(tss_tables.lower, 0, 256);
                } else if (section == kSort)
                    memset(tss_tables.weight, 0, 256);
                else if (section == kSpace)
                    memset(tss_tables.space, 0, 256);
                else if (section == kDigit)
                    memset(tss_tables.digit, 0, 256);
            } else
                tss_error("read_iso_tables", 2, 34, number, file);
            return 0;
        }
        char first[128] = "", second[128] = "", extra[2] = "";
        int n = sscanf(p, "%127s %127s %1s", first, second, extra);
        int a = n >= 1 ? decode_char(first) : -1;
        int b = n >= 2 ? decode_char(second) : -1;
        bool pair = section == kShift || section == kSort;
        if (section == kNone || a < 0 || (pair ? (n != 2 || b < 0) : n != 1)) {
            tss_error("read_iso_tables", 2, 34, number, file);
            return 0;
        }
        switch (section) {
        case kShift:
            // Giving a character as its own partner clears both its entries. Otherwise the first
            // is the lower-case form: "a A" sets upper['a'] and upper['A'] to 'A', and lower['A']
            // and lower['a'] to 'a'.
            if (a == b) {
                tss_tables.upper[a] = tss_tables.lower[a] = 0;
            } else {
                tss_tables.upper[a] = static_cast<unsigned char>(b);
                tss_tables.lower[b] = static_cast<unsigned char>(a);
                tss_tables.upper[b] = static_cast<unsigned char>(b);
                tss_tables.lower[a] = static_cast<unsigned char>(a);
            }
            break;
        case kSort:
            // The weight is the second character's code, so "B A" gives weight['B'] = 65.
            tss_tables.weight[a] = static_cast<unsigned char>(b);
            break;
        case kSpace:
            tss_tables.space[a] = 1;
            break;
        default:
            tss_tables.digit[a] = 1;
            break;
        }
        return 0;
    });
    if (debug) {
        fprintf(stderr, "Final result after loading the tables:\n");
        for (int c = 0; c < 256; ++c)
            fprintf(stderr, "%3d: upper %3d lower %3d weight %3d space %d digit %d\n", c, tss_tables.upper[c],
                    tss_tables.lower[c], tss_tables.weight[c], tss_tables.space[c], tss_tables.digit[c]);
    }
    return 0;
}

void trace_bidi(const char *title, const BidiRange *ranges, int n) {
    fprintf(stderr, "Bidicategory for %s\n", title);
    for (int i = 0; i < n; ++i)
        fprintf(stderr, "From: %08x to: %08x cat=%2s\n", ranges[i].from, ranges[i].to,
                kBidiLabels[ranges[i].category]);
}

// The default table stays in use (g_nbidi -1) unless the locale has the BIDI mark and int_factor
// is not 4. Otherwise codes 1 to 255 are walked, and each run of equal category becomes one range.
// Runs of category 10 are left out, since lookups return 10 anyway.
void build_bidi() {
    g_nbidi = -1;
    if (tracing())
        trace_bidi("Default", kDefaultBidi, 25);
    if (!(g_locale.flags & TSS_LOCALE_BIDI) || g_locale.int_factor == 4)
        return;
    g_nbidi = 0;
    auto category_of = [](uint32_t c) {
        TSScharinfo info;
        // A font whose bidi is 0 or more decides. Otherwise the default table does, and category
        // 10 covers everything else.
        if (TSSextwc_charinfo(&info, c) == 0)
            for (int f = 0; f < g_locale.nfonts; ++f)
                if (g_locale.fonts[f].number == info.font && g_locale.fonts[f].bidi >= 0)
                    return g_locale.fonts[f].bidi;
        for (const BidiRange &r : kDefaultBidi)
            if (c >= r.from && c <= r.to)
                return r.category;
        return 10;
    };
    TSSerrorhandler saved = g_handler;
    g_handler = loading_handler;
    uint32_t start = 1;
    int current = category_of(1);
    for (uint32_t c = 2; c <= 256; ++c) {
        // Code 256 gets category -1, which closes the last run.
        int cat = c <= 255 ? category_of(c) : -1;
        if (cat != current) {
            if (current != 10)
                g_bidi[g_nbidi++] = {start, c - 1, current};
            start = c;
            current = cat;
        }
    }
    g_handler = saved;
    if (tracing())
        trace_bidi("Constructed table for BIDI", g_bidi, g_nbidi);
}

// Database limits of a single-byte set: the characters with the lowest and highest sort weight.
void single_byte_limits() {
    // The low and high limits start at the defaults 1 and 247 and move to the codes of lowest and
    // highest sort weight among 1 to 255. Both halves of the limits get the same pair.
    int low = 1, high = 247;
    for (int c = 255; c >= 1; --c) {
        if (tss_tables.weight[c] < tss_tables.weight[low])
            low = c;
        if (tss_tables.weight[c] > tss_tables.weight[high])
            high = c;
    }
    TSSerrorhandler saved = g_handler;
    g_handler = loading_handler;
    for (int base : {0, 4}) {
        g_locale.ext_limits[base] = static_cast<uint16_t>(low);
        g_locale.ext_limits[base + 1] = static_cast<uint16_t>(high);
        g_locale.tss_limits[base] = TSSextwc2tsswc(low, g_locale.setnr);
        g_locale.tss_limits[base + 1] = TSSextwc2tsswc(high, g_locale.setnr);
    }
    g_handler = saved;
}

// A given handler replaces the current one even when already initialised. g_initialised is set
// only after both files load, so a failure is retried on the next call. Files already loaded, or
// stood in for by registered sets, are not read again.
int initialise(TSSerrorhandler handler) {
    if (handler)
        g_handler = handler;
    if (g_initialised)
        return 0;
    if (!shm_base()) {
        if (al_debug_level & 0x100000)
            fputs("TSSsetlocale: no shared memory available\n\tCharactersets and locales will be loaded in "
                  "process memory\n",
                  stderr);
    }
    char file[64];
    snprintf(file, sizeof file, "lib/tss_c%s", al_release_text());
    if (!g_sets_loaded && TSSread_compiled_data(file, 0, 0) < 0) {
        tss_error("TSSsetlocale", 1, 24, file);
        return -1;
    }
    if (!g_locales_loaded && TSSread_locales(0, 0) < 0)
        return -1;
    g_initialised = true;
    return 0;
}

} // namespace

// Built at compile time, so the tables are ready before any dynamic initialisation runs.
constinit TSStables tss_tables = make_default_tables();

void tss_set_error_handler(TSSerrorhandler handler) { g_handler = handler; }

int tss_last_error() { return g_last_error; }

// TSSABORT is read once, at the first error. A value n above 0 aborts the process on the n-th
// error after that read: with 3, the third call aborts. A negative or missing value turns this
// off.
void tss_error(const char *function, int severity, int code, ...) {
    if (g_abort_counter < 0) {
        const char *env = getenv("TSSABORT");
        g_abort_counter = env ? std::max(0, atoi(env)) : 0;
    }
    g_last_error = code;
    char message[1024];
    va_list args;
    va_start(args, code);
    if (code >= 0 && code < 54)
        vsnprintf(message, sizeof message, kMessages[code], args);
    else
        snprintf(message, sizeof message, "Error %d\n", code);
    va_end(args);

    if (g_handler) {
        char text[1400];
        // The prefix names the locale being read, else the current locale, else "(Unknown
        // locale)".
        const char *locale = g_reading_locale ? g_reading_locale : g_locale.name[0] ? g_locale.name : nullptr;
        int n = locale ? snprintf(text, sizeof text, "(%s) ", locale)
                       : snprintf(text, sizeof text, "(Unknown locale) ");
        if (function)
            n += snprintf(text + n, sizeof text - n, "*** Error in %s:\n", function);
        snprintf(text + n, sizeof text - n, "%s", message);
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

// The file holds a 2-byte version that must be 10, a 2-byte set count and 832 skipped bytes. Each
// set then has its number, range count and count2, its name and description, and its ranges.
// g_sets is replaced as a whole only after the whole file reads, so any failure leaves the loaded
// sets as they were. shared is ignored.
int TSSread_compiled_data(const char *file, int shared, int verbose) {
    (void)shared;
    std::string data;
    if (!file || !read_file(file, data))
        return -1;
    Reader r{data};
    if (r.get(2) != 10)
        return -1;
    int nsets = static_cast<int>(r.get(2));
    r.skip(256 + 256 + 256 + 32 + 32);
    TSScharset *sets[256] = {};
    for (int i = 0; i < nsets && r.ok; ++i) {
        uint32_t number = r.get(2);
        int nranges = static_cast<int>(r.get(2));
        int count2 = static_cast<int>(r.get(2));
        const char *name = r.text();
        const char *description = r.text();
        // A set number above 255, or one used twice, rejects the whole file.
        if (!r.ok || number > 255 || sets[number])
            return -1;
        // Each range takes at least 46 bytes: a count beyond the file's size is a short file.
        if (static_cast<size_t>(nranges) * 46 > data.size() - r.pos)
            return -1;
        auto *ranges = static_cast<TSSrange *>(
            mem_alloc((nranges + 1) * int(sizeof(TSSrange)), MEM_PERMANENT | MEM_ZERO, nullptr));
        // One range holds 44 bytes of numbers plus two terminated texts, hence the 46-byte minimum
        // checked above. A method of 5 has its text compiled as an expression.
        for (int k = 0; k < nranges; ++k) {
            TSSrange &g = ranges[k];
            g.ext_low = r.get(4);
            g.ext_high = r.get(4);
            g.tss_low = r.get(4);
            g.tss_high = r.get(4);
            g.font_low = r.get(4);
            g.font_high = r.get(4);
            g.width = static_cast<uint16_t>(r.get(2));
            g.font = static_cast<uint16_t>(r.get(2));
            g.base = r.get(4);
            g.method_in = static_cast<uint8_t>(r.get(2));
            g.method_out = static_cast<uint8_t>(r.get(2));
            g.operand_in = r.get(4);
            g.operand_out = r.get(4);
            g.text_in = r.text();
            g.text_out = r.text();
            if (g.method_in == 5)
                g.expr_in = yy_exp_compile(g.text_in, permanent_alloc);
            if (g.method_out == 5)
                g.expr_out = yy_exp_compile(g.text_out, permanent_alloc);
        }
        if (!r.ok)
            return -1;
        auto *set =
            static_cast<TSScharset *>(mem_alloc(sizeof(TSScharset), MEM_PERMANENT | MEM_ZERO, nullptr));
        set->number = static_cast<int>(number);
        set->name = name;
        set->description = description;
        set->count2 = count2;
        set->charset_id = charset_id_of(codepage_of(name, description));
        index_set(set, ranges, nranges);
        sets[number] = set;
        if (verbose)
            fprintf(stderr, "TSS: set %u %s (%d ranges)\n", number, name, nranges);
    }
    if (!r.ok)
        return -1;
    g_nsets = 0;
    for (int i = 0; i < 256; ++i) {
        g_sets[i] = sets[i];
        g_nsets += sets[i] != nullptr;
    }
    g_sets_loaded = true;
    return 0;
}

int TSSread_locales(int shared, int verbose) {
    (void)shared;
    (void)verbose;
    char file[64];
    snprintf(file, sizeof file, "lib/tss_locale%s", al_release_text());
    // Lines that are empty or start with '#' or '!' after leading blanks are skipped. A -1 from a
    // line stops reading and leaves g_locales_loaded false, though records already added stay.
    STRM *s = sopen_kse("%s", file);
    if (!s) {
        tss_error("TSSread_locales", 2, 23, file);
        return -1;
    }
    int rc = for_each_line(s, 256, [&](char *line, int) {
        char *p = line;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (!*p || *p == '#' || *p == '!')
            return 0;
        return parse_locale_line(p, file);
    });
    g_reading_locale = nullptr;
    sclose(s);
    if (rc == 0)
        g_locales_loaded = true;
    return rc;
}

// Each line must be a name and a font number of at least 1. Any bad line fails the whole read with
// a fatal error. At most 256 fonts are kept. At least one entry is allocated, so the list is
// non-null even when empty.
int read_fonts(const char *locale) {
    char file[128];
    snprintf(file, sizeof file, "lib/locale/%s", locale);
    STRM *s = sopen_kse("%s", file);
    if (!s) {
        tss_error("read_fonts", 1, 33, file);
        return -1;
    }
    TSSfont fonts[256];
    int count = 0;
    int rc = for_each_line(s, 256, [&](char *line, int number) {
        if (!*line || *line == '#' || *line == '!')
            return 0;
        char name[64];
        int font = 0;
        char extra[2];
        if (sscanf(line, "%63s %d %1s", name, &font, extra) != 2 || font < 1) {
            tss_error("read_fonts", 1, 34, number, file);
            return -1;
        }
        if (count < 256) {
            copy_text(fonts[count].name, name, sizeof fonts[count].name);
            fonts[count].number = font;
            // Fonts whose names contain these two strings get BIDI category 1. The rest get -1,
            // which leaves them to the default table in build_bidi.
            fonts[count].bidi = strstr(name, "8859-6") || strstr(name, "8859-8") ? 1 : -1;
            ++count;
        }
        return 0;
    });
    sclose(s);
    if (rc < 0)
        return -1;
    g_locale.fonts = static_cast<TSSfont *>(
        mem_dup(fonts, (count ? count : 1) * int(sizeof(TSSfont)), MEM_PERMANENT, nullptr));
    g_locale.nfonts = count;
    return 0;
}

// A file named after the locale replaces both fallbacks. Otherwise, for shift and sort, a path
// from the environment variable is tried before the fixed name; SH_TABLE=my.tab gives
// "lib/nlsinf/my.tab;lib/nlsinf/shift.tab". Missing files are silent, and 0 is always returned.
int read_iso_tables(const char *locale) {
    char file[128];
    snprintf(file, sizeof file, "lib/nlsinf/%s", locale);
    if (STRM *s = sopen_kse("%s", file)) {
        read_table_file(s, file);
        sclose(s);
        return 0;
    }
    for (auto [var, fallback] : {std::pair{"SH_TABLE", "shift.tab"}, std::pair{"SORT_TABLE", "sort.tab"}}) {
        const char *v = getenv(var);
        std::string list = v && *v ? std::string("lib/nlsinf/") + v + ";lib/nlsinf/" + fallback
                                   : std::string("lib/nlsinf/") + fallback;
        if (STRM *s = sopen_kse("%s", list.c_str())) {
            read_table_file(s, sopen_last_path());
            sclose(s);
        }
    }
    return 0;
}

// Direction 1 uses the U2N file or UNI_2_NAT, and direction 2 the N2U file or NAT_2_UNI. The
// environment path is opened as given, not under the ERP root. The table is 65535 big-endian
// 16-bit entries, so bytes 0x00 0x41 give 0x0041, and bytes past 131070 are ignored.
int tss_load_unicode_map(const char *file, int shared, int verbose, int direction) {
    if ((direction != 1 && direction != 2) || !file)
        return -1;
    constexpr size_t kEntries = 65535;
    // A table another process placed in shared memory is used in place.
    if (shm_base() && shm_type() == 2)
        if (uintptr_t found = shm_kse_lookup(file)) {
            if (verbose || tracing())
                fputs("UNI: Found unicode mapping table\n", stderr);
            g_unimap[direction] = reinterpret_cast<uint16_t *>(found);
            return 0;
        }
    const char *over = getenv(direction == 1 ? "UNI_2_NAT" : "NAT_2_UNI");
    std::string data;
    bool opened = over && *over ? [&] {
        FILE *f = fopen(over, "rb");
        if (!f)
            return false;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            data.append(buf, n);
        fclose(f);
        return true;
    }()
                                : read_file(file, data);
    if (!opened)
        return -1;
    if (data.size() < kEntries * 2) {
        fputs("UNI: Unable to read mapping table. \n", stderr);
        return -1;
    }
    // With LOAD_UNI_MAP the table goes to shared memory and into the registry.
    bool to_shared = (shared || getenv("LOAD_UNI_MAP")) && shm_base();
    uint16_t *map = to_shared ? static_cast<uint16_t *>(shm_brk(kEntries * 2)) : nullptr;
    // If shared memory cannot be had, the table goes to process memory and is not put in the
    // registry.
    if (!map) {
        to_shared = false;
        map = static_cast<uint16_t *>(mem_alloc(kEntries * 2, MEM_PERMANENT, nullptr));
    }
    for (size_t i = 0; i < kEntries; ++i)
        map[i] = static_cast<uint16_t>((static_cast<unsigned char>(data[2 * i]) << 8) |
                                       static_cast<unsigned char>(data[2 * i + 1]));
    if (to_shared) {
        std::string full = std::string(kse_root()) + "/" + file;
        shm_registry_add("", file, full.c_str(), SHM_REG_TSS_TABLE, reinterpret_cast<uintptr_t>(map));
    }
    g_unimap[direction] = map;
    if (verbose)
        fprintf(stderr, "UNI: loaded %s\n", file);
    return 0;
}

const uint16_t *tss_unicode_map(int direction) {
    return direction == 1 || direction == 2 ? g_unimap[direction] : nullptr;
}

void tss_skip_unicode_maps() { g_skip_unicode = true; }

// A linear search by name. The built-in set's name gives 0 even when set 0 was never loaded, and
// null gives -1.
int tss_set_number(const char *setname) {
    if (!setname)
        return -1;
    for (int i = 0; i < 256; ++i)
        if (g_sets[i] && strcmp(g_sets[i]->name, setname) == 0)
            return i;
    return strcmp(setname, g_default_set.name) == 0 ? 0 : -1;
}

// Numbers must be 1 to 255 and free. The ranges and name are copied. A locale named after the set
// is added with nls "C" and default limits. Setting the loaded flags keeps initialise from reading
// files and TSSsetlocale from loading Unicode maps.
int tss_register_charset(int number, const char *name, const TSSrange *ranges, int nranges) {
    if (number < 1 || number > 255 || !name || !ranges || nranges < 1 || g_sets[number])
        return -1;
    auto *set = static_cast<TSScharset *>(mem_alloc(sizeof(TSScharset), MEM_PERMANENT | MEM_ZERO, nullptr));
    auto *copy =
        static_cast<TSSrange *>(mem_dup(ranges, nranges * int(sizeof(TSSrange)), MEM_PERMANENT, nullptr));
    set->number = number;
    set->name = mem_strdup(name, MEM_PERMANENT, nullptr);
    set->description = "";
    set->charset_id = 1;
    index_set(set, copy, nranges);
    g_sets[number] = set;
    TSSlocale rec = make_default_locale();
    rec.setnr = number;
    copy_text(rec.name, name, sizeof rec.name);
    copy_text(rec.setname, name, sizeof rec.setname);
    strcpy(rec.nls, "C");
    // Registered sets stand in for the files: their fonts are named after their numbers and no
    // mapping tables are looked for.
    int nfonts = 0;
    // The font count is the highest font number in the ranges, so fonts 1 and 3 give font1, font2
    // and font3, plus one zeroed entry.
    for (int i = 0; i < nranges; ++i)
        nfonts = std::max(nfonts, int(copy[i].font));
    auto *fonts = static_cast<TSSfont *>(
        mem_alloc((nfonts + 1) * int(sizeof(TSSfont)), MEM_PERMANENT | MEM_ZERO, nullptr));
    for (int f = 0; f < nfonts; ++f) {
        snprintf(fonts[f].name, sizeof fonts[f].name, "font%d", f + 1);
        fonts[f].number = f + 1;
        fonts[f].bidi = -1;
    }
    rec.fonts = fonts;
    rec.nfonts = nfonts;
    add_locale(rec);
    g_sets_loaded = g_locales_loaded = g_skip_unicode = g_registered = true;
    return 0;
}

// A null name selects the default locale. Table files are read before the lookup, so they apply
// even when an unknown name falls back to the default. Unicode maps failing to load are only
// warnings.
int TSSsetlocale(const char *locale, TSSerrorhandler handler) {
    if (initialise(handler) < 0)
        return -1;
    g_default_current = false;
    if (!locale) {
        use_default();
        g_default_current = true;
        build_bidi();
        return 0;
    }
    read_iso_tables(locale);
    bool identity = strcmp(locale, "ISO88591") == 0 || strcmp(locale, "ISO-8859-1") == 0;
    LocaleNode *node = find_locale(locale);
    if (!node) {
        use_default();
        g_default_current = true;
        build_bidi();
    } else {
        g_locale = node->rec;
        g_current = node->rec.setnr == 0 && !g_sets[0] ? &g_default_set : g_sets[node->rec.setnr];
    }
    g_identity = identity || g_default_current;
    const TSScharset *set = g_current;
    // A set with no ranges cannot be used and is fatal.
    if (!set || set->nranges == 0) {
        tss_error("TSSsetlocale", 1, 50, g_locale.setname, g_locale.name);
        return -1;
    }
    if (!g_skip_unicode) {
        for (int direction : {1, 2}) {
            char file[128];
            snprintf(file, sizeof file, "lib/unicode/%s.%s", set->name, direction == 1 ? "U2N" : "N2U");
            if (tss_load_unicode_map(file, 0, 0, direction) < 0)
                tss_error("TSSsetlocale", 2, 24, file);
        }
        // With the default locale current, fonts, the process locale and the limits are left
        // alone. Its BIDI table was built above.
        if (g_default_current)
            return 0;
    }
    // Records read from the locale file carry no fonts, so the font file is read on every call for
    // them.
    if (!g_locale.fonts && read_fonts(g_locale.name) < 0)
        return -1;
    g_locale.flags |= TSS_LOCALE_SINGLE_BYTE;
    for (int i = 0; i < set->nranges; ++i) {
        const TSSrange &r = set->ranges[i];
        // Every range's font number must exist in the locale's font list.
        if (r.font > g_locale.nfonts) {
            tss_error("TSSsetlocale", 1, 36, r.font, set->name, g_locale.name);
            return -1;
        }
        if (r.width > 1)
            g_locale.flags &= ~TSS_LOCALE_SINGLE_BYTE;
    }
    // "NULL" in the locale file selects the environment's default locale. LC_NUMERIC is then reset
    // to "C", so numbers keep the C conventions whatever nls says.
    const char *nls = strcmp(g_locale.nls, "NULL") == 0 ? "" : g_locale.nls;
    if (!setlocale(LC_ALL, nls)) {
        tss_error("TSSsetlocale", 1, 26, g_locale.nls);
        return -1;
    }
    setlocale(LC_NUMERIC, "C");
    setenv("LANG", nls, 1);
    // For a single-byte set, the limits from the locale file are replaced by ones derived from the
    // sort weights.
    if (g_locale.flags & TSS_LOCALE_SINGLE_BYTE)
        single_byte_limits();
    if (tracing())
        fprintf(stderr, "Current locale = %s\n", g_locale.name);
    build_bidi();
    return 0;
}

// Returns the first range containing code, or 10 when none does. With the default table, 0x41
// falls in 0x40 to 0x5A and gives 0.
int tss_bidi_category(uint32_t code) {
    const BidiRange *table = g_nbidi < 0 ? kDefaultBidi : g_bidi;
    int n = g_nbidi < 0 ? 25 : g_nbidi;
    for (int i = 0; i < n; ++i)
        if (code >= table[i].from && code <= table[i].to)
            return table[i].category;
    return 10;
}

int tss_locale_has_bidi() { return (g_locale.flags & TSS_LOCALE_BIDI) != 0; }

const TSSlocale *tss_current_locale() { return &g_locale; }

// Number 0 gives the loaded set 0 or the built-in one. Numbers outside 1 to 255 give null.
const TSScharset *tss_charset(int number) {
    if (number == 0)
        return g_sets[0] ? g_sets[0] : &g_default_set;
    return number > 0 && number < 256 ? g_sets[number] : nullptr;
}

const TSScharset *tss_current_charset() { return g_current; }

int tss_identity_mode() { return g_identity; }

const char *tss_current_locale_name() { return g_locale.name; }

// Empties the set and locale tables and the load flags, so the next TSSsetlocale reads the files
// again. The error handler and the last error code are left unchanged.
void tss_locale_reset_for_test() {
    memset(g_sets, 0, sizeof g_sets);
    memset(g_locales, 0, sizeof g_locales);
    g_nsets = 0;
    g_initialised = g_sets_loaded = g_locales_loaded = g_skip_unicode = g_registered = false;
    g_unimap[1] = g_unimap[2] = nullptr;
    g_reading_locale = nullptr;
    g_nbidi = -1;
    g_abort_counter = -1;
    use_default();
    tss_tables = make_default_tables();
}
