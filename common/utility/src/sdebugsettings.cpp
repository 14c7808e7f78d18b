// Assertion reports and traces, written to the sinks of the installed debug
// settings.
#include "sdebugsettings.h"

#include "csymbolengine.h"

#include <cstring>

namespace {

// SAssertFailed fills %1 to %4 in order with the module, the line, the condition and the message.
const char kAssertTemplate[] = "assert failure: (%1:%2). (%3 : %4).";
const char kNoMessage[] = "no message";
const char kStackDumpHeading[] = "Stack Dump:";
const char kTracePrefix[] = "trace message: ";

// Null until a program installs settings.
std::atomic<SDebugSettings *> g_settings{nullptr};

// The acquire load pairs with the exchange in install, so a thread that sees the pointer also sees
// the settings object as it was built before install.
SDebugSettings *settings() noexcept { return g_settings.load(std::memory_order_acquire); }

// Sets a re-entry guard for a scope, also when an exception passes.
class CReentryGuard {
  public:
    explicit CReentryGuard(bool &flag) noexcept : m_flag(flag) { m_flag = true; }
    ~CReentryGuard() { m_flag = false; }
    CReentryGuard(const CReentryGuard &) = delete;
    CReentryGuard &operator=(const CReentryGuard &) = delete;

  private:
    bool &m_flag;
};

// The file name of a module path, with its extension.
const char *fileNameOf(const char *module) {
    const char *name = module;
    // Walking whole characters keeps a trail byte equal to a separator from cutting the name. For
    // example, "src/util/sfile.cpp" gives "sfile.cpp".
    for (const char *p = module; *p; p = SAnsiString::nextChar(p))
        if (*p == '/' || *p == '\\')
            name = p + 1;
    return name;
}

} // namespace

SDebugSettings::SDebugSettings() {
    InitializeCriticalSection(&m_checkLock);
    InitializeCriticalSection(&m_outputLock);
}

SDebugSettings::~SDebugSettings() {
    DeleteCriticalSection(&m_outputLock);
    DeleteCriticalSection(&m_checkLock);
}

SDebugSettings *SDebugSettings::install(SDebugSettings *settings) noexcept {
    // Returns the settings installed before, so the caller can restore or dispose of them; nothing
    // here deletes either object.
    return g_settings.exchange(settings, std::memory_order_acq_rel);
}

SDebugSettings *SDebugSettings::installed() noexcept { return settings(); }

void SDebugSettings::addSink(const SAnsiString &name, STraceSink *sink) {
    CLockGuard lock(m_outputLock);
    // The map keeps its own counted reference to the sink through CRefPtr.
    m_sinks.SetAt(name, CRefPtr<STraceSink>(sink));
}

void SDebugSettings::removeSink(const SAnsiString &name) {
    CLockGuard lock(m_outputLock);
    m_sinks.RemoveKey(name);
}

void SDebugSettings::enableFile(const SAnsiString &module) {
    CLockGuard lock(m_checkLock);
    try {
        m_enabledFiles.insert(module);
    } catch (const std::bad_alloc &) {
        // A failure to allocate inside the standard set is passed on through SBadAlloc::raise.
        SBadAlloc::raise();
    }
}

void SDebugSettings::setLevel(int level, bool on) noexcept {
    // Only levels 0 and 1 exist; any other value is ignored, matching the range that STraceEnabled
    // accepts.
    if (level == 0 || level == 1)
        m_levels[level] = on;
}

bool SDebugSettings::moduleEnabled(const char *module) {
    // A critical section can be entered again by the thread that owns it, so the lock alone would
    // let a check nested in this one run; m_checking turns that nested call away.
    CLockGuard lock(m_checkLock);
    if (m_checking)
        return false; // a check run from inside a check
    CReentryGuard guard(m_checking);
    // With no file filter every module passes; this point is reached only when SAssertEnabled or
    // STraceEnabled found the filters active.
    if (!m_fileFilter)
        return true;
    try {
        return m_enabledFiles.count(SAnsiString(module)) != 0;
    } catch (...) {
        return false;
    }
}

bool SDebugSettings::write(int level, const SAnsiString &text) {
    // The output lock is also re-entrant for its owner, so a sink that writes a trace comes back
    // here on the same thread; m_writing drops that inner write, which returns false.
    CLockGuard lock(m_outputLock);
    if (m_writing)
        return false; // a sink that itself reports
    CReentryGuard guard(m_writing);
    // The sinks are held while they are called, so one may remove itself.
    PIArray<CRefPtr<STraceSink>> sinks;
    for (const auto &entry : m_sinks)
        sinks.Add(entry.second);
    // When level 0 is on, a level-1 text goes to each active sink a second time at level 0. For
    // example, write(1, t) then calls sink->write(1, t) and sink->write(0, t).
    bool alsoLevel0 = level == 1 && m_levels[0];
    for (const CRefPtr<STraceSink> &sink : sinks) {
        if (!sink->isActive())
            continue;
        sink->write(level, text);
        if (alsoLevel0)
            sink->write(0, text);
    }
    return true;
}

bool SAssertEnabled(const char *module) {
    SDebugSettings *s = settings();
    if (!s || !s->m_assertionsOn)
        return false;
    // Without active filters the module is not looked at at all.
    if (!s->m_filtersActive)
        return true;
    return s->moduleEnabled(module ? module : "");
}

bool STraceEnabled(int level, const char *module) {
    SDebugSettings *s = settings();
    if (!s || level < 0 || level > 1 || !s->m_levels[level])
        return false;
    if (!s->m_filtersActive)
        return true;
    // Traces are filtered by the file name of the module path, asserts by the module text as
    // given; a null module becomes the empty text.
    return s->moduleEnabled(fileNameOf(module ? module : ""));
}

void SAssertFailed(const char *module, int line, const char *condition) {
    SAssertFailed(module, line, condition, kNoMessage);
}

void SAssertFailed(const char *module, int line, const char *condition, const char *message) {
    SDebugSettings *s = settings();
    // With no settings installed, a failure is dropped before any report is built.
    if (!s)
        return;
    try {
        SResString report{SAnsiString(kAssertTemplate)};
        report.addVariable(SAnsiString(module));
        report.addVariable(static_cast<long>(line));
        report.addVariable(SAnsiString(condition));
        report.addVariable(SAnsiString(message ? message : kNoMessage));
        s->write(0, report.format());

        if (s->m_stackDumpOn) {
            CSymbolEngine *engine = CSymbolEngine::getThreadEngine();
            if (engine) {
                // The engine is handed back on every path out of this block, including an
                // exception from collectStack or write.
                struct Release {
                    CSymbolEngine *engine;
                    ~Release() { CSymbolEngine::releaseThreadEngine(engine); }
                } release{engine};
                SAnsiString dump(kStackDumpHeading);
                if (CSymbolEngine::collectStack(engine, dump, 1))
                    s->write(0, dump);
            }
        }
    } catch (...) {
        // A report never disturbs the program that makes it.
    }
}

bool STraceWrite(int level, const char *module, int line, const SAnsiString &message) {
    SDebugSettings *s = settings();
    if (!s)
        return false;
    if (level != 0)
        return s->write(level, message);
    SAnsiString text;
    // A null module, or a line of 0 or less, leaves out the location part.
    if (module && line > 0) {
        text.append("(");
        text.append(module);
        text.append(":");
        text.append(SAnsiString(static_cast<long>(line)));
        text.append("): ");
    }
    text.append(kTracePrefix);
    text.append(message);
    return s->write(0, text);
}

void STraceMessage(const SAnsiString &text, const SMessageArg &a1, const SMessageArg &a2,
                   const SMessageArg &a3, const SMessageArg &a4, const SMessageArg &a5, const SMessageArg &a6,
                   const SMessageArg &a7, const SMessageArg &a8, const SMessageArg &a9,
                   const SMessageArg &a10, const SMessageArg &a11, const SMessageArg &a12) {
    // This is checked first, so nothing is formatted when no settings are installed.
    if (!settings())
        return;
    try {
        STraceWrite(0, nullptr, 0, SFormatMessage(text, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12));
    } catch (...) {
        // Traces never disturb the program that writes them.
    }
}

void STraceMessage(const char *text, const SMessageArg &a1, const SMessageArg &a2, const SMessageArg &a3,
                   const SMessageArg &a4, const SMessageArg &a5, const SMessageArg &a6, const SMessageArg &a7,
                   const SMessageArg &a8, const SMessageArg &a9, const SMessageArg &a10,
                   const SMessageArg &a11, const SMessageArg &a12) {
    if (!settings())
        return;
    try {
        // The text is converted and the other overload does the formatting, so both share one path
        // and one catch.
        STraceMessage(SAnsiString(text), a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12);
    } catch (...) {
    }
}
