/*
 * Tests the qkreg command-line tool by running it as a child process and checking its exit status,
 * its printed output and the registry it leaves behind. The run helper passes arguments and
 * optional standard input to the tool. set and get work on HKEY_LOCAL_MACHINE through the API
 * directly, so a test can seed values for the tool to read or check values the tool wrote. dump
 * renders a whole subtree as one string, values first and then subkeys recursively, so a tree can
 * be compared byte for byte before deletion and after export and import.
 */
#include "qkwin/registry.h"

#include "qktest.h"

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace std::string_literals;

class Qkreg : public qk::test::RootFixture {
  protected:
    // Returns the tool's exit status; output goes to *out, or to a local string that is thrown
    // away.
    int run(const std::vector<std::string> &args, std::string *out = nullptr, const std::string &input = "") {
        std::string ignored;
        return qk::test::runProgram("qkreg", args, out ? out : &ignored, {}, input);
    }

    // Creates the key if needed and stores data's bytes as given, with no terminator added. A
    // failed assertion returns from this helper only, not from the calling test.
    static void set(const char *path, const char *name, DWORD type, const std::string &data) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, path, &key), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE *>(data.data()),
                                 static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // Reads a value in two calls: the first, with no buffer, only asks for the size; the second
    // fills a string of that size. Returns false if the key or value is missing.
    static bool get(const char *path, const char *name, DWORD &type, std::string &data) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        DWORD size = 0;
        bool ok = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
        data.assign(size, '\0');
        ok = ok && RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE *>(data.data()),
                                    &size) == ERROR_SUCCESS;
        RegCloseKey(key);
        return ok;
    }

    // Every key, value, type and byte of a tree, in enumeration order.
    static std::string dump(HKEY parent, const std::string &path) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(parent, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return "<missing " + path + ">";
        std::string out = "[" + path + "]\n";
        char name[300];
        std::vector<BYTE> data(4096);
        // Values are read by index until a call fails. Each prints as its name, numeric type, raw
        // bytes and a '|', so trailing and inner nuls count in comparisons.
        for (DWORD i = 0;; ++i) {
            DWORD cch = sizeof name, cb = static_cast<DWORD>(data.size()), type = 0;
            if (RegEnumValueA(key, i, name, &cch, nullptr, &type, data.data(), &cb) != ERROR_SUCCESS)
                break;
            out += std::string(name) + " " + std::to_string(type) + " " +
                   std::string(reinterpret_cast<char *>(data.data()), cb) + "|\n";
        }
        // Subkey names are gathered and the handle closed before recursing; each child is reopened
        // by its full path from parent.
        std::vector<std::string> subs;
        for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; ++i)
            subs.push_back(name);
        RegCloseKey(key);
        for (const auto &s : subs)
            out += dump(parent, path + "\\" + s);
        return out;
    }
};

TEST_F(Qkreg, HelpUsageErrorsAndExitCodes) {
    std::string out;
    EXPECT_EQ(run({"--help"}, &out), 0);
    EXPECT_NE(out.find("Export format"), std::string::npos);
    EXPECT_NE(out.find("Exit status"), std::string::npos);

    // Exit status 2 covers unknown commands, missing arguments, unknown roots and types, and data
    // that does not parse ("12x", a dword above 4294967295, the non-hex "0g"). Status 1 is a
    // missing key or value. Status 3 is deleting a root or importing a file that cannot be read.
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{}, 2},
        {{"frobnicate"}, 2},
        {{"get"}, 2},
        {{"get", "HKXX\\SOFTWARE"}, 2},
        {{"set", "HKLM\\SOFTWARE\\T", "V", "qword", "1"}, 2},
        {{"set", "HKLM\\SOFTWARE\\T", "V", "dword", "12x"}, 2},
        {{"set", "HKLM\\SOFTWARE\\T", "V", "dword", "4294967296"}, 2},
        {{"set", "HKLM\\SOFTWARE\\T", "V", "sz"}, 2},
        {{"set", "HKLM\\SOFTWARE\\T", "V", "binary", "0g"}, 2},
        {{"get", "HKLM\\SOFTWARE\\Missing"}, 1},
        {{"get", "HKLM\\SOFTWARE\\Missing", "V"}, 1},
        {{"list", "HKLM\\SOFTWARE\\Missing"}, 1},
        {{"export", "HKLM\\SOFTWARE\\Missing"}, 1},
        {{"delete", "HKLM\\SOFTWARE\\Missing"}, 1},
        {{"delete", "HKLM"}, 3},
        {{"import", path("no-such-file")}, 3},
    };
    for (const auto &c : cases) {
        std::string joined;
        for (const auto &a : c.args)
            joined += a + " ";
        EXPECT_EQ(run(c.args), c.status) << joined;
    }
}

TEST_F(Qkreg, SetGetListAndDelete) {
    const char *key = "SOFTWARE\\Quorvel Zadivurav\\Tool";
    std::string k = "HKLM\\"s + key;
    // The root may be spelled HKLM or HKEY_LOCAL_MACHINE.
    ASSERT_EQ(run({"set", k, "Text", "sz", "a b"}), 0);
    ASSERT_EQ(run({"set", "HKEY_LOCAL_MACHINE\\" + std::string(key), "Path", "expand", "%HOME%/x"}), 0);
    // "0x10" reads as hex 16, but "010" as decimal 10, not octal.
    ASSERT_EQ(run({"set", k, "Hex", "dword", "0x10"}), 0);
    ASSERT_EQ(run({"set", k, "Dec", "dword", "010"}), 0);
    // Binary digits may be split by blanks, colons or separate arguments: "00 ff:10" and "7f" give
    // four bytes.
    ASSERT_EQ(run({"set", k, "Bin", "binary", "00 ff:10", "7f"}), 0);
    // Each argument becomes one string of the list, the empty one included, and the list ends with
    // one more nul. With no strings the data is a single nul.
    ASSERT_EQ(run({"set", k, "List", "multi", "one", "", "two"}), 0);
    ASSERT_EQ(run({"set", k, "None", "multi"}), 0);
    // An empty name sets the key's default value.
    ASSERT_EQ(run({"set", k, "", "sz", "default"}), 0);

    // printed is what get writes: texts as they are, dwords in decimal, binary as lower-case hex,
    // and lists one string per line.
    struct Case {
        const char *name;
        DWORD type;
        std::string data;
        const char *printed;
    } cases[] = {
        {"Text", REG_SZ, "a b\0"s, "a b\n"},
        {"Path", REG_EXPAND_SZ, "%HOME%/x\0"s, "%HOME%/x\n"},
        {"Hex", REG_DWORD, "\x10\0\0\0"s, "16\n"},
        {"Dec", REG_DWORD, "\x0a\0\0\0"s, "10\n"},
        {"Bin", REG_BINARY, "\x00\xff\x10\x7f"s, "00ff107f\n"},
        {"List", REG_MULTI_SZ, "one\0\0two\0\0"s, "one\n\ntwo\n"},
        {"None", REG_MULTI_SZ, "\0"s, "\n"},
        {"", REG_SZ, "default\0"s, "default\n"},
    };
    for (const auto &c : cases) {
        DWORD type = 0;
        std::string data, out;
        ASSERT_TRUE(get(key, c.name, type, data)) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(data, c.data) << c.name;
        EXPECT_EQ(run({"get", k, c.name}, &out), 0);
        EXPECT_EQ(out, c.printed) << c.name;
    }

    set("SOFTWARE\\Quorvel Zadivurav\\Tool\\Sub\\Deeper", "X", REG_SZ, "x\0"s);
    std::string out;
    // The path is given in lower case. list prints subkeys first, each with a trailing backslash,
    // and then values as quoted name, type and quoted data.
    ASSERT_EQ(run({"list", "hklm\\software\\quorvel zadivurav\\tool"}, &out), 0);
    EXPECT_EQ(out.substr(0, out.find('\n', out.find('\n') + 1) + 1), "Sub\\\n\"Text\" sz \"a b\"\n");

    EXPECT_EQ(run({"delete", k, "Text"}), 0);
    // Deleting a value that is already gone exits 1.
    EXPECT_EQ(run({"delete", k, "Text"}), 1);
    // Deleting the key also removes Sub and Sub\Deeper, which leaves the parent with no values and
    // no subkeys.
    EXPECT_EQ(run({"delete", k}), 0);
    EXPECT_EQ(dump(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quorvel Zadivurav"), "[SOFTWARE\\Quorvel Zadivurav]\n");
}

TEST_F(Qkreg, ExportAndImportGiveBackEveryValueExactly) {
    const char *top = "SOFTWARE\\Quorvel Zadivurav";
    set("SOFTWARE\\Quorvel Zadivurav", "", REG_SZ, "line one\nline two\0"s);
    set("SOFTWARE\\Quorvel Zadivurav", "Quote \"\\ name", REG_SZ, "back\\slash \"quoted\"\t\0"s);
    set("SOFTWARE\\Quorvel Zadivurav", "Empty", REG_SZ, "\0"s);
    set("SOFTWARE\\Quorvel Zadivurav", "Nothing", REG_SZ, "");
    set("SOFTWARE\\Quorvel Zadivurav", "Unterminated", REG_SZ, "abc");
    set("SOFTWARE\\Quorvel Zadivurav", "Latin \xe9", REG_SZ,
        "Gr\xf6\xdf"
        "e \xe2\x82\xac\0"s);
    set("SOFTWARE\\Quorvel Zadivurav", "Inner NUL", REG_EXPAND_SZ, "%A%\0b\0"s);
    set("SOFTWARE\\Quorvel Zadivurav\\2.0", "Level", REG_DWORD, "\xff\xff\xff\xff"s);
    set("SOFTWARE\\Quorvel Zadivurav\\2.0", "Short dword", REG_DWORD, "\x01\x02"s);
    set("SOFTWARE\\Quorvel Zadivurav\\2.0", "Bytes", REG_BINARY, "\x00\x01\xfe\xff"s);
    set("SOFTWARE\\Quorvel Zadivurav\\2.0", "No bytes", REG_BINARY, "");
    set("SOFTWARE\\Quorvel Zadivurav\\2.0", "Multi", REG_MULTI_SZ, "a\0\0\xfc\0\0"s);
    set("SOFTWARE\\Quorvel Zadivurav\\2.0", "Empty multi", REG_MULTI_SZ, "\0"s);
    set("SOFTWARE\\Quorvel Zadivurav\\2.0", "Odd multi", REG_MULTI_SZ, "a\0b"s);
    set("SOFTWARE\\Quorvel Zadivurav\\2.0", "Quad", 11, "\x01\0\0\0\0\0\0\x80"s);
    // A key with no values, whose name holds '%' and a control byte, must also survive the round
    // trip.
    HKEY empty = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quorvel Zadivurav\\2.0\\Empty key %\x01", &empty),
              ERROR_SUCCESS);
    RegCloseKey(empty);
    // Snapshot that the tree rebuilt by each import is compared against.
    std::string before = dump(HKEY_LOCAL_MACHINE, top);

    std::string file = path("export.txt"), out;
    // The path is given in lower case, yet the section headers must show the case the keys were
    // stored with, and the file must be created with mode 0600.
    ASSERT_EQ(run({"export", "HKLM\\software\\quorvel zadivurav", file}), 0);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string text = readFile(file);
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel Zadivurav]\n"), std::string::npos)
        << "sections carry the stored case:\n"
        << text;
    EXPECT_NE(text.find("\"Level\" dword 0xffffffff\n"), std::string::npos) << text;
    // Export without a file name writes the same text to standard output.
    ASSERT_EQ(run({"export", "HKLM\\SOFTWARE\\Quorvel Zadivurav"}, &out), 0);
    EXPECT_EQ(out, text);

    // Back from the file, and from standard input with CR LF line ends.
    ASSERT_EQ(run({"delete", "HKLM\\SOFTWARE\\Quorvel Zadivurav"}), 0);
    ASSERT_EQ(run({"import", file}), 0);
    EXPECT_EQ(dump(HKEY_LOCAL_MACHINE, top), before);

    std::string crlf;
    // Every LF becomes CR LF, so import must accept either line end.
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ASSERT_EQ(run({"delete", "HKLM\\SOFTWARE\\Quorvel Zadivurav"}), 0);
    // "-" makes import read the text from standard input.
    ASSERT_EQ(run({"import", "-"}, &out, crlf), 0) << out;
    EXPECT_EQ(dump(HKEY_LOCAL_MACHINE, top), before);
}

// Each file holds one error. The tool must exit 3, name the failing line as ":N:" and create
// nothing, not even the valid line before the error in the first case. The errors are an
// unterminated quote, a dword over 32 bits, an odd number of hex digits, an unknown escape, a
// value before any section and an unknown root.
TEST_F(Qkreg, ImportRejectsABadFileWithoutChangingAnything) {
    struct Case {
        const char *text, *where;
    } cases[] = {
        {"[HKLM\\SOFTWARE\\A]\n\"V\" sz \"ok\"\n\"W\" sz \"unterminated\n", ":3:"},
        {"[HKLM\\SOFTWARE\\A]\n\"V\" dword 0x1ffffffff\n", ":2:"},
        {"[HKLM\\SOFTWARE\\A]\n\"V\" binary hex:0\n", ":2:"},
        {"[HKLM\\SOFTWARE\\A]\n\"V\" sz \"bad \\q escape\"\n", ":2:"},
        {"\"V\" sz \"no section\"\n", ":1:"},
        {"[HKXX\\SOFTWARE\\A]\n", ":1:"},
    };
    for (const auto &c : cases) {
        std::string file = writeFile("bad.txt", c.text), out;
        EXPECT_EQ(run({"import", file}, &out), 3) << c.text;
        EXPECT_NE(out.find(c.where), std::string::npos) << out;
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\A", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    }
}

} // namespace
