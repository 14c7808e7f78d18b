// Memory exhaustion in the library: std::bad_alloc carrying "bad allocation".
#pragma once

#include <new>

class SBadAlloc : public std::bad_alloc {
  public:
    const char *what() const noexcept override { return "bad allocation"; }

    [[noreturn]] static void raise() { throw SBadAlloc(); }
};
