/*
 * Carries the command-line options of the server services over an upgrade.
 * QEUpgradeGetQEServiceCmdLines splits the options off each kQkServerServices entry's ImagePath
 * and stores them in that entry's property, then copies two settings trees from the old root to
 * the new one. QEUpgrade reads CustomActionData into the file-level saved array through
 * CmdLineOptionsFromCAData, which must fill it before any UpdateCmdLine call reads it.
 * UpdateCmdLine then rewrites each of the first seven entries' binary paths with the InstallPath
 * folder and the saved options. ChangeZPSToCreateNamedUser separately appends one switch to the
 * first entry's binary path.
 */
#include "serverupgrade.h"

#include "actions.h"
#include "qksetupnames.h"
#include "sqlcheck.h"

#include "qkwin/clock.h"
#include "qkwin/heap.h"
#include "qkwin/registry.h"
#include "qkwin/service.h"

#include <cctype>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

// Written with the hive name because GetRegValueByPath takes a full path. QEUpgrade adds "\\" and
// each entry's kind to this root to find that entry's InstallPath.
const char kSettingsRoot[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel Zadivurav\\8.5";

// The working field of the server table: options saved between
// CmdLineOptionsFromCAData and the UpdateCmdLine calls of one action.
std::string saved[8];

// out must hold 260 characters; returns false when the service's ImagePath can't be read.
bool imagePath(const std::string &service, char out[260]) {
    std::string key = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + service;
    return GetRegValueByPath(key.c_str(), "ImagePath", out);
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The drive and folder of a path, split as a path: "/a/b" gives "/a/".
std::string folderPart(const std::string &path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string namePart(const std::string &path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

CHeapBlock::~CHeapBlock() { alloc(0); }

void CHeapBlock::alloc(size_t size) {
    if (block_)
        HeapFree(GetProcessHeap(), 0, block_);
    // On allocation failure data() returns null, which the caller must check.
    block_ = size ? HeapAlloc(GetProcessHeap(), 0, size) : nullptr;
}

// Returns true on every path. When ImagePath is missing or empty, or carries no options, the
// property is left unset.
bool SaveServiceCmdLine(MSIHANDLE h, const char *service, const char *property) {
    char image[260];
    if (!imagePath(service, image) || !image[0])
        return true;
    std::string program, options;
    SplitImagePath(image, program, options);
    if (options.empty())
        return true;
    if (MsiSetPropertyA(h, property, options.c_str()) == ERROR_SUCCESS)
        msiLog(h, "QEUpgrade - SetProperty %s to %s", property, options.c_str());
    else
        msiLog(h, "QEUpgrade - SetProperty %s to %s Failed!", property, options.c_str());
    return true;
}

// A quoted program is split from what follows: "\"C:\\a b\\s.exe\" -x 1" gives program C:\a
// b\s.exe and options "-x 1". An unquoted path, or one with no closing quote, is all program with
// no options, even when it holds arguments.
bool SplitImagePath(const char *imagePath, std::string &program, std::string &options) {
    std::string image = imagePath ? imagePath : "";
    program.clear();
    options.clear();
    if (image.empty() || image[0] != '"') {
        program = image;
        return true;
    }
    size_t close = image.find('"', 1);
    if (close == std::string::npos) {
        program = image.substr(1);
        return true;
    }
    program = image.substr(1, close - 1);
    // The options begin after the closing quote and one blank.
    if (close + 2 < image.size())
        options = image.substr(close + 2);
    return true;
}

// Clears all eight slots, then fills up to seven from the '|'-separated fields of at most 7287
// characters of CustomActionData, dropping the blanks before each field. For example, "a| b||c"
// gives "a", "b", "", "c" in slots 0 to 3 and leaves the rest empty. Always returns true.
bool CmdLineOptionsFromCAData(MSIHANDLE h) {
    std::string data = setup::property(h, "CustomActionData").substr(0, 7287);
    for (std::string &s : saved)
        s.clear();
    size_t at = 0;
    for (int record = 0; record < 7 && at <= data.size(); ++record) {
        while (at < data.size() && isBlank(data[at]))
            ++at;
        size_t end = data.find('|', at);
        if (end == std::string::npos)
            end = data.size();
        saved[record] = data.substr(at, end - at);
        msiLog(h, "QEUpgrade: CmdLineOptionsFromCAData: %s: %s", kQkServerServices[record].property,
               saved[record].c_str());
        if (end == data.size())
            break;
        at = end + 1;
    }
    return true;
}

// Looks for a -objectType or /objectType switch (any case) outside double quotes, at the start or
// after a blank, and followed by a blank; only the first such switch is examined. If its value is
// report or "report" in any case, ending at a blank or the end, the value is replaced with the
// class name given below. "-objectType Report" changes, but "-objectType=report" and "-objectType
// reports" do not.
int FixReportObjectType(const char *service, std::string &options) {
    (void)service;
    bool quoted = false;
    for (size_t i = 0; i < options.size(); ++i) {
        char c = options[i];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (quoted || (c != '-' && c != '/') || (i > 0 && !isBlank(options[i - 1])))
            continue;
        if (strncasecmp(options.c_str() + i + 1, "objectType", 10) != 0 || i + 11 >= options.size() ||
            !isBlank(options[i + 11]))
            continue;
        size_t value = i + 11;
        while (value < options.size() && isBlank(options[value]))
            ++value;
        size_t length = 0;
        if (strncasecmp(options.c_str() + value, "report", 6) == 0)
            length = 6;
        else if (strncasecmp(options.c_str() + value, "\"report\"", 8) == 0)
            length = 8;
        if (length && (value + length == options.size() || isBlank(options[value + length])))
            options.replace(value, length, "QuorvelEnterprise.Report");
        return 0;
    }
    return 0;
}

// Null or empty arguments return 0 and do nothing. step names the call that failed. On success
// both handles are closed, close failures are only logged, and 0 is returned. On failure, whatever
// was opened is closed, the action pauses 1.5 seconds, the step and error are logged, and the
// error is returned.
DWORD UpdateServerServicePath(MSIHANDLE h, const char *service, const char *command) {
    if (!service || !*service || !command || !*command)
        return 0;
    const char *step = "OpenSCManager";
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE handle = nullptr;
    DWORD error = 0;
    if (!manager) {
        error = GetLastError();
    } else {
        step = "OpenService";
        handle = OpenServiceA(manager, service, SERVICE_CHANGE_CONFIG);
        if (!handle) {
            error = GetLastError();
        } else {
            step = "ChangeServiceConfig";
            if (!ChangeServiceConfigA(handle, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                      command, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
                error = GetLastError();
        }
    }
    if (error == 0) {
        if (!CloseServiceHandle(handle))
            msiLog(h, "QEUpgrade: UpdateServerServicePath: CloseServiceHandle(hService) FAILED: %d",
                   static_cast<int>(GetLastError()));
        if (!CloseServiceHandle(manager))
            msiLog(h, "QEUpgrade: UpdateServerServicePath: CloseServiceHandle(hSCM) FAILED: %d",
                   static_cast<int>(GetLastError()));
        return 0;
    }
    if (handle)
        CloseServiceHandle(handle);
    if (manager)
        CloseServiceHandle(manager);
    Sleep(1500);
    std::string templ = std::string("ChangeService: Service: [1]: ") + step + " failed [2]";
    setup::logTemplate(h, templ.c_str(), {service, static_cast<long>(error)}, INSTALLMESSAGE_INFO, 3);
    return error;
}

// With neither an InstallPath nor saved options there is nothing to do. Instance 1 is the service
// itself. When InstallPath is known, service(2), service(3) and so on follow, until eleven names
// in a row have no ImagePath: with (2) present and (3) to (13) missing, the scan ends at (13).
// Always returns true.
bool UpdateCmdLine(MSIHANDLE h, const char *service, const char *savedOptions, const char *settingsKey) {
    char folder[260] = "";
    if (!GetRegValueByPath(settingsKey, "InstallPath", folder))
        msiLog(h, "QEUpgrade: UpdateCmdLine: Value: %s\\%s not found!", settingsKey, "InstallPath");
    if (!*savedOptions && !*folder) {
        msiLog(h,
               "QEUpgrade: UpdateCmdLine: Service: %s. Previous Commandline and NewPath not present. Next "
               "server!",
               service);
        return true;
    }
    int misses = 0;
    for (int n = 1;; ++n) {
        std::string instance = service;
        if (n >= 2) {
            if (!*folder)
                break;
            instance += "(" + std::to_string(n) + ")";
        }
        char image[260];
        if (!imagePath(instance, image)) {
            if (++misses > 10)
                break;
            continue;
        }
        misses = 0;
        std::string program, options;
        SplitImagePath(image, program, options);
        // Only the first instance takes the saved options, replacing those in its current
        // ImagePath.
        if (n == 1 && *savedOptions)
            options = savedOptions;
        if (program.empty()) {
            msiLog(h, "QEUpgrade: Service: %s: BinaryPath not found. Will not touch.", instance.c_str());
            continue;
        }
        std::string newProgram = *folder ? folderPart(folder) + namePart(program) : program;
        if (std::strcmp(service, kQkServerServices[1].service) == 0)
            FixReportObjectType(service, options);
        size_t start = 0;
        while (start < options.size() && isBlank(options[start]))
            ++start;
        // The rebuilt command quotes the program and drops the options' leading blanks; with no
        // options it ends in one blank.
        std::string command = "\"" + newProgram + "\" " + options.substr(start);
        UpdateServerServicePath(h, instance.c_str(), command.c_str());
        msiLog(h, "QEUpgrade - %s: \"%s\" From: %s", instance.c_str(), "ImagePath", image);
        msiLog(h, "QEUpgrade - %s: \"%s\" To:   %s", instance.c_str(), "ImagePath", command.c_str());
    }
    return true;
}

// Copies subkeys first, each by a recursive call with the open source and target keys as roots,
// then copies the values. Target values with the same names are overwritten and other values are
// kept. A missing source copies and creates nothing. Always returns 0.
int CopyRegistryTree(HKEY sourceRoot, const char *sourcePath, HKEY targetRoot, const char *targetPath) {
    HKEY source = nullptr, target = nullptr;
    if (RegOpenKeyExA(sourceRoot, sourcePath, 0, KEY_READ, &source) != ERROR_SUCCESS)
        return 0;
    if (RegCreateKeyExA(targetRoot, targetPath, 0, nullptr, 0, KEY_WRITE, nullptr, &target, nullptr) !=
        ERROR_SUCCESS) {
        RegCloseKey(source);
        return 0;
    }
    DWORD subKeyLength = 0, nameLength = 0, dataLength = 0;
    RegQueryInfoKeyA(source, nullptr, nullptr, nullptr, nullptr, &subKeyLength, nullptr, nullptr, &nameLength,
                     &dataLength, nullptr, nullptr);
    // One buffer serves both subkey names and value names, so it is sized from both longest
    // lengths.
    std::vector<char> name(subKeyLength + nameLength + 2);
    for (DWORD i = 0; RegEnumKeyA(source, i, name.data(), static_cast<DWORD>(name.size())) == ERROR_SUCCESS;
         ++i)
        CopyRegistryTree(source, name.data(), target, name.data());
    std::vector<BYTE> data(dataLength + 1);
    for (DWORD i = 0;; ++i) {
        DWORD nameSize = static_cast<DWORD>(name.size()), dataSize = static_cast<DWORD>(data.size()),
              type = 0;
        LONG rc = RegEnumValueA(source, i, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        // A value that can't be read is skipped for any status other than the end of the list, and
        // enumeration goes on.
        if (rc == ERROR_SUCCESS)
            RegSetValueExA(target, name.data(), 0, type, data.data(), dataSize);
    }
    RegCloseKey(target);
    RegCloseKey(source);
    return 0;
}

// Appends the option unless it is already present, in any case, as a whole word preceded by a
// blank. One blank is added first unless the line already ends in one. "\"C:\\z.exe\" -x" becomes
// "\"C:\\z.exe\" -x -createnamedusers", and a second call leaves it unchanged.
void AddCmdLineOption(std::string &commandLine, const char *option) {
    size_t length = std::strlen(option);
    for (size_t i = 1; i + length <= commandLine.size(); ++i) {
        if (!isBlank(commandLine[i - 1]) || strncasecmp(commandLine.c_str() + i, option, length) != 0)
            continue;
        if (i + length == commandLine.size() || isBlank(commandLine[i + length]))
            return;
    }
    if (commandLine.empty() || commandLine.back() != ' ')
        commandLine += ' ';
    commandLine += option;
}

namespace setup {

// There is no range check: record must be 0 to 7, and slot 7 is always empty.
const std::string &savedOptions(int record) { return saved[record]; }

// Stores each table entry's options in its property, then copies the two settings trees to the new
// root. Returns 0.
UINT QEUpgradeGetQEServiceCmdLines(MSIHANDLE h) {
    for (const QkServerService &s : kQkServerServices)
        SaveServiceCmdLine(h, s.service, s.property);
    CopyRegistryTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pellmar Software\\8.0\\Web Connector", HKEY_LOCAL_MACHINE,
                     "SOFTWARE\\Quorvel Zadivurav\\8.5\\Web Connector");
    CopyRegistryTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pellmar Software\\8.0\\Config Manager",
                     HKEY_LOCAL_MACHINE, "SOFTWARE\\Quorvel Zadivurav\\8.5\\Config Manager");
    return 0;
}

UINT QEUpgrade(MSIHANDLE h) {
    CmdLineOptionsFromCAData(h);
    for (int i = 0; i < 7; ++i) {
        std::string key = std::string(kSettingsRoot) + "\\" + kQkServerServices[i].kind;
        UpdateCmdLine(h, kQkServerServices[i].service, saved[i].c_str(), key.c_str());
    }
    return 0;
}

// Queries the first entry's service configuration in two calls: the first, with no buffer, only
// learns the size needed. It then adds -createnamedusers to the binary path. Each failure is
// logged and the action still returns 0; the block is freed when it leaves scope.
UINT ChangeZPSToCreateNamedUser(MSIHANDLE h) {
    auto failed = [h](const char *step, DWORD error) {
        logTemplate(h, "[1]: [2] failed. Error: [3]", {"ChangeZPSToCreateNamedUser", step, errorText(error)},
                    INSTALLMESSAGE_INFO, 3);
    };
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        failed("OpenSCManager", GetLastError());
        return 0;
    }
    SC_HANDLE service =
        OpenServiceA(manager, kQkServerServices[0].service, SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG);
    if (!service) {
        failed("OpenService", GetLastError());
        CloseServiceHandle(manager);
        return 0;
    }
    DWORD needed = 0;
    CHeapBlock block;
    if (QueryServiceConfigA(service, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        failed("queryServiceConfig", GetLastError());
    } else {
        block.alloc(needed);
        auto *config = static_cast<LPQUERY_SERVICE_CONFIGA>(block.data());
        if (!config || !QueryServiceConfigA(service, config, needed, &needed)) {
            failed("queryServiceConfig", GetLastError());
        } else {
            std::string command = config->lpBinaryPathName ? config->lpBinaryPathName : "";
            AddCmdLineOption(command, "-createnamedusers");
            if (!ChangeServiceConfigA(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                      command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
                failed("ChangeServiceConfig", GetLastError());
        }
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return 0;
}

} // namespace setup
