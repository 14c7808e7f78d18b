// What a sanitizer build changes for tests: they run slower, and the
// sanitizer's runtime may add threads of its own to a program.
#pragma once

#include <string>

namespace qk::test {

// How many times slower this build runs than a plain one (1; more under the
// sanitizers). The waits of Child multiply their limits by it; a test that
// bounds a wait of its own does the same.
int timeFactor();

// The value for QK_TIME_SCALE that scales a program's system time by scale
// in a plain build: multiplied by timeFactor() (at most 1), so that scaled
// waits still cover the slower work of a sanitizer build.
std::string timeScale(double scale);

// The sanitizer this build runs under: "address" (with undefined behaviour),
// "thread", or "" for none.
const char *sanitizer();

// Threads that the sanitizer runtime adds to a program that starts threads of
// its own (ThreadSanitizer's background thread), for tests that count a
// program's threads.
int sanitizerThreads();

} // namespace qk::test
