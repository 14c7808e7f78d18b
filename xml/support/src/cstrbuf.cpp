/*
 * Keeps a growable, NUL-terminated byte string whose capacity is held in an unsigned short and
 * grows in multiples of growStep_, with new space zero-filled. Length is measured with strnlen up
 * to capacity. Searches and character-count operations step through the text with charLen and the
 * string's code page, so they never start inside a double-byte character. Builders such as
 * vformat, formatArgs, loadString and setCharAt work in a temporary CStrBuf and adopt it with
 * takeFrom, so a failure leaves the current text unchanged. Extractors write into a target through
 * setTarget, which empties the target instead of assigning when the result is empty.
 */
#include "cstrbuf.h"

#include "mbtext.h"
#include "restext.h"

#include "qkwin/codepage.h"
#include "qkwin/resource.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

using xmlsupport::charLen;

namespace {

// vformat's first try and later growth, in bytes.
constexpr unsigned int kFormatStep = 256;
// loadString's allocation step, in bytes.
constexpr unsigned int kLoadStep = 256;

// n rounded up to a multiple of step.
size_t roundUp(size_t n, size_t step) { return (n + step - 1) / step * step; }

} // namespace

// A grow step of 0 falls back to 32.
CStrBuf::CStrBuf(unsigned short growStep) : growStep_(growStep ? growStep : 32) {}

CStrBuf::CStrBuf(const char *text) : growStep_(32) { assign(text); }

// Only the text is copied; the copy's grow step is always 32.
CStrBuf::CStrBuf(const CStrBuf &other) : CListItem(), growStep_(32) { assign(other.getText()); }

CStrBuf &CStrBuf::operator=(const CStrBuf &other) {
    if (&other != this)
        assign(other.getText());
    return *this;
}

CStrBuf::~CStrBuf() { delete[] buffer_; }

// Forgets the buffer without freeing it, for use once ownership has moved elsewhere.
void CStrBuf::reset() {
    buffer_ = nullptr;
    capacity_ = 0;
}

void CStrBuf::release() {
    delete[] buffer_;
    reset();
}

// Empties the text but keeps the allocation.
void CStrBuf::zero() {
    if (buffer_)
        std::memset(buffer_, 0, capacity_);
}

// With growStep_ 32, reserve(40) allocates 64 bytes. The old bytes are copied and the rest stays
// zero. kMaxCapacity keeps the size within the unsigned short capacity_, and on failure the old
// buffer is kept.
int CStrBuf::reserve(unsigned int n) {
    if (capacity_ >= n)
        return 1;
    size_t size = roundUp(n, growStep_);
    if (size > kMaxCapacity)
        return 0;
    char *grown = new (std::nothrow) char[size];
    if (!grown)
        return 0;
    std::memset(grown, 0, size);
    if (buffer_)
        std::memcpy(grown, buffer_, capacity_);
    delete[] buffer_;
    buffer_ = grown;
    capacity_ = static_cast<unsigned short>(size);
    return 1;
}

char *CStrBuf::getBuffer(unsigned int n) { return reserve(n) ? buffer_ : nullptr; }

// Adopts other's buffer, frees this one's, and leaves other empty without a buffer.
void CStrBuf::takeFrom(CStrBuf &other) {
    if (&other == this)
        return;
    delete[] buffer_;
    buffer_ = other.buffer_;
    capacity_ = other.capacity_;
    other.reset();
}

// Never returns null: without a buffer the text is "".
const char *CStrBuf::getText() const { return buffer_ ? buffer_ : ""; }

unsigned short CStrBuf::length() const {
    return buffer_ ? static_cast<unsigned short>(strnlen(buffer_, capacity_)) : 0;
}

unsigned int CStrBuf::stepCodePage() const { return xmlsupport::stepCodePage(codePage_); }

// The source may lie inside this buffer, so its offset is saved before reserve can move it, and
// memmove handles the overlap. The memset clears the old tail: assigning "hi" over "hello" zeroes
// bytes 2 to 5.
int CStrBuf::assignBytes(const char *p, size_t n) {
    if (n + 1 > kMaxCapacity)
        return 0;
    size_t old = length();
    bool inside = buffer_ && p >= buffer_ && p < buffer_ + capacity_;
    size_t offset = inside ? static_cast<size_t>(p - buffer_) : 0;
    if (!reserve(static_cast<unsigned int>(n + 1)))
        return 0;
    if (inside)
        p = buffer_ + offset; // reserve may have moved the buffer
    std::memmove(buffer_, p, n);
    std::memset(buffer_ + n, 0, (old > n ? old : n) - n + 1);
    return 1;
}

// Same in-buffer handling as assignBytes; the new text starts at the old terminator.
int CStrBuf::appendBytes(const char *p, size_t n) {
    size_t own = length();
    if (own + n + 1 > kMaxCapacity)
        return 0;
    bool inside = buffer_ && p >= buffer_ && p < buffer_ + capacity_;
    size_t offset = inside ? static_cast<size_t>(p - buffer_) : 0;
    if (!reserve(static_cast<unsigned int>(own + n + 1)))
        return 0;
    if (inside)
        p = buffer_ + offset;
    std::memmove(buffer_ + own, p, n);
    buffer_[own + n] = '\0';
    return 1;
}

// An empty result zeroes the target and keeps its allocation.
int CStrBuf::setTarget(CStrBuf &target, const char *p, size_t n) {
    if (n == 0) {
        target.zero();
        return 1;
    }
    return target.assignBytes(p, n);
}

int CStrBuf::assign(const char *text) {
    if (!text)
        text = "";
    return assignBytes(text, std::strlen(text));
}

// Unlike assign, null empties the text without allocating.
CStrBuf &CStrBuf::operator=(const char *text) {
    if (text)
        assign(text);
    else
        zero();
    return *this;
}

int CStrBuf::append(const char *text) { return text ? appendBytes(text, std::strlen(text)) : 1; }

// A NUL character appends nothing and still succeeds.
int CStrBuf::appendChar(char c) { return c ? appendBytes(&c, 1) : 1; }

int CStrBuf::format(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int result = vformat(fmt, args);
    va_end(args);
    return result;
}

// Each try formats from a va_copy because vsnprintf consumes the list. A 300-byte result misses
// the 256-byte buffer, then fits in roundUp(301, 256) = 512 on the second try.
int CStrBuf::vformat(const char *fmt, va_list args) {
    if (!fmt)
        fmt = "";
    CStrBuf temp;
    size_t size = kFormatStep;
    for (;;) {
        if (size > kMaxCapacity || !temp.reserve(static_cast<unsigned int>(size)))
            return 0;
        va_list copy;
        va_copy(copy, args);
        int n = std::vsnprintf(temp.buffer_, temp.capacity_, fmt, copy);
        va_end(copy);
        if (n < 0)
            return 0;
        if (static_cast<size_t>(n) < temp.capacity_)
            break;
        // The print told the length: grow in whole steps straight to it.
        size = roundUp(static_cast<size_t>(n) + 1, kFormatStep);
    }
    takeFrom(temp);
    return 1;
}

// "%%" gives "%", and "%1" to "%9" give the argument of that number when it is within count. Any
// other "%x" pair is dropped, and a lone trailing "%" is dropped too. "a%1b%%" with "X" gives
// "aXb%", and a null argument adds nothing.
int CStrBuf::formatArgs(const char *tmpl, const char *const *args, int count) {
    if (!tmpl)
        tmpl = "";
    CStrBuf out;
    const char *p = tmpl;
    while (const char *q = std::strchr(p, '%')) {
        if (!out.appendBytes(p, static_cast<size_t>(q - p)))
            return 0;
        char c = q[1];
        if (c == '%') {
            if (!out.appendChar('%'))
                return 0;
        } else if (c >= '1' && c <= '9' && c - '0' <= count && args) {
            if (!out.append(args[c - '1']))
                return 0;
        } else if (c == '\0') {
            p = q + 1;
            break;
        }
        p = q + 2;
    }
    if (!out.append(p))
        return 0;
    // An empty result zeroes this string and keeps its allocation.
    if (out.length() == 0) {
        zero();
        return 1;
    }
    takeFrom(out);
    return 1;
}

int CStrBuf::formatArgs3(const char *tmpl, const char *a1, const char *a2, const char *a3) {
    const char *args[3] = {a1, a2, a3};
    return formatArgs(tmpl, args, 3);
}

// Returns 0 for a null module, a text too long for kMaxCapacity, or an allocation failure,
// including one raised by std::string.
int CStrBuf::loadString(HRESMODULE module, unsigned int id) {
    if (!module)
        return 0;
    try {
        std::string text = xmlsupport::resourceText(*module, id);
        // Loaded into 256, 512, ... bytes until its length plus 1 is below
        // the capacity.
        size_t size = roundUp(text.size() + 2, kLoadStep);
        CStrBuf temp;
        if (size > kMaxCapacity || !temp.reserve(static_cast<unsigned int>(size)))
            return 0;
        // temp was zero-filled by reserve, so the copied text is already terminated.
        std::memcpy(temp.buffer_, text.data(), text.size());
        takeFrom(temp);
        return 1;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

unsigned short CStrBuf::find(const char *text) const { return findFrom(0, text); }

// Returns a byte offset. start is a byte offset too, and a match counts only at a character
// boundary at or after it.
unsigned short CStrBuf::findFrom(unsigned short start, const char *text) const {
    size_t len = length();
    if (!text || start >= len)
        return kNotFound;
    size_t tl = std::strlen(text);
    unsigned int cp = stepCodePage();
    for (size_t off = 0; off < len; off += charLen(cp, buffer_ + off)) {
        if (off >= start && off + tl <= len && std::memcmp(buffer_ + off, text, tl) == 0)
            return static_cast<unsigned short>(off);
    }
    return kNotFound;
}

unsigned short CStrBuf::findCharFrom(unsigned short start, char c) const {
    char text[2] = {c, '\0'};
    return findFrom(start, text);
}

// Only single-byte characters are compared, so a trail byte equal to c is never reported; the last
// match wins.
unsigned short CStrBuf::reverseFind(char c) const {
    if (!c)
        return kNotFound;
    size_t len = length();
    unsigned int cp = stepCodePage();
    unsigned short found = kNotFound;
    for (size_t off = 0; off < len;) {
        size_t n = charLen(cp, buffer_ + off);
        if (n == 1 && buffer_[off] == c)
            found = static_cast<unsigned short>(off);
        off += n;
    }
    return found;
}

// The result counts characters, not bytes.
int CStrBuf::findOneOf(const char *set) const {
    if (!set || !buffer_)
        return -1;
    unsigned int cp = stepCodePage();
    int index = 0;
    for (const char *p = buffer_; *p; p += charLen(cp, p), ++index) {
        if (std::strchr(set, *p))
            return index;
    }
    return -1;
}

// n counts bytes and is clamped to the length.
int CStrBuf::left(CStrBuf &target, unsigned short n) const {
    size_t len = length();
    return setTarget(target, getText(), n < len ? n : len);
}

int CStrBuf::mid(CStrBuf &target, unsigned short offset) const {
    size_t len = length();
    if (offset >= len)
        return setTarget(target, "", 0);
    return setTarget(target, buffer_ + offset, len - offset);
}

int CStrBuf::substr(CStrBuf &target, unsigned short offset, unsigned short count) const {
    size_t len = length();
    if (offset >= len || count >= len)
        return setTarget(target, "", 0);
    size_t rest = len - offset;
    return setTarget(target, buffer_ + offset, count < rest ? count : rest);
}

// n counts characters; a count past the end stops at the terminator.
int CStrBuf::leftChars(CStrBuf &target, int n) const {
    unsigned int cp = stepCodePage();
    const char *text = getText();
    size_t off = 0;
    for (int i = 0; i < n && text[off]; ++i)
        off += charLen(cp, text + off);
    return setTarget(target, text, off);
}

int CStrBuf::midChars(CStrBuf &target, int index) const {
    unsigned int cp = stepCodePage();
    const char *text = getText();
    size_t off = 0;
    for (int i = 0; i < index && text[off]; ++i)
        off += charLen(cp, text + off);
    return setTarget(target, text + off, std::strlen(text + off));
}

int CStrBuf::substrChars(CStrBuf &target, int index, int count) const {
    // midChars then leftChars, both stepping with this string's code page.
    unsigned int cp = stepCodePage();
    const char *text = getText();
    size_t start = 0;
    for (int i = 0; i < index && text[start]; ++i)
        start += charLen(cp, text + start);
    size_t end = start;
    for (int i = 0; i < count && text[end]; ++i)
        end += charLen(cp, text + end);
    return setTarget(target, text + start, end - start);
}

// Set members are compared as whole characters, so a double-byte member matches only the same two
// bytes.
int CStrBuf::leadingSpan(CStrBuf &target, const char *set) const {
    if (!set || !buffer_)
        return setTarget(target, "", 0);
    unsigned int cp = stepCodePage();
    size_t off = 0;
    while (buffer_[off]) {
        size_t n = charLen(cp, buffer_ + off);
        bool inSet = false;
        for (const char *s = set; *s && !inSet; s += charLen(cp, s))
            inSet = charLen(cp, s) == n && std::memcmp(s, buffer_ + off, n) == 0;
        if (!inSet)
            break;
        off += n;
    }
    return setTarget(target, buffer_, off);
}

// Only single-byte characters are replaced. Returns the count, and a NUL replacement ends the text
// at the first match.
int CStrBuf::replaceChar(char oldChar, char newChar) {
    if (!oldChar || !buffer_)
        return 0;
    unsigned int cp = stepCodePage();
    int replaced = 0;
    for (char *p = buffer_; *p;) {
        size_t n = charLen(cp, p);
        if (n == 1 && *p == oldChar) {
            *p = newChar;
            ++replaced;
            if (!newChar)
                break; // the text ends here now
        }
        p += n;
    }
    return replaced;
}

// index counts characters. The whole character there, one or two bytes, is replaced by the single
// byte c.
int CStrBuf::setCharAt(int index, char c) {
    if (index < 0 || !buffer_)
        return 0;
    unsigned int cp = stepCodePage();
    size_t off = 0;
    for (int i = 0; i < index && buffer_[off]; ++i)
        off += charLen(cp, buffer_ + off);
    if (!buffer_[off])
        return 0; // index not below the character count
    size_t n = charLen(cp, buffer_ + off);
    CStrBuf rebuilt;
    if (!rebuilt.appendBytes(buffer_, off) || !rebuilt.appendChar(c) || !rebuilt.append(buffer_ + off + n))
        return 0;
    // An empty rebuild zeroes this string instead of adopting an empty buffer.
    if (rebuilt.length() == 0) {
        zero();
        return 1;
    }
    takeFrom(rebuilt);
    return 1;
}
