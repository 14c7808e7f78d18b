// A named-pipe client for the pipe tests: proc_pipeclient NAME MESSAGE [drop].
// Connects (waiting up to 10 s for the listener), sends MESSAGE, reads the
// same number of bytes back and prints "reply=<bytes>". With "drop" it first
// becomes uid/gid 65534. Exit codes: 0 replied, 2 the server closed the
// connection, 3 no connection, 4 the uid could not be changed.
#include "qkwin/file.h"
#include "qkwin/handle.h"
#include "qkwin/namedpipe.h"

#include <cstdio>
#include <cstring>
#include <grp.h>
#include <string>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 3)
        return 100;
    if (argc > 3 && std::strcmp(argv[3], "drop") == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            return 4;
    }
    HANDLE h = qk::connectNamedPipe(argv[1], std::chrono::milliseconds(10000));
    if (!h) {
        std::printf("connect failed %u\n", GetLastError());
        return 3;
    }
    std::string message = argv[2];
    DWORD n = 0;
    if (!WriteFile(h, message.data(), static_cast<DWORD>(message.size()), &n, nullptr))
        return 2;
    std::string reply;
    char buf[256];
    while (reply.size() < message.size()) {
        if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
            std::printf("closed %u\n", GetLastError());
            return 2;
        }
        reply.append(buf, n);
    }
    std::printf("reply=%s\n", reply.c_str());
    CloseHandle(h);
    return 0;
}
