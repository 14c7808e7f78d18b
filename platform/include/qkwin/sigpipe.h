// Writes to a pipe whose reader may be gone, and programs whose output may be
// such a pipe.
//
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

namespace detail {
inline void onSigpipe(int) {}
} // namespace detail

// A message or notice that cannot be written (standard output or error a
// pipe whose reader has gone) never ends the program: SIGPIPE is caught by a
// handler that does nothing, so the write fails with EPIPE and the program
// goes on. Not ignored: a caught signal is the default again in every program
// this one starts. A disposition already set (ignored, or a handler) is kept.
inline void keepRunningWhenOutputCloses() {
    struct sigaction now {};
    if (::sigaction(SIGPIPE, nullptr, &now) != 0 || now.sa_handler != SIG_DFL)
        return;
    struct sigaction caught {};
    caught.sa_handler = detail::onSigpipe;
    sigemptyset(&caught.sa_mask);
    caught.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &caught, nullptr);
}

} // namespace qk
