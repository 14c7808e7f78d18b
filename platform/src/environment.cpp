// Environment variables: the layer's own "Path", the process environment for
// every other name.
#include "qkwin/environment.h"

#include "qkwin/error.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <strings.h>

namespace {

std::mutex pathMutex;
// Empty until SetEnvironmentVariableA stores a Path. The process's own PATH is never read or
// changed through these calls.
std::optional<std::string> layerPath;

// The match ignores case, so "PATH" and "path" both reach the layer's value.
bool isPath(const char *name) { return strcasecmp(name, "Path") == 0; }

// With no buffer, or one too small for the value and its terminator, this returns the size needed
// including the terminator; otherwise it copies the value and returns its length without it.
// Example: for "abc", size 3 returns 4, while size 4 copies and returns 3.
DWORD copyOut(const std::string &value, LPSTR buffer, DWORD size) {
    if (!buffer || size <= value.size())
        return static_cast<DWORD>(value.size() + 1);
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    return static_cast<DWORD>(value.size());
}

} // namespace

extern "C" {

DWORD GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize) {
    if (!lpName || !*lpName) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    std::string value;
    if (isPath(lpName)) {
        std::lock_guard lock(pathMutex);
        if (!layerPath) {
            SetLastError(ERROR_ENVVAR_NOT_FOUND);
            return 0;
        }
        value = *layerPath;
    } else {
        const char *v = std::getenv(lpName);
        if (!v) {
            SetLastError(ERROR_ENVVAR_NOT_FOUND);
            return 0;
        }
        value = v;
    }
    return copyOut(value, lpBuffer, nSize);
}

BOOL SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue) {
    // A name holding '=' cannot be stored as a name=value pair, so it is refused here, as setenv
    // would refuse it.
    if (!lpName || !*lpName || std::strchr(lpName, '=')) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (isPath(lpName)) {
        std::lock_guard lock(pathMutex);
        if (lpValue)
            layerPath = lpValue;
        else
            layerPath.reset();
        return TRUE;
    }
    // A null value removes the variable; setenv's third argument 1 overwrites any existing value.
    if ((lpValue ? ::setenv(lpName, lpValue, 1) : ::unsetenv(lpName)) != 0) {
        qk::setLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}
}
