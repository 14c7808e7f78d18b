// Assertion reports and traces of the library.
//
// Reports go to trace sinks held by one process-wide debug-settings object.
// None is installed unless a program installs one, so by default every
// SAssertEnabled answers false (one pointer test) and nothing is written.
#pragma once

#include "pimap.h"
#include "refcount.h"
#include "sresstring.h"
#include "sstring.h"

#include "qkwin/thread.h"

#include <atomic>
#include <set>

// Where reports and traces are written. Shared by reference count.
class STraceSink : public CRefCount {
  public:
    // Whether the sink takes texts now.
    virtual bool isActive() = 0;
    // Writes one text of a level (0 or 1).
    virtual void write(int level, const SAnsiString &text) = 0;

  protected:
    ~STraceSink() override = default;
};

// Switches of assertion reports and traces, and the sinks they go to. A new
// object has everything off and no sink.
class SDebugSettings {
  public:
    SDebugSettings();
    ~SDebugSettings();
    SDebugSettings(const SDebugSettings &) = delete;
    SDebugSettings &operator=(const SDebugSettings &) = delete;

    // Makes settings (or null: none) the process's settings and returns the
    // previous ones. The caller keeps ownership; it installs and uninstalls
    // while no other thread reports.
    static SDebugSettings *install(SDebugSettings *settings) noexcept;
    static SDebugSettings *installed() noexcept;

    // Adds (or replaces) a sink under a name; the settings hold a reference.
    void addSink(const SAnsiString &name, STraceSink *sink);
    void removeSink(const SAnsiString &name);
    // Source modules that are reported while the file filter is on.
    void enableFile(const SAnsiString &module);

    void setAssertions(bool on) noexcept { m_assertionsOn = on; }
    void setStackDump(bool on) noexcept { m_stackDumpOn = on; }
    // Trace level 0 or 1.
    void setLevel(int level, bool on) noexcept;
    // Without active filters every module counts as enabled, and the checks
    // take no lock.
    void setFiltersActive(bool on) noexcept { m_filtersActive = on; }
    void setFileFilter(bool on) noexcept { m_fileFilter = on; }

  private:
    friend bool SAssertEnabled(const char *module);
    friend bool STraceEnabled(int level, const char *module);
    friend void SAssertFailed(const char *module, int line, const char *condition, const char *message);
    friend bool STraceWrite(int level, const char *module, int line, const SAnsiString &message);

    // The filter step of the checks, under the check lock; false when re-entered.
    bool moduleEnabled(const char *module);
    // Gives a text to every active sink in name order; false when re-entered.
    bool write(int level, const SAnsiString &text);

    PIMap<SAnsiString, CRefPtr<STraceSink>> m_sinks;
    std::set<SAnsiString> m_enabledFiles;
    std::atomic<bool> m_fileFilter{false};
    std::atomic<bool> m_levels[2] = {false, false};
    std::atomic<bool> m_assertionsOn{false};
    std::atomic<bool> m_stackDumpOn{false};
    std::atomic<bool> m_filtersActive{false};
    CRITICAL_SECTION m_checkLock;
    CRITICAL_SECTION m_outputLock;
    // Re-entry guards, set and cleared under their locks.
    bool m_checking = false;
    bool m_writing = false;
};

// Whether a failed check of the source module is to be reported. Callers
// test it before calling SAssertFailed.
bool SAssertEnabled(const char *module);

// Reports a failed check: "assert failure: (module:line). (condition :
// message)." ("no message" without one), followed by a stack dump when the
// settings ask for it. Never throws and never stops the program.
void SAssertFailed(const char *module, int line, const char *condition);
void SAssertFailed(const char *module, int line, const char *condition, const char *message);

// Whether traces of a level (0 or 1) are written for a source module (its
// file name is compared, without the folder).
bool STraceEnabled(int level, const char *module);

// Writes "trace message: " and the formatted text at level 0. The template
// may be printf-style (see SFormatMessage).
void STraceMessage(const SAnsiString &text, const SMessageArg &a1 = SMessageArg(),
                   const SMessageArg &a2 = SMessageArg(), const SMessageArg &a3 = SMessageArg(),
                   const SMessageArg &a4 = SMessageArg(), const SMessageArg &a5 = SMessageArg(),
                   const SMessageArg &a6 = SMessageArg(), const SMessageArg &a7 = SMessageArg(),
                   const SMessageArg &a8 = SMessageArg(), const SMessageArg &a9 = SMessageArg(),
                   const SMessageArg &a10 = SMessageArg(), const SMessageArg &a11 = SMessageArg(),
                   const SMessageArg &a12 = SMessageArg());
void STraceMessage(const char *text, const SMessageArg &a1 = SMessageArg(),
                   const SMessageArg &a2 = SMessageArg(), const SMessageArg &a3 = SMessageArg(),
                   const SMessageArg &a4 = SMessageArg(), const SMessageArg &a5 = SMessageArg(),
                   const SMessageArg &a6 = SMessageArg(), const SMessageArg &a7 = SMessageArg(),
                   const SMessageArg &a8 = SMessageArg(), const SMessageArg &a9 = SMessageArg(),
                   const SMessageArg &a10 = SMessageArg(), const SMessageArg &a11 = SMessageArg(),
                   const SMessageArg &a12 = SMessageArg());

// The trace writer: at level 0 the message is preceded by "trace message: "
// and, when a module (not null) and a line (above 0) are given, by
// "(module:line): "; at level 1 the message is written alone. False when no
// settings are installed or the writer is re-entered.
bool STraceWrite(int level, const char *module, int line, const SAnsiString &message);
