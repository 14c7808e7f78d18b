// qkmsirun: runs custom actions of qksetupactions.so (beside it) on an
// installation opened from a fixture, as the installer runs them: immediate
// actions in order, deferred ones queued with their CustomActionData and run
// as the script, rollback actions in reverse after a failure, commit actions
// at the end. Prints "result=N" with the installation's result (0, 1602 or
// 1603) and exits 0 for 0, 1 otherwise (2 when it could not start).
#include "msistandin.h"

#include "qkwin/error.h"
#include "qkwin/library.h"
#include "qkwin/msi.h"
#include "qkwin/program.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Signature of each entry of qksetupactions.so. It is looked up with GetProcAddress and called
// with the action's session handle.
typedef UINT (*Action)(MSIHANDLE);

// Upper bound on the fixture size in bytes. A larger file is refused with exit code 2, like an
// unreadable one.
constexpr size_t kMaxFixture = 64 * 1024 * 1024;

// One in-script action queued by runAction. It holds the entry to call, its phase (deferred,
// rollback or commit) and the CustomActionData captured when it was scheduled.
struct Scheduled {
    std::string name;
    Action function = nullptr;
    int phase = QKMSI_DEFERRED;
    std::string customActionData;
};

// State shared by main, runAction (also reached through hook) and runScript. stopSequence is set
// by failed when an action returns ERROR_NO_MORE_ITEMS.
struct Runner {
    HMODULE library = nullptr;
    std::string deferredTemp;
    std::vector<Scheduled> script;
    bool stopSequence = false;
};

Runner g_runner;

constexpr const char *kUsage =
    "usage: qkmsirun --fixture FILE [--log FILE] [--deferred-temp DIR] [ACTION...]\n"
    "  Runs the custom actions of qksetupactions.so (the named ones, else the fixture's sequence)\n"
    "  in an installer session made from the fixture FILE; prints \"result=N\".\n";

// Uses the two-call size query: the first call yields the length n without the terminator, and the
// second gets n+1 so the terminator fits, after which n is the copied length. Any failure gives
// "", so a missing property reads as empty.
std::string text(UINT (*get)(MSIHANDLE, LPCSTR, LPSTR, LPDWORD), MSIHANDLE h, const char *name) {
    DWORD n = 0;
    if (get(h, name, nullptr, &n) != ERROR_SUCCESS)
        return {};
    std::string out(n + 1, '\0');
    n += 1;
    if (get(h, name, out.data(), &n) != ERROR_SUCCESS)
        return {};
    out.resize(n);
    return out;
}

// Uses the same two-call pattern as text, but with no error checks.
std::string recordText(MSIHANDLE record, UINT field) {
    DWORD n = 0;
    MsiRecordGetStringA(record, field, nullptr, &n);
    std::string out(n + 1, '\0');
    n += 1;
    MsiRecordGetStringA(record, field, out.data(), &n);
    out.resize(n);
    return out;
}

// The action's CustomAction row: its type and entry name. False when the
// package has none; an entry of the library then runs as an immediate action.
bool customAction(MSIHANDLE h, const std::string &name, int &type, std::string &target, std::string &source) {
    MSIHANDLE db = MsiGetActiveDatabase(h), view = 0, key = MsiCreateRecord(1), row = 0;
    MsiRecordSetStringA(key, 1, name.c_str());
    bool found = db &&
                 MsiDatabaseOpenViewA(db, "SELECT Type, Target, Source FROM CustomAction WHERE Action = ?",
                                      &view) == ERROR_SUCCESS &&
                 MsiViewExecute(view, key) == ERROR_SUCCESS && MsiViewFetch(view, &row) == ERROR_SUCCESS;
    if (found) {
        type = MsiRecordGetInteger(row, 1);
        target = recordText(row, 2);
        source = recordText(row, 3);
    }
    for (MSIHANDLE x : {row, key, view, db})
        MsiCloseHandle(x);
    return found;
}

class TempFolder {
  public:
    explicit TempFolder(const std::string &folder) {
        if (folder.empty())
            return;
        for (const char *name : {"TMPDIR", "TMP", "TEMP"}) {
            const char *v = std::getenv(name);
            saved_.push_back({name, v ? v : "", v != nullptr});
            ::unsetenv(name);
        }
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TempFolder() {
        for (const auto &s : saved_) {
            if (s.set)
                ::setenv(s.name, s.value.c_str(), 1);
            else
                ::unsetenv(s.name);
        }
    }

  private:
    struct Saved {
        const char *name;
        std::string value;
        bool set;
    };
    std::vector<Saved> saved_;
};

UINT runOne(const std::string &name, Action function, int phase, const std::string &data) {
    // Only non-immediate phases get the redirected temp folder, and only when --deferred-temp was
    // given. An empty folder makes TempFolder do nothing, and the environment is restored when
    // runOne returns.
    TempFolder temp(phase == QKMSI_IMMEDIATE ? std::string() : g_runner.deferredTemp);
    MSIHANDLE h = QkMsiBeginAction(name.c_str(), phase, data.c_str());
    UINT result = function(h);
    QkMsiEndAction(h, result);
    return result;
}

// Runs or schedules one action; its result as the sequence sees it.
UINT runAction(MSIHANDLE caller, const std::string &name) {
    // Without a CustomAction row, type 1 is neither type 51 nor in-script, so the library entry
    // named like the action runs immediately.
    int type = 1;
    std::string target, source;
    if (!customAction(caller, name, type, target, source))
        target = name;
    // The low six bits give the basic type. For example, 307 & 0x3F = 51. Property-setting rows
    // are handled here before the in-script flag is ever checked.
    if ((type & 0x3F) == 51) {
        // Sets the property named by Source to Target, formatted.
        MSIHANDLE h = QkMsiBeginAction(name.c_str(), QKMSI_IMMEDIATE, nullptr);
        MSIHANDLE record = MsiCreateRecord(1);
        MsiRecordSetStringA(record, 0, target.c_str());
        DWORD n = 0;
        // Formats in two passes like text: the size first, then the fill.
        MsiFormatRecordA(h, record, nullptr, &n);
        std::string value(n + 1, '\0');
        n += 1;
        MsiFormatRecordA(h, record, value.data(), &n);
        value.resize(n);
        UINT result = MsiSetPropertyA(h, source.c_str(), value.c_str());
        MsiCloseHandle(record);
        QkMsiEndAction(h, result);
        return result;
    }
    // The entry is looked up by Target, not by the action name, so a row can map an action to a
    // differently named export.
    Action function = reinterpret_cast<Action>(GetProcAddress(g_runner.library, target.c_str()));
    if (!function) {
        UINT result = ERROR_FUNCTION_NOT_CALLED;
        // A standard action of the installer.
        MSIHANDLE h = QkMsiBeginAction(name.c_str(), QKMSI_IMMEDIATE, nullptr);
        // An unknown name makes MsiDoActionA return ERROR_FUNCTION_NOT_CALLED. That is turned into
        // ERROR_INSTALL_FAILURE so the sequence stops.
        result = MsiDoActionA(h, name.c_str());
        QkMsiEndAction(h, result);
        if (result == ERROR_FUNCTION_NOT_CALLED) {
            QkMsiLog(("qkmsirun: no action " + name).c_str());
            return ERROR_INSTALL_FAILURE;
        }
        return result;
    }
    // In-script actions are only queued here. Rollback takes precedence over commit, and commit
    // over deferred.
    if (type & msidbCustomActionTypeInScript) {
        Scheduled s;
        s.name = name;
        s.function = function;
        s.phase = (type & msidbCustomActionTypeRollback) ? QKMSI_ROLLBACK
                  : (type & msidbCustomActionTypeCommit) ? QKMSI_COMMIT
                                                         : QKMSI_DEFERRED;
        // The property named like the action, as it stands now.
        s.customActionData = text(MsiGetPropertyA, caller, name.c_str());
        QkMsiLog(("Schedule: " + name).c_str());
        g_runner.script.push_back(s);
        return ERROR_SUCCESS;
    }
    // An immediate action runs now with empty CustomActionData.
    UINT result = runOne(name, function, QKMSI_IMMEDIATE, "");
    // With the continue flag the return code is ignored, so a failing action does not stop the
    // sequence.
    if (type & msidbCustomActionTypeContinue)
        return ERROR_SUCCESS;
    return result;
}

// Given to QkMsiSetActionHook in main, so actions reaching the session through the hook get the
// same lookup and scheduling as those in the top-level loop.
UINT hook(MSIHANDLE caller, LPCSTR action) { return runAction(caller, action); }

// The sequence's result from an action's.
bool failed(UINT result, UINT &final) {
    // A skipped action (ERROR_FUNCTION_NOT_CALLED) counts as success. final is written only on
    // failure: ERROR_INSTALL_USEREXIT is kept, and any other error becomes ERROR_INSTALL_FAILURE.
    if (result == ERROR_SUCCESS || result == ERROR_FUNCTION_NOT_CALLED)
        return false;
    if (result == ERROR_NO_MORE_ITEMS) {
        g_runner.stopSequence = true;
        return false;
    }
    final = result == ERROR_INSTALL_USEREXIT ? ERROR_INSTALL_USEREXIT : ERROR_INSTALL_FAILURE;
    return true;
}

UINT runScript() {
    UINT final = ERROR_SUCCESS;
    // Deferred entries run in queue order. When the one at index i fails, the rollback entries
    // queued before i run in reverse order. For example, with [R1, D1, R2, D2], a failure of D2
    // runs R2 and then R1. Rollback results are ignored.
    for (size_t i = 0; i < g_runner.script.size(); ++i) {
        const Scheduled &s = g_runner.script[i];
        if (s.phase != QKMSI_DEFERRED)
            continue;
        if (failed(runOne(s.name, s.function, s.phase, s.customActionData), final)) {
            for (size_t j = i; j-- > 0;)
                if (g_runner.script[j].phase == QKMSI_ROLLBACK)
                    runOne(g_runner.script[j].name, g_runner.script[j].function, QKMSI_ROLLBACK,
                           g_runner.script[j].customActionData);
            return final;
        }
    }
    // Commit actions run only when every deferred one succeeded, and their results are ignored.
    for (const Scheduled &s : g_runner.script)
        if (s.phase == QKMSI_COMMIT)
            runOne(s.name, s.function, s.phase, s.customActionData);
    return final;
}

} // namespace

int main(int argc, char **argv) {
    if (qk::program::answerStandardOption(argc, argv, "qkmsirun", kUsage))
        return 0;
    std::string fixture, log;
    std::vector<std::string> actions;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option with no value after it falls through to the "--" branch and is a usage error.
        if ((a == "--fixture" || a == "--log" || a == "--deferred-temp") && i + 1 < argc) {
            (a == "--fixture" ? fixture : a == "--log" ? log : g_runner.deferredTemp) = argv[++i];
        } else if (a.rfind("--", 0) == 0) {
            return qk::program::usageError(kUsage);
        } else {
            actions.push_back(a);
        }
    }
    if (fixture.empty() || qk::program::looksLikeOption(fixture.c_str()))
        return qk::program::usageError(kUsage);
    std::ifstream in(fixture, std::ios::binary);
    std::ostringstream text;
    // The whole fixture is read into memory, and the size check happens after reading.
    if (!in || !(text << in.rdbuf()) || text.str().size() > kMaxFixture) {
        std::fprintf(stderr, "qkmsirun: cannot read %s\n", fixture.c_str());
        return 2;
    }
    char error[512] = "";
    if (QkMsiOpen(text.str().c_str(), log.c_str(), error, sizeof error) != ERROR_SUCCESS) {
        std::fprintf(stderr, "qkmsirun: %s: %s\n", fixture.c_str(), error);
        return 2;
    }
    g_runner.library = LoadLibraryA("qksetupactions.so");
    if (!g_runner.library) {
        std::fprintf(stderr, "qkmsirun: cannot load qksetupactions.so: %s\n", qk::lastLoaderError().c_str());
        return 2;
    }
    // When no actions are named, the fixture's sequence is read by index until QkMsiSequence stops
    // returning success.
    if (actions.empty()) {
        char name[256];
        for (DWORD i = 0;; ++i) {
            DWORD n = sizeof name;
            if (QkMsiSequence(i, name, &n) != ERROR_SUCCESS)
                break;
            actions.push_back(name);
        }
    }
    QkMsiSetActionHook(hook);
    UINT final = ERROR_SUCCESS;
    for (const std::string &name : actions) {
        // Each top-level action gets its own caller handle, so runAction can read the CustomAction
        // row and properties.
        MSIHANDLE h = QkMsiBeginAction("", QKMSI_IMMEDIATE, nullptr);
        UINT result = runAction(h, name);
        MsiCloseHandle(h);
        // ERROR_NO_MORE_ITEMS stops the loop but leaves final at success, so the script still
        // runs.
        if (failed(result, final) || g_runner.stopSequence)
            break;
    }
    // The script runs only after the immediate sequence succeeded, so a failed sequence runs no
    // deferred or rollback actions.
    if (final == ERROR_SUCCESS)
        final = runScript();
    QkMsiLog(("qkmsirun: result " + std::to_string(final)).c_str());
    QkMsiClose();
    std::printf("result=%u\n", final);
    // The process exits 0 only for success; both 1602 and 1603 give exit code 1.
    return final == ERROR_SUCCESS ? 0 : 1;
}
