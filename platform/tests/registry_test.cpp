/*
 * Tests the registry API against the store kept under the test root. It covers value round trips
 * and buffer sizes, key names and case, enumeration order, deletion of keys and trees, access
 * masks, stale handles, size limits, where the files live, connections to other machines and
 * concurrent writers. The Registry fixture records every handle its create and open helpers return
 * and closes them all in TearDown, before the root fixture's own teardown. set, setDword and get
 * wrap RegSetValueExA and the two-call RegQueryValueExA, and subKeys and valueNames list a key's
 * children by index until a call fails. ExpandEnvironmentStrings is tested separately, without the
 * fixture.
 */
#include "qkwin/posixfile.h"
#include "qkwin/registry.h"
#include "qkwin/root.h"

#include "qktest.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::string_literals;

constexpr LONG kOk = ERROR_SUCCESS;

class Registry : public qk::test::RootFixture {
  protected:
    void TearDown() override {
        for (HKEY k : opened_)
            RegCloseKey(k);
        RootFixture::TearDown();
    }

    // Creates (or opens) a key below HKLM; closed at the end of the test.
    HKEY create(const std::string &path, REGSAM sam = KEY_ALL_ACCESS) {
        HKEY key = nullptr;
        EXPECT_EQ(
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, sam, nullptr, &key, nullptr),
            kOk)
            << path;
        // Pushed even when the call failed; closing that null handle then just returns
        // ERROR_INVALID_HANDLE.
        opened_.push_back(key);
        return key;
    }
    HKEY open(const std::string &path, REGSAM sam) {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, sam, &key), kOk) << path;
        opened_.push_back(key);
        return key;
    }

    static LONG set(HKEY key, const char *name, DWORD type, const std::string &data) {
        return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE *>(data.data()),
                              static_cast<DWORD>(data.size()));
    }
    // Stores v's four bytes in host order.
    static LONG setDword(HKEY key, const char *name, DWORD v) {
        return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), 4);
    }
    // Reads a value with the size probe first, as the callers do.
    static LONG get(HKEY key, const char *name, DWORD &type, std::string &data) {
        DWORD size = 0;
        LONG err = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
        if (err != kOk)
            return err;
        data.assign(size, '?');
        err = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE *>(data.data()), &size);
        // Cut to the size the second call reports.
        data.resize(size);
        return err;
    }
    static std::vector<std::string> subKeys(HKEY key) {
        std::vector<std::string> out;
        char name[256];
        // Stops at the first index that fails, normally with ERROR_NO_MORE_ITEMS.
        for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == kOk; ++i)
            out.push_back(name);
        return out;
    }
    static std::vector<std::string> valueNames(HKEY key) {
        std::vector<std::string> out;
        char name[256];
        // cch is both input and output, so the loop resets it to the buffer size before each call.
        DWORD cch = sizeof name;
        for (DWORD i = 0; RegEnumValueA(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) == kOk;
             ++i, cch = sizeof name)
            out.push_back(name);
        return out;
    }

  private:
    std::vector<HKEY> opened_;
};

TEST_F(Registry, ValuesOfEveryTypeComeBackExactlyAsStored) {
    // Each case's bytes must come back unchanged: no terminator is added to "Unterminated" or to
    // the empty string, and type 11, which has no named constant here, is kept as raw bytes.
    struct Case {
        const char *name;
        DWORD type;
        std::string data;
    } cases[] = {
        {"String", REG_SZ, "text\0"s},
        {"Unterminated", REG_SZ, "abc"},
        {"Empty", REG_SZ, ""},
        {"", REG_SZ, "the default\0"s},
        {"Expand", REG_EXPAND_SZ, "%HOME%/x\0"s},
        {"Number", REG_DWORD, "\xff\xff\xff\xff"s},
        {"Bytes", REG_BINARY, "\x00\xff\x10\x00"s},
        {"NoBytes", REG_BINARY, ""},
        {"List", REG_MULTI_SZ, "a\0\0b\0\0"s},
        {"Quad", 11, "\x01\x02\x03\x04\x05\x06\x07\x08"s},
        {"Latin", REG_SZ,
         "Gr\xf6\xdf"
         "e\0"s},
    };
    HKEY key = create("SOFTWARE\\Types");
    for (const auto &c : cases)
        ASSERT_EQ(set(key, c.name, c.type, c.data), kOk) << c.name;
    for (const auto &c : cases) {
        DWORD type = 0;
        std::string data;
        ASSERT_EQ(get(key, c.name, type, data), kOk) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(data, c.data) << c.name;
    }
    // The default value answers to NULL as well as to "".
    DWORD type = 0;
    std::string data;
    ASSERT_EQ(get(key, nullptr, type, data), kOk);
    EXPECT_EQ(data, "the default\0"s);
}

TEST_F(Registry, QueryFollowsTheBufferProtocol) {
    HKEY key = create("SOFTWARE\\Proto");
    std::string big(20000, 'x');
    big += '\0';
    ASSERT_EQ(set(key, "Big", REG_SZ, big), kOk);

    // A first read into 16,300 bytes asks for more; the second read gets it all.
    std::vector<BYTE> buf(16300, 'u');
    DWORD size = static_cast<DWORD>(buf.size()), type = 0;
    // The value is 20000 'x' plus a nul, 20001 bytes in all, which is more than 16300. The call
    // fails with ERROR_MORE_DATA but still reports the size and type.
    EXPECT_EQ(RegQueryValueExA(key, "Big", nullptr, &type, buf.data(), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, big.size());
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(buf[0], 'u') << "a short buffer is left alone";
    // Sized to the reported 20001 bytes, the second call succeeds.
    buf.resize(size);
    EXPECT_EQ(RegQueryValueExA(key, "Big", nullptr, &type, buf.data(), &size), kOk);
    EXPECT_EQ(std::string(buf.begin(), buf.end()), big);

    // Size only; data without a size; a reserved pointer; a missing value.
    size = 0;
    // With a null buffer the call only reports the size, and it succeeds.
    EXPECT_EQ(RegQueryValueExA(key, "Big", nullptr, nullptr, nullptr, &size), kOk);
    EXPECT_EQ(size, big.size());
    // Data without a size pointer is ERROR_INVALID_PARAMETER, and so is any non-null reserved
    // pointer.
    EXPECT_EQ(RegQueryValueExA(key, "Big", nullptr, nullptr, buf.data(), nullptr), ERROR_INVALID_PARAMETER);
    DWORD reserved = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Big", &reserved, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExA(key, "Nope", nullptr, &type, buf.data(), &size), ERROR_FILE_NOT_FOUND);
    // A null name means the default value, which this key was never given.
    EXPECT_EQ(RegQueryValueExA(key, nullptr, nullptr, &type, buf.data(), &size), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, MissingKeysAndDwordsOfTheWrongSizeAreNotFound) {
    // Preset to a non-null value to show that a failed open clears the handle.
    HKEY out = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nowhere", 0, KEY_READ, &out),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(out, nullptr);
    HKEY key = create("SOFTWARE\\Dwords");
    // A REG_DWORD of 3 or 8 bytes is stored, but a read into a 4-byte buffer reports it as
    // ERROR_FILE_NOT_FOUND; only the 4-byte value reads.
    ASSERT_EQ(set(key, "Short", REG_DWORD, "\x01\x02\x03"), kOk);
    ASSERT_EQ(set(key, "Long", REG_DWORD, "\x01\x02\x03\x04\x05\x06\x07\x08"), kOk);
    ASSERT_EQ(setDword(key, "Right", 7), kOk);
    DWORD type = 0, v = 0, size = 4;
    EXPECT_EQ(RegQueryValueExA(key, "Short", nullptr, &type, reinterpret_cast<BYTE *>(&v), &size),
              ERROR_FILE_NOT_FOUND);
    size = 4;
    EXPECT_EQ(RegQueryValueExA(key, "Long", nullptr, &type, reinterpret_cast<BYTE *>(&v), &size),
              ERROR_FILE_NOT_FOUND);
    size = 4;
    EXPECT_EQ(RegQueryValueExA(key, "Right", nullptr, &type, reinterpret_cast<BYTE *>(&v), &size), kOk);
    EXPECT_EQ(v, 7u);
}

TEST_F(Registry, HelpersReadTextsOfAnyLengthAndNumbersOfTheirTypeOnly) {
    HKEY key = create("SOFTWARE\\Helpers");
    const std::string longText(5000, 'x');
    ASSERT_EQ(set(key, "Long", REG_SZ, longText + '\0'), kOk);
    ASSERT_EQ(set(key, "Expand", REG_EXPAND_SZ, "%HOME%\0"s), kOk);
    ASSERT_EQ(set(key, "Unended", REG_SZ, "abc"), kOk);
    ASSERT_EQ(set(key, "Binary", REG_BINARY, "abc\0"s), kOk);
    ASSERT_EQ(setDword(key, "Number", 42), kOk);
    std::string text;
    DWORD type = 0, number = 0;
    // regReadString returns the text without its terminator together with the type it found. It
    // reads texts longer than any small fixed buffer (5000 characters), leaves REG_EXPAND_SZ
    // unexpanded and accepts a text with no terminator.
    EXPECT_TRUE(qk::regReadString(key, "Long", text, &type));
    EXPECT_EQ(text, longText);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_TRUE(qk::regReadString(key, "Expand", text, &type));
    EXPECT_EQ(text, "%HOME%");
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_TRUE(qk::regReadString(key, "Unended", text));
    EXPECT_EQ(text, "abc");
    text = "before";
    // Preset so the check can show that the failures leave it alone: binary, dword and missing
    // values are refused.
    EXPECT_FALSE(qk::regReadString(key, "Binary", text));
    EXPECT_FALSE(qk::regReadString(key, "Number", text));
    EXPECT_FALSE(qk::regReadString(key, "Missing", text));
    EXPECT_EQ(text, "before");
    EXPECT_TRUE(qk::regReadNumber(key, "Number", number));
    EXPECT_EQ(number, 42u);
    // regReadNumber takes only a REG_DWORD; after a failure, number still holds 42.
    EXPECT_FALSE(qk::regReadNumber(key, "Long", number));
    EXPECT_FALSE(qk::regReadNumber(key, "Missing", number));
    EXPECT_EQ(number, 42u);
}

TEST_F(Registry, NamesIgnoreCaseAndKeepTheCaseTheyWereCreatedWith) {
    // Created in mixed case; that spelling is the one enumeration shows later.
    HKEY key = create("Software\\Quorvel");
    ASSERT_EQ(set(key, "Log Path", REG_SZ, "/a\0"s), kOk);

    HKEY again = nullptr;
    DWORD disposition = 0;
    // Leading, doubled and trailing backslashes and upper case still reach the same key, so the
    // disposition says the key was opened, not created.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "\\SOFTWARE\\\\QUORVEL\\", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &again, &disposition),
              kOk);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    // Setting a value under a differently cased name overwrites it but keeps its first spelling.
    ASSERT_EQ(set(again, "LOG PATH", REG_SZ, "/b\0"s), kOk);
    RegCloseKey(again);

    // HKLM holds only "Software", so no separate upper-case key was made.
    EXPECT_EQ(subKeys(HKEY_LOCAL_MACHINE), std::vector<std::string>{"Software"});
    EXPECT_EQ(valueNames(key), std::vector<std::string>{"Log Path"});
    DWORD type = 0;
    std::string data;
    ASSERT_EQ(get(key, "log path", type, data), kOk);
    EXPECT_EQ(data, "/b\0"s);
}

TEST_F(Registry, ExpandableStringsReadRawAndExpandOnRequest) {
    ::setenv("QK_REG_TEST_DIR", "/srv/qk", 1);
    HKEY key = create("SOFTWARE\\Expand");
    ASSERT_EQ(set(key, "Path", REG_EXPAND_SZ, "%QK_REG_TEST_DIR%/logs\0"s), kOk);
    DWORD type = 0;
    std::string raw;
    ASSERT_EQ(get(key, "Path", type, raw), kOk);
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(raw, "%QK_REG_TEST_DIR%/logs\0"s);
    char expanded[MAX_PATH];
    // "/srv/qk/logs" is 12 characters, 13 with the terminator.
    EXPECT_EQ(ExpandEnvironmentStringsA(raw.c_str(), expanded, MAX_PATH), 13u);
    EXPECT_STREQ(expanded, "/srv/qk/logs");
    ::unsetenv("QK_REG_TEST_DIR");
}

TEST(ExpandEnvironmentStrings, ExpandsKnownNamesAndReportsTheSizeNeeded) {
    ::setenv("QK_EXPAND_A", "alpha", 1);
    struct Case {
        const char *src, *want;
    } cases[] = {
        {"plain", "plain"},
        {"%QK_EXPAND_A%", "alpha"},
        {"<%qk_expand_a%>", "<alpha>"}, // names ignore case
        {"%QK_EXPAND_NONE%/x", "%QK_EXPAND_NONE%/x"},
        {"100%", "100%"},
        {"%%", "%%"},
        {"", ""},
    };
    for (const auto &c : cases) {
        char buf[64];
        // The answer counts the terminator: "alpha" gives 6. Unknown names, a lone '%' and "%%"
        // stay as written, and names match without case.
        EXPECT_EQ(ExpandEnvironmentStringsA(c.src, buf, sizeof buf), std::strlen(c.want) + 1) << c.src;
        EXPECT_STREQ(buf, c.want) << c.src;
    }
    // Too small: the size needed, and the buffer untouched.
    char small[5] = "zzzz";
    EXPECT_EQ(ExpandEnvironmentStringsA("%QK_EXPAND_A%", small, 5), 6u);
    EXPECT_STREQ(small, "zzzz");
    // A null buffer of size 0 asks for the size alone.
    EXPECT_EQ(ExpandEnvironmentStringsA("%QK_EXPAND_A%", nullptr, 0), 6u);
    // The string form expands alike, whatever the length.
    for (const auto &c : cases)
        EXPECT_EQ(qk::expandEnvironment(c.src), c.want) << c.src;
    const std::string longFolder(3000, 'd');
    EXPECT_EQ(qk::expandEnvironment(longFolder + "/%QK_EXPAND_A%"), longFolder + "/alpha");
    ::unsetenv("QK_EXPAND_A");
}

TEST_F(Registry, KeysWithSubkeysAreDeletedDeepestFirst) {
    // Creating the leaf also creates Tree and Mid; Mid is then opened again to give it a value.
    HKEY mid = create("SOFTWARE\\Tree\\Mid\\Leaf");
    RegCloseKey(mid);
    mid = create("SOFTWARE\\Tree\\Mid");
    ASSERT_EQ(setDword(mid, "V", 1), kOk);

    // A key that has subkeys cannot be deleted: ERROR_ACCESS_DENIED, for the top key as well as
    // the middle one.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree\\Mid"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED) << "a hive is never deleted";

    // The installer's walk: count, then enumerate from the last index down.
    HKEY tree = open("SOFTWARE\\Tree\\Mid", KEY_READ);
    DWORD subKeyCount = 0, maxLen = 0;
    ASSERT_EQ(RegQueryInfoKeyA(tree, nullptr, nullptr, nullptr, &subKeyCount, &maxLen, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr),
              kOk);
    ASSERT_EQ(subKeyCount, 1u);
    // maxLen leaves out the terminator, so the buffer takes one more byte.
    std::vector<char> name(maxLen + 1);
    ASSERT_EQ(RegEnumKeyA(tree, 0, name.data(), maxLen + 1), kOk);
    // The child is deleted by its bare name through a handle to its parent. Mid then has no
    // subkeys and can be deleted, even though it still holds value V.
    EXPECT_EQ(RegDeleteKeyA(tree, name.data()), kOk);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree\\Mid"), kOk);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree"), kOk);
    // A second delete finds nothing.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree"), ERROR_FILE_NOT_FOUND);

    // The values went with their key.
    HKEY fresh = create("SOFTWARE\\Tree\\Mid");
    DWORD values = 99;
    ASSERT_EQ(RegQueryInfoKeyA(fresh, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              kOk);
    EXPECT_EQ(values, 0u);
}

TEST_F(Registry, DeleteTreeTakesAWholeSubtreeOrAKeysContents) {
    for (const char *leaf : {"A\\B\\C\\D", "A\\B\\E", "A\\F"}) {
        HKEY k = create(std::string("SOFTWARE\\Tree\\") + leaf);
        ASSERT_EQ(setDword(k, "V", 1), kOk);
        RegCloseKey(k);
    }
    // Tree itself gets a value, so the call below must remove both kinds of content.
    HKEY tree = create("SOFTWARE\\Tree");
    ASSERT_EQ(setDword(tree, "Top", 2), kOk);
    // No path: the key stays, without subkeys or values.
    EXPECT_EQ(RegDeleteTreeA(tree, nullptr), kOk);
    DWORD subkeys = 9, values = 9;
    ASSERT_EQ(RegQueryInfoKeyA(tree, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              kOk);
    EXPECT_EQ(subkeys, 0u);
    EXPECT_EQ(values, 0u);
    // A subkey is created again, so the second call has a tree with content to remove.
    RegCloseKey(create("SOFTWARE\\Tree\\A\\B\\C"));
    // With a path the key itself goes too, together with every descendant.
    EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree"), kOk);
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree"), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, EnumerationOrderAndShortBuffers) {
    HKEY key = create("SOFTWARE\\Order");
    for (const char *n : {"beta", "Alpha", "_under", "Gamma", "alpha2"})
        RegCloseKey(create("SOFTWARE\\Order\\"s + n));
    // Subkeys come back sorted without regard to case, compared as if upper-cased: '_' sorts after
    // 'Z', so "_under" ends the list, and "Alpha" comes before "alpha2".
    EXPECT_EQ(subKeys(key), (std::vector<std::string>{"Alpha", "alpha2", "beta", "Gamma", "_under"}));

    for (const char *n : {"b", "a", "C"})
        ASSERT_EQ(setDword(key, n, 1), kOk);
    ASSERT_EQ(setDword(key, "B", 2), kOk); // replacing keeps the position
    // Values keep the order in which they were first set; the "B" write matched "b" and kept that
    // spelling.
    EXPECT_EQ(valueNames(key), (std::vector<std::string>{"b", "a", "C"}));
    ASSERT_EQ(RegDeleteValueA(key, "a"), kOk);
    ASSERT_EQ(RegDeleteValueA(key, "a"), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(setDword(key, "a", 3), kOk); // set anew: last
    EXPECT_EQ(valueNames(key), (std::vector<std::string>{"b", "C", "a"}));

    char name[8];
    EXPECT_EQ(RegEnumKeyA(key, 5, name, sizeof name), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegEnumKeyA(key, 0, name, 5), ERROR_MORE_DATA) << "Alpha needs 6";
    DWORD cch = 6;
    // In RegEnumKeyExA, cch goes in as the buffer size including the terminator and comes back as
    // the name's length without it: 6 in, 5 out.
    EXPECT_EQ(RegEnumKeyExA(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), kOk);
    EXPECT_EQ(cch, 5u);
    EXPECT_STREQ(name, "Alpha");

    BYTE data[4];
    DWORD cb = 2, type = 0;
    cch = sizeof name;
    // A 2-byte data buffer is too small for the dword value "b", and cb comes back as the 4 it
    // needs.
    EXPECT_EQ(RegEnumValueA(key, 0, name, &cch, nullptr, &type, data, &cb), ERROR_MORE_DATA);
    EXPECT_EQ(cb, 4u);
    cch = 1, cb = 4;
    // Now the data fits, but a 1-character name buffer cannot hold "b" plus its terminator.
    EXPECT_EQ(RegEnumValueA(key, 0, name, &cch, nullptr, &type, data, &cb), ERROR_MORE_DATA);
    cch = sizeof name;
    // Index 3 is past the three values.
    EXPECT_EQ(RegEnumValueA(key, 3, name, &cch, nullptr, &type, data, &cb), ERROR_NO_MORE_ITEMS);
}

TEST_F(Registry, QueryInfoCountsSubkeysAndValuesWithTheirLongestSizes) {
    HKEY key = create("SOFTWARE\\Info");
    RegCloseKey(create("SOFTWARE\\Info\\abc"));
    RegCloseKey(create("SOFTWARE\\Info\\abcdefghij"));
    ASSERT_EQ(set(key, "n", REG_BINARY, std::string(300, 'b')), kOk);
    ASSERT_EQ(set(key, "a longer name", REG_SZ, "x\0"s), kOk);
    // Preset to nonzero values and junk so the checks show that each field is written.
    DWORD subKeys = 0, maxSubKey = 0, maxClass = 9, values = 0, maxName = 0, maxData = 0, cchClass = 5;
    char cls[5] = "junk";
    FILETIME written{};
    ASSERT_EQ(RegQueryInfoKeyA(key, cls, &cchClass, nullptr, &subKeys, &maxSubKey, &maxClass, &values,
                               &maxName, &maxData, nullptr, &written),
              kOk);
    // The longest subkey name, "abcdefghij", is 10 characters, the longest value name, "a longer
    // name", is 13, and the largest data is the 300-byte binary.
    EXPECT_EQ(subKeys, 2u);
    EXPECT_EQ(maxSubKey, 10u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxName, 13u);
    EXPECT_EQ(maxData, 300u);
    // No class is stored: the class length is 0 and the buffer is empty.
    EXPECT_EQ(cchClass, 0u);
    EXPECT_STREQ(cls, "");
    // The last-write time has been set, so its high word is not zero.
    EXPECT_NE(written.dwHighDateTime, 0u);

    HKEY empty = create("SOFTWARE\\Info\\abc");
    ASSERT_EQ(RegQueryInfoKeyA(empty, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values,
                               &maxName, &maxData, nullptr, nullptr),
              kOk);
    EXPECT_EQ(subKeys + maxSubKey + values + maxName + maxData, 0u);
}

TEST_F(Registry, AccessMasksAreHonoured) {
    RegCloseKey(create("SOFTWARE\\Acl\\Existing"));
    // Three handles to one key with different masks; each call below is allowed only with the
    // matching right.
    HKEY reader = open("SOFTWARE\\Acl", KEY_READ);
    HKEY writer = open("SOFTWARE\\Acl", KEY_WRITE);
    HKEY setOnly = open("SOFTWARE\\Acl", KEY_SET_VALUE);

    ASSERT_EQ(setDword(writer, "V", 1), kOk);
    EXPECT_EQ(setDword(reader, "V", 2), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueA(reader, "V"), ERROR_ACCESS_DENIED);
    DWORD size = 0;
    // KEY_READ may query and enumerate but not set or delete; KEY_WRITE is the reverse, and that
    // includes RegQueryInfoKeyA.
    EXPECT_EQ(RegQueryValueExA(reader, "V", nullptr, nullptr, nullptr, &size), kOk);
    EXPECT_EQ(RegQueryValueExA(writer, "V", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
    char name[32];
    EXPECT_EQ(RegEnumKeyA(reader, 0, name, sizeof name), kOk);
    EXPECT_EQ(RegEnumKeyA(writer, 0, name, sizeof name), ERROR_ACCESS_DENIED);
    DWORD cch = sizeof name;
    EXPECT_EQ(RegEnumValueA(writer, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegQueryInfoKeyA(writer, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_ACCESS_DENIED);

    // Creating needs KEY_CREATE_SUB_KEY; opening an existing key through create does not.
    HKEY sub = nullptr;
    EXPECT_EQ(RegCreateKeyExA(reader, "New", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr),
              ERROR_ACCESS_DENIED);
    // KEY_SET_VALUE alone does not allow creating a subkey.
    EXPECT_EQ(RegCreateKeyExA(setOnly, "New", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr),
              ERROR_ACCESS_DENIED);
    ASSERT_EQ(RegCreateKeyExA(reader, "Existing", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), kOk);
    RegCloseKey(sub);
    ASSERT_EQ(RegCreateKeyExA(writer, "New", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), kOk);
    RegCloseKey(sub);
}

TEST_F(Registry, UnknownClosedAndDeletedHandles) {
    DWORD size = 0;
    // A null handle, arbitrary numbers and a value no open call returned all give
    // ERROR_INVALID_HANDLE, whether used or closed.
    for (HKEY bogus : {static_cast<HKEY>(nullptr), reinterpret_cast<HKEY>(0x12345),
                       reinterpret_cast<HKEY>(-1), reinterpret_cast<HKEY>(uintptr_t{0x80000007})}) {
        EXPECT_EQ(RegQueryValueExA(bogus, "V", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegCloseKey(bogus), ERROR_INVALID_HANDLE);
    }
    HKEY closed = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Gone", &closed), kOk);
    EXPECT_LT(reinterpret_cast<uintptr_t>(closed), uintptr_t{0x80000000}) << "handles fit 32 bits";
    EXPECT_EQ(RegCloseKey(closed), kOk);
    EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE);
    EXPECT_EQ(setDword(closed, "V", 1), ERROR_INVALID_HANDLE);
    // Closing a predefined root succeeds and does not stop later calls from using
    // HKEY_LOCAL_MACHINE.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), kOk);

    // A handle outlives its key: it reports the deletion, also once a key of
    // the same name exists again.
    HKEY stale = create("SOFTWARE\\Gone\\Child");
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Gone\\Child"), kOk);
    // The deleted key's handle answers ERROR_KEY_DELETED for reads, writes, enumeration and
    // creating subkeys.
    EXPECT_EQ(RegQueryValueExA(stale, "V", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(setDword(stale, "V", 1), ERROR_KEY_DELETED);
    char name[8];
    EXPECT_EQ(RegEnumKeyA(stale, 0, name, sizeof name), ERROR_KEY_DELETED);
    HKEY sub = nullptr;
    EXPECT_EQ(RegCreateKeyA(stale, "Sub", &sub), ERROR_KEY_DELETED);
    RegCloseKey(create("SOFTWARE\\Gone\\Child"));
    // The new key of the same name is a different key, so the old handle stays stale.
    EXPECT_EQ(setDword(stale, "V", 1), ERROR_KEY_DELETED);
}

TEST_F(Registry, NameAndDataLimits) {
    HKEY key = create("SOFTWARE\\Limits");
    HKEY sub = nullptr;
    // Key names up to 255 characters, value names up to 16383 and data up to 1 MiB are accepted;
    // one more gives ERROR_INVALID_PARAMETER.
    EXPECT_EQ(RegCreateKeyA(key, std::string(255, 'k').c_str(), &sub), kOk);
    RegCloseKey(sub);
    EXPECT_EQ(RegCreateKeyA(key, std::string(256, 'k').c_str(), &sub), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(setDword(key, std::string(16383, 'v').c_str(), 1), kOk);
    EXPECT_EQ(setDword(key, std::string(16384, 'v').c_str(), 1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(set(key, "Max", REG_BINARY, std::string(1024 * 1024, 'd')), kOk);
    EXPECT_EQ(set(key, "Over", REG_BINARY, std::string(1024 * 1024 + 1, 'd')), ERROR_INVALID_PARAMETER);
    // A null data pointer with a nonzero size gives ERROR_NOACCESS.
    EXPECT_EQ(RegSetValueExA(key, "Null", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
}

TEST_F(Registry, FollowsTheRootAndKeepsItsFilesPrivate) {
    HKEY key = create("SOFTWARE\\Here");
    ASSERT_EQ(setDword(key, "V", 1), kOk);
    // The store is the file registry.db under the root plus a companion -wal file, both with mode
    // 0600.
    for (const char *file : {"registry.db", "registry.db-wal"}) {
        struct stat st {};
        ASSERT_EQ(::stat(path(file).c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }

    // Changing QK_ROOT while running changes which registry the next open sees: the other folder
    // shows no key, and pointing back finds it again.
    std::string other = path("other");
    ASSERT_TRUE(qk::makeDirs(other));
    ::setenv("QK_ROOT", other.c_str(), 1);
    HKEY there = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Here", 0, KEY_READ, &there), ERROR_FILE_NOT_FOUND);
    ::setenv("QK_ROOT", root().c_str(), 1);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Here", 0, KEY_READ, &there), kOk);
    RegCloseKey(there);
}

TEST_F(Registry, ConnectReachesMappedMachinesOnly) {
    HKEY remote = nullptr;
    // Unmapped names, names with '/' or '..', and a backslash inside the name all give
    // ERROR_BAD_NETPATH.
    for (const char *name : {"\\\\faraway", "a/b", "\\\\..", "x\\y"})
        EXPECT_EQ(RegConnectRegistryA(name, HKEY_LOCAL_MACHINE, &remote), ERROR_BAD_NETPATH) << name;

    // A machine is mapped by a folder machines/<name> under the root. The name then matches
    // without case, with or without the leading backslashes.
    ASSERT_TRUE(qk::makeDirs(path("machines/Archive")));
    // HKEY_CURRENT_USER on another machine is refused with ERROR_INVALID_HANDLE.
    EXPECT_EQ(RegConnectRegistryA("\\\\Archive", HKEY_CURRENT_USER, &remote), ERROR_INVALID_HANDLE);
    ASSERT_EQ(RegConnectRegistryA("\\\\archive", HKEY_LOCAL_MACHINE, &remote), kOk);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(remote, "SOFTWARE\\Remote", &key), kOk);
    ASSERT_EQ(setDword(key, "V", 5), kOk);
    RegCloseKey(key);
    ASSERT_EQ(RegCloseKey(remote), kOk);
    // Writes land in that folder's own registry.db.
    EXPECT_TRUE(::access(path("machines/Archive/registry.db").c_str(), F_OK) == 0);

    // Not in this machine's registry; there again on a new connection.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Remote", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegConnectRegistryA("Archive", HKEY_LOCAL_MACHINE, &remote), kOk);
    ASSERT_EQ(RegOpenKeyExA(remote, "SOFTWARE\\Remote", 0, KEY_READ, &key), kOk);
    DWORD v = 0, size = 4;
    EXPECT_EQ(RegQueryValueExA(key, "V", nullptr, nullptr, reinterpret_cast<BYTE *>(&v), &size), kOk);
    EXPECT_EQ(v, 5u);
    RegCloseKey(key);
    RegCloseKey(remote);

    // No name, or this host's name, is the local registry.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    RegCloseKey(create("SOFTWARE\\Local"));
    // A null name, an empty name and the name from gethostname all connect to the local registry.
    for (const char *name : {static_cast<const char *>(nullptr), "", static_cast<const char *>(host)}) {
        ASSERT_EQ(RegConnectRegistryA(name, HKEY_LOCAL_MACHINE, &remote), kOk);
        EXPECT_EQ(RegOpenKeyExA(remote, "SOFTWARE\\Local", 0, KEY_READ, &key), kOk);
        RegCloseKey(key);
        RegCloseKey(remote);
    }
}

TEST_F(Registry, ProcessesAndThreadsWritingAtOnceAllLand) {
    // Four writers, two child processes and two threads, each set kCount values named tag-i,
    // holding i, under SOFTWARE\Race.
    constexpr int kCount = 150;
    std::vector<std::unique_ptr<qk::test::Child>> children;
    for (const char *tag : {"p1", "p2"}) {
        children.push_back(std::make_unique<qk::test::Child>());
        ASSERT_TRUE(children.back()->start(std::string(QK_TEST_HELPERS) + "/regwriter",
                                           {tag, std::to_string(kCount)}));
    }
    // The database does not exist yet: the first opens race as well.
    writeFile("go", "");
    // Stops at the first failure and leaves its code in *result. Each value opens, sets and closes
    // the key anew, so opens and writes interleave with the other writers.
    auto writer = [](std::string tag, LONG *result) {
        for (int i = 0; i < kCount && *result == kOk; ++i) {
            HKEY key = nullptr;
            *result = RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Race", &key);
            if (*result == kOk) {
                *result = setDword(key, (tag + "-" + std::to_string(i)).c_str(), static_cast<DWORD>(i));
                RegCloseKey(key);
            }
        }
    };
    LONG r1 = kOk, r2 = kOk;
    std::thread t1(writer, "t1", &r1), t2(writer, "t2", &r2);
    t1.join();
    t2.join();
    EXPECT_EQ(r1, kOk);
    EXPECT_EQ(r2, kOk);
    for (auto &c : children) {
        std::string line;
        // Each child must report "done" on a line and exit with status 0.
        c->readLine(line, std::chrono::seconds(60));
        EXPECT_EQ(line, "done");
        EXPECT_EQ(c->wait(std::chrono::seconds(30)), 0);
    }

    HKEY race = open("SOFTWARE\\Race", KEY_READ);
    std::set<std::string> names;
    for (const auto &n : valueNames(race))
        names.insert(n);
    // 4 * 150 = 600 distinct names, so no write was lost.
    EXPECT_EQ(names.size(), 4u * kCount);
    for (const char *tag : {"p1", "p2", "t1", "t2"})
        for (int i = 0; i < kCount; ++i) {
            DWORD v = 0, size = 4;
            std::string name = std::string(tag) + "-" + std::to_string(i);
            ASSERT_EQ(
                RegQueryValueExA(race, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE *>(&v), &size),
                kOk)
                << name;
            EXPECT_EQ(v, static_cast<DWORD>(i));
        }
    // The test expects kCount / 10 = 15 subkeys under Race\p1.
    EXPECT_EQ(subKeys(open("SOFTWARE\\Race\\p1", KEY_READ)).size(), static_cast<size_t>(kCount / 10));
}

TEST_F(Registry, CurrentConfigIsAKeyOfTheMachineAndTheOtherRootsAreEmpty) {
    HKEY key = nullptr;
    // A key made under HKEY_CURRENT_CONFIG appears under HKLM\SYSTEM\CurrentControlSet\Hardware
    // Profiles\Current.
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_CONFIG, "Software\\Fonts", &key), kOk);
    RegCloseKey(key);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                            "SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts", 0,
                            KEY_READ, &key),
              kOk);
    RegCloseKey(key);
    // These two roots have nothing to open and report ERROR_INVALID_HANDLE, yet closing them
    // succeeds.
    for (HKEY root : {HKEY_PERFORMANCE_DATA, HKEY_DYN_DATA}) {
        EXPECT_EQ(RegOpenKeyExA(root, "Global", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegCloseKey(root), kOk);
    }
}

} // namespace
