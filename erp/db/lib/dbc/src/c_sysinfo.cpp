// System services of the database layer: the platform kind, the current directory and the clock
// with milliseconds.
#include "dbc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>
#include <unistd.h>

namespace {

char g_cwd[1025];
bool g_cwd_read = false;

} // namespace

// The platform reports the NT family.
int al_os_kind() { return 1; }

char *al_getcwd(char *buffer, int size) {
    if (!g_cwd_read) {
        if (!getcwd(g_cwd, sizeof g_cwd - 1))
            g_cwd[0] = '\0';
        g_cwd[1024] = '\0';
        g_cwd_read = true;
    }
    if (!buffer) {
        char *block = static_cast<char *>(malloc(1025));
        if (block)
            memcpy(block, g_cwd, sizeof g_cwd);
        return block;
    }
    if (size < 0)
        return nullptr;
    size_t n = std::min<size_t>(strlen(g_cwd), static_cast<size_t>(size));
    memcpy(buffer, g_cwd, n);
    buffer[n] = '\0';
    return buffer;
}

int al_time_ms(al_time *stamp) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    stamp->sec = static_cast<int32_t>(tv.tv_sec);
    stamp->nsec = static_cast<int32_t>(tv.tv_usec / 1000) * 1000000;
    return 0;
}
