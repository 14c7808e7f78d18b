#include "dafilehelpers.h"

#include "pathtext.h"
#include "sfile.h"
#include "sfilesys.h"

#include "qkwin/filesys.h"
#include "qkwin/mbstring.h"
#include "qkwin/root.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace {

const char *orEmpty(const char *text) { return text ? text : ""; }

// The name's own extension: from its last '.' after the last separator.
const char *extensionOf(const char *begin, const char *end) {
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
        if (!path.isEmpty() && !pathtext::endsWithSeparator(path))
            path.append("/");
        path.append(name);
        const char *end = name + std::strlen(name);
        const char *own = extensionOf(name, end);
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
        if (!name || !qk::isPlainName(name))
            return false;
    } catch (const std::exception &) {
        return false;
    }
    return MakeFileName(directory, name, ".dbp", out);
}

bool StripTableQualifier(const char *qualified, SAnsiString &out) {
    try {
        SAnsiString text(qualified);
        const char *dot = text.findChar(SAnsiChar('.'));
        out = dot == text.end() ? text : SAnsiString(dot + 1, text.end());
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool QualifyColumnName(const char *table, const char *column, SAnsiString &out) {
    try {
        SAnsiString text(table);
        text.append(".");
        text.append(orEmpty(column));
        out = text;
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool SplitTableName(const char *fullName, SAnsiString &name, uint32_t &company) {
    try {
        SAnsiString text(fullName);
        name = text;
        company = kNoCompany;
        const char *open = text.findChar(SAnsiChar('['));
        if (open == text.end())
            return true;
        SAnsiString rest(open + 1, text.end());
        const char *close = rest.findChar(SAnsiChar(']'));
        if (close == rest.end() || close + 1 != rest.end() || close == rest.begin())
            return true;
        uint64_t value = 0;
        for (const char *p = rest.begin(); p < close; ++p) {
            if (*p < '0' || *p > '9')
                return true;
            value = value * 10 + static_cast<uint64_t>(*p - '0');
            if (value >= kNoCompany) // all ones is no company; above it overflows
                return true;
        }
        name = SAnsiString(text.begin(), open);
        company = static_cast<uint32_t>(value);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool MakeCompanyTableName(SAnsiString &out, const char *name, uint32_t company) {
    try {
        SAnsiString text(name);
        if (company != kNoCompany) {
            text.append("[");
            text.append(SAnsiString(static_cast<unsigned long>(company)));
            text.append("]");
        }
        out = text;
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool FileExists(const char *path) { return SFileSys::exists(SAnsiString(path)); }

bool CreateUniqueTempFile(const char *directory, const char *prefix, const char *extension,
                          SAnsiString &out) {
    try {
        out = SFileSys::getUniqueFilename(SAnsiString(directory), SAnsiString(prefix ? prefix : "erp"),
                                          SAnsiString(extension ? extension : ".tmp"), true,
                                          SFile::PermDefault);
        return true;
    } catch (const SFileSysException &) {
        out = SAnsiString();
        return false;
    }
}

void RemoveFile(const char *path) {
    if (!path || !*path)
        return;
    try {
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

char *DuplicateString(const char *text) {
    const char *source = orEmpty(text);
    size_t n = std::strlen(source) + 1;
    char *copy = static_cast<char *>(std::malloc(n));
    if (copy)
        std::memcpy(copy, source, n);
    return copy;
}

void InitLinkPathEntry(void *entry) {
    auto *bytes = static_cast<unsigned char *>(entry);
    std::memset(bytes, 0, kLinkPathEntrySize);
    // The size field in the engine's byte order (little-endian).
    bytes[0] = static_cast<unsigned char>(kLinkPathEntrySize & 0xFF);
    bytes[1] = static_cast<unsigned char>(kLinkPathEntrySize >> 8);
}
