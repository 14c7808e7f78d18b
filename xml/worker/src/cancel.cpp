/*
 * Keeps one process-wide cancel flag, set by the SIGTERM, SIGINT and SIGHUP handlers once
 * installCancelHandlers has run. Both waits look at the flag every 20 ms and return false once it
 * is set. setCancelRequested lets tests set or clear it.
 */
#include "cancel.h"

#include "qkwin/clock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_cancel = 0;

// How often a wait looks at the flag, in real milliseconds.
constexpr int kSlice = 20;

extern "C" void onCancelSignal(int) { g_cancel = 1; }

} // namespace

void installCancelHandlers() {
    struct sigaction action {};
    action.sa_handler = onCancelSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
}

bool cancelRequested() { return g_cancel != 0; }

void setCancelRequested(bool value) { g_cancel = value ? 1 : 0; }

bool cancellableSleep(DWORD ms) {
    qk::clock::Deadline deadline{std::chrono::milliseconds(ms)};
    while (!cancelRequested()) {
        if (deadline.expired())
            return true;
        ::poll(nullptr, 0, deadline.pollTimeout(kSlice));
    }
    return false;
}

bool waitForInput() {
    while (!cancelRequested()) {
        pollfd p{0, POLLIN, 0};
        int r = ::poll(&p, 1, kSlice);
        if (r > 0)
            return true;
        // A poll error other than an interrupting signal also answers true, so the caller's read
        // meets the failure instead of this loop spinning on it.
        if (r < 0 && errno != EINTR)
            return true;
    }
    return false;
}
