// The platform clock: every sleep and timed wait of the system goes through it.
//
// Setting QK_TIME_SCALE (environment variable): a factor in (0, 1], default 1.
// It scales the system's time down, so that waits of seconds in the system's
// design take milliseconds in tests: under QK_TIME_SCALE=0.01, Sleep(2000)
// sleeps 20 ms and a wait limited to 3000 ms gives up after 30 ms. The tick
// count runs faster by the same factor (elapsed real time / scale), so a wait
// measured with GetTickCount agrees with the scaled sleeps. A value that is
// not a number in (0, 1] counts as 1. The variable is read at every use, so a
// test may set it for a moment; the tick count stays monotonic across changes
// (time counts at the scale that held when it passed, as seen by the clock).
#pragma once

#include "qkwin/types.h"

#include <chrono>

#ifndef INFINITE
#define INFINITE 0xFFFFFFFF
#endif

extern "C" {
// Sleeps dwMilliseconds of system time (scaled); 0 gives up the time slice;
// INFINITE never returns.
void Sleep(DWORD dwMilliseconds);
// Milliseconds of system time since an arbitrary start; wraps after 49.7 days.
DWORD GetTickCount(void);
ULONGLONG GetTickCount64(void);
}

namespace qk::clock {

// The factor of QK_TIME_SCALE, in (0, 1].
double scale();

// Real time that a span of system time takes: ms * scale(), rounded up to
// whole milliseconds (so a non-zero span stays non-zero).
std::chrono::milliseconds toReal(std::chrono::milliseconds ms);

// Sleeps ms of system time (to the microsecond of real time).
void sleepFor(std::chrono::milliseconds ms);

// The 64-bit tick count of GetTickCount64.
uint64_t ticks();

// The end of a wait whose limit is given in system time; timed waits poll
// against it in real time.
class Deadline {
  public:
    explicit Deadline(std::chrono::milliseconds limit);

    bool expired() const;
    // Real time left, rounded up; 0 once expired.
    std::chrono::milliseconds remaining() const;
    // remaining() as a poll(2) timeout, at most cap milliseconds.
    int pollTimeout(int cap = 1 << 30) const;

  private:
    std::chrono::steady_clock::time_point end_;
};

} // namespace qk::clock
