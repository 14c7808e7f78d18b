// Streams over a TCP connection to a stand-in on loopback, as the IPC layer hands them out: the
// remote files' attach seam of the tests connects file servers this way.
#pragma once

#include "al_strm.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Streams (read, write) over one end of a connection.
inline bool streamsOver(int fd, STRM *streams[2]) {
    streams[0] = stream_new_fd(fd, "r", 0, -1, nullptr);
    streams[1] = stream_new_fd(dup(fd), "w", 0, -1, nullptr);
    return streams[0] && streams[1];
}

// Connects to 127.0.0.1:port; 0 with the streams, or -1.
inline int loopbackStreams(int port, STRM *streams[2]) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || port <= 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return streamsOver(fd, streams) ? 0 : -1;
}
