/*
 * Checks qk::guarded and qk::guardedOr, which run a callable and turn whatever escapes it into a
 * return value. With a qk::Thrown family, a returned status passes through unchanged. A
 * std::bad_alloc becomes the family's second status, and any other exception becomes its first.
 * When a recording function is given, it receives that status and its result is returned instead.
 * Without a family, guarded gives true or false, and guardedOr gives the callable's value or the
 * fallback.
 */
#include "qkwin/guarded.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

enum Status { kOk = 1, kFailed = 2, kNoMemory = 3, kRecorded = 4 };

int recorded = 0;
// Keeps the status it is handed and returns kRecorded, so a test can tell the recorder's result
// apart from the status that was passed in.
Status record(Status s) {
    recorded = s;
    return kRecorded;
}
Status recordThrows(Status) { throw std::runtime_error("no room for the last error"); }

TEST(Guarded, AnExceptionBecomesTheFamilysStatus) {
    const qk::Thrown<Status> plain{kFailed, kNoMemory};
    const qk::Thrown<Status> recording{kFailed, kNoMemory, &record};
    const qk::Thrown<Status> failingRecord{kFailed, kNoMemory, &recordThrows};
    auto ok = [] { return kOk; };
    auto noMemory = []() -> Status { throw std::bad_alloc(); };
    auto other = []() -> Status { throw 7; };

    EXPECT_EQ(qk::guarded(plain, ok), kOk);
    EXPECT_EQ(qk::guarded(plain, noMemory), kNoMemory);
    EXPECT_EQ(qk::guarded(plain, other), kFailed);

    recorded = 0;
    EXPECT_EQ(qk::guarded(recording, ok), kOk);
    EXPECT_EQ(recorded, 0) << "a body that returns records nothing";
    EXPECT_EQ(qk::guarded(recording, other), kRecorded);
    EXPECT_EQ(recorded, kFailed);
    // The recorder throws here, yet guarded still yields the mapped status kNoMemory instead of
    // letting the second throw escape.
    EXPECT_EQ(qk::guarded(failingRecord, noMemory), kNoMemory);
}

TEST(Guarded, EntriesWithoutAStatusKeepTheirFallback) {
    int ran = 0;
    EXPECT_TRUE(qk::guarded([&] { ++ran; }));
    EXPECT_FALSE(qk::guarded([&] {
        ++ran;
        throw std::bad_alloc();
    }));
    EXPECT_EQ(ran, 2);

    static const char text[] = "kept";
    EXPECT_EQ(qk::guardedOr(nullptr, [] { return text; }), text);
    EXPECT_EQ(qk::guardedOr(nullptr, []() -> const char * { throw std::runtime_error("lost"); }), nullptr);
    EXPECT_EQ(qk::guardedOr(-1, []() -> int { throw 7; }), -1);
    EXPECT_EQ(qk::guardedOr(-1, [] { return 5; }), 5);
}

} // namespace
