// Expansion of %NAME% references in registry strings (REG_EXPAND_SZ).
#include "qkwin/error.h"
#include "qkwin/registry.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

extern char **environ;

namespace {

// Environment names compare without regard to case, as on the system the
// callers were written for; an exact match wins.
const char *lookupVariable(const std::string &name) {
    if (const char *v = std::getenv(name.c_str()))
        return v;
    for (char **e = environ; e && *e; ++e) {
        const char *eq = std::strchr(*e, '=');
        if (eq && static_cast<size_t>(eq - *e) == name.size() &&
            ::strncasecmp(*e, name.c_str(), name.size()) == 0)
            return eq + 1;
    }
    return nullptr;
}

// A reference that does not resolve is copied up to, not including, its
// closing '%', which may then open the next reference; its name goes to
// unresolved. The name of a variable that is set but empty goes to empty.
std::string expand(const char *src, std::vector<std::string> *unresolved = nullptr,
                   std::vector<std::string> *empty = nullptr) {
    std::string out;
    const char *p = src;
    while (*p) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        const char *close = std::strchr(p + 1, '%');
        if (!close) {
            out += p;
            break;
        }
        std::string name(p + 1, close);
        const char *value = name.empty() ? nullptr : lookupVariable(name);
        if (value) {
            if (empty && !*value)
                empty->push_back(name);
            out += value;
            p = close + 1;
        } else {
            if (unresolved && !name.empty())
                unresolved->push_back(name);
            out.append(p, close);
            p = close;
        }
    }
    return out;
}

} // namespace

std::string qk::expandEnvironment(const std::string &text) { return expand(text.c_str()); }

std::vector<std::string> qk::unsetVariables(const std::string &text) {
    std::vector<std::string> names;
    expand(text.c_str(), &names);
    return names;
}

std::vector<std::string> qk::emptyVariables(const std::string &text) {
    std::vector<std::string> names;
    expand(text.c_str(), nullptr, &names);
    return names;
}

extern "C" DWORD ExpandEnvironmentStringsA(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize) {
    if (!lpSrc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    try {
        std::string out = expand(lpSrc);
        DWORD needed = static_cast<DWORD>(out.size() + 1);
        if (lpDst && nSize >= needed)
            std::memcpy(lpDst, out.c_str(), needed);
        return needed;
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}
