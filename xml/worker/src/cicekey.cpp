#include "cicekey.h"

#include <array>

namespace {

// Row moduli (irreducible polynomials of degree 8) and row XOR constants of
// the four S-boxes.
constexpr unsigned kModulus[4][4] = {
    {333, 313, 505, 369}, {379, 375, 319, 391}, {361, 445, 451, 397}, {397, 425, 395, 505}};
constexpr unsigned kRowXor[4][4] = {
    {0x83, 0x85, 0x9B, 0xCD}, {0xCC, 0xA7, 0xAD, 0x41}, {0x4B, 0x2E, 0xD4, 0x33}, {0xEA, 0xCB, 0x2E, 0x04}};

// Where each bit of an S-box output goes.
constexpr uint32_t kPermutation[32] = {
    0x00000001, 0x00000080, 0x00000400, 0x00002000, 0x00080000, 0x00200000, 0x01000000, 0x40000000,
    0x00000008, 0x00000020, 0x00000100, 0x00004000, 0x00010000, 0x00800000, 0x04000000, 0x20000000,
    0x00000004, 0x00000010, 0x00000200, 0x00008000, 0x00020000, 0x00400000, 0x08000000, 0x10000000,
    0x00000002, 0x00000040, 0x00000800, 0x00001000, 0x00040000, 0x00100000, 0x02000000, 0x80000000};

// The rotation of the four key words for each of the eight subkeys of a
// half schedule: the first eight for the forward half, the last eight for
// the backward one.
constexpr int kKeyRotation[16] = {0, 1, 2, 3, 2, 1, 3, 0, 1, 3, 2, 0, 3, 1, 0, 2};

constexpr unsigned gfMultiply(unsigned a, unsigned b, unsigned modulus) {
    unsigned result = 0;
    while (b != 0) {
        if (b & 1)
            result ^= a;
        a <<= 1;
        b >>= 1;
        if (a >= 256)
            a ^= modulus;
    }
    return result;
}

// b to the seventh power in GF(2^8) under the modulus.
constexpr unsigned gfPower7(unsigned b, unsigned modulus) {
    if (b == 0)
        return 0;
    unsigned x = gfMultiply(b, b, modulus); // b^2
    x = gfMultiply(b, x, modulus);          // b^3
    x = gfMultiply(x, x, modulus);          // b^6
    return gfMultiply(b, x, modulus);       // b^7
}

constexpr uint32_t permute(uint32_t x) {
    uint32_t result = 0;
    for (int i = 0; x != 0; ++i, x >>= 1)
        if (x & 1)
            result |= kPermutation[i];
    return result;
}

using SBoxes = std::array<std::array<uint32_t, 1024>, 4>;

constexpr SBoxes makeSBoxes() {
    SBoxes boxes{};
    for (unsigned i = 0; i < 1024; ++i) {
        unsigned column = (i >> 1) & 0xFF;
        unsigned row = (i & 1) | ((i & 0x200) >> 8);
        for (int box = 0; box < 4; ++box) {
            uint32_t x = gfPower7(column ^ kRowXor[box][row], kModulus[box][row]);
            boxes[box][i] = permute(x << (24 - 8 * box));
        }
    }
    return boxes;
}

constexpr SBoxes kSBoxes = makeSBoxes();

uint32_t load32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void store32(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

} // namespace

CIceKey::CIceKey(const unsigned char key[kKeySize]) {
    uint16_t words[4];
    for (int j = 0; j < 4; ++j)
        words[3 - j] = static_cast<uint16_t>(key[2 * j] << 8 | key[2 * j + 1]);
    buildSchedule(words, 0, kKeyRotation);
    buildSchedule(words, kRounds - 8, kKeyRotation + 8);
}

// Eight subkeys from the key words, which rotate as their bits are taken.
void CIceKey::buildSchedule(uint16_t words[4], int first, const int *rotation) {
    for (int i = 0; i < 8; ++i) {
        Subkey &subkey = schedule_[first + i];
        subkey.val[0] = subkey.val[1] = subkey.val[2] = 0;
        for (int j = 0; j < 15; ++j) {
            uint32_t &part = subkey.val[j % 3];
            for (int k = 0; k < 4; ++k) {
                uint16_t &word = words[(rotation[i] + k) & 3];
                unsigned bit = word & 1;
                part = part << 1 | bit;
                word = static_cast<uint16_t>(word >> 1 | (bit ^ 1) << 15);
            }
        }
    }
}

uint32_t CIceKey::round(uint32_t half, const Subkey &subkey) {
    // Expand each half of the input to 20 bits.
    uint32_t left = ((half >> 16) & 0x3FF) | (((half >> 14) | (half << 18)) & 0xFFC00);
    uint32_t right = (half & 0x3FF) | ((half << 2) & 0xFFC00);
    // Salt: swap the bits the salt selects.
    uint32_t swapped = subkey.val[2] & (left ^ right);
    uint32_t saltedRight = swapped ^ right;
    uint32_t saltedLeft = swapped ^ left;
    saltedLeft ^= subkey.val[0];
    saltedRight ^= subkey.val[1];
    return kSBoxes[0][saltedLeft >> 10] | kSBoxes[1][saltedLeft & 0x3FF] | kSBoxes[2][saltedRight >> 10] |
           kSBoxes[3][saltedRight & 0x3FF];
}

void CIceKey::encrypt(const unsigned char plain[kBlockSize], unsigned char cipher[kBlockSize]) const {
    uint32_t l = load32(plain), r = load32(plain + 4);
    for (int i = 0; i < kRounds; i += 2) {
        l ^= round(r, schedule_[i]);
        r ^= round(l, schedule_[i + 1]);
    }
    store32(cipher, r);
    store32(cipher + 4, l);
}

void CIceKey::decrypt(const unsigned char cipher[kBlockSize], unsigned char plain[kBlockSize]) const {
    uint32_t l = load32(cipher), r = load32(cipher + 4);
    for (int i = kRounds - 1; i > 0; i -= 2) {
        l ^= round(r, schedule_[i]);
        r ^= round(l, schedule_[i - 1]);
    }
    store32(plain, r);
    store32(plain + 4, l);
}
