/*
 * Decodes one column of a received row into the column record's destination buffer. The first
 * switch sets how many wire bytes one element takes for each type; any type it does not list is
 * copied raw, up to the buffer's capacity. The loop then walks the elements. It turns big-endian
 * integers and the ERP's float formats into native values, and copies bytes and texts unchanged
 * into each element's slot.
 */
#include "kncolumndata.h"

#include "al_isutl.h"
#include "dbc.h"
#include "qpd_dd.h"

#include <algorithm>
#include <cstring>

void DecodeColumnData(kdb_column *record, const unsigned char *bytes, uint16_t count) {
    if (!record || !record->dest || !bytes)
        return;
    unsigned char *out = static_cast<unsigned char *>(record->dest);
    size_t elementSize = record->size;
    size_t capacity = elementSize * record->depth;
    size_t wire = 0; // bytes of one received element
    switch (record->type) {
    case DD_BYTE:
    case DD_ENUM:
        wire = 1;
        break;
    case DD_INT:
        wire = 2;
        break;
    case DD_LONG:
    case DD_FLOAT:
    case DD_DATE:
    case 8:
    case DD_UNSIGNED:
    case DD_VLONG:
    case DD_SET:
        wire = 4;
        break;
    case DD_DOUBLE:
        wire = 8;
        break;
    case DD_STRING:
    case DD_MBSTRING:
        wire = elementSize;
        break;
    default:
        memcpy(out, bytes, std::min<size_t>(count, capacity));
        return;
    }
    // A text column whose element size is 0 has nothing to decode.
    if (wire == 0)
        return;
    size_t in = 0;
    // The loop stops at the record's depth, when the remaining bytes no longer hold a whole
    // element, or when the next slot would pass the buffer. Example: DD_INT with depth 3 and count
    // 5 decodes two elements; the third would need bytes 4..5.
    for (size_t e = 0; e < record->depth && in + wire <= count && (e + 1) * elementSize <= capacity; e++) {
        const unsigned char *p = bytes + in;
        unsigned char *q = out + e * elementSize;
        unsigned char native[8] = {};
        size_t nativeSize = wire;
        switch (record->type) {
        case DD_INT: {
            // Most significant byte first: 0x01 0x02 gives 258, and 0xFF 0xFE gives -2.
            int16_t v = static_cast<int16_t>((p[0] << 8) | p[1]);
            memcpy(native, &v, sizeof v);
            break;
        }
        case DD_FLOAT: {
            float v = al_load_float(p);
            memcpy(native, &v, sizeof v);
            break;
        }
        case DD_DOUBLE: {
            double v = al_load_double(p);
            memcpy(native, &v, sizeof v);
            break;
        }
        case DD_BYTE:
        case DD_ENUM:
        case DD_STRING:
        case DD_MBSTRING:
            // Texts keep their padding, since the wire size equals the element size.
            memcpy(q, p, std::min(wire, elementSize));
            in += wire;
            continue;
        default: {
            // Every other listed type arrives as four bytes, most significant first.
            int32_t v = static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) |
                                             (uint32_t(p[2]) << 8) | p[3]);
            memcpy(native, &v, sizeof v);
            break;
        }
        }
        // When an element is narrower than the native value, only its leading bytes are stored.
        memcpy(q, native, std::min(nativeSize, elementSize));
        in += wire;
    }
}
