// The request service's reader: the input is what a client sends over one
// connection, served by the service's own connection code on one end of a
// socket pair, with the tests' request library (tests/vhlib) to call. The
// client's side sends the input, ends its sending side and reads everything
// until the service closes.
#include "connection.h"
#include "sharelibraryinterface.h"

#include "fuzzsupport.h"

#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

extern "C" void qkFuzzInit(int *, char ***) {
    ShareLibraryInterface::AddLibraryPath(QK_VHLIB_DIR, 0);
    ShareLibraryInterface::SetRequestLibraries({"vhtestreq", "vhtestnofile", "vhtestfnfail", "vhtestfnerr"});
}

namespace {

// What a request leaves under the scratch root: received files kept by a failing request, events.
void clearLeftovers() {
    const std::string &root = qk::fuzz::scratchRoot();
    ::unlink((root + "/eventlog/Application.log").c_str());
    std::string received = root + "/received";
    if (DIR *d = ::opendir(received.c_str())) {
        while (dirent *e = ::readdir(d))
            if (e->d_name[0] != '.')
                ::unlink((received + "/" + e->d_name).c_str());
        ::closedir(d);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1 << 16))
        return 0;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    std::thread service([fd = pair[0]] { SocketConnector(fd); });
    std::thread client([fd = pair[1], data, size] {
        for (size_t done = 0; done < size;) {
            ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
    });
    char buffer[65536];
    while (::recv(pair[1], buffer, sizeof buffer, 0) > 0) {
    }
    client.join();
    service.join();
    ::close(pair[1]);
    clearLeftovers();
    return 0;
}
