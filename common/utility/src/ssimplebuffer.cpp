/*
 * Keeps bytes in a reference-counted record shared between copies. Copying or assigning only
 * attaches to the other record and raises its count; the last release frees the data and the
 * record. A static empty record with count 0 stands for no data and is never counted, freed or
 * written. reserve and setLength first give a shared buffer its own record, copying the bytes in
 * use.
 */
#include "ssimplebuffer.h"

#include "sassert_hook.h"

#include "qkwin/thread.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

const char kModule[] = "simplebuffer";

// Count 0: never released, never written.
SSimpleBufferRecord g_emptyRecord = {0, 0, 0, nullptr};

} // namespace

// The count starts at 1. A capacity of 0 or above INT32_MAX, or a failed malloc, leaves data null;
// the last two cases are reported. The record is still returned, so callers must check data.
SSimpleBufferRecord *SSimpleBuffer::newRecord(size_t capacity) {
    auto *record = new (std::nothrow) SSimpleBufferRecord{1, 0, 0, nullptr};
    if (!record)
        return nullptr;
    if (capacity > 0 && capacity <= INT32_MAX) {
        record->data = static_cast<unsigned char *>(std::malloc(capacity));
        if (record->data)
            record->bytesAllocated = static_cast<int32_t>(capacity);
    }
    if (capacity > 0 && !record->data)
        utilityAssert(kModule, "buffer->data");
    return record;
}

void SSimpleBuffer::release(SSimpleBufferRecord *record) noexcept {
    if (record == &g_emptyRecord || record->count == 0)
        return;
    // The interlocked decrement lets copies on different threads release one record, with exactly
    // one of them freeing it.
    if (InterlockedDecrement(&record->count) == 0) {
        std::free(record->data);
        delete record;
    }
}

void SSimpleBuffer::replace(SSimpleBufferRecord *record) noexcept {
    release(m_buffer);
    m_buffer = record ? record : &g_emptyRecord;
}

SSimpleBuffer::SSimpleBuffer() noexcept : m_buffer(&g_emptyRecord) {}

// With adopt, the buffer takes the bytes as they are and later frees them with free, so they must
// come from malloc. If the record cannot be made, the bytes are freed at once.
SSimpleBuffer::SSimpleBuffer(const void *bytes, size_t length, bool adopt) : m_buffer(&g_emptyRecord) {
    if (adopt) {
        auto *record = new (std::nothrow) SSimpleBufferRecord{1, 0, 0, nullptr};
        if (!record) {
            std::free(const_cast<void *>(bytes));
            return;
        }
        record->data = static_cast<unsigned char *>(const_cast<void *>(bytes));
        record->bytesAllocated = record->bytesUsed = static_cast<int32_t>(length);
        m_buffer = record;
        return;
    }
    if (length == 0)
        return;
    SSimpleBufferRecord *record = newRecord(length);
    if (record && record->data) {
        std::memcpy(record->data, bytes, length);
        record->bytesUsed = static_cast<int32_t>(length);
    }
    // A null record falls back to the empty record.
    replace(record);
}

SSimpleBuffer::SSimpleBuffer(const SSimpleBuffer &other) noexcept : m_buffer(&g_emptyRecord) {
    attach(other);
}

SSimpleBuffer &SSimpleBuffer::operator=(const SSimpleBuffer &other) noexcept {
    attach(other);
    return *this;
}

SSimpleBuffer::~SSimpleBuffer() { release(m_buffer); }

void SSimpleBuffer::allocate(size_t capacity) { replace(newRecord(capacity)); }

unsigned char *SSimpleBuffer::reserve(size_t n) {
    // Works in place only when this object is the sole owner and the capacity exceeds n. Otherwise
    // it reallocates to max(n, used) and keeps the used bytes; for example, sole ownership with
    // capacity 16 and reserve(16) still reallocates.
    if (m_buffer->count == 1 && capacity() > n)
        return m_buffer->data;
    size_t used = length();
    SSimpleBufferRecord *record = newRecord(std::max(n, used));
    if (!record || (std::max(n, used) > 0 && !record->data)) {
        if (record)
            release(record);
        return nullptr;
    }
    if (used > 0)
        std::memcpy(record->data, m_buffer->data, used);
    record->bytesUsed = static_cast<int32_t>(used);
    replace(record);
    return m_buffer->data;
}

void SSimpleBuffer::setLength(int n) {
    // A shared record, or the empty record when n is positive, is first replaced by a private
    // copy, because the count is not 1 in either case.
    if (m_buffer->count != 1 && (m_buffer != &g_emptyRecord || n > 0)) {
        if (!reserve(capacity()))
            return;
    }
    if (n < 0)
        return;
    if (static_cast<size_t>(n) > capacity()) {
        utilityAssert(kModule, "bytesUsed <= buffer->bytesAllocated");
        return;
    }
    if (m_buffer != &g_emptyRecord)
        m_buffer->bytesUsed = n;
}

void SSimpleBuffer::attach(const SSimpleBuffer &other) noexcept {
    if (other.m_buffer == m_buffer)
        return;
    // The empty record's count stays 0, matching release, which skips it.
    if (other.m_buffer->count != 0)
        InterlockedIncrement(&other.m_buffer->count);
    release(m_buffer);
    m_buffer = other.m_buffer;
}
