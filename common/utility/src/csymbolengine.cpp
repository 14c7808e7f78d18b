// Stack walks on gcc's libbacktrace, which reads the symbol tables and the
// debug information (-g) of every loaded module, so functions are named even
// under hidden visibility.
#include "csymbolengine.h"

#include "pimap.h"

#include "qkwin/library.h"
#include "qkwin/thread.h"

#include <backtrace.h>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <dlfcn.h>
#include <limits.h>
#include <mutex>
#include <new>

namespace {

// The engine table and the walk lock. Made at first use and kept to the end
// of the process, so a report made while the process ends still finds them.
struct SharedState {
    CRITICAL_SECTION tableLock;                    // guards the table only
    CRITICAL_SECTION walkLock;                     // one walk at a time
    PIMap<unsigned long, CSymbolEngine *> engines; // by thread id; holds no reference

    SharedState() {
        InitializeCriticalSection(&tableLock);
        InitializeCriticalSection(&walkLock);
    }
};

SharedState &shared() {
    static SharedState *state = new SharedState;
    return *state;
}

void ignoreError(void *, const char *, int) {}

// The symbol handler: one state for the process, as its tables cannot be
// freed. Null when it cannot start.
backtrace_state *symbolHandler() {
    static std::once_flag once;
    static backtrace_state *state = nullptr;
    std::call_once(once, [] { state = backtrace_create_state(nullptr, 1, ignoreError, nullptr); });
    return state;
}

struct Walk {
    int skip = 0;
    int frames = 0;
    int kept = 0;
    uintptr_t addresses[CSymbolEngine::kMaxFrames];
};

int onFrame(void *data, uintptr_t pc) {
    Walk *walk = static_cast<Walk *>(data);
    int index = walk->frames++;
    // The outermost frame's return address of 0 arrives as all ones (the
    // walker steps back into the call instruction).
    if (index >= walk->skip && pc != 0 && pc != UINTPTR_MAX)
        walk->addresses[walk->kept++] = pc;
    return walk->frames >= CSymbolEngine::kMaxFrames ? 1 : 0;
}

struct Symbol {
    SAnsiString name;
    uintptr_t start = 0;
    bool found = false;
};

void onSymbol(void *data, uintptr_t, const char *name, uintptr_t value, uintptr_t) {
    Symbol *symbol = static_cast<Symbol *>(data);
    if (!name)
        return;
    symbol->name = name;
    symbol->start = value;
    symbol->found = true;
}

struct SourceLine {
    SAnsiString file;
    int line = 0;
};

int onLine(void *data, uintptr_t, const char *file, int line, const char *) {
    if (!file || line <= 0)
        return 0;
    SourceLine *source = static_cast<SourceLine *>(data);
    source->file = file;
    source->line = line;
    return 1; // the innermost (inlined) function's line is the one wanted
}

// The readable form of a symbol name.
SAnsiString demangled(const SAnsiString &name) {
    int status = 0;
    char *text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !text)
        return name;
    struct Free {
        char *p;
        ~Free() { std::free(p); }
    } release{text};
    return SAnsiString(text);
}

// The file name of a module, without folder and extension; empty when the
// address is in no module.
SAnsiString moduleNameOf(uintptr_t address) {
    std::string file = address ? qk::modulePath(reinterpret_cast<const void *>(address)) : std::string();
    if (file.empty())
        return SAnsiString();
    const char *path = file.c_str();
    const char *name = path;
    for (const char *p = path; *p; p = SAnsiString::nextChar(p))
        if (*p == '/' || *p == '\\')
            name = p + 1;
    const char *dot = nullptr;
    for (const char *p = name; *p; p = SAnsiString::nextChar(p))
        if (*p == '.')
            dot = p;
    return dot ? SAnsiString(name, dot) : SAnsiString(name);
}

void appendNumber(SAnsiString &out, const char *format, long value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    out.append(text);
}

} // namespace

CSymbolEngine *CSymbolEngine::getThreadEngine() {
    SharedState &s = shared();
    unsigned long id = GetCurrentThreadId();
    {
        CLockGuard lock(s.tableLock);
        CSymbolEngine *engine = nullptr;
        if (s.engines.Lookup(id, engine)) {
            engine->AddRef();
            return engine;
        }
    }
    CSymbolEngine *engine = new (std::nothrow) CSymbolEngine(nullptr);
    if (!engine)
        return nullptr;
    engine->m_state = symbolHandler();
    if (!engine->m_state)
        return engine;
    try {
        CLockGuard lock(s.tableLock);
        s.engines.SetAt(id, engine);
    } catch (const std::bad_alloc &) {
        // Not shared: nested users on this thread get engines of their own.
    }
    return engine;
}

void CSymbolEngine::releaseThreadEngine(CSymbolEngine *engine) {
    if (!engine)
        return;
    SharedState &s = shared();
    unsigned long id = GetCurrentThreadId();
    CLockGuard lock(s.tableLock);
    CSymbolEngine *current = nullptr;
    bool entered = s.engines.Lookup(id, current) && current == engine;
    if (engine->Release() == 0 && entered)
        s.engines.RemoveKey(id);
}

bool CSymbolEngine::hasThreadEngine() {
    SharedState &s = shared();
    CLockGuard lock(s.tableLock);
    CSymbolEngine *engine = nullptr;
    return s.engines.Lookup(GetCurrentThreadId(), engine);
}

// Not inlined: frame 0 of the walk is this routine.
__attribute__((noinline)) bool CSymbolEngine::collectStack(CSymbolEngine *engine, SAnsiString &out,
                                                           int skip) {
    if (!engine || !engine->m_state)
        return false;
    Walk walk;
    walk.skip = skip;
    {
        CLockGuard lock(shared().walkLock);
        backtrace_simple(engine->m_state, 0, onFrame, ignoreError, &walk);
    }
    if (walk.frames == 0)
        return false;
    for (int i = 0; i < walk.kept; ++i)
        engine->appendFrameLine(out, walk.addresses[i]);
    return true;
}

void CSymbolEngine::appendFrameLine(SAnsiString &out, uintptr_t address) const {
    char text[32];
    std::snprintf(text, sizeof text, "0x%016llX ", static_cast<unsigned long long>(address));
    out.append(text);

    SAnsiString module = moduleNameOf(address);
    if (module.isEmpty()) {
        out.append("<unknown module>: ");
    } else {
        out.append(module);
        out.append(": ");
    }

    // The symbol tables read by the handler; modules loaded after it started
    // are answered from their dynamic symbols.
    Symbol symbol;
    if (m_state)
        backtrace_syminfo(m_state, address, onSymbol, ignoreError, &symbol);
    if (!symbol.found) {
        Dl_info info;
        if (::dladdr(reinterpret_cast<void *>(address), &info) && info.dli_sname && info.dli_saddr) {
            symbol.name = info.dli_sname;
            symbol.start = reinterpret_cast<uintptr_t>(info.dli_saddr);
            symbol.found = true;
        }
    }
    if (!symbol.found) {
        out.append("<unknown symbol>\n");
        return;
    }
    out.append(demangled(symbol.name));
    if (address != symbol.start)
        appendNumber(out, " + %ld bytes", static_cast<long>(address - symbol.start));

    if (m_state) {
        for (int distance = 0; distance <= kMaxLineDistance && static_cast<uintptr_t>(distance) <= address;
             ++distance) {
            SourceLine source;
            backtrace_pcinfo(m_state, address - distance, onLine, ignoreError, &source);
            if (source.line > 0) {
                out.append("\n\t\t");
                out.append(source.file);
                appendNumber(out, ", Line %ld", source.line);
                if (distance != 0)
                    appendNumber(out, " + %ld bytes", distance);
                break;
            }
        }
    }
    out.append("\n");
}
