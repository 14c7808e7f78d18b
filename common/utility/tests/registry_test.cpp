/*
 * Tests the registry wrapper: reading each value type as text, expanding environment variables,
 * creating keys on write, parsing unsigned numbers, falling back from the current company key to
 * older keys, and reading another machine. The fixture's helpers write values with a chosen type
 * through the test registry support and read back the stored type, so a test can check both what
 * the wrapper returns and what it wrote. connect makes a folder for each machine under the
 * fixture's root before connecting to it, and the handle it returns is used like any root key.
 */
#include "registry.h"

#include "qktest.h"
#include "qktestreg.h"
#include "qkwin/registry.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

class RegistryTest : public qk::test::RootFixture {
  protected:
    static void put(HKEY root, const char *path, const char *name, DWORD type, const void *data, DWORD size) {
        qk::test::regSet(root, path, name, type, data, size);
    }
    static void putText(HKEY root, const char *path, const char *name, const std::string &text,
                        DWORD type = REG_SZ) {
        // The size counts the terminating null, so a 5-character text is stored as 6 bytes.
        put(root, path, name, type, text.c_str(), static_cast<DWORD>(text.size() + 1));
    }
    static void putDword(HKEY root, const char *path, const char *name, DWORD value) {
        put(root, path, name, REG_DWORD, &value, sizeof value);
    }
    // The stored type of a value, 0 when missing.
    static DWORD typeOf(HKEY root, const char *path, const char *name) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != 0)
            return 0;
        DWORD type = 0;
        LONG error = RegQueryValueExA(key, name, nullptr, &type, nullptr, nullptr);
        RegCloseKey(key);
        return error == 0 ? type : 0;
    }
    // A mkdir that fails because the folder already exists is ignored, so connect can be called
    // again for the same machine.
    HKEY connect(const char *machine) {
        ::mkdir(path("machines").c_str(), 0700);
        ::mkdir(path(std::string("machines/") + machine).c_str(), 0700);
        HKEY remote = nullptr;
        EXPECT_EQ(RegConnectRegistryA((std::string("\\\\") + machine).c_str(), HKEY_LOCAL_MACHINE, &remote),
                  0);
        return remote;
    }
};

TEST_F(RegistryTest, ReadsEachTypeAsText) {
    const char *k = "Software\\Test\\Values";
    ::setenv("QKU4_HOME", "/home/qk", 1);
    // 0xFFFFFFFF must read back as its unsigned decimal text, not as -1.
    putDword(HKEY_LOCAL_MACHINE, k, "Ones", 0xFFFFFFFF);
    putText(HKEY_LOCAL_MACHINE, k, "Text", "plain %QKU4_HOME%");
    putText(HKEY_LOCAL_MACHINE, k, "Expand", "%QKU4_HOME%\\bin", REG_EXPAND_SZ);
    std::string longText(20000, 'x');
    // The marker ends at offset 16310, well past a path-sized buffer, and the expected text is the
    // whole 20000 characters.
    longText.replace(16290, 20, "the end of the long!");
    putText(HKEY_LOCAL_MACHINE, k, "Long", longText);
    putText(HKEY_LOCAL_MACHINE, k, "LongExpand", std::string(17000, 'y'), REG_EXPAND_SZ);
    put(HKEY_LOCAL_MACHINE, k, "Binary", REG_BINARY, "ab", 2);

    struct Case {
        const char *key, *name, *text;
        DWORD type;
    } cases[] = {
        {k, "Ones", "4294967295", REG_DWORD},
        {k, "Text", "plain %QKU4_HOME%", REG_SZ},
        {k, "Expand", "/home/qk\\bin", REG_EXPAND_SZ},
        {k, "Long", longText.c_str(), REG_SZ},
        {k, "LongExpand", "", REG_EXPAND_SZ}, // a long value is taken only as plain text
        {k, "Binary", "", REG_BINARY},
        {k, "Missing", "", 0},
        {"Software\\Test\\Nowhere", "Text", "", 0},
    };
    for (const Case &c : cases) {
        // Each row opens a fresh wrapper with an empty parent, so the key path is used as it
        // stands.
        Registry reg(c.key, "", HKEY_LOCAL_MACHINE);
        EXPECT_STREQ(reg.getString(c.name).c_str(), c.text) << c.name;
        // The seed 12345 shows that hasValue writes the type on every call, 0 for the missing
        // rows.
        DWORD type = 12345;
        // hasValue is true only for rows with text, yet the long expandable and binary rows still
        // report their stored type.
        EXPECT_EQ(reg.hasValue(c.name, type), *c.text != '\0') << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
    ::unsetenv("QKU4_HOME");
}

TEST_F(RegistryTest, AnExpansionLongerThanAPathIsReturnedWhole) {
    std::string value(300, 'v');
    ::setenv("QKU4_LONG", value.c_str(), 1);
    // Expanding %QKU4_LONG% gives 302 characters, longer than a path buffer, and all of them must
    // come back.
    putText(HKEY_LOCAL_MACHINE, "Software\\Test", "Expand", "%QKU4_LONG%/x", REG_EXPAND_SZ);
    EXPECT_EQ(std::string(Registry("Test", "Software\\", HKEY_LOCAL_MACHINE).getString("Expand").c_str()),
              value + "/x");
    ::unsetenv("QKU4_LONG");
}

TEST_F(RegistryTest, WritesCreateTheKeyWithTheirType) {
    // The key is appended to the parent, which already ends in a backslash, as getSubKey shows.
    Registry reg("New\\Key", "Software\\Test\\", HKEY_CURRENT_USER);
    EXPECT_STREQ(reg.getSubKey().c_str(), "Software\\Test\\New\\Key");
    ASSERT_TRUE(reg.setString("Name", "value"));
    // 0xFFFFFFFE reads back as 4294967294, and typeOf confirms it was stored as REG_DWORD, not as
    // text.
    ASSERT_TRUE(reg.setDword("Count", 0xFFFFFFFE));
    EXPECT_STREQ(reg.getString("Name").c_str(), "value");
    EXPECT_STREQ(reg.getString("Count").c_str(), "4294967294");
    EXPECT_EQ(typeOf(HKEY_CURRENT_USER, "Software\\Test\\New\\Key", "Name"), DWORD(REG_SZ));
    EXPECT_EQ(typeOf(HKEY_CURRENT_USER, "Software\\Test\\New\\Key", "Count"), DWORD(REG_DWORD));

    // A handle that names no open key makes both writes fail and the read return empty text.
    Registry bad("Key", "", reinterpret_cast<HKEY>(uintptr_t(0x1234)));
    EXPECT_FALSE(bad.setString("Name", "value"));
    EXPECT_FALSE(bad.setDword("Count", 1));
    EXPECT_TRUE(bad.getString("Name").isEmpty());
}

// parseUnsigned accepts only digits of the given radix, with no sign or space, and rejects
// anything above 0xFFFFFFFF; "8" fails in radix 8 because 8 is not an octal digit.
TEST(RegistryParse, ParseUnsigned) {
    struct Case {
        const char *text;
        int radix;
        bool ok;
        DWORD value;
    } cases[] = {
        {"0", 10, true, 0},           {"4294967295", 10, true, 0xFFFFFFFF},
        {"4294967296", 10, false, 0}, {"", 10, false, 0},
        {"12x", 10, false, 0},        {"-1", 10, false, 0},
        {" 1", 10, false, 0},         {"+1", 10, false, 0},
        {"ff", 16, true, 255},        {"FF", 16, true, 255},
        {"8", 8, false, 0},           {"101", 2, true, 5},
    };
    for (const Case &c : cases) {
        // The value is checked only on success, so what a failed parse leaves in n is not pinned
        // down.
        DWORD n = 77;
        EXPECT_EQ(Registry::parseUnsigned(c.text, n, c.radix), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(n, c.value) << c.text;
        }
    }
}

TEST_F(RegistryTest, CompanyKeyFallsBackToTheOlderKeysAndCopiesTheValue) {
    // The current key is where reads look first and where found values are copied; the older keys
    // below are searched only when a value is missing there.
    const char *current = "Software\\Quorvel Zadivurav\\8.5\\Prod\\Sub";
    ::setenv("QKU4_HOME", "/home/qk", 1);
    // "Number" is in both older keys; the expected 42 shows the versioned older key is searched
    // before the unversioned one.
    putDword(HKEY_LOCAL_MACHINE, "Software\\Pellmar Software\\8.0\\Prod\\Sub", "Number", 42);
    putText(HKEY_LOCAL_MACHINE, "Software\\Pellmar Software\\Prod\\Sub", "Number", "older still");
    putText(HKEY_LOCAL_MACHINE, "Software\\Pellmar Software\\Prod\\Sub", "Text", "from the oldest");
    putText(HKEY_LOCAL_MACHINE, "Software\\Pellmar Software\\8.0\\Prod\\Sub", "Path", "%QKU4_HOME%",
            REG_EXPAND_SZ);

    CompanyRegistry company("Prod");
    company.appendSubKey("Sub");
    EXPECT_STREQ(company.getSubKey().c_str(), current);
    // The product key leaves out the company and version parts, giving only the product and the
    // appended sub key.
    EXPECT_STREQ(company.getProductKey().c_str(), "Prod\\Sub");

    // The value found in an older key is copied into the current key with its own type, so
    // "Number" is stored there as REG_DWORD.
    EXPECT_STREQ(company.readWithFallback("Number").c_str(), "42");
    EXPECT_EQ(typeOf(HKEY_LOCAL_MACHINE, current, "Number"), DWORD(REG_DWORD));
    EXPECT_STREQ(company.readWithFallback("Text").c_str(), "from the oldest");
    EXPECT_EQ(typeOf(HKEY_LOCAL_MACHINE, current, "Text"), DWORD(REG_SZ));
    // An expandable value is returned expanded and not copied.
    EXPECT_STREQ(company.readWithFallback("Path").c_str(), "/home/qk");
    EXPECT_EQ(typeOf(HKEY_LOCAL_MACHINE, current, "Path"), 0u);
    // Found nowhere: empty, and nothing written.
    EXPECT_TRUE(company.readWithFallback("Missing").isEmpty());
    EXPECT_EQ(typeOf(HKEY_LOCAL_MACHINE, current, "Missing"), 0u);

    // The copies are read from the current key from now on.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Pellmar Software\\8.0\\Prod\\Sub");
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Pellmar Software\\Prod\\Sub");
    // With both older keys deleted, these reads succeed only from the copies, and a wrapper built
    // from "Prod\\Sub" reaches the same key as appendSubKey did.
    EXPECT_STREQ(CompanyRegistry("Prod\\Sub").readWithFallback("Number").c_str(), "42");
    EXPECT_STREQ(CompanyRegistry("Prod\\Sub").readWithFallback("Text").c_str(), "from the oldest");
    ::unsetenv("QKU4_HOME");
}

TEST_F(RegistryTest, ConnectRemoteReadsAndWritesTheOtherMachine) {
    HKEY peer = connect("peer");
    ASSERT_NE(peer, nullptr);
    putText(peer, "Software\\Test", "Where", "peer");
    putText(HKEY_LOCAL_MACHINE, "Software\\Test", "Where", "local");

    // All three spellings of the machine name reduce to "peer".
    for (const char *name : {"peer", "\\\\peer", "\\peer"}) {
        Registry reg("Software\\Test", "", HKEY_CURRENT_USER); // the remote root is always HKLM
        reg.connectRemote(name);
        EXPECT_STREQ(reg.getMachineName().c_str(), "peer") << name;
        EXPECT_TRUE(reg.isRemote());
        EXPECT_STREQ(reg.getString("Where").c_str(), "peer") << name;
    }

    Registry unreachable("Software\\Test", "", HKEY_LOCAL_MACHINE);
    // A failed connection keeps the name but leaves the wrapper reading the local registry, so
    // "local" comes back.
    unreachable.connectRemote("\\\\nowhere");
    EXPECT_STREQ(unreachable.getMachineName().c_str(), "nowhere");
    EXPECT_FALSE(unreachable.isRemote());
    EXPECT_STREQ(unreachable.getString("Where").c_str(), "local");
    RegCloseKey(peer);
}

TEST_F(RegistryTest, RemoteCompanyKeyFallsBackOnTheSameMachineOnly) {
    HKEY peer = connect("peer");
    ASSERT_NE(peer, nullptr);
    putText(HKEY_LOCAL_MACHINE, "Software\\Pellmar Software\\8.0\\Prod", "LocalOnly", "local");
    putText(peer, "Software\\Pellmar Software\\Prod", "PeerOnly", "peer");

    // Fallback stays on the connected machine: the local older value is not found, and the peer's
    // older value is copied into the peer's current key only.
    CompanyRegistry company("Prod");
    company.connectRemote("peer");
    EXPECT_TRUE(company.readWithFallback("LocalOnly").isEmpty());
    EXPECT_STREQ(company.readWithFallback("PeerOnly").c_str(), "peer");
    EXPECT_EQ(typeOf(peer, "Software\\Quorvel Zadivurav\\8.5\\Prod", "PeerOnly"), DWORD(REG_SZ));
    EXPECT_EQ(typeOf(HKEY_LOCAL_MACHINE, "Software\\Quorvel Zadivurav\\8.5\\Prod", "PeerOnly"), 0u);
    RegCloseKey(peer);
}

} // namespace
