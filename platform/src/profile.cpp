// Private profile files: sections read whole.
#include "qkwin/profile.h"

#include "qkwin/error.h"

#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <string_view>
#include <strings.h>

namespace {

std::string_view trimmed(std::string_view s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// The section's lines in list form (each with its NUL); false when the file
// cannot be read.
bool sectionList(const char *file, std::string_view section, std::string &list) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::string raw;
    bool inside = false, seen = false;
    while (std::getline(in, raw)) {
        std::string_view line = trimmed(raw);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            size_t close = line.find(']');
            std::string_view name = trimmed(line.substr(1, close == std::string_view::npos ? 0 : close - 1));
            if (inside)
                break; // the first section of a name counts
            inside = !seen && close != std::string_view::npos && name.size() == section.size() &&
                     ::strncasecmp(name.data(), section.data(), name.size()) == 0;
            seen = seen || inside;
            continue;
        }
        if (!inside)
            continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            list += line;
        else {
            list += trimmed(line.substr(0, eq));
            list += '=';
            list += trimmed(line.substr(eq + 1));
        }
        list += '\0';
    }
    return true;
}

} // namespace

extern "C" DWORD GetPrivateProfileSectionA(LPCSTR lpAppName, LPSTR lpReturnedString, DWORD nSize,
                                           LPCSTR lpFileName) {
    if (!lpReturnedString || nSize == 0)
        return 0;
    lpReturnedString[0] = '\0';
    if (nSize > 1)
        lpReturnedString[1] = '\0';
    if (!lpAppName || !lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string list;
    try {
        if (!sectionList(lpFileName, lpAppName, list)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return 0;
        }
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    if (list.size() + 1 <= nSize) {
        std::memcpy(lpReturnedString, list.data(), list.size());
        lpReturnedString[list.size()] = '\0';
        return static_cast<DWORD>(list.size());
    }
    if (nSize < 2)
        return 0;
    std::memcpy(lpReturnedString, list.data(), nSize - 2);
    lpReturnedString[nSize - 2] = '\0';
    lpReturnedString[nSize - 1] = '\0';
    return nSize - 2;
}
