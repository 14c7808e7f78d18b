// The server side of a fuzzed network client: a peer that answers one connection with the input's
// bytes. It sends the reply, shuts down its sending side (so a client that wants more sees the end
// of data), and reads and drops whatever the client sends until the client closes its end.
#pragma once

#include <string>

namespace qk::fuzz {

// A listening socket on 127.0.0.1 with an ephemeral port, for the whole run; -1 on failure.
int loopbackListener(int *port);

class ReplyPeer {
  public:
    // Answers the next connection accepted on listener (fd -1), or the connection fd, which the
    // peer then owns (one end of a socket pair). Runs on a thread of a pool kept for the run.
    ReplyPeer(std::string reply, int listener, int fd = -1);
    ~ReplyPeer();
    ReplyPeer(const ReplyPeer &) = delete;
    ReplyPeer &operator=(const ReplyPeer &) = delete;

    // Tells the peer that the client is done and waits for it. True when the client had closed its
    // end (or never connected); false when the connection was still open after a grace time: the
    // client kept a descriptor it should have closed.
    bool finish();
    // The bytes the client sent.
    const std::string &received() const { return received_; }

    // The exchange itself, on the pool's thread.
    void run();

  private:
    bool acceptOne();

    std::string reply_, received_;
    int listener_, fd_;
    int done_[2] = {-1, -1};
    bool connected_ = false, clientClosed_ = false;
    class Worker *worker_ = nullptr;
};

} // namespace qk::fuzz
