// Runs string growth into a small address-space limit and checks that the
// failure is "bad allocation" and that the strings keep their text. Prints
// one line per check; exits 0 when all hold.
#include "sstring.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <sys/resource.h>

namespace {

bool allX(const SAnsiString &s) {
    for (const char *p = s.begin(); p < s.end(); ++p)
        if (*p != 'x')
            return false;
    return true;
}

bool check(bool ok, const char *what) {
    std::printf("%s %s\n", ok ? "ok" : "FAILED", what);
    return ok;
}

} // namespace

int main() {
    rlimit limit{128u << 20, 128u << 20};
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        return 2;
    static char chunk[1 << 20];
    std::memset(chunk, 'x', sizeof chunk);
    SAnsiString s;
    s.append(chunk, sizeof chunk);
    bool good = true;

    // The only holder grows in place until the block cannot be reallocated.
    size_t before = 0;
    try {
        for (;;) {
            before = s.length();
            s.append(s);
        }
    } catch (const std::bad_alloc &e) {
        good &= check(std::strcmp(e.what(), "bad allocation") == 0, "unique: bad allocation");
    }
    good &= check(s.length() == before && allX(s), "unique: text kept");

    // A shared string needs a new block, which cannot be had either.
    SAnsiString copy = s;
    try {
        copy.append(s);
        good &= check(false, "shared: no exception");
    } catch (const std::bad_alloc &e) {
        good &= check(std::strcmp(e.what(), "bad allocation") == 0, "shared: bad allocation");
    }
    good &= check(copy.sharesBufferWith(s) && copy.length() == before, "shared: text kept");
    return good ? 0 : 1;
}
