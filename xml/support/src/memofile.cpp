/*
 * Encodes and reads memo entries that begin with a length word. The word holds the text length
 * plus one, lowest byte first, in kMemoLengthBytes bytes. readMemoEntry checks every offset and
 * length against the file's size before it seeks, allocates or reads. It then returns a new
 * NUL-terminated buffer that the caller frees.
 */
#include "memofile.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

// Lengths from UINT32_MAX up are refused, since adding one would not fit; 5 is stored as 6.
bool encodeMemoLength(size_t textLength, unsigned char (&word)[kMemoLengthBytes]) {
    if (textLength >= UINT32_MAX)
        return false;
    auto stored = static_cast<uint32_t>(textLength + 1);
    for (size_t i = 0; i < kMemoLengthBytes; ++i)
        word[i] = static_cast<unsigned char>((stored >> (8 * i)) & 0xFF);
    return true;
}

bool readMemoEntry(FILE *file, uint64_t offset, char **text) {
    struct stat st;
    if (file == nullptr || ::fstat(fileno(file), &st) != 0 || st.st_size < 0)
        return false;
    auto size = static_cast<uint64_t>(st.st_size);
    // The word must lie wholly inside the file, and offset must fit the long that fseek takes.
    if (size < kMemoLengthBytes || offset > size - kMemoLengthBytes || offset > LONG_MAX)
        return false;
    unsigned char word[kMemoLengthBytes];
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0 ||
        std::fread(word, 1, sizeof word, file) != sizeof word)
        return false;
    uint32_t length = 0;
    for (size_t i = 0; i < kMemoLengthBytes; ++i)
        length |= static_cast<uint32_t>(word[i]) << (8 * i);
    // A damaged word cannot ask for more bytes than remain after it, which bounds the allocation.
    if (length > size - kMemoLengthBytes - offset)
        return false;
    char *buffer = static_cast<char *>(std::malloc(static_cast<size_t>(length) + 1));
    if (buffer == nullptr)
        return false;
    if (std::fread(buffer, 1, length, file) != length) {
        std::free(buffer);
        return false;
    }
    // *text is set only on success, with a buffer from malloc.
    buffer[length] = '\0';
    *text = buffer;
    return true;
}
