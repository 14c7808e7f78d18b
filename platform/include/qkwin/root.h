// The machine-state folder $QK_ROOT and small POSIX helpers shared by the layer.
#pragma once

#include <string>

namespace qk {

// The state folder: $QK_ROOT, or ~/.local/state/qk when unset. Under a test
// harness (QK_REQUIRE_ROOT set) an unset QK_ROOT aborts the process, so no test
// touches a real machine's state. The folder is created 0700 on first use.
std::string stateRoot();

// stateRoot() + "/" + sub, created (with its parents) 0700 when missing.
std::string stateDir(const std::string &sub);

// Creates a folder and its missing parents with the given mode; true when the
// folder exists afterwards. A folder that root makes in another user's folder
// goes to that user, as createPrivateFile's files do (qkwin/posixfile.h).
bool makeDirs(const std::string &path, unsigned mode = 0700);

// Writes a whole file through a new file of a unique name in the same folder
// (mkostemp, so no one can plant it beforehand), flushed to disk and renamed
// over the old one: a reader sees the old content or the new, never a part.
// The new file gets the permission bits mode, or with -1 the old file's (0600
// when there was none), and the owner a file made there by createPrivateFile
// would get; a symbolic link at the path is replaced, never followed. False
// with the last error set on failure, the old file then untouched and nothing
// left beside it.
bool rewriteFile(const std::string &path, const std::string &content, int mode = -1);

// True when name is a plain name: not empty, no '/', '\\' or control character
// (bytes below 0x20 and 0x7F), and not "." or "..".
bool isPlainName(const std::string &name);

// Windows-style path to a Linux path: backslashes become '/'.
std::string toPosixPath(const std::string &path);

// The value of a hexadecimal digit, or -1.
constexpr int hexDigitValue(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

} // namespace qk
