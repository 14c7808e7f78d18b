#include "qkwin/clock.h"
#include "qkwin/numtext.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <sched.h>
#include <thread>

namespace qk::clock {
namespace {

using Steady = std::chrono::steady_clock;

// The tick count is the integral of 1/scale over real time: it is rebased
// whenever the scale changes, so it never jumps or runs backwards.
struct TickState {
    std::mutex mutex;
    bool started = false;
    Steady::time_point lastReal;
    double lastTicks = 0; // milliseconds of system time at lastReal
    double lastScale = 1;
};

TickState &tickState() {
    static TickState *state = new TickState; // never destroyed: used until exit
    return *state;
}

double readScale() {
    const char *text = std::getenv("QK_TIME_SCALE");
    if (!text || !*text)
        return 1.0;
    char *end = nullptr;
    double value = qk::strtodC(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value) || value <= 0.0 || value > 1.0)
        return 1.0;
    return value;
}

// Brings the tick count up to now under the scale that held so far.
void rebase(TickState &s, Steady::time_point now, double newScale) {
    double elapsed = std::chrono::duration<double, std::milli>(now - s.lastReal).count();
    s.lastTicks += elapsed / s.lastScale;
    s.lastReal = now;
    s.lastScale = newScale;
}

} // namespace

// Every sleep and wait reads the scale first, so a change is noticed when the
// first wait under the new scale starts, and that wait counts at its scale.
double scale() {
    double value = readScale();
    TickState &s = tickState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.started && value != s.lastScale)
        rebase(s, Steady::now(), value);
    return value;
}

std::chrono::milliseconds toReal(std::chrono::milliseconds ms) {
    if (ms.count() <= 0)
        return std::chrono::milliseconds(0);
    // Capped at some 30000 years, so that a deadline never overflows the clock.
    double real = std::min(std::ceil(static_cast<double>(ms.count()) * scale()), 1e15);
    return std::chrono::milliseconds(static_cast<int64_t>(real));
}

void sleepFor(std::chrono::milliseconds ms) {
    if (ms.count() <= 0) {
        sched_yield();
        return;
    }
    double micros = std::min(std::ceil(static_cast<double>(ms.count()) * 1000.0 * scale()), 1e18);
    auto real = std::chrono::microseconds(static_cast<int64_t>(micros));
    std::this_thread::sleep_for(real);
}

uint64_t ticks() {
    TickState &s = tickState();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto now = Steady::now();
    if (!s.started) {
        s.started = true;
        s.lastReal = now;
        s.lastTicks = static_cast<double>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
        s.lastScale = readScale();
        return static_cast<uint64_t>(s.lastTicks);
    }
    rebase(s, now, readScale());
    return static_cast<uint64_t>(s.lastTicks);
}

Deadline::Deadline(std::chrono::milliseconds limit) : end_(Steady::now() + toReal(limit)) {}

bool Deadline::expired() const { return Steady::now() >= end_; }

std::chrono::milliseconds Deadline::remaining() const {
    auto left = end_ - Steady::now();
    if (left <= Steady::duration::zero())
        return std::chrono::milliseconds(0);
    return std::chrono::ceil<std::chrono::milliseconds>(left);
}

int Deadline::pollTimeout(int cap) const {
    auto left = remaining().count();
    return static_cast<int>(left < cap ? left : cap);
}

} // namespace qk::clock

extern "C" {

void Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == INFINITE) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(24));
    }
    qk::clock::sleepFor(std::chrono::milliseconds(dwMilliseconds));
}

DWORD GetTickCount(void) { return static_cast<DWORD>(qk::clock::ticks()); }

ULONGLONG GetTickCount64(void) { return qk::clock::ticks(); }

} // extern "C"
