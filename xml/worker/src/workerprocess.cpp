/*
 * Holds the worker's process-wide settings and log, and routes log and error text. startProcess
 * runs first: it gives the sibling libraries their load folder, reads the temporary, lock and log
 * folders and the logging level from the registry, and opens the log. Only after that does it
 * report each setting left at its default, so the reports can reach the log. tempFolder,
 * lockFolder and logUnwritable read the shared ProcessState, which setFolders can overwrite;
 * endProcess closes the log.
 */
#include "workerprocess.h"

#include "bodyreaderbinding.h"
#include "clogfile.h"
#include "cregistrykey.h"
#include "enterpriseclientbinding.h"
#include "fileutil.h"
#include "layoutreaderbinding.h"
#include "mergerbinding.h"
#include "resdll.h"
#include "templategenbinding.h"
#include "workersettings.h"

#include "qkwin/posixfile.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace wk {
namespace {

struct ProcessState {
    CStrBuf temp;
    CStrBuf lock;
    bool hasTemp = false;
    bool hasLock = false;
    bool ownLock = false; // "Lock Path" set, not taken from "Temp Path"
    bool ownLoad = false; // "Load Path" set, not the worker's own folder
    CLogFile log;
};

// Made on first use and never destroyed: nothing runs at exit but endProcess.
ProcessState &state() {
    static auto *s = new ProcessState;
    return *s;
}

// A folder value with a trailing separator; false when missing or empty.
bool readFolder(CRegistryKey &key, const char *name, CStrBuf &folder) {
    if (!key.readString(name, folder) || folder.length() == 0)
        return false;
    // Appends "/" only when the value ends without a separator, so "C:/tmp" becomes "C:/tmp/".
    return qk::endsWithSeparator(folder.getText()) || folder.append("/");
}

// A sibling library that cannot be bound (text names it, its folder and the
// loader's reason), with the setting that names the folder.
void logUnbound(const char *text) {
    // ownLoad is set by startProcess, so the advice given here depends on what it read for "Load
    // Path".
    if (state().ownLoad)
        logCause("%s; check the folder of setting \"Load Path\" under HKLM\\%s.\n", text, kXmlLineKey);
    else
        logCause("%s; setting \"Load Path\" under HKLM\\%s names no folder, so the libraries are looked for "
                 "beside the worker.\n",
                 text, kXmlLineKey);
}

} // namespace

void startProcess() {
    startModuleTexts(&kOwnResources, "qkjobrunnerres");
    ProcessState &s = state();

    // The hook is set before the bindings get their paths, so later failures to bind are reported
    // with the "Load Path" hint.
    CLibraryBinding::setFailureReport(logUnbound);
    CStrBuf load;
    getLoadPathFolder(load); // "" leaves the bare file names
    if (load.length() > 0) {
        LayoutReaderBinding::instance().setPath(load.getText());
        BodyReaderBinding::instance().setPath(load.getText());
        TemplateGenBinding::instance().setPath(load.getText());
        MergerBinding::instance().setPath(load.getText());
        EnterpriseClientBinding::instance().setPath(load.getText());
    }

    CRegistryKey key(HKEY_LOCAL_MACHINE, kXmlLineKey);
    CStrBuf named;
    // ownLoad records whether "Load Path" holds text, apart from the folder that getLoadPathFolder
    // returned, and chooses the advice that logUnbound gives.
    s.ownLoad = key.readString("Load Path", named) && named.length() > 0;
    s.hasTemp = readFolder(key, "Temp Path", s.temp);
    s.hasLock = readFolder(key, "Lock Path", s.lock);
    // ownLock is captured before the fallback below, so a lock folder borrowed from "Temp Path" is
    // not treated as its own setting in messages.
    const bool ownLock = s.ownLock = s.hasLock;
    if (!s.hasLock && s.hasTemp) {
        s.lock.assign(s.temp.getText());
        s.hasLock = true;
    }
    CStrBuf logPath;
    DWORD level = 0;
    const bool hasLogPath = readFolder(key, "Log Path", logPath);
    // The level is read only when a log folder exists. A missing level or a level of 0 opens no
    // log.
    const bool hasLevel = hasLogPath && key.readDword("Logging Level", &level);
    if (hasLevel && level != 0) {
        // Levels above 0xFFFF are clamped, so 70000 becomes 65535.
        unsigned short minLevel = level > 0xFFFF ? 0xFFFF : static_cast<unsigned short>(level);
        if (s.log.open(minLevel, logPath.getText(), "Worker", nullptr))
            s.log.write(1, "[Quorvel KelM Native Driver Worker Error Log]\n");
    }
    key.close();
    // Named once the log can take them; a value that was read is fine.
    settingDefaulted(kXmlLineKey, "Load Path", REG_SZ, "the libraries are looked for beside the worker");
    if (!s.hasTemp)
        settingDefaulted(kXmlLineKey, "Temp Path", REG_SZ, "the system's temporary folder is used");
    if (!ownLock)
        settingDefaulted(kXmlLineKey, "Lock Path", REG_SZ, "the temporary folder holds the locks");
    if (!hasLogPath)
        settingDefaulted(kXmlLineKey, "Log Path", REG_SZ, "no log is written");
    if (!hasLevel)
        settingDefaulted(kXmlLineKey, "Logging Level", REG_DWORD, "no log is written");
}

void endProcess() { state().log.close(); }

const char *tempFolder() { return state().hasTemp ? state().temp.getText() : nullptr; }

const char *lockFolder() { return state().hasLock ? state().lock.getText() : nullptr; }

// Both flags follow the arguments: null clears a folder, and a lock folder given here counts as
// its own "Lock Path".
void setFolders(const char *temp, const char *lock) {
    ProcessState &s = state();
    s.hasTemp = temp != nullptr && s.temp.assign(temp);
    s.hasLock = lock != nullptr && s.lock.assign(lock);
    s.ownLock = s.hasLock;
}

void logUnwritable(bool lock, const char *path, int err) {
    const ProcessState &s = state();
    // When the lock folder was borrowed from "Temp Path", lock failures name "Temp Path", since
    // that is the setting to change.
    const char *setting = lock && s.ownLock ? "Lock Path" : "Temp Path";
    if (lock ? s.hasLock : s.hasTemp)
        logCause("Cannot create %s: %s; check the folder of setting \"%s\" under HKLM\\%s.\n", path,
                 std::strerror(err), setting, kXmlLineKey);
    else
        logCause(
            "Cannot create %s in the system's temporary folder: %s; or name a folder with setting \"%s\" "
            "under HKLM\\%s.\n",
            path, std::strerror(err), setting, kXmlLineKey);
}

void loadText(unsigned int id, CStrBuf &target) {
    // loadText calls startModuleTexts itself instead of relying on startProcess having run.
    startModuleTexts(&kOwnResources, "qkjobrunnerres");
    target.assign("");
    loadModuleStringTo(id, target);
}

} // namespace wk

void logPrint(unsigned short level, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    wk::state().log.vprint(level, fmt, args);
    va_end(args);
}

// Frames the text between marker lines and logs it at level 1.
void logErrorText(const char *text) { logPrint(1, "----- ERROR -----\n%s\n-----------------\n", text); }

void logCause(const char *fmt, ...) {
    CLogFile &log = wk::state().log;
    va_list args;
    va_start(args, fmt);
    // Causes go to the log only when it is open and keeps level 1. Otherwise they go to stderr
    // with a "qkjobrunner: " prefix.
    if (log.isOpen() && log.minLevel() <= 1) {
        log.vprint(1, fmt, args);
    } else {
        std::fputs("qkjobrunner: ", stderr);
        std::vfprintf(stderr, fmt, args);
    }
    va_end(args);
}
