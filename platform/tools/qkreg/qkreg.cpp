// qkreg: reads, writes, exports and imports registry keys for fixtures and
// administrators. It works through the Reg* functions, like every other user
// of the registry; the export format is described in regtext.h.
#include "regtext.h"

#include "qkwin/error.h"
#include "qkwin/posixfile.h"
#include "qkwin/program.h"
#include "qkwin/registry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The exit statuses the usage text lists; each command returns one of them.
enum Exit { kDone = 0, kNotFound = 1, kUsage = 2, kFailure = 3 };

// Printed on standard output for --help and on standard error when no command is given.
const char kUsageText[] = R"(usage: qkreg COMMAND ARGS...

  qkreg get KEY [VALUE]              print a value (the default value without VALUE)
  qkreg set KEY VALUE TYPE DATA...   write a value, creating the key
  qkreg delete KEY [VALUE]           delete a value, or the key with its whole subtree
  qkreg list KEY                     print the subkeys (NAME\) and the values
  qkreg export KEY [FILE]            write the key and its subtree (to stdout without FILE)
  qkreg import FILE                  read keys and values from FILE (- for stdin)
  qkreg --help                       this text

KEY is a hive and a path: HKLM\SOFTWARE\Name or HKEY_LOCAL_MACHINE\SOFTWARE\Name
(hives HKLM, HKCU, HKCR, HKU and their long names). An empty VALUE ("") is the
default value.

TYPE and DATA for set:
  sz TEXT, expand TEXT     a string, stored with its terminating NUL
  dword NUMBER             decimal or 0x hex
  binary HEX...            hex bytes; blanks, ',' and ':' between them are allowed
  multi TEXT...            one argument per string (none for an empty list)

get prints strings as they are stored (without the terminating NUL), a dword in
decimal, binary data as hex digits and a multi-string value one string a line.

Export format (line-based ASCII; import reads it back exactly):
  # qkreg export 1                          comment lines start with # or ;
  [HKEY_LOCAL_MACHINE\SOFTWARE\Name]        a key; bytes outside printable ASCII and % as %HH
  @ sz "default value"                      @ is the default value
  "Logging Level" dword 0x00000001
  "Log Path" sz "/var/log/qk/"              quoted: \" \\ \n \r \t and \xHH for other bytes
  "Blob" binary hex:00ff10
  "Servers" multi "alpha" "beta"
  "Raw" sz hex:414243                       hex: gives the exact bytes, for any type
  "Quad" type:11 hex:0100000000000000       type:N for other types
  A string's quoted form stands for its bytes plus a NUL; a multi's strings each
  end in a NUL, with one more NUL at the end. Export uses hex: where a value's
  bytes are not in that form. Every key of the tree has its section.

Exit status: 0 done, 1 key or value not found, 2 usage error, 3 other failure.
)";

// A parsed KEY argument. rootName is the hive's long name, which begins an export's section names,
// and an empty path means the hive itself.
struct KeyArg {
    HKEY root = nullptr;
    std::string rootName; // the long name
    std::string path;     // below the hive, may be empty
};

int usageError(const std::string &message) {
    std::fprintf(stderr, "qkreg: %s\nTry 'qkreg --help'.\n", message.c_str());
    return kUsage;
}

int failure(const std::string &message) {
    std::fprintf(stderr, "qkreg: %s\n", message.c_str());
    return kFailure;
}

// Uses the system's message text for the code with its trailing line breaks removed, or "error N"
// when there is none.
std::string errorText(LONG code) {
    char buf[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code), 0, buf, sizeof buf, nullptr);
    std::string text = n ? std::string(buf, n) : "error " + std::to_string(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Reports a registry error: not found is exit 1, anything else exit 3.
int regError(LONG code, const std::string &what) {
    // Only ERROR_FILE_NOT_FOUND becomes "not found" and status 1; every other code is shown with
    // its system text and gives status 3.
    std::string text = code == ERROR_FILE_NOT_FOUND ? "not found" : errorText(code);
    std::fprintf(stderr, "qkreg: %s: %s\n", what.c_str(), text.c_str());
    return code == ERROR_FILE_NOT_FOUND ? kNotFound : kFailure;
}

// Folds only 'a' to 'z' to upper case, so "hklm" equals "HKLM" while bytes outside ASCII must
// match exactly.
bool asciiEqualFold(const std::string &a, const std::string &b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

// The hive is the text before the first backslash, matched in any case against the short or long
// names, and the path is all that follows: "hkcu\Software\X" gives HKEY_CURRENT_USER and
// "Software\X", and "HKLM" alone gives an empty path.
bool parseKey(const std::string &text, KeyArg &key) {
    static const struct {
        const char *shortName, *longName;
        HKEY root;
    } kHives[] = {
        {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
        {"HKU", "HKEY_USERS", HKEY_USERS},
    };
    size_t slash = text.find('\\');
    std::string hive = text.substr(0, slash);
    for (const auto &h : kHives) {
        if (asciiEqualFold(hive, h.shortName) || asciiEqualFold(hive, h.longName)) {
            key.root = h.root;
            key.rootName = h.longName;
            key.path = slash == std::string::npos ? "" : text.substr(slash + 1);
            return true;
        }
    }
    return false;
}

// Splits on backslashes and drops empty parts: "A\\B\" gives {"A", "B"}, and "" or "\" gives none,
// which cmdDelete takes to mean the hive itself.
std::vector<std::string> splitPath(const std::string &path) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path + '\\') {
        if (c == '\\') {
            if (!cur.empty())
                parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    return parts;
}

// Closes a key when the holder goes.
class Key {
  public:
    Key() = default;
    ~Key() { reset(); }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    // Closes any held key first, so an opening call that writes through this pointer cannot leave
    // an earlier handle unclosed.
    HKEY *out() {
        reset();
        return &h_;
    }
    HKEY get() const { return h_; }
    // Hands the handle to the caller, who then has to close it; the holder becomes empty.
    HKEY release() {
        HKEY h = h_;
        h_ = nullptr;
        return h;
    }
    void adopt(HKEY h) {
        reset();
        h_ = h;
    }
    void reset() {
        if (h_)
            RegCloseKey(h_);
        h_ = nullptr;
    }

  private:
    HKEY h_ = nullptr;
};

// Sizes the buffer from the longest subkey name plus its NUL, then enumerates by index until
// ERROR_NO_MORE_ITEMS; on return cch holds the name's length without the NUL.
LONG subKeyNames(HKEY key, std::vector<std::string> &names) {
    names.clear();
    DWORD maxLen = 0;
    LONG err = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, &maxLen, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr);
    if (err != ERROR_SUCCESS)
        return err;
    std::vector<char> buf(maxLen + 1);
    for (DWORD i = 0;; ++i) {
        DWORD cch = static_cast<DWORD>(buf.size());
        err = RegEnumKeyExA(key, i, buf.data(), &cch, nullptr, nullptr, nullptr, nullptr);
        if (err == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        // --i cancels the loop's ++i, so the same index is read again with a bigger buffer.
        if (err == ERROR_MORE_DATA) { // a longer name arrived meanwhile
            buf.resize(buf.size() * 2 + 256);
            --i;
            continue;
        }
        if (err != ERROR_SUCCESS)
            return err;
        names.emplace_back(buf.data(), cch);
    }
}

// Enumerates the values by index into buffers sized from the key's largest name and data, keeping
// each value's exact bytes; an empty name marks the default value.
LONG valuesOf(HKEY key, std::vector<qkreg::Value> &values) {
    values.clear();
    DWORD maxName = 0, maxData = 0;
    LONG err = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName,
                                &maxData, nullptr, nullptr);
    if (err != ERROR_SUCCESS)
        return err;
    std::vector<char> name(maxName + 1);
    std::vector<BYTE> data(maxData + 1);
    for (DWORD i = 0;; ++i) {
        DWORD cch = static_cast<DWORD>(name.size()), cb = static_cast<DWORD>(data.size()), type = 0;
        err = RegEnumValueA(key, i, name.data(), &cch, nullptr, &type, data.data(), &cb);
        if (err == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        if (err == ERROR_MORE_DATA) { // changed meanwhile: grow and read it again
            name.resize(name.size() * 2 + 256);
            // After ERROR_MORE_DATA, cb holds the size the data needs, so the buffer grows to at
            // least that plus one; the same index is then read again.
            data.resize(std::max<size_t>(data.size() * 2, cb + 1));
            --i;
            continue;
        }
        if (err != ERROR_SUCCESS)
            return err;
        qkreg::Value v;
        v.name.assign(name.data(), cch);
        v.isDefault = v.name.empty();
        v.type = type;
        v.data.assign(reinterpret_cast<const char *>(data.data()), cb);
        values.push_back(std::move(v));
    }
}

// Opens KEY; its full name as stored (the case the keys were created with).
LONG openCanonical(const KeyArg &target, Key &key, std::string &fullName) {
    fullName = target.rootName;
    Key cur;
    HKEY parent = target.root;
    for (const auto &part : splitPath(target.path)) {
        std::vector<std::string> names;
        LONG err = subKeyNames(parent, names);
        if (err != ERROR_SUCCESS)
            return err;
        std::string actual;
        for (const auto &n : names)
            if (asciiEqualFold(n, part))
                actual = n;
        if (actual.empty())
            return ERROR_FILE_NOT_FOUND;
        Key next;
        err = RegOpenKeyExA(parent, actual.c_str(), 0, KEY_READ, next.out());
        if (err != ERROR_SUCCESS)
            return err;
        fullName += "\\" + actual;
        // The next level is opened before adopt closes the previous one, which had been its
        // parent.
        cur.adopt(next.release());
        parent = cur.get();
    }
    // Opens a handle of its own on the final level (the hive itself for an empty path), owned by
    // key, while cur closes the intermediate one.
    return RegOpenKeyExA(parent, nullptr, 0, KEY_READ, key.out());
}

// Writes the key's section and its values, then each subkey's tree depth first, so that every key,
// even one with no values, gets a section after its parent's.
LONG exportTree(HKEY key, const std::string &fullName, std::string &out) {
    std::vector<qkreg::Value> values;
    LONG err = valuesOf(key, values);
    if (err != ERROR_SUCCESS)
        return err;
    out += "\n[" + qkreg::escapePath(fullName) + "]\n";
    for (const auto &v : values)
        out += qkreg::valueLine(v) + "\n";
    std::vector<std::string> names;
    if ((err = subKeyNames(key, names)) != ERROR_SUCCESS)
        return err;
    for (const auto &n : names) {
        Key child;
        err = RegOpenKeyExA(key, n.c_str(), 0, KEY_READ, child.out());
        // A subkey deleted between listing and opening is skipped rather than failing the whole
        // export.
        if (err == ERROR_FILE_NOT_FOUND) // deleted meanwhile
            continue;
        if (err != ERROR_SUCCESS ||
            (err = exportTree(child.get(), fullName + "\\" + n, out)) != ERROR_SUCCESS)
            return err;
    }
    return ERROR_SUCCESS;
}

// Deletes a key and its subtree, deepest keys first.
LONG deleteTree(HKEY parent, const std::string &sub) {
    {
        // The key is held inside this block so that it is closed before RegDeleteKeyA deletes it
        // from its parent.
        Key key;
        LONG err = RegOpenKeyExA(parent, sub.c_str(), 0, KEY_READ, key.out());
        if (err != ERROR_SUCCESS)
            return err;
        std::vector<std::string> names;
        if ((err = subKeyNames(key.get(), names)) != ERROR_SUCCESS)
            return err;
        for (const auto &n : names)
            if ((err = deleteTree(key.get(), n)) != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND)
                return err;
    }
    return RegDeleteKeyA(parent, sub.c_str());
}

int cmdGet(const std::vector<std::string> &args) {
    if (args.size() < 2 || args.size() > 3)
        return usageError("get takes KEY [VALUE]");
    KeyArg target;
    if (!parseKey(args[1], target))
        return usageError("unknown hive in '" + args[1] + "'");
    std::string name = args.size() == 3 ? args[2] : "";
    Key key;
    LONG err = RegOpenKeyExA(target.root, target.path.c_str(), 0, KEY_QUERY_VALUE, key.out());
    if (err != ERROR_SUCCESS)
        return regError(err, args[1]);
    DWORD type = 0, size = 0;
    std::string data;
    // The first query gets the size and the second reads the data; if the value grew in between,
    // ERROR_MORE_DATA starts the pair again.
    do {
        err = RegQueryValueExA(key.get(), name.c_str(), nullptr, &type, nullptr, &size);
        if (err != ERROR_SUCCESS)
            break;
        data.resize(size);
        err = RegQueryValueExA(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(data.data()),
                               &size);
    } while (err == ERROR_MORE_DATA);
    if (err != ERROR_SUCCESS)
        return regError(err, args[1] + " value '" + name + "'");
    // Trims the buffer to the byte count the last query gave.
    data.resize(size);
    std::string out;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        // Drops only one final NUL, so a string stored without one is printed whole.
        out = data.substr(0, !data.empty() && data.back() == '\0' ? data.size() - 1 : data.size());
    } else if (type == REG_DWORD) {
        DWORD v = 0;
        std::memcpy(&v, data.data(), 4);
        out = std::to_string(v);
    } else if (type == REG_MULTI_SZ) {
        // Trailing NULs go and each inner NUL becomes a line break: "a\0b\0\0" prints as "a" and
        // "b" on two lines, and an empty string within the list prints as an empty line.
        std::string body = data;
        while (!body.empty() && body.back() == '\0')
            body.pop_back();
        for (char &c : body)
            if (c == '\0')
                c = '\n';
        out = body;
    } else {
        // Binary data and every other type are shown as hex digits.
        out = qkreg::hexOf(data);
    }
    out += '\n';
    return qk::writeAll(1, out) ? kDone : failure("cannot write the output");
}

int cmdSet(const std::vector<std::string> &args) {
    if (args.size() < 4)
        return usageError("set takes KEY VALUE TYPE DATA...");
    KeyArg target;
    if (!parseKey(args[1], target))
        return usageError("unknown hive in '" + args[1] + "'");
    DWORD type = 0;
    std::string data, error;
    // args[3] names the type and every argument after it is data; dataFromArgs gives the type code
    // and bytes to store, or the error to show.
    if (!qkreg::dataFromArgs(args[3], std::vector<std::string>(args.begin() + 4, args.end()), type, data,
                             error))
        return usageError(error);
    Key key;
    // Opens the key if it already exists and otherwise creates it together with any missing
    // parents.
    LONG err = RegCreateKeyExA(target.root, target.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_WRITE, nullptr, key.out(), nullptr);
    if (err != ERROR_SUCCESS)
        return regError(err, args[1]);
    // An empty value name sets the default value.
    err = RegSetValueExA(key.get(), args[2].c_str(), 0, type, reinterpret_cast<const BYTE *>(data.data()),
                         static_cast<DWORD>(data.size()));
    if (err != ERROR_SUCCESS)
        return regError(err, args[1] + " value '" + args[2] + "'");
    return kDone;
}

int cmdDelete(const std::vector<std::string> &args) {
    if (args.size() < 2 || args.size() > 3)
        return usageError("delete takes KEY [VALUE]");
    KeyArg target;
    if (!parseKey(args[1], target))
        return usageError("unknown hive in '" + args[1] + "'");
    // With a VALUE only that value is deleted; a missing key and a missing value are both reported
    // against the value.
    if (args.size() == 3) {
        Key key;
        LONG err = RegOpenKeyExA(target.root, target.path.c_str(), 0, KEY_SET_VALUE, key.out());
        if (err == ERROR_SUCCESS)
            err = RegDeleteValueA(key.get(), args[2].c_str());
        return err == ERROR_SUCCESS ? kDone : regError(err, args[1] + " value '" + args[2] + "'");
    }
    // A path with no name parts, such as "HKLM" or "HKLM\", would be the hive itself.
    if (splitPath(target.path).empty())
        return failure("a hive cannot be deleted");
    LONG err = deleteTree(target.root, target.path);
    return err == ERROR_SUCCESS ? kDone : regError(err, args[1]);
}

// Prints the subkey names first, each followed by a backslash, then the values as lines in the
// export format.
int cmdList(const std::vector<std::string> &args) {
    if (args.size() != 2)
        return usageError("list takes KEY");
    KeyArg target;
    if (!parseKey(args[1], target))
        return usageError("unknown hive in '" + args[1] + "'");
    Key key;
    LONG err = RegOpenKeyExA(target.root, target.path.c_str(), 0, KEY_READ, key.out());
    std::vector<std::string> names;
    std::vector<qkreg::Value> values;
    if (err == ERROR_SUCCESS)
        err = subKeyNames(key.get(), names);
    if (err == ERROR_SUCCESS)
        err = valuesOf(key.get(), values);
    if (err != ERROR_SUCCESS)
        return regError(err, args[1]);
    std::string out;
    for (const auto &n : names)
        out += qkreg::escapePath(n) + "\\\n";
    for (const auto &v : values)
        out += qkreg::valueLine(v) + "\n";
    return qk::writeAll(1, out) ? kDone : failure("cannot write the output");
}

int cmdExport(const std::vector<std::string> &args) {
    if (args.size() < 2 || args.size() > 3)
        return usageError("export takes KEY [FILE]");
    KeyArg target;
    if (!parseKey(args[1], target))
        return usageError("unknown hive in '" + args[1] + "'");
    Key key;
    std::string fullName;
    // The whole export text is built before any output is opened, so a registry error leaves no
    // file behind.
    LONG err = openCanonical(target, key, fullName);
    std::string text = "# qkreg export 1\n";
    if (err == ERROR_SUCCESS)
        err = exportTree(key.get(), fullName, text);
    if (err != ERROR_SUCCESS)
        return regError(err, args[1]);
    if (args.size() == 2 || args[2] == "-")
        return qk::writeAll(1, text) ? kDone : failure("cannot write the output");
    // Exports may hold secrets: the file is the owner's only.
    int fd = qk::createPrivateFile(args[2], qk::PrivateOpen::replace);
    if (fd < 0)
        return failure(args[2] + ": " + std::strerror(errno));
    bool ok = qk::writeAll(fd, text);
    // Close is called even after a failed write, and a close failure also fails the export; the
    // errno shown is that of whichever call failed last.
    ok = ::close(fd) == 0 && ok;
    return ok ? kDone : failure(args[2] + ": " + std::strerror(errno));
}

// Parses the whole input into sections before writing anything, so a bad line changes no key.
int cmdImport(const std::vector<std::string> &args) {
    if (args.size() != 2)
        return usageError("import takes FILE (- for stdin)");
    std::string text;
    if (args[1] == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        FILE *f = std::fopen(args[1].c_str(), "rb");
        if (!f)
            return failure(args[1] + ": " + std::strerror(errno));
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
    }

    // Read the whole file first, so a bad line changes nothing.
    struct Section {
        KeyArg key;
        std::string text;
        std::vector<qkreg::Value> values;
    };
    std::vector<Section> sections;
    std::istringstream in(text);
    std::string line;
    for (int lineNo = 1; std::getline(in, line); ++lineNo) {
        // Accepts CRLF line endings.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        // Blank lines and lines whose first non-blank character is # or ; are skipped.
        if (first == std::string::npos || line[first] == '#' || line[first] == ';')
            continue;
        std::string where = args[1] + ":" + std::to_string(lineNo) + ": ";
        // A key line must start with '[' in the first column; an indented '[' is read as a value
        // line.
        if (line[0] == '[') {
            std::string path;
            // The text between the brackets is unescaped and must then name a known hive.
            if (line.back() != ']' || !qkreg::unescapePath(line.substr(1, line.size() - 2), path))
                return failure(where + "bad key line");
            Section s;
            s.text = path;
            if (!parseKey(path, s.key))
                return failure(where + "unknown hive in '" + path + "'");
            sections.push_back(std::move(s));
            continue;
        }
        // A value line before the first key line has no key to go to.
        if (sections.empty())
            return failure(where + "value outside a key section");
        qkreg::Value v;
        std::string error;
        if (!qkreg::parseValueLine(line, v, error))
            return failure(where + error);
        sections.back().values.push_back(std::move(v));
    }

    // Sections are written in file order; a registry failure stops there, and the sections written
    // before it stay written.
    for (const auto &s : sections) {
        Key key;
        LONG err = RegCreateKeyExA(s.key.root, s.key.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_WRITE, nullptr, key.out(), nullptr);
        if (err != ERROR_SUCCESS)
            return failure(s.text + ": " + errorText(err));
        for (const auto &v : s.values) {
            // The default value is written with an empty name.
            err = RegSetValueExA(key.get(), v.isDefault ? "" : v.name.c_str(), 0, v.type,
                                 reinterpret_cast<const BYTE *>(v.data.data()),
                                 static_cast<DWORD>(v.data.size()));
            if (err != ERROR_SUCCESS)
                return failure(s.text + " value '" + v.name + "': " + errorText(err));
        }
    }
    return kDone;
}

} // namespace

// With no command it prints the usage on standard error with status 2, and any other unknown
// command is a usage error too.
int main(int argc, char **argv) {
    if (qk::program::answerStandardOption(argc, argv, "qkreg", kUsageText))
        return kDone;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(kUsageText, stderr);
        return kUsage;
    }
    const std::string &cmd = args[0];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        std::fputs(kUsageText, stdout);
        return kDone;
    }
    // An exception from any command, a failed allocation for example, ends with its message and
    // status 3.
    try {
        if (cmd == "get")
            return cmdGet(args);
        if (cmd == "set")
            return cmdSet(args);
        if (cmd == "delete")
            return cmdDelete(args);
        if (cmd == "list")
            return cmdList(args);
        if (cmd == "export")
            return cmdExport(args);
        if (cmd == "import")
            return cmdImport(args);
    } catch (const std::exception &e) {
        return failure(e.what());
    }
    return usageError("unknown command '" + cmd + "'");
}
