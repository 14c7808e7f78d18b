// The text cipher (Twofish-256 in electronic-codebook mode, each block enciphered 16 times in a
// row, zero padding, upper-case hexadecimal framing) and the substring search.
#pragma once

// Enciphers a text with a key of 64 hexadecimal digits. Returns the number of digits written
// (32 per 16-byte block; an empty text is one block), or -1 key not 64 characters, -2 cipher
// set-up failed, -3 key set-up failed, -4 out_size below 32 x blocks + 1, -5 a block failed.
int al_pos_encrypt(const char *plain, char *out, int out_size, const char *key);

// Deciphers what al_pos_encrypt wrote (either case of digits). Returns the plain text's length
// (up to the first zero byte of the last block), or -1 empty, odd or not whole 32-digit blocks,
// -2 a character that is not a digit, -3 key not 64 characters, -4 cipher set-up failed, -5 key
// set-up failed, -6 out_size below 16 x blocks + 1, -7 a block failed.
int al_pos_decrypt(const char *cipher, char *out, int out_size, const char *key);

// Two upper-case digits per byte and a terminating zero (out holds 2 x count + 1 bytes).
void al_pos_hex_encode(const unsigned char *bytes, int count, char *out);
// Reads 2 x count digits (either case) into count bytes and a zero after them (count + 1
// bytes). 0, or -1 when a character is not a digit.
int al_pos_hex_decode(const char *text, unsigned char *out, int count);

// Crypt method 3 of the login client: the cipher with the method's key. Non-zero on success.
// The key is the setting KL_CRYPT3_KEY (64 hexadecimal digits) when it is set and well formed,
// else the built-in default; it is fixed on first use for the life of the process.
int kl_crypt3_encrypt(const char *text, char *out, int out_size);
int kl_crypt3_decrypt(const char *text, char *out, int out_size);
// The key of crypt method 3 (64 digits).
const char *kl_crypt3_key();

// The 1-based position of the first occurrence of pattern in text; 0 when absent or when
// either is empty.
int al_strpos(const char *text, const char *pattern);
