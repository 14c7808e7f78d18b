/*
 * Builds file names from a folder, name and extension, creates unique temporary files and removes
 * files or folder trees. It also copies strings and prepares link path entries. Errors from the
 * string and file-system layers come back as false or are dropped, so no exception leaves these
 * functions.
 */
#include "dafilehelpers.h"

#include "pathtext.h"
#include "sfile.h"
#include "sfilesys.h"

#include "qkwin/filesys.h"
#include "qkwin/heap.h"
#include "qkwin/mbstring.h"
#include "qkwin/posixfile.h"
#include "qkwin/root.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace {

const char *orEmpty(const char *text) { return text ? text : ""; }

// The name's own extension: from its last '.' after the last separator.
const char *extensionOf(const char *begin, const char *end) {
    // The scan starts after the last separator, or at the start when there is none, and steps by
    // whole characters; the last '.' wins. "dir/a.b.txt" gives ".txt", and "a" gives end, an empty
    // extension.
    const char *sep = pathtext::findLastSeparator(begin, end);
    const char *ext = end;
    for (const char *p = sep == end ? begin : sep + 1; p < end; p = pathtext::next(p, end))
        if (*p == '.')
            ext = p;
    return ext;
}

} // namespace

bool MakeFileName(const char *directory, const char *name, const char *extension, SAnsiString &out) {
    if (!name || !*name)
        return false;
    try {
        SAnsiString path(directory);
        // A separator is added only between a non-empty folder and the name; an empty or null
        // folder yields the bare name.
        if (!path.isEmpty() && !pathtext::endsWithSeparator(path))
            path.append("/");
        path.append(name);
        const char *end = name + std::strlen(name);
        const char *own = extensionOf(name, end);
        // The extension is appended unless the name already ends in it. With ".dbp", "report"
        // gives "report.dbp", "report.dbp" stays as is and "report.txt" gives "report.txt.dbp". A
        // null extension compares as empty, so nothing is appended.
        if (_mbscoll(reinterpret_cast<const unsigned char *>(own),
                     reinterpret_cast<const unsigned char *>(orEmpty(extension))) != 0)
            path.append(orEmpty(extension));
        out = path;
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool MakeProfileFileName(const char *directory, const char *name, SAnsiString &out) {
    try {
        // Only a name accepted by qk::isPlainName is turned into a profile file name.
        if (!name || !qk::isPlainName(name))
            return false;
    } catch (const std::exception &) {
        return false;
    }
    return MakeFileName(directory, name, ".dbp", out);
}

bool FileExists(const char *path) { return SFileSys::exists(SAnsiString(path)); }

bool CreateUniqueTempFile(const char *directory, const char *prefix, const char *extension,
                          SAnsiString &out) {
    try {
        // A null prefix becomes "erp" and a null extension ".tmp".
        out = SFileSys::getUniqueFilename(SAnsiString(directory), SAnsiString(prefix ? prefix : "erp"),
                                          SAnsiString(extension ? extension : ".tmp"), true,
                                          SFile::PermDefault);
        return true;
    } catch (const SFileSysException &) {
        // On failure, out is emptied so no earlier value is left in it.
        out = SAnsiString();
        return false;
    }
}

void RemoveFile(const char *path) {
    if (!path || !*path)
        return;
    try {
        // Removal is best effort: a file-system error is dropped.
        SFileSys::remove(SAnsiString(path));
    } catch (const SFileSysException &) {
    }
}

void RemoveFileTree(const char *path) {
    if (!path || !*path)
        return;
    try {
        qk::removeTree(qk::toPosixPath(path));
    } catch (const std::exception &) {
    }
}

// A null text is copied as an empty string, so the result is never a copy of null.
char *DuplicateString(const char *text) { return qk::mallocCopy(orEmpty(text)); }

void InitLinkPathEntry(void *entry) {
    auto *bytes = static_cast<unsigned char *>(entry);
    std::memset(bytes, 0, kLinkPathEntrySize);
    // The size field in the engine's byte order (little-endian).
    bytes[0] = static_cast<unsigned char>(kLinkPathEntrySize & 0xFF);
    bytes[1] = static_cast<unsigned char>(kLinkPathEntrySize >> 8);
}
