// The memo file's entries: the input's first 8 bytes are the offset of the
// entry to read (least significant first), the rest is the memo file. An
// entry read must lie wholly in the file, its text ending in the NUL added.
#include "fuzzsupport.h"

#include "memofile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using qk::fuzz::check;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 8)
        return 0;
    uint64_t offset = 0;
    for (int i = 0; i < 8; ++i)
        offset |= static_cast<uint64_t>(data[i]) << (8 * i);
    std::string path = qk::fuzz::writeInput(data + 8, size - 8, "memo.mmo");
    FILE *file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr)
        return 0;
    char *text = nullptr;
    if (readMemoEntry(file, offset, &text)) {
        const uint8_t *word = data + 8 + offset;
        uint64_t length = word[0] | word[1] << 8 | word[2] << 16 | static_cast<uint64_t>(word[3]) << 24;
        check(offset + 4 + length <= size - 8);
        check(text[length] == '\0');
        std::free(text);
    }
    std::fclose(file);
    return 0;
}
