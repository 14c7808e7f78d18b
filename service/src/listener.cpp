// Listener: the accept loop, the connections waiting for a slot and the refusals.
#include "listener.h"

#include "connection.h"
#include "sockutil.h"
#include "vh_msg.h"

#include "qkwin/clock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

// How often (real time) the waiting connections are looked at for a slot.
constexpr int kTickMs = 20;
// Connections accepted before the listener looks at its other work again.
constexpr int kAcceptBatch = 64;
// The event log hears of refusals at most once in this long (system time).
constexpr uint64_t kReportEveryMs = 1000;

void reportError(const char *text) {
    VHError::VHEventLogReportEvent(kVhCategoryServerDll, EVENTLOG_ERROR_TYPE, kVhEventError, text);
}

// Sends lines without waiting; the kernel sends them on.
void sendNow(int socket, const std::string &bytes) {
    if (!bytes.empty())
        ::send(socket, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

// Closes a connection at once, its last lines still sent on by the kernel.
void closeNow(int socket) {
    linger off{0, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    SockClose(socket);
}

int openSpare() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

} // namespace

ConnectionLimits connectionLimits(long long descriptors) {
    long long usable = std::max(0LL, descriptors - ConnectionLimits::kReservedDescriptors);
    long long slots = std::clamp(usable / 2 / ConnectionLimits::kDescriptorsPerSlot, 1LL,
                                 static_cast<long long>(ConnectionLimits::kMaxSlots));
    long long waiting = std::clamp(usable - slots * ConnectionLimits::kDescriptorsPerSlot, 0LL,
                                   static_cast<long long>(ConnectionLimits::kMaxWaiting));
    return {static_cast<int>(slots), static_cast<int>(waiting)};
}

Listener::Listener(int listeningSocket, ConnectionSlots &slots, int waiting)
    : listening_(listeningSocket), slots_(slots), capacity_(static_cast<size_t>(waiting)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), poll_(::epoll_create1(EPOLL_CLOEXEC)),
      spare_(openSpare()), greeting_(std::string("Connection OK") + '\0'),
      busy_("Error: <fatal> 'Service busy: all " + std::to_string(slots.capacity()) +
            " connections serve requests; try again later'\n" + '\0') {
    ::fcntl(listening_, F_SETFL, ::fcntl(listening_, F_GETFL) | O_NONBLOCK);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = listening_;
    ::epoll_ctl(poll_, EPOLL_CTL_ADD, listening_, &e);
    e.data.fd = wake_;
    ::epoll_ctl(poll_, EPOLL_CTL_ADD, wake_, &e);
}

void Listener::run() {
    for (;;) {
        epoll_event events[64];
        int n = ::epoll_wait(poll_, events, 64, waiting_.empty() ? -1 : kTickMs);
        for (int i = 0; i < n; ++i) {
            int fd = events[i].data.fd;
            if (fd == wake_) {
                end();
                return;
            }
            if (fd == listening_) {
                acceptAll();
                continue;
            }
            for (size_t k = 0; k < waiting_.size(); ++k)
                if (waiting_[k].socket == fd && !look(waiting_[k])) {
                    forget(k);
                    break;
                }
        }
        place();
    }
}

void Listener::acceptAll() {
    // A batch at a time: a flood of connections never keeps the listener from its other work (a stop).
    for (int batch = 0; batch < kAcceptBatch; ++batch) {
        int s = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (s >= 0) {
            admit(s);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if ((errno == EMFILE || errno == ENFILE) && spare_ >= 0) {
            // No descriptor left: the spare one lets the connection be greeted and told so.
            ::close(spare_);
            s = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (s >= 0)
                refuse(s, true);
            spare_ = openSpare();
            if (s >= 0)
                continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            char text[64];
            std::snprintf(text, sizeof text, "accept() failed: error %d", errno);
            reportError(text);
            // A failing accept (no descriptors left) does not spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
        }
        return;
    }
}

void Listener::admit(int socket) {
    uint64_t now = qk::clock::ticks();
    if (auto slot = slots_.take(socket, false)) {
        serve(slot);
        return;
    }
    // Every connection serves a request: no slot comes free before one ends.
    if (!slots_.anyArriving() || capacity_ == 0) {
        refuse(socket, true);
        return;
    }
    sendNow(socket, greeting_);
    if (waiting_.size() >= capacity_) {
        // The longest waiting of those that have not sent their tag makes room; when all have,
        // the new one is refused.
        auto idle = std::find_if(waiting_.begin(), waiting_.end(), [](const Waiting &w) { return !w.ready; });
        if (idle == waiting_.end()) {
            refuse(socket, false);
            return;
        }
        refuse(idle->socket, false);
        forget(static_cast<size_t>(idle - waiting_.begin()));
    }
    Waiting w{socket, now, false};
    // Edge-triggered: every new piece of data is a new event, however much is waiting unread.
    epoll_event e{};
    e.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    e.data.fd = socket;
    ::epoll_ctl(poll_, EPOLL_CTL_ADD, socket, &e);
    if (look(w))
        waiting_.push_back(w);
}

bool Listener::look(Waiting &w) {
    char bytes[WorkerData::kTagField];
    ssize_t n = ::recv(w.socket, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
        // The whole tag, or more than a tag can be: the request is sent (a bad one gets its error line).
        w.ready = std::memchr(bytes, '\0', static_cast<size_t>(n)) || n == static_cast<ssize_t>(sizeof bytes);
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return true;
    ::epoll_ctl(poll_, EPOLL_CTL_DEL, w.socket, nullptr);
    SockClose(w.socket); // the peer has gone
    return false;
}

void Listener::place() {
    // The requests that wait on the service first, each in the order of accepting.
    for (bool ready : {true, false})
        for (size_t i = 0; i < waiting_.size();) {
            const Waiting &w = waiting_[i];
            if (w.ready != ready) {
                ++i;
                continue;
            }
            auto slot = ready ? slots_.displace(w.socket) : slots_.take(w.socket, true);
            if (!slot)
                break;
            ::epoll_ctl(poll_, EPOLL_CTL_DEL, w.socket, nullptr);
            forget(i);
            serve(slot);
        }
    uint64_t now = qk::clock::ticks();
    for (size_t i = 0; i < waiting_.size();) {
        if (now - waiting_[i].accepted < kWaitMs) {
            ++i;
            continue;
        }
        refuse(waiting_[i].socket, false);
        forget(i);
    }
}

void Listener::serve(const std::shared_ptr<ConnectionSlots::Slot> &slot) {
    try {
        std::thread([slot, this] {
            SocketConnector(slot->socket, &slot->watch, slot->greeted);
            slots_.give(slot);
        }).detach();
    } catch (const std::system_error &e) {
        char text[64];
        std::snprintf(text, sizeof text, "CreateThread(): error %d", e.code().value());
        reportError(text);
        SockClose(slot->socket);
        slots_.give(slot);
    }
}

void Listener::refuse(int socket, bool greet) {
    sendNow(socket, greet ? greeting_ + busy_ : busy_);
    closeNow(socket);
    ++unreported_;
    uint64_t now = qk::clock::ticks();
    if (reported_ && now - reported_ < kReportEveryMs)
        return;
    std::string text = "Service busy: " + std::to_string(unreported_) + " connection(s) refused while all " +
                       std::to_string(slots_.capacity()) + " connections served requests";
    reportError(text.c_str());
    reported_ = now;
    unreported_ = 0;
}

// Removes a waiting connection whose socket is closed already.
void Listener::forget(size_t index) { waiting_.erase(waiting_.begin() + static_cast<long>(index)); }

void Listener::end() {
    SockClose(listening_);
    int ended = static_cast<int>(waiting_.size());
    for (const Waiting &w : waiting_) {
        ::send(w.socket, kTerminatingLine, sizeof kTerminatingLine, MSG_DONTWAIT | MSG_NOSIGNAL);
        closeNow(w.socket);
    }
    waiting_.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    endedWaiting_ = ended;
    stoppedChanged_.notify_all();
}

int Listener::stop() {
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    std::unique_lock<std::mutex> lock(mutex_);
    stoppedChanged_.wait_for(lock, std::chrono::seconds(1), [this] { return stopped_; });
    return endedWaiting_;
}
