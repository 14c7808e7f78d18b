/*
 * Checks that QK_TIME_SCALE shrinks real waiting while the tick counters still advance by the
 * requested time. Settings are parsed into a scale and spans are converted to shorter real spans.
 * Sleep, process waits and timed range locks must each finish in a fraction of the time asked for.
 */
#include "qkwin/clock.h"
#include "qkwin/lock.h"
#include "qkwin/process.h"

#include "proc_support.h"
#include "qktest.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

using qk::proctest::EnvVar;
using qk::proctest::helperCommand;
using qk::proctest::PipedChild;
using Steady = std::chrono::steady_clock;

class Clock : public qk::test::RootFixture {};

long long msSince(Steady::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
}

TEST_F(Clock, ScaleSettingAndConversion) {
    struct Case {
        const char *setting;
        double scale;
    } cases[] = {{nullptr, 1}, {"0.5", 0.5}, {"1", 1},   {"0.01", 0.01}, {"0", 1},
                 {"1.5", 1},   {"-0.1", 1},  {"abc", 1}, {"0.25x", 1},   {"", 1}};
    // Only values in (0, 1] are taken; zero, negatives, values above 1, trailing text, empty and
    // unset all fall back to 1. scale() must reflect each new setting as it is made.
    for (const auto &c : cases) {
        EnvVar scale("QK_TIME_SCALE", c.setting);
        EXPECT_DOUBLE_EQ(qk::clock::scale(), c.scale) << (c.setting ? c.setting : "(unset)");
    }
    EnvVar scale("QK_TIME_SCALE", "0.01");
    using ms = std::chrono::milliseconds;
    EXPECT_EQ(qk::clock::toReal(ms(2000)), ms(20));
    EXPECT_EQ(qk::clock::toReal(ms(1)), ms(1)) << "a non-zero span stays non-zero";
    EXPECT_EQ(qk::clock::toReal(ms(0)), ms(0));
}

TEST_F(Clock, ScaledSleepAdvancesTheTicksByTheSystemTime) {
    EnvVar scale("QK_TIME_SCALE", "0.01");
    ULONGLONG ticks0 = GetTickCount64();
    DWORD small0 = GetTickCount();
    auto real0 = Steady::now();
    // At 0.01 the 3000 ms sleep takes about 30 ms real, yet both counters must move by nearly the
    // full 3000.
    Sleep(3000);
    long long real = msSince(real0);
    ULONGLONG ticks = GetTickCount64() - ticks0;
    DWORD small = GetTickCount() - small0;
    EXPECT_LT(real, 1000);
    EXPECT_GE(ticks, 2900u);
    EXPECT_LT(ticks, 100000u) << "ticks run 1/scale times faster than real time, no more";
    EXPECT_GE(small, 2900u);
}

TEST_F(Clock, TicksStayMonotonicWhenTheScaleChanges) {
    ULONGLONG last = GetTickCount64();
    // Each 20 ms sleep must move the ticks by at least 15 whatever the scale, so a switch neither
    // jumps back nor races far ahead.
    for (const char *setting : {"1", "0.01", "1", "0.5"}) {
        EnvVar scale("QK_TIME_SCALE", setting);
        Sleep(20);
        ULONGLONG now = GetTickCount64();
        EXPECT_GE(now, last + 15) << setting;
        EXPECT_LT(now, last + 5000) << setting;
        last = now;
    }
}

TEST_F(Clock, TimedWaitsAreScaledToo) {
    EnvVar scale("QK_TIME_SCALE", "0.01");
    PipedChild child;
    ASSERT_TRUE(child.start(helperCommand("proc_echo", "sleep 20000")));
    auto start = Steady::now();
    // 3000 ms scaled by 0.01 is 30 ms real, hence the 25 ms floor on the elapsed time.
    EXPECT_EQ(WaitForSingleObject(child.pi.hProcess, 3000), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_LT(msSince(start), 1000);
    EXPECT_GE(msSince(start), 25);

    std::string file = writeFile("lock.dat", "x");
    int a = ::open(file.c_str(), O_RDWR | O_CLOEXEC), b = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_TRUE(qk::lockRange(a, 0, 10, true));
    start = Steady::now();
    // While the first descriptor holds the range, the second must give up within the scaled 50 ms
    // rather than wait the full 5000 ms.
    EXPECT_FALSE(qk::lockRange(b, 0, 10, true, std::chrono::milliseconds(5000)));
    EXPECT_LT(msSince(start), 1000);
    ::close(a);
    ::close(b);
}

} // namespace
