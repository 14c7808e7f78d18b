// The worker's text transformations: the password scrambler of the passwords
// kept in the registry, the token codec of logon tokens carried as text, and
// the URL encoding of query values. Every deliverable that reads or writes
// these forms links this library, so their tables agree.
//
// Scrambled password: blocks of 32 bytes carrying the clear text with its NUL.
// Per block: byte 0 a random key K; bytes 1 to 30 hold 24 carrier positions
// in three groups of eight and, inserted as one run at a random offset o
// (1 to 25) with the carriers closing up around it, the key and mask byte of
// each group; byte 31 holds o in its low five bits and, in bit 5 + g, the bit
// (o & 7) of group g's mask. A set mask bit marks a carrier holding the next
// clear byte c as kSubstitution[(key + c) & 255]; a clear bit a random filler.
// Finally bytes 1 to 31 become kSubstitution[(K + b) & 255]. Filler and keys
// come from the system's random source.
//
// Encoded token: "z" and the six-bit text of the token XORed with the
// string scrambler's second table (the scrambler of the utility library:
// "z", a four-character length head, four characters per three bytes, each
// character '0' plus six bits). The older form has no "z" and uses the first
// table.
#pragma once

#include <cstddef>
#include <cstdint>

class CStrBuf;

inline constexpr size_t kScrambleBlock = 32;

// The clear text (its NUL counted in length) as a new buffer (malloc; the
// caller frees it). False for a null or empty input or out of memory.
bool scramblePassword(const unsigned char *clear, size_t length, unsigned char **out, size_t *outLength);
// The same with the random bytes drawn from random(context) (tests).
bool scramblePasswordWith(const unsigned char *clear, size_t length, unsigned char **out, size_t *outLength,
                          unsigned char (*random)(void *context), void *context);
// The clear bytes back as a new buffer (malloc) with one NUL after them. False
// when the length is 0 or not a multiple of 32, a block's check bits or offset
// do not match, nothing is carried, or memory runs out.
bool unscramblePassword(const unsigned char *scrambled, size_t length, unsigned char **out,
                        size_t *outLength);

// The encoded text of a token into out: "" for an empty token; otherwise
// needs ((length + 2) / 3) * 4 + 8 bytes, reported in *capacity when it is
// smaller (false). On success *capacity is the text's length (NUL not counted).
bool encodeToken(const unsigned char *token, size_t length, char *out, size_t *capacity);
// Decodes "z" + six-bit text, a six-bit text of the older form, or else the
// raw text of the older form. A six-bit text needs its length plus 3 bytes, a
// raw one its length; a short capacity fails with the need in *capacity. On
// success *capacity is the token's length and a NUL follows it when room is
// left.
bool decodeToken(const char *text, size_t length, unsigned char *out, size_t *capacity);

// Letters, digits and "." stay, a blank becomes "+", every other byte "%XX"
// (upper-case hex). The result replaces out; false when it cannot grow.
bool urlEncode(const char *text, CStrBuf &out);
