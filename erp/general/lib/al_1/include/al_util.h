// Small text and number routines of the ERP runtime: bounded copy, trimming, case conversion,
// argument lists, the date-time stamp and the pseudo-random generator.
#pragma once

#include <cstdint>

// Copies at most n bytes, stopping after the source's terminating zero; with terminate set a zero
// byte follows the last byte copied (the destination needs n + 1 bytes). Returns the position
// after the terminating zero when terminate is set, else where copying stopped.
char *al_strncpy(char *dst, const char *src, int n, int terminate);
char *al_rtrim(char *text);
// Case conversion in place through the character-set tables, at most 32767 bytes.
char *al_strupper(char *text);
char *al_strlower(char *text);
// Writes the local time as twelve digits MMDDYYhhmmss and a terminating zero (13 bytes).
char *al_date_stamp(char *out);

// Splits a text into fields; array gets the starts and a final null. None for no text, an empty
// text, more fields than maximum, or a buffer too small for the text.
char **al_argls(char **array, int maximum, char *buffer, int bufsize, const char *text,
                const char *separators, const char *ignorables, int collapse);
char **al_argls_inplace(char **array, int maximum, char *text, const char *separators, const char *ignorables,
                        int collapse);

// Pseudo-random generator. Format (a peer built separately must produce the same sequence):
//   state: one unsigned 32-bit word s.
//   al_srand(seed): s = seed XOR 0x2545F491; if s is then 0, s = 0x9E3779B9.
//   al_rand(): s = s XOR (s << 13); s = s XOR (s >> 17); s = s XOR (s << 5) (all modulo 2^32,
//              logical shifts); the result is s >> 9 (23 bits, 0 to 8388607).
//   Before any al_srand the state is as after al_srand(0).
//   Check: after al_srand(1) the first two draws are 7376971 and 4704569.
//   al_rand_below(n): r = al_rand(); v = (r / n + 1) * n, drawing r again while v >= 134217727;
//              the result is v - r - 1, that is n - 1 - (r mod n).
void al_srand(uint32_t seed);
int32_t al_rand();
int32_t al_rand_below(int32_t n);
