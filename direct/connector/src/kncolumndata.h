// Column data as the query processor delivers it (the row's bytes: numbers
// most significant byte first, floats in the ERP's float formats, texts padded
// to their size) decoded into a column record, element by element.
#pragma once

#include <cstdint>

struct kdb_column;

// Decodes into the record's buffer: never past it (element size x count) and
// never past the byte count given; a null record, buffer or source is ignored.
void DecodeColumnData(kdb_column *record, const unsigned char *bytes, uint16_t count);
