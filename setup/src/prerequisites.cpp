/*
 * Custom actions that test for system components by file presence, file version or registry key.
 * When a component is missing or too old, they schedule its redistributable setup program by
 * storing a command line in a property. Later actions run such commands, wait for them and move
 * the installer's progress bar. Version checks go through ParseVersion and CompareVersions,
 * FindRedistFile looks for programs per language under the source's redist folder, and
 * RunRedistProgram launches each program and waits for it. AddProgressTime1 counts the same
 * properties the checks set to size the bar.
 */
#include "prerequisites.h"

#include "actions.h"
#include "registryaccess.h"

#include "qkwin/clock.h"
#include "qkwin/filesys.h"
#include "qkwin/handle.h"
#include "qkwin/locale.h"
#include "qkwin/process.h"
#include "qkwin/profile.h"
#include "qkwin/sysdirs.h"
#include "qkwin/sysinfo.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void progress(MSIHANDLE h, int kind, long ticks) {
    // Fields are kind, ticks and zero; in a Windows Installer progress message kind 3 adds ticks
    // to the bar's total, kind 2 moves the bar forward, and kind 1 carries action information.
    setup::logTemplate(h, nullptr, {kind, ticks, 0}, INSTALLMESSAGE_PROGRESS);
}

std::string systemFolder() {
    char path[260] = "";
    UINT n = GetSystemDirectoryA(path, sizeof path);
    // Gives an empty string when the folder can't be read or doesn't fit, so callers can test for
    // it.
    return n > 0 && n < sizeof path ? path : "";
}

// Exit codes of a setup program that mean it did its work.
bool programSucceeded(DWORD code) { return code == 0 || code == ERROR_SUCCESS_REBOOT_REQUIRED; }

} // namespace

UINT AddTimeToProgressBar(MSIHANDLE h, int seconds) {
    msiLog(h, "AddTimeToProgressBar: Adding %i seconds", seconds);
    // Widened to long before the multiplication, so large second counts don't overflow an int.
    progress(h, 3, static_cast<long>(seconds) * QK_TICKS_PER_SECOND);
    return 0;
}

UINT UseProgressTime(MSIHANDLE h, int seconds) {
    msiLog(h, "UseProgressTime: %i seconds", seconds);
    progress(h, 2, static_cast<long>(seconds) * QK_TICKS_PER_SECOND);
    return 0;
}

bool IsPropertySet(MSIHANDLE h, const char *property) {
    // An empty value counts as unset; only set properties are logged.
    if (setup::property(h, property).empty())
        return false;
    msiLog(h, "%s is set", property);
    return true;
}

UINT RunRedistProgram(MSIHANDLE h, const char *command, int seconds) {
    progress(h, 1, 1);
    // The share of the bar this program covers; counted tracks what has been reported, so the bar
    // never moves past that share for this program.
    const long reserved = static_cast<long>(seconds) * QK_TICKS_PER_SECOND;
    long counted = 0;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::string line = command;
    // The command line goes in as a writable copy because CreateProcessA may alter it; handles are
    // inherited.
    if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &process)) {
        // Polled every 100 ms, at most as long as the setting allows.
        const ULONGLONG limit = static_cast<ULONGLONG>(setup::programWaitSeconds()) * 1000;
        const ULONGLONG start = GetTickCount64();
        DWORD code = STILL_ACTIVE;
        bool ended = true;
        do {
            GetExitCodeProcess(process.hProcess, &code);
            if (code != STILL_ACTIVE)
                break;
            if (GetTickCount64() - start >= limit) {
                ended = false;
                break;
            }
            Sleep(100);
            // Each poll reports 2000 ticks until the reserved share is used up, so the bar stops
            // at that share however long the program runs.
            if (counted < reserved)
                progress(h, 2, 2000);
            counted += 2000;
        } while (code == STILL_ACTIVE);
        // A program still running at the limit is left running; only its handles are closed.
        if (ended) {
            setup::logTemplate(h, "RunRedistProgram([1]). Return value [2]",
                               {command, static_cast<long>(code)});
            if (!programSucceeded(code))
                setup::logTemplate(h, "Failure(RunRedistProgram): [1] ended with exit code [2]",
                                   {command, static_cast<long>(code)});
        } else {
            setup::logTemplate(h, "Failure(RunRedistProgram): [1] did not end within [2] seconds",
                               {command, static_cast<long>(setup::programWaitSeconds())});
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        setup::logTemplate(h, "RunRedistProgram([1]) failed: [2]",
                           {command, static_cast<long>(GetLastError())});
    }
    // Tops the bar up to the full reserved share, so a quick or failed launch still moves it by
    // the planned amount.
    if (counted < reserved)
        progress(h, 2, reserved - counted);
    // Always 0: a failed or timed-out program is logged, not fatal.
    return 0;
}

bool FileExistsFormatted(MSIHANDLE h, const char *pathTemplate, CHeapString &out) {
    setup::Record record(MsiCreateRecord(1));
    // Field 0 is the record's format template, so msiFormatRecordString resolves bracketed
    // properties such as [SystemFolder]; out keeps the formatted path even when nothing is found.
    MsiRecordSetStringA(record.get(), 0, pathTemplate);
    msiFormatRecordString(h, record.get(), out);
    setup::logTemplate(h, "Searching for file [1]", {out.c_str()}, INSTALLMESSAGE_INFO, 2);
    // Any existing path counts as found, folder or file.
    if (GetFileAttributesA(out.c_str()) == INVALID_FILE_ATTRIBUTES)
        return false;
    setup::logTemplate(h, "Found file [1]", {out.c_str()}, INSTALLMESSAGE_INFO, 2);
    return true;
}

// Only the first parts fields are compared, at most 4: "5.0.1" against "5.0" gives 1 with 4 parts
// and 0 with 2 parts.
int CompareVersions(const char *a, const char *b, int parts) {
    long x[4], y[4];
    setup::ParseVersion(a, x);
    setup::ParseVersion(b, y);
    for (int i = 0; i < parts && i < 4; ++i)
        if (x[i] != y[i])
            return x[i] > y[i] ? 1 : -1;
    return 0;
}

bool CheckFileVersion(MSIHANDLE h, const char *path, const char *needed) {
    char version[256] = "";
    DWORD size = sizeof version;
    // A file without version information fails the check, and so does a missing file.
    if (MsiGetFileVersionA(path, version, &size, nullptr, nullptr) != ERROR_SUCCESS) {
        setup::logTemplate(h, "Error getting file version info for file: [1]", {path});
        return false;
    }
    setup::logTemplate(h, "File: [1] Version: [2] found. Needed Version: [3]", {path, version, needed});
    // Equal or newer passes: 4.73.8561.0 meets a need of 4.73.8561.0.
    return CompareVersions(version, needed, 4) >= 0;
}

bool FindRedistFile(MSIHANDLE h, const char *folder, const char *file, CHeapString &out) {
    std::string name = file, extension;
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        extension = name.substr(dot);
        name.resize(dot);
    }
    std::vector<std::string> languages;
    char abbreviation[40] = "";
    // Languages are tried in order: the user's abbreviated language name, its first two letters,
    // then en. With ENU and mdac_typ.exe the paths are folder/ENU/mdac_typ.exe and
    // folder/ENU/mdac_typENU.exe, then the same pair with EN and then with en.
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SABBREVLANGNAME, abbreviation, sizeof abbreviation) > 0 &&
        abbreviation[0]) {
        languages.push_back(abbreviation);
        languages.push_back(std::string(abbreviation).substr(0, 2));
    }
    languages.push_back("en");
    for (const std::string &x : languages) {
        // folder may hold bracketed properties; FileExistsFormatted resolves them after the path
        // is built.
        std::string base = std::string(folder) + "/" + x + "/";
        if (FileExistsFormatted(h, (base + file).c_str(), out) ||
            FileExistsFormatted(h, (base + name + x + extension).c_str(), out))
            return true;
    }
    return false;
}

// prefix only starts one log message; when SourceDir is empty, the ResolveSource action runs once
// and the property is read again.
bool ResolveSourceDir(MSIHANDLE h, const char *prefix, std::string &source) {
    msiLog(h, "Checking to make sure we can get sourcedir property");
    source = setup::property(h, "SourceDir");
    if (source.empty()) {
        msiLog(h, "%sCouldn't get SourceDir MsiProperty.Trying to resolve source", prefix);
        MsiDoActionA(h, "ResolveSource");
        msiLog(h, "Checking (again) to make we can get sourcedir property");
        source = setup::property(h, "SourceDir");
        if (source.empty()) {
            msiLog(h, "Couldn't get SourceDir");
            return false;
        }
    }
    return true;
}

UINT ScheduleRedist(MSIHANDLE h, const char *property, const char *file, const char *arguments, int errorId,
                    bool reboot) {
    std::string source;
    if (!ResolveSourceDir(h, "", source))
        return 0;
    msiLog(h, "InstallRedist: SourceDir is %s", source.c_str());
    // A property already set means the program is already scheduled, so the check does nothing
    // more.
    if (!setup::property(h, property).empty())
        return 0;
    CHeapString found;
    // A missing redistributable is fatal: errorId selects the message shown, and the install
    // fails.
    if (!FindRedistFile(h, "[SourceDir]redist", file, found)) {
        setup::logTemplate(h, nullptr, {errorId}, INSTALLMESSAGE_ERROR, 3);
        return ERROR_INSTALL_FAILURE;
    }
    // The found program in quotes, then the arguments with their bracketed properties resolved.
    std::string command = setup::commandLine({found.c_str()}) + " " + setup::formatTemplate(h, arguments);
    MsiSetPropertyA(h, property, command.c_str());
    // NeedReboot is only ever set to TRUE here, never cleared.
    if (reboot) {
        msiLog(h, "Setting NeedReboot to TRUE");
        MsiSetPropertyA(h, "NeedReboot", "TRUE");
    }
    return 0;
}

namespace setup {

// All four parts start at 0, so missing parts read as 0. Each part is read with strtol, and the
// text is then skipped to just past the next separator. With "," and "." as separators,
// "4,71,0,2618" gives 4, 71, 0, 2618 and "5.5" gives 5, 5, 0, 0. A part that isn't a number reads
// as 0, and null text gives all zeros.
void ParseVersion(const char *text, long parts[4], const char *separators) {
    for (int i = 0; i < 4; ++i)
        parts[i] = 0;
    const char *p = text ? text : "";
    for (int i = 0; i < 4 && *p; ++i) {
        parts[i] = std::strtol(p, nullptr, 10);
        p += std::strcspn(p, separators);
        if (*p)
            ++p;
        else
            break;
    }
}

DWORD programWaitSeconds() {
    // 3600 seconds unless the registry holds a REG_DWORD setting, which may be any value, 0
    // included.
    DWORD seconds = 3600, type = 0;
    if (GetRegKeyValueEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\QK\\Setup Actions", "Program Wait Seconds", type,
                         reinterpret_cast<BYTE *>(&seconds), sizeof seconds) != ERROR_SUCCESS ||
        type != REG_DWORD)
        seconds = 3600;
    return seconds;
}

std::string commandLine(const std::vector<std::string> &args) {
    if (args.empty())
        return "";
    // The program always in double quotes; the arguments as splitCommandLine reads them back.
    std::vector<std::string> rest = args;
    // The first element becomes the single character x, which substr(1) cuts off again; the
    // program itself is wrapped in double quotes here, whatever characters it holds.
    rest[0] = "x";
    return "\"" + args[0] + "\"" + qk::quoteCommandLine(rest).substr(1);
}

// A check that schedules its program when a file is missing or too old.
UINT checkVersioned(MSIHANDLE h, const char *fileTemplate, const char *needed, const char *property,
                    const char *program, const char *arguments, int errorId) {
    CHeapString path;
    // Without a needed version, presence alone passes; otherwise the file must also be at least
    // that version. Failing either test, the program is scheduled with a reboot.
    if (FileExistsFormatted(h, fileTemplate, path) && (!needed || CheckFileVersion(h, path.c_str(), needed)))
        return 0;
    return ScheduleRedist(h, property, program, arguments, errorId, true);
}

UINT checkMDAC(MSIHANDLE h, const char *needed) {
    // The two checkMDAC callers differ only in the version they need.
    return checkVersioned(h, "[CommonFilesFolder]System/ole db/msdadc.dll", needed,
                          "InstallMDAC" QK_MODULE_SUFFIX, "mdac_typ.exe", "/q:a /c:\"dasetup.exe /q /n\"",
                          25100);
}

UINT CheckHHUPD(MSIHANDLE h) {
    CHeapString path;
    // Without shlwapi.dll the update is skipped rather than scheduled, and the action still
    // succeeds.
    if (!FileExistsFormatted(h, "[SystemFolder]shlwapi.dll", path)) {
        msiLog(h, "Did not find SHLWAPI.DLL. HHUPD.EXE will not be run.");
        return 0;
    }
    return checkVersioned(h, "[SystemFolder]hhctrl.ocx", "4.73.8561.0", "InstallHHUPD" QK_MODULE_SUFFIX,
                          "hhupd.exe", "/n:v /r:n /q:a", 25102);
}

UINT CheckMDACInstalled(MSIHANDLE h) { return checkMDAC(h, "2.10.4201.0"); }

UINT CheckMDAC25Installed(MSIHANDLE h) { return checkMDAC(h, "2.50.4403.0"); }

UINT CheckDCOM(MSIHANDLE h) {
    // The registry version is written with commas, so ParseVersion is given ",." as separators.
    static const char kNeeded[] = "4,71,0,2618";
    char found[260] = "";
    DWORD type = 0;
    // Read with one byte held back so the text stays terminated; a missing value, or any type
    // other than REG_SZ, counts as no version found.
    if (GetRegKeyValueEx(HKEY_CLASSES_ROOT, "CLSID\\{bdc67890-4fc0-11d0-a805-00aa006d2ea4}\\InstalledVersion",
                         nullptr, type, reinterpret_cast<BYTE *>(found), sizeof found - 1) != ERROR_SUCCESS ||
        type != REG_SZ)
        found[0] = '\0';
    // Compared number by number: "4,71,0,10000" is newer than "4,71,0,2618".
    if (found[0]) {
        long x[4], y[4];
        ParseVersion(found, x, ",.");
        ParseVersion(kNeeded, y, ",.");
        int order = 0;
        // The loop stops at the first part that differs, so order ends as 1 or -1, or 0 when all
        // four parts match.
        for (int i = 0; i < 4 && order == 0; ++i)
            order = x[i] == y[i] ? 0 : (x[i] > y[i] ? 1 : -1);
        if (order >= 0)
            return 0;
    }
    logTemplate(h, "DCOM Version: [1] found. Needed Version: [2]", {found, kNeeded}, INSTALLMESSAGE_INFO, 5);
    return ScheduleRedist(h, "InstallDCOM" QK_MODULE_SUFFIX, "dcom95.exe", "/r:n /q:u /q:a", 25101, true);
}

UINT CheckNotesSQL(MSIHANDLE h) {
    // Only the key's presence is tested, and this program is scheduled without a reboot.
    if (RegKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Lotus\\Lotus NotesSQL driver\\3.01"))
        return 0;
    return ScheduleRedist(h, "LaunchLotusDriverInstaller" QK_MODULE_SUFFIX, "NSQL301A.EXE",
                          "-s -a /p\"[NotesSQL.8D0907D9_E185_4F5D_B516_C3E05BC4B259]\" /s", 25103, false);
}

UINT CheckWinsock2(MSIHANDLE h) {
    CHeapString path;
    if (FileExistsFormatted(h, "[SystemFolder]ws2_32.dll", path))
        return 0;
    UINT rc = ScheduleRedist(h, "InstallWinsock2" QK_MODULE_SUFFIX, "ws2setup.exe", "/Q", 25104, true);
    // The second program is scheduled unless the first could not be found; a first check that
    // stopped because its property was already set still lets the second run.
    if (rc != ERROR_INSTALL_FAILURE)
        rc = ScheduleRedist(h, "InstallTcpUp20" QK_MODULE_SUFFIX, "VTCPUp20.exe", "/Q", 25106, true);
    return rc;
}

UINT CheckCOMCTL32(MSIHANDLE h) {
    char abbreviation[40] = "";
    GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SABBREVLANGNAME, abbreviation, sizeof abbreviation);
    std::string language = std::string(abbreviation).substr(0, 2);
    for (char &c : language)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A language abbreviation that starts with jp needs 5.00.2614.3599; every other language needs
    // 4.72.3611.1899.
    const char *needed = language == "jp" ? "5.00.2614.3599" : "4.72.3611.1899";
    return checkVersioned(h, "[SystemFolder]comctl32.dll", needed, "InstallCOMCTL32" QK_MODULE_SUFFIX,
                          "50comupd.exe", "/r:n /q:a", 25105);
}

UINT CheckScriptHost(MSIHANDLE h) {
    CHeapString path;
    // Missing shlwapi.dll is fatal here, unlike in CheckHHUPD.
    if (!FileExistsFormatted(h, "[SystemFolder]shlwapi.dll", path)) {
        logTemplate(h, nullptr, {25108}, INSTALLMESSAGE_ERROR, 3);
        return ERROR_INSTALL_FAILURE;
    }
    CHeapString vbscript;
    // The host counts as present only with wscript.exe in the system or Windows folder and a
    // vbscript.dll of at least 5.5.0.5207.
    bool present = (FileExistsFormatted(h, "[SystemFolder]wscript.exe", path) ||
                    FileExistsFormatted(h, "[WindowsFolder]wscript.exe", path)) &&
                   FileExistsFormatted(h, "[SystemFolder]vbscript.dll", vbscript) &&
                   CheckFileVersion(h, vbscript.c_str(), "5.5.0.5207");
    if (present)
        return 0;
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExA(&version);
    // Major version 5 or higher picks script.exe; older systems get scr56.exe.
    return ScheduleRedist(h, "InstallScriptHost" QK_MODULE_SUFFIX,
                          version.dwMajorVersion >= 5 ? "script.exe" : "scr56.exe", "/r:n /q:a", 25107, true);
}

UINT InstallRedist(MSIHANDLE h) {
    // The command line to run; empty means there is nothing to do.
    std::string data = property(h, "CustomActionData");
    if (data.empty()) {
        logTemplate(h, "Skipping action (CustomActionData is empty)", {""}, INSTALLMESSAGE_INFO, 2);
        return 0;
    }
    // Commands longer than 519 characters are cut before running.
    if (data.size() > 519)
        data.resize(519);
    RunRedistProgram(h, data.c_str(), 45);
    return 0;
}

UINT InstallWinsock2(MSIHANDLE h) {
    // Runs the command first, then carries out at once any rename of the system msvcrt.dll pending
    // in the Rename section of wininit.ini.
    InstallRedist(h);
    std::string folder = systemFolder();
    if (folder.empty())
        return 0;
    std::string target = folder + "/msvcrt.dll";
    char replacement[260] = "";
    GetPrivateProfileStringA("Rename", target.c_str(), "", replacement, sizeof replacement, "wininit.ini");
    if (!replacement[0])
        return 0;
    logTemplate(h, "InstallWinsock2: Replacing [1] with [2] ", {target, replacement}, INSTALLMESSAGE_INFO, 5);
    // The entry is removed before the copy, so even a failed copy leaves no pending rename; the
    // replacement file is deleted only after a successful copy.
    WritePrivateProfileStringA("Rename", target.c_str(), nullptr, "wininit.ini");
    if (CopyFileA(replacement, target.c_str(), FALSE))
        DeleteFileA(replacement);
    else
        msiLog(h, "InstallWinsock2: Couldn't copy %s over %s [%lu]", replacement, target.c_str(),
               static_cast<unsigned long>(GetLastError()));
    return 0;
}

UINT AddProgressTime1(MSIHANDLE h) {
    msiLog(h, "AddProgressTime1:Started");
    static const char *const kScheduled[] = {
        "InstallHHUPD" QK_MODULE_SUFFIX,      "InstallMDAC" QK_MODULE_SUFFIX,
        "InstallDCOM" QK_MODULE_SUFFIX,       "LaunchLotusDriverInstaller" QK_MODULE_SUFFIX,
        "InstallWinsock2" QK_MODULE_SUFFIX,   "InstallCOMCTL32" QK_MODULE_SUFFIX,
        "InstallScriptHost" QK_MODULE_SUFFIX,
    };
    // A base of 170 seconds, 45 more for each scheduled program and 300 for InstallMSDE: two
    // programs plus InstallMSDE give 170 + 90 + 300 = 560.
    int seconds = 170;
    for (const char *p : kScheduled)
        if (IsPropertySet(h, p))
            seconds += 45;
    if (IsPropertySet(h, "InstallMSDE" QK_MODULE_SUFFIX))
        seconds += 300;
    return AddTimeToProgressBar(h, seconds);
}

UINT AddProgressTime2(MSIHANDLE h) {
    // 360 seconds when InstallMSDE is set, otherwise 60.
    return AddTimeToProgressBar(h, IsPropertySet(h, "InstallMSDE" QK_MODULE_SUFFIX) ? 360 : 60);
}

UINT SetXMLRedistPath(MSIHANDLE h) {
    CHeapString found;
    bool present = FindRedistFile(h, "[SourceDir]redist", "xmlredst.exe", found);
    // Set to the found path, or to an empty string so later conditions see the file as absent.
    MsiSetPropertyA(h, "XMLRedistPath.4340B5B3_4D2C_4EEA_BBB4_D87EB7C330E1", present ? found.c_str() : "");
    return 0;
}

UINT RunQuorvelVesk(MSIHANDLE h) {
    msiLog(h, "[RunQuorvelVesk] starts...");
    Record database(MsiGetActiveDatabase(h));
    if (!database.get()) {
        msiLog(h, "[RunQuorvelVesk] Cannot get active database.");
        return 0;
    }
    Record view;
    // Rows run in Sequence order.
    if (MsiDatabaseOpenViewA(
            database.get(),
            "SELECT Sequence, Executable, Parameter, ResponseFile, Condition FROM QuorvelVesk "
            "ORDER BY Sequence",
            view.out()) != ERROR_SUCCESS) {
        msiLog(h, "[RunQuorvelVesk] Cannot open view.");
        return 0;
    }
    UINT rc = MsiViewExecute(view.get(), 0);
    if (rc != ERROR_SUCCESS) {
        msiLog(h, "[RunQuorvelVesk] Cannot execute view.");
        return rc;
    }
    for (;;) {
        Record row;
        rc = MsiViewFetch(view.get(), row.out());
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS) {
            msiLog(h, "[RunQuorvelVesk] Cannot fetch view.");
            return rc;
        }
        // The executable and the response file have their bracketed properties resolved; the
        // parameter and the condition are used as written.
        std::string executable = formatTemplate(h, row.text(2));
        std::string parameter = row.text(3);
        std::string response = formatTemplate(h, row.text(4));
        std::string condition = row.text(5);
        // An empty condition always runs; any result other than true, errors included, skips the
        // row.
        if (!condition.empty() && MsiEvaluateConditionA(h, condition.c_str()) != MSICONDITION_TRUE)
            continue;
        if (!DoesFileExist(executable.c_str())) {
            msiLog(h, "[RunQuorvelVesk] Executable file %s does not exist.", executable.c_str());
            continue;
        }
        // The program and the response file quoted; the parameter is the
        // package's own option text, and a response file follows it directly.
        std::string command = commandLine({executable}) + " ";
        if (!parameter.empty())
            command += parameter;
        // The first two characters, the x and its separator, are cut, leaving only the quoted
        // response file.
        std::string quoted = qk::quoteCommandLine({"x", response});
        command += quoted.substr(2);
        // The command is capped at 779 characters.
        if (command.size() > 779)
            command.resize(779);
        // A row whose response file is missing is skipped, even though its command has already
        // been built.
        if (!DoesFileExist(response.c_str())) {
            msiLog(h, "[RunQuorvelVesk] Response file %s does not exist.", response.c_str());
            continue;
        }
        msiLog(h, "[RunQuorvelVesk] Running program: %s.", command.c_str());
        RunRedistProgram(h, command.c_str(), 45);
        // Logged after every run whatever the exit code; RunRedistProgram logs failures itself.
        msiLog(h, "[RunQuorvelVesk] Success.");
    }
    return 0;
}

} // namespace setup
