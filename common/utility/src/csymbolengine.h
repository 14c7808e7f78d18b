// The per-thread symbol engine of stack dumps: walks the calling thread's
// stack and turns every frame into a line with its address, module, symbol
// and source line.
#pragma once

#include "refcount.h"
#include "sstring.h"

#include <cstdint>

struct backtrace_state;

class CSymbolEngine : public CRefCount {
  public:
    // Most frames of one walk.
    static constexpr int kMaxFrames = 512;
    // How far below an address a source line is looked for.
    static constexpr int kMaxLineDistance = 99;

    // The calling thread's engine with one more reference, shared by nested
    // users on the thread; null when none can be made. An engine whose symbol
    // handler could not start is not shared (and its walks fail).
    static CSymbolEngine *getThreadEngine();
    // Drops a reference from getThreadEngine; the last one removes the
    // thread's engine.
    static void releaseThreadEngine(CSymbolEngine *engine);
    // Whether the calling thread has a shared engine.
    static bool hasThreadEngine();

    // Appends one line per frame of the calling thread, from frame skip on
    // (frame 0 is this routine's own). False when the stack cannot be read.
    static bool collectStack(CSymbolEngine *engine, SAnsiString &out, int skip);

    // Appends the line of one code address:
    // "0x<16 hex digits> module: symbol[ + n bytes]", then, when the symbol
    // is known and a source line found, "\n\t\tfile, Line n[ + n bytes]";
    // then "\n".
    void appendFrameLine(SAnsiString &out, uintptr_t address) const;

  private:
    explicit CSymbolEngine(backtrace_state *state) noexcept : m_state(state) {}
    ~CSymbolEngine() override = default;

    backtrace_state *m_state; // the process's symbol handler; null when it did not start
};
