// A field value under construction and the conversion of one element of an
// ERP column into it.
#pragma once

#include <cstddef>
#include <cstdint>

class CKnValue {
  public:
    CKnValue() = default;
    CKnValue(const CKnValue &) = delete;
    CKnValue &operator=(const CKnValue &) = delete;
    ~CKnValue();

    // Room for n bytes, all zero; type and size 0. The buffer grows only when
    // n exceeds the capacity, to a multiple of 8. False (type 22) when it
    // cannot be allocated.
    bool reserve(size_t n);
    // Hands buffer, type and size over; the value is empty afterwards.
    void detach(void *&data, uint16_t &type, uint32_t &size);

    // The element of an ERP column of that type as a value.
    void fromElement(uint8_t erpType, const unsigned char *element, uint16_t elementSize, uint16_t trimMode,
                     bool tssConversion);
    // A text of n bytes as a string value, converted from TSS when asked and
    // trimmed by the mode.
    void fromText(const char *text, size_t n, uint16_t trimMode, bool tssConversion);

    unsigned char *data() { return m_buffer; }
    uint16_t type() const { return m_type; }
    uint32_t size() const { return m_size; }

  private:
    void setNumber(uint16_t type, int32_t value);

    unsigned char *m_buffer = nullptr;
    size_t m_capacity = 0;
    uint16_t m_type = 0;
    uint32_t m_size = 0;
};
