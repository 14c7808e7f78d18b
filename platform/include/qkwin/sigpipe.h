// Writes to a pipe whose reader may be gone: a FIFO cannot be written with
// MSG_NOSIGNAL, so SIGPIPE is blocked in this thread for the write and a
// pending one taken away afterwards. Header only, for the test support too.
#pragma once

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>

namespace qk {

class SigpipeBlock {
  public:
    // Blocks nothing when not active (a socket, written with MSG_NOSIGNAL).
    explicit SigpipeBlock(bool active = true) {
        sigemptyset(&pipeSet_);
        sigaddset(&pipeSet_, SIGPIPE);
        masked_ = active && ::pthread_sigmask(SIG_BLOCK, &pipeSet_, &oldSet_) == 0;
    }
    SigpipeBlock(const SigpipeBlock &) = delete;
    SigpipeBlock &operator=(const SigpipeBlock &) = delete;

    // Call when a write failed with EPIPE, so that the signal it raised is
    // not delivered once the mask is restored.
    void brokenPipe() { broken_ = true; }

    ~SigpipeBlock() {
        if (!masked_)
            return;
        if (broken_) {
            struct timespec zero = {0, 0};
            while (::sigtimedwait(&pipeSet_, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &oldSet_, nullptr);
    }

  private:
    sigset_t pipeSet_, oldSet_;
    bool masked_ = false;
    bool broken_ = false;
};

} // namespace qk
