/*
 * CKnValue keeps one value in a single heap buffer that it owns. Each fill first calls reserve,
 * which zeroes the buffer and resets type and size. fromElement then picks a numeric, double,
 * date, text or typeless form by ERP type; fromText converts and trims texts, and setNumber stores
 * a 32-bit integer. detach passes the buffer to the caller and leaves the object empty. Whenever
 * allocation fails, the value is left with type KN_VALUE_NO_MEMORY and size 0.
 */
#include "cknvalue.h"

#include "al_date.h"
#include "al_tss.h"
#include "knapi.h"
#include "qpd_dd.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

// detach leaves m_buffer null, so a buffer already handed over is not freed here.
CKnValue::~CKnValue() { free(m_buffer); }

bool CKnValue::reserve(size_t n) {
    // A null buffer is reallocated even when n fits, so every successful reserve leaves a real
    // buffer behind, also after detach.
    if (n > m_capacity || !m_buffer) {
        // The size is rounded up to a multiple of 8: n = 13 gives 16, and n = 0 gives 0, which is
        // raised to 8.
        size_t capacity = (n + 7) / 8 * 8;
        if (capacity == 0)
            capacity = 8;
        // The new block is allocated before the old one is freed, so on failure the old buffer and
        // capacity stay as they were.
        auto *p = static_cast<unsigned char *>(malloc(capacity));
        if (!p) {
            m_type = KN_VALUE_NO_MEMORY;
            m_size = 0;
            return false;
        }
        free(m_buffer);
        m_buffer = p;
        m_capacity = capacity;
    }
    // The whole capacity is zeroed, not just n bytes, so bytes left over from an earlier value
    // never show through.
    memset(m_buffer, 0, m_capacity);
    m_type = 0;
    m_size = 0;
    return true;
}

// The caller now owns a block from malloc (or null), which must be released with free.
void CKnValue::detach(void *&data, uint16_t &type, uint32_t &size) {
    data = m_buffer;
    type = m_type;
    size = m_size;
    m_buffer = nullptr;
    m_capacity = 0;
    m_type = 0;
    m_size = 0;
}

void CKnValue::setNumber(uint16_t type, int32_t value) {
    if (!reserve(sizeof value))
        return;
    memcpy(m_buffer, &value, sizeof value);
    m_type = type;
    m_size = sizeof value;
}

// Twice n + 1 bytes: the first half receives the result plus a terminator, and the second half
// holds a copy of the source for the converter. For n = 5 the buffer has 16 bytes: the result goes
// in 0..5 and the source copy in 6..10.
void CKnValue::fromText(const char *text, size_t n, uint16_t trimMode, bool tssConversion) {
    if (!reserve(2 * (n + 1)))
        return;
    char *out = reinterpret_cast<char *>(m_buffer);
    bool converted = false;
    if (tssConversion) {
        memcpy(out + n + 1, text, n);
        // A negative result counts as failure; the raw bytes are then moved to the front
        // unchanged.
        converted = tss_to_extmbs(out, out + n + 1, static_cast<int>(n), static_cast<int>(n + 1)) >= 0;
        if (!converted)
            memmove(out, out + n + 1, n);
    } else {
        memcpy(out, text, n);
    }
    if (!converted)
        out[n] = '\0';
    // strnlen caps the length at n + 1, and a zero byte inside the element ends the text there.
    size_t length = strnlen(out, n + 1);
    size_t start = 0, end = length;
    // The cast to unsigned char keeps bytes above 0x7F from reaching isspace as negative values.
    auto space = [&](size_t i) { return isspace(static_cast<unsigned char>(out[i])) != 0; };
    // With KN_TRIM_BOTH, "  ab " gives start 2, end 4 and size 2. KN_TRIM_LEFT alone gives "ab "
    // with size 3. Any other mode leaves the text untouched.
    if (trimMode == KN_TRIM_BOTH || trimMode == KN_TRIM_LEFT)
        while (start < end && space(start))
            start++;
    if (trimMode == KN_TRIM_BOTH || trimMode == KN_TRIM_RIGHT)
        while (end > start && space(end - 1))
            end--;
    // memmove is needed because the trimmed text overlaps its own source.
    memmove(out, out + start, end - start);
    m_type = KN_VALUE_STRING;
    m_size = static_cast<uint32_t>(end - start);
}

void CKnValue::fromElement(uint8_t erpType, const unsigned char *element, uint16_t elementSize,
                           uint16_t trimMode, bool tssConversion) {
    // At most elementSize bytes are copied, so the bytes of v that a short element does not reach
    // stay 0.
    auto readInt32 = [&] {
        int32_t v = 0;
        memcpy(&v, element, std::min<size_t>(sizeof v, elementSize));
        return v;
    };
    switch (erpType) {
    case DD_BYTE:
    case DD_ENUM:
        // Only the first byte is read, as signed: 0xFF becomes -1.
        setNumber(erpType == DD_BYTE ? KN_VALUE_LONG : KN_VALUE_ENUM, static_cast<signed char>(element[0]));
        break;
    case DD_INT: {
        int16_t v = 0;
        memcpy(&v, element, std::min<size_t>(sizeof v, elementSize));
        setNumber(KN_VALUE_LONG, v);
        break;
    }
    case DD_LONG:
        setNumber(KN_VALUE_LONG, readInt32());
        break;
    case DD_UNSIGNED:
        // The 32 bits are stored unchanged; only the type tells the value apart from DD_LONG.
        setNumber(KN_VALUE_TEXT_NUMBER, readInt32());
        break;
    case DD_SET:
        setNumber(KN_VALUE_ENUM, readInt32());
        break;
    case DD_FLOAT:
    // A float is widened to double, so both types leave an 8-byte KN_VALUE_DOUBLE.
    case DD_DOUBLE: {
        double d = 0;
        if (erpType == DD_FLOAT) {
            float f = 0;
            memcpy(&f, element, std::min<size_t>(sizeof f, elementSize));
            d = f;
        } else {
            memcpy(&d, element, std::min<size_t>(sizeof d, elementSize));
        }
        if (!reserve(sizeof d))
            return;
        memcpy(m_buffer, &d, sizeof d);
        m_type = KN_VALUE_DOUBLE;
        m_size = sizeof d;
        break;
    }
    case DD_STRING:
    case DD_MBSTRING:
        fromText(reinterpret_cast<const char *>(element), elementSize, trimMode, tssConversion);
        break;
    case DD_DATE: {
        int32_t day = readInt32();
        int year = 0, month = 0, mday = 0;
        // reserve(0) gives day 0 and failed conversions a value of size 0 with only its type set.
        if (!reserve(0))
            return;
        if (day == 0) {
            m_type = KN_VALUE_EMPTY_DATE;
        } else if (al_num_to_date(day, &year, &month, &mday) != 0) {
            m_type = KN_VALUE_UNSUPPORTED;
        } else {
            // The date is packed as year * 10000 + month * 100 + day, so month 4 and day 9 end the
            // number in 0409.
            setNumber(KN_VALUE_DATE, year * 10000 + month * 100 + mday);
        }
        break;
    }
    // This type gives KN_VALUE_UNSUPPORTED with size 0.
    case 8:
        if (reserve(0))
            m_type = KN_VALUE_UNSUPPORTED;
        break;
    default:
        // Any other type gives type 0 and size 0, or KN_VALUE_NO_MEMORY when reserve fails.
        reserve(0);
        break;
    }
}
