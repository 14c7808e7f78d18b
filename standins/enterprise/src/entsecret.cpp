/*
 * Turns passwords into salted PBKDF2-SHA256 records and checks passwords against them. It also
 * makes random hexadecimal texts and SHA-256 hex digests, using nettle for the hashing and
 * getrandom for randomness. hashPassword and verifyPassword share the record layout
 * "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>". verifyPassword reads the iteration count
 * from the record, so it can still check records written with a different count.
 */
#include "entsecret.h"

#include <nettle/pbkdf2.h>
#include <nettle/sha2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <sys/random.h>
#include <vector>

namespace entserv {

namespace {

// Only new hashes use this count; verifyPassword uses whatever count the stored record holds, from
// 1 to 10000000.
constexpr unsigned kIterations = 10000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;

// Each byte becomes two lower-case digits, high nibble first: 0xA7 gives "a7".
std::string toHex(const uint8_t *p, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 15];
    }
    return out;
}

// Odd-length text is refused, and so is any pair strtol cannot read in full. On failure, out may
// hold a partial result.
bool fromHex(const std::string &text, std::vector<uint8_t> &out) {
    if (text.size() % 2 != 0)
        return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        char *end = nullptr;
        long v = std::strtol(pair, &end, 16);
        if (end != pair + 2)
            return false;
        out.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

// getrandom may return fewer bytes than asked, so the loop keeps filling until n reaches zero. Any
// call that returns no bytes throws instead of returning short.
void randomBytes(uint8_t *p, size_t n) {
    while (n > 0) {
        ssize_t got = getrandom(p, n, 0);
        if (got <= 0)
            throw std::runtime_error("no random bytes");
        p += got;
        n -= static_cast<size_t>(got);
    }
}

// Derives a 32-byte key, so the result is always 64 hex characters.
std::string derive(const std::string &password, unsigned iterations, const std::vector<uint8_t> &salt) {
    uint8_t hash[kHashBytes];
    pbkdf2_hmac_sha256(password.size(), reinterpret_cast<const uint8_t *>(password.data()), iterations,
                       salt.size(), salt.data(), sizeof hash, hash);
    return toHex(hash, sizeof hash);
}

} // namespace

std::string hashPassword(const std::string &password) {
    std::vector<uint8_t> salt(kSaltBytes);
    randomBytes(salt.data(), salt.size());
    return "pbkdf2-sha256$" + std::to_string(kIterations) + "$" + toHex(salt.data(), salt.size()) + "$" +
           derive(password, kIterations, salt);
}

bool verifyPassword(const std::string &password, const std::string &stored) {
    unsigned iterations = 0;
    char saltHex[65] = {}, hashHex[65] = {};
    int used = 0;
    // %n stores how many characters were read, and comparing it with the full length refuses
    // trailing text. Each hex field takes at most 64 characters, so the salt is at most 32 bytes.
    if (std::sscanf(stored.c_str(), "pbkdf2-sha256$%u$%64[0-9a-f]$%64[0-9a-f]%n", &iterations, saltHex,
                    hashHex, &used) != 3 ||
        static_cast<size_t>(used) != stored.size() || iterations == 0 || iterations > 10000000)
        return false;
    std::vector<uint8_t> salt;
    if (!fromHex(saltHex, salt))
        return false;
    std::string expected = hashHex;
    std::string actual = derive(password, iterations, salt);
    // A stored hash whose length is not 64 can never match the derived one.
    if (actual.size() != expected.size())
        return false;
    // XOR differences are OR-ed over every character with no early exit, so the time taken does
    // not depend on where the first difference lies.
    unsigned char diff = 0;
    for (size_t i = 0; i < actual.size(); ++i)
        diff |= static_cast<unsigned char>(actual[i] ^ expected[i]);
    return diff == 0;
}

std::string randomHex(size_t bytes) {
    std::vector<uint8_t> buffer(bytes);
    randomBytes(buffer.data(), buffer.size());
    return toHex(buffer.data(), buffer.size());
}

std::string digestHex(const std::string &text) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, text.size(), reinterpret_cast<const uint8_t *>(text.data()));
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    return toHex(digest, sizeof digest);
}

} // namespace entserv
