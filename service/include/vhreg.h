// Registry functions of the request service and its libraries. Each opens
// HKLM "SOFTWARE\Kelm", then the product and the subkey as further path
// elements when they are given, and returns 1 on success and 0 on failure.
// The short forms use the product "Vuvo Kelm Server".
#pragma once

#include "qkwin/registry.h"

#include <string>

inline constexpr const char *kVhProduct = "Vuvo Kelm Server";

// The key of product and subkey below HKLM: "SOFTWARE\Kelm[\product[\subkey]]".
std::string RegKeyPath(const char *product, const char *subkey);

// Reads a value of exactly 4 bytes; one that cannot be read as 4 bytes counts
// as missing.
int RegIntGetEx(const char *product, const char *subkey, const char *name, int *value);
int RegIntGet(const char *subkey, const char *name, int *value);

// Creates the key when needed and writes a DWORD.
int RegIntSetEx(const char *product, const char *subkey, const char *name, int value);
int RegIntSet(const char *subkey, const char *name, int value);

// Reads a value as text into buffer (size bytes with the NUL): strings and
// expandable strings of up to 1023 characters with environment variables
// expanded, DWORDs as "%d", other types as stored. A text that does not fit
// the buffer fails rather than being cut.
int RegStringGetEx(const char *product, const char *subkey, const char *name, char *buffer, int size);
int RegStringGet(const char *subkey, const char *name, char *buffer, int size);

// RegStringSetExEx on HKLM and the key of product and subkey.
int RegStringSetEx(const char *product, const char *subkey, const char *name, const char *text);
int RegStringSet(const char *subkey, const char *name, const char *text);

// With a name: creates the key when needed and writes text as a string value,
// or deletes the value when text is NULL. Without a name: deletes the key
// that is the last element of path.
int RegStringSetExEx(HKEY root, const char *path, const char *name, const char *text);

// Copies a key with all its subkeys and values (values of any size).
int RegCopyKey(HKEY root, const char *path, HKEY toRoot, const char *toPath);

// Deletes a key with all its subkeys, deepest first.
int RegDelKey(HKEY root, const char *path);
