// Holds a byte-range lock for the lock tests: proc_locker PATH OFFSET LENGTH
// [shared]. Prints "locked" once the range is held, then waits for a line
// "release" on standard input, unlocks, prints "released" and waits for the
// end of its input (or a bound) before it exits.
#include "qkwin/lock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

// Reads one line from standard input within a bound; false at the end.
bool readLine(std::string &line) {
    line.clear();
    for (;;) {
        pollfd p{0, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0)
            return false;
        char c;
        if (::read(0, &c, 1) != 1)
            return false;
        if (c == '\n')
            return true;
        line += c;
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 4)
        return 100;
    int fd = ::open(argv[1], O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return 2;
    bool exclusive = !(argc > 4 && std::strcmp(argv[4], "shared") == 0);
    uint64_t offset = std::strtoull(argv[2], nullptr, 10), length = std::strtoull(argv[3], nullptr, 10);
    if (!qk::lockRange(fd, offset, length, exclusive))
        return 3;
    std::printf("locked\n");
    std::fflush(stdout);
    std::string line;
    while (readLine(line) && line != "release") {
    }
    qk::unlockRange(fd, offset, length);
    std::printf("released\n");
    std::fflush(stdout);
    while (readLine(line)) {
    }
    return 0;
}
