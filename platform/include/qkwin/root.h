// The machine-state folder $QK_ROOT and small POSIX helpers shared by the layer.
#pragma once

#include <string>

namespace qk {

// The state folder: $QK_ROOT, or ~/.local/state/qk when unset. Under a test
// harness (QK_REQUIRE_ROOT set) an unset QK_ROOT aborts the process, so no test
// touches a real machine's state. The folder is created 0700 on first use.
// Every program passes here before it touches its state: root first takes
// the rights of the folder's owner where that applies (actAsStateOwner).
std::string stateRoot();

// A program running as root whose state folder is a folder of another user
// that no one else may write (a service's state, as systemd hands it over)
// becomes that user for good: its supplementary groups (from its passwd
// entry, else the folder's group alone), then its group, then its user, each
// checked to have taken, and uid 0 checked to be out of reach. Everything the
// program then does, the processes it starts included, has that user's rights
// and no more. Nothing for any other caller or folder. A failure, a user that
// cannot reach the folder among them, ends the program with its cause.
void actAsStateOwner(const std::string &root);

// stateRoot() + "/" + sub, created (with its parents) 0700 when missing.
std::string stateDir(const std::string &sub);

// Creates a folder and its missing parents with the given mode; true when the
// folder exists afterwards.
bool makeDirs(const std::string &path, unsigned mode = 0700);

// Writes a whole file through a new file of a unique name in the same folder
// (mkostemp, so no one can plant it beforehand), flushed to disk and renamed
// over the old one: a reader sees the old content or the new, never a part.
// The new file gets the permission bits mode, or with -1 the old file's (0600
// when there was none); a symbolic link at the path is replaced, never
// followed. False with the last error set on failure, the old file then
// untouched and nothing left beside it.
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
