// The text format of registry exports (qkreg export / import).
//
// A line-based ASCII format that gives back every value exactly:
//
//   # qkreg export 1
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Quorvel Zadivurav\2.0]
//   @ sz "the default value"
//   "Logging Level" dword 0x00000001
//   "Log Path" sz "/var/log/qk/"
//   "Keys" binary hex:00ff10
//   "Servers" multi "alpha" "beta"
//   "Unterminated" sz hex:414243
//   "Quad" type:11 hex:0100000000000000
//
// - Blank lines and lines starting with '#' or ';' are ignored; "\r\n" and
//   "\n" line ends are both read.
// - "[PATH]" starts a key: a hive name (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER,
//   HKEY_CLASSES_ROOT, HKEY_USERS or HKLM, HKCU, HKCR, HKU), then '\' and the
//   key path. A byte of a key name outside printable ASCII, and '%', is
//   written %HH. Every key of an exported tree has its section, empty or not.
// - A value line under it is NAME TYPE DATA. NAME is @ for the default value
//   or a quoted string. In quoted strings, '"' and '\' are written \" and \\,
//   and \n \r \t and \xHH stand for their bytes; every byte outside printable
//   ASCII is written \xHH, so text in any code page comes back unchanged.
// - TYPE is sz, expand, dword, binary, multi, or type:N for any other number.
// - DATA is either hex: and the value's bytes as hex digits, for any type, or
//   the type's own form: for sz and expand one quoted string, stored with a
//   terminating NUL; for dword a number (decimal or 0x hex), stored as 4 bytes
//   little-endian; for multi zero or more quoted strings, stored each with its
//   NUL and one more NUL at the end. Export writes the type's own form
//   whenever it gives back exactly the stored bytes, and hex: otherwise.
#pragma once

#include "qkwin/types.h"

#include <string>
#include <vector>

namespace qkreg {

struct Value {
    bool isDefault = false;
    std::string name;
    DWORD type = 0;
    std::string data;
};

// A quoted string with escapes, and back (pos moves past it).
std::string quote(const std::string &text);
bool unquote(const std::string &line, size_t &pos, std::string &text);

// A key path with %HH escapes, and back.
std::string escapePath(const std::string &path);
bool unescapePath(const std::string &text, std::string &path);

// A value's line, and back; error says what is wrong with a bad line.
std::string valueLine(const Value &value);
bool parseValueLine(const std::string &line, Value &value, std::string &error);

// The bytes of a value given as a type name and command-line data (qkreg set).
bool dataFromArgs(const std::string &typeName, const std::vector<std::string> &args, DWORD &type,
                  std::string &data, std::string &error);

std::string hexOf(const std::string &bytes);

} // namespace qkreg
