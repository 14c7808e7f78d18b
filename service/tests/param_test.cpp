/*
 * Unit tests for Param, a value that holds bytes ending in a NUL that its length counts, and
 * ParamP, an indexed list of Params. The tests check the bytes each constructor yields and the
 * conversions back to int, double, pointer and text. They also check that copies own their bytes,
 * that resize reuses storage while it is large enough, and that any index outside a ParamP reads
 * as the text "0".
 */
#include "vhparam.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

std::string bytesOf(const Param &p) { return p.bytes() ? std::string(p.bytes(), p.length()) : "<none>"; }

TEST(Param, ConstructorsAndConversions) {
    struct Case {
        Param param;
        std::string bytes; // with the NUL the length counts
    } cases[] = {
        {Param(), "<none>"},
        {Param(static_cast<const char *>(nullptr)), "<none>"},
        {Param(""), std::string(1, '\0')},
        {Param("text"), std::string("text", 5)},
        {Param(-42), std::string("-42", 4)},
        {Param(2.5), std::string("2.5", 4)},
        {Param(1e20), std::string("1e+20", 6)},
        // A pointer keeps all its 64 bits.
        {Param(reinterpret_cast<const void *>(0x123456789abcULL)), std::string("20015998343868", 15)},
    };
    // Each case compares every byte, the counted NUL included: Param(-42) gives '-', '4', '2',
    // NUL, length 4.
    for (const Case &c : cases)
        EXPECT_EQ(bytesOf(c.param), c.bytes);
    // 0x123456789abc needs more than 32 bits, so the round trip shows the pointer is not
    // truncated.
    Param pointer(reinterpret_cast<const void *>(0x123456789abcULL));
    EXPECT_EQ(static_cast<void *>(pointer), reinterpret_cast<void *>(0x123456789abcULL));
    // Leading spaces and trailing text are skipped: " 17 apples" reads as 17.
    EXPECT_EQ(static_cast<int>(Param(" 17 apples")), 17);
    EXPECT_EQ(static_cast<double>(Param("2.5e1")), 25.0);
    EXPECT_EQ(static_cast<int>(Param()), 0);
    EXPECT_EQ(static_cast<char *>(Param()), nullptr);
    EXPECT_STREQ(static_cast<char *>(Param("abc")), "abc");
}

TEST(Param, CopiesOwnTheirBytesAndResizeKeepsRoom) {
    Param a("first");
    Param b(a);
    Param c;
    c = a;
    a = Param("x");
    // Self-assignment must leave "x" intact rather than free the bytes it copies from.
    a = a; // onto itself
    EXPECT_EQ(bytesOf(a), std::string("x", 2));
    EXPECT_EQ(bytesOf(b), std::string("first", 6));
    EXPECT_EQ(bytesOf(c), std::string("first", 6));
    // Room for n bytes and a NUL behind them; the storage is kept when large enough.
    char *room = c.resize(3);
    // The room resize hands back is the same buffer that the char * conversion exposes.
    EXPECT_EQ(room, static_cast<char *>(c));
    EXPECT_EQ(c.length(), 3);
    EXPECT_EQ(room[3], '\0');
    EXPECT_EQ(c.resize(0), room);
    EXPECT_EQ(c.length(), 0);
    // Growing past the kept storage still yields 100 writable bytes, and length reports 100 with
    // no NUL counted.
    std::memset(c.resize(100), 'z', 100);
    EXPECT_EQ(bytesOf(c), std::string(100, 'z'));
}

TEST(ParamP, IndexesOutsideTheListGiveTheTextZero) {
    ParamP list(2);
    list[0] = Param("a");
    list[1] = Param(5);
    EXPECT_EQ(list.count(), 2);
    const ParamP &view = list;
    // -1, 2 and 1000 all fall outside 0..1, and each reads as "0" with length 2 (the digit and its
    // NUL).
    for (int index : {-1, 2, 1000}) {
        EXPECT_STREQ(static_cast<char *>(view[index]), "0") << index;
        EXPECT_EQ(view[index].length(), 2) << index;
    }
    // Writing out of range changes nothing a reader sees.
    list[-1] = Param("changed");
    EXPECT_STREQ(static_cast<char *>(view[-1]), "0");
    // Operator * and operator -> both reach element 0, "a" with length 2.
    EXPECT_STREQ(static_cast<char *>(*list), "a");
    EXPECT_EQ(list->length(), 2);
    EXPECT_EQ(static_cast<Param *>(list), &list[0]);
    // A size of 0 or below yields an empty list, yet dereferencing it still gives the text "0".
    ParamP empty(0), negative(-3);
    EXPECT_EQ(empty.count(), 0);
    EXPECT_EQ(negative.count(), 0);
    EXPECT_STREQ(static_cast<char *>(*empty), "0");
}

} // namespace
