// CBridgeValue: one value read from the host: its type code, its size and
// its bytes; a text keeps a terminating 0 after its size. The buffer only
// grows, in multiples of 8 bytes.
#pragma once

#include "ikelmlink.h"

#include <cstdint>
#include <memory>

class CBridgeValue {
  public:
    virtual ~CBridgeValue() = default;

    bool reserve(uint32_t n);
    void clear();
    // False when the size disagrees with the bytes or memory runs out.
    bool assign(const KelmRemoteValue &value);
    bool getString(const char *&text) const;
    bool getLong(int32_t &value) const;
    bool getEnum(int32_t &value) const;

    uint16_t getType() const noexcept { return m_type; }
    uint32_t getSize() const noexcept { return m_size; }
    const uint8_t *getData() const noexcept { return m_buffer.get(); }
    uint32_t getCapacity() const noexcept { return m_capacity; }

  private:
    uint32_t m_capacity = 0;
    std::unique_ptr<uint8_t[]> m_buffer;
    uint16_t m_type = 0;
    uint32_t m_size = 0;
};
