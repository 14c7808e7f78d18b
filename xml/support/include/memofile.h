// The report's text tables and their memo file, as the row store writes them
// and the XML report driver reads them back.
//
// The tables of a report are "<base>_KXTable_<n>"; all of them share one memo
// file "<base>.mmo". A memo cell of a table holds the decimal offset of an
// entry in that file: a 32-bit length in little-endian byte order (the text's
// bytes and its NUL), then the text, then the NUL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// What separates a report table's base name from its number.
inline constexpr char kReportTableMarker[] = "_KXTable_";
inline constexpr char kMemoExtension[] = ".mmo";

// The bytes of an entry's length.
inline constexpr size_t kMemoLengthBytes = 4;

// The length bytes of an entry whose text has textLength bytes; false when the
// text and its NUL do not fit 32 bits.
bool encodeMemoLength(size_t textLength, unsigned char (&word)[kMemoLengthBytes]);

// Reads the entry at offset of an open memo file: its stored bytes (the text
// and its NUL) with one more NUL behind them, in new malloc memory. Every
// length is checked against the file's size before anything is allocated.
// False (nothing allocated) when the entry cannot be read whole.
bool readMemoEntry(FILE *file, uint64_t offset, char **text);
