/*
 * Opens a TCP connection to a "host:port" server and carries one request and its reply at a time
 * over it. open checks and splits the name, resolves it, and tries each address in turn through
 * connectWithin, which starts a nonblocking connect and polls for it under one deadline shared by
 * all addresses. call holds the mutex from encoding to decoding, so a reply always belongs to the
 * request just sent. On any transport or decoding failure it closes the socket and sets fd_ to -1,
 * the state that alive and every later call see.
 */
#include "entclient.h"

#include "entsocket.h"

#include "qkwin/clock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace entobj {

namespace {

constexpr std::chrono::seconds kConnectLimit{10};
constexpr std::chrono::seconds kReplyLimit{60};

// Connects within the limit; -1 on failure (timedOut tells why).
int connectWithin(const addrinfo *ai, const qk::clock::Deadline &deadline, bool &timedOut) {
    // Nonblocking, so connect returns EINPROGRESS at once and the wait is bounded by poll; the
    // flag stays set on the returned socket.
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0)
        return -1;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            ::close(fd);
            return -1;
        }
        for (;;) {
            pollfd p{fd, POLLOUT, 0};
            int n = ::poll(&p, 1, deadline.pollTimeout(1000));
            if (n > 0)
                break;
            // Writability ends the loop. A timeout before the deadline, or an EINTR, polls again;
            // an expired deadline or any other poll error gives up.
            if ((n == 0 && deadline.expired()) || (n < 0 && errno != EINTR)) {
                timedOut = n == 0;
                ::close(fd);
                return -1;
            }
        }
        int error = 0;
        socklen_t length = sizeof error;
        // Writability only means the attempt finished; SO_ERROR tells whether it succeeded, so a
        // refused connection shows up here.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            ::close(fd);
            return -1;
        }
    }
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

} // namespace

HRESULT CEntConnection::open(const std::string &server, std::shared_ptr<CEntConnection> &out) {
    out.reset();
    // The last colon splits host from port, so "::1:9000" gives host "::1" and port "9000". An
    // empty host or port, or a name over 300 characters, is rejected.
    size_t colon = server.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= server.size() || server.size() > 300)
        return E_INVALIDARG;
    std::string host = server.substr(0, colon), port = server.substr(colon + 1);
    for (char c : port)
        if (c < '0' || c > '9')
            return E_INVALIDARG;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
        return HRESULT_FROM_WIN32(1722); // RPC_S_SERVER_UNAVAILABLE
    // One 10 s deadline covers every address; once it expires the loop stops even if addresses
    // remain, and timedOut chooses between RPC_E_TIMEOUT and server unavailable.
    qk::clock::Deadline deadline(kConnectLimit);
    int fd = -1;
    bool timedOut = false;
    for (const addrinfo *ai = found; ai != nullptr && fd < 0 && !deadline.expired(); ai = ai->ai_next)
        fd = connectWithin(ai, deadline, timedOut);
    ::freeaddrinfo(found);
    if (fd < 0)
        return timedOut ? RPC_E_TIMEOUT : HRESULT_FROM_WIN32(1722);
    out.reset(new CEntConnection(fd));
    return S_OK;
}

std::shared_ptr<CEntConnection> CEntConnection::disconnected() {
    return std::shared_ptr<CEntConnection>(new CEntConnection(-1));
}

CEntConnection::~CEntConnection() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool CEntConnection::alive() {
    std::lock_guard<std::mutex> hold(lock_);
    return fd_ >= 0;
}

entwire::Reply CEntConnection::call(uint32_t handle, uint16_t iface, uint16_t op,
                                    std::vector<entwire::Value> values) {
    std::lock_guard<std::mutex> hold(lock_);
    entwire::Reply reply;
    reply.hresult = RPC_E_DISCONNECTED;
    if (fd_ < 0)
        return reply;
    entwire::Request request;
    request.callId = nextCall_++;
    request.handle = handle;
    request.iface = iface;
    request.op = op;
    request.values = std::move(values);
    std::string frame = entwire::encodeRequest(request);
    if (frame.empty()) {
        reply.hresult = E_INVALIDARG; // too large to send; the connection stays usable
        return reply;
    }
    std::string payload;
    entwire::ReadResult r = entwire::ReadResult::closed;
    if (entwire::writeAll(fd_, frame, kReplyLimit))
        r = entwire::readFrame(fd_, payload, kReplyLimit, kReplyLimit);
    // A reply whose id differs from the request's counts as garbled data, just like one that fails
    // to decode.
    bool decoded =
        r == entwire::ReadResult::ok &&
        entwire::decodeReply(reinterpret_cast<const uint8_t *>(payload.data()), payload.size(), reply) &&
        reply.callId == request.callId;
    if (!decoded) {
        reply = entwire::Reply();
        reply.hresult = r == entwire::ReadResult::timeout ? RPC_E_TIMEOUT
                        : r == entwire::ReadResult::ok    ? RPC_E_INVALID_DATA
                                                          : RPC_E_DISCONNECTED;
        ::close(fd_);
        fd_ = -1;
    }
    return reply;
}

} // namespace entobj
