// Catches what the event log sends to the system log. In a mount namespace of
// its own, the folder given as its argument stands for /dev, where it listens
// at /dev/log; it then writes an error, a warning and an information event of
// the source "Test Source" (strings "disk full\r\nsecond line", "low", "fine")
// and prints each datagram the system log would have got, one a line.
// Exit code 77 when no mount namespace can be made (not privileged).
#include "qkwin/eventlog.h"

#include <cstdio>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 2)
        return 2;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(argv[1], "/dev", nullptr, MS_BIND, nullptr) != 0)
        return 77;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/dev/log");
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return 3;
    HANDLE source = RegisterEventSourceA(nullptr, "Test Source");
    const struct {
        WORD type;
        const char *text;
    } events[] = {{EVENTLOG_ERROR_TYPE, "disk full\r\nsecond line"},
                  {EVENTLOG_WARNING_TYPE, "low"},
                  {EVENTLOG_INFORMATION_TYPE, "fine"}};
    for (const auto &e : events) {
        LPCSTR strings[] = {e.text};
        if (!ReportEventA(source, e.type, 0, 1, nullptr, 1, 0, strings, nullptr))
            return 4;
        pollfd p{fd, POLLIN, 0};
        char datagram[2048];
        ssize_t n = ::poll(&p, 1, 10000) == 1 ? ::recv(fd, datagram, sizeof datagram, 0) : -1;
        std::printf("%s\n", n < 0 ? "(nothing)" : std::string(datagram, static_cast<size_t>(n)).c_str());
    }
    DeregisterEventSource(source);
    return 0;
}
