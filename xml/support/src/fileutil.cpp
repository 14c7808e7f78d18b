/*
 * Provides file-system helpers: error text, existence checks, temporary names, tree removal, name
 * escaping and the load folder. Temporary files and folders are named with four digits taken from
 * g_draw through tempNumber. Each is created exclusively, and a name that already exists is
 * retried with a new number up to kTempTries times. g_draw defaults to randomDraw and can be
 * swapped with setTempDraw. Escaping replaces characters listed in three-byte tables with '#' and
 * two code bytes.
 */
#include "fileutil.h"

#include "cregistrykey.h"
#include "cstrbuf.h"
#include "tempname.h"

#include "qkwin/error.h"
#include "qkwin/filesys.h"
#include "qkwin/library.h"
#include "qkwin/posixfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// At most this many numbers are drawn before creation gives up.
constexpr int kTempTries = 50;

// setTempDraw replaces this draw; null restores randomDraw.
xmlsupport::TempDraw g_draw = randomDraw;

// The four-digit number of a draw: 0 to 9999.
int tempNumber() { return static_cast<int>(g_draw() / 32767.0 * 9999); }

// The folder a temporary name goes in; false when it cannot be read.
bool tempFolder(const char *folder, std::string *out) {
    // A given folder is used as it stands; names are appended directly, so it must end with a
    // separator.
    if (folder) {
        *out = folder;
        return true;
    }
    char buffer[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof buffer, buffer);
    // A result of 0 is a failure, and one not below the buffer size means the path did not fit.
    if (n == 0 || n >= sizeof buffer)
        return false;
    out->assign(buffer, n);
    return true;
}

bool isDirectory(const WIN32_FIND_DATAA &entry) {
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

} // namespace

// Not the process's seeded generator: two calls in one second would draw the
// same, and names and tokens made from a draw should not be guessable.
int randomDraw() {
    unsigned short value = 0;
    // If getrandom fails, rand() is used. The mask keeps 0 to 32767, the range tempNumber divides
    // by: 16384 gives 4999.
    if (getrandom(&value, sizeof value, 0) != sizeof value)
        value = static_cast<unsigned short>(std::rand());
    return value & 0x7FFF;
}

namespace xmlsupport {
// Returns the draw in place before, so a caller can restore it.
TempDraw setTempDraw(TempDraw draw) {
    TempDraw previous = g_draw;
    g_draw = draw ? draw : randomDraw;
    return previous;
}
} // namespace xmlsupport

// GetLastError is read first, before later calls can change it.
char *getLastErrorText(char *buffer, size_t size) {
    DWORD code = GetLastError();
    if (!buffer)
        return buffer;
    if (size)
        *buffer = '\0';
    char message[1024];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                             message, sizeof message, nullptr);
    while (n > 0 && (message[n - 1] == '\n' || message[n - 1] == '\r'))
        --n;
    // The 14 extra bytes hold " (0x", up to eight hex digits, ")" and the NUL. Too small a buffer
    // leaves the empty string set above.
    if (n == 0 || size < n + 14)
        return buffer;
    message[n] = '\0';
    std::snprintf(buffer, size, "%s (0x%x)", message, static_cast<unsigned>(code));
    return buffer;
}

// The path must open for reading and must not be a directory.
int fileReadable(const char *path) {
    if (!path)
        return 0;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st;
    bool file = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    ::close(fd);
    return file ? 1 : 0;
}

// Any kind of entry counts, directories included.
int fileExists(const char *path) {
    struct stat st;
    return path && ::stat(path, &st) == 0 ? 1 : 0;
}

// "/tmp/", prefix "xq", draw 42 and ext ".xml" give "/tmp/xq0042.xml". path is emptied first, so
// it stays empty on failure.
int createTempFile(const char *folder, const char *prefix, const char *ext, CStrBuf &path) {
    path.zero();
    std::string dir;
    if (!prefix || !ext || !tempFolder(folder, &dir))
        return 0;
    for (int i = 0; i < kTempTries; ++i) {
        CStrBuf name;
        if (!name.format("%s%s%04d%s", dir.c_str(), prefix, tempNumber(), ext))
            return 0;
        // Exclusive creation: an existing name (file, folder or link) is skipped.
        int fd = qk::createPrivateFile(name.getText(), qk::PrivateOpen::exclusive);
        if (fd < 0)
            continue;
        ::close(fd);
        // The new file is removed when its name cannot be stored, so no unnamed file is left.
        if (!path.assign(name.getText())) {
            ::unlink(name.getText());
            return 0;
        }
        return 1;
    }
    return 0;
}

int createTempDir(const char *folder, const char *prefix, CStrBuf &path) {
    path.zero();
    std::string dir;
    if (!prefix || !tempFolder(folder, &dir))
        return 0;
    for (int i = 0; i < kTempTries; ++i) {
        CStrBuf name;
        if (!name.format("%s%s%04d", dir.c_str(), prefix, tempNumber()))
            return 0;
        // mkdir fails on any existing name, which then moves on to the next draw.
        if (::mkdir(name.getText(), 0700) != 0)
            continue;
        if (!path.assign(name.getText())) {
            ::rmdir(name.getText());
            return 0;
        }
        return 1;
    }
    return 0;
}

// Returns 0 only if the top folder itself is removed; failures on children are not reported.
int removeDirTree(const char *folder) {
    if (!folder || !*folder)
        return -1;
    // A link is removed as a link: its target is never searched.
    struct stat st;
    if (::lstat(folder, &st) == 0 && !S_ISLNK(st.st_mode)) {
        std::string base = folder;
        WIN32_FIND_DATAA entry;
        HANDLE search = FindFirstFileA((base + "/*").c_str(), &entry);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if (std::strcmp(entry.cFileName, ".") == 0 || std::strcmp(entry.cFileName, "..") == 0)
                    continue;
                // The alternate short name is used whenever one is present.
                const char *name = entry.cAlternateFileName[0] ? entry.cAlternateFileName : entry.cFileName;
                std::string child = base + "/" + name;
                if (isDirectory(entry))
                    removeDirTree(child.c_str());
                else
                    DeleteFileA(child.c_str());
            } while (FindNextFileA(search, &entry));
            FindClose(search);
        }
    }
    return RemoveDirectoryA(folder) ? 0 : -1;
}

// The caller's buffer must have room for one more character and a NUL.
char *addTrailingSlash(char *path) {
    if (!path)
        return path;
    if (!qk::endsWithSeparator(path))
        std::strcat(path, "/");
    return path;
}

// A table entry is three bytes, a character and its two code bytes, and the table ends at the
// first entry that holds a NUL. An entry "cXY" turns "ac" into "a#XY". size is capped at 0xFFFF.
int escapeChars(const char *src, char *dst, size_t size, const char *table) {
    if (!src || !dst || !table || size == 0)
        return 0;
    if (size > 0xFFFF)
        size = 0xFFFF;
    size_t out = 0;
    for (const char *p = src; *p; ++p) {
        const char *code = nullptr;
        for (const char *t = table; t[0] && t[1] && t[2]; t += 3) {
            if (t[0] == *p) {
                code = t + 1;
                break;
            }
        }
        size_t need = code ? 3 : 1;
        // On overflow dst keeps the part that fit, terminated, and 0 is returned.
        if (out + need + 1 > size) {
            dst[out] = '\0';
            return 0;
        }
        if (code) {
            dst[out++] = '#';
            dst[out++] = code[0];
            dst[out++] = code[1];
        } else {
            dst[out++] = *p;
        }
    }
    dst[out] = '\0';
    return 1;
}

int escapeObjectName(const char *src, char *dst, size_t size) {
    return escapeChars(src, dst, size, kObjectNameEscapes);
}

int escapeFileName(const char *src, char *dst, size_t size) {
    return escapeChars(src, dst, size, kFileNameEscapes);
}

// A non-empty "Load Path" wins and gets a trailing '/'. An empty or missing one falls back to this
// library's folder, and the result is 1 only when that folder is known.
int getLoadPathFolder(CStrBuf &folder) {
    CRegistryKey key(HKEY_LOCAL_MACHINE, kXmlLineKey);
    int found = key.readString("Load Path", folder);
    key.close();
    if (found && folder.getText()[0] != '\0') {
        return qk::endsWithSeparator(folder.getText()) || folder.append("/");
    }
    // The deliverable's own folder, found from a function of this library.
    std::string own = qk::moduleFolder(reinterpret_cast<const void *>(&getLoadPathFolder));
    return folder.assign(own.c_str()) && !own.empty();
}
