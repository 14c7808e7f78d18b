/*
 * Enumerates the names matching one wildcard pattern across a queue of folders, using one Windows
 * find handle at a time. Start only fills the queue and opens nothing: first the caller's folders,
 * then optionally a subfolder of the Windows folder and the system folder, then each PATH entry.
 * Next opens the front folder whenever no handle is open, hands out the names from FindFirst and
 * then FindNext, and closes the handle to move on once a folder runs dry. m_current, m_handle and
 * the queue are the state these calls share, and the destructor closes any handle still open.
 */
#include "pwfilesearch.h"

#include "pathtext.h"
#include "sassert_hook.h"
#include "ssystem.h"

#include "qkwin/filesys.h"
#include "qkwin/mbstring.h"
#include "qkwin/sysdirs.h"

#include <string>

namespace {

// Separator of the PATH variable's folders.
constexpr char kPathSeparator = ':';

// A folder from GetWindowsDirectoryA or GetSystemDirectoryA.
template <class F> SAnsiString systemFolder(F get) {
    // The first call, with no buffer, returns the size needed including the terminating zero. The
    // second returns the characters written, so a zero result, or one not below size because the
    // folder changed in between, gives an empty text.
    UINT size = get(nullptr, 0);
    std::string buffer(size, '\0');
    UINT n = get(buffer.data(), size);
    if (n == 0 || n >= size)
        return SAnsiString();
    return SAnsiString(buffer.c_str(), static_cast<size_t>(n));
}

bool collEqual(const char *a, const char *b) {
    return _mbscoll(reinterpret_cast<const unsigned char *>(a), reinterpret_cast<const unsigned char *>(b)) ==
           0;
}

} // namespace

PWFileSearch::~PWFileSearch() { Close(); }

bool PWFileSearch::Start(const SAnsiString &pattern, const PIArray<SAnsiString> &directories,
                         bool addSystemFolders, bool addPath, bool returnDotEntries) {
    m_returnDots = returnDotEntries;
    m_pattern = pattern;
    m_directories = directories;
    if (addSystemFolders) {
        m_directories.Add(join(systemFolder(GetWindowsDirectoryA), SAnsiString("quorvel")));
        m_directories.Add(systemFolder(GetSystemDirectoryA));
    }
    if (addPath)
        splitList(SSystem::getEnv("PATH"), kPathSeparator, m_directories);
    return true;
}

bool PWFileSearch::Next(SAnsiString &name, bool fullPath) {
    for (;;) {
        bool found;
        // No handle is open either on the first call or after the previous folder was exhausted,
        // so the next queued folder is taken off the queue and opened.
        if (!IsOpen()) {
            if (m_directories.IsEmpty())
                return false;
            m_current = m_directories[0];
            m_directories.RemoveAt(0);
            found = FindFirst(m_current, name);
        } else {
            found = FindNext(name);
        }
        if (found) {
            if (fullPath)
                name = join(m_current, name);
            return true;
        }
        // Close resets the handle, so the loop's next pass moves to the following folder instead
        // of calling FindNextFileA on a spent handle.
        Close();
    }
}

bool PWFileSearch::FindFirst(const SAnsiString &directory, SAnsiString &name) {
    if (IsOpen())
        utilityAssert("pwfilesearch", "!IsOpen()",
                      "Search stream is already open in PWFileSearch::FindFirst()");
    Close();
    name = SAnsiString();
    WIN32_FIND_DATAA data;
    m_handle = FindFirstFileA(join(directory, m_pattern).c_str(), &data);
    if (m_handle == INVALID_HANDLE_VALUE)
        return false;
    name = data.cFileName;
    // When the first match is a dot entry, it is passed over by going on with FindNext, which
    // clears name and sets it only to a kept entry.
    if (skipped(data.cFileName))
        return FindNext(name);
    return true;
}

bool PWFileSearch::FindNext(SAnsiString &name) {
    name = SAnsiString();
    if (!IsOpen())
        return false;
    WIN32_FIND_DATAA data;
    while (FindNextFileA(m_handle, &data)) {
        if (!skipped(data.cFileName)) {
            name = data.cFileName;
            return true;
        }
    }
    return false;
}

void PWFileSearch::Close() {
    if (IsOpen()) {
        FindClose(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }
}

bool PWFileSearch::skipped(const char *name) const {
    return !m_returnDots && (collEqual(name, ".") || collEqual(name, ".."));
}

SAnsiString PWFileSearch::join(const SAnsiString &directory, const SAnsiString &name) {
    SAnsiString out = directory;
    if (!out.isEmpty() && !pathtext::endsWithSeparator(out))
        out.append("/");
    out.append(name);
    return out;
}

void PWFileSearch::splitList(const SAnsiString &text, char separator, PIArray<SAnsiString> &list) {
    const char *start = text.begin();
    // Stepping by whole characters keeps a trail byte equal to the separator from splitting a
    // piece; start then moves one byte past the single-byte separator.
    for (const char *p = start; p < text.end(); p = pathtext::next(p, text.end())) {
        if (*p == separator) {
            list.Add(SAnsiString(start, p));
            start = p + 1;
        }
    }
    if (start < text.end())
        list.Add(SAnsiString(start, text.end()));
}
