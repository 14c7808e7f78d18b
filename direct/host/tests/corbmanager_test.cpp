/*
 * Checks that the settings are read once per ORB lifetime and that only the last release or kill
 * ends the ORB. It also checks that a failed first acquisition counts nothing and that the
 * wide-string conversions keep every unit.
 */
#include "corbmanager.h"
#include "qktest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A manager whose settings reads are counted and whose ORB options a test
// may spoil.
struct Counted {
    int reads = 0;
    OrbOptions options;
    // The options callback returns the current member, so a test can change the options between
    // acquisitions.
    COrbManager manager{[this] { reads++; }, [this] { return options; }};
};

TEST(COrbManager, LastReleaseEndsTheOrb) {
    Counted c;
    ASSERT_EQ(c.manager.acquire(), DS_OK);
    ASSERT_EQ(c.manager.acquire(), DS_OK);
    EXPECT_EQ(c.reads, 1) << "settings read by the first acquisition only";
    EXPECT_FALSE(CORBA::is_nil(c.manager.getOrb()));
    c.manager.release();
    EXPECT_FALSE(CORBA::is_nil(c.manager.getOrb())) << "one use left";
    c.manager.release();
    EXPECT_TRUE(CORBA::is_nil(c.manager.getOrb()));
    c.manager.release(); // at 0: nothing
    EXPECT_EQ(c.manager.getUseCount(), 0);

    // A new ORB after the last one ended, with the settings read again.
    ASSERT_EQ(c.manager.acquire(), DS_OK);
    EXPECT_EQ(c.reads, 2);
    // Stringifying even a nil reference gives an "IOR:" text only from a working ORB.
    CORBA::String_var text = c.manager.getOrb()->object_to_string(CORBA::Object::_nil());
    EXPECT_EQ(std::string(text.in()).rfind("IOR:", 0), 0u) << "a working ORB";
    c.manager.release();
}

TEST(COrbManager, KillDropsEveryUse) {
    Counted c;
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(c.manager.acquire(), DS_OK);
    EXPECT_EQ(c.manager.getUseCount(), 3);
    c.manager.kill();
    EXPECT_EQ(c.manager.getUseCount(), 0);
    EXPECT_TRUE(CORBA::is_nil(c.manager.getOrb()));
    // A release or a kill at a count of 0 leaves everything as it is.
    c.manager.release();
    c.manager.kill();
    EXPECT_EQ(c.manager.getUseCount(), 0);
}

TEST(COrbManager, AFailedFirstAcquisitionCountsNothing) {
    Counted c;
    // An unknown option name makes the ORB fail to start.
    c.options = {{"noSuchOption", "1"}};
    EXPECT_EQ(c.manager.acquire(), DS_ORB_INIT);
    EXPECT_EQ(c.manager.getUseCount(), 0);
    EXPECT_TRUE(CORBA::is_nil(c.manager.getOrb()));
    c.options.clear();
    // The retry reads the settings again because the count had stayed at 0.
    EXPECT_EQ(c.manager.acquire(), DS_OK);
    EXPECT_EQ(c.reads, 2);
    EXPECT_EQ(c.manager.getUseCount(), 1);
    c.manager.release();
}

using OrbCompat = qk::test::RootFixture;

TEST_F(OrbCompat, WideStringsKeepEveryUnit) {
    // A surrogate pair and an unpaired high surrogate must both survive the round trip unit by
    // unit.
    const char16_t text[] = u"a\u00e9\xD83D\xDE00\xD800z";
    CORBA::WString_var w = toCorbaWString(text);
    // Index 3 is the low half of the pair, kept as its own wide character.
    EXPECT_EQ(w.in()[3], 0xDE00u) << "one unit per wide character";
    SWideString back = fromCorbaWString(w.in());
    EXPECT_EQ(std::u16string(back.c_str(), back.length()), std::u16string(text));

    // A 32-bit code point coming from the ORB side is split into a surrogate pair.
    CORBA::WChar wide32[] = {0x1F600, 0x41, 0};
    SWideString split = fromCorbaWString(wide32);
    EXPECT_EQ(std::u16string(split.c_str(), split.length()), u"\xD83D\xDE00"
                                                             u"A");

    CORBA::WString_var empty = toCorbaWString(nullptr);
    EXPECT_EQ(empty.in()[0], 0u);
    SAnsiString ansi;
    // A multibyte text with a non-ASCII byte must come back unchanged after the round trip.
    CORBA::WString_var e = ansiToCorbaWString("caf\xE9");
    ASSERT_TRUE(corbaWStringToAnsi(e.in(), ansi));
    EXPECT_EQ(ansi, "caf\xE9");
}

} // namespace
