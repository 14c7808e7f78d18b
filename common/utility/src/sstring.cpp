// SAnsiString's text operations, its characters, concatenation, SWideString
// and the conversions between them.
#include "sstring.h"

#include "sassert_hook.h"
#include "ssystem.h"

#include "qkwin/mbstring.h"
#include "qkwin/numtext.h"

#include <cstring>
#include <functional>

namespace {

// Module name that every utilityAssert report in this file passes.
const char kModule[] = "sstring";

// Bytes of the character at p: 0 at the terminating zero; a byte that forms
// no character counts as one.
int charSize(const char *p) {
    // A negative length, meaning no whole character within kCellSize bytes, becomes 1. This way
    // nextChar and every loop built on it always move past a stray byte instead of stalling.
    int k = qk::mbLen(p, SAnsiChar::kCellSize);
    return k < 0 ? 1 : k;
}

// Counts the char16_t units before the first zero unit, the way strlen counts bytes.
size_t wideLength(const char16_t *s) {
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

// Lower-cases the character of `size` bytes at src into dest (room for
// kCellSize bytes); *destSize receives the bytes written. False (the
// character copied unchanged) when it has no wide or no multibyte form.
bool MakeLowerCaseChar(const char *src, int size, char *dest, int *destSize) {
    // The original bytes are copied first, so dest and *destSize hold the unchanged character on
    // every failure path below.
    std::memcpy(dest, src, static_cast<size_t>(size));
    *destSize = size;
    char16_t wc = 0;
    // A conversion that does not consume exactly `size` bytes means the bytes are not one whole
    // character.
    if (qk::mbToWc(&wc, src, static_cast<size_t>(size)) != size) {
        utilityAssert(kModule, "FALSE", "MakeLowerCaseChar: Fail to convert to wchar_t");
        return false;
    }
    char16_t lower = qk::towLower(wc);
    // Already lower case: dest already holds the original bytes.
    if (lower == wc)
        return true;
    char out[4];
    int written = qk::wcToMb(out, lower);
    // A lower-case form longer than a cell is refused before it reaches dest, which has room for
    // only kCellSize bytes.
    if (written <= 0 || written > SAnsiChar::kCellSize) {
        utilityAssert(kModule, "FALSE", "MakeLowerCaseChar: Fail to convert back to MBCS");
        return false;
    }
    std::memcpy(dest, out, static_cast<size_t>(written));
    *destSize = written;
    return true;
}

// *size receives the converted length even when it is zero or negative, so a caller may step by it
// only after a true result; trimRight steps one byte otherwise.
bool isSpaceAt(const char *p, const char *end, int *size) {
    char16_t wc = 0;
    int k = qk::mbToWc(&wc, p, static_cast<size_t>(end - p));
    *size = k;
    return k > 0 && SSystem::isSpace(wc);
}

} // namespace

// ---- SAnsiChar ----

SAnsiChar SAnsiChar::at(const char *position) noexcept {
    SAnsiChar c;
    // At the terminating zero k is 0, so nothing is copied and c stays the zero character.
    int k = charSize(position);
    std::memcpy(c.cell_, position, static_cast<size_t>(k));
    return c;
}

// Recomputed from the cell on each call rather than stored.
int SAnsiChar::size() const noexcept { return charSize(cell_); }

bool operator==(const SAnsiChar &a, const SAnsiChar &b) noexcept {
    // Cells are zero-filled behind the character.
    return std::memcmp(a.cell_, b.cell_, SAnsiChar::kCellSize) == 0;
}

// ---- SAnsiString: construction ----

SAnsiString::SAnsiString(const char *text) {
    // A null text leaves the string empty.
    if (text)
        assign(text, std::strlen(text));
}

// Keeps n units even when text has a zero before them, and zero-fills the rest. For example, "ab"
// with n 4 copies 2 bytes and zeroes 3. That gives length 4, while c_str() reads as "ab".
SAnsiString::SAnsiString(const char *text, size_t n) {
    if (n == 0)
        return;
    if (!text) {
        utilityAssert(kModule, "r!=NULL || nNativeChars==0");
        return;
    }
    // n + 1 leaves room for the terminating zero; allocBuffer adds its spare units on top.
    Buffer *b = allocBuffer(n + 1);
    size_t copied = strnlen(text, n);
    std::memcpy(b->text, text, copied);
    std::memset(b->text + copied, 0, n - copied + 1);
    b->nativeCharsUsed = static_cast<int32_t>(n);
    adoptBuffer(b);
}

SAnsiString::SAnsiString(const char *begin, const char *end) {
    // std::less gives a total order even for unrelated pointers. An end at or before begin yields
    // the empty string.
    if (begin && std::less<const char *>()(begin, end))
        assign(begin, static_cast<size_t>(end - begin));
}

SAnsiString::SAnsiString(const SAnsiChar &c) {
    // The zero character makes the empty string, not a string holding a zero byte.
    if (c.isZero())
        return;
    // An invalid character is reported but still appended, as the single byte that size() yields
    // for it.
    if (qk::mbLen(c.bytes(), SAnsiChar::kCellSize) < 0)
        utilityAssert(kModule, "charLength >= 0");
    assign(c.bytes(), static_cast<size_t>(c.size()));
}

SAnsiString::SAnsiString(int value, int radix) {
    char text[72];
    // _itoa returns the buffer it filled, so strlen of its result is the digit count.
    assign(text, std::strlen(_itoa(value, text, radix)));
}

SAnsiString::SAnsiString(unsigned int value, int radix) {
    char text[72];
    assign(text, std::strlen(_ultoa(value, text, radix)));
}

SAnsiString::SAnsiString(long value, int radix) {
    char text[72];
    assign(text, std::strlen(_ltoa(value, text, radix)));
}

SAnsiString::SAnsiString(unsigned long value, int radix) {
    char text[72];
    assign(text, std::strlen(_ultoa(value, text, radix)));
}

SAnsiString &SAnsiString::operator=(const char *text) {
    // Assigning the string's own c_str() does nothing. A pointer into the middle of the own text
    // still goes to assign, which copies or moves it before the old text is dropped.
    if (text != c_str())
        assign(text, text ? std::strlen(text) : 0);
    return *this;
}

// ---- SAnsiString: reading ----

const char *SAnsiString::nextChar(const char *position) noexcept { return position + charSize(position); }

const char *SAnsiString::advanceChars(const char *position, size_t n) noexcept {
    // Stops early at a zero byte. A count past the last character therefore yields the terminating
    // zero, not a pointer beyond it.
    for (; n > 0 && *position; --n)
        position = nextChar(position);
    return position;
}

// A count past the last character yields the zero character.
SAnsiChar SAnsiString::charAt(size_t n) const { return SAnsiChar::at(advanceChars(c_str(), n)); }

const char *SAnsiString::find(const char *text) const {
    // _mbsstr matches on character boundaries. A null text searches for the empty string, and no
    // match yields end() rather than null.
    const unsigned char *found = _mbsstr(reinterpret_cast<const unsigned char *>(c_str()),
                                         reinterpret_cast<const unsigned char *>(text ? text : ""));
    return found ? reinterpret_cast<const char *>(found) : end();
}

const char *SAnsiString::findChar(const SAnsiChar &c) const {
    // Whole cells are compared at each character start, so a trail byte of one character never
    // matches c.
    for (const char *p = c_str(); *p; p = nextChar(p))
        if (SAnsiChar::at(p) == c)
            return p;
    return end();
}

const char *SAnsiString::findLastChar(const SAnsiChar &c) const {
    // Keeps overwriting with each later match, so the last one wins; end() when there is none.
    const char *last = end();
    for (const char *p = c_str(); *p; p = nextChar(p))
        if (SAnsiChar::at(p) == c)
            last = p;
    return last;
}

SAnsiString SAnsiString::left(size_t n) const {
    // n counts characters, not bytes. When the count reaches the end, a copy of the whole string
    // is returned.
    const char *stop = advanceChars(c_str(), n);
    if (stop == end())
        return *this;
    return SAnsiString(c_str(), stop);
}

SAnsiString SAnsiString::right(size_t n) const {
    // The characters are counted first. For example, "abcde" with n 2 gives count 5, skips 3 and
    // returns "de".
    size_t count = 0;
    for (const char *p = c_str(); *p; p = nextChar(p))
        ++count;
    if (count <= n)
        return *this;
    return SAnsiString(advanceChars(c_str(), count - n), end());
}

SAnsiString SAnsiString::mid(size_t n) const {
    const char *start = advanceChars(c_str(), n);
    // The start equals c_str() only for n 0 or an empty text, and then the whole string is
    // returned.
    if (start == c_str())
        return *this;
    return SAnsiString(start, end());
}

SAnsiString SAnsiString::leftOf(const char *position) const {
    std::less<const char *> lt;
    // Positions outside the text are clamped: before begin() gives empty, past end() gives the
    // whole string.
    if (lt(position, begin()))
        return SAnsiString();
    if (lt(end(), position))
        return *this;
    return SAnsiString(begin(), position);
}

// ---- SAnsiString: changing ----

void SAnsiString::append(const char *text) {
    // A null text appends nothing.
    if (text)
        append(text, std::strlen(text));
}

void SAnsiString::appendChar(const SAnsiChar &c) {
    // The zero character is skipped, since its bytes would end the text.
    if (!c.isZero())
        append(c.bytes(), static_cast<size_t>(c.size()));
}

void SAnsiString::ensureTrailingChar(const SAnsiChar &c) {
    // An empty string stays empty; no character is added to it.
    if (isEmpty() || c.isZero())
        return;
    const char *last = c_str();
    // Steps by characters to find where the last one starts; a backwards byte scan could land on a
    // trail byte.
    for (const char *p = last; *p; p = nextChar(p))
        last = p;
    if (!(SAnsiChar::at(last) == c))
        appendChar(c);
}

// position is passed by reference because the buffer may be replaced. It is reset to the same byte
// offset in the new text, and n counts characters.
void SAnsiString::erase(const char *&position, size_t n) {
    std::less<const char *> lt;
    if (lt(position, begin()) || lt(end(), position)) {
        utilityAssert(kModule, "byteN + nBytesToDelete <= nBytesInString");
        return;
    }
    const char *stop = advanceChars(position, n);
    if (stop == position)
        return;
    size_t offset = static_cast<size_t>(position - begin());
    size_t count = static_cast<size_t>(stop - position);
    size_t len = length();
    if (offset + count > len) {
        utilityAssert(kModule, "byteN + nBytesToDelete <= nBytesInString");
        return;
    }
    // reserve(0) leaves a buffer referenced elsewhere for a private copy. Only after it may data()
    // be written, and begin() may have moved.
    reserve(0);
    char *text = data();
    // Moves the tail bytes down over the erased ones; setLength then writes the new terminating
    // zero.
    std::memmove(text + offset, text + offset + count, len - offset - count);
    setLength(len - count);
    position = begin() + offset;
}

void SAnsiString::trimLeft() {
    const char *p = begin();
    int k = 0;
    // Stops at the first character that is not white space or that does not convert.
    while (p < end() && isSpaceAt(p, end(), &k))
        p += k;
    if (p == begin())
        return;
    *this = SAnsiString(p, end());
}

void SAnsiString::trimRight() {
    // Characters are found from the start: a trail byte is never taken for one.
    const char *keep = begin(); // end of the last character that is not white space
    const char *p = begin();
    while (p < end()) {
        int k = 0;
        if (!isSpaceAt(p, end(), &k)) {
            // A byte that does not convert counts as one byte that is not space, so the loop still
            // advances.
            k = k > 0 ? k : 1;
            keep = p + k;
        }
        p += k;
    }
    // keep already at end(): nothing to trim. For example, "ab  " leaves keep after 'b' and yields
    // "ab".
    if (keep == end())
        return;
    *this = SAnsiString(begin(), keep);
}

void SAnsiString::toLower() {
    if (isEmpty())
        return;
    // Built in a new buffer: a lower-case form may have another byte length.
    SAnsiString lower;
    lower.reserve(length());
    // The string is replaced only when some character changed, so an unchanged text keeps its
    // buffer.
    bool changed = false;
    for (const char *p = begin(); p < end();) {
        int size = qk::mbLen(p, static_cast<size_t>(end() - p));
        // Only the bytes left before end() are offered to mbLen, so a character is never read past
        // the text.
        if (size <= 0) { // a byte that forms no character, or a zero byte, is kept
            lower.append(p, 1);
            ++p;
            continue;
        }
        char dest[SAnsiChar::kCellSize];
        int charSize = 0;
        // On failure dest still holds the original bytes, so the character is kept as it was.
        if (!MakeLowerCaseChar(p, size, dest, &charSize))
            utilityAssert(kModule, "MakeLowerCaseChar(dest, &charSize)");
        if (charSize != size || std::memcmp(dest, p, static_cast<size_t>(size)) != 0)
            changed = true;
        lower.append(dest, static_cast<size_t>(charSize));
        p += size;
    }
    if (changed)
        *this = static_cast<SAnsiString &&>(lower);
}

// A null text leaves the string unchanged and reports success. The first wcsToMbs call only
// measures, and -1 means some unit has no multibyte form.
bool SAnsiString::fromWide(const char16_t *text) {
    if (!text)
        return true;
    size_t size = qk::wcsToMbs(nullptr, text, 0);
    if (size == static_cast<size_t>(-1))
        return false;
    if (size == 0) {
        assign(nullptr, 0);
        return true;
    }
    Buffer *b = allocBuffer(size + 1);
    // The conversion must fill exactly the measured size. Otherwise the new buffer is freed and
    // the string keeps its old text.
    if (qk::wcsToMbs(b->text, text, size + 1) != size) {
        releaseBuffer(b);
        return false;
    }
    b->nativeCharsUsed = static_cast<int32_t>(size);
    b->text[size] = 0;
    adoptBuffer(b);
    return true;
}

// Returns -1 for a null buffer or one smaller than getByteSize(); on success it returns the number
// of bytes copied.
int SAnsiString::copyTo(char *outBuffer, size_t size) const {
    if (!outBuffer) {
        utilityAssert(kModule, "outBuffer != 0");
        return -1;
    }
    if (size < getByteSize()) {
        utilityAssert(kModule, "nBytesInBuffer >= nBytesUsed");
        return -1;
    }
    std::memcpy(outBuffer, c_str(), getByteSize());
    return static_cast<int>(getByteSize());
}

bool SAnsiString::copyFrom(const char *inBuffer) {
    // A null source is reported and leaves the string unchanged.
    if (!inBuffer) {
        utilityAssert(kModule, "inBuffer != 0");
        return false;
    }
    *this = inBuffer;
    return true;
}

// ---- comparison and concatenation ----

// The collation of the code page is 0 exactly for equal bytes, so equality
// compares the bytes without converting the texts.
bool operator==(const SAnsiString &a, const SAnsiString &b) {
    // Strings on the same buffer are equal without reading their bytes.
    return a.sharesBufferWith(b) || std::strcmp(a.c_str(), b.c_str()) == 0;
}

// A null text compares as the empty string.
bool operator==(const SAnsiString &a, const char *b) { return std::strcmp(a.c_str(), b ? b : "") == 0; }

bool operator<(const SAnsiString &a, const SAnsiString &b) {
    // Ordering uses the code page's collation, unlike equality, which compares bytes.
    return _mbscoll(reinterpret_cast<const unsigned char *>(a.c_str()),
                    reinterpret_cast<const unsigned char *>(b.c_str())) < 0;
}

SAnsiString operator+(const SAnsiString &left, const SAnsiString &right) {
    SAnsiString result(left);
    result.append(right);
    return result;
}

namespace SAnsiStringOps {

SAnsiString &operator<<(SAnsiString &target, const SAnsiString &text) {
    target.append(text);
    return target;
}

SAnsiString &operator<<(SAnsiString &target, const char *text) {
    target.append(text);
    return target;
}

SAnsiString &operator<<(SAnsiString &target, long value) {
    char text[72];
    // Numbers are appended in base 10.
    target.append(_ltoa(value, text, 10));
    return target;
}

SAnsiString &operator<<(SAnsiString &target, unsigned long value) {
    char text[72];
    target.append(_ultoa(value, text, 10));
    return target;
}

SAnsiString &operator<<(SAnsiString &target, int value) {
    char text[72];
    target.append(_itoa(value, text, 10));
    return target;
}

SAnsiString &operator<<(SAnsiString &target, unsigned int value) {
    char text[72];
    target.append(_ultoa(value, text, 10));
    return target;
}

SAnsiString &operator<<(SAnsiString &target, char c) {
    // Goes through appendChar, so a character that counts as zero appends nothing.
    target.appendChar(SAnsiChar(c));
    return target;
}

} // namespace SAnsiStringOps

// ---- SWideString ----

SWideString::SWideString(const char16_t *text) {
    // A null text leaves the string empty.
    if (text)
        assign(text, wideLength(text));
}

SWideString::SWideString(const char16_t *text, size_t n) { assign(text, n); }

SWideString &SWideString::operator=(const char16_t *text) {
    if (text != c_str())
        assign(text, text ? wideLength(text) : 0);
    return *this;
}

void SWideString::appendChar(SWideChar c) {
    char16_t unit = c.value();
    // A zero unit is not appended, since it would end the text.
    if (unit)
        append(&unit, 1);
}

bool operator==(const SWideString &a, const SWideString &b) {
    // Lengths are compared first, then the raw units; no collation is used.
    return a.length() == b.length() && std::memcmp(a.c_str(), b.c_str(), a.length() * sizeof(char16_t)) == 0;
}

// ---- SStringConv ----

bool SStringConv::FromString(SAnsiString &target, const char *text) {
    target = text;
    return true;
}

bool SStringConv::FromAnsi(SWideString &target, const char *text) {
    // Follows fromWide: null leaves target unchanged, the first call only measures, and a size
    // mismatch frees the new buffer and leaves target as it was.
    if (!text)
        return true;
    size_t size = qk::mbsToWcs(nullptr, text, 0);
    if (size == static_cast<size_t>(-1))
        return false;
    if (size == 0) {
        target.assign(nullptr, 0);
        return true;
    }
    SWideString::Buffer *b = SWideString::allocBuffer(size + 1);
    if (qk::mbsToWcs(b->text, text, size + 1) != size) {
        SWideString::releaseBuffer(b);
        return false;
    }
    b->nativeCharsUsed = static_cast<int32_t>(size);
    b->text[size] = 0;
    target.adoptBuffer(b);
    return true;
}
