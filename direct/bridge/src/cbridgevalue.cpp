/*
 * Holds one value copied from a host reply. assign checks that the declared size matches the bytes
 * and reserves room, with one extra byte for a string's terminating zero. It then copies the bytes
 * and records the type and size. The typed getters check the type code before handing anything
 * out, and getLong and getEnum also demand exactly four bytes.
 */
#include "cbridgevalue.h"

#include <cstring>
#include <new>

bool CBridgeValue::reserve(uint32_t n) {
    if (n > m_capacity) {
        // Rounding is done in 64 bits so that n near 0xFFFFFFFF cannot wrap; n = 13 gives (20 / 8)
        // * 8 = 16, and n = 16 stays 16.
        uint64_t rounded = (static_cast<uint64_t>(n) + 7) / 8 * 8;
        std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[rounded]);
        // On allocation failure, the old buffer, capacity and contents are all left as they were.
        if (!buffer)
            return false;
        m_buffer = std::move(buffer);
        m_capacity = static_cast<uint32_t>(rounded);
    }
    // clear runs on every call, even without reallocation, so the whole capacity is zeroed and no
    // bytes of a longer earlier value remain.
    clear();
    return true;
}

void CBridgeValue::clear() {
    m_type = 0;
    m_size = 0;
    if (m_buffer)
        std::memset(m_buffer.get(), 0, m_capacity);
}

bool CBridgeValue::assign(const KelmRemoteValue &value) {
    if (value.size != value.octets.size())
        return false;
    bool text = value.type == KN_VALUE_STRING;
    // Refusing sizes above 0xFFFFFFFE keeps the size plus the string terminator within uint32_t.
    if (value.size > 0xFFFFFFFEu || !reserve(value.size + (text ? 1 : 0)))
        return false;
    m_type = value.type;
    if (value.size)
        std::memcpy(m_buffer.get(), value.octets.data(), value.size);
    // For a string, reserve asked for size + 1 bytes, so the terminator always fits.
    if (text)
        m_buffer[value.size] = 0;
    m_size = value.size;
    return true;
}

bool CBridgeValue::getString(const char *&text) const {
    text = nullptr;
    if (m_type != KN_VALUE_STRING)
        return false;
    // Without a buffer, the caller still gets a valid empty text.
    text = m_buffer ? reinterpret_cast<const char *>(m_buffer.get()) : "";
    return true;
}

namespace {
bool word(uint16_t type, uint16_t want, uint32_t size, const uint8_t *buffer, int32_t &value) {
    value = 0;
    if (type != want || size != 4)
        return false;
    // The four bytes are read in the machine's own byte order.
    std::memcpy(&value, buffer, 4);
    return true;
}
} // namespace

bool CBridgeValue::getLong(int32_t &value) const {
    return word(m_type, KN_VALUE_LONG, m_size, m_buffer.get(), value);
}

bool CBridgeValue::getEnum(int32_t &value) const {
    return word(m_type, KN_VALUE_ENUM, m_size, m_buffer.get(), value);
}
