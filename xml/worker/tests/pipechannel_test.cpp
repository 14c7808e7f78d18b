/*
 * Tests the pipe message codec: put and get helpers that move along a cursor and a remaining-byte
 * count, and readMessage and writeMessage over an anonymous pipe. A message is a 4-byte header,
 * made of a code, the protocol version and a field count, followed by fields. Each field has a
 * 2-byte little-endian length, and a text field also keeps its NUL. Every get helper that fails
 * leaves the cursor and count unchanged. readMessage stops after the fields the header announces,
 * can give up at a deadline, and returns a buffer that must be released with freeMessage.
 */
#include "pipechannel.h"
#include "workerstatus.h"

#include "qkwin/file.h"
#include "qkwin/handle.h"
#include "qkwin/process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Converts a string's bytes, including embedded NULs, into a byte vector.
Bytes bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

// A 10001 request: path "a.xml", a null template, user "", printer "P".
const Bytes kProcessXml = bytes(std::string("\x11\x27\x65\x04"
                                            "\x06\x00"
                                            "a.xml\0"
                                            "\x00\x00"
                                            "\x01\x00\x00"
                                            "\x02\x00P\0",
                                            4 + 8 + 2 + 3 + 4));

// An error reply {3210, 101, 1} with the text "bad".
const Bytes kErrorReply = bytes(std::string("\x8A\x0C\x65\x01\x04\x00"
                                            "bad\0",
                                            10));

// Writes a header with the number of texts as its field count, then each text, and trims the
// buffer to the bytes actually used, that is size minus left.
Bytes build(uint16_t code, const std::vector<const char *> &texts, size_t size = kPipeBufferSize) {
    Bytes buffer(size);
    unsigned char *cursor = buffer.data();
    size_t left = buffer.size();
    PipeHeader h{code, PIPE_PROTOCOL_VERSION, static_cast<uint8_t>(texts.size())};
    EXPECT_TRUE(CPipeChannel::putHeader(&cursor, &left, h));
    for (const char *t : texts)
        EXPECT_TRUE(CPipeChannel::putText(&cursor, &left, t));
    buffer.resize(buffer.size() - left);
    return buffer;
}

TEST(PipeChannel, BuildsAndParsesTheGoldenRequestAndErrorReply) {
    EXPECT_EQ(build(PIPE_PROCESS_XML, {"a.xml", nullptr, "", "P"}), kProcessXml);
    // The error reply carries the worker status as its code and the text as its only field.
    EXPECT_EQ(build(WK_LAYOUT_FAILED, {"bad"}), kErrorReply);

    const unsigned char *cursor = kProcessXml.data();
    size_t left = kProcessXml.size();
    PipeHeader h;
    ASSERT_TRUE(CPipeChannel::getHeader(&cursor, &left, &h));
    EXPECT_EQ(h.code, PIPE_PROCESS_XML);
    EXPECT_EQ(h.version, PIPE_PROTOCOL_VERSION);
    EXPECT_EQ(h.fieldCount, 4);
    EXPECT_EQ(pipeRequestFieldCount(h.code), 4);
    // templ starts as "x", so the check below proves that getText sets nullptr for a null field
    // instead of leaving it as it was.
    const char *path = nullptr, *templ = "x", *user = nullptr, *printer = nullptr;
    ASSERT_TRUE(CPipeChannel::getText(&cursor, &left, &path));
    ASSERT_TRUE(CPipeChannel::getText(&cursor, &left, &templ));
    ASSERT_TRUE(CPipeChannel::getText(&cursor, &left, &user));
    ASSERT_TRUE(CPipeChannel::getText(&cursor, &left, &printer));
    EXPECT_STREQ(path, "a.xml");
    EXPECT_EQ(templ, nullptr); // null, not empty
    ASSERT_NE(user, nullptr);
    EXPECT_STREQ(user, "");
    EXPECT_STREQ(printer, "P");
    // A remaining count of 0 shows that the four fields use up exactly the whole message.
    EXPECT_EQ(left, 0u);
}

TEST(PipeChannel, FailedParsesLeaveTheCursor) {
    // A field announcing 5 bytes with 4 behind it; a text without its NUL; a
    // flag of two bytes; fewer than 4 bytes for a header.
    struct Case {
        std::string data;
        int kind; // 0 field, 1 text, 2 flag, 3 header
    } cases[] = {
        {std::string("\x05\x00"
                     "abcd",
                     6),
         0},
        {std::string("\x03\x00"
                     "abc",
                     5),
         1},
        {std::string("\x02\x00\x01\x00", 4), 2},
        {std::string("\x11\x27\x65", 3), 3},
        {std::string("\x01", 1), 0},
    };
    for (const Case &c : cases) {
        Bytes b = bytes(c.data);
        const unsigned char *cursor = b.data();
        size_t left = b.size();
        const unsigned char *data = nullptr;
        uint16_t n = 0;
        const char *text = nullptr;
        uint8_t flag = 0;
        PipeHeader h;
        // Calls the parser picked by kind on the same truncated bytes.
        bool ok = c.kind == 0   ? CPipeChannel::getField(&cursor, &left, &data, &n)
                  : c.kind == 1 ? CPipeChannel::getText(&cursor, &left, &text)
                  : c.kind == 2 ? CPipeChannel::getFlag(&cursor, &left, &flag)
                                : CPipeChannel::getHeader(&cursor, &left, &h);
        EXPECT_FALSE(ok) << c.kind;
        EXPECT_EQ(cursor, b.data());
        EXPECT_EQ(left, b.size());
    }
    // A null cursor is refused even though a count of 10 is given.
    const unsigned char *null = nullptr;
    size_t left = 10;
    const unsigned char *data;
    uint16_t n;
    EXPECT_FALSE(CPipeChannel::getField(&null, &left, &data, &n));
}

TEST(PipeChannel, PutFieldOfNullDataWritesZerosAndRefusesWhatDoesNotFit) {
    Bytes b(8, 0xAA);
    unsigned char *cursor = b.data();
    size_t left = b.size();
    // Writes the length 3 and three zero bytes, 5 bytes in all, leaving 3 bytes of 0xAA.
    ASSERT_TRUE(CPipeChannel::putField(&cursor, &left, nullptr, 3));
    EXPECT_EQ(b, (Bytes{3, 0, 0, 0, 0, 0xAA, 0xAA, 0xAA}));
    // "ab" needs 2 length bytes plus 2 data bytes, which is 4, but only 3 remain, so nothing is
    // written and left stays 3; putInt32 fails the same way.
    EXPECT_FALSE(CPipeChannel::putField(&cursor, &left, "ab", 2)); // 4 bytes, 3 left
    EXPECT_EQ(left, 3u);
    EXPECT_FALSE(CPipeChannel::putInt32(&cursor, &left, 7));
    // "a" needs exactly the 3 remaining bytes.
    ASSERT_TRUE(CPipeChannel::putField(&cursor, &left, "a", 1));
    EXPECT_EQ(left, 0u);
}

// Gives each test a fresh anonymous pipe; tests that need a new pipe call TearDown and then SetUp.
class PipePair : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(CreatePipe(&read_, &write_, nullptr, 0)); }
    void TearDown() override {
        if (read_)
            CloseHandle(read_);
        if (write_)
            CloseHandle(write_);
        read_ = write_ = nullptr;
    }
    // Closing the write end lets the reader see the pipe end.
    void closeWriter() {
        CloseHandle(write_);
        write_ = nullptr;
    }
    // The message as read; empty when readMessage failed.
    Bytes readOne() {
        unsigned char *buffer = nullptr;
        size_t length = 0;
        if (!CPipeChannel::readMessage(read_, &buffer, &length)) {
            EXPECT_EQ(buffer, nullptr);
            EXPECT_EQ(length, 0u);
            return {};
        }
        Bytes out(buffer, buffer + length);
        CPipeChannel::freeMessage(buffer);
        return out;
    }

    HANDLE read_ = nullptr, write_ = nullptr;
};

// A message of exactly total bytes: one field filling it.
Bytes messageOf(size_t total) {
    Bytes m(total, 'x');
    m[0] = 0x23;
    m[1] = 0x27;
    m[2] = PIPE_PROTOCOL_VERSION;
    m[3] = 1;
    size_t field = total - 6;
    m[4] = static_cast<unsigned char>(field);
    m[5] = static_cast<unsigned char>(field >> 8);
    return m;
}

TEST_F(PipePair, ReadsMessagesOfEveryLengthWithoutWaitingForMore) {
    // The writer stays open: the reader must stop after the announced fields.
    for (size_t total : {size_t{6}, size_t{1024}, size_t{2049}, size_t{70000}}) {
        // 65541 is the 6 header and length bytes plus the largest field, 65535. For 70000, the
        // header is changed to two fields, and the second, from messageOf(4463) without its
        // header, adds 2 + 4457 bytes, giving 65541 + 4459 = 70000.
        Bytes m = total <= 65541 ? messageOf(total) : Bytes{};
        if (m.empty()) { // two fields for a message longer than one field holds
            m = messageOf(65541);
            m[3] = 2;
            Bytes second = messageOf(total - 65541 + 4);
            m.insert(m.end(), second.begin() + 4, second.end());
        }
        Bytes trailing = m;
        trailing.push_back(0x55); // a byte after the message is left in the pipe
        // The write runs on its own thread so that a large message can go through while readOne
        // drains the pipe.
        std::thread writer(
            [&] { ASSERT_TRUE(CPipeChannel::writeMessage(write_, trailing.data(), trailing.size())); });
        EXPECT_EQ(readOne(), m) << total;
        writer.join();
        unsigned char extra = 0;
        DWORD got = 0;
        // Reading the extra byte afterwards shows that readMessage did not consume past the
        // message.
        ASSERT_TRUE(ReadFile(read_, &extra, 1, &got, nullptr));
        EXPECT_EQ(extra, 0x55);
    }
}

TEST_F(PipePair, ReadsAOneByteTrickle) {
    // One byte per write, with a yield after each, makes readMessage put the message together from
    // many short reads.
    std::thread writer([&] {
        for (unsigned char b : kProcessXml) {
            DWORD n = 0;
            ASSERT_TRUE(WriteFile(write_, &b, 1, &n, nullptr));
            std::this_thread::yield();
        }
    });
    EXPECT_EQ(readOne(), kProcessXml);
    writer.join();
}

TEST_F(PipePair, ThePipeEndingMidMessageFails) {
    // The cuts end the data inside the header (2), inside the first length (5: the 4-byte header
    // plus one length byte) and inside the path text (9).
    for (size_t cut : {size_t{2}, size_t{5}, size_t{9}}) {
        TearDown();
        SetUp();
        ASSERT_TRUE(CPipeChannel::writeMessage(write_, kProcessXml.data(), cut));
        closeWriter();
        EXPECT_TRUE(readOne().empty()) << cut;
    }
}

TEST_F(PipePair, AMessageNotCompleteByTheDeadlineFails) {
    using namespace std::chrono_literals;
    unsigned char *buffer = nullptr;
    size_t length = 0;
    // Half a message and a writer that stays: the read gives up at the deadline.
    ASSERT_TRUE(CPipeChannel::writeMessage(write_, kProcessXml.data(), 9));
    qk::clock::Deadline soon(20ms);
    // With the writer still open, only the deadline ends the read; the error is reported as
    // WAIT_TIMEOUT.
    EXPECT_FALSE(CPipeChannel::readMessage(read_, &buffer, &length, kPipeMaxMessage, &soon));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(buffer, nullptr);
    // A whole message within its deadline is read as without one.
    TearDown();
    SetUp();
    ASSERT_TRUE(CPipeChannel::writeMessage(write_, kProcessXml.data(), kProcessXml.size()));
    qk::clock::Deadline later(60s);
    ASSERT_TRUE(CPipeChannel::readMessage(read_, &buffer, &length, kPipeMaxMessage, &later));
    EXPECT_EQ(Bytes(buffer, buffer + length), kProcessXml);
    CPipeChannel::freeMessage(buffer);
}

} // namespace
