// The file jobs every subsystem needs, each decided once: how a private file
// is opened, when a file counts as our own and private, how all bytes of a
// buffer are written, how a file of bounded size is read whole, and how a
// trailing separator is added or stripped.
//
// Separators: '/' and '\' both count where a trailing separator is tested or
// stripped ('\' may come from a setting written the Windows way); '/' is what
// gets added. Texts are walked by characters of the given code page, so the
// trail byte of a double-byte character is never taken for a '\'.
#pragma once

#include "qkwin/types.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace qk {

// How createPrivateFile treats what is already at the path.
enum class PrivateOpen {
    exclusive, // fails with EEXIST when anything (a link included) is there
    replace,   // an existing file is emptied and made 0600
    append,    // writes go to the end; an existing file keeps its content
    keep,      // an existing file keeps its content (lock and database files)
};

// Opens or creates a file of this user's alone: mode 0600 when created, never
// through a symbolic link at the path, close-on-exec, retried when a signal
// interrupts. Opened for writing, and for reading too with readToo.
//
// What is already there is checked on the open descriptor, before anything is
// written: a file of another user is refused with EACCES and left as it was,
// never emptied. An existing file of ours that others may write loses those
// write bits (replace makes it 0600); read bits an administrator gave stay in
// append and keep. A device named by a setting (/dev/null for a log) is opened
// as it is, and so is a pipe of ours, whose mode stays. Returns the
// descriptor, or -1 with errno set.
int createPrivateFile(const std::string &path, PrivateOpen how, bool readToo = false);

// The folder part of a path: "." for a bare name, "/" for a name in the root.
std::string folderOf(const std::string &path);

// Creates an empty private file exclusively (as PrivateOpen::exclusive) and
// closes it: a name that a later step fills. False with errno set (EEXIST when
// anything, a link included, is at the path).
bool createEmptyPrivateFile(const std::string &path);

// Appends the text to a private file (created as above), in one write where
// the system allows: lines of several writers do not mix. False with errno set.
bool appendToPrivateFile(const std::string &path, std::string_view text);

// True for a regular file (not a link) of this process's user that no one else
// may write. The descriptor form checks what an open descriptor names, so a
// file swapped at the path after the open cannot pass in its place.
bool isOwnPrivateFile(const std::string &path);
bool isOwnPrivateFile(int fd);

// Why the file at path is not one that createPrivateFile takes as it is, with
// what mends it ("owned by uid N, not by this user (uid M): chown M PATH",
// "not a regular file: remove it", ...); empty when nothing is wrong that the
// owner or mode tells, or when there is no file.
std::string privateFileProblem(const std::string &path);

// Writes all size bytes, continuing after short writes and interruptions.
// False with errno set on failure (ENOSPC when a write takes nothing).
bool writeAll(int fd, const void *data, size_t size);
inline bool writeAll(int fd, std::string_view text) { return writeAll(fd, text.data(), text.size()); }

// Why readBoundedFile failed.
enum class ReadFailure {
    open,       // errno tells why
    notRegular, // a folder, device or pipe
    tooLarge,   // more than the bytes allowed
    read,       // errno tells why
};

// Opens a file that a setting names, for reading: without waiting on a FIFO
// or a device, and only when it is a regular file (ReadFailure::notRegular,
// errno EINVAL, otherwise). The descriptor (close-on-exec, blocking reads) and
// the file's status in *st; -1 with the reason in *why and errno set.
int openRegularFile(const std::string &path, ReadFailure *why = nullptr, struct stat *st = nullptr);

// Reads a regular file of at most maxBytes whole, its size checked before
// anything is allocated; a file that shrinks meanwhile gives the bytes that
// were there. Nullopt on failure, with the reason in *why.
std::optional<std::string> readBoundedFile(const std::string &path, size_t maxBytes,
                                           ReadFailure *why = nullptr);
// The same for a file opened already (the descriptor stays open).
std::optional<std::string> readBoundedFile(int fd, size_t maxBytes, ReadFailure *why = nullptr);

// True when the text's last character is '/' or '\'.
bool endsWithSeparator(std::string_view path, UINT codePage = 0 /* CP_ACP */);

// The path with a '/' added unless it ends with a separator already; an empty
// path stays empty (a folder that is not set stays not set).
std::string withTrailingSeparator(std::string path, UINT codePage = 0);

// The path without its trailing separators; a path of separators only keeps
// its first one ("/" stays the root).
std::string withoutTrailingSeparators(std::string path, UINT codePage = 0);

// Creates a folder and its missing parents with the given mode; true when the
// folder exists afterwards.
bool makeDirs(const std::string &path, unsigned mode = 0700);

// Writes a whole file through a new file of a unique name in the same folder
// (mkostemp, so no one can plant it beforehand), flushed to disk and renamed
// over the old one: a reader sees the old content or the new, never a part.
// The new file takes the owner, group, permission bits, ACL and extended
// attributes of the file it replaces; a symbolic link at the path is
// replaced, never followed, and the new file takes those of the file the
// link pointed at (its permission bits without the set-id bits), which stays
// as it was. With nothing to replace the bits are created; mode >= 0 sets
// them in any case. Only root gives the file to another owner. Another name
// of the replaced file (a hard link) keeps the old content. Where no copy
// can be renamed over the file (a file mounted over its name, a folder this
// user may not write), the regular file there is written over in place,
// keeping all it has, and given its old text back when the new one cannot be
// written whole; a link is then never followed, and a file of several names
// (a hard link) is refused (EMLINK). Content beyond the file size
// limit is refused (EFBIG) before anything is written. The copy's name starts
// with the file's own ('.' + name + ".qkrewrite-"), and a rewrite removes the
// copies of its file that a killed rewrite left. False with the last error
// set on failure, the old file then untouched and nothing left beside it.
bool rewriteFile(const std::string &path, const std::string &content, int mode = -1, int created = 0600);

// The permission bits that rewriteFile keeps for path (those of the regular
// file there, or of the file a link there points at); -1 when there is none.
int replacedFileMode(const std::string &path);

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
