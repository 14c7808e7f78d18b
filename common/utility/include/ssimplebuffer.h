// A byte buffer whose copies share one record through an atomic count; a
// change to a shared record copies it first. Every empty buffer shares one
// constant record that is never released. Running out of memory leaves the
// buffer without data (reserve answers null) instead of throwing.
#pragma once

#include "qkwin/types.h"

#include <cstddef>
#include <cstdint>

struct SSimpleBufferRecord {
    LONG count;             // holders; 0 for the shared empty record
    int32_t bytesUsed;      // bytes of content
    int32_t bytesAllocated; // capacity
    unsigned char *data;    // owned (malloc); null for the empty record
};

class SSimpleBuffer {
  public:
    SSimpleBuffer() noexcept;
    // length bytes: with adopt the buffer takes over the storage (which must
    // come from malloc), else it copies them.
    SSimpleBuffer(const void *bytes, size_t length, bool adopt);
    SSimpleBuffer(const SSimpleBuffer &other) noexcept;
    SSimpleBuffer &operator=(const SSimpleBuffer &other) noexcept;
    virtual ~SSimpleBuffer();

    // A new record of that capacity with no bytes used.
    void allocate(size_t capacity);
    // A writable pointer to at least n bytes, the content kept: the record
    // itself when it is not shared and larger than n, else an unshared copy
    // of capacity max(n, bytes used). Null when memory runs out.
    unsigned char *reserve(size_t n);
    // Makes the record unshared and, when n is not negative, sets the bytes
    // used (at most the capacity).
    void setLength(int n);
    // Shares the other buffer's record.
    void attach(const SSimpleBuffer &other) noexcept;

    const unsigned char *data() const noexcept { return m_buffer->data; }
    size_t length() const noexcept { return static_cast<size_t>(m_buffer->bytesUsed); }
    size_t capacity() const noexcept { return static_cast<size_t>(m_buffer->bytesAllocated); }
    bool isEmpty() const noexcept { return m_buffer->bytesUsed == 0; }
    bool sharesRecordWith(const SSimpleBuffer &other) const noexcept { return m_buffer == other.m_buffer; }

  private:
    // A new record with count 1 (its data null when memory runs out).
    static SSimpleBufferRecord *newRecord(size_t capacity);
    static void release(SSimpleBufferRecord *record) noexcept;
    void replace(SSimpleBufferRecord *record) noexcept;

    SSimpleBufferRecord *m_buffer;
};
