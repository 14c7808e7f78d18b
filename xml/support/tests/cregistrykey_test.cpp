/*
 * Tests CRegistryKey on a key under the test root. Typed reads fail, and leave their target
 * unchanged, unless the stored type matches. Writes create values under an open key, and a key
 * that is missing or closed refuses every call.
 */
#include "cregistrykey.h"

#include "cstrbuf.h"
#include "testsupport.h"

#include "qktest.h"

#include <string>

namespace {

using CRegistryKeyTest = qk::test::RootFixture;

const char *kKey = "SOFTWARE\\Quorvel Zadivurav\\2.0\\Quorvel Solutions for KelM\\Kelm TLX";

// Writes a value of any type and byte count, so values CRegistryKey would never write can be
// planted.
void setRaw(const char *name, DWORD type, const void *data, DWORD size) {
    qk::test::regSet(HKEY_LOCAL_MACHINE, kKey, name, type, data, size);
}

TEST_F(CRegistryKeyTest, ReadsOnlyTheRightTypes) {
    std::string longText(2000, 'x');
    std::string limit(1023, 'y');
    setRaw("sz", REG_SZ, "text", 5);
    setRaw("expand", REG_EXPAND_SZ, "%TMP%", 6);
    setRaw("long", REG_SZ, longText.c_str(), 2001);
    setRaw("limit", REG_SZ, limit.c_str(), 1024);
    setRaw("nonul", REG_SZ, "abc", 3);
    DWORD d = 42;
    setRaw("dword", REG_DWORD, &d, 4);
    setRaw("bin", REG_BINARY, "\x01\x02\x03", 3);

    CRegistryKey key(HKEY_LOCAL_MACHINE, kKey);
    ASSERT_TRUE(key.isOpen());
    CStrBuf s("unchanged");
    struct {
        const char *name;
        int result;
        const char *text;
    } strings[] = {
        {"sz", 1, "text"},         {"expand", 0, "unchanged"},  {"long", 0, "unchanged"},
        {"dword", 0, "unchanged"}, {"missing", 0, "unchanged"}, {"nonul", 1, "abc"},
    };
    // Only REG_SZ reads: REG_EXPAND_SZ, REG_DWORD, a missing value and a 2000-character text all
    // fail, while a REG_SZ stored without its NUL is still read whole.
    for (const auto &c : strings) {
        s.assign("unchanged");
        EXPECT_EQ(key.readString(c.name, s), c.result) << c.name;
        EXPECT_STREQ(s.getText(), c.text) << c.name;
    }
    // 1023 characters plus the NUL, 1024 bytes in all, is the longest text read.
    EXPECT_EQ(key.readString("limit", s), 1);
    EXPECT_EQ(s.length(), 1023);

    DWORD value = 0;
    EXPECT_EQ(key.readDword("dword", &value), 1);
    EXPECT_EQ(value, 42u);
    EXPECT_EQ(key.readDword("sz", &value), 0);
    EXPECT_EQ(key.readDword("bin", &value), 0);

    unsigned char buf[8] = {};
    DWORD size = sizeof buf;
    // size passes the buffer size in and the stored byte count out; a buffer smaller than the
    // value fails.
    EXPECT_EQ(key.readBinary("bin", buf, &size), 1);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(buf[2], 3);
    size = 2;
    EXPECT_EQ(key.readBinary("bin", buf, &size), 0); // does not fit
    size = sizeof buf;
    EXPECT_EQ(key.readBinary("dword", buf, &size), 0);

    EXPECT_EQ(key.writeString("w", "written"), 1);
    EXPECT_EQ(key.writeDword("wd", 7), 1);
    EXPECT_EQ(key.writeBinary("wb", "\xFF", 1), 1);
    EXPECT_EQ(key.readString("w", s), 1);
    EXPECT_STREQ(s.getText(), "written");
    DWORD type = 0, bytes = 0;
    HKEY raw = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &raw), ERROR_SUCCESS);
    ASSERT_EQ(RegQueryValueExA(raw, "w", nullptr, &type, nullptr, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(bytes, 8u); // with its NUL
    RegCloseKey(raw);
    key.close();
    EXPECT_FALSE(key.isOpen());
    EXPECT_EQ(key.readString("w", s), 0);
    // After close, every read and write fails.
    EXPECT_EQ(key.writeDword("wd", 1), 0);
}

TEST_F(CRegistryKeyTest, AMissingKeyIsNotOpenAndNothingIsCreated) {
    CRegistryKey key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nowhere");
    EXPECT_FALSE(key.isOpen());
    CStrBuf s;
    DWORD v = 0;
    EXPECT_EQ(key.readString("x", s), 0);
    EXPECT_EQ(key.readDword("x", &v), 0);
    EXPECT_EQ(key.writeString("x", "y"), 0);
    HKEY h = nullptr;
    // The failed open did not create the key.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nowhere", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
}

} // namespace
