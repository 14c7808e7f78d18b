// System services of the library.
#include "ssystem.h"

#include "qkwin/error.h"
#include "qkwin/locale.h"
#include "qkwin/mbstring.h"
#include "qkwin/thread.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <unistd.h>

namespace {

// Character classes beyond ASCII, sorted by code point.
constexpr unsigned kSpace = 8;
constexpr unsigned kDigit = 32;

// An inclusive range of code units with their class bits.
struct ClassRange {
    char16_t first, last;
    unsigned bits;
};

// Must stay sorted by first and free of overlaps, because hasClass finds a range by binary search.
const ClassRange kClasses[] = {
    {0x00A0, 0x00A0, kSpace}, {0x0660, 0x0669, kDigit}, {0x06F0, 0x06F9, kDigit}, {0x0966, 0x096F, kDigit},
    {0x09E6, 0x09EF, kDigit}, {0x0A66, 0x0A6F, kDigit}, {0x0AE6, 0x0AEF, kDigit}, {0x0B66, 0x0B6F, kDigit},
    {0x0BE7, 0x0BEF, kDigit}, {0x0C66, 0x0C6F, kDigit}, {0x0CE6, 0x0CEF, kDigit}, {0x0D66, 0x0D6F, kDigit},
    {0x0E50, 0x0E59, kDigit}, {0x0ED0, 0x0ED9, kDigit}, {0x0F20, 0x0F29, kDigit}, {0x1040, 0x1049, kDigit},
    {0x1369, 0x1371, kDigit}, {0x1680, 0x1680, kSpace}, {0x17E0, 0x17E9, kDigit}, {0x1810, 0x1819, kDigit},
    {0x2000, 0x200B, kSpace}, {0x202F, 0x202F, kSpace}, {0x3000, 0x3000, kSpace}, {0xFF10, 0xFF19, kDigit},
};

bool hasClass(char16_t c, unsigned bit) {
    // upper_bound finds the first range starting after c, so only the range before it can hold c.
    // For example, 0x2005 lands before {0x202F} and then checks {0x2000, 0x200B}, which holds it
    // with kSpace.
    auto it = std::upper_bound(std::begin(kClasses), std::end(kClasses), c,
                               [](char16_t v, const ClassRange &r) { return v < r.first; });
    if (it == std::begin(kClasses))
        return false;
    const ClassRange &r = *(it - 1);
    return c <= r.last && (r.bits & bit);
}

struct Language {
    LCID id;
    const char *code;
};

const Language kLanguages[] = {{0x409, "en"}, {0x40C, "fr"}, {0x407, "de"}, {0x411, "ja"},
                               {0x40A, "es"}, {0x410, "it"}, {0x416, "pt"}};

} // namespace

// ---- SSpinLock ----

void SSpinLock::acquire() noexcept {
    // The spin count is chosen once: 1 on a single processor, 100 otherwise. Racing first callers
    // store the same value, so relaxed order suffices.
    LONG spins = __atomic_load_n(&spinCount_, __ATOMIC_RELAXED);
    if (spins == 0) {
        spins = SSystem::processorCount() < 2 ? 1 : 100;
        __atomic_store_n(&spinCount_, spins, __ATOMIC_RELAXED);
    }
    // The exchange succeeds when it returns 0. Until then the loop spins on plain reads while the
    // lock is held, then yields and retries.
    while (InterlockedExchange(&lock_, 1) != 0) {
        for (LONG i = 0; i < spins && __atomic_load_n(&lock_, __ATOMIC_RELAXED) != 0; ++i)
            __builtin_ia32_pause();
        sched_yield();
    }
}

void SSpinLock::release() noexcept { InterlockedExchange(&lock_, 0); }

// ---- SSystem ----

int SSystem::processorCount() {
    // Racing first callers may each query sysconf, but they store the same count. A failed query
    // counts as one processor.
    static std::atomic<int> cached{0};
    int n = cached.load(std::memory_order_relaxed);
    if (n == 0) {
        long online = sysconf(_SC_NPROCESSORS_ONLN);
        n = online > 0 ? static_cast<int>(online) : 1;
        cached.store(n, std::memory_order_relaxed);
    }
    return n;
}

SAnsiString SSystem::errorText(DWORD code) {
    // kLastError asks for the calling thread's last error.
    if (code == kLastError)
        code = GetLastError();
    char *buffer = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0x400, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    if (n == 0 || !buffer)
        return SAnsiString();
    // The buffer that FormatMessageA allocated is freed with LocalFree on return, even if building
    // the string throws.
    struct Free {
        char *p;
        ~Free() { LocalFree(p); }
    } release{buffer};
    return SAnsiString(buffer, static_cast<size_t>(n));
}

size_t SSystem::toMultiByte(char *dst, const char16_t *src, size_t size) {
    return qk::wcsToMbs(dst, src, size);
}

bool SSystem::isSpace(char16_t c) {
    if (c <= 127)
        return c == ' ' || (c >= '\t' && c <= '\r');
    return hasClass(c, kSpace);
}

bool SSystem::isDigit(char16_t c) {
    if (c <= 127)
        return c >= '0' && c <= '9';
    return hasClass(c, kDigit);
}

SAnsiString SSystem::languageCode(LCID id) {
    if (id == 0x400)
        id = GetUserDefaultLCID();
    // Keeps the low ten bits and sets 0x400 before the table lookup. For example, 0x809 becomes
    // 0x409, which gives "en".
    LCID key = (id & 0x3FF) | 0x400;
    for (const Language &l : kLanguages)
        if (l.id == key)
            return SAnsiString(l.code);
    // An id not in the table falls back to the user's language, not to the id asked for.
    return userLanguage();
}

SAnsiString SSystem::userLanguage() {
    char name[40];
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SABBREVLANGNAME, name, sizeof name) == 0)
        return SAnsiString("en");
    return SAnsiString(name).left(2);
}

// A null name or an unset variable gives the empty string.
SAnsiString SSystem::getEnv(const char *name) { return SAnsiString(name ? std::getenv(name) : nullptr); }

bool SSystem::setEnv(const char *text) {
    if (!text || !*text)
        return true;
    // The name is the text before the first '='; without one, the value is empty.
    const char *eq = std::strchr(text, '=');
    SAnsiString name = eq ? SAnsiString(text, eq) : SAnsiString(text);
    const char *value = eq ? eq + 1 : "";
    const char *current = std::getenv(name.c_str());
    // A value that collates equal to the current one, with unset read as empty, is not set again.
    if (_mbscoll(reinterpret_cast<const unsigned char *>(current ? current : ""),
                 reinterpret_cast<const unsigned char *>(value)) == 0)
        return true;
    return setenv(name.c_str(), value, 1) == 0;
}
