// Tries one lock on a file from a process of its own: al_lockprobe FILE TYPE START LENGTH.
// Exits 0 when the lock is granted, 1 when another process holds the range, 2 otherwise.
#include "al_fcntl.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 5)
        return 2;
    int fd = open(argv[1], O_RDWR);
    if (fd < 0)
        return 2;
    al_flock request = {static_cast<int16_t>(atoi(argv[2])), 0, atoi(argv[3]), atoi(argv[4])};
    if (al_fcntl(fd, AL_F_SETLK, &request) == 0)
        return 0;
    return errno == EACCES ? 1 : 2;
}
