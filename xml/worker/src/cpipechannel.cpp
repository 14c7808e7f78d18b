/*
 * Frames messages on a pipe as a header followed by length-prefixed fields. Header bytes 0 and 1
 * hold the code little-endian, byte 2 the version and byte 3 the field count; each field is a
 * 16-bit little-endian length followed by that many bytes. readMessage uses the count byte to read
 * each field in turn within maxLength. The get and put helpers walk a cursor and remaining pair
 * and move it only when the whole item succeeds. Texts travel with their terminating zero, and
 * fixed-width numbers as fields of exactly 1, 2 or 4 bytes.
 */
#include "pipechannel.h"

#include "qkwin/file.h"
#include "qkwin/handlefd.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kGrowStep = 1024;

// The message being read: a malloc buffer grown in steps of 1024 bytes.
struct Collector {
    unsigned char *data = nullptr;
    size_t size = 0;
    size_t capacity = 0;

    bool reserve(size_t need) {
        if (need <= capacity)
            return true;
        // Capacity is rounded up to a multiple of 1024; e.g. a need of 1030 gives 2048.
        size_t grown = (need + kGrowStep - 1) / kGrowStep * kGrowStep;
        // On failure realloc leaves the old block in data, and the caller still frees it.
        auto *more = static_cast<unsigned char *>(std::realloc(data, grown));
        if (more == nullptr)
            return false;
        data = more;
        capacity = grown;
        return true;
    }
    // Reads exactly n more bytes from the pipe, each read begun before the
    // deadline (when there is one).
    bool readExactly(HANDLE pipe, size_t n, const qk::clock::Deadline *deadline) {
        if (!reserve(size + n))
            return false;
        while (n > 0) {
            // The deadline limits when each read may start, not the time of the whole transfer.
            if (deadline != nullptr && !qk::waitHandleReadable(pipe, *deadline))
                return false;
            DWORD got = 0;
            // A zero-byte read counts as the pipe closing and fails the message.
            DWORD ask = n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(n);
            if (!ReadFile(pipe, data + size, ask, &got, nullptr) || got == 0)
                return false;
            size += got;
            n -= got;
        }
        return true;
    }
};

uint16_t load16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void store16(unsigned char *p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

} // namespace

// The number of fields a request must carry, or -1 for an unknown code; the release request
// carries none.
int pipeRequestFieldCount(uint16_t code) {
    switch (code) {
    case PIPE_PROCESS_XML:
    case PIPE_SECURE_URL:
    case PIPE_DISTRIBUTE_URL:
    case PIPE_ADD_TEMPLATE:
    case PIPE_ADD_USER:
    case PIPE_CHANGE_PASSWORD:
    case PIPE_CHANGE_FOLDER_NAMES:
        return 4;
    case PIPE_TEST_CONVERT:
    case PIPE_GET_FILE:
        return 3;
    case PIPE_HAS_ADMIN_RIGHTS:
        return 2;
    case PIPE_LIST_TEMPLATES:
        return 1;
    case PIPE_RELEASE_URL:
        return 0;
    default:
        return -1;
    }
}

// The number of fields in the reply to each request, or -1 for an unknown request.
int pipeReplyFieldCount(uint16_t request) {
    switch (request) {
    case PIPE_PROCESS_XML:
    case PIPE_SECURE_URL:
    case PIPE_DISTRIBUTE_URL:
        return 1;
    case PIPE_LIST_TEMPLATES:
    case PIPE_TEST_CONVERT:
    case PIPE_HAS_ADMIN_RIGHTS:
        return 2;
    case PIPE_RELEASE_URL:
    case PIPE_ADD_TEMPLATE:
    case PIPE_ADD_USER:
    case PIPE_CHANGE_PASSWORD:
    case PIPE_CHANGE_FOLDER_NAMES:
    case PIPE_GET_FILE:
        return 0;
    default:
        return -1;
    }
}

bool CPipeChannel::readMessage(HANDLE pipe, unsigned char **buffer, size_t *length, size_t maxLength,
                               const qk::clock::Deadline *deadline) {
    *buffer = nullptr;
    *length = 0;
    Collector message;
    // maxLength must leave room for the header, and the first 1024 bytes are reserved before
    // anything is read.
    bool ok = maxLength >= kPipeHeaderSize && message.reserve(kGrowStep) &&
              message.readExactly(pipe, kPipeHeaderSize, deadline);
    unsigned fields = ok ? message.data[3] : 0;
    for (unsigned i = 0; ok && i < fields; ++i) {
        // The length prefix and then the body are each checked against maxLength before reading;
        // e.g. with maxLength 100 and 90 bytes read, a 20-byte field fails at 112.
        ok = message.size + 2 <= maxLength && message.readExactly(pipe, 2, deadline);
        if (!ok)
            break;
        // The field length is taken from the two bytes just appended.
        size_t n = load16(message.data + message.size - 2);
        ok = message.size + n <= maxLength && message.readExactly(pipe, n, deadline);
    }
    // On any failure the partial buffer is freed and the caller gets null and zero.
    if (!ok) {
        std::free(message.data);
        return false;
    }
    *buffer = message.data;
    *length = message.size;
    return true;
}

void CPipeChannel::freeMessage(unsigned char *buffer) { std::free(buffer); }

bool CPipeChannel::writeMessage(HANDLE pipe, const unsigned char *buffer, size_t length) {
    while (length > 0) {
        DWORD written = 0;
        DWORD ask = length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(length);
        if (!WriteFile(pipe, buffer, ask, &written, nullptr) || written == 0)
            return false;
        buffer += written;
        length -= written;
    }
    return true;
}

bool CPipeChannel::getHeader(const unsigned char **cursor, size_t *remaining, PipeHeader *header) {
    // A null cursor or too few bytes fails without moving the cursor.
    if (*cursor == nullptr || *remaining < kPipeHeaderSize)
        return false;
    const unsigned char *p = *cursor;
    header->code = load16(p);
    header->version = p[2];
    header->fieldCount = p[3];
    *cursor += kPipeHeaderSize;
    *remaining -= kPipeHeaderSize;
    return true;
}

bool CPipeChannel::putHeader(unsigned char **cursor, size_t *remaining, const PipeHeader &header) {
    if (*cursor == nullptr || *remaining < kPipeHeaderSize)
        return false;
    unsigned char *p = *cursor;
    store16(p, header.code);
    p[2] = header.version;
    p[3] = header.fieldCount;
    *cursor += kPipeHeaderSize;
    *remaining -= kPipeHeaderSize;
    return true;
}

bool CPipeChannel::getField(const unsigned char **cursor, size_t *remaining, const unsigned char **data,
                            uint16_t *length) {
    if (*cursor == nullptr || *remaining < 2)
        return false;
    uint16_t n = load16(*cursor);
    // The subtraction cannot wrap, since at least 2 bytes remain.
    if (*remaining - 2 < n)
        return false;
    *data = n == 0 ? nullptr : *cursor + 2;
    *length = n;
    *cursor += 2 + n;
    *remaining -= 2 + static_cast<size_t>(n);
    return true;
}

bool CPipeChannel::putField(unsigned char **cursor, size_t *remaining, const void *data, uint16_t length) {
    // A null data pointer writes length zero bytes instead of copying.
    if (*cursor == nullptr || *remaining < 2 || *remaining - 2 < length)
        return false;
    store16(*cursor, length);
    if (data != nullptr)
        std::memcpy(*cursor + 2, data, length);
    else
        std::memset(*cursor + 2, 0, length);
    *cursor += 2 + length;
    *remaining -= 2 + static_cast<size_t>(length);
    return true;
}

bool CPipeChannel::getText(const unsigned char **cursor, size_t *remaining, const char **text) {
    const unsigned char *c = *cursor;
    size_t r = *remaining;
    const unsigned char *data = nullptr;
    uint16_t n = 0;
    // A text field must end with its zero byte; a zero-length field passes and yields a null text.
    if (!getField(&c, &r, &data, &n) || (n > 0 && data[n - 1] != 0))
        return false;
    *text = reinterpret_cast<const char *>(data);
    *cursor = c;
    *remaining = r;
    return true;
}

bool CPipeChannel::putText(unsigned char **cursor, size_t *remaining, const char *text) {
    if (text == nullptr)
        return putField(cursor, remaining, nullptr, 0);
    size_t n = std::strlen(text) + 1;
    // The length counts the terminator, so texts of 65535 characters or more are refused.
    return n <= 0xFFFF && putField(cursor, remaining, text, static_cast<uint16_t>(n));
}

namespace {

// A field of exactly width bytes, little-endian, into *value.
bool getFixed(const unsigned char **cursor, size_t *remaining, uint16_t width, uint32_t *value) {
    const unsigned char *c = *cursor;
    size_t r = *remaining;
    const unsigned char *data = nullptr;
    uint16_t n = 0;
    // The field must be exactly width bytes long; e.g. a 2-byte field read as a flag fails and
    // leaves the cursor unmoved.
    if (!CPipeChannel::getField(&c, &r, &data, &n) || n != width)
        return false;
    uint32_t v = 0;
    for (uint16_t i = 0; i < width; ++i)
        v |= static_cast<uint32_t>(data[i]) << (8 * i);
    *value = v;
    *cursor = c;
    *remaining = r;
    return true;
}

bool putFixed(unsigned char **cursor, size_t *remaining, uint16_t width, uint32_t value) {
    unsigned char bytes[4];
    for (uint16_t i = 0; i < width; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    return CPipeChannel::putField(cursor, remaining, bytes, width);
}

} // namespace

bool CPipeChannel::getFlag(const unsigned char **cursor, size_t *remaining, uint8_t *flag) {
    uint32_t v = 0;
    if (!getFixed(cursor, remaining, 1, &v))
        return false;
    *flag = static_cast<uint8_t>(v);
    return true;
}

bool CPipeChannel::getUint16(const unsigned char **cursor, size_t *remaining, uint16_t *value) {
    uint32_t v = 0;
    if (!getFixed(cursor, remaining, 2, &v))
        return false;
    *value = static_cast<uint16_t>(v);
    return true;
}

bool CPipeChannel::getInt32(const unsigned char **cursor, size_t *remaining, int32_t *value) {
    uint32_t v = 0;
    if (!getFixed(cursor, remaining, 4, &v))
        return false;
    *value = static_cast<int32_t>(v);
    return true;
}

bool CPipeChannel::putUint16(unsigned char **cursor, size_t *remaining, uint16_t value) {
    return putFixed(cursor, remaining, 2, value);
}

bool CPipeChannel::putInt32(unsigned char **cursor, size_t *remaining, int32_t value) {
    return putFixed(cursor, remaining, 4, static_cast<uint32_t>(value));
}
