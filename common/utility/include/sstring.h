// The library's strings: SAnsiString holds 8-bit text in the ANSI code page
// (single- or double-byte characters, or UTF-8), SWideString 16-bit text.
// Copies share one buffer through an atomic count and copy it only before a
// change; every empty string shares a constant empty buffer, so empty strings
// never allocate and strings may be built during static initialisation.
//
// Lengths and capacities count bytes (units), never characters. Positions
// are byte pointers into the text that always step over whole characters.
// Running out of memory throws SBadAlloc ("bad allocation"); the string then
// keeps its previous value.
#pragma once

#include "sbadalloc.h"

#include "qkwin/types.h"

#include <cstddef>
#include <cstdint>

// One shared text buffer: a header and the units, always zero-terminated.
template <typename Unit> struct SStringBuffer {
    LONG refCount;                // holders; changed only atomically
    int32_t nativeCharsUsed;      // length in units without the zero
    int32_t nativeCharsAllocated; // capacity in units with the zero; -1 marks the empty buffer
    Unit text[1];                 // nativeCharsAllocated units
};

// The constant empty buffers (count and capacity all ones, never written).
template <typename Unit> struct SStringEmpty;
template <> struct SStringEmpty<char> { static const SStringBuffer<char> buffer; };
template <> struct SStringEmpty<char16_t> { static const SStringBuffer<char16_t> buffer; };

// The shared-buffer scheme common to both string types.
template <typename Unit> class SBasicString {
  public:
    using Buffer = SStringBuffer<Unit>;

    SBasicString() noexcept : buffer_(emptyBuffer()) {}
    SBasicString(const SBasicString &other) noexcept : buffer_(emptyBuffer()) { attachBuffer(other.buffer_); }
    SBasicString(SBasicString &&other) noexcept : buffer_(other.buffer_) { other.buffer_ = emptyBuffer(); }
    SBasicString &operator=(const SBasicString &other) noexcept {
        attachBuffer(other.buffer_);
        return *this;
    }
    SBasicString &operator=(SBasicString &&other) noexcept {
        if (this != &other) {
            Buffer *old = buffer_;
            buffer_ = other.buffer_;
            other.buffer_ = emptyBuffer();
            releaseBuffer(old);
        }
        return *this;
    }
    ~SBasicString() { releaseBuffer(buffer_); }

    size_t length() const noexcept { return static_cast<size_t>(buffer_->nativeCharsUsed); }
    bool isEmpty() const noexcept { return buffer_->nativeCharsUsed == 0; }
    // The text, zero-terminated; never null.
    const Unit *c_str() const noexcept { return buffer_->text; }
    const Unit *begin() const noexcept { return buffer_->text; }
    const Unit *end() const noexcept { return buffer_->text + buffer_->nativeCharsUsed; }
    // Capacity in units with the zero (all ones for the empty buffer).
    int32_t capacity() const noexcept { return buffer_->nativeCharsAllocated; }
    // Whether this string is the only holder of its buffer and may change it in place.
    bool isUnique() const noexcept;
    // Whether two strings hold the same buffer.
    bool sharesBufferWith(const SBasicString &other) const noexcept { return buffer_ == other.buffer_; }

    // Makes the buffer unique with room for at least n units (never fewer than
    // the length); reserve(0) is the copy-on-write step before a change.
    void reserve(size_t n);
    // Appends n units; src may lie inside this string's own text.
    void append(const Unit *src, size_t n);

    // A new buffer with room for n units (capacity n + 32), count 1, length 0.
    static Buffer *allocBuffer(size_t n);
    // Drops one holder; the last one frees the buffer. Null and the empty
    // buffer are left alone.
    static void releaseBuffer(Buffer *buffer) noexcept;
    // Holds another (shared) buffer instead of the current one.
    void attachBuffer(Buffer *buffer) noexcept;

  protected:
    static Buffer *emptyBuffer() noexcept { return const_cast<Buffer *>(&SStringEmpty<Unit>::buffer); }
    // Holds a new buffer whose count of 1 this string takes over.
    void adoptBuffer(Buffer *buffer) noexcept;
    // Replaces the text by n units from src (null or n = 0: the empty buffer).
    void assign(const Unit *src, size_t n);
    // Sets the length of a unique buffer and writes the terminating zero.
    void setLength(size_t n);
    // The writable text of a unique buffer.
    Unit *data() noexcept { return buffer_->text; }

    Buffer *buffer_;
};

extern template class SBasicString<char>;
extern template class SBasicString<char16_t>;

// One multibyte character in a six-byte cell: its bytes, then zeros. A byte
// that forms no valid character is a character of its own.
class SAnsiChar {
  public:
    static constexpr int kCellSize = 6;

    SAnsiChar(char c = 0) noexcept : cell_{c, 0, 0, 0, 0, 0} {}
    // The character at a position of a text (the zero character at its end).
    static SAnsiChar at(const char *position) noexcept;

    const char *bytes() const noexcept { return cell_; }
    // The character's byte count; 0 for the zero character.
    int size() const noexcept;
    bool isZero() const noexcept { return cell_[0] == 0; }

    friend bool operator==(const SAnsiChar &a, const SAnsiChar &b) noexcept;

  private:
    char cell_[kCellSize];
};

// One UTF-16 unit.
class SWideChar {
  public:
    constexpr SWideChar(char16_t c = 0) noexcept : c_(c) {}
    constexpr char16_t value() const noexcept { return c_; }
    friend constexpr bool operator==(SWideChar a, SWideChar b) noexcept { return a.c_ == b.c_; }

  private:
    char16_t c_;
};

class SAnsiString : public SBasicString<char> {
  public:
    SAnsiString() noexcept = default;
    // Null and "" give the empty buffer.
    SAnsiString(const char *text);
    // Exactly n bytes: a zero byte in text ends the copy and the rest is zero-filled.
    SAnsiString(const char *text, size_t n);
    // The bytes of [begin, end).
    SAnsiString(const char *begin, const char *end);
    explicit SAnsiString(const SAnsiChar &c);
    // The text of a number in a radix (2 to 36); a minus sign only in radix 10.
    explicit SAnsiString(int value, int radix = 10);
    explicit SAnsiString(unsigned int value, int radix = 10);
    explicit SAnsiString(long value, int radix = 10);
    explicit SAnsiString(unsigned long value, int radix = 10);
    // A single byte would otherwise become the text of its number.
    SAnsiString(char) = delete;

    SAnsiString(const SAnsiString &) noexcept = default;
    SAnsiString(SAnsiString &&) noexcept = default;
    SAnsiString &operator=(const SAnsiString &) noexcept = default;
    SAnsiString &operator=(SAnsiString &&) noexcept = default;
    // Assigning the string's own text pointer changes nothing.
    SAnsiString &operator=(const char *text);

    // The length plus one: the size of the text with its terminating zero.
    size_t getBufferSize() const noexcept { return length() + 1; }
    size_t getByteSize() const noexcept { return length() + 1; }
    // Copies the text and its zero into a buffer of size bytes; the bytes
    // copied, or -1 (nothing copied) when the buffer is null or too small.
    int copyTo(char *outBuffer, size_t size) const;
    // Assigns a zero-terminated text; false for null (the string unchanged).
    bool copyFrom(const char *inBuffer);

    // The character at character index n (the zero character at or past the end).
    SAnsiChar charAt(size_t n) const;
    // Positions of the first occurrence, or end() when absent.
    const char *find(const char *text) const;
    const char *find(const SAnsiString &text) const { return find(text.c_str()); }
    const char *findChar(const SAnsiChar &c) const;
    // Position of the last occurrence of the character, or end().
    const char *findLastChar(const SAnsiChar &c) const;

    // The first n characters (the whole string, shared, when it has fewer).
    SAnsiString left(size_t n) const;
    // The last n characters (the whole string, shared, when it has n or fewer).
    SAnsiString right(size_t n) const;
    // The characters from character index n on.
    SAnsiString mid(size_t n) const;
    // The text from the start up to a position inside it.
    SAnsiString leftOf(const char *position) const;

    using SBasicString<char>::append;
    void append(const char *text);
    void append(const SAnsiString &text) { append(text.c_str(), text.length()); }
    // Appends a character (nothing for the zero character).
    void appendChar(const SAnsiChar &c);
    // Appends the character unless the text is empty or already ends with it.
    void ensureTrailingChar(const SAnsiChar &c);
    // Removes n characters at position; position moves to the same byte
    // offset in the (possibly new) buffer.
    void erase(const char *&position, size_t n);
    // Remove white space (SSystem::isSpace) at the start or the end.
    void trimLeft();
    void trimRight();
    // Lower-cases every character that has a lower-case form.
    void toLower();

    // Assigns wide text converted to the ANSI code page. Null leaves the
    // string as it is (true); a character without an exact form leaves it too
    // and gives false.
    bool fromWide(const char16_t *text);

    // The position after the character at position (the end stays put).
    static const char *nextChar(const char *position) noexcept;
    // The position n characters on, stopping at the terminating zero.
    static const char *advanceChars(const char *position, size_t n) noexcept;
};

// Equality is equality of the bytes; the order is the collation of the code
// page (a total order, used by ordered containers).
bool operator==(const SAnsiString &a, const SAnsiString &b);
bool operator==(const SAnsiString &a, const char *b);
bool operator<(const SAnsiString &a, const SAnsiString &b);

// A new string: the left text followed by the right text.
SAnsiString operator+(const SAnsiString &left, const SAnsiString &right);

// Stream-style appending: each appends to the target and returns it.
namespace SAnsiStringOps {
SAnsiString &operator<<(SAnsiString &target, const SAnsiString &text);
SAnsiString &operator<<(SAnsiString &target, const char *text); // null appends nothing
SAnsiString &operator<<(SAnsiString &target, long value);       // decimal
SAnsiString &operator<<(SAnsiString &target, unsigned long value);
SAnsiString &operator<<(SAnsiString &target, int value);
SAnsiString &operator<<(SAnsiString &target, unsigned int value);
SAnsiString &operator<<(SAnsiString &target, char c); // one byte as a character
} // namespace SAnsiStringOps

class SWideString : public SBasicString<char16_t> {
  public:
    SWideString() noexcept = default;
    SWideString(const char16_t *text);
    SWideString(const char16_t *text, size_t n);
    SWideString(const SWideString &) noexcept = default;
    SWideString(SWideString &&) noexcept = default;
    SWideString &operator=(const SWideString &) noexcept = default;
    SWideString &operator=(SWideString &&) noexcept = default;
    SWideString &operator=(const char16_t *text);

    // Appends one unit unless it is zero.
    void appendChar(SWideChar c);

  private:
    friend class SStringConv;
};

bool operator==(const SWideString &a, const SWideString &b);

class SStringConv {
  public:
    // Assigns the text; true.
    static bool FromString(SAnsiString &target, const char *text);
    // Assigns the text converted from the ANSI code page. Null leaves the
    // target as it is (true); an invalid character leaves it too and gives false.
    static bool FromAnsi(SWideString &target, const char *text);
};
