// Small system services: processor count and the spin lock tuned by it, error
// texts, character classes of 16-bit characters, language codes and the
// process environment.
#pragma once

#include "sstring.h"

#include "qkwin/types.h"

#include <cstddef>

// A lock for short one-time set-up. Constant-initialised, so a static lock
// is usable before any constructor has run.
class SSpinLock {
  public:
    constexpr SSpinLock() noexcept = default;
    SSpinLock(const SSpinLock &) = delete;
    SSpinLock &operator=(const SSpinLock &) = delete;

    // Returns when the caller holds the lock.
    void acquire() noexcept;
    void release() noexcept;

  private:
    LONG lock_ = 0;      // 0 free, 1 held
    LONG spinCount_ = 0; // spins before yielding; set on first use from the processor count
};

// Holds a spin lock for its scope.
class SSpinLockGuard {
  public:
    explicit SSpinLockGuard(SSpinLock &lock) noexcept : lock_(lock) { lock_.acquire(); }
    ~SSpinLockGuard() { lock_.release(); }
    SSpinLockGuard(const SSpinLockGuard &) = delete;
    SSpinLockGuard &operator=(const SSpinLockGuard &) = delete;

  private:
    SSpinLock &lock_;
};

class SSystem {
  public:
    // The calling thread's last error, for errorText.
    static constexpr DWORD kLastError = 0xFFFFFFFF;

    // Number of processors online (cached).
    static int processorCount();
    // The system's message text of a Windows error code; empty when unknown.
    static SAnsiString errorText(DWORD code = kLastError);
    // As wcstombs in the ANSI code page.
    static size_t toMultiByte(char *dst, const char16_t *src, size_t size);
    // White space and decimal digits, beyond ASCII too.
    static bool isSpace(char16_t c);
    static bool isDigit(char16_t c);
    // The two-letter code of a language identifier (0x400: the user's default).
    static SAnsiString languageCode(LCID id = 0x400);
    // The first two letters of the user's abbreviated language name ("en" when unknown).
    static SAnsiString userLanguage();
    // A variable's value; empty when unset.
    static SAnsiString getEnv(const char *name);
    // Sets a variable from "name=value" (without "=" the value is empty); a
    // variable that already has the value is left alone. False when the
    // variable cannot be set.
    static bool setEnv(const char *text);
};
