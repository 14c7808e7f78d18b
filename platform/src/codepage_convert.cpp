// The conversions between code page text and UTF-16.
//
// Single-byte pages use two tables built once per process from glibc's
// converter: a byte-to-WCHAR table and a sparse WCHAR-to-byte table. Tables
// keep the Windows behaviour where glibc differs (undefined bytes 0x80-0x9F
// are C1 controls; no composing of combining marks in 1255 and 1258).
// Double-byte pages run through iconv, with one iconv_t per thread, code page
// and direction; this file splits the input into characters itself, so a
// trail byte 0x5C stays with its lead byte and a bad character is replaced
// without losing the rest. UTF-8 is coded here directly.
#include "qkwin/codepage.h"

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <memory>
#include <mutex>
#include <utility>

// iconv's wide side is named UTF-16LE, while results are read and written as native char16_t. The
// two agree only on little-endian hosts.
static_assert(std::endian::native == std::endian::little, "the wide side of iconv is UTF-16LE");

namespace qk::detail {
namespace {

// Selects the conversion path in cpDecode and cpEncode. Single-byte pages use tables, double-byte
// pages use iconv with this file splitting the characters, and UTF-8 is coded directly.
enum class Kind : uint8_t { single, dbcs, utf8 };

// Marks a byte with no mapping in SingleByteTable::toWide. Because no page yields this value, it
// cannot be confused with a real result.
constexpr char16_t kUndefined = 0xFFFF; // a noncharacter: no code page maps a byte to it

// 256 flags from byte ranges given as pairs ending in 0, 0.
using ByteMap = std::array<BYTE, 256>;
// Builds flags from up to four inclusive ranges. A start byte of 0 ends the list, so an empty {}
// marks nothing. For example, {0x10, 0x12} marks 0x10, 0x11 and 0x12.
constexpr ByteMap mapOf(const BYTE (&ranges)[8]) {
    ByteMap m{};
    for (int r = 0; r + 1 < 8 && ranges[r] != 0; r += 2)
        for (int b = ranges[r]; b <= ranges[r + 1]; ++b)
            m[b] = 1;
    return m;
}

struct CpDef {
    UINT cp;
    Kind kind;
    // Null only for UTF-8, whose path never opens iconv.
    const char *iconvName;
    BYTE leadRanges[8];
    BYTE trailRanges[8];
};

// findPage searches this table linearly. An entry's position here is also its index into kLead,
// kTrail, g_tables and g_oneWay.
constexpr CpDef kPages[] = {
    {437, Kind::single, "IBM437", {}, {}},
    {737, Kind::single, "CP737", {}, {}},
    {775, Kind::single, "IBM775", {}, {}},
    {850, Kind::single, "IBM850", {}, {}},
    {852, Kind::single, "IBM852", {}, {}},
    {855, Kind::single, "IBM855", {}, {}},
    {857, Kind::single, "IBM857", {}, {}},
    {858, Kind::single, "IBM858", {}, {}},
    {860, Kind::single, "IBM860", {}, {}},
    {861, Kind::single, "IBM861", {}, {}},
    {862, Kind::single, "IBM862", {}, {}},
    {863, Kind::single, "IBM863", {}, {}},
    {864, Kind::single, "IBM864", {}, {}},
    {865, Kind::single, "IBM865", {}, {}},
    {866, Kind::single, "IBM866", {}, {}},
    {869, Kind::single, "IBM869", {}, {}},
    {874, Kind::single, "CP874", {}, {}},
    {932, Kind::dbcs, "CP932", {0x81, 0x9F, 0xE0, 0xFC}, {0x40, 0x7E, 0x80, 0xFC}},
    {936, Kind::dbcs, "CP936", {0x81, 0xFE}, {0x40, 0x7E, 0x80, 0xFE}},
    {949, Kind::dbcs, "CP949", {0x81, 0xFE}, {0x41, 0x5A, 0x61, 0x7A, 0x81, 0xFE}},
    {950, Kind::dbcs, "CP950", {0x81, 0xFE}, {0x40, 0x7E, 0xA1, 0xFE}},
    {1250, Kind::single, "CP1250", {}, {}},
    {1251, Kind::single, "CP1251", {}, {}},
    {1252, Kind::single, "CP1252", {}, {}},
    {1253, Kind::single, "CP1253", {}, {}},
    {1254, Kind::single, "CP1254", {}, {}},
    {1255, Kind::single, "CP1255", {}, {}},
    {1256, Kind::single, "CP1256", {}, {}},
    {1257, Kind::single, "CP1257", {}, {}},
    {1258, Kind::single, "CP1258", {}, {}},
    {1361, Kind::dbcs, "CP1361", {0x84, 0xD3, 0xD8, 0xDE, 0xE0, 0xF9}, {0x31, 0x7E, 0x81, 0xFE}},
    {CP_UTF8, Kind::utf8, nullptr, {}, {}},
};
constexpr size_t kPageCount = sizeof kPages / sizeof kPages[0];

// Expands mapOf over every entry at compile time, so the flag tables cost nothing at run time.
template <size_t... I> constexpr std::array<ByteMap, kPageCount> leadMaps(std::index_sequence<I...>) {
    return {mapOf(kPages[I].leadRanges)...};
}
template <size_t... I> constexpr std::array<ByteMap, kPageCount> trailMaps(std::index_sequence<I...>) {
    return {mapOf(kPages[I].trailRanges)...};
}
constexpr auto kLead = leadMaps(std::make_index_sequence<kPageCount>());
constexpr auto kTrail = trailMaps(std::make_index_sequence<kPageCount>());

// A resolved code page.
struct Page {
    const CpDef *def;
    const BYTE *lead;  // 256 flags
    const BYTE *trail; // 256 flags
    // The position in kPages, used to reach the page's lazily built caches.
    size_t index;
};

// CP_ACP, CP_THREAD_ACP and CP_OEMCP are first resolved to the process's current pages. A page not
// in kPages fails, which callers report as badCodePage.
bool findPage(UINT cp, Page *page) {
    if (cp == CP_ACP || cp == CP_THREAD_ACP)
        cp = GetACP();
    else if (cp == CP_OEMCP)
        cp = GetOEMCP();
    for (size_t i = 0; i < kPageCount; ++i) {
        if (kPages[i].cp == cp) {
            *page = Page{&kPages[i], kLead[i].data(), kTrail[i].data(), i};
            return true;
        }
    }
    return false;
}

// ---- iconv handles, one per thread, code page and direction ----

// iconv_open's failure value.
inline iconv_t noIconv() { return reinterpret_cast<iconv_t>(-1); }

// Keeps up to eight open handles per thread. Because it is thread_local, no two threads ever share
// an iconv handle or its shift state.
class IconvCache {
  public:
    IconvCache() = default;
    IconvCache(const IconvCache &) = delete;
    IconvCache &operator=(const IconvCache &) = delete;
    ~IconvCache() {
        for (auto &e : entries_)
            if (e.cd != noIconv())
                iconv_close(e.cd);
    }

    // A handle in its initial state, or noIconv() when glibc lacks the converter.
    iconv_t get(const CpDef &def, bool toWide) {
        // A reused handle is reset to its initial state first, since the last conversion may have
        // stopped in the middle of a character.
        for (auto &e : entries_) {
            if (e.cd != noIconv() && e.cp == def.cp && e.toWide == toWide) {
                iconv(e.cd, nullptr, nullptr, nullptr, nullptr);
                return e.cd;
            }
        }
        // toWide converts from the page to UTF-16LE; otherwise the direction is reversed.
        iconv_t cd = toWide ? iconv_open("UTF-16LE", def.iconvName) : iconv_open(def.iconvName, "UTF-16LE");
        if (cd == noIconv())
            return noIconv();
        // When all eight slots are in use, slots are reused in the order they were filled, and the
        // handle there is closed. For example, a ninth page and direction replaces the first one
        // opened.
        Entry &slot = entries_[next_];
        next_ = (next_ + 1) % kSlots;
        if (slot.cd != noIconv())
            iconv_close(slot.cd);
        slot = Entry{def.cp, toWide, cd};
        return cd;
    }

  private:
    static constexpr size_t kSlots = 8;
    struct Entry {
        UINT cp = 0;
        bool toWide = false;
        iconv_t cd = noIconv();
    };
    std::array<Entry, kSlots> entries_{};
    size_t next_ = 0;
};

iconv_t threadIconv(const CpDef &def, bool toWide) {
    thread_local IconvCache cache;
    return cache.get(def, toWide);
}

// ---- single-byte tables ----

struct SingleByteTable {
    // One unit per byte, or kUndefined where the byte has no mapping.
    char16_t toWide[256];
    // fromWide[hi][lo]: the byte for WCHAR hi:lo; 0 when unmappable (only
    // U+0000 maps to byte 0, and ASCII never reaches this table).
    const BYTE *fromWide[256];
    // Owns the 256-byte rows that fromWide points into. A high byte with no mapped character
    // shares one static empty row instead.
    std::unique_ptr<BYTE[]> blocks;
};

struct TableSlot {
    std::once_flag once;
    const SingleByteTable *table = nullptr;
};
// One slot per page. Each table is built at first use under call_once and kept until exit.
TableSlot g_tables[kPageCount];

SingleByteTable *buildTable(const CpDef &def) {
    iconv_t cd = iconv_open("UTF-16LE", def.iconvName);
    if (cd == noIconv())
        return nullptr;
    auto t = std::make_unique<SingleByteTable>();
    for (int b = 0; b < 256; ++b) {
        char in = static_cast<char>(b);
        char16_t outBuf[4];
        char *ip = &in, *op = reinterpret_cast<char *>(outBuf);
        size_t inLeft = 1, outLeft = sizeof outBuf;
        // Resetting before each byte keeps a rejected byte from affecting the next one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        size_t r = iconv(cd, &ip, &inLeft, &op, &outLeft);
        // A composing converter may hold the character back until flushed.
        if (r != static_cast<size_t>(-1))
            r = iconv(cd, nullptr, nullptr, &op, &outLeft);
        // More than one unit of output, such as a decomposed character, counts as no mapping.
        size_t units = (sizeof outBuf - outLeft) / sizeof(char16_t);
        char16_t u = kUndefined;
        // ASCII bytes map to themselves whatever the converter says. Rejected bytes from 0x80 to
        // 0x9F become the C1 control of the same value. All other rejected bytes become
        // kUndefined.
        if (b < 0x80)
            u = static_cast<char16_t>(b);
        else if (r != static_cast<size_t>(-1) && units == 1)
            u = outBuf[0];
        else if (b < 0xA0)
            u = static_cast<char16_t>(b); // undefined: the C1 control of the same value
        t->toWide[b] = u;
    }
    iconv_close(cd);

    // The first pass counts the distinct high bytes of mapped characters, so blocks is allocated
    // once with exactly that many rows.
    bool used[256] = {};
    size_t count = 0;
    for (int b = 0x80; b < 256; ++b) {
        char16_t u = t->toWide[b];
        if (u != kUndefined && !used[u >> 8]) {
            used[u >> 8] = true;
            ++count;
        }
    }
    static const BYTE kEmpty[256] = {};
    t->blocks = std::make_unique<BYTE[]>(count * 256);
    std::memset(t->blocks.get(), 0, count * 256);
    BYTE *next = t->blocks.get();
    BYTE *blockOf[256] = {};
    for (int hi = 0; hi < 256; ++hi) {
        if (used[hi]) {
            blockOf[hi] = next;
            next += 256;
        }
        t->fromWide[hi] = used[hi] ? blockOf[hi] : kEmpty;
    }
    // A slot is filled only while it is still 0, so when two bytes decode to the same character
    // the lower byte is the one encoded. A non-ASCII byte that decodes to ASCII is never chosen
    // for encoding.
    for (int b = 0x80; b < 256; ++b) {
        char16_t u = t->toWide[b];
        if (u != kUndefined && u >= 0x80 && blockOf[u >> 8][u & 0xFF] == 0)
            blockOf[u >> 8][u & 0xFF] = static_cast<BYTE>(b);
    }
    return t.release();
}

const SingleByteTable *singleByteTable(const Page &page) {
    TableSlot &slot = g_tables[page.index];
    std::call_once(slot.once, [&] { slot.table = buildTable(*page.def); });
    return slot.table;
}

// ---- one-way mappings of double-byte pages ----

// Characters that glibc maps to bytes which decode to another character (in
// 932: U+00A5 to 0x5C, U+2212 to 0x817C ...). They are the best-fit mappings
// that Windows makes too; callers that ask for exact mappings refuse them.
struct OneWaySlot {
    std::once_flag once;
    const uint64_t *bits = nullptr; // 65536 flags
};
OneWaySlot g_oneWay[kPageCount];

// Encodes each non-surrogate BMP character above ASCII and decodes the bytes back. A character
// whose round trip does not return exactly itself is flagged. If either converter fails to open,
// the loop never runs and nothing is flagged.
const uint64_t *buildOneWay(const CpDef &def) {
    iconv_t to = iconv_open(def.iconvName, "UTF-16LE");
    iconv_t from = iconv_open("UTF-16LE", def.iconvName);
    auto bits = std::make_unique<uint64_t[]>(65536 / 64);
    std::memset(bits.get(), 0, 65536 / 8);
    for (unsigned u = 0x80; u < 0x10000 && to != noIconv() && from != noIconv(); ++u) {
        if (u >= 0xD800 && u <= 0xDFFF)
            continue;
        char16_t w = static_cast<char16_t>(u);
        char bytes[8];
        char *ip = reinterpret_cast<char *>(&w), *op = bytes;
        size_t inLeft = sizeof w, outLeft = sizeof bytes;
        iconv(to, nullptr, nullptr, nullptr, nullptr);
        if (iconv(to, &ip, &inLeft, &op, &outLeft) == static_cast<size_t>(-1))
            continue;
        char16_t back[4];
        char *bp = bytes, *wp = reinterpret_cast<char *>(back);
        size_t bLeft = sizeof bytes - outLeft, wLeft = sizeof back;
        iconv(from, nullptr, nullptr, nullptr, nullptr);
        size_t r = iconv(from, &bp, &bLeft, &wp, &wLeft);
        // A decode failure, a result of more or fewer than one unit, or a different unit all mark
        // the character as one-way.
        if (r == static_cast<size_t>(-1) || sizeof back - wLeft != sizeof w || back[0] != w)
            bits[u / 64] |= uint64_t{1} << (u % 64);
    }
    if (to != noIconv())
        iconv_close(to);
    if (from != noIconv())
        iconv_close(from);
    return bits.release();
}

const uint64_t *oneWayMappings(const Page &page) {
    OneWaySlot &slot = g_oneWay[page.index];
    std::call_once(slot.once, [&] { slot.bits = buildOneWay(*page.def); });
    return slot.bits;
}

// ---- output ----

// Writes into the caller's buffer, or only counts when there is none.
template <class T> struct Out {
    // A null dst means the struct only counts, and cap is then ignored.
    T *dst;
    size_t cap;
    size_t n = 0;

    // When the buffer is full, nothing is written and false is returned, with n staying at cap.
    bool put(T v) {
        if (dst) {
            if (n >= cap)
                return false;
            dst[n] = v;
        }
        ++n;
        return true;
    }
    // Fills whatever room is left before failing, so on a short buffer the output holds as much as
    // fits and n equals cap.
    bool put(const T *v, size_t len) {
        if (dst) {
            if (cap - n < len) {
                std::memcpy(dst + n, v, (cap - n) * sizeof(T));
                n = cap;
                return false;
            }
            std::memcpy(dst + n, v, len * sizeof(T));
        }
        n += len;
        return true;
    }
};

// Length of the ASCII prefix of s.
size_t asciiPrefix(const unsigned char *s, size_t n) {
    // Tests eight bytes at a time against their high bits. memcpy is used so an unaligned address
    // is read safely. The byte loop then finds the exact first non-ASCII byte, inside the word
    // that failed or in the tail.
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, s + i, 8);
        if (w & 0x8080808080808080ull)
            break;
    }
    while (i < n && s[i] < 0x80)
        ++i;
    return i;
}

// Tests four units per 64-bit word. The mask catches any unit of 0x80 or more in each 16-bit lane.
size_t asciiPrefix(const char16_t *s, size_t n) {
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint64_t w;
        std::memcpy(&w, s + i, 8);
        if (w & 0xFF80FF80FF80FF80ull)
            break;
    }
    while (i < n && s[i] < 0x80)
        ++i;
    return i;
}

// Copies an ASCII run, widening or narrowing each unit.
template <class From, class To> bool putAscii(Out<To> &out, const From *s, size_t len) {
    if (!out.dst) {
        out.n += len;
        return true;
    }
    size_t room = out.cap - out.n;
    size_t k = len < room ? len : room;
    To *d = out.dst + out.n;
    for (size_t i = 0; i < k; ++i)
        d[i] = static_cast<To>(s[i]);
    out.n += k;
    return k == len;
}

// ---- decoding: code page text to UTF-16 ----

struct DecodeCtx {
    Out<char16_t> out;
    bool failOnInvalid;
    CpStatus status = CpStatus::ok;

    // An invalid or unmappable character: '?' or failure.
    bool invalid() {
        if (failOnInvalid) {
            status = CpStatus::invalidChars;
            return false;
        }
        return put(u'?');
    }
    bool put(char16_t u) {
        if (out.put(u))
            return true;
        status = CpStatus::shortBuffer;
        return false;
    }
};

void decodeSingle(const SingleByteTable &t, const unsigned char *s, size_t n, DecodeCtx &c) {
    // The fast path needs a real buffer with room for one unit per byte. A single-byte page never
    // produces more units than bytes.
    if (c.out.dst && c.out.cap - c.out.n >= n) {
        // One WCHAR per byte and room for all: no checks per character, and
        // blocks of ASCII copied whole.
        constexpr size_t kBlock = 16;
        char16_t *d = c.out.dst + c.out.n;
        for (size_t i = 0; i < n;) {
            // A block of 16 ASCII bytes is widened directly. Otherwise up to 16 bytes go through
            // the table one at a time before the ASCII test is tried again.
            if (i + kBlock <= n && asciiPrefix(s + i, kBlock) == kBlock) {
                for (size_t k = 0; k < kBlock; ++k)
                    d[i + k] = s[i + k];
                i += kBlock;
                continue;
            }
            for (size_t end = i + kBlock < n ? i + kBlock : n; i < end; ++i) {
                char16_t u = t.toWide[s[i]];
                if (u == kUndefined) {
                    if (c.failOnInvalid) {
                        c.status = CpStatus::invalidChars;
                        return;
                    }
                    u = u'?';
                }
                d[i] = u;
            }
        }
        // The count is added once for the whole input, since every byte wrote exactly one unit.
        c.out.n += n;
        return;
    }
    // This slow path serves counting and short buffers. It stops at the first failed put, with the
    // status set by DecodeCtx.
    for (size_t i = 0; i < n; ++i) {
        char16_t u = t.toWide[s[i]];
        if (u == kUndefined ? !c.invalid() : !c.put(u))
            return;
    }
}

void decodeUtf8(const unsigned char *s, size_t n, DecodeCtx &c) {
    size_t i = 0;
    while (i < n) {
        size_t run = asciiPrefix(s + i, n - i);
        if (run) {
            if (!putAscii(c.out, s + i, run)) {
                c.status = CpStatus::shortBuffer;
                return;
            }
            i += run;
            // Input ending in ASCII returns here, before s[i] would read past the end.
            if (i == n)
                return;
        }
        unsigned b0 = s[i];
        size_t need;
        // Only the first continuation byte's range is narrowed. After E0 it must be A0-BF, which
        // rules out overlong forms. After ED it must be 80-9F, which rules out surrogates. After
        // F0 it must be 90-BF, and after F4 it must be 80-8F, which keeps the value at or below
        // U+10FFFF.
        unsigned lo = 0x80, hi = 0xBF; // range of the first continuation byte
        uint32_t cp;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1;
            cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2;
            cp = b0 & 0x0F;
            if (b0 == 0xE0)
                lo = 0xA0;
            else if (b0 == 0xED)
                hi = 0x9F; // no encoded surrogates
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3;
            cp = b0 & 0x07;
            if (b0 == 0xF0)
                lo = 0x90;
            else if (b0 == 0xF4)
                hi = 0x8F;
        } else {
            // Bytes C0, C1, F5-FF and stray continuation bytes each give one replacement and are
            // skipped alone.
            if (!c.invalid())
                return;
            ++i;
            continue;
        }
        // One replacement for the longest valid but incomplete prefix.
        size_t k = 1;
        // Input E2 82 41 stops with k = 2 while need = 2, so a single '?' replaces E2 82 and
        // decoding resumes at 41. The i + k < n test also handles a sequence cut off by the end of
        // the input.
        for (; k <= need && i + k < n; ++k) {
            unsigned b = s[i + k];
            if (b < lo || b > hi)
                break;
            cp = (cp << 6) | (b & 0x3F);
            lo = 0x80;
            hi = 0xBF;
        }
        if (k <= need) {
            if (!c.invalid())
                return;
            i += k;
            continue;
        }
        i += k;
        // Code points above the BMP become a surrogate pair. For example, U+1F600 minus 0x10000 is
        // 0xF600, which gives D83D DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            if (!c.put(static_cast<char16_t>(0xD800 + (cp >> 10))) ||
                !c.put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF))))
                return;
        } else if (!c.put(static_cast<char16_t>(cp))) {
            return;
        }
    }
}

// Converts one run of whole non-ASCII characters of a double-byte page.
void decodeDbcsRun(iconv_t cd, const Page &page, const unsigned char *s, size_t n, DecodeCtx &c) {
    char *in = const_cast<char *>(reinterpret_cast<const char *>(s));
    size_t inLeft = n;
    // Output goes through a 256-unit buffer. E2BIG only means that buffer filled, so the loop
    // converts again.
    char16_t buf[256];
    while (inLeft > 0) {
        char *op = reinterpret_cast<char *>(buf);
        size_t outLeft = sizeof buf;
        size_t r = iconv(cd, &in, &inLeft, &op, &outLeft);
        int err = errno;
        size_t units = (sizeof buf - outLeft) / sizeof(char16_t);
        if (units && !c.out.put(buf, units)) {
            c.status = CpStatus::shortBuffer;
            return;
        }
        if (r != static_cast<size_t>(-1) || err == E2BIG)
            continue;
        // The character at `in` has no mapping.
        if (!c.invalid())
            return;
        // On a character with no mapping, one replacement covers a lead and trail pair, or a
        // single byte. The handle is then reset so leftover state cannot affect the next
        // character.
        size_t skip = page.lead[static_cast<unsigned char>(*in)] && inLeft >= 2 ? 2 : 1;
        in += skip;
        inLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
}

void decodeDbcs(const Page &page, const unsigned char *s, size_t n, DecodeCtx &c) {
    iconv_t cd = noIconv();
    size_t i = 0;
    while (i < n) {
        size_t run = asciiPrefix(s + i, n - i);
        if (run) {
            if (!putAscii(c.out, s + i, run)) {
                c.status = CpStatus::shortBuffer;
                return;
            }
            i += run;
            continue;
        }
        // A run of whole characters: lead and trail pairs and single high bytes.
        size_t j = i;
        // Single high bytes are taken alone, and a lead byte with a valid trail byte is taken as a
        // pair. The scan stops at ASCII or at a lead byte without a valid trail. Because a trail
        // byte in the ASCII range is consumed with its lead here, the ASCII scan never splits such
        // a pair.
        while (j < n && s[j] >= 0x80) {
            if (!page.lead[s[j]])
                ++j;
            else if (j + 1 < n && page.trail[s[j + 1]])
                j += 2;
            else
                break;
        }
        // When the run would start with a lone lead byte, only that byte is replaced and skipped.
        // The byte after it is then read afresh, possibly as ASCII.
        if (j == i) { // a lead byte without its trail byte
            if (!c.invalid())
                return;
            ++i;
            continue;
        }
        // The handle is fetched only when a non-ASCII run is reached, so pure ASCII text never
        // touches iconv.
        if (cd == noIconv()) {
            cd = threadIconv(*page.def, true);
            if (cd == noIconv()) {
                c.status = CpStatus::badCodePage;
                return;
            }
        }
        decodeDbcsRun(cd, page, s + i, j - i, c);
        if (c.status != CpStatus::ok)
            return;
        i = j;
    }
}

// ---- encoding: UTF-16 to code page text ----

struct EncodeCtx {
    Out<char> out;
    bool failOnInvalid;
    // Set when failOnInvalid or noBestFit is given. It is read only on double-byte pages.
    bool exactOnly; // no best-fit mappings
    const char *defaultChar;
    size_t defaultLen;
    bool usedDefault = false;
    CpStatus status = CpStatus::ok;

    // usedDefault is set even when failOnInvalid turns the character into a failure.
    bool invalid() {
        usedDefault = true;
        if (failOnInvalid) {
            status = CpStatus::invalidChars;
            return false;
        }
        // The default character may be two bytes, so it goes through the multi-byte put.
        return put(defaultChar, defaultLen);
    }
    bool put(char b) {
        if (out.put(b))
            return true;
        status = CpStatus::shortBuffer;
        return false;
    }
    bool put(const char *p, size_t len) {
        if (out.put(p, len))
            return true;
        status = CpStatus::shortBuffer;
        return false;
    }
};

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

void encodeSingle(const SingleByteTable &t, const char16_t *s, size_t n, EncodeCtx &c) {
    // The fast path needs room for one byte per unit and a one-byte default, so that every unit
    // writes exactly one byte.
    if (c.out.dst && c.out.cap - c.out.n >= n && c.defaultLen == 1) {
        // One byte per WCHAR and room for all: no checks per character, and
        // blocks of ASCII copied whole.
        constexpr size_t kBlock = 16;
        char *d = c.out.dst + c.out.n;
        for (size_t i = 0; i < n;) {
            if (i + kBlock <= n && asciiPrefix(s + i, kBlock) == kBlock) {
                for (size_t k = 0; k < kBlock; ++k)
                    d[i + k] = static_cast<char>(s[i + k]);
                i += kBlock;
                continue;
            }
            for (size_t end = i + kBlock < n ? i + kBlock : n; i < end; ++i) {
                char16_t u = s[i];
                // A table value of 0 means no mapping. The only exception is U+0000, which takes
                // the ASCII branch and is excluded by u != 0.
                BYTE b = u < 0x80 ? static_cast<BYTE>(u) : t.fromWide[u >> 8][u & 0xFF];
                if (b == 0 && u != 0) {
                    c.usedDefault = true;
                    if (c.failOnInvalid) {
                        c.status = CpStatus::invalidChars;
                        return;
                    }
                    b = static_cast<BYTE>(c.defaultChar[0]);
                }
                d[i] = static_cast<char>(b);
            }
        }
        c.out.n += n;
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        char16_t u = s[i];
        if (u < 0x80) {
            if (!c.put(static_cast<char>(u)))
                return;
            continue;
        }
        // Each surrogate half has no table entry, so each half gets its own default character.
        BYTE b = t.fromWide[u >> 8][u & 0xFF];
        if (b == 0 ? !c.invalid() : !c.put(static_cast<char>(b)))
            return;
    }
}

void encodeUtf8(const char16_t *s, size_t n, EncodeCtx &c) {
    size_t i = 0;
    while (i < n) {
        size_t run = asciiPrefix(s + i, n - i);
        if (run) {
            if (!putAscii(c.out, s + i, run)) {
                c.status = CpStatus::shortBuffer;
                return;
            }
            i += run;
            if (i == n)
                return;
        }
        char32_t u = s[i++];
        // A valid pair is combined into one code point: D83D followed by DE00 gives 0x1F600, which
        // is then written as four bytes.
        if (isHigh(static_cast<char16_t>(u)) && i < n && isLow(s[i])) {
            u = 0x10000 + ((u - 0xD800) << 10) + (s[i++] - 0xDC00);
        } else if (isHigh(static_cast<char16_t>(u)) || isLow(static_cast<char16_t>(u))) {
            // A lone surrogate gets the default character, not U+FFFD, and usedDefault is set.
            if (!c.invalid()) // a lone surrogate
                return;
            continue;
        }
        char b[4];
        if (!c.put(b, putUtf8(u, b)))
            return;
    }
}

void encodeDbcsRun(iconv_t cd, const char16_t *s, size_t n, EncodeCtx &c) {
    char *in = const_cast<char *>(reinterpret_cast<const char *>(s));
    size_t inLeft = n * sizeof(char16_t);
    // Output goes through a 512-byte buffer. E2BIG below only means this buffer filled.
    char buf[512];
    while (inLeft > 0) {
        char *op = buf;
        size_t outLeft = sizeof buf;
        size_t r = iconv(cd, &in, &inLeft, &op, &outLeft);
        int err = errno;
        size_t bytes = sizeof buf - outLeft;
        if (bytes && !c.put(buf, bytes))
            return;
        if (r != static_cast<size_t>(-1) || err == E2BIG)
            continue;
        // The unit at `in` has no mapping or is a lone surrogate; each unit
        // of an unmappable pair gets its own default character.
        if (!c.invalid())
            return;
        in += sizeof(char16_t);
        // Skips one unit, then resets the handle so no half-read state carries over.
        inLeft -= sizeof(char16_t);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
}

void encodeDbcs(const Page &page, const char16_t *s, size_t n, EncodeCtx &c) {
    iconv_t cd = noIconv();
    const uint64_t *oneWay = nullptr;
    size_t i = 0;
    while (i < n) {
        size_t run = asciiPrefix(s + i, n - i);
        if (run) {
            if (!putAscii(c.out, s + i, run)) {
                c.status = CpStatus::shortBuffer;
                return;
            }
            i += run;
            continue;
        }
        // The one-way table is built only when exact mappings are wanted and a non-ASCII unit is
        // actually reached.
        if (c.exactOnly && !oneWay)
            oneWay = oneWayMappings(page);
        // A flagged character gets the default character instead of its best-fit bytes. For
        // example, U+00A5 in 932 gets the default rather than 0x5C.
        if (oneWay && (oneWay[s[i] / 64] >> (s[i] % 64) & 1)) {
            if (!c.invalid())
                return;
            ++i;
            continue;
        }
        // The run always includes s[i]. It extends over non-ASCII units and stops at ASCII or at a
        // flagged character, which the next pass replaces.
        size_t j = i + 1;
        while (j < n && s[j] >= 0x80 && !(oneWay && (oneWay[s[j] / 64] >> (s[j] % 64) & 1)))
            ++j;
        if (cd == noIconv()) {
            cd = threadIconv(*page.def, false);
            if (cd == noIconv()) {
                c.status = CpStatus::badCodePage;
                return;
            }
        }
        encodeDbcsRun(cd, s + i, j - i, c);
        if (c.status != CpStatus::ok)
            return;
        i = j;
    }
}

} // namespace

// outLen is 0 when the page is unknown. On a short buffer it holds the units written up to that
// point.
CpStatus cpDecode(UINT cp, const char *src, size_t n, char16_t *dst, size_t cap, bool failOnInvalid,
                  size_t *outLen) {
    *outLen = 0;
    Page page;
    if (!findPage(cp, &page))
        return CpStatus::badCodePage;
    DecodeCtx c{{dst, cap}, failOnInvalid};
    auto s = reinterpret_cast<const unsigned char *>(src);
    switch (page.def->kind) {
    case Kind::single: {
        const SingleByteTable *t = singleByteTable(page);
        // A table that could not be built is stored as null, so every later call for that page
        // fails the same way.
        if (!t)
            return CpStatus::badCodePage;
        decodeSingle(*t, s, n, c);
        break;
    }
    case Kind::dbcs:
        decodeDbcs(page, s, n, c);
        break;
    case Kind::utf8:
        decodeUtf8(s, n, c);
        break;
    }
    *outLen = c.out.n;
    return c.status;
}

CpStatus cpEncode(UINT cp, const char16_t *src, size_t n, char *dst, size_t cap, bool failOnInvalid,
                  const char *defaultChar, size_t defaultLen, bool *usedDefault, size_t *outLen,
                  bool noBestFit) {
    *outLen = 0;
    if (usedDefault)
        *usedDefault = false;
    Page page;
    if (!findPage(cp, &page))
        return CpStatus::badCodePage;
    // A null or empty default falls back to the one-byte '?'.
    if (!defaultChar || defaultLen == 0) {
        defaultChar = "?";
        defaultLen = 1;
    }
    // exactOnly is also set by failOnInvalid, so a one-way character then fails instead of being
    // mapped by best fit.
    EncodeCtx c{{dst, cap}, failOnInvalid, failOnInvalid || noBestFit, defaultChar, defaultLen};
    switch (page.def->kind) {
    case Kind::single: {
        const SingleByteTable *t = singleByteTable(page);
        if (!t)
            return CpStatus::badCodePage;
        encodeSingle(*t, src, n, c);
        break;
    }
    case Kind::dbcs:
        encodeDbcs(page, src, n, c);
        break;
    case Kind::utf8:
        encodeUtf8(src, n, c);
        break;
    }
    if (usedDefault)
        *usedDefault = c.usedDefault;
    *outLen = c.out.n;
    return c.status;
}

bool cpFacts(UINT cp, CpFacts *facts) {
    Page page;
    if (!findPage(cp, &page))
        return false;
    facts->cp = page.def->cp;
    // maxCharSize is 4 for UTF-8, 2 for double-byte pages and 1 for single-byte pages. leadRanges
    // is always set, and stays all zero where the page has no lead bytes.
    facts->maxCharSize = page.def->kind == Kind::utf8 ? 4 : page.def->kind == Kind::dbcs ? 2 : 1;
    facts->leadMap = page.def->kind == Kind::dbcs ? page.lead : nullptr;
    facts->leadRanges = page.def->leadRanges;
    return true;
}

} // namespace qk::detail

namespace qk {

namespace {
// Gives the same error codes as finish in the entry points, for the string helpers below.
void setStatusError(detail::CpStatus st) {
    switch (st) {
    case detail::CpStatus::ok:
        break;
    case detail::CpStatus::badCodePage:
        SetLastError(ERROR_INVALID_PARAMETER);
        break;
    case detail::CpStatus::invalidChars:
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        break;
    case detail::CpStatus::shortBuffer:
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        break;
    }
}
} // namespace

std::u16string toWide(UINT cp, std::string_view text, bool failOnInvalid, bool *ok) {
    // Every byte gives at most one WCHAR (a 4-byte UTF-8 sequence gives two).
    std::u16string out(text.size(), u'\0');
    size_t len = 0;
    auto st = detail::cpDecode(cp, text.data(), text.size(), out.data(), out.size(), failOnInvalid, &len);
    if (ok)
        *ok = st == detail::CpStatus::ok;
    // On failure the result is empty and the last error is set. An empty input also gives an empty
    // result, but with *ok true.
    if (st != detail::CpStatus::ok) {
        setStatusError(st);
        return {};
    }
    out.resize(len);
    return out;
}

std::string toNarrow(UINT cp, std::u16string_view text, bool failOnInvalid, bool *usedDefault) {
    detail::CpFacts facts;
    if (!detail::cpFacts(cp, &facts)) {
        if (usedDefault)
            *usedDefault = false;
        SetLastError(ERROR_INVALID_PARAMETER);
        return {};
    }
    // Bytes per WCHAR at most: 1 single-byte, 2 double-byte, 3 UTF-8.
    size_t perUnit = facts.maxCharSize == 4 ? 3 : facts.maxCharSize;
    std::string out(text.size() * perUnit, '\0');
    size_t len = 0;
    auto st = detail::cpEncode(facts.cp, text.data(), text.size(), out.data(), out.size(), failOnInvalid,
                               nullptr, 0, usedDefault, &len);
    if (st != detail::CpStatus::ok) {
        setStatusError(st);
        return {};
    }
    out.resize(len);
    return out;
}

// Surrogates and values above U+10FFFF are written as U+FFFD in three bytes. For example, U+20AC
// gives E2 82 AC.
size_t putUtf8(char32_t cp, char *out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        cp = 0xFFFD;
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

void appendUtf8(std::string &out, char32_t cp) {
    char b[4];
    out.append(b, putUtf8(cp, b));
}

// Valid surrogate pairs are combined into one code point. A lone surrogate becomes U+FFFD through
// putUtf8. The reserve is only a lower bound, since non-ASCII text grows.
std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        appendUtf8(out, cp);
    }
    return out;
}

} // namespace qk
