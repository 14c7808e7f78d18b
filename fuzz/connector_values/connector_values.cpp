// Column values as the ERP's database server delivers them: the first bytes
// choose the column record (ERP type, element size, element count) and the trim
// mode, the rest are the received bytes; they are decoded into the record and
// every element converted into a value. Nothing may be written outside the
// record's buffer.
#include "cknvalue.h"
#include "dbc.h"
#include "kncolumndata.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5)
        return 0;
    uint8_t type = data[0] % 16;
    uint16_t elementSize = static_cast<uint16_t>(1 + data[1] % 96);
    uint16_t depth = static_cast<uint16_t>(1 + data[2] % 8);
    uint16_t trim = data[3] % 5;
    bool tss = data[4] & 1;
    size_t capacity = static_cast<size_t>(elementSize) * depth;
    // The buffer exactly as large as the record says, so the sanitizer sees any overflow.
    auto *buffer = static_cast<unsigned char *>(calloc(capacity, 1));
    if (!buffer)
        return 0;
    kdb_column record{};
    record.dest = buffer;
    record.size = elementSize;
    record.depth = depth;
    record.type = type;
    size_t n = std::min<size_t>(size - 5, 65535);
    std::vector<unsigned char> received(data + 5, data + 5 + n);
    DecodeColumnData(&record, received.data(), static_cast<uint16_t>(n));
    for (uint16_t e = 0; e < depth; e++) {
        CKnValue value;
        value.fromElement(type, buffer + static_cast<size_t>(elementSize) * e, elementSize, trim, tss);
        if (value.type() == 3 && value.size() > elementSize)
            __builtin_trap();
    }
    free(buffer);
    return 0;
}
