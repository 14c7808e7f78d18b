// qkerpsend: sends one request to the report-request service as the ERP does
// and prints the service's lines and reply (see README.md).
#include "erpsend.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace {

class SocketChannel : public erpsend::Channel {
  public:
    SocketChannel(int fd, int timeoutMs) : fd_(fd), timeoutMs_(timeoutMs) {}
    bool send(const std::string &bytes) override {
        for (size_t done = 0; done < bytes.size();) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, timeoutMs_) != 1)
                return false;
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    long receive(char *buffer, size_t max) override {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs_) != 1)
            return -1;
        ssize_t n = ::recv(fd_, buffer, max, 0);
        return n < 0 ? -1 : static_cast<long>(n);
    }

  private:
    int fd_;
    int timeoutMs_;
};

int usage() {
    std::cerr << "usage: qkerpsend --port N [--host H] [--tag T] --class C --function F [--param P]... "
                 "[--file PATH] [--save-file PATH] [--timeout SECONDS]\n";
    return 2;
}

int connectTo(const std::string &host, int port) {
    addrinfo hints{}, *found = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(found);
    return fd;
}

} // namespace

int main(int argc, char **argv) {
    erpsend::Request request;
    std::string host = "127.0.0.1", filePath, savePath;
    int port = -1, timeout = 120;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc)
            return usage();
        std::string v = argv[++i];
        if (a == "--port")
            port = std::atoi(v.c_str());
        else if (a == "--host")
            host = v;
        else if (a == "--tag")
            request.tag = v;
        else if (a == "--class")
            request.className = v;
        else if (a == "--function")
            request.function = v;
        else if (a == "--param")
            request.params.push_back(v);
        else if (a == "--file")
            filePath = v;
        else if (a == "--save-file")
            savePath = v;
        else if (a == "--timeout")
            timeout = std::atoi(v.c_str());
        else
            return usage();
    }
    if (port <= 0 || port > 65535 || timeout <= 0 ||
        (request.tag == "ValeHarbor1.0" && (request.className.empty() || request.function.empty())))
        return usage();
    if (!filePath.empty()) {
        std::ifstream in(filePath, std::ios::binary);
        if (!in) {
            std::cerr << "qkerpsend: cannot read " << filePath << "\n";
            return 2;
        }
        std::stringstream bytes;
        bytes << in.rdbuf();
        request.file = bytes.str();
        request.hasFile = true;
    }
    int fd = connectTo(host, port);
    if (fd < 0) {
        std::cerr << "qkerpsend: cannot connect to " << host << ":" << port << ": " << std::strerror(errno)
                  << "\n";
        return 2;
    }
    SocketChannel channel(fd, timeout * 1000);
    erpsend::Limits limits;
    limits.keepFile = !savePath.empty();
    erpsend::Reply reply;
    int code = erpsend::converse(channel, request, std::cout, &reply, limits);
    ::close(fd);
    if (code == 0 && !savePath.empty()) {
        std::ofstream out(savePath, std::ios::binary | std::ios::trunc);
        out << reply.file;
        if (!out) {
            std::cerr << "qkerpsend: cannot write " << savePath << "\n";
            return 1;
        }
    }
    return code;
}
