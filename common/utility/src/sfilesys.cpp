/*
 * Provides file system helpers over POSIX calls plus a few Windows-style calls
 * (GetFileAttributesA, DeleteFileA, FormatMessageA). They accept '/' or '\' separated paths and
 * convert each one with qk::toPosixPath before the system call. Failures throw SFileSysException,
 * whose code selects a message from messageOf and whose reason comes from errnoReason or
 * win32Reason. exists underlies most of the other calls: makeDirectories builds on makeDirectory,
 * and the type tests check existence before reading attributes. getUniqueFilenameHelper combines
 * exists, makeDirectories, makePath and an exclusive SFile create, while splitPath and
 * splitPathChars share partsOf.
 */
#include "sfilesys.h"

#include "pathtext.h"
#include "pwfilesearch.h"
#include "sdebugsettings.h"
#include "sfile.h"
#include "sresstring.h"

#include "qkwin/error.h"
#include "qkwin/filesys.h"
#include "qkwin/posixfile.h"
#include "qkwin/process.h"
#include "qkwin/root.h"
#include "qkwin/thread.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Milliseconds from the Unix epoch to 1997-01-01 00:00:00 UTC, the start of
// the span in unique names.
constexpr int64_t kUniqueEpochMs = 852076800000LL;
// Attempts at a unique name before giving up (each only fails when another
// thread or process took the name in between).
constexpr int kUniqueAttempts = 10000;

// Counter of unique names; the first value used is 0.
LONG uniqueCounter = -1;

// Codes 0 and 2 take no placeholders; codes 5 and 13 take the file, the second file and the
// reason; every other code takes the file and the reason. getMessage fills them in that order.
const char *messageOf(int code) {
    switch (code) {
    case 0:
        return "System is out of memory.";
    case 1:
        return "Fail to create directory structure in file system operation on file %1.  Reason given: %2";
    case 2:
        return "File not found";
    case 3:
        return "Fail to get file attributes from operating system in file system operation on file %1.  "
               "Reason "
               "given: %2";
    case 4:
    case 8:
        return "Failed to remove the file %1 in a file system operation. Please check access rights or for a "
               "sharing violation.  Reason: %2";
    case 5:
        return "Failed to copy the file %1 to %2 in file system operation. Please check access rights. "
               "Reason "
               "given: %3";
    case 6:
        return "The file %1 does not exist.  File system operation failed. Reason give: %2";
    case 7:
        return "Fail to get status of file from operating system in file system operation on file %1.  "
               "Reason "
               "given: %2";
    case 9:
        return "Fail to set file attributes in file system operation on file %1.  Reason given: %2";
    case 10:
        return "Failed to determine the size of the file %1 in file system operation. Reason: %2";
    case 11:
        return "Failed to generate a unique filename in dir %1. Reason: %2";
    case 12:
        return "Failed to retrieve disk statistics from %1. Reason: %2";
    case 13:
        return "Failed to rename %1 to %2. Reason: %3";
    case 15:
        return "Failed to set current directory to %1.  Reason: %2";
    case 16:
        return "Failed to change ownership to %1.  Reason: %2";
    default:
        return "Unknown error in file system operation on file %1. Reason: %2";
    }
}

std::string posix(const SAnsiString &path) { return qk::toPosixPath(path.c_str()); }

// The errno text becomes the reason text, and the operation name is later appended by
// getDescription; no second file name is kept.
[[noreturn]] void throwErrno(int code, int err, const SAnsiString &file, const char *operation) {
    throw SFileSysException(code, SFileSys::errnoReason(err), file, SFile::errorText(err), SAnsiString(),
                            SAnsiString(operation));
}

[[noreturn]] void throwNotFound(const SAnsiString &path, const char *operation) {
    throwErrno(2, ENOENT, path, operation);
}

// Only a two-character text such as "C:" counts as a drive; "C:/" does not.
bool isDriveText(const SAnsiString &path) { return path.length() == 2 && path.c_str()[1] == ':'; }

// The path without its trailing separators ("/" itself stays).
SAnsiString withoutTrailingSeparators(const SAnsiString &path) {
    // removeTrailingSeparator drops at most one separator per call, so the loop repeats until the
    // length stops changing. For example, "a//" gives "a", and "/" stays because a one-character
    // text is never cut.
    SAnsiString out = path;
    for (;;) {
        size_t before = out.length();
        SFileSys::removeTrailingSeparator(out, '/');
        if (out.length() == before)
            return out;
    }
}

// The parts of a path: [begin, dirEnd) the folder with its last separator,
// [dirEnd, extBegin) the file name, [extBegin, end) the extension.
struct PathParts {
    const char *begin, *dirEnd, *extBegin, *end;
};

// For example, "dir/sub/name.tar.gz" gives the folder "dir/sub/", the file name "name.tar" and the
// extension ".gz". With no dot, extBegin is end; with no separator, the folder is empty;
// ".profile" is all extension.
PathParts partsOf(const char *path) {
    PathParts parts;
    parts.begin = path;
    parts.end = path + std::strlen(path);
    const char *lastSep = pathtext::findLastSeparator(parts.begin, parts.end);
    parts.dirEnd = lastSep == parts.end ? parts.begin : lastSep + 1;
    parts.extBegin = parts.end;
    for (const char *p = parts.dirEnd; p < parts.end; p = pathtext::next(p, parts.end))
        if (*p == '.')
            parts.extBegin = p;
    return parts;
}

// Copies [begin, end) into a caller buffer, cut on a character boundary to fit.
void copyPart(char *buffer, size_t size, const char *begin, const char *end) {
    // Nothing is written when there is no buffer or no room; otherwise the result is always
    // zero-terminated.
    if (!buffer || size == 0)
        return;
    const char *stop = begin;
    while (stop < end) {
        const char *next = pathtext::next(stop, end);
        // A character is taken only if it still fits along with the terminator: with size 4,
        // "abcdef" gives "abc".
        if (static_cast<size_t>(next - begin) >= size)
            break;
        stop = next;
    }
    size_t n = static_cast<size_t>(stop - begin);
    std::memcpy(buffer, begin, n);
    buffer[n] = '\0';
}

SAnsiString hex(unsigned long value) { return SAnsiString(value, 16); }

void traceFailure(const char *text, const SAnsiString &message) {
    // Failures are traced only when level-0 tracing is enabled for the module "sfilesys".
    if (STraceEnabled(0, "sfilesys"))
        STraceMessage("%s%s", SMessageArg(text), SMessageArg(message));
}

} // namespace

// ---- SFileSysException -------------------------------------------------------

SFileSysException::SFileSysException(int code, int reason, const SAnsiString &fileName,
                                     const SAnsiString &reasonText, const SAnsiString &secondFileName,
                                     const SAnsiString &operation)
    : m_code(code), m_reasonText(reasonText), m_fileName(fileName), m_secondFileName(secondFileName),
      m_operation(operation), m_reason(reason) {}

SAnsiString SFileSysException::getMessage() const {
    SResString message{SAnsiString(messageOf(m_code))};
    // The texts for codes 0 and 2 have no placeholders, so no variables are added.
    if (m_code == 0 || m_code == 2)
        return message.format();
    message.addVariable(m_fileName);
    if (m_code == 5 || m_code == 13)
        message.addVariable(m_secondFileName);
    message.addVariable(m_reasonText);
    return message.format();
}

SAnsiString SFileSysException::getDescription() const {
    SAnsiString text = getMessage();
    text.append(", ");
    text.append(m_operation);
    return text;
}

// ---- Reasons -------------------------------------------------------------------

int SFileSys::errnoReason(int err) noexcept {
    switch (err) {
    case ENOMEM:
        return SFileSysException::OutOfMemory;
    case ENOENT:
        return SFileSysException::NotFound;
    case EINVAL:
    case ENAMETOOLONG:
        return SFileSysException::InvalidArgument;
    case EPERM:
    case EACCES:
        return SFileSysException::AccessDenied;
    default:
        return SFileSysException::Other;
    }
}

int SFileSys::win32Reason(unsigned long error) noexcept {
    // System error numbers are sorted into the same reason categories that errnoReason uses; any
    // number not listed counts as Other.
    switch (error) {
    case 1816:
        return SFileSysException::OutOfMemory;
    case 2:
    case 3:
    case 15:
    case 18:
    case 53:
    case 67:
    case 161:
    case 206:
        return SFileSysException::NotFound;
    case 5:
        return SFileSysException::AccessDenied;
    default:
        return SFileSysException::Other;
    }
}

// ---- Separators -----------------------------------------------------------------

void SFileSys::removeTrailingSeparator(SAnsiString &path, char style) {
    const char *begin = path.begin();
    // A text of zero or one character is left alone, so a lone "/" stays a root.
    if (begin == path.end() || pathtext::next(begin, path.end()) == path.end())
        return;
    const char *last = pathtext::lastChar(begin, path.end());
    if (!pathtext::isSeparator(last))
        return;
    // Either separator is removed whatever the style; the backslash style only keeps a separator
    // that follows ':', so "C:/" stays as it is.
    if (style == '\\') {
        const char *before = pathtext::lastChar(begin, last);
        if (*before == ':')
            return;
    }
    path = SAnsiString(begin, last);
}

void SFileSys::removeLeadingChar(SAnsiString &text, char c) {
    const char *begin = text.begin();
    if (begin == text.end() || pathtext::next(begin, text.end()) == text.end())
        return;
    // Only one leading occurrence is removed, and never from a one-character text.
    if (SAnsiChar::at(begin) == SAnsiChar(c))
        text = SAnsiString(pathtext::next(begin, text.end()), text.end());
}

// ---- Existence and creation --------------------------------------------------------

bool SFileSys::exists(SAnsiString path) {
    // path is a copy, so trimming it for the test leaves the caller's text as it was.
    removeTrailingSeparator(path, '\\');
    if (path.isEmpty())
        return false;
    if (::access(posix(path).c_str(), F_OK) == 0)
        return true;
    // Only these errors mean no entry is there; every other error is taken as an existing entry.
    switch (errno) {
    case ENOENT:
    case EINVAL:
    case ENOTDIR:
    case ENAMETOOLONG:
        return false;
    default: // access denied on the way: something is there
        return true;
    }
}

void SFileSys::makeDirectory(const SAnsiString &path) {
    if (exists(path))
        return;
    // Mode 0700 requests access for the owner only.
    if (::mkdir(posix(path).c_str(), 0700) == 0)
        return;
    int err = errno;
    struct stat st;
    // Made by another process in the meantime.
    if (err == EEXIST && ::stat(posix(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return;
    throwErrno(1, err, path, "makeDirectory");
}

void SFileSys::makeDirectories(const SAnsiString &path) {
    if (exists(path))
        return;
    SAnsiString p = path;
    // A trailing separator is ensured so that the loop below also reaches the last component.
    if (!p.isEmpty() && !pathtext::endsWithSeparator(p))
        p.append("/");
    auto invalid = [&p]() { throwErrno(6, EINVAL, p, "makeDirectories"); };

    const char *begin = p.begin(), *end = p.end();
    const char *sep = pathtext::findSeparator(begin, end);
    // Since a separator was appended, only an empty path has none here; it is rejected as invalid.
    if (sep == end)
        invalid();
    const char *scan = sep + 1;
    // The three separators after the leading pair close the server and share names. For
    // "//srv/share/a/", scan ends just after "share/".
    if (pathtext::isSeparator(begin) && end - begin > 1 && pathtext::isSeparator(begin + 1)) {
        // A share (//server/share/) is never created; it must exist.
        for (int i = 0; i < 3; ++i) {
            sep = pathtext::findSeparator(scan, end);
            if (sep == end)
                invalid();
            scan = sep + 1;
        }
        if (!exists(SAnsiString(begin, scan)))
            invalid();
    }
    sep = pathtext::findSeparator(scan, end);
    // A single component after the first, such as "C:/dir/", is made directly with makeDirectory.
    if (sep == end) {
        makeDirectory(p);
        return;
    }
    // The loop begins at the separator after the first component, so that component (a drive such
    // as "C:", or the empty root before a leading '/') is taken as existing. For example, "/a/b/"
    // creates "/a", then "/a/b".
    while (sep != end) {
        SAnsiString prefix(begin, sep);
        // access only decides whether a prefix is missing; makeDirectory also copes with another
        // process creating it in between.
        if (::access(posix(prefix).c_str(), F_OK) != 0)
            makeDirectory(prefix);
        sep = pathtext::findSeparator(sep + 1, end);
    }
}

SAnsiString SFileSys::getUniqueFilename(const SAnsiString &directory, const SAnsiString &base,
                                        const SAnsiString &extension, bool create, int permissions) {
    return getUniqueFilenameHelper(directory, base, extension, create, permissions, false);
}

SAnsiString SFileSys::getUniqueFilenameHelper(const SAnsiString &directory, const SAnsiString &base,
                                              const SAnsiString &extension, bool create, int permissions,
                                              bool asDirectory) {
    // A directory argument that names an existing file is refused with the ENOTDIR text before any
    // name is tried.
    if (exists(directory) && isFile(directory))
        throw SFileSysException(11, SFileSysException::InvalidArgument, directory, SFile::errorText(ENOTDIR),
                                SAnsiString(), SAnsiString("getUniqueFilenameHelper"));

    SAnsiString folder = directory;
    if (!folder.isEmpty() && !pathtext::endsWithSeparator(folder))
        folder.append("/");

    // The stem is base, then the process id and the milliseconds since kUniqueEpochMs, both in
    // hex. For example, base "tmp", pid 0x1a2 and an offset of 0x5f give "tmp1a25f", which counter
    // value 0 then makes "tmp1a25f0".
    int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    SAnsiString stem = base;
    stem.append(hex(GetCurrentProcessId()));
    stem.append(hex(static_cast<unsigned long>(nowMs - kUniqueEpochMs)));

    bool folderMade = false;
    int lastError = EEXIST;
    for (int attempt = 0; attempt < kUniqueAttempts; ++attempt) {
        // Each attempt builds the name afresh from the stem and a new counter value.
        SAnsiString name = stem;
        // The counter is shared and bumped atomically, so two threads of one process never build
        // the same name.
        name.append(hex(static_cast<uint32_t>(InterlockedIncrement(&uniqueCounter))));
        name.toLower();
        SAnsiString full = makePath(nullptr, folder.c_str(), name.c_str(), extension.c_str());
        // A name that already exists just uses up an attempt.
        if (exists(full))
            continue;
        // Without create, the first free name is returned and nothing is made on disk, not even
        // the folder.
        if (!create)
            return full;

        // The folder chain is made once, just before the first create.
        if (!folderMade && !folder.isEmpty()) {
            try {
                makeDirectories(folder);
            } catch (const SFileSysException &e) {
                traceFailure("SFileSys::getUniqueFilenameHelper: fail to create directories. ",
                             e.getMessage());
                throw;
            }
            folderMade = true;
        }

        int err = 0;
        if (asDirectory) {
            // One mkdir of the last component: EEXIST means the name was taken.
            if (::mkdir(posix(full).c_str(), 0700) != 0)
                err = errno;
            else
                full.append("/");
        } else {
            try {
                SFile file;
                // Create with Exclusive fails with EEXIST when the name was taken after the exists
                // check, which sends the loop on to the next counter value.
                file.open(full, SFile::Create | SFile::Exclusive,
                          permissions == SFile::PermDefault
                              ? SFile::UserAll | SFile::GroupAll | SFile::OtherAll
                              : permissions,
                          SFile::DenyNone);
                file.close();
            } catch (const SFileException &e) {
                err = e.getErrno();
                if (err != EEXIST)
                    traceFailure("SFileSys::getUniqueFilenameHelper: Fail to create uniquely-named file. ",
                                 e.getMessage());
            }
        }
        if (err == 0)
            return full;
        // Any error other than EEXIST ends the search at once with that error.
        if (err != EEXIST) {
            throw SFileSysException(11, errnoReason(err), directory, SFile::errorText(err), SAnsiString(),
                                    SAnsiString("getUniqueFilenameHelper"));
        }
        lastError = err;
    }
    // This is reached only after kUniqueAttempts names were all taken, so the reason is that of
    // EEXIST.
    throw SFileSysException(11, errnoReason(lastError), directory, SFile::errorText(lastError), SAnsiString(),
                            SAnsiString("getUniqueFilenameHelper"));
}

// ---- Type tests -------------------------------------------------------------------

bool SFileSys::isDir(const SAnsiString &path) {
    if (!exists(path))
        throwNotFound(path, "isDir");
    // A bare drive text such as "C:" is reported as neither a folder nor a file.
    if (isDriveText(path))
        return false;
    DWORD attributes = GetFileAttributesA(posix(withoutTrailingSeparators(path)).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) // gone in the meantime
        throwNotFound(path, "isDir");
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool SFileSys::isFile(const SAnsiString &path) {
    if (!exists(path))
        throwNotFound(path, "isFile");
    if (isDriveText(path))
        return false;
    // Anything that exists and is not a folder counts as a file.
    return !isDir(path);
}

bool SFileSys::isDrive(const SAnsiString &path) {
    if (!exists(path))
        throwNotFound(path, "isDrive");
    return isDriveText(path);
}

// ---- Removal and listing -------------------------------------------------------------

void SFileSys::remove(const SAnsiString &path) {
    // Trailing separators are dropped so that lstat looks at a link itself and not at the folder
    // it points to.
    SAnsiString target = withoutTrailingSeparators(path);
    if (target.isEmpty())
        return;
    std::string p = posix(target);
    struct stat st;
    // lstat: a link is removed as a link, never followed.
    if (::lstat(p.c_str(), &st) != 0) {
        int err = errno;
        // A path that is already gone, or cannot exist, counts as removed.
        if (err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG)
            return;
        throwErrno(4, err, path, "remove");
    }
    if (S_ISDIR(st.st_mode)) {
        // Folders are removed with rmdir, so only an empty folder goes; a non-empty one throws.
        if (::rmdir(p.c_str()) != 0)
            throwErrno(4, errno, path, "remove");
        return;
    }
    if (DeleteFileA(p.c_str()))
        return;
    DWORD error = GetLastError();
    char text[400];
    SAnsiString reason;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY, nullptr, error, 0,
                             text, sizeof text, nullptr);
    if (n > 0) {
        // Trailing line breaks and spaces are trimmed so the reason reads as one line; when the
        // system gives no text, the number is used instead.
        while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' '))
            --n;
        reason = SAnsiString(text, static_cast<size_t>(n));
    } else {
        reason = "System error ";
        reason.append(SAnsiString(static_cast<unsigned long>(error)));
    }
    throw SFileSysException(4, win32Reason(error), path, reason, SAnsiString(), SAnsiString("remove"));
}

void SFileSys::listing(const SAnsiString &directory, const SAnsiString &pattern, PIArray<FileProp> &output) {
    if (!exists(directory))
        throwNotFound(directory, "listing");

    SAnsiString sub, filePattern = pattern;
    const char *sep = pathtext::findLastSeparator(pattern.begin(), pattern.end());
    if (sep != pattern.end()) {
        sub = SAnsiString(pattern.begin(), sep);
        if (!sub.isEmpty() && pathtext::isSeparator(sub.begin()))
            removeLeadingChar(sub, *sub.begin());
        filePattern = SAnsiString(sep + 1, pattern.end());
    }

    SAnsiString folder = directory;
    if (!sub.isEmpty()) {
        if (!folder.isEmpty() && !pathtext::endsWithSeparator(folder))
            folder.append("/");
        folder.append(sub);
    }
    // A missing subfolder makes isDir throw, while one that names a file gives an empty listing.
    if (!isDir(folder))
        return;
    if (!pathtext::endsWithSeparator(folder))
        folder.append("/");

    PIArray<SAnsiString> folders;
    folders.Add(folder);
    PWFileSearch search;
    // Only this folder is searched: no system folders, no PATH and no dot entries.
    search.Start(filePattern, folders, false, false, false);
    SAnsiString name;
    while (search.Next(name, false)) {
        if (name == "." || name == "..")
            continue;
        SAnsiString full = folder + name;
        std::string p = posix(full);
        struct stat st;
        if (::stat(p.c_str(), &st) != 0) {
            int err = errno;
            // A dangling link is listed as what it is; an entry removed
            // since the search saw it is left out.
            if ((err == ENOENT || err == ELOOP) && ::lstat(p.c_str(), &st) == 0) {
                // A dangling link is listed with zeros for both the folder flag and the size.
                output.Add(FileProp{name, 0, 0});
                continue;
            }
            if (err == ENOENT)
                continue;
            throwErrno(3, err, full, "listing");
        }
        // Sizes above INT32_MAX are reported as INT32_MAX.
        int32_t size = st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
        output.Add(FileProp{name, S_ISDIR(st.st_mode) ? 1 : 0, size});
    }
}

// ---- Composing and splitting -----------------------------------------------------------

SAnsiString SFileSys::makePath(const char *drive, const char *directory, const char *fileName,
                               const char *extension) {
    SAnsiString out;
    // Only the first character of drive is used, followed by ':'.
    if (drive && *drive) {
        out.append(drive, 1);
        out.append(":");
    }
    if (directory && *directory) {
        out.append(directory);
        // A separator is added after the directory only if it is missing. For example,
        // makePath(nullptr, "tmp", "a", "txt") gives "tmp/a.txt", and an extension that already
        // starts with '.' gets no second dot.
        if (!pathtext::endsWithSeparator(out))
            out.append("/");
    }
    if (fileName)
        out.append(fileName);
    if (extension && *extension) {
        if (*extension != '.')
            out.append(".");
        out.append(extension);
    }
    return out;
}

void SFileSys::splitPath(const SAnsiString &path, SAnsiString &folder, SAnsiString &fileName,
                         SAnsiString &extension) {
    PathParts parts = partsOf(path.c_str());
    // An empty part leaves the caller's output text unchanged rather than clearing it.
    if (parts.dirEnd != parts.begin)
        folder = SAnsiString(parts.begin, parts.dirEnd);
    if (parts.extBegin != parts.dirEnd)
        fileName = SAnsiString(parts.dirEnd, parts.extBegin);
    if (parts.end != parts.extBegin)
        extension = SAnsiString(parts.extBegin, parts.end);
}

void SFileSys::splitPathChars(const char *path, char *drive, size_t driveSize, char *directory,
                              size_t directorySize, char *fileName, size_t fileNameSize, char *extension,
                              size_t extensionSize) {
    PathParts parts = partsOf(path ? path : "");
    // partsOf finds no drive, so drive always receives an empty text.
    copyPart(drive, driveSize, parts.begin, parts.begin);
    copyPart(directory, directorySize, parts.begin, parts.dirEnd);
    copyPart(fileName, fileNameSize, parts.dirEnd, parts.extBegin);
    copyPart(extension, extensionSize, parts.extBegin, parts.end);
}
