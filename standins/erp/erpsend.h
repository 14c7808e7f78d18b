// The ERP side of the request service's protocol, as qkerpsend speaks it: a
// request sent and the service's answers read on plain byte buffers. Written
// from the protocol's tables, sharing no code with the service.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace erpsend {

struct Request {
    std::string tag = "ValeHarbor1.0";
    std::string className, function;
    std::vector<std::string> params; // texts, each sent with its NUL
    bool hasFile = false;
    std::string file; // its bytes
};

struct Reply {
    bool received = false;
    long long fileSize = 0;
    std::string file; // the file's bytes when kept
    long status = 0;
    std::vector<std::string> elements;
};

// Where the service's bytes come from and where the client's go.
class Channel {
  public:
    virtual ~Channel() = default;
    virtual bool send(const std::string &bytes) = 0;
    // Up to max bytes: the count, 0 at the end of the stream, -1 on an error or timeout.
    virtual long receive(char *buffer, size_t max) = 0;
};

// A connected TCP socket as a channel; each send or receive waits at most
// timeoutMs for the socket (-1: no bound). The socket is not closed.
class SocketChannel : public Channel {
  public:
    SocketChannel(int fd, int timeoutMs) : fd_(fd), timeoutMs_(timeoutMs) {}
    bool send(const std::string &bytes) override;
    long receive(char *buffer, size_t max) override;

  private:
    int fd_;
    int timeoutMs_;
};

// A TCP connection to host (a name or a dotted address) and port; -1 with
// errno set when none could be made.
int connectTo(const std::string &host, int port);

// Bounds on what the service may send, checked before anything is kept.
struct Limits {
    size_t maxText = 4096;           // a status or error line
    size_t maxElements = 100000;     // elements of a reply
    long long maxElement = 16 << 20; // bytes of one element
    long long maxFile = 1LL << 30;   // bytes of the reply's file
    bool keepFile = false;           // keep the file's bytes in Reply::file
};

// Runs the dialogue of the request's protocol. Every text the service sends
// is written to out as a line, the reply as lines of its own ("file: N
// bytes", "status: N", "elements: N", "element I: N bytes: TEXT"), problems
// as lines starting "qkerpsend:". Returns 0 when the dialogue ran to its end,
// 1 when the service sent an error line or the dialogue broke off.
int converse(Channel &channel, const Request &request, std::ostream &out, Reply *reply = nullptr,
             const Limits &limits = {});

// An element or text as printed: a trailing NUL dropped, other bytes outside
// printable ASCII as \xHH.
std::string printable(const std::string &bytes);

} // namespace erpsend
