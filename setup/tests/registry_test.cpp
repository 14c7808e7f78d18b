// The registry layer and the actions on registry trees.
#include "setuptest.h"

#include "actions.h"
#include "registryaccess.h"

#include "qkwin/filesys.h"
#include "qkwin/heap.h"
#include "qkwin/security.h"

#include <sys/stat.h>

namespace {

using setuptest::json;

// A fixture that opens a session on an empty package and keeps the handle from begin() in h_ for
// the actions under test.
class Registry : public setuptest::SetupFixture {
  protected:
    void SetUp() override {
        setuptest::SetupFixture::SetUp();
        open(json::object());
        h_ = begin();
    }
    // Returns 0xDEAD when the key cannot be opened, and 0 when the value is missing because v
    // starts at 0.
    static DWORD dword(HKEY root, const char *key, const char *name) {
        DWORD v = 0, size = sizeof v;
        HKEY k = nullptr;
        if (RegOpenKeyExA(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS)
            return 0xDEAD;
        RegQueryValueExA(k, name, nullptr, nullptr, reinterpret_cast<BYTE *>(&v), &size);
        RegCloseKey(k);
        return v;
    }
    static std::string text(HKEY root, const char *key, const char *name) {
        char buffer[1024] = "";
        DWORD size = sizeof buffer - 1, type = 0;
        HKEY k = nullptr;
        if (RegOpenKeyExA(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS)
            return "<no key>";
        LONG rc = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE *>(buffer), &size);
        RegCloseKey(k);
        return rc == ERROR_SUCCESS ? std::string(buffer, size ? size - 1 : 0) : "<none>";
    }
    // Builds aces allow entries for KEY_READ, each with its own SID ending in 1000, 1001 and so
    // on. The key is created if needed before its DACL is set.
    static void setDacl(HKEY root, const char *key, qk::DaclKind kind, int aces = 0) {
        std::vector<qk::AceEntry> list;
        for (int i = 0; i < aces; ++i)
            list.push_back(
                {ACCESS_ALLOWED_ACE_TYPE, 0, KEY_READ, "S-1-5-21-1-2-3-" + std::to_string(1000 + i)});
        std::vector<BYTE> sd = qk::makeSecurityDescriptor(kind, list);
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetKeySecurity(k, DACL_SECURITY_INFORMATION, sd.data()), ERROR_SUCCESS);
        RegCloseKey(k);
    }
    // Returns -2 when there is no descriptor, -1 when it has no DACL, 100 for a null DACL, and
    // otherwise the entry count. The descriptor is freed from the process heap.
    static int aceCount(HKEY root, const char *key) {
        PSECURITY_DESCRIPTOR sd = GetKeyDacl(root, key);
        if (!sd)
            return -2;
        BOOL present = FALSE, defaulted = FALSE;
        PACL acl = nullptr;
        GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted);
        int n = !present ? -1 : (acl ? acl->AceCount : 100);
        HeapFree(GetProcessHeap(), 0, sd);
        return n;
    }
    MSIHANDLE h_ = 0;
};

// open takes ROOT\subkey, with the root's exact upper-case name. A root alone, a lower-case or
// unknown root, and a 260-character subkey are all refused with ERROR_INVALID_PARAMETER.
TEST_F(Registry, KeyPathOpensFromAFullPathText) {
    CRegKeyPath key;
    struct Case {
        std::string path;
        bool ok;
    } cases[] = {{"HKEY_LOCAL_MACHINE", false},
                 {"HKEY_LOCAL_MACHINE\\SOFTWARE", true},
                 {"hkey_local_machine\\SOFTWARE", false},
                 {"HKEY_NOWHERE\\SOFTWARE", false},
                 {"HKEY_LOCAL_MACHINE\\" + std::string(260, 'x'), false}};
    CreateRegKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\A");
    CreateRegKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\B");
    for (const Case &c : cases) {
        EXPECT_EQ(key.open(c.path.c_str()), c.ok) << c.path;
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.path;
        }
    }
    ASSERT_TRUE(key.open("HKEY_LOCAL_MACHINE\\SOFTWARE"));
    EXPECT_TRUE(key.setString("Name", "value"));
    BYTE buffer[16];
    DWORD size = sizeof buffer;
    EXPECT_TRUE(key.queryValue("Name", buffer, size));
    // "value" plus its terminator is 6 bytes.
    EXPECT_EQ(size, 6u);
    char name[8];
    // Passing true restarts enumeration at the first subkey and passing false moves to the next
    // one. After A and B nothing is left.
    EXPECT_TRUE(key.enumSubKey(name, sizeof name, true));
    EXPECT_STREQ(name, "A");
    EXPECT_TRUE(key.enumSubKey(name, sizeof name, false));
    EXPECT_STREQ(name, "B");
    EXPECT_FALSE(key.enumSubKey(name, sizeof name, false));
    // A buffer size of 261 is refused with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(key.enumSubKey(name, 261, true));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    HKEY root = nullptr;
    // Each of the other four root names also resolves.
    for (const char *n : {"HKEY_USERS", "HKEY_CURRENT_CONFIG", "HKEY_PERFORMANCE_DATA", "HKEY_DYN_DATA"})
        EXPECT_TRUE(CRegKeyPath::RootFromName(n, root)) << n;
    // None of these calls may have shown a message box.
    EXPECT_TRUE(boxes().empty());
}

TEST_F(Registry, DeletionPrunesEmptiedAncestorsUpToSoftware) {
    CreateRegKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pellmar Software\\Quorvel\\Old\\Deep");
    CreateRegKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Keep");
    // Deleting Old also takes Deep, and then prunes Quorvel and Pellmar Software once they are
    // left empty. SOFTWARE stays.
    DeleteRegKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pellmar Software\\Quorvel\\Old");
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pellmar Software"));
    EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE"));

    // A value that is the key's last entry takes the key and its empty parents.
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pellmar Software\\Quorvel", "Path", "/opt");
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pellmar Software", "Keep", "1");
    // Quorvel held only Path, so it goes. Pellmar Software stays because it still holds Keep.
    DeleteRegKeyValueEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pellmar Software\\Quorvel", "Path");
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pellmar Software\\Quorvel"));
    EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pellmar Software"));
    // Deleting from a missing key is expected to end without a message box.
    DeleteRegKeyValueEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing", "Path");
    EXPECT_TRUE(boxes().empty());
}

TEST_F(Registry, ReadsReportOnlyRealFailuresInABox) {
    char buffer[8];
    DWORD type = 0;
    // A missing key gives ERROR_BADKEY and a missing value gives ERROR_FILE_NOT_FOUND, and neither
    // is shown in a box.
    EXPECT_EQ(GetRegKeyValueEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing", "X", type,
                               reinterpret_cast<BYTE *>(buffer), sizeof buffer),
              ERROR_BADKEY);
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Q", "Long", "longer than eight");
    EXPECT_EQ(GetRegKeyValueEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Q", "X", type, reinterpret_cast<BYTE *>(buffer),
                               sizeof buffer),
              ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(boxes().empty());
    // "longer than eight" needs 18 bytes with its terminator, more than the 8-byte buffer. So the
    // read fails with ERROR_MORE_DATA, and this is the one failure shown in a box.
    EXPECT_EQ(GetRegKeyValueEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Q", "Long", type,
                               reinterpret_cast<BYTE *>(buffer), sizeof buffer),
              ERROR_MORE_DATA);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(
        boxes()[0].rfind("Registering Error: When GetRegKeyValueEx for SOFTWARE\\Q, this error occurs: ", 0),
        0u);

    // A REG_EXPAND_SZ value comes back with %SystemRoot% replaced from the environment. The
    // variable is removed again afterwards.
    setenv("SystemRoot", "/srv/windows", 1);
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Q", "Expand", "%SystemRoot%\\system32", REG_EXPAND_SZ);
    char out[260];
    EXPECT_EQ(GetRegStringValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Q", "Expand", out, sizeof out), ERROR_SUCCESS);
    EXPECT_STREQ(out, "/srv/windows\\system32");
    unsetenv("SystemRoot");
}

TEST_F(Registry, FixRegistryCopiesRightsOntoKeysWithAtMostOneAce) {
    // SOFTWARE gets three entries. The keys below it get one, zero, a null DACL, two, one under
    // Two, or no DACL at all.
    setDacl(HKEY_LOCAL_MACHINE, "SOFTWARE", qk::DaclKind::List, 3);
    const char *base = "SOFTWARE\\Pellmar Software";
    setDacl(HKEY_LOCAL_MACHINE, base, qk::DaclKind::List, 1);
    setDacl(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pellmar Software\\None", qk::DaclKind::List, 0);
    setDacl(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pellmar Software\\Null", qk::DaclKind::Null);
    setDacl(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pellmar Software\\Two", qk::DaclKind::List, 2);
    setDacl(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pellmar Software\\Two\\Below", qk::DaclKind::List, 1);
    setDacl(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pellmar Software\\Absent", qk::DaclKind::Absent);
    // The XML line's key holds passwords and keeps its one entry.
    const char *secret =
        "SOFTWARE\\Quorvel Zadivurav\\2.0\\Quorvel Solutions for KelM\\Kelm TLX\\Administrative "
        "Options";
    setDacl(HKEY_LOCAL_MACHINE, secret, qk::DaclKind::List, 1);
    setDacl(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quorvel Zadivurav\\2.0", qk::DaclKind::List, 1);

    // Keys with at most one entry, or with a null DACL, end with three entries, the count on
    // SOFTWARE. Below ends with three, not its parent Two's two. Two keeps its two, and Absent
    // stays without a DACL.
    EXPECT_EQ(setup::FixRegistry(h_), 0u);
    EXPECT_EQ(aceCount(HKEY_LOCAL_MACHINE, base), 3);
    EXPECT_EQ(aceCount(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pellmar Software\\None"), 3);
    EXPECT_EQ(aceCount(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pellmar Software\\Null"), 3);
    EXPECT_EQ(aceCount(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pellmar Software\\Two"), 2);
    EXPECT_EQ(aceCount(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pellmar Software\\Two\\Below"), 3);
    EXPECT_EQ(aceCount(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pellmar Software\\Absent"), -1);
    EXPECT_EQ(aceCount(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quorvel Zadivurav\\2.0"), 3);
    // The secret key keeps its single entry even though its parent 2.0 now has three.
    EXPECT_EQ(aceCount(HKEY_LOCAL_MACHINE, secret), 1);
}

TEST_F(Registry, BackupAndRestoreKeepEveryLevelAndValue) {
    const char *base = "SOFTWARE\\Pellmar Software\\Quorvel Reports";
    // The values cover a two-line default value, a backtick, a 700-character string with a value
    // after it, a nested key, an all-ones dword and raw bytes.
    setString(HKEY_LOCAL_MACHINE, base, nullptr, "first line\nsecond line");
    setString(HKEY_LOCAL_MACHINE, base, "Path", "/opt/quorvel");
    setString(HKEY_LOCAL_MACHINE, base, "Tick", "a`b");
    setString(HKEY_LOCAL_MACHINE, base, "Long", std::string(700, 'L'));
    setString(HKEY_LOCAL_MACHINE, base, "After", "kept");
    setString(HKEY_LOCAL_MACHINE, std::string(base) + "\\Designer\\Deep", "Level", "3");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, base, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    DWORD all = 0xFFFFFFFF;
    RegSetValueExA(key, "All", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&all), 4);
    const BYTE bytes[] = {1, 0, 0xFF};
    RegSetValueExA(key, "Bytes", 0, REG_BINARY, bytes, sizeof bytes);
    RegCloseKey(key);

    // The backup goes to RegVQK8.INI in the temp directory with owner-only read and write. Each
    // key is a bracketed section, and each value is a name=value line ending in CRLF, with dwords
    // in decimal and binary data as hex(3) bytes.
    EXPECT_EQ(setup::BackupVQKRegistry(h_), 0u);
    std::string file = temp_ + "RegVQK8.INI";
    struct stat st;
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string saved = read(file);
    EXPECT_NE(saved.find("Path=/opt/quorvel\r\n"), std::string::npos);
    EXPECT_NE(saved.find("All=dword:4294967295\r\n"), std::string::npos);
    EXPECT_NE(saved.find("Bytes=hex(3):01,00,ff\r\n"), std::string::npos);
    EXPECT_NE(saved.find("[SOFTWARE\\Pellmar Software\\Quorvel Reports\\Designer\\Deep]\r\nLevel=3\r\n"),
              std::string::npos);
    EXPECT_EQ(info().back(), "Quorvel Reports registry entries are in " + file);

    // The tree is deleted so that the restore has to recreate every level.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pellmar Software");
    // Lines written by hand: a dword of -1, and a key outside the tree.
    write(file, read(file) + "[SOFTWARE\\Pellmar Software\\Quorvel Reports\\Hand]\r\nMinus=dword:-1\r\n"
                             "[SOFTWARE\\Microsoft\\Windows]\r\nRun=evil\r\n");
    // Restore rebuilds every key and value and reads dword:-1 as 0xFFFFFFFF. It skips the section
    // outside the backed-up tree and deletes the file afterwards.
    EXPECT_EQ(setup::RestoreVQKRegistry(h_), 0u);
    EXPECT_EQ(text(HKEY_LOCAL_MACHINE, base, nullptr), "first line\nsecond line");
    EXPECT_EQ(text(HKEY_LOCAL_MACHINE, base, "Tick"), "a`b");
    EXPECT_EQ(text(HKEY_LOCAL_MACHINE, base, "Long"), std::string(700, 'L'));
    EXPECT_EQ(text(HKEY_LOCAL_MACHINE, base, "After"), "kept");
    EXPECT_EQ(
        text(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pellmar Software\\Quorvel Reports\\Designer\\Deep", "Level"),
        "3");
    EXPECT_EQ(dword(HKEY_LOCAL_MACHINE, base, "All"), 0xFFFFFFFFu);
    EXPECT_EQ(dword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pellmar Software\\Quorvel Reports\\Hand", "Minus"),
              0xFFFFFFFFu);
    // The binary value is read back through text(), which drops its last byte.
    EXPECT_EQ(text(HKEY_LOCAL_MACHINE, base, "Bytes"), std::string("\x01\x00", 2));
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows"));
    EXPECT_EQ(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES);
}

} // namespace
