// The protected XML file (".sbx"): the XML file's zlib stream enciphered with
// ICE in 8-byte blocks (cstream.h), 8 x (whole blocks of the zlib stream + 1)
// bytes long. Its key is made from an 8-byte key table and the base name of
// the file's repository path: key byte i = table byte i XOR character i of
// the base name for i below min(8, its length), the rest 0.
//
// The key table is the REG_BINARY value "Protected File Key" of the XML
// line's settings key; missing, or of another length than 8 bytes, it is the
// built-in table. The worker writes and the XML report driver reads with it.
#pragma once

#include <cstddef>

inline constexpr size_t kProtectedKeySize = 8;
inline constexpr const char *kProtectedKeyValue = "Protected File Key";

// The built-in key table.
extern const unsigned char kDefaultProtectedKeyTable[kProtectedKeySize];

// The key table from the setting, else the built-in one.
void readProtectedKeyTable(unsigned char table[kProtectedKeySize]);
// The key of a file from the table and its repository path ('/' or '\'
// separate folders; the extension after the last '.' of the name is dropped).
void buildProtectedKey(const unsigned char table[kProtectedKeySize], const char *repositoryPath,
                       unsigned char key[kProtectedKeySize]);

// Compresses and enciphers source into target (created 0600). False on any
// failure; the caller removes the target then.
bool writeProtectedFile(const char *source, const char *target, const unsigned char *key);
// Deciphers and decompresses source into target, in pieces of 16384 bytes.
// False for a file that is not a whole protected file under this key (wrong
// length, padding or zlib stream, bytes after the zlib stream) and when a
// stream or file fails to close; the target then holds what was read and the
// caller removes it. *writeFailed (when given) tells a target that could not
// be made or written (a full disk, a file-size limit) from a bad source.
bool readProtectedFile(const char *source, const char *target, const unsigned char *key,
                       bool *writeFailed = nullptr);
