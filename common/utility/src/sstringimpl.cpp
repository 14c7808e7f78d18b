// The shared-buffer scheme of SAnsiString and SWideString: allocation,
// sharing, copy on write and growth.
#include "sstring.h"

#include "sassert_hook.h"

#include "qkwin/thread.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

const char kModule[] = "sstringimpl";

// Spare units of every new buffer.
constexpr size_t kSpare = 32;
// Capacities are 32-bit signed.
constexpr size_t kMaxCapacity = INT32_MAX;

// Whether p points into the units [begin, begin + n).
template <typename Unit> bool inside(const Unit *p, const Unit *begin, size_t n) {
    // std::less orders pointers into different objects too, so a source from elsewhere is simply
    // outside.
    std::less_equal<const Unit *> le;
    std::less<const Unit *> lt;
    return le(begin, p) && lt(p, begin + n);
}

} // namespace

// The shared empty buffers are static. Buffers whose nativeCharsAllocated is -1 are never counted,
// freed or written in place, so the first write to an empty string allocates.
constinit const SStringBuffer<char> SStringEmpty<char>::buffer = {-1, 0, -1, {0}};
constinit const SStringBuffer<char16_t> SStringEmpty<char16_t>::buffer = {-1, 0, -1, {0}};

template <typename Unit> bool SBasicString<Unit>::isUnique() const noexcept {
    // Only a real buffer held by exactly one string may be written or reallocated in place.
    return buffer_->nativeCharsAllocated != -1 && __atomic_load_n(&buffer_->refCount, __ATOMIC_ACQUIRE) == 1;
}

template <typename Unit> typename SBasicString<Unit>::Buffer *SBasicString<Unit>::allocBuffer(size_t n) {
    // n counts units including the terminating zero, and kSpare units are added, so n 6 gives
    // capacity 38. The caller receives the single reference and must adoptBuffer or releaseBuffer
    // it.
    if (n > kMaxCapacity - kSpare)
        SBadAlloc::raise();
    size_t capacity = n + kSpare;
    auto *b = static_cast<Buffer *>(std::malloc(offsetof(Buffer, text) + capacity * sizeof(Unit)));
    if (!b)
        SBadAlloc::raise();
    b->refCount = 1;
    b->nativeCharsUsed = 0;
    b->nativeCharsAllocated = static_cast<int32_t>(capacity);
    b->text[0] = 0;
    return b;
}

template <typename Unit> void SBasicString<Unit>::releaseBuffer(Buffer *buffer) noexcept {
    // Drops one reference and frees on the last one; the static empty buffers are never freed.
    if (!buffer || buffer->nativeCharsAllocated == -1)
        return;
    if (InterlockedDecrement(&buffer->refCount) == 0)
        std::free(buffer);
}

// Shares buffer by adding a reference, unlike adoptBuffer, which takes over the caller's
// reference. The new reference is taken before the old one is dropped.
template <typename Unit> void SBasicString<Unit>::attachBuffer(Buffer *buffer) noexcept {
    if (buffer == buffer_)
        return;
    if (!buffer) {
        utilityAssert(kModule, "buffer != 0");
        return;
    }
    if (buffer->nativeCharsAllocated != -1)
        InterlockedIncrement(&buffer->refCount);
    Buffer *old = buffer_;
    buffer_ = buffer;
    releaseBuffer(old);
}

template <typename Unit> void SBasicString<Unit>::adoptBuffer(Buffer *buffer) noexcept {
    if (!buffer) {
        utilityAssert(kModule, "buffer_ != 0");
        return;
    }
    Buffer *old = buffer_;
    buffer_ = buffer;
    releaseBuffer(old);
}

template <typename Unit> void SBasicString<Unit>::setLength(size_t n) {
    // n must stay below the capacity to leave room for the zero. The caller must have made the
    // buffer unique first, as erase does with reserve(0).
    if (n >= static_cast<size_t>(buffer_->nativeCharsAllocated)) {
        utilityAssert(kModule, "nativeCharsUsed < buffer->nativeCharsAllocated");
        return;
    }
    buffer_->nativeCharsUsed = static_cast<int32_t>(n);
    buffer_->text[n] = 0;
}

// Reallocates the unique buffer to exactly `capacity` units, keeping the
// text; on failure the old block stays.
template <typename Unit> static void reallocUnique(SStringBuffer<Unit> *&buffer, size_t capacity) {
    // Only for a buffer held by one string, since realloc may move or free the block. The capacity
    // is used as given; callers add the spare.
    if (capacity > kMaxCapacity)
        SBadAlloc::raise();
    void *p = std::realloc(buffer, offsetof(SStringBuffer<Unit>, text) + capacity * sizeof(Unit));
    if (!p)
        SBadAlloc::raise();
    buffer = static_cast<SStringBuffer<Unit> *>(p);
    buffer->nativeCharsAllocated = static_cast<int32_t>(capacity);
}

template <typename Unit> void SBasicString<Unit>::reserve(size_t n) {
    size_t len = length();
    if (n < len)
        n = len;
    if (n > kMaxCapacity - kSpare - 1)
        SBadAlloc::raise();
    // A unique buffer grows only when too small and is otherwise left as it is.
    if (isUnique()) {
        if (n + 1 > static_cast<size_t>(buffer_->nativeCharsAllocated))
            reallocUnique(buffer_, n + 1 + kSpare);
        return;
    }
    // A shared or static buffer gets a private copy even when n is small, so reserve(0) unshares
    // the buffer.
    Buffer *b = allocBuffer(n + 1);
    std::memcpy(b->text, buffer_->text, (len + 1) * sizeof(Unit));
    b->nativeCharsUsed = static_cast<int32_t>(len);
    adoptBuffer(b);
}

template <typename Unit> void SBasicString<Unit>::append(const Unit *src, size_t n) {
    if (n == 0)
        return;
    if (!src) {
        utilityAssert(kModule, "r!=NULL || nNativeChars==0");
        return;
    }
    size_t len = length();
    if (n > kMaxCapacity || len + n > kMaxCapacity - kSpare - 1)
        SBadAlloc::raise();
    size_t needed = len + n + 1;
    bool unique = isUnique();
    int32_t capacity = buffer_->nativeCharsAllocated;
    // A static empty buffer, with capacity -1, always takes the growth branch. A shared buffer
    // with room is still copied, so other holders keep their text.
    if (capacity != -1 && static_cast<size_t>(capacity) >= needed) {
        if (unique) {
            std::memmove(buffer_->text + len, src, n * sizeof(Unit));
        } else {
            Buffer *b = allocBuffer(needed);
            std::memcpy(b->text, buffer_->text, len * sizeof(Unit));
            std::memcpy(b->text + len, src, n * sizeof(Unit));
            adoptBuffer(b);
        }
    } else {
        // Geometric growth: about double the text.
        size_t grown = n + 2 * len + 1;
        if (unique) {
            // The source may be this buffer's own text, which realloc may move.
            bool own = inside(src, buffer_->text, static_cast<size_t>(capacity));
            size_t offset = own ? static_cast<size_t>(src - buffer_->text) : 0;
            // Falls back to the exact need when the doubled size would pass the 32-bit limit.
            reallocUnique(buffer_, grown > kMaxCapacity ? needed : grown);
            if (own)
                src = buffer_->text + offset;
            std::memmove(buffer_->text + len, src, n * sizeof(Unit));
        } else {
            Buffer *b = allocBuffer(grown > kMaxCapacity - kSpare ? needed : grown);
            std::memcpy(b->text, buffer_->text, len * sizeof(Unit));
            std::memcpy(b->text + len, src, n * sizeof(Unit));
            adoptBuffer(b);
        }
    }
    buffer_->nativeCharsUsed = static_cast<int32_t>(len + n);
    buffer_->text[len + n] = 0;
}

template <typename Unit> void SBasicString<Unit>::assign(const Unit *src, size_t n) {
    // A null or zero-length source switches to the shared empty buffer.
    if (!src || n == 0) {
        adoptBuffer(emptyBuffer());
        return;
    }
    if (n > kMaxCapacity - kSpare - 1)
        SBadAlloc::raise();
    if (isUnique()) {
        // A source inside this text is never longer than it, so it stays in place.
        if (n + 1 > static_cast<size_t>(buffer_->nativeCharsAllocated))
            reallocUnique(buffer_, n + 1 + kSpare);
        std::memmove(buffer_->text, src, n * sizeof(Unit));
    } else {
        // The source is copied before adoptBuffer drops the old buffer, so a source inside the old
        // text is still alive.
        Buffer *b = allocBuffer(n + 1);
        std::memcpy(b->text, src, n * sizeof(Unit));
        adoptBuffer(b);
    }
    buffer_->nativeCharsUsed = static_cast<int32_t>(n);
    buffer_->text[n] = 0;
}

template class SBasicString<char>;
template class SBasicString<char16_t>;
