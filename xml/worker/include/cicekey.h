// CIceKey: the ICE block cipher of level 1 (64-bit key, 16 rounds) as
// published by its author: 64-bit blocks read as two 32-bit big-endian
// halves, a Feistel network whose round function expands each half to 40
// bits, salts, keys and passes them through four 10-to-8-bit S-boxes (the
// seventh power in GF(2^8) of a row constant XOR the middle eight bits, under
// a row modulus) and a 32-bit permutation; the published key schedule.
#pragma once

#include <cstdint>

class CIceKey {
  public:
    static constexpr int kBlockSize = 8;
    static constexpr int kKeySize = 8;
    static constexpr int kRounds = 16;

    explicit CIceKey(const unsigned char key[kKeySize]);

    void encrypt(const unsigned char plain[kBlockSize], unsigned char cipher[kBlockSize]) const;
    void decrypt(const unsigned char cipher[kBlockSize], unsigned char plain[kBlockSize]) const;

  private:
    struct Subkey {
        uint32_t val[3];
    };
    void buildSchedule(uint16_t words[4], int first, const int *rotation);
    static uint32_t round(uint32_t half, const Subkey &subkey);

    Subkey schedule_[kRounds];
};
