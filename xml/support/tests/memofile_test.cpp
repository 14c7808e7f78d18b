/*
 * Tests the memo entry codec: an entry is a little-endian length word counting the text and its
 * NUL, then the text and the NUL. readMemoEntry reads the entry at a byte offset into a newly
 * allocated string that the caller frees, and refuses any entry not lying wholly inside the file.
 */
#include "memofile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A memo file holding bytes, read through the codec.
struct MemoFile {
    // The bytes are flushed so reads through the same FILE see them.
    explicit MemoFile(const std::string &bytes) : file(std::tmpfile()) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fflush(file);
    }
    ~MemoFile() { std::fclose(file); }
    // The entry at offset, or "<refused>".
    std::string read(uint64_t offset) const {
        char *text = nullptr;
        if (!readMemoEntry(file, offset, &text))
            return "<refused>";
        std::string out(text, std::strlen(text));
        std::free(text);
        return out;
    }
    FILE *file;
};

std::string entry(const std::string &text) {
    unsigned char word[kMemoLengthBytes];
    EXPECT_TRUE(encodeMemoLength(text.size(), word));
    return std::string(reinterpret_cast<char *>(word), sizeof word) + text + '\0';
}

TEST(MemoFile, EntriesWrittenAreReadBackAtTheirOffsets) {
    // The length counts the text and its NUL, least significant byte first.
    EXPECT_EQ(entry("abc"), std::string("\x04\0\0\0abc\0", 8));
    // 300 characters plus the NUL make 301, which is 0x12D.
    EXPECT_EQ(entry(std::string(300, 'x')).substr(0, 4), std::string("\x2d\x01\0\0", 4));
    // The first two entries take 8 and 5 bytes, so the third starts at 13.
    MemoFile memo(entry("abc") + entry("") + entry("line\r\nnext"));
    EXPECT_EQ(memo.read(0), "abc");
    EXPECT_EQ(memo.read(8), "");
    EXPECT_EQ(memo.read(13), "line\r\nnext");
}

TEST(MemoFile, EntriesThatDoNotLieWhollyInTheFileAreRefused) {
    const std::string good = entry("abc");
    struct {
        const char *what;
        std::string bytes;
        uint64_t offset;
    } cases[] = {
        {"offset at the end", good, good.size()},
        {"offset beyond the end", good, 1u << 20},
        {"offset beyond 64 bits' long", good, UINT64_MAX},
        {"length word cut", good + std::string("\x02\0", 2), good.size()},
        {"length beyond the end", std::string("\x09\0\0\0abc\0", 8), 0},
        {"length of 4 GiB", std::string("\xff\xff\xff\xff", 4) + "abc", 0},
        {"empty file", "", 0},
    };
    // "length beyond the end" declares 9 bytes where only 4 follow.
    for (const auto &c : cases) {
        MemoFile memo(c.bytes);
        EXPECT_EQ(memo.read(c.offset), "<refused>") << c.what;
    }
}

} // namespace
