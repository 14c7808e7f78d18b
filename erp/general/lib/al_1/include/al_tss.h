// TSS text: one byte per character, except that byte 155 (0x9B) introduces a four-byte character
// whose code is the four bytes read most significant first. Unpacking, packing, conversion to the
// external text of the current character set, case and sort values.
#pragma once

#include <cstdint>

#define TSS_ESCAPE 155

// Result of TSSextwc_charinfo.
struct TSScharinfo {
    int16_t font;      // font number
    int16_t width;     // 1 for a font code below 256, else 2
    uint32_t fontcode; // font code
    uint16_t extcode;  // external code
};

int tss_to_codes(uint32_t *codes, const char *tss, int inlen, int capacity);
int tss_from_codes(char *tss, const uint32_t *codes, int ncodes, int outsize);
int tss_unpack(uint32_t *codes, const char *tss);
int tss_to_extmbs(char *out, const char *tss, int inlen, int outsize);
int TSStssmbs_n2extmbs_n(char *out, const char *tss, int inlen, int outsize, int setnr);
int TSStsswcs2extmbs(char *out, const uint32_t *codes);
int TSStsswc2extmbs(unsigned char *out, uint32_t code, int setnr);
uint32_t TSStsswc2extwc(uint32_t code);
uint32_t TSSextwc2tsswc(uint32_t extcode, int setnr);
uint32_t tss_ext_to_tss(uint32_t extcode);
int TSSextwc_charinfo(TSScharinfo *info, uint32_t extcode);
uint32_t tss_char_tolower(uint32_t code);
uint32_t tss_char_toupper(uint32_t code);
void tss_str_convert_case(char *tss, int len);
void tss_str_toupper(char *tss, int len);
uint32_t tss_sort_value(uint32_t code);
int tss_protect_percent(char *out, const char *tss, int size, int direction);
int tss_is_space(int byte);
int tss_is_digit(int byte);
int tss_byte_toupper(int byte);
int tss_byte_tolower(int byte);
int tss_byte_weight(int byte);
int al_strcasecmp(const char *a, const char *b);
// The logger's conversion of a message into external text; out must hold the result.
void tss_log_text(char *out, const char *tss);

// Switches TSS conversion on: until then texts pass through in identity mode whatever the locale.
void tss_enable_conversion();
int tss_conversion_enabled();
