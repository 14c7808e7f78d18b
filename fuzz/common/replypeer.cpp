#include "replypeer.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qk::fuzz {

namespace {

using Clock = std::chrono::steady_clock;

// The longest exchange, and how long a client that says it is done may take to close its end.
constexpr auto kExchangeLimit = std::chrono::seconds(20);
constexpr auto kGrace = std::chrono::seconds(5);
// What the peer keeps of the client's bytes.
constexpr size_t kKeep = 1 << 20;

int msUntil(Clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left) + 1;
}

} // namespace

// A thread that runs one peer at a time. Threads are kept for the whole run: making one per input
// costs more than the input itself under the sanitizers.
class Worker {
  public:
    Worker() : thread_([this] { loop(); }) {}

    // An idle worker of the pool, marked busy.
    static Worker *take() {
        static std::mutex mutex;
        static auto *pool = new std::vector<Worker *>; // never freed: its threads live until exit
        std::lock_guard<std::mutex> lock(mutex);
        for (Worker *w : *pool) {
            bool idle = false;
            if (w->busy_.compare_exchange_strong(idle, true))
                return w;
        }
        pool->push_back(new Worker);
        pool->back()->busy_ = true;
        return pool->back();
    }
    void post(ReplyPeer *peer) {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = peer;
        changed_.notify_all();
    }
    // Waits for the posted peer to end and gives the worker back to the pool.
    void release() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return job_ == nullptr; });
        busy_ = false;
    }

  private:
    void loop() {
        for (;;) {
            ReplyPeer *peer;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return job_ != nullptr; });
                peer = job_;
            }
            peer->run();
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = nullptr;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    ReplyPeer *job_ = nullptr;
    std::atomic<bool> busy_{false};
    std::thread thread_;
};

int loopbackListener(int *port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(s, 8) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        if (s >= 0)
            close(s);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return s;
}

ReplyPeer::ReplyPeer(std::string reply, int listener, int fd)
    : reply_(std::move(reply)), listener_(listener), fd_(fd) {
    if (pipe2(done_, O_CLOEXEC) != 0)
        done_[0] = done_[1] = -1;
    worker_ = Worker::take();
    worker_->post(this);
}

ReplyPeer::~ReplyPeer() {
    finish();
    for (int fd : done_)
        if (fd >= 0)
            close(fd);
}

bool ReplyPeer::finish() {
    if (worker_) {
        (void)!write(done_[1], "x", 1);
        worker_->release();
        worker_ = nullptr;
    }
    return !connected_ || clientClosed_;
}

// Waits for the client's connection; a client that is done without connecting ends the wait.
bool ReplyPeer::acceptOne() {
    Clock::time_point end = Clock::now() + kExchangeLimit;
    bool done = false;
    while (!done) {
        pollfd p[2] = {{listener_, POLLIN, 0}, {done_[0], POLLIN, 0}};
        int n = poll(p, 2, msUntil(end));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done = p[1].revents != 0;
        if (p[0].revents || done) {
            fd_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | (done ? SOCK_NONBLOCK : 0));
            if (fd_ >= 0)
                return true;
        }
    }
    return false;
}

void ReplyPeer::run() {
    if (fd_ < 0 && !acceptOne())
        return;
    connected_ = true;
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    Clock::time_point end = Clock::now() + kExchangeLimit;
    size_t sent = 0;
    bool shut = false, done = false;
    char buf[4096];
    for (;;) {
        if (!shut && sent == reply_.size()) {
            shutdown(fd_, SHUT_WR);
            shut = true;
        }
        pollfd p[2] = {{fd_, static_cast<short>(POLLIN | (shut ? 0 : POLLOUT)), 0}, {done_[0], POLLIN, 0}};
        int n = poll(p, done ? 1 : 2, msUntil(end));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the bound passed with the connection open
        if (!done && p[1].revents) {
            done = true;
            end = std::min(end, Clock::now() + kGrace);
        }
        if (p[0].revents & POLLOUT) {
            ssize_t r = send(fd_, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
            if (r > 0)
                sent += static_cast<size_t>(r);
            else if (r < 0 && errno != EAGAIN && errno != EINTR)
                shut = true; // the client is gone; its end shows below
        }
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t r = recv(fd_, buf, sizeof buf, 0);
            if (r > 0 && received_.size() < kKeep)
                received_.append(buf, static_cast<size_t>(r));
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
                clientClosed_ = true;
                break;
            }
        }
    }
    close(fd_);
    fd_ = -1;
}

} // namespace qk::fuzz
