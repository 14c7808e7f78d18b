// Small utilities of the request service.
#include "vhutil.h"

#include "qkwin/error.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

char *win32name(char *path) {
    for (char *p = path; p && *p; ++p)
        if (*p == '/')
            *p = '\\';
    return path;
}

char *unixname(char *path) {
    for (char *p = path; p && *p; ++p)
        if (*p == '\\')
            *p = '/';
    return path;
}

// A null or empty buffer writes nothing and returns 0.
int LoadStringFormat(const qk::ResourceTable &module, unsigned id, char *buffer, int size, ...) {
    if (!buffer || size <= 0)
        return 0;
    // Holds up to 256 characters and their NUL.
    char text[257];
    if (qk::loadStringA(module, id, text, sizeof text) == 0) {
        std::snprintf(buffer, static_cast<size_t>(size), "RC string id %u not found", id);
        return 0;
    }
    // The inserts that the text names, taken in order up to the highest one.
    int highest = 0;
    // A first pass finds the highest %n that the text names, so that exactly that many variadic
    // texts are read; "%2 of %1" reads two. A "%%" is stepped over.
    for (const char *p = text; (p = std::strchr(p, '%'));) {
        int n = 0;
        for (++p; *p >= '0' && *p <= '9' && n < 100; ++p)
            n = n * 10 + (*p - '0');
        highest = std::max(highest, n);
        if (*p == '%')
            ++p;
    }
    std::vector<const char *> inserts;
    va_list args;
    va_start(args, size);
    // The caller must pass at least as many const char * texts as the highest insert number; a
    // null one prints as empty.
    for (int i = 0; i < highest; ++i) {
        const char *insert = va_arg(args, const char *);
        inserts.push_back(insert ? insert : "");
    }
    va_end(args);
    std::string out;
    for (const char *p = text; *p;) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            p += 2;
            continue;
        }
        int n = 0;
        const char *digits = p + 1;
        for (; *digits >= '0' && *digits <= '9' && n < 100; ++digits)
            n = n * 10 + (*digits - '0');
        // %0, or a '%' followed by no digits, is copied to the output as written.
        if (n > 0 && n <= highest)
            out += inserts[static_cast<size_t>(n - 1)];
        else
            out.append(p, digits);
        p = digits;
    }
    std::snprintf(buffer, static_cast<size_t>(size), "%s", out.c_str());
    // The output is cut to size - 1 characters, and the returned length counts only what fits.
    return static_cast<int>(std::min(out.size(), static_cast<size_t>(size - 1)));
}

const char *FindFirstSlash(const char *text) { return text ? std::strpbrk(text, "/\\") : nullptr; }

const char *GetErrorText(int error, char *buffer, int size) {
    static char shared[1024]; // room for a path and the system's reason
    // With no buffer, every such call shares one static buffer, and each call overwrites the
    // previous text.
    if (!buffer) {
        buffer = shared;
        size = sizeof shared;
    }
    if (size <= 0)
        return buffer;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(error), 0, buffer, static_cast<DWORD>(size), nullptr);
    if (n == 0) {
        std::snprintf(buffer, static_cast<size_t>(size), "error %d", error);
        return buffer;
    }
    // System messages end in CR/LF, which is stripped so the text can be embedded in other lines.
    while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r'))
        buffer[--n] = '\0';
    return buffer;
}
