// Clients of the stand-ins' tests that misbehave on purpose: one that trickles its request a byte
// at a time, and a way to read a stand-in's log lines (its stderr) with its port line.
#pragma once

#include "qktest.h"

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A connection to 127.0.0.1:port, or -1.
inline int connectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// Starts a stand-in of the output folder with its stderr on the same pipe as its stdout, so that
// readLine reads its log lines.
inline bool startLogged(qk::test::Child &child, const std::string &program,
                        const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
    std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" 2>&1", qk::test::binDir() + "/" + program};
    shell.insert(shell.end(), args.begin(), args.end());
    return child.start("/bin/sh", shell, env);
}

// Sends text over a connection one byte per period (the first at once) from a thread of its own,
// until the text ends or the object goes; owns the descriptor.
class Trickler {
  public:
    Trickler(int fd, std::string text, std::chrono::milliseconds period) : fd_(fd) {
        thread_ = std::thread([this, text = std::move(text), period] {
            std::unique_lock<std::mutex> lock(mutex_);
            for (char c : text) {
                if (send(fd_, &c, 1, MSG_NOSIGNAL) != 1 ||
                    stopped_.wait_for(lock, period, [this] { return stop_; }))
                    return;
            }
        });
    }
    ~Trickler() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        stopped_.notify_all();
        thread_.join();
        close(fd_);
    }

    // Waits up to limit (real time) for the far side to end the connection; what it sent first goes
    // to received.
    bool endedWithin(std::chrono::milliseconds limit, std::string *received = nullptr) {
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1)
                return false;
            char buf[512];
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0)
                return true;
            if (received)
                received->append(buf, static_cast<size_t>(n));
        }
    }
    // Whether the far side still holds the connection open, without waiting.
    bool stillOpen() {
        pollfd p{fd_, POLLIN, 0};
        char c;
        return poll(&p, 1, 0) == 0 || recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }

  private:
    int fd_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::thread thread_;
};
