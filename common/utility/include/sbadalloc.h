// Memory exhaustion in the library: std::bad_alloc carrying "bad allocation".
#pragma once

#include <new>
#include <stdexcept>

class SBadAlloc : public std::bad_alloc {
  public:
    const char *what() const noexcept override { return "bad allocation"; }

    [[noreturn]] static void raise() { throw SBadAlloc(); }

    // Runs a growing step of a container: the standard library's exhaustion
    // (no memory, or more than it can hold) leaves it as SBadAlloc.
    template <class F> static void growing(F &&step) {
        try {
            step();
        } catch (const SBadAlloc &) {
            throw;
        } catch (const std::bad_alloc &) {
            raise();
        } catch (const std::length_error &) {
            raise();
        }
    }
};
