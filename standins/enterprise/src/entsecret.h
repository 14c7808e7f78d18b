// Secrets of the enterprise server stand-in: salted password hashes
// (PBKDF2-SHA256), random texts and digests of tokens. No clear password or
// token is ever kept.
#pragma once

#include <string>

namespace entserv {

// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>" of a password, with a new
// random salt.
std::string hashPassword(const std::string &password);
// Whether the password matches a stored hash (compared in constant time).
bool verifyPassword(const std::string &password, const std::string &stored);

// n random bytes as lower-case hexadecimal text.
std::string randomHex(size_t bytes);
// The SHA-256 digest of a text, in hexadecimal.
std::string digestHex(const std::string &text);

} // namespace entserv
