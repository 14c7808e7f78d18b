// The password scrambler (format in scramblers.h).
#include "scramblers.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <sys/random.h>

namespace {

// A permutation of the byte values; its inverse is made from it.
constexpr unsigned char kSubstitution[256] = {
    0xB9, 0x94, 0x8C, 0x88, 0x93, 0x0D, 0x49, 0x4E, 0xB4, 0x16, 0xEE, 0x14, 0x3B, 0x62, 0xFE, 0x23,
    0xD0, 0x6C, 0x8D, 0x84, 0x3A, 0xF0, 0xDB, 0x7B, 0x5E, 0x7D, 0x72, 0x96, 0xE4, 0x64, 0x1F, 0x74,
    0xD4, 0xB1, 0xCF, 0xEA, 0xBC, 0xA8, 0xFD, 0xEF, 0xED, 0xE0, 0x78, 0xC2, 0xE6, 0x04, 0xF2, 0x63,
    0xBA, 0x34, 0x56, 0xA9, 0x76, 0x61, 0x5A, 0x4A, 0x4D, 0xC7, 0x42, 0x59, 0xAA, 0x80, 0xA1, 0x58,
    0x67, 0x0E, 0x36, 0x1C, 0x9A, 0x95, 0xE5, 0x43, 0x11, 0xAB, 0x1D, 0xD3, 0x97, 0xA2, 0x6F, 0x29,
    0xDF, 0x81, 0xC1, 0xFF, 0x2E, 0xA4, 0x71, 0xF9, 0x4F, 0x39, 0xC4, 0x40, 0xFB, 0xC6, 0xD8, 0x9B,
    0xD7, 0xF6, 0x52, 0xDD, 0x4B, 0xD9, 0x21, 0x05, 0xF3, 0xFA, 0x09, 0x03, 0xEB, 0xAC, 0xB5, 0xBE,
    0x69, 0xD6, 0x28, 0x2A, 0x6A, 0xDA, 0x6B, 0x6D, 0xB8, 0xE3, 0xF8, 0x55, 0x19, 0xCE, 0xCC, 0x57,
    0x5D, 0x31, 0xE8, 0xAF, 0x44, 0x9E, 0x53, 0x12, 0x17, 0xAD, 0xA5, 0x8F, 0xC3, 0x98, 0x37, 0x9F,
    0xF4, 0x77, 0x3D, 0x5B, 0x25, 0xE9, 0xA7, 0x3C, 0xA6, 0x46, 0xE7, 0x50, 0x4C, 0xD5, 0x18, 0xB0,
    0x13, 0x47, 0x1B, 0x70, 0x79, 0x6E, 0x5C, 0x1E, 0x24, 0x20, 0x7F, 0xFC, 0x1A, 0x15, 0xCA, 0xA0,
    0xE2, 0xAE, 0xB6, 0xCB, 0x65, 0xF5, 0xB2, 0x89, 0x7E, 0x2D, 0x0A, 0xBB, 0x0B, 0xB7, 0x32, 0x0F,
    0x85, 0x41, 0x0C, 0x8E, 0x54, 0x00, 0x51, 0xDE, 0x66, 0x08, 0x07, 0xC9, 0x5F, 0x48, 0xD1, 0x3E,
    0xC8, 0x3F, 0x2C, 0x10, 0x92, 0x45, 0x01, 0xBF, 0x90, 0xC0, 0x2F, 0x83, 0xDC, 0x75, 0x86, 0x9C,
    0x8A, 0x7C, 0x35, 0x8B, 0xC5, 0x30, 0xD2, 0xF7, 0x02, 0x82, 0x7A, 0x33, 0xE1, 0xA3, 0xF1, 0x68,
    0xBD, 0x73, 0x2B, 0x91, 0xEC, 0x87, 0x99, 0x22, 0x26, 0x27, 0x60, 0x9D, 0x06, 0xB3, 0x38, 0xCD,
};

// Builds the table that undoes kSubstitution: each value v at index i gives inverse[v] = i, so
// kInverse[kSubstitution[x]] == x for every byte x; this holds because the table is a permutation
// of all 256 values.
constexpr std::array<unsigned char, 256> makeInverse() {
    std::array<unsigned char, 256> inverse{};
    for (int i = 0; i < 256; ++i)
        inverse[kSubstitution[i]] = static_cast<unsigned char>(i);
    return inverse;
}
constexpr std::array<unsigned char, 256> kInverse = makeInverse();

constexpr int kGroups = 3;
// Each group's mask has eight bits, one per carrier, so three groups give 24 carrier bytes per
// block.
constexpr int kCarriers = 8 * kGroups;
constexpr int kRun = 2 * kGroups; // key and mask of each group
// Offsets run from 1 to 25, so the six-byte run at offset..offset+5 ends by byte 30 at the latest
// and never touches byte 0 (the block key) or byte 31 (the tail).
constexpr int kMaxOffset = 25;    // the run lies inside bytes 1 to 30
// The offset fits in five bits; the three tail bits above it hold one check bit per group.
constexpr int kOffsetMask = 0x1F;

// The key is added modulo 256 before the lookup; for example, key 0xF0 and byte 0x20 index
// kSubstitution[0x10].
unsigned char substitute(unsigned char key, unsigned char b) { return kSubstitution[(key + b) & 0xFF]; }
// Reverses substitute: kInverse gives back (key + b) & 0xFF, and the unsigned char cast wraps the
// subtraction, so 0x10 - 0xF0 returns 0x20.
unsigned char restore(unsigned char key, unsigned char b) {
    return static_cast<unsigned char>(kInverse[b] - key);
}

// Random bytes of the system; the pool is refilled as it runs out.
class SystemRandom {
  public:
    // Matches the RandomBytes source signature, and context must point at a live SystemRandom;
    // used_ starts at the pool size, so the first call fills the pool before handing out a byte.
    static unsigned char next(void *context) {
        auto *self = static_cast<SystemRandom *>(context);
        if (self->used_ == sizeof self->pool_) {
            self->fill();
            self->used_ = 0;
        }
        return self->pool_[self->used_++];
    }

  private:
    // Loops until all of pool_ is filled, because getrandom may return fewer bytes than asked for
    // or fail; a failed call adds nothing and is retried.
    void fill() {
        size_t got = 0;
        while (got < sizeof pool_) {
            ssize_t n = getrandom(pool_ + got, sizeof pool_ - got, 0);
            if (n > 0)
                got += static_cast<size_t>(n);
        }
    }
    unsigned char pool_[256] = {};
    size_t used_ = sizeof pool_;
};

// Pairs a byte source with its context so scrambleBlock can draw from the system pool or from
// whatever source scramblePasswordWith is given.
struct RandomBytes {
    unsigned char (*source)(void *);
    void *context;
    unsigned char next() const { return source(context); }
};

// One block carrying clear[*pos...]; *pos advances past what it carries.
void scrambleBlock(const unsigned char *clear, size_t length, size_t *pos, const RandomBytes &random,
                   unsigned char block[kScrambleBlock]) {
    // For each group, keys holds a substitution key and masks holds a bitmask of which of the
    // group's eight carriers hold clear bytes.
    unsigned char keys[kGroups], masks[kGroups], carriers[kCarriers];
    for (int g = 0; g < kGroups; ++g) {
        keys[g] = random.next();
        masks[g] = random.next();
    }
    if ((masks[0] | masks[1] | masks[2]) == 0)
        masks[0] = 1; // every block carries at least one byte
    for (int g = 0; g < kGroups; ++g) {
        for (int bit = 0; bit < 8; ++bit) {
            unsigned char &c = carriers[8 * g + bit];
            // A carrier takes a clear byte only while its mask bit is set and clear bytes remain;
            // otherwise the bit is cleared, so the stored mask names exactly the carriers holding
            // data, and the carrier gets random filler.
            if ((masks[g] >> bit & 1) != 0 && *pos < length)
                c = substitute(keys[g], clear[(*pos)++]);
            else {
                masks[g] = static_cast<unsigned char>(masks[g] & ~(1u << bit));
                c = random.next();
            }
        }
    }
    // random % 25 gives 0..24, so offset is always 1..25.
    int offset = 1 + random.next() % kMaxOffset;
    unsigned char run[kRun] = {keys[0], masks[0], keys[1], masks[1], keys[2], masks[2]};
    // Lays out bytes 1..30; for example, offset 3 puts carriers 0 and 1 in bytes 1 and 2, the run
    // in bytes 3..8, and carriers 2..23 in bytes 9..30.
    for (int p = 1, c = 0; p <= 30; ++p)
        block[p] = p >= offset && p < offset + kRun ? run[p - offset] : carriers[c++];
    // The tail holds the offset in its low five bits and, in bits 5..7, bit (offset & 7) of each
    // final mask; for example, offset 11 copies bit 3 of masks 0, 1 and 2.
    unsigned char tail = static_cast<unsigned char>(offset);
    for (int g = 0; g < kGroups; ++g)
        tail = static_cast<unsigned char>(tail | ((masks[g] >> (offset & 7) & 1) << (5 + g)));
    block[31] = tail;
    // A fresh key stored clear in byte 0 substitutes every other byte, the tail included.
    unsigned char key = random.next();
    block[0] = key;
    for (size_t i = 1; i < kScrambleBlock; ++i)
        block[i] = substitute(key, block[i]);
}

// The clear bytes of one block appended at out + *n; false when the block
// does not check.
bool unscrambleBlock(const unsigned char *in, unsigned char *out, size_t *n) {
    // Undoes the whole-block substitution using the clear key in byte 0; v[0] itself is never
    // read.
    unsigned char v[kScrambleBlock];
    for (size_t i = 1; i < kScrambleBlock; ++i)
        v[i] = restore(in[0], in[i]);
    int offset = v[31] & kOffsetMask;
    // An offset of 0 or above 25 cannot come from scrambleBlock and would place the run outside
    // bytes 1..30.
    if (offset < 1 || offset > kMaxOffset)
        return false;
    const unsigned char *run = v + offset;
    // Each tail check bit must equal bit (offset & 7) of the matching mask in the run; any
    // mismatch rejects the block.
    for (int g = 0; g < kGroups; ++g)
        if ((v[31] >> (5 + g) & 1) != (run[2 * g + 1] >> (offset & 7) & 1))
            return false;
    unsigned char carriers[kCarriers];
    // Collects the 24 carriers in the order scrambleBlock placed them, skipping the six run bytes.
    for (int p = 1, c = 0; p <= 30; ++p)
        if (p < offset || p >= offset + kRun)
            carriers[c++] = v[p];
    // Only carriers whose mask bit is set yield clear bytes, taken group by group from bit 0
    // upward, which restores the order they were scrambled in; out needs room for up to 24 more
    // bytes.
    for (int g = 0; g < kGroups; ++g)
        for (int bit = 0; bit < 8; ++bit)
            if ((run[2 * g + 1] >> bit & 1) != 0)
                out[(*n)++] = restore(run[2 * g], carriers[8 * g + bit]);
    return true;
}

} // namespace

// The SystemRandom exists only for this call, so each call starts from a freshly filled pool.
bool scramblePassword(const unsigned char *clear, size_t length, unsigned char **out, size_t *outLength) {
    SystemRandom random;
    return scramblePasswordWith(clear, length, out, outLength, &SystemRandom::next, &random);
}

// On every failure *out stays null and *outLength stays zero; on success the caller owns the
// malloc'd buffer, whose length is a whole number of blocks.
bool scramblePasswordWith(const unsigned char *clear, size_t length, unsigned char **out, size_t *outLength,
                          unsigned char (*source)(void *), void *context) {
    *out = nullptr;
    *outLength = 0;
    if (clear == nullptr || length == 0)
        return false;
    // Every block carries at least one byte, so length blocks always suffice;
    // the buffer grows only when a block carries few.
    size_t capacity = ((length + kCarriers - 1) / kCarriers + 1) * kScrambleBlock;
    // Starts with room for ceil(length / 24) + 1 blocks; for example, 30 clear bytes give 3
    // blocks, and the loop below grows the buffer when blocks carry fewer than 24 bytes.
    auto *buffer = static_cast<unsigned char *>(std::malloc(capacity));
    if (buffer == nullptr)
        return false;
    RandomBytes random{source, context};
    size_t pos = 0, used = 0;
    while (pos < length) {
        // The capacity doubles so realloc runs rarely; if realloc fails, the old buffer is still
        // allocated and is freed here.
        if (used + kScrambleBlock > capacity) {
            capacity *= 2;
            auto *more = static_cast<unsigned char *>(std::realloc(buffer, capacity));
            if (more == nullptr) {
                std::free(buffer);
                return false;
            }
            buffer = more;
        }
        scrambleBlock(clear, length, &pos, random, buffer + used);
        used += kScrambleBlock;
    }
    *out = buffer;
    *outLength = used;
    return true;
}

// Rejects null input, empty input and input that is not a whole number of blocks; on success the
// caller owns a malloc'd buffer of clear bytes followed by a terminating zero that outLength does
// not count.
bool unscramblePassword(const unsigned char *scrambled, size_t length, unsigned char **out,
                        size_t *outLength) {
    *out = nullptr;
    *outLength = 0;
    if (scrambled == nullptr || length == 0 || length % kScrambleBlock != 0)
        return false;
    // Each block yields at most 24 bytes, plus one byte for the terminating zero.
    auto *buffer = static_cast<unsigned char *>(std::malloc(length / kScrambleBlock * kCarriers + 1));
    if (buffer == nullptr)
        return false;
    size_t n = 0;
    for (size_t at = 0; at < length; at += kScrambleBlock) {
        // A single block that fails its check discards the whole result.
        if (!unscrambleBlock(scrambled + at, buffer, &n)) {
            std::free(buffer);
            return false;
        }
    }
    // Every scrambled block carries at least one byte, so an empty result is rejected.
    if (n == 0) {
        std::free(buffer);
        return false;
    }
    buffer[n] = 0;
    *out = buffer;
    *outLength = n;
    return true;
}
