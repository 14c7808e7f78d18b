// Numbers in byte buffers: unaligned float and double access, byte reversal, conversions between
// the floating-point formats of ERP server platforms, and statistics records in network order.
#pragma once

#include <cstdint>

// Format codes of the float converters. NSK and OS390 values are most significant byte first.
#define AL_FMT_IEEE_LE 1
#define AL_FMT_IEEE_BE 2
#define AL_FMT_NSK 3
#define AL_FMT_OS390 4

void al_store_float(double value, void *destination);
float al_load_float(const void *source);
void al_store_double(double value, void *destination);
double al_load_double(const void *source);
void al_swap8(void *pointer);
void al_swap4(void *pointer);

// Converts the value in place from one format code to another.
typedef void (*al_float_converter)(void *value, int from, int to);
// Entry 16 * size + 4 * (to - 1) + (from - 1); size 0 for 4-byte floats, 1 for 8-byte doubles.
extern al_float_converter const al_float_convert_table[32];

// Converts a statistics record of the given class from host to network byte order in place.
void stat_to_net(int cls, void *record);
// The swapping converter: with fromNetwork 0 the types are read before they are swapped.
void stat_convert(int cls, void *record, int fromNetwork);
