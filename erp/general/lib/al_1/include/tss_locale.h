// Character sets, locales and the case and sort tables that the TSS services consult, and the
// error reporter of the character-set layer.
//
// The character sets come from the compiled file lib/tss_c<release>, the locales from
// lib/tss_locale<release>, a locale's fonts from lib/locale/<name> and its case and sort tables
// from lib/nlsinf; all are read under the ERP root. The built-in default locale is "ISO-8859-1"
// (set 0 with one identity range). TSSsetlocale runs on the runtime's one thread.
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
    void *expr_in, *expr_out;                           // compiled expressions (method 5)
    const char *text_in = nullptr, *text_out = nullptr; // their texts
};

// One character set: the ranges in file order (sorted by external code) and an index by TSS low.
struct TSScharset {
    int number;
    const char *name;
    const TSSrange *ranges;
    int nranges;
    const TSSrange **by_tss; // ranges sorted by tss_low
    int single_byte;         // every range one byte wide
    const char *description;
    int charset_id;           // Windows character-set identifier of its code page
    int count2;               // second count of the compiled file (kept, unused)
    int bidi;                 // a locale with BIDI uses the set
    const TSSrange **by_font; // ranges sorted by font number, then font code low
};

// A font of the current locale.
struct TSSfont {
    char name[64];
    int number;
    int bidi; // 1 for the Arabic and Hebrew fonts, -1: take the default BIDI table's category
};

#define TSS_LOCALE_BIDI 1
#define TSS_LOCALE_SINGLE_BYTE 2

// One locale of the locale file; the current locale is a copy of one.
struct TSSlocale {
    int setnr;
    char name[64];    // TSS locale name
    char nls[64];     // platform locale name, "NULL" for none
    char setname[32]; // TSS character-set name
    TSSfont *fonts;
    int nfonts;
    int int_factor, db_factor; // 1 to 4
    // Multi-byte database minimum and maximum, forms minimum and maximum; then the same for
    // single-byte strings.
    uint32_t tss_limits[8];
    int flags;
    uint16_t ext_limits[8];
};

typedef void (*TSSerrorhandler)(int severity, const char *text);

// Makes a locale current (null: the built-in default); 0 or -1 after reporting through tss_error.
int TSSsetlocale(const char *locale, TSSerrorhandler handler);
// From now on TSSsetlocale does not load the Unicode mapping tables.
void tss_skip_unicode_maps();
// Loaders (file names relative to the ERP root); 0 or -1. Tables go to process memory.
int TSSread_compiled_data(const char *file, int shared, int verbose);
int TSSread_locales(int shared, int verbose);
int read_fonts(const char *locale);
int read_iso_tables(const char *locale);
// direction 1 Unicode to native, 2 native to Unicode.
int tss_load_unicode_map(const char *file, int shared, int verbose, int direction);
// The loaded mapping of a direction (65535 entries), or null.
const uint16_t *tss_unicode_map(int direction);

// BIDI categories: 0 L, 1 R, 2 EN, 3 ES, 4 ET, 5 AN, 6 CS, 7 B, 8 segment separator, 9 WS, 10 ON.
int tss_bidi_category(uint32_t code);
int tss_locale_has_bidi();
int tss_set_number(const char *setname); // -1 for an unknown set
const TSSlocale *tss_current_locale();
// Reports an error of the character-set layer: code 0..53 with its message; severity 1 is fatal
// without a handler, 2 a warning.
void tss_error(const char *function, int severity, int code, ...);
void tss_set_error_handler(TSSerrorhandler handler);
int tss_last_error();

// Registers a character set under a number and a name, with a locale of the same name (platform
// locale "C") so that TSSsetlocale(name) makes it current, in place of reading the files. The
// ranges are copied; returns 0 or -1.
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
