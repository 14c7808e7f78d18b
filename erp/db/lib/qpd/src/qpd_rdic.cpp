// Readers of the dictionary files: a domain file per package and a table file per table, text
// lines of tags (":TTTT:value") and records (a line whose first character opens a record or a
// section).
#include "qpd_dd.h"

#include "al_init.h"
#include "al_log.h"
#include "al_strm.h"
#include "al_tss.h"
#include "yy_exp.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Line room for table files; read_lines cuts any longer line to this many characters.
constexpr int kTableLine = 8191;
// Line room for domain files, used by dd_count_domains and dd_read_domains.
constexpr int kDomainLine = 511;
constexpr size_t kMaxLines = 200000; // a dictionary file longer than this is refused
// Upper bound on column slots and on REFR references in fields(); also caps the REFC count in
// refcounts().
constexpr int kMaxColumns = 8192;
// Size of TableReader's scratch default row, which fill_default writes into field by field.
constexpr int kWorkRow = 3096;
// Printed in the row-length messages only; the checks themselves compare against DD_MAX_ROWLEN.
constexpr int kRowLimitText = 3072;
// constant_fields cuts the first field of a constant (its keyword) to this many characters and
// every later field (a description) to kDescriptionMax.
constexpr int kKeywordMax = 16;
constexpr int kDescriptionMax = 256;

const char *const kModule = "QPD_RDIC";

// The file's lines without their line ends; a line longer than the room is cut (its rest is
// skipped). False when the file has more lines than a dictionary can.
bool read_lines(STRM *s, int room, std::vector<std::string> &lines) {
    lines.clear();
    std::vector<char> buf(static_cast<size_t>(room) + 2);
    while (sgets(buf.data(), room + 1, s)) {
        std::string line(buf.data());
        // A chunk that fills the buffer without a line end means the line was longer than the
        // room, so the rest is read and dropped until a chunk ends in a newline or the stream
        // ends; the next sgets then starts on the following line.
        bool complete = !line.empty() && line.back() == '\n';
        if (!complete && static_cast<int>(line.size()) >= room) {
            std::vector<char> rest(4096);
            while (sgets(rest.data(), static_cast<int>(rest.size()), s)) {
                size_t n = strlen(rest.data());
                if (n && rest[n - 1] == '\n')
                    break;
            }
        }
        // Carriage returns are stripped as well, so files with CRLF line ends give the same lines.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        lines.push_back(std::move(line));
        // The check follows the push, so exactly kMaxLines lines are accepted and one more
        // refuses; on refusal lines keeps what was read.
        if (lines.size() > kMaxLines)
            return false;
    }
    return true;
}

// An empty line has record '\0', so it is neither a tag nor any record letter and ends a section
// like any other non-tag line.
bool is_tag(const std::string &l) { return !l.empty() && l[0] == ':'; }
char record_of(const std::string &l) { return l.empty() ? '\0' : l[0]; }

// Tests the characters 1 to 4 of a tag line against a pattern ('.' is not looked at, nor are
// positions after the pattern's end).
bool tag_is(const std::string &l, const char *pattern) {
    for (size_t i = 0; pattern[i]; i++) {
        if (pattern[i] == '.')
            continue;
        if (l.size() <= i + 1 || l[i + 1] != pattern[i])
            return false;
    }
    return true;
}

// A tag line is ":TTTT:" followed by its value, so the value starts at character 6 and char6 is
// its first character.
std::string value_of(const std::string &l) { return l.size() > 6 ? l.substr(6) : std::string(); }
char char6(const std::string &l) { return l.size() > 6 ? l[6] : '\0'; }

// room must be at least 1. Example: room 8 and src "abcdefghij" give "abcdefg" and a terminating
// NUL.
void copy_cut(char *dst, const std::string &src, size_t room) {
    size_t n = std::min(src.size(), room - 1);
    memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

std::string rtrim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    return s;
}

// Column names of 17 characters each, blank-padded, the last possibly shorter.
std::vector<std::string> names_of(const std::string &value) {
    std::vector<std::string> out;
    for (size_t at = 0; at < value.size(); at += 17)
        out.push_back(rtrim(value.substr(at, 17)));
    return out;
}

// Base-10 strtol: only leading digits count, and text with no number gives 0.
long number_of(const std::string &v) { return strtol(v.c_str(), nullptr, 10); }

// Maps the letter of a T tag to a type code and a fixed byte length. Length 0 marks 's', whose
// length comes from the CL tag, and 'c'; a letter not in the table gives type 0 and length 0.
struct TypeInfo {
    char letter;
    uint8_t code;
    uint16_t length;
};
const TypeInfo kTypes[] = {{'b', 1, 1},  {'i', 2, 2},  {'l', 3, 4}, {'f', 4, 4},  {'d', 5, 8},
                           {'s', 6, 0},  {'t', 7, 4},  {'u', 9, 4}, {'v', 10, 4}, {'e', 11, 1},
                           {'p', 12, 4}, {'c', 13, 0}, {'m', 14, 4}};

// Builds a bit field from up to five characters: bits 0-1 from character 0, bits 2-4 from
// character 1 (only when there is one), bits 5-7 from character 2, where a missing character gives
// 5, bit 8 when character 3 is '0', and bit 12 when character 4 is '1'. Example: "1rc0" gives 2 |
// 1<<2 | 2<<5 | 0x100 = 326, and "" gives 3 | 5<<5 = 163.
uint16_t reference_mode(const std::string &code) {
    auto at = [&](size_t i) { return i < code.size() ? code[i] : '\0'; };
    auto three = [](char c) -> uint16_t {
        switch (c) {
        case 'r':
            return 1;
        case 'c':
            return 2;
        case 'n':
            return 3;
        case 't':
            return 4;
        default:
            return 5;
        }
    };
    uint16_t mode = at(0) == '0' ? 1 : at(0) == '1' ? 2 : 3;
    if (code.size() > 1)
        mode |= static_cast<uint16_t>(three(at(1)) << 2);
    mode |= static_cast<uint16_t>(three(at(2)) << 5);
    if (at(3) == '0')
        mode |= 0x100;
    if (at(4) == '1')
        mode |= 0x1000;
    return mode;
}

// Lets yy_exp_compile allocate through dd_alloc; the size is narrowed to int.
void *exp_alloc(size_t size) { return dd_alloc(static_cast<int>(size)); }

// ---- Domain files ----

struct DomainTexts {
    std::string l, il, o, iff, dm;
    void clear() { *this = DomainTexts(); }
};

// Packs the five texts as NUL-terminated strings in the fixed order l, il, o, iff, dm, so a reader
// finds each one by position. Example: l = "Qty" and the rest empty give "Qty" plus five NULs, 8
// bytes. When all five are empty, the shared block from dd_empty_texts is used instead.
void store_texts(dd_domain *d, const DomainTexts &t) {
    if (t.l.empty() && t.il.empty() && t.o.empty() && t.iff.empty() && t.dm.empty()) {
        d->texts = dd_empty_texts();
        return;
    }
    std::string block;
    for (const std::string *p : {&t.l, &t.il, &t.o, &t.iff, &t.dm}) {
        block += *p;
        block += '\0';
    }
    d->texts = dd_pool_bytes(block.data(), static_cast<int>(block.size()));
}

// Splits a constant line's fields at '~': escapes "\~" and "\\", TSS characters kept whole,
// trailing blanks removed, each field cut to its limit.
std::vector<std::string> constant_fields(const std::string &line) {
    std::vector<std::string> fields(1);
    for (size_t i = 4; i < line.size(); i++) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        size_t limit = fields.size() == 1 ? kKeywordMax : kDescriptionMax;
        std::string &f = fields.back();
        if (c == TSS_ESCAPE) {
            size_t n = std::min<size_t>(4, line.size() - i);
            if (f.size() + n <= limit)
                f.append(line, i, n);
            i += n - 1;
        } else if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '~' || line[i + 1] == '\\')) {
            if (f.size() < limit)
                f += line[i + 1];
            i++;
        } else if (c == '~') {
            fields.emplace_back();
        } else if (f.size() < limit) {
            f += static_cast<char>(c);
        }
    }
    for (std::string &f : fields)
        f = rtrim(f);
    return fields;
}

// Reads the n constant lines that follow a B tag. It builds one dd_enum_texts block per language
// letter in langs and appends them to the end of d->enums. It advances the caller's index i past
// the lines it reads. Lines beyond the clamped count (0 to 255) are read but not stored, so i
// still lands on the last constant line.
void read_constants(dd_domain *d, const std::string &langs, const std::vector<std::string> &lines, size_t &i,
                    long n, std::vector<const char *> &shared) {
    int count = static_cast<int>(std::clamp<long>(n, 0, 255));
    std::vector<dd_enum_texts *> blocks;
    dd_enum_texts **link = &d->enums;
    while (*link)
        link = &(*link)->next;
    for (char lang : langs) {
        auto *b = static_cast<dd_enum_texts *>(dd_alloc(sizeof(dd_enum_texts)));
        if (!b)
            return;
        b->entries =
            count ? static_cast<dd_enum_entry *>(dd_alloc(count * static_cast<int>(sizeof(dd_enum_entry))))
                  : nullptr;
        b->language = lang;
        *link = b;
        link = &b->next;
        blocks.push_back(b);
    }
    for (long k = 0; k < n && i + 1 < lines.size(); k++) {
        const std::string &line = lines[++i];
        if (k >= count)
            continue;
        // For a set domain, number k becomes bit k-1 (3 gives 4), and numbers outside 1..32 give
        // 0; other types store the number itself.
        long number = line.size() > 1 ? strtol(line.substr(1, 3).c_str(), nullptr, 10) : 0;
        int32_t value = d->type == DD_SET
                            ? (number >= 1 && number <= 32 ? static_cast<int32_t>(1u << (number - 1)) : 0)
                            : static_cast<int32_t>(number);
        std::vector<std::string> f = constant_fields(line);
        const char *keyword = dd_pool_text(f[0].c_str());
        for (size_t b = 0; b < blocks.size(); b++) {
            // Field b+1 is the description for the language of block b; a missing field gives an
            // empty description.
            std::string text = b + 1 < f.size() ? f[b + 1] : std::string();
            const char *desc = nullptr;
            // Descriptions are deduplicated by content through shared, which the caller clears per
            // domain, so equal texts within one domain point to one pooled string.
            for (const char *s : shared)
                if (text == s)
                    desc = s;
            if (!desc) {
                desc = dd_pool_text(text.c_str());
                shared.push_back(desc);
            }
            dd_enum_entry &e = blocks[b]->entries[blocks[b]->count++];
            e.keyword = keyword;
            e.description = desc;
            e.value = value;
            // longest keeps the longest description length per language, capped at 255 so it fits
            // the byte.
            blocks[b]->longest = static_cast<uint8_t>(
                std::max<size_t>(blocks[b]->longest, std::min<size_t>(text.size(), 255)));
        }
    }
}

} // namespace

// Counts D records so the caller can size the domain set. The stream is then rewound so the same
// stream can be passed to dd_read_domains. A refusal from read_lines is not checked; the lines
// read so far are counted.
int dd_count_domains(STRM *s) {
    std::vector<std::string> lines;
    read_lines(s, kDomainLine, lines);
    sseek(s, 0, 0);
    int n = 0;
    for (const std::string &l : lines)
        if (record_of(l) == 'D')
            n++;
    return n;
}

// Returns -1 only when the file has too many lines; stopping at count domains still returns 0.
int dd_read_domains(STRM *s, dd_domain_set *set, int count) {
    std::vector<std::string> lines;
    if (!read_lines(s, kDomainLine, lines))
        return -1;
    int current = -1;
    DomainTexts texts;
    std::string langs;
    std::vector<const char *> shared;
    dd_domain *d = nullptr;
    // The loop runs one step past the last line so the final domain is closed by the same code
    // that closes a domain when the next record starts.
    for (size_t i = 0; i <= lines.size(); i++) {
        bool end = i == lines.size();
        if (!end && is_tag(lines[i])) {
            // Tags before the first D record have no domain to fill and are skipped.
            if (!d)
                continue;
            const std::string &l = lines[i];
            std::string v = value_of(l);
            if (tag_is(l, "DIGA")) {
                d->diga = static_cast<uint8_t>(number_of(v));
            } else if (tag_is(l, "DIGV")) {
                d->digv = static_cast<uint8_t>(number_of(v));
            } else if (tag_is(l, "DIV.")) {
                d->div = static_cast<uint32_t>(number_of(v));
            } else if (tag_is(l, "DM")) {
                // DM keeps 31 characters; the other texts keep 255.
                texts.dm = v.substr(0, 31);
            } else if (tag_is(l, "CL")) {
                // A length below 1 is logged and stored as 0; a length above 65535 is capped. A
                // later T tag of a letter other than 's' overwrites this length, so for those
                // types CL must come after T to survive.
                long len = number_of(v);
                if (len < 1) {
                    Log_mesg(kModule, __LINE__, "CLEN", 0, "WARNING: invalid string len for %s (CLEN): %ld",
                             d->name, len);
                    len = 0;
                }
                d->length = static_cast<uint16_t>(std::min<long>(len, 65535));
            } else if (tag_is(l, "CO")) {
                // d->type is tested when the CO tag is met, so CO counts only after the T tag that
                // made the domain a string.
                if (d->type == DD_STRING || d->type == DD_MBSTRING)
                    d->co = char6(l);
            } else if (tag_is(l, "IF")) {
                texts.iff = v.substr(0, 255);
            } else if (tag_is(l, "IL")) {
                texts.il = v.substr(0, 255);
            } else if (tag_is(l, "RA")) {
                if (!v.empty())
                    d->range = yy_exp_compile(v.c_str(), exp_alloc);
            } else if (tag_is(l, "RN")) {
                d->rn = static_cast<uint8_t>(number_of(v));
            } else if (tag_is(l, "A")) {
                d->a = char6(l);
            } else if (tag_is(l, "B")) {
                // Constants use langs and, for set domains, d->type, both set by the T tag, so B
                // must follow T.
                read_constants(d, langs, lines, i, number_of(v), shared);
            } else if (tag_is(l, "L")) {
                texts.l = v.substr(0, 255);
            } else if (tag_is(l, "N")) {
                // The name is taken from character 8, two past the usual value start.
                copy_cut(d->name, l.size() > 8 ? l.substr(8) : std::string(), sizeof d->name);
            } else if (tag_is(l, "O")) {
                texts.o = v.substr(0, 255);
            } else if (tag_is(l, "P")) {
                d->p = static_cast<uint16_t>(number_of(v));
            } else if (tag_is(l, "T")) {
                char letter = char6(l);
                d->type = 0;
                uint16_t length = 0;
                for (const TypeInfo &t : kTypes)
                    if (t.letter == letter) {
                        d->type = t.code;
                        length = t.length;
                    }
                if (letter != 's')
                    d->length = length;
                // Only enum and 'p' domains set langs: up to 31 language letters from character 7,
                // one dd_enum_texts block each for later B tags.
                if (letter == 'e' || letter == 'p')
                    langs = l.size() > 7 ? l.substr(7, 31) : std::string();
            }
            continue;
        }
        // Any non-tag line, or the end, closes the open domain: texts are stored and the
        // per-domain state is reset.
        if (d) {
            store_texts(d, texts);
            texts.clear();
            shared.clear();
            d = nullptr;
        }
        // A D record opens the next slot; any other record, the end of the file, or count domains
        // already read stops reading.
        if (end || record_of(lines[i]) != 'D' || current + 1 >= count)
            break;
        d = &set->domains[++current];
    }
    return 0;
}

namespace {

// ---- Table files ----

struct FieldWork {
    std::string def;
    std::vector<std::string> children;
    long depth = 0;
};

// Per-key columns from K..F tags, and the lead column from a K..L tag of key 1.
struct KeyWork {
    std::vector<dd_column *> listed;
    dd_column *lead = nullptr;
};

// Formats at most 511 characters, sets kdb_errno to 512, logs and returns false, so callers can
// write return fail512(...).
bool fail512(const char *keyword, const char *format, ...) __attribute__((format(printf, 2, 3)));
bool fail512(const char *keyword, const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    kdb_errno = 512;
    Log_mesg(kModule, __LINE__, keyword, 0, "%s", text);
    return false;
}

// Full names are "TABLE.column" with the table name taking exactly 8 characters and the dot at
// index 8. Example: in table "ORDERS01", "ORDERS01.qty" looks up "qty". Names shorter than 10
// characters or of another table give nullptr.
dd_column *own_column(dd_table *t, const std::string &fullname) {
    if (fullname.size() < 10 || fullname.compare(0, 8, t->name) != 0 || fullname[8] != '.')
        return nullptr;
    return dd_column_in_table(t, fullname.c_str() + 9);
}

// Sized one slot past the entries; readers such as leaves_of walk the list until a null entry.
dd_column **column_list(const std::vector<dd_column *> &v) {
    auto **list = static_cast<dd_column **>(dd_alloc(static_cast<int>((v.size() + 1) * sizeof(dd_column *))));
    if (list)
        std::copy(v.begin(), v.end(), list);
    return list;
}

// Depth-first, so a composite of x and a composite of (y, z) gives x, y, z. System columns are
// left out, and a composite without a children list adds nothing.
void leaves_of(dd_column *c, std::vector<dd_column *> &out) {
    if (c->type == DD_COMPOSITE && c->children) {
        for (dd_column **k = c->children; *k; k++)
            leaves_of(*k, out);
    } else if (!(c->flags & DDC_SYSTEM)) {
        out.push_back(c);
    }
}

// Resolves a composite's children, nested composites first; 0 ok, -1 missing child or a cycle.
int resolve_composite(dd_table *t, dd_column *c, std::vector<FieldWork> &work, std::vector<int> &state) {
    size_t idx = static_cast<size_t>(c - t->columns);
    if (state[idx] == 2)
        return 0;
    if (state[idx] == 1)
        return -1;
    state[idx] = 1;
    std::vector<dd_column *> kids;
    long total = 0;
    for (const std::string &name : work[idx].children) {
        dd_column *k = own_column(t, name);
        if (!k || k == c)
            return -1;
        if (k->type == DD_COMPOSITE && !(k->flags & DDC_INDEX) &&
            !work[static_cast<size_t>(k - t->columns)].children.empty() &&
            resolve_composite(t, k, work, state) != 0)
            return -1;
        kids.push_back(k);
        // The composite's length is the sum of its children's lengths (4 and 8 give 12), and its
        // offset is the first child's offset.
        total += k->length;
    }
    if (total > 65535)
        return -1;
    c->children = column_list(kids);
    if (!kids.empty())
        c->offset = kids[0]->offset;
    c->length = static_cast<uint16_t>(total);
    for (dd_column *k : kids)
        k->flags |= (c->flags & DDC_REFERS) ? (DDC_CHILD | DDC_REFCHILD) : DDC_CHILD;
    state[idx] = 2;
    return 0;
}

class TableReader {
  public:
    TableReader(std::vector<std::string> &lines, dd_table *t) : lines_(lines), t_(t) {}
    bool read();

  private:
    const std::string &line() const { return lines_[at_]; }
    bool more() const { return at_ < lines_.size(); }
    char current() const { return more() ? record_of(line()) : '\0'; }
    bool header();
    bool fields();
    bool finish_field(dd_column *c, FieldWork &w, long &running);
    bool keys();
    bool groups();
    void refcounts();
    void runs();

    std::vector<std::string> &lines_;
    dd_table *t_;
    size_t at_ = 0;
    int nfields_ = 0;
    std::vector<FieldWork> work_;
    // Lets each index column keep its key number through the name sort in fields().
    std::vector<int> index_numbers_; // key number of each index column slot
    unsigned char row_[kWorkRow] = {};
};

// R..D and R..U tags fill the table's texts and D sections are skipped with their tags. Success
// requires an F record next; otherwise false is returned without logging or setting kdb_errno.
bool TableReader::header() {
    for (; more() && is_tag(line()); at_++) {
        if (tag_is(line(), "R..D"))
            copy_cut(t_->d_text, value_of(line()), sizeof t_->d_text);
        else if (tag_is(line(), "R..U"))
            copy_cut(t_->u_text, value_of(line()), sizeof t_->u_text);
    }
    while (more() && current() == 'D') {
        for (at_++; more() && is_tag(line()); at_++) {
        }
    }
    return more() && current() == 'F';
}

// For a plain column with a domain, the length is the domain length times the depth (depth below 1
// counts as 1). Example: domain length 4 and DEP 3 give 12 bytes and DDC_ARRAY. Offsets are the
// running sum, so fields are laid out in file order. Composites add their current length (0 after
// a T tag); their real length comes later from resolve_composite.
bool TableReader::finish_field(dd_column *c, FieldWork &w, long &running) {
    if (c->type != DD_COMPOSITE && c->domain) {
        long depth = w.depth < 1 ? 1 : w.depth;
        long length = static_cast<long>(c->domain->length) * depth;
        c->type = c->domain->type;
        c->depth = static_cast<uint8_t>(depth);
        if (depth > 1)
            c->flags |= DDC_ARRAY;
        if (running + length > DD_MAX_ROWLEN)
            return fail512("row length", "table %s exceeds max rowlength (=%d)", t_->name, kRowLimitText);
        c->offset = static_cast<uint16_t>(running);
        c->length = static_cast<uint16_t>(length);
    } else if (c->depth == 0) {
        c->depth = 1;
    }
    running += c->length;
    if (running > DD_MAX_ROWLEN)
        return fail512("row length", "table %s exceeds max rowlength (=%d)", t_->name, kRowLimitText);
    // rowlen follows the running end of the last non-system field.
    if (!(c->flags & DDC_SYSTEM))
        t_->rowlen = static_cast<uint16_t>(running);
    if (c->type != DD_COMPOSITE)
        fill_default(c, row_, w.def.c_str());
    return true;
}

// Lays out the columns, then adds the system and index columns, sorts all of them by name,
// resolves references and composites.
bool TableReader::fields() {
    // Counts: F and I records from here on, references up to the first record that is not F.
    int records = 0, refs = 0;
    bool in_fields = true;
    for (size_t i = at_; i < lines_.size(); i++) {
        char r = is_tag(lines_[i]) ? ':' : record_of(lines_[i]);
        if (r == 'F' || r == 'I')
            records++;
        if (r == 'F')
            nfields_++;
        if (r != ':' && r != 'F')
            in_fields = false;
        if (in_fields && r == ':' && lines_[i].compare(1, 4, "REFR") == 0)
            refs++;
    }
    int ncolumns = records + 2;
    if (ncolumns > kMaxColumns || refs > kMaxColumns)
        return fail512("row length", "table %s exceeds max rowlength (=%d)", t_->name, kRowLimitText);
    t_->ncolumns = static_cast<uint16_t>(ncolumns);
    t_->columns = static_cast<dd_column *>(dd_alloc(ncolumns * static_cast<int>(sizeof(dd_column))));
    t_->references =
        refs ? static_cast<dd_reference *>(dd_alloc(refs * static_cast<int>(sizeof(dd_reference)))) : nullptr;
    if (!t_->columns || (refs && !t_->references)) {
        kdb_errno = 501;
        return false;
    }
    work_.resize(static_cast<size_t>(ncolumns));
    long running = 0;
    int slot = 0;
    dd_reference *last_ref = nullptr;
    while (more() && current() == 'F') {
        dd_column *c = &t_->columns[slot];
        FieldWork &w = work_[static_cast<size_t>(slot)];
        slot++;
        for (at_++; more() && is_tag(line()); at_++) {
            const std::string &l = line();
            std::string v = value_of(l);
            if (tag_is(l, "DEF")) {
                w.def = v.substr(0, 127);
            } else if (tag_is(l, "DEP")) {
                w.depth = number_of(v);
                if (w.depth > 255)
                    return fail512("depth", "table %s: depth %ld of %s exceeds 255", t_->name, w.depth,
                                   c->name);
            } else if (tag_is(l, "DB")) {
                c->flags |= DDC_SYSTEM;
            } else if (tag_is(l, "DO")) {
                // When the lookup fails in dd mode 3, it is retried once in mode 1 and mode 3 is
                // restored. A domain that is still missing is logged without setting kdb_errno.
                c->domain = dd_find_domain(v.c_str());
                if (!c->domain && get_dd_mode() == 3) {
                    set_dd_mode(1);
                    c->domain = dd_find_domain(v.c_str());
                    set_dd_mode(3);
                }
                if (!c->domain) {
                    Log_mesg(kModule, __LINE__, "search domain", 0, "search domain '%s' failed\n", v.c_str());
                    return false;
                }
            } else if (tag_is(l, "C")) {
                c->type = DD_COMPOSITE;
                w.children = names_of(v);
            } else if (tag_is(l, "F")) {
                c->flags |= DDC_FTAG;
            } else if (tag_is(l, "N")) {
                copy_cut(c->name, v, sizeof c->name);
                // Clearing the default here means a DEF tag counts only after the field's N tag.
                w.def.clear();
            } else if (l.size() > 4 && tag_is(l, "RE") && l[4] != 'M') {
                // The reference records the current column name, so RE must follow N. References
                // beyond the counted REFR tags are ignored.
                if (t_->nrefs < refs) {
                    last_ref = &t_->references[t_->nrefs++];
                    copy_cut(last_ref->column_name, c->name, sizeof last_ref->column_name);
                    copy_cut(last_ref->parent_name, rtrim(v.substr(0, 17)), sizeof last_ref->parent_name);
                    c->flags |= DDC_REFERS;
                }
            } else if (tag_is(l, "RE.M")) {
                // RE.M and RF apply to the most recent reference, which may belong to an earlier
                // field.
                if (last_ref)
                    last_ref->mode = reference_mode(v.substr(0, 5));
            } else if (tag_is(l, "RF")) {
                if (last_ref)
                    copy_cut(last_ref->rf, v, sizeof last_ref->rf);
            } else if (tag_is(l, "T")) {
                c->type = DD_COMPOSITE;
                c->length = 0;
            }
        }
        if (!finish_field(c, w, running))
            return false;
    }
    // The 6 extra bytes hold the two system columns that follow the fields: _dlock (4 bytes at
    // rowlen) and _compnr (2 bytes at rowlen + 4).
    t_->default_row = static_cast<unsigned char *>(dd_alloc(static_cast<int>(running) + 6));
    if (!t_->default_row) {
        kdb_errno = 501;
        return false;
    }
    memcpy(t_->default_row, row_, static_cast<size_t>(running));
    t_->nkeys = static_cast<uint8_t>(std::min(ncolumns - nfields_ - 2, 255));
    // The system columns and one index column per key, the highest key number first.
    struct System {
        const char *field;
        dd_domain *domain;
        int offset;
    } system[] = {{"_dlock", dd_domain_dlock(), t_->rowlen}, {"_compnr", dd_domain_compnr(), t_->rowlen + 4}};
    for (const System &s : system) {
        dd_column *c = &t_->columns[slot++];
        snprintf(c->name, sizeof c->name, "%s.%s", t_->name, s.field);
        c->domain = s.domain;
        c->type = s.domain->type;
        c->length = s.domain->length;
        c->offset = static_cast<uint16_t>(s.offset);
        c->depth = 1;
        c->flags = DDC_SYSTEM;
    }
    t_->default_row[t_->rowlen + 4] = 0xff;
    t_->default_row[t_->rowlen + 5] = 0xff;
    t_->reclen = static_cast<uint16_t>(t_->rowlen + 6);
    index_numbers_.assign(static_cast<size_t>(ncolumns), 0);
    // Key numbers count down, so with 2 keys the slots after the system columns are named _index2
    // and then _index1.
    for (int k = ncolumns - nfields_ - 2; slot < ncolumns; k--) {
        dd_column *c = &t_->columns[slot];
        char name[40];
        snprintf(name, sizeof name, "%s.%s%d", t_->name, "_index", k);
        copy_cut(c->name, name, sizeof c->name);
        c->type = DD_COMPOSITE;
        c->depth = 1;
        c->flags = DDC_INDEX;
        index_numbers_[static_cast<size_t>(slot++)] = k;
    }
    // Sort by field name, carrying the work records along.
    std::vector<int> order(static_cast<size_t>(ncolumns));
    for (int i = 0; i < ncolumns; i++)
        order[static_cast<size_t>(i)] = i;
    // The comparison skips the 9-character "TABLE." prefix. Stable sorting keeps file order among
    // equal names. Offsets were assigned before the sort, so the row layout stays in file order
    // while the array is in name order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return strcmp(t_->columns[a].name + 9, t_->columns[b].name + 9) < 0;
    });
    std::vector<dd_column> cols(t_->columns, t_->columns + ncolumns);
    std::vector<FieldWork> work(static_cast<size_t>(ncolumns));
    std::vector<int> numbers(static_cast<size_t>(ncolumns));
    // The work records and key numbers are moved with their columns so that slot i of each still
    // describes column i, as resolve_composite and keys() expect.
    for (int i = 0; i < ncolumns; i++) {
        size_t from = static_cast<size_t>(order[static_cast<size_t>(i)]);
        t_->columns[i] = cols[from];
        work[static_cast<size_t>(i)] = std::move(work_[from]);
        numbers[static_cast<size_t>(i)] = index_numbers_[from];
    }
    work_ = std::move(work);
    index_numbers_ = std::move(numbers);
    std::stable_sort(t_->references, t_->references + t_->nrefs,
                     [](const dd_reference &a, const dd_reference &b) {
                         return strcmp(a.column_name + 9, b.column_name + 9) < 0;
                     });
    // Column pointers are set only after the sort; the references hold names until then, so no
    // pointer goes stale.
    for (int i = 0; i < t_->nrefs; i++)
        t_->references[i].column = own_column(t_, t_->references[i].column_name);
    // Composite columns get their children.
    std::vector<int> state(static_cast<size_t>(ncolumns), 0);
    for (int i = 0; i < ncolumns; i++) {
        dd_column *c = &t_->columns[i];
        if (c->type != DD_COMPOSITE || (c->flags & DDC_INDEX) ||
            work_[static_cast<size_t>(i)].children.empty())
            continue;
        if (resolve_composite(t_, c, work_, state) != 0) {
            kdb_errno = 512;
            Log_mesg(kModule, __LINE__, "fill_child_column", 0,
                     "Can't find child column - dictionary may contain conflicting versions or could be "
                     "corrupted");
            return false;
        }
    }
    return true;
}

bool TableReader::keys() {
    std::vector<KeyWork> work(t_->nkeys);
    if (current() == 'I' && t_->nkeys) {
        t_->keys = static_cast<dd_key *>(dd_alloc(t_->nkeys * static_cast<int>(sizeof(dd_key))));
        if (!t_->keys) {
            kdb_errno = 501;
            return false;
        }
        int k = 0;
        while (more() && current() == 'I') {
            dd_key *key = k < t_->nkeys ? &t_->keys[k] : nullptr;
            KeyWork *kw = key ? &work[static_cast<size_t>(k)] : nullptr;
            k++;
            for (at_++; more() && is_tag(line()); at_++) {
                const std::string &l = line();
                if (!key)
                    continue;
                if (tag_is(l, "DU")) {
                    key->du = static_cast<uint8_t>(char6(l) >= '0' && char6(l) <= '9' ? char6(l) - '0' : 0);
                } else if (tag_is(l, "I")) {
                    key->number = static_cast<uint8_t>(number_of(value_of(l)));
                } else if (tag_is(l, "A")) {
                    key->a = static_cast<uint8_t>(char6(l) >= '0' && char6(l) <= '9' ? char6(l) - '0' : 0);
                } else if (tag_is(l, "K..F") || tag_is(l, "K..L")) {
                    bool lead = tag_is(l, "K..L");
                    for (const std::string &name : names_of(value_of(l))) {
                        dd_column *c = own_column(t_, name);
                        if (!c)
                            return fail512("column", "column %s not found in DD", name.c_str());
                        if (lead) {
                            if (key->number == 1)
                                kw->lead = c;
                            break;
                        }
                        kw->listed.push_back(c);
                    }
                }
            }
            if (!key)
                continue;
            long length = 0;
            for (dd_column *c : kw->listed)
                length += c->length;
            if (length > DD_MAX_KEYLEN)
                return fail512("key length", "table %s exceeds max indexlength (=%d) for index %d", t_->name,
                               DD_MAX_KEYLEN, key->number);
            key->columns = column_list(kw->listed);
            // The primary column is key 1's lead column, else its first listed column, else null.
            if (key->number == 1)
                t_->primary = kw->lead ? kw->lead : (kw->listed.empty() ? nullptr : kw->listed[0]);
        }
    }
    // The index columns take their key's columns (leaves when one of them is composite).
    for (int i = 0; i < t_->ncolumns; i++) {
        dd_column *c = &t_->columns[i];
        if (!(c->flags & DDC_INDEX))
            continue;
        int number = index_numbers_[static_cast<size_t>(i)];
        // A key number without a key is reported on stderr, and that index column is left without
        // children.
        dd_key *key = dd_find_key(t_, number);
        size_t w = key ? static_cast<size_t>(key - t_->keys) : 0;
        if (!key) {
            fprintf(stderr, "Illegal key %d\n", number);
            continue;
        }
        bool composite = false;
        for (dd_column *k : work[w].listed)
            composite = composite || k->type == DD_COMPOSITE;
        std::vector<dd_column *> kids;
        // If any listed column is a composite, all listed columns are flattened to leaves.
        // Example: a composite of 30 and 5 bytes plus a 4-byte column give three children and
        // length 39.
        if (composite) {
            for (dd_column *k : work[w].listed)
                leaves_of(k, kids);
        } else {
            kids = work[w].listed;
        }
        long length = 0;
        for (dd_column *k : kids)
            length += k->length;
        c->children = column_list(kids);
        c->length = static_cast<uint16_t>(std::min(length, 65535L));
        c->type = DD_COMPOSITE;
        c->depth = 1;
    }
    return true;
}

// Each L record forms one group of column positions from its tags' names, with composites expanded
// to leaves and unknown names skipped. Every other plain column then forms a group of its own.
bool TableReader::groups() {
    if (current() != 'L')
        return true;
    std::vector<std::vector<uint16_t>> groups;
    std::vector<bool> named(t_->ncolumns, false);
    while (more() && current() == 'L') {
        groups.emplace_back();
        for (at_++; more() && is_tag(line()); at_++) {
            for (const std::string &name : names_of(value_of(line()))) {
                dd_column *c = own_column(t_, name);
                if (!c)
                    continue;
                std::vector<dd_column *> leaves;
                leaves_of(c, leaves);
                for (dd_column *leaf : leaves) {
                    long idx = leaf - t_->columns;
                    if (idx < 0 || idx >= t_->ncolumns) {
                        Log_mesg(kModule, __LINE__, "Compute column offset", 0,
                                 "Column offset too large or too small.\n");
                        return false;
                    }
                    groups.back().push_back(static_cast<uint16_t>(idx));
                    named[static_cast<size_t>(idx)] = true;
                }
            }
        }
    }
    for (int i = 0; i < t_->ncolumns; i++) {
        const dd_column &c = t_->columns[i];
        if (c.type != DD_COMPOSITE && !(c.flags & DDC_SYSTEM) && !named[static_cast<size_t>(i)])
            groups.push_back({static_cast<uint16_t>(i)});
    }
    // Layout: the group count, then per group its size and its positions. Example: one L group of
    // 3 and 5 plus lone columns 0 and 1 gives 3, 2, 3, 5, 1, 0, 1, 1: 8 words.
    size_t words = 1;
    for (const auto &g : groups)
        words += 1 + g.size();
    if (words > 65535)
        return fail512("groups", "table %s: too many group words", t_->name);
    t_->groups = static_cast<uint16_t *>(dd_alloc(static_cast<int>(words * sizeof(uint16_t))));
    if (!t_->groups)
        return false;
    size_t w = 0;
    t_->groups[w++] = static_cast<uint16_t>(groups.size());
    for (const auto &g : groups) {
        t_->groups[w++] = static_cast<uint16_t>(g.size());
        for (uint16_t idx : g)
            t_->groups[w++] = idx;
    }
    return true;
}

// REFC tags are counted over the whole file, not only the R section, to size the array. Every tag
// starting with R in an R section fills the next entry: the child name from characters 6 to 22 and
// the mode from the 5 characters at 23.
void TableReader::refcounts() {
    if (current() != 'R')
        return;
    int count = 0;
    for (const std::string &l : lines_)
        if (is_tag(l) && l.compare(1, 4, "REFC") == 0)
            count++;
    if (count > kMaxColumns)
        count = kMaxColumns;
    t_->refcounts =
        count ? static_cast<dd_refcount *>(dd_alloc(count * static_cast<int>(sizeof(dd_refcount)))) : nullptr;
    while (more() && current() == 'R') {
        for (at_++; more() && is_tag(line()); at_++) {
            const std::string &l = line();
            if (!tag_is(l, "R") || t_->nrefcounts >= count)
                continue;
            dd_refcount &r = t_->refcounts[t_->nrefcounts++];
            copy_cut(r.child_name, rtrim(l.size() > 6 ? l.substr(6, 17) : std::string()),
                     sizeof r.child_name);
            r.mode = reference_mode(l.size() > 23 ? l.substr(23, 5) : std::string());
        }
    }
}

// Builds runs: byte ranges of the row covering the A section's columns, or, without an A section,
// every plain column except the two Refcnt columns. Columns are sorted by offset and touching ones
// merged. Example: offsets 0 (4 bytes), 4 (2) and 10 (8) give {0,6}, {10,8} and the terminator
// {0,0}. With no columns, t_->runs is not set.
void TableReader::runs() {
    char field[16];
    snprintf(field, sizeof field, "%s%c", "Refcnt", 'u');
    t_->refcnt_u = dd_column_in_table(t_, field);
    snprintf(field, sizeof field, "%s%c", "Refcnt", 'd');
    t_->refcnt_d = dd_column_in_table(t_, field);
    std::vector<dd_column *> cols;
    if (current() == 'A') {
        for (at_++; more() && is_tag(line()); at_++) {
            for (const std::string &name : names_of(value_of(line()))) {
                if (dd_column *c = own_column(t_, name)) {
                    c->flags |= DDC_ASECTION;
                    if (std::find(cols.begin(), cols.end(), c) == cols.end())
                        cols.push_back(c);
                }
            }
        }
    } else {
        for (int i = 0; i < t_->ncolumns; i++) {
            dd_column *c = &t_->columns[i];
            if (c->type != DD_COMPOSITE && !(c->flags & DDC_SYSTEM) && c != t_->refcnt_u && c != t_->refcnt_d)
                cols.push_back(c);
        }
    }
    if (cols.empty())
        return;
    std::stable_sort(cols.begin(), cols.end(),
                     [](const dd_column *a, const dd_column *b) { return a->offset < b->offset; });
    std::vector<dd_run> runs;
    for (dd_column *c : cols) {
        if (!runs.empty() && runs.back().offset + runs.back().length == c->offset)
            runs.back().length = static_cast<uint16_t>(runs.back().length + c->length);
        else
            runs.push_back({c->offset, c->length});
    }
    runs.push_back({0, 0});
    t_->runs = static_cast<dd_run *>(dd_alloc(static_cast<int>(runs.size() * sizeof(dd_run))));
    if (t_->runs)
        std::copy(runs.begin(), runs.end(), t_->runs);
}

// The order is required because each phase reads on from at_. Failures of refcounts and runs are
// not reported.
bool TableReader::read() {
    if (!header() || !fields() || !keys() || !groups())
        return false;
    refcounts();
    runs();
    return true;
}

// Creates the domain on the first call and keeps it in d; later calls return it whatever their
// arguments. The digit count sets both digv and p. After a failed allocation, the next call tries
// again.
dd_domain *system_domain(dd_domain *&d, const char *name, uint8_t type, uint16_t length, uint8_t digits) {
    if (!d) {
        d = static_cast<dd_domain *>(dd_alloc(sizeof(dd_domain)));
        if (!d)
            return nullptr;
        copy_cut(d->name, name, sizeof d->name);
        d->type = type;
        d->length = length;
        d->digv = digits;
        d->p = digits;
        d->texts = dd_empty_texts();
    }
    return d;
}

dd_domain *g_dlock = nullptr;
dd_domain *g_compnr = nullptr;

} // namespace

// These lengths (4 and 2) match the offsets rowlen and rowlen + 4 that fields() gives the _dlock
// and _compnr columns.
dd_domain *dd_domain_dlock() { return system_domain(g_dlock, "Dom.dlock", DD_LONG, 4, 11); }
dd_domain *dd_domain_compnr() { return system_domain(g_compnr, "Dom.compnr", DD_INT, 2, 6); }

// Returns -1 when the file has too many lines or any phase fails; only some failures set
// kdb_errno.
int dd_read_table(STRM *s, dd_table *t) {
    std::vector<std::string> lines;
    if (!read_lines(s, kTableLine, lines))
        return -1;
    TableReader reader(lines, t);
    return reader.read() ? 0 : -1;
}
