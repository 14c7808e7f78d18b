// Param and ParamP.
#include "vhparam.h"

#include "qkwin/numtext.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

Param::Param() = default;

// A null text leaves the Param empty; otherwise the stored length counts the trailing NUL, so "ab"
// is stored with length 3.
Param::Param(const char *text) {
    if (text)
        assign(text, static_cast<int>(std::strlen(text)) + 1);
}

// Sixteen bytes hold any 32-bit int: "-2147483648" is 11 characters plus its NUL.
Param::Param(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    assign(text, static_cast<int>(std::strlen(text)) + 1);
}

Param::Param(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    assign(text, static_cast<int>(std::strlen(text)) + 1);
}

Param::Param(const void *pointer) {
    char text[32];
    // A pointer is kept as the decimal text of its integer value, which operator void * parses
    // back with strtoll.
    std::snprintf(text, sizeof text, "%" PRIdPTR, reinterpret_cast<intptr_t>(pointer));
    assign(text, static_cast<int>(std::strlen(text)) + 1);
}

Param::Param(const Param &other) { assign(other.text_, other.length_); }

Param &Param::operator=(const Param &other) {
    if (this != &other)
        assign(other.text_, other.length_);
    return *this;
}

Param::~Param() { delete[] text_; }

// An empty Param converts to 0, 0.0 or null.
Param::operator int() const { return text_ ? std::atoi(text_) : 0; }

Param::operator double() const { return text_ ? qk::strtodC(text_) : 0.0; }

Param::operator char *() const { return text_; }

Param::operator void *() const {
    return text_ ? reinterpret_cast<void *>(static_cast<intptr_t>(std::strtoll(text_, nullptr, 10)))
                 : nullptr;
}

// Reallocates only when the capacity is below n + 1, and a grown buffer starts without the old
// text; the length becomes n, with a NUL at n.
char *Param::resize(int n) {
    if (n < 0)
        n = 0;
    if (!text_ || capacity_ < n + 1) {
        char *grown = new char[static_cast<size_t>(n) + 1];
        delete[] text_;
        text_ = grown;
        capacity_ = n + 1;
    }
    length_ = n;
    text_[n] = '\0';
    return text_;
}

// A null source or a length of zero or less empties the Param and frees its text.
void Param::assign(const char *bytes, int length) {
    if (!bytes || length <= 0) {
        delete[] text_;
        text_ = nullptr;
        length_ = capacity_ = 0;
        return;
    }
    // Through a copy: bytes may be our own text.
    char *copy = new char[static_cast<size_t>(length) + 1];
    std::memcpy(copy, bytes, static_cast<size_t>(length));
    copy[length] = '\0';
    delete[] text_;
    text_ = copy;
    length_ = length;
    capacity_ = length + 1;
}

namespace {

// Made before any request runs (at the first use, under the C++ runtime's
// guard) and never changed.
const Param &outOfRange() {
    static const Param *zero = new Param(0);
    return *zero;
}

} // namespace

// A count of zero or less leaves no items, so every index is out of range.
ParamP::ParamP(int n) {
    if (n > 0) {
        items_ = new Param[static_cast<size_t>(n)];
        count_ = n;
    }
}

ParamP::~ParamP() { delete[] items_; }

Param &ParamP::operator[](int i) {
    if (i >= 0 && i < count_)
        return items_[i];
    // Each thread has its own scratch, reset to "0" on every out-of-range access, so a write
    // through it is lost at the next such access.
    thread_local Param scratch;
    scratch = outOfRange();
    return scratch;
}

const Param &ParamP::operator[](int i) const {
    if (i >= 0 && i < count_)
        return items_[i];
    return outOfRange();
}
