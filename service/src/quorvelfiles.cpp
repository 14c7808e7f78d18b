#include "quorvelfiles.h"

#include "vh_msg.h"
#include "vhquorvel.h"
#include "vhreg.h"
#include "vhsettings.h"

#include "qkwin/filesys.h"
#include "qkwin/library.h"
#include "qkwin/posixfile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

// The names count modulo this: nine digits, the first two always 0.
constexpr long long kNameNumbers = 10000000;
// The longest DllPath and TempDir taken.
constexpr size_t kMaxDllPath = 511;
constexpr size_t kMaxTempDir = 1023;

// The folder of this library, without a trailing '/'.
std::string ownFolder() {
    static const char anchor = 0;
    return qk::withoutTrailingSeparators(qk::moduleFolder(&anchor));
}

// The default folder of received files: made 0700 when missing; one that
// exists must be a folder of ours (not a link), which is then closed to
// others. "" when it cannot be used.
std::string defaultTempFolder() {
    char temp[1024] = "";
    DWORD n = GetTempPathA(sizeof temp, temp);
    if (n == 0 || n >= sizeof temp)
        return "";
    std::string folder = std::string(temp) + kVhDefaultTempFolder;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return "";
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return "";
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return "";
    return folder;
}

// A string setting of this library; none when it is missing, too long, or of the wrong type (then after
// a warning event that names what is used instead).
std::optional<std::string> textSetting(const char *name, size_t maxLength, const std::string &instead) {
    VhTextsSetting setting = VhReadString(kVhQuorvelSubkey, name);
    if (setting.state == VhSetting::WrongType)
        VhReportWrongType(kVhCategoryApplicationDll, kVhQuorvelSubkey, name, setting.stored, "a string",
                          instead);
    if (setting.state != VhSetting::Present || setting.values[0].size() > maxLength)
        return std::nullopt;
    return setting.values[0];
}

} // namespace

std::string dllPath() {
    return textSetting("DllPath", kMaxDllPath, "the library's own folder is used").value_or(ownFolder());
}

std::string receivedFileName(const std::string &folder, long long number) {
    char name[32];
    std::snprintf(name, sizeof name, "%.3s%09lld.xml", kVhReceivedPrefix, number % kNameNumbers);
    return folder.empty() ? std::string(name) : folder + "/" + name;
}

long long firstReceivedNumber(int processId) {
    int32_t n = static_cast<int32_t>(static_cast<uint32_t>(processId) * 65536u + 19744u);
    return n > 0 ? n : 0;
}

std::string createReceivedFile() {
    std::optional<std::string> configured =
        textSetting("TempDir", kMaxTempDir,
                    std::string("the folder ") + kVhDefaultTempFolder + " of the temporary folder is used");
    // An empty TempDir stands for no folder; an empty default for none that can be used.
    std::string folder = configured ? *configured : defaultTempFolder();
    if (!configured && folder.empty())
        return "";
    long long number = firstReceivedNumber(static_cast<int>(::getpid()));
    for (long long tried = 0; tried < kNameNumbers; ++tried, ++number) {
        std::string name = receivedFileName(folder, number);
        if (qk::createEmptyPrivateFile(name))
            return name;
        if (errno != EEXIST)
            return "";
    }
    return "";
}

int removeTempFile() {
    VhDwordSetting setting = VhReadDword(kVhQuorvelSubkey, "RemoveTempFile");
    if (setting.state == VhSetting::Present)
        return setting.value;
    if (setting.state == VhSetting::Missing) {
        RegIntSet(kVhQuorvelSubkey, "RemoveTempFile", 1);
        return 1;
    }
    // A value that cannot be read never stands for deleting the ERP's file.
    VhReportWrongType(kVhCategoryApplicationDll, kVhQuorvelSubkey, "RemoveTempFile", setting.stored,
                      "a DWORD", "the received file is kept");
    return 0;
}

} // namespace quorvel
