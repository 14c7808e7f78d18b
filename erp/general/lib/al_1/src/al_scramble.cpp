// The password scrambler: 32 printable characters whose first one seeds the shifts of the rest.
#include "al_date.h"

#include "al_util.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <unistd.h>

int kl_rand93() { return al_rand_below(93); }

int al_scramble_password(const char *password, char *output) {
    constexpr int kLength = 31;
    char text[kLength + 8];
    int n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(password); *p; p++) {
        if (*p >= 33 && *p <= 126) {
            if (n + 1 > kLength)
                return -1;
            text[n++] = static_cast<char>(*p);
        } else {
            // Escaped as "><" value "}", the value signed so that bytes of 128 and above read back.
            char escape[8];
            int len =
                snprintf(escape, sizeof escape, "%c%c%d%c", '>', '<', static_cast<signed char>(*p), '}');
            if (n + len > kLength)
                return -1;
            for (int i = 0; i < len; i++)
                text[n++] = escape[i];
        }
    }
    // A trailing backslash would vanish in the padding.
    if (n > 0 && text[n - 1] == '\\') {
        n--;
        if (n + 5 > kLength)
            return -1;
        for (char c : {'>', '<', '9', '2', '}'})
            text[n++] = c;
    }
    while (n < kLength)
        text[n++] = '\\';

    int r = static_cast<int>(time(nullptr) % 10) + std::abs(static_cast<int>(getpid())) % 10 * 9;
    al_srand(static_cast<uint32_t>(r));
    output[0] = static_cast<char>(r + 33);
    for (int i = 0; i < kLength; i++) {
        int c = static_cast<unsigned char>(text[i]) + kl_rand93();
        output[i + 1] = static_cast<char>(c > 126 ? c - 94 : c);
    }
    output[kLength + 1] = '\0';
    return 0;
}
