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
//
// Root in a folder of another user that no one else may write (the state
// folder of a service that runs as a user of its own) works as that user: it
// takes that user's regular files there as its own (they keep their owner; one
// that others may write is refused), and a file it makes there is given to
// that user and the folder's group, so the service still reads what root wrote.
int createPrivateFile(const std::string &path, PrivateOpen how, bool readToo = false);

// The folder part of a path: "." for a bare name, "/" for a name in the root.
std::string folderOf(const std::string &path);

// Gives what root has just made at path (fd open on it, a file or a folder) to
// the user of the folder holding it, as createPrivateFile does; nothing for
// any other caller or folder. False with errno set when the change fails.
bool giveToFolderUser(int fd, const std::string &path);

// Creates an empty private file exclusively (as PrivateOpen::exclusive) and
// closes it: a name that a later step fills. False with errno set (EEXIST when
// anything, a link included, is at the path).
bool createEmptyPrivateFile(const std::string &path);

// Appends the text to a private file (created as above), in one write where
// the system allows: lines of several writers do not mix. False with errno set.
bool appendToPrivateFile(const std::string &path, std::string_view text);

// True for a regular file (not a link) of this process's user that no one else
// may write; for root also one of the folder's user, as createPrivateFile
// takes it. The descriptor form checks what an open descriptor names, so a
// file swapped at the path after the open cannot pass in its place; knowing
// no folder, it takes only this process's user's files.
bool isOwnPrivateFile(const std::string &path);
bool isOwnPrivateFile(int fd);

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

} // namespace qk
