/*
 * Tests the buffered stream layer over an in-memory device, whose read, write and seek functions
 * log each call with its size or offset in g_dev.calls, and over real files opened with sopen. The
 * device log shows when the stream goes to the device and with what size: transfers of a buffer or
 * more go straight to the device, and seeks inside a fully buffered file stay off it. The fixture
 * resets the device before each test and closes all streams after, which flushes pending writes.
 * The later tests also check line splitting, big-endian encodings, failed flushes and idle streams
 * lending their buffers.
 */
#include "al_strm.h"

#include "al_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

namespace {

// An in-memory device that records every transfer.
struct Device {
    std::string data;
    long pos = 0;
    // Seeks record their offset truncated to int.
    std::vector<std::pair<char, int>> calls; // ('r'|'w'|'s', size or offset)
    // Number of coming writes that fail with -1 before writes work again. A failing write stores
    // nothing.
    int fail_writes = 0;
};
Device g_dev;

// Returns at most what lies between pos and the end, and 0 at the end. The handle is ignored since
// there is one device.
int devRead(intptr_t, void *buf, int n) {
    g_dev.calls.emplace_back('r', n);
    // The max with 0 covers a position past the end after a seek.
    int k = std::max(0, std::min<int>(n, static_cast<int>(g_dev.data.size()) - static_cast<int>(g_dev.pos)));
    std::memcpy(buf, g_dev.data.data() + g_dev.pos, k);
    g_dev.pos += k;
    return k;
}

int devWrite(intptr_t, const void *buf, int n) {
    g_dev.calls.emplace_back('w', n);
    if (g_dev.fail_writes > 0) {
        --g_dev.fail_writes;
        return -1;
    }
    // Writes past the end grow the string, zero-filling any gap left by a seek.
    if (g_dev.data.size() < static_cast<size_t>(g_dev.pos + n))
        g_dev.data.resize(g_dev.pos + n);
    std::memcpy(&g_dev.data[g_dev.pos], buf, n);
    g_dev.pos += n;
    return n;
}

long devSeek(intptr_t, long off, int whence) {
    g_dev.calls.emplace_back('s', static_cast<int>(off));
    // whence 0, 1 and 2 count from the start, the current position and the end, like SEEK_SET,
    // SEEK_CUR and SEEK_END.
    long base = whence == 0 ? 0 : whence == 1 ? g_dev.pos : static_cast<long>(g_dev.data.size());
    g_dev.pos = base + off;
    return g_dev.pos;
}

int devClose(intptr_t) { return 0; }

// Cycles through 23 letters, and 4096 mod 23 is 2, so a block shifted by a buffer size does not
// match itself and misplaced bytes show.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i % 23);
    return s;
}

class StreamTest : public AlRootFixture {
  protected:
    void SetUp() override {
        AlRootFixture::SetUp();
        g_dev = Device();
    }
    void TearDown() override {
        // Closes every stream still open, flushing writers, so none carries into the next test.
        sclose_all();
        AlRootFixture::TearDown();
    }
    // A buffer size of -1 gives the 4096-byte default, as ModeTable checks.
    static STRM *memStream(const char *mode, std::string data = "") {
        g_dev.data = std::move(data);
        g_dev.pos = 0;
        return stream_new(1, mode, 0, -1, devRead, devWrite, devSeek, devClose, nullptr);
    }
};

TEST_F(StreamTest, ModeTable) {
    struct Case {
        const char *mode;
        int oflags, sflags;
    };
    // For each mode, the open flags that stream_new writes through its last argument and the
    // stream flags it sets.
    const Case cases[] = {
        {"r", 0x404, 0x001},   {"rb", 0x404, 0x001},  {"w", 0x701, 0x002},   {"xb", 0x711, 0x002},
        {"a", 0x509, 0x002},   {"rb+", 0x402, 0x003}, {"r+", 0x402, 0x003},  {"wb+", 0x702, 0x003},
        {"x+", 0x712, 0x003},  {"ab+", 0x50a, 0x003}, {"rt", 0x804, 0x101},  {"wt", 0xb01, 0x102},
        {"xt", 0xb11, 0x102},  {"at", 0x909, 0x102},  {"rt+", 0x802, 0x103}, {"wt+", 0xb02, 0x103},
        {"xt+", 0xb12, 0x103}, {"at+", 0x90a, 0x103},
    };
    for (const Case &c : cases) {
        int oflags = 0;
        // The extra stream flags 0x800 are kept next to those from the mode.
        STRM *s = stream_new(1, c.mode, 0x800, -1, devRead, devWrite, nullptr, devClose, &oflags);
        ASSERT_NE(s, nullptr) << c.mode;
        EXPECT_EQ(oflags, c.oflags) << c.mode;
        EXPECT_EQ(s->flags, c.sflags | 0x800) << c.mode;
        EXPECT_EQ(s->bufsiz, 4096u);
        // The newest stream heads the list.
        EXPECT_EQ(stream_list(), s);
        EXPECT_EQ(sclose(s), 0);
    }
    // Two base letters, upper case, an empty mode, + before b and a mode starting with b are all
    // refused.
    for (const char *bad : {"rw", "R", "", "r+b", "bt"})
        EXPECT_EQ(stream_new(1, bad, 0, -1, devRead, devWrite, nullptr, devClose, nullptr), nullptr) << bad;
    EXPECT_EQ(al_oflags(0x404), O_RDONLY);
    EXPECT_EQ(al_oflags(0x701), O_WRONLY | O_CREAT | O_TRUNC);
    EXPECT_EQ(al_oflags(0x712), O_RDWR | O_CREAT | O_TRUNC | O_EXCL);
    EXPECT_EQ(al_oflags(0x50a), O_RDWR | O_CREAT | O_APPEND);
}

TEST_F(StreamTest, OpeningLocalFiles) {
    std::string file = writeFile("data/f.txt", "hello");
    STRM *s = sopen(file.c_str(), "r");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(sopen_last_path(), file.c_str());
    char small[6];
    // sopen_path copies the last path cut to the buffer, so 6 bytes hold 5 characters.
    sopen_path(small, sizeof small);
    EXPECT_STREQ(small, file.substr(0, 5).c_str());
    // Files are opened with close-on-exec.
    EXPECT_EQ(fcntl(stream_fd(s), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    struct stat st {};
    EXPECT_EQ(stream_fstat(s, &st), 0);
    EXPECT_EQ(st.st_size, 5);
    EXPECT_EQ(swrite("x", 1, s), -1); // read only
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(s->flags & SF_ERR);
    EXPECT_EQ(sclose(s), 0);
    EXPECT_EQ(sclose(s), -1); // no longer open

    EXPECT_EQ(sopen(file.c_str(), "x"), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(sopen(file.c_str(), "bogus"), nullptr);
    EXPECT_EQ(sopen(path("data/missing").c_str(), "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // A logon name with no host is refused, and none of these failed opens leaves a stream on the
    // list.
    EXPECT_EQ(sopen(":user:pw:kse", "r"), nullptr);
    EXPECT_EQ(stream_list(), nullptr);

    // "w" truncates, "a" appends, "rb+" reads and writes without truncating.
    s = sopen(file.c_str(), "a");
    ASSERT_NE(s, nullptr);
    swrite(" world", 6, s);
    sclose(s);
    EXPECT_EQ(readFile(file), "hello world");
    s = sopen(file.c_str(), "rb+");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->flags & (SF_READ | SF_WRITE), SF_READ | SF_WRITE);
    char buf[6] = {};
    EXPECT_EQ(sread(buf, 5, s), 5);
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(swrite("_", 1, s), 1); // goes to the logical position
    sclose(s);
    // The underscore replaced the space at offset 5, right after the 5 bytes read.
    EXPECT_EQ(readFile(file), "hello_world");
    s = sopen(file.c_str(), "w");
    sclose(s);
    EXPECT_EQ(readFile(file), "");
    std::string fresh = path("data/new.bin");
    s = sopen(fresh.c_str(), "x");
    ASSERT_NE(s, nullptr);
    sclose(s);

    EXPECT_EQ(al_access(file.c_str(), 0), 0);
    EXPECT_EQ(al_access(file.c_str(), 6), 0);
    EXPECT_EQ(al_access(path("data").c_str(), 4), 0);
    EXPECT_EQ(al_access(path("data/missing").c_str(), 0), -1);
    // A variable that is not set in the name gives EINVAL.
    EXPECT_EQ(al_access("${NO_SUCH_VARIABLE_E1}/x", 0), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(al_access("host!/x", 0), -1); // no file server attached
}

TEST_F(StreamTest, LinesWithBothLineEnds) {
    // CRLF ends a line, but a lone CR inside a line is kept.
    STRM *s = memStream("r", "ab\r\ncd\re\n\nlast");
    char line[32];
    const char *expect[] = {"ab", "cd\re", "", "last"};
    for (const char *e : expect) {
        ASSERT_EQ(sgets(line, sizeof line, s), line) << e;
        EXPECT_STREQ(line, e);
    }
    EXPECT_EQ(sgets(line, sizeof line, s), nullptr);
    // At the end of the data every further call returns null.
    EXPECT_EQ(sgets(line, sizeof line, s), nullptr);

    s = memStream("r", "abcdef\n");
    // The rest of the line, def, comes with the next call.
    ASSERT_EQ(sgets(line, 4, s), line); // size - 1 bytes at a time
    EXPECT_STREQ(line, "abc");
    ASSERT_EQ(sgets(line, 8, s), line);
    EXPECT_STREQ(line, "def");
}

TEST_F(StreamTest, LargeReadsAndWritesBypassTheBuffer) {
    std::string data = pattern(12000);
    STRM *s = memStream("r", data);
    std::string got(10000, '\0');
    EXPECT_EQ(sread(got.data(), 10000, s), 10000);
    EXPECT_EQ(got, data.substr(0, 10000));
    ASSERT_GE(g_dev.calls.size(), 2u);
    // 10,000 bytes: the stream reads 8,192, two whole buffers, straight into the caller, then
    // fills its buffer with a 4,096 request for the remaining 1,808. The device has only 3,808
    // left, so 2,000 stay buffered.
    EXPECT_EQ(g_dev.calls[0], std::make_pair('r', 8192));
    EXPECT_EQ(g_dev.calls[1], std::make_pair('r', 4096));
    EXPECT_EQ(s->rcnt, 3808 - 1808); // left of the 3808-byte fill
    EXPECT_EQ(stell(s, 0), 10000);
    std::string rest(5000, '\0');
    // Only the 2,000 buffered bytes remain, so asking for 5,000 gives 2,000 and sets SF_EOF.
    EXPECT_EQ(sread(rest.data(), 5000, s), 2000);
    EXPECT_TRUE(s->flags & SF_EOF);
    sclose(s);

    g_dev = Device();
    s = memStream("w");
    std::string out = pattern(10000);
    EXPECT_EQ(swrite(out.data(), 10000, s), 10000);
    ASSERT_EQ(g_dev.calls.size(), 1u);
    // Writing 10,000 bytes sends 8,192 directly and keeps 1,808 in the buffer, leaving 4096 - 1808
    // = 2288 bytes of room.
    EXPECT_EQ(g_dev.calls[0], std::make_pair('w', 8192));
    EXPECT_EQ(s->ptr - s->base, 1808);
    EXPECT_EQ(s->wcnt, 4096 - 1808);
    EXPECT_EQ(sflush(s), 0);
    EXPECT_EQ(g_dev.data, out);
}

TEST_F(StreamTest, FlushSeekAndTell) {
    // A flush drops unread data: the next read continues at the device position.
    STRM *s = memStream("r+", pattern(6000));
    EXPECT_EQ(sgetc(s), 'a');
    EXPECT_EQ(sflush(s), 0);
    // The first sgetc filled 4,096 bytes, so after the flush the next byte comes from device
    // offset 4096, not offset 1.
    EXPECT_EQ(sgetc(s), pattern(6000)[4096]);
    sclose(s);

    // A seek to the end inside a fully buffered short file needs no device call.
    g_dev = Device();
    s = memStream("r", "0123456789");
    EXPECT_EQ(sgetc(s), '0');
    size_t calls = g_dev.calls.size();
    // The whole 10-byte file is in the buffer after one fill, so the end offset is known without a
    // device call.
    EXPECT_EQ(sseek(s, 0, 2), 10);
    EXPECT_EQ(g_dev.calls.size(), calls);
    EXPECT_EQ(sgetc(s), -1);
    EXPECT_TRUE(s->flags & SF_EOF);
    // Inside the buffer, backwards and forwards.
    EXPECT_EQ(sseek(s, 3, 0), 3);
    EXPECT_FALSE(s->flags & SF_EOF); // a device seek clears it
    EXPECT_EQ(sgetc(s), '3');
    EXPECT_EQ(sseek(s, 2, 1), 6);
    EXPECT_EQ(sgetc(s), '6');
    EXPECT_EQ(sseek(s, -5, 1), 2);
    EXPECT_EQ(sgetc(s), '2');
    // After reading 2 the position is 3, and sungetc pushes X back for the next sgetc.
    EXPECT_EQ(stell(s, 0), 3);
    EXPECT_EQ(sungetc('X', s), 'X');
    EXPECT_EQ(sgetc(s), 'X');
    // whence 7 is none of 0 to 2 and fails.
    EXPECT_EQ(sseek(s, 0, 7), -1);
    sclose(s);

    // Telling while writing counts the pending bytes.
    g_dev = Device();
    s = memStream("w");
    swrite("abc", 3, s);
    // The position counts the 3 bytes still in the buffer.
    EXPECT_EQ(stell(s, 0), 3);
    EXPECT_EQ(stell(s, 1), 0);
    // The seek flushes abc first, and the later byte overwrites offset 1.
    EXPECT_EQ(sseek(s, 1, 0), 1);
    EXPECT_EQ(g_dev.data, "abc");
    sputc('Z', s);
    sclose(s);
    EXPECT_EQ(g_dev.data, "aZc");

    // An SF_IPC stream has no position and no descriptor, so tell, seek, fd and fstat all fail.
    STRM *ipc = stream_new(1, "r+", SF_IPC, -1, devRead, devWrite, nullptr, devClose, nullptr);
    EXPECT_EQ(stell(ipc, 0), -1);
    EXPECT_EQ(sseek(ipc, 0, 0), -1);
    EXPECT_EQ(stream_fd(ipc), -1);
    struct stat st {};
    EXPECT_EQ(stream_fstat(ipc, &st), -1);
}

TEST_F(StreamTest, FailedWritesAreReportedAndDropped) {
    STRM *s = memStream("w");
    swrite("abc", 3, s);
    g_dev.fail_writes = 1;
    // One failing device write makes the flush fail and set SF_ERR, and the buffer is emptied
    // anyway, back to 4096 bytes of room.
    EXPECT_EQ(sflush(s), -1);
    EXPECT_TRUE(s->flags & SF_ERR);
    EXPECT_EQ(s->wcnt, 4096);
    EXPECT_EQ(sflush(s), 0); // the bytes were dropped
    swrite("d", 1, s);
    g_dev.fail_writes = 1;
    // The close's flush fails too, so neither abc nor d ever reaches the device.
    EXPECT_EQ(sclose(s), -1);
    EXPECT_EQ(g_dev.data, "");
}

TEST_F(StreamTest, BigEndianEncodingsOverAFile) {
    std::string file = path("enc.bin");
    STRM *s = sopen(file.c_str(), "wb");
    ASSERT_NE(s, nullptr);
    sput_short(s, 0x1234);
    sput_long(s, 258);
    sput_long(s, 0xdeadbeef);
    swrite("text", 5, s);
    sputc(0x7f, s);
    // Cross the buffer boundary with the slow paths.
    std::string fill(4096 - 2 - 8 - 5 - 1 - 1, 'f');
    swrite(fill.data(), static_cast<int>(fill.size()), s);
    sput_long(s, 0x01020304);
    sput_short(s, 0xfffe);
    ASSERT_EQ(sclose(s), 0);
    std::string raw = readFile(file);
    // Values are big-endian, so 258 is written as 00 00 01 02.
    EXPECT_EQ(raw.substr(0, 10), std::string("\x12\x34\x00\x00\x01\x02\xde\xad\xbe\xef", 10));
    EXPECT_EQ(raw.substr(4095, 6), std::string("\x01\x02\x03\x04\xff\xfe", 6));

    s = sopen(file.c_str(), "rb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(sget_short(s), 0x1234u);
    EXPECT_EQ(sget_long(s), 258u);
    EXPECT_EQ(sget_long(s), 0xdeadbeefu);
    char text[8];
    // The length 4 does not count the terminator.
    EXPECT_EQ(sget_string(s, text), 4);
    EXPECT_STREQ(text, "text");
    EXPECT_EQ(sgetc(s), 0x7f);
    std::vector<char> skip(fill.size());
    EXPECT_EQ(sread(skip.data(), static_cast<int>(skip.size()), s), static_cast<int>(skip.size()));
    EXPECT_EQ(sget_long(s), 0x01020304u);
    EXPECT_EQ(sget_short(s), 0xfffeu);
    EXPECT_EQ(sget_short(s), 0xffffu); // end of data reads as 0xFF bytes
    EXPECT_TRUE(s->flags & SF_EOF);
    sclose(s);

    // Texts longer than the caller's buffer are cut.
    s = memStream("r", std::string("abcdefgh\0xy", 11));
    char small[4];
    // The 4-byte buffer gets 3 characters. The rest up to the terminator, defgh, is skipped, so
    // the next call reads xy.
    EXPECT_EQ(sget_string_n(s, small, sizeof small), 3);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(sget_string_n(s, small, sizeof small), 2);
    EXPECT_STREQ(small, "xy");
}

TEST_F(StreamTest, BuffersAreLentOnlyByIdleStreams) {
    // Six streams each hold unread data in their own buffer; none may lose it.
    std::vector<std::string> files;
    std::vector<STRM *> streams;
    for (int i = 0; i < 6; ++i) {
        files.push_back(writeFile("lend/" + std::to_string(i), std::string(100, static_cast<char>('A' + i))));
        streams.push_back(sopen(files.back().c_str(), "r"));
        ASSERT_NE(streams.back(), nullptr);
        // Each first sgetc fills that stream's buffer with the whole 100-byte file.
        EXPECT_EQ(sgetc(streams.back()), 'A' + i);
    }
    for (int i = 0; i < 6; ++i) {
        char buf[99];
        EXPECT_EQ(sread(buf, 99, streams[i]), 99);
        EXPECT_EQ(buf[98], 'A' + i);
    }
    // Streams 0..5 are now idle (all read): a new stream borrows the newest idle buffer.
    STRM *t = sopen(files[0].c_str(), "r");
    EXPECT_EQ(sgetc(t), 'A');
    EXPECT_EQ(streams[5]->base, nullptr);
    EXPECT_EQ(sgetc(streams[5]), -1); // refills its own buffer, reports the end
    // A writer with pending bytes keeps its buffer too.
    STRM *w = sopen(path("lend/out").c_str(), "w");
    swrite("pending", 7, w);
    STRM *u = sopen(files[1].c_str(), "r");
    EXPECT_EQ(sgetc(u), 'B');
    EXPECT_NE(w->base, nullptr);
    // The writer keeps its buffer and its 7 pending bytes.
    EXPECT_EQ(w->ptr - w->base, 7);

    sclose_all();
    EXPECT_EQ(stream_list(), nullptr);
    // sclose_all flushed the pending bytes to the file.
    EXPECT_EQ(readFile(path("lend/out")), "pending");
}

} // namespace
