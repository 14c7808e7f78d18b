/*
 * Tests the registry helpers against HKLM, with paths relative to SOFTWARE\Kelm\Vuvo Kelm Server
 * unless a product is named. The helpers covered are integer reads that take exactly four bytes of
 * any type, MiB settings scaled to bytes with an Application event and a default on bad input, and
 * string reads that expand %VAR% into a caller's buffer. Also covered are string set and delete,
 * whole-tree key copy and delete, and CVh_cfg writing its defaults back. Values are planted with
 * setRaw and read back with raw, both plain Win32 calls, so no helper under test checks its own
 * output.
 */
#include "vh_cfg.h"
#include "vh_msg.h"
#include "vhreg.h"
#include "vhsettings.h"

#include "qktest.h"
#include "qktestreg.h"

#include "qkwin/eventlog.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class Settings : public qk::test::RootFixture {
  protected:
    // Full HKLM path of the ServerMain settings; VhReadMiB's warning names the same path.
    static constexpr const char *kServerMain = "SOFTWARE\\Kelm\\Vuvo Kelm Server\\ServerMain";

    static void setRaw(const char *path, const char *name, DWORD type, const std::string &bytes) {
        qk::test::regSet(HKEY_LOCAL_MACHINE, path, name, type, bytes.data(),
                         static_cast<DWORD>(bytes.size()));
    }
    static std::string raw(const char *path, const char *name, DWORD *type = nullptr) {
        HKEY key;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return "<no key>";
        char data[8192];
        DWORD size = sizeof data, t = 0;
        LONG err = RegQueryValueExA(key, name, nullptr, &t, reinterpret_cast<BYTE *>(data), &size);
        RegCloseKey(key);
        if (type)
            *type = t;
        return err == ERROR_SUCCESS ? std::string(data, size) : "<none>";
    }
    // The four host-order bytes a REG_DWORD holds, so a result can be compared byte for byte with
    // raw.
    static std::string dword(DWORD v) { return std::string(reinterpret_cast<const char *>(&v), 4); }
};

// The value type is ignored and only the length counts. Exactly four bytes are read as a
// little-endian int, so "\x01\x02\0\0" gives 0x0201 = 513. Two, five or eight bytes return 0.
TEST_F(Settings, IntegersFollowTheFourByteRule) {
    struct Case {
        DWORD type;
        std::string bytes;
        int read; // 1: read, with value
        int value;
    } cases[] = {
        {REG_DWORD, dword(7700), 1, 7700},
        {REG_DWORD, dword(static_cast<DWORD>(-7700)), 1, -7700},
        {REG_BINARY, std::string("\x01\x02\0\0", 4), 1, 0x0201},
        {REG_SZ, std::string("abc", 4), 1, 0x00636261}, // any 4 bytes read as a number
        {REG_SZ, std::string("7688", 5), 0, 0},
        {REG_BINARY, std::string("\x01\x02", 2), 0, 0},
        {REG_BINARY, std::string(8, '\x01'), 0, 0},
    };
    for (const Case &c : cases) {
        setRaw("SOFTWARE\\Kelm\\Vuvo Kelm Server\\T", "V", c.type, c.bytes);
        // A sentinel, so a success that never wrote the value would show.
        int value = -1;
        EXPECT_EQ(RegIntGet("T", "V", &value), c.read) << c.bytes.size();
        if (c.read) {
            EXPECT_EQ(value, c.value);
        }
    }
    int value = 0;
    EXPECT_EQ(RegIntGet("T", "Missing", &value), 0);
    // Other Product has no T\V, so the named product really changes the path.
    EXPECT_EQ(RegIntGetEx("Other Product", "T", "V", &value), 0);
    // The missing keys Deep and Er are created on the way.
    EXPECT_EQ(RegIntSetEx("Other Product", "Deep\\Er", "N", -5), 1);
    EXPECT_EQ(raw("SOFTWARE\\Kelm\\Other Product\\Deep\\Er", "N"), dword(static_cast<DWORD>(-5)));
    // With no product and no subkey, the value lands directly under SOFTWARE\Kelm.
    EXPECT_EQ(RegIntSetEx(nullptr, nullptr, "Top", 9), 1);
    EXPECT_EQ(raw("SOFTWARE\\Kelm", "Top"), dword(9));
}

// The DWORD is taken as unsigned and shifted by 20, so 3 gives 3145728 bytes. 0 or a non-DWORD
// gives the default 7, that is 7340032, and logs one warning.
TEST_F(Settings, MiBAreReadAsUnsignedDwordsIntoBytes) {
    struct Case {
        DWORD type;
        std::string bytes;
        long long expected;
        std::string warning; // "" for none
    } cases[] = {
        {REG_DWORD, dword(3), 3LL << 20, ""},
        // The largest DWORD is no negative number: 4 PiB, far from overflowing the bytes' type.
        {REG_DWORD, dword(4294967295u), 4294967295LL << 20, ""},
        {REG_DWORD, dword(2147483648u), 2147483648LL << 20, ""},
        {REG_DWORD, dword(0), 7LL << 20, "REG_DWORD 0, not a number of MiB of at least 1: 7 is used"},
        {REG_SZ, std::string("5", 2), 7LL << 20, "REG_SZ \"5\", not a DWORD: 7 is used"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        setRaw(kServerMain, "SizeMB", c.type, c.bytes);
        // Counting before and after proves that exactly one event, or none, comes from this read.
        size_t before = qk::readEventLog("Application").size();
        EXPECT_EQ(VhReadMiB(kVhCategoryServerMain, "ServerMain", "SizeMB", 7), c.expected);
        std::vector<qk::EventRecord> events = qk::readEventLog("Application");
        ASSERT_EQ(events.size(), before + (c.warning.empty() ? 0 : 1));
        if (!c.warning.empty()) {
            EXPECT_EQ(events.back().strings.at(0),
                      "Setting HKLM\\SOFTWARE\\Kelm\\Vuvo Kelm Server\\ServerMain\\SizeMB is " + c.warning);
        }
    }
}

// Both REG_SZ and REG_EXPAND_SZ expand %VH_TEST_FOLDER%. The result "/data/vh/tmp" has 12
// characters, so a size of 12 fails and 13 fits. A DWORD is printed as signed, and binary bytes
// are copied as text.
TEST_F(Settings, StringsReadAsText) {
    ::setenv("VH_TEST_FOLDER", "/data/vh", 1);
    const char *key = "SOFTWARE\\Kelm\\Vuvo Kelm Server\\VHQuorvel";
    setRaw(key, "Plain", REG_SZ, std::string("%VH_TEST_FOLDER%/tmp", 21));
    setRaw(key, "Expand", REG_EXPAND_SZ, std::string("%VH_TEST_FOLDER%/tmp", 21));
    setRaw(key, "Number", REG_DWORD, dword(static_cast<DWORD>(-12)));
    setRaw(key, "Bytes", REG_BINARY, "raw");
    // 1024 characters fail even with a 2048-byte buffer while 1023 pass, so the value itself is
    // capped at 1024 bytes with its NUL.
    setRaw(key, "Long", REG_SZ, std::string(1024, 'L') + '\0');
    setRaw(key, "Longest", REG_SZ, std::string(1023, 'L') + '\0');
    struct Case {
        const char *name;
        int size;
        int result;
        std::string text;
    } cases[] = {
        {"Plain", 64, 1, "/data/vh/tmp"},
        {"Expand", 64, 1, "/data/vh/tmp"},
        {"Number", 64, 1, "-12"},
        {"Bytes", 64, 1, "raw"},
        {"Missing", 64, 0, ""},
        {"Expand", 12, 0, ""},
        {"Expand", 13, 1, "/data/vh/tmp"},
        {"Long", 2048, 0, ""},
        {"Longest", 2048, 1, std::string(1023, 'L')},
    };
    for (const Case &c : cases) {
        char buffer[2048] = "";
        EXPECT_EQ(RegStringGet("VHQuorvel", c.name, buffer, c.size), c.result) << c.name << " " << c.size;
        if (c.result) {
            EXPECT_EQ(std::string(buffer), c.text) << c.name;
        }
    }
    ::unsetenv("VH_TEST_FOLDER");
}

TEST_F(Settings, StringsAreSetAndValuesAndKeysDeleted) {
    // The value is stored as REG_SZ with its NUL: 13 characters, 14 bytes.
    ASSERT_EQ(RegStringSet("VHQuorvel", "TempDir", "/var/tmp/qkvh"), 1);
    DWORD type = 0;
    EXPECT_EQ(raw("SOFTWARE\\Kelm\\Vuvo Kelm Server\\VHQuorvel", "TempDir", &type),
              std::string("/var/tmp/qkvh", 14));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // A null value deletes the value, not the key.
    EXPECT_EQ(RegStringSet("VHQuorvel", "TempDir", nullptr), 1);
    EXPECT_EQ(raw("SOFTWARE\\Kelm\\Vuvo Kelm Server\\VHQuorvel", "TempDir"), "<none>");
    // No name: the key that ends the path goes.
    EXPECT_EQ(
        RegStringSetExEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kelm\\Vuvo Kelm Server\\VHQuorvel", nullptr, nullptr),
        1);
    EXPECT_EQ(raw("SOFTWARE\\Kelm\\Vuvo Kelm Server\\VHQuorvel", "x"), "<no key>");
    // The key is already gone, so a second delete reports 0.
    EXPECT_EQ(
        RegStringSetExEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kelm\\Vuvo Kelm Server\\VHQuorvel", nullptr, nullptr),
        0);
}

// Copies across hives, subkeys four levels deep, an empty string value and a 5000-byte binary
// value read back whole.
TEST_F(Settings, KeysAreCopiedAndDeletedWithTheirWholeTree) {
    const std::string big(5000, 'B'); // beyond the 2048 bytes a value was once copied with
    setRaw("SOFTWARE\\Src", "Top", REG_SZ, std::string("top", 4));
    setRaw("SOFTWARE\\Src\\A\\B\\C\\D", "Deep", REG_DWORD, dword(4));
    setRaw("SOFTWARE\\Src\\A\\B", "Big", REG_BINARY, big);
    setRaw("SOFTWARE\\Src\\E", "Empty", REG_SZ, std::string(1, '\0'));
    ASSERT_EQ(RegCopyKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Src", HKEY_CURRENT_USER, "Software\\Copy"), 1);
    HKEY copy;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Copy\\A\\B", 0, KEY_READ, &copy), ERROR_SUCCESS);
    // A buffer larger than the 5000-byte value, so a truncated copy would show as a shorter size.
    std::string data(6000, '\0');
    DWORD size = static_cast<DWORD>(data.size()), type = 0;
    ASSERT_EQ(RegQueryValueExA(copy, "Big", nullptr, &type, reinterpret_cast<BYTE *>(data.data()), &size),
              ERROR_SUCCESS);
    RegCloseKey(copy);
    EXPECT_EQ(data.substr(0, size), big);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    HKEY deep;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Copy\\A\\B\\C\\D", 0, KEY_READ, &deep),
              ERROR_SUCCESS);
    RegCloseKey(deep);
    // A missing source copies nothing and reports 0.
    EXPECT_EQ(RegCopyKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing", HKEY_CURRENT_USER, "Software\\X"), 0);

    // Deletes the whole tree, subkeys included, and then reports 0 once it is gone.
    ASSERT_EQ(RegDelKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Src"), 1);
    EXPECT_EQ(raw("SOFTWARE\\Src", "Top"), "<no key>");
    EXPECT_EQ(RegDelKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Src"), 0);
    EXPECT_EQ(RegDelKey(HKEY_LOCAL_MACHINE, ""), 0) << "never a whole hive";
}

TEST_F(Settings, ConfigurationWritesItsDefaultsBack) {
    {
        CVh_cfg fresh;
        EXPECT_EQ(fresh.getDebugLevel(), 0);
        EXPECT_EQ(fresh.getListeningPort(), 7688);
    }
    EXPECT_EQ(raw(kServerMain, "DebugLevel"), dword(0));
    EXPECT_EQ(raw(kServerMain, "ListeningPort"), dword(7688));
    // A value of the wrong type gives its default but is left as the administrator wrote it (the
    // service refuses such a port at its start).
    setRaw(kServerMain, "ListeningPort", REG_SZ, std::string("7700", 5));
    setRaw(kServerMain, "DebugLevel", REG_DWORD, dword(3));
    // A REG_SZ port gives the default 7688 and stays untouched, while a DWORD level of 3 is read.
    CVh_cfg config;
    EXPECT_EQ(config.getListeningPort(), 7688);
    EXPECT_EQ(config.getDebugLevel(), 3);
    DWORD type = 0;
    EXPECT_EQ(raw(kServerMain, "ListeningPort", &type), std::string("7700", 5));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

    // A negative port is stored and read back unchanged by a new object.
    config.setListeningPort(-7700);
    config.setDebugLevel(1);
    config.SetParametersToRegistry();
    CVh_cfg reread;
    EXPECT_EQ(reread.getListeningPort(), -7700);
    // Copy construction followed by assignment from reread gives level 1, the value reread loaded
    // from the registry.
    CVh_cfg assigned = config;
    assigned = reread;
    EXPECT_EQ(assigned.getDebugLevel(), 1);
}

} // namespace
