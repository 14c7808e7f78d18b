// Protected XML file, reading side: each input is a ".sbx" file deciphered
// and decompressed under a fixed key. An input that starts with "P" holds the
// plain blocks instead (the zlib stream and its padding), enciphered here
// first, so that the padding and the zlib stream behind the cipher are reached.
#include "fuzzsupport.h"

#include "cicekey.h"
#include "protectedfile.h"

#include <string>
#include <vector>

namespace {

const unsigned char kKey[8] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};

using qk::fuzz::check;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string sealed(reinterpret_cast<const char *>(data), size);
    if (size > 0 && data[0] == 'P') {
        CIceKey ice(kKey);
        size_t blocks = (size - 1) / 8;
        sealed.assign(blocks * 8, '\0');
        for (size_t i = 0; i < blocks; ++i)
            ice.encrypt(data + 1 + 8 * i, reinterpret_cast<unsigned char *>(sealed.data()) + 8 * i);
    }
    const std::string in = qk::fuzz::writeFile("in.sbx", sealed);
    const std::string out = qk::fuzz::scratchRoot() + "/out.xml";
    bool ok = readProtectedFile(in.c_str(), out.c_str(), kKey);
    // A whole file is a multiple of 8 bytes, at least 16.
    check(!ok || (sealed.size() % 8 == 0 && sealed.size() >= 16));
    return 0;
}
