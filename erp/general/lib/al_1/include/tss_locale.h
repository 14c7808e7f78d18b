// Character sets, the current locale and the case and sort tables that the TSS services consult,
// and the error reporter of the character-set layer.
//
// This is the least the TSS services need: the built-in default locale ("ISO-8859-1", set 0 with
// one identity range), character sets registered by the caller, and tss_error. Reading the
// compiled character sets, the locale file, the font files and the case and sort files under the
// ERP root comes with the locale module proper.
#pragma once

#include <cstdint>

// One range of a character set.
struct TSSrange {
    uint32_t ext_low, ext_high; // external codes
    uint32_t tss_low, tss_high; // TSS codes
    uint32_t font_low, font_high;
    uint16_t width;     // external byte width, 1 to 4
    uint16_t font;      // font number
    uint32_t base;      // TSS base
    uint8_t method_in;  // external to TSS: 0 offset, 1 subtract, 2 add, 3 AND, 4 OR, 5 expression
    uint8_t method_out; // TSS to external
    uint32_t operand_in, operand_out;
    void *expr_in, *expr_out; // compiled expressions (method 5)
};

// One character set: the ranges in file order (sorted by external code) and an index by TSS low.
struct TSScharset {
    int number;
    const char *name;
    const TSSrange *ranges;
    int nranges;
    const TSSrange **by_tss; // ranges sorted by tss_low
    int single_byte;         // every range one byte wide
};

typedef void (*TSSerrorhandler)(int severity, const char *text);

int TSSsetlocale(const char *locale, TSSerrorhandler handler);
// Reports an error of the character-set layer: code 0..53 with its message; severity 1 is fatal
// without a handler, 2 a warning.
void tss_error(const char *function, int severity, int code, ...);
void tss_set_error_handler(TSSerrorhandler handler);
int tss_last_error();

// Registers a character set under a number and a name, so that TSSsetlocale(name) makes it current.
// The ranges are copied; returns 0 or -1.
int tss_register_charset(int number, const char *name, const TSSrange *ranges, int nranges);

// The current state.
const TSScharset *tss_charset(int number); // null for an unknown number
const TSScharset *tss_current_charset();
int tss_identity_mode(); // current locale's set is ISO Latin 1
const char *tss_current_locale_name();

// Case and sort tables of the current locale (256 entries each; 0 in a case table = unchanged).
// They start as the built-in ISO Latin 1 tables.
struct TSStables {
    unsigned char upper[256];
    unsigned char lower[256];
    unsigned char weight[256];
    unsigned char space[256];
    unsigned char digit[256];
};
extern TSStables tss_tables;

// Domain expressions (method 5 of a range): value type 1 is a long.
long yy_exp_run(void *expr, int type, long value);
