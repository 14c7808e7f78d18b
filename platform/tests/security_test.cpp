/*
 * Exercises security descriptors on a registry key below HKEY_LOCAL_MACHINE. The KeySecurity
 * fixture creates or opens one key and reads its DACL back as a count. qk::makeSecurityDescriptor
 * builds the descriptor bytes that RegSetKeySecurity takes. The tests cover round trips of absent,
 * null and listed DACLs, including exact bytes. They also cover refusal of corrupted descriptors,
 * bad SID strings and handles lacking the needed rights, and the default DACL that returns once
 * the key is deleted and created again.
 */
#include "qkwin/registry.h"
#include "qkwin/security.h"

#include "qktest.h"

#include <vector>

namespace {

class KeySecurity : public qk::test::RootFixture {
  protected:
    // Closes any handle still held in key_ before the base fixture's teardown.
    void TearDown() override {
        if (key_)
            RegCloseKey(key_);
        RootFixture::TearDown();
    }
    // Each call overwrites key_ without closing it, so callers close and clear it first. The
    // default rights allow reading the DACL and setting it.
    HKEY key(REGSAM sam = KEY_READ | WRITE_DAC) {
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pellmar Software", 0, nullptr, 0, sam,
                                  nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
        return key_;
    }
    // The key's DACL read back: -1 absent, -2 null, else the number of ACEs.
    int aces(HKEY k) {
        DWORD size = 0;
        // The first call, with no buffer, only reports the size needed.
        EXPECT_EQ(RegGetKeySecurity(k, DACL_SECURITY_INFORMATION, nullptr, &size), ERROR_INSUFFICIENT_BUFFER);
        std::vector<BYTE> sd(size);
        EXPECT_EQ(RegGetKeySecurity(k, DACL_SECURITY_INFORMATION, sd.data(), &size), ERROR_SUCCESS);
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        EXPECT_TRUE(GetSecurityDescriptorDacl(sd.data(), &present, &dacl, &defaulted));
        return !present ? -1 : !dacl ? -2 : dacl->AceCount;
    }
    HKEY key_ = nullptr;
};

TEST_F(KeySecurity, KeysKeepAbsentNullOrListedDacls) {
    HKEY k = key();
    // A newly created key starts with 3 ACEs.
    EXPECT_EQ(aces(k), 3); // the default list
    const std::vector<qk::AceEntry> two{{ACCESS_ALLOWED_ACE_TYPE, 0, KEY_ALL_ACCESS, "S-1-5-32-544"},
                                        {ACCESS_DENIED_ACE_TYPE, 0x2, KEY_WRITE, "S-1-1-0"}};
    struct Case {
        qk::DaclKind kind;
        std::vector<qk::AceEntry> list;
        int expected;
    } cases[] = {{qk::DaclKind::List, {}, 0},
                 {qk::DaclKind::List, {two[0]}, 1},
                 {qk::DaclKind::List, two, 2},
                 {qk::DaclKind::Null, {}, -2},
                 {qk::DaclKind::Absent, {}, -1}};
    for (const Case &c : cases) {
        std::vector<BYTE> sd = qk::makeSecurityDescriptor(c.kind, c.list);
        ASSERT_FALSE(sd.empty());
        EXPECT_EQ(RegSetKeySecurity(k, DACL_SECURITY_INFORMATION, sd.data()), ERROR_SUCCESS);
        EXPECT_EQ(aces(k), c.expected);
    }
    // The bytes come back as they were given.
    std::vector<BYTE> sd = qk::makeSecurityDescriptor(qk::DaclKind::List, two);
    ASSERT_EQ(RegSetKeySecurity(k, DACL_SECURITY_INFORMATION, sd.data()), ERROR_SUCCESS);
    // The buffer is exactly as large as what was written, so the read succeeds only if nothing was
    // added.
    std::vector<BYTE> back(sd.size());
    DWORD size = static_cast<DWORD>(back.size());
    ASSERT_EQ(RegGetKeySecurity(k, DACL_SECURITY_INFORMATION, back.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(back, sd);
}

TEST_F(KeySecurity, RefusesBrokenDescriptorsAndMissingRights) {
    HKEY k = key();
    std::vector<BYTE> sd = qk::makeSecurityDescriptor(qk::DaclKind::List, {{0, 0, KEY_READ, "S-1-5-18"}});
    std::vector<BYTE> broken = sd;
    // These offsets assume the DACL starts right after the 20-byte self-relative header. ACL size
    // is then 2 bytes into the ACL, and the first ACE, 8 bytes in, has its size 2 bytes into the
    // ACE.
    broken[20 + 2] = 200; // the ACL's size now runs past its ACE
    broken[20 + 8 + 2] = 250;
    EXPECT_EQ(RegSetKeySecurity(k, DACL_SECURITY_INFORMATION, broken.data()), ERROR_INVALID_SECURITY_DESCR);
    broken = sd;
    // Byte 3 is the high byte of the little-endian control word, which holds the self-relative
    // flag.
    broken[3] = 0; // not self-relative
    EXPECT_EQ(RegSetKeySecurity(k, DACL_SECURITY_INFORMATION, broken.data()), ERROR_INVALID_SECURITY_DESCR);
    // A SID string that does not parse yields an empty descriptor.
    EXPECT_TRUE(qk::makeSecurityDescriptor(qk::DaclKind::List, {{0, 0, 1, "not a sid"}}).empty());
    RegCloseKey(key_);
    key_ = nullptr;
    HKEY readOnly = key(KEY_READ);
    // Without WRITE_DAC, setting the DACL is refused.
    EXPECT_EQ(RegSetKeySecurity(readOnly, DACL_SECURITY_INFORMATION, sd.data()), ERROR_ACCESS_DENIED);
    DWORD size = 0;
    HKEY queryOnly = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_QUERY_VALUE, &queryOnly), ERROR_SUCCESS);
    // KEY_QUERY_VALUE alone does not allow reading the descriptor, not even its size.
    EXPECT_EQ(RegGetKeySecurity(queryOnly, DACL_SECURITY_INFORMATION, nullptr, &size), ERROR_ACCESS_DENIED);
    RegCloseKey(queryOnly);
}

TEST_F(KeySecurity, ADeletedKeyTakesItsDaclAlong) {
    HKEY k = key();
    std::vector<BYTE> sd = qk::makeSecurityDescriptor(qk::DaclKind::Null);
    ASSERT_EQ(RegSetKeySecurity(k, DACL_SECURITY_INFORMATION, sd.data()), ERROR_SUCCESS);
    RegCloseKey(key_);
    key_ = nullptr;
    // The key handle is closed before the delete. The key() call below then creates the key again.
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pellmar Software"), ERROR_SUCCESS);
    // The recreated key has the default 3 ACEs, not the null DACL set earlier.
    EXPECT_EQ(aces(key()), 3);
}

} // namespace
