// Remote files and IPC descriptors: no file server is attached in this build, so every remote
// operation fails with EHOSTUNREACH and an IPC connection has no descriptor to show.
#include "al_rfile.h"

#include <cerrno>

int r_open(STRM *, const char *, char *, int, int) {
    errno = EHOSTUNREACH;
    return -1;
}

int r_read(intptr_t, void *, int) {
    errno = EHOSTUNREACH;
    return -1;
}

int r_write(intptr_t, const void *, int) {
    errno = EHOSTUNREACH;
    return -1;
}

long r_lseek(intptr_t, long, int) {
    errno = EHOSTUNREACH;
    return -1;
}

int r_close(intptr_t) { return 0; }

int r_path_cmd(int, const char *, int) {
    errno = EHOSTUNREACH;
    return -1;
}

int r_fstat(STRM *, void *) {
    errno = EHOSTUNREACH;
    return -1;
}

void host_node_detach_all() {}

int ipc_stream_fd(intptr_t) { return -1; }
