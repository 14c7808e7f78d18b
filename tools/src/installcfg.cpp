#include "installcfg.h"

#include "cfgactions.h"
#include "cfglog.h"
#include "iniparser.h"
#include "optionreader.h"

#include "enterpriseclientbinding.h"

#include "qkwin/posixfile.h"
#include "qkwin/profile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void folderPass(ESHANDLE session, IniParser &ini, CfgLog &log) {
    std::string path;
    while (ini.GetNextFolder(path)) {
        log.write("Create Folder. Folder Name: %s", path.c_str());
        if (!CreateFolderByPath(session, 0, path.c_str()))
            log.write("Failed in CreateFolderByPath. Folder Name: %s", path.c_str());
    }
}

void groupPass(ESHANDLE session, IniParser &ini, CfgLog &log) {
    std::string name, rights;
    while (ini.GetNextGroup(name, rights)) {
        log.write("Create Group. Group Name: %s, Rights: %s", name.c_str(), rights.c_str());
        if (!CreateGroup(session, name.c_str()))
            log.write("Failed in CreateGroup. Group Name: %s", name.c_str());
    }
}

void userPass(ESHANDLE session, IniParser &ini, CfgLog &log) {
    std::string name, password, group;
    while (ini.GetNextUser(name, password, group)) {
        log.write("Create User. UserName: %s, Password: %s, Group: %s", name.c_str(), "******",
                  group.c_str());
        if (!CreateUser(session, name.c_str(), password.c_str()))
            log.write("Failed in CreateUser. User Name: %s", name.c_str());
        else if (!AddUserToGroup(session, name.c_str(), group.c_str()))
            log.write("Failed in AddUserToGroup. User Name: %s", name.c_str());
    }
}

void folderIdPass(ESHANDLE session, IniParser &ini, CfgLog &log) {
    std::string path, key, value;
    while (ini.GetNextFolderID(path, key, value)) {
        log.write("Set Folder ID. szFolderIDName: %s, szRegKey: %s, szRegValueName: %s", path.c_str(),
                  key.c_str(), value.c_str());
        if (!SetFolderIdKey(session, path.c_str(), key.c_str(), value.c_str()))
            log.write("Failed in SetFolderIdKey. Folder Name: %s", path.c_str());
    }
}

// What the configurator tells standard error of a failure: the cause and what to check.
int failure(const std::string &cause) {
    std::fprintf(stderr, "qkinstallcfg: %s\n", cause.c_str());
    std::fflush(stderr);
    return -1;
}

// The largest configuration file read: its sections hold a few lines each.
constexpr size_t kMaxConfigBytes = 1 << 20;

// The configuration file, read once: its text, and the file it was read
// from (device and inode), so that what is applied is what was checked and
// what is deleted is the file that was read.
struct ConfigFile {
    std::string text;
    struct stat st {};
};

// The text with every line end a line feed: CR LF, LF and a CR alone (as an
// editor of another system writes it) each end a line.
std::string withLineFeeds(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r')
            out.push_back(text[i]);
        else if (i + 1 == text.size() || text[i + 1] != '\n')
            out.push_back('\n');
    }
    return out;
}

// Whether a section the configurator reads has an entry.
bool hasEntries(const std::string &text) {
    for (const char *section : {"Folders", "FolderIDs", "Groups", "Users"})
        if (!qk::profileSection(text, section).empty())
            return true;
    return false;
}

// "" when the configuration file can be read whole as text (into config),
// else why not and what mends it. A file that cannot be read is never taken
// for an empty one.
std::string readConfig(const std::string &path, ConfigFile &config) {
    qk::ReadFailure why{};
    int fd = qk::openRegularFile(path, &why, &config.st);
    if (fd < 0) {
        if (why == qk::ReadFailure::notRegular)
            return "it is no regular file (a folder, a FIFO or a device)";
        std::string cause = std::string("it cannot be read: ") + std::strerror(errno);
        struct stat owner {};
        uid_t self = ::geteuid();
        if (::stat(path.c_str(), &owner) == 0 && owner.st_uid != self)
            cause += "; it is uid " + std::to_string(owner.st_uid) + "'s, and this program runs as uid " +
                     std::to_string(self) + " (the state folder's user): give it to this user (chown " +
                     std::to_string(self) + " " + path + ")";
        return cause;
    }
    std::optional<std::string> text = qk::readBoundedFile(fd, kMaxConfigBytes, &why);
    int err = errno;
    ::close(fd);
    if (!text)
        return why == qk::ReadFailure::tooLarge
                   ? "it is larger than " + std::to_string(kMaxConfigBytes) + " bytes"
                   : std::string("it cannot be read: ") + std::strerror(err);
    if (text->find('\0') != std::string::npos)
        return "it is not text (it holds NUL bytes)";
    config.text = withLineFeeds(*text);
    if (!hasEntries(config.text) && config.text.find_first_not_of(" \t\n") != std::string::npos)
        return "nothing in it could be read: it has no entries in a [Folders], [FolderIDs], [Groups] or "
               "[Users] section; check its sections and entries";
    return "";
}

// Deletes the configuration file (it holds passwords), only when the path
// still names the file that was read; says so otherwise.
void deleteConfig(const std::string &path, const ConfigFile &config) {
    struct stat now {};
    bool same =
        ::lstat(path.c_str(), &now) == 0 && now.st_dev == config.st.st_dev && now.st_ino == config.st.st_ino;
    if (same && (now.st_size != config.st.st_size || now.st_mtim.tv_sec != config.st.st_mtim.tv_sec ||
                 now.st_mtim.tv_nsec != config.st.st_mtim.tv_nsec)) {
        std::fprintf(stderr,
                     "qkinstallcfg: the configuration file %s was changed after it was read (what was added "
                     "was not applied); it is kept: run qkinstallcfg on it again, or delete it, it holds "
                     "passwords.\n",
                     path.c_str());
        return;
    }
    if (same) {
        if (::unlink(path.c_str()) != 0)
            std::fprintf(stderr,
                         "qkinstallcfg: the configuration file %s cannot be deleted: %s; delete it, it "
                         "holds passwords.\n",
                         path.c_str(), std::strerror(errno));
        return;
    }
    std::fprintf(stderr,
                 "qkinstallcfg: %s no longer names the configuration file that was read and applied (it was "
                 "replaced or removed meanwhile); what it names now is kept.\n",
                 path.c_str());
}

} // namespace

int runInstallCfg(int argc, char **argv) {
    OptionReader options;
    OptionReader::Result read = options.read(argc, argv);
    if (read == OptionReader::Result::Failed)
        return failure(options.problem());
    if (read != OptionReader::Result::Ok)
        return -1; // the usage text says what it takes
    auto value = [&](OptionReader::Slot slot) { return options.value(slot).c_str(); };
    const std::string &file = options.value(OptionReader::File), &logPath = options.value(OptionReader::Log);
    // On every failure below the configuration file stays, so that the
    // installer (or the administrator) can run the configurator again.
    ConfigFile config;
    if (std::string problem = readConfig(file, config); !problem.empty())
        return failure("the configuration file " + file + " cannot be used: " + problem +
                       ". It is kept, and nothing was made on the server.");
    CfgLog log;
    if (!log.open(logPath))
        std::fprintf(
            stderr,
            "qkinstallcfg: cannot open the log file %s: %s; check -l. The run goes on without a log.\n",
            logPath.c_str(), std::strerror(errno));
    log.write("CfgIKR Start");
    ESHANDLE session = 0;
    if (!LogonZPS(value(OptionReader::User), value(OptionReader::Password), value(OptionReader::Server),
                  value(OptionReader::AuthType), &session)) {
        log.write("CfgIKR LogonZPS failed.");
        return failure(
            std::string("the logon to the server ") + value(OptionReader::Server) + " as " +
            value(OptionReader::User) +
            " failed: check -u, -p, -a and -t, and that the server runs. The configuration file is kept.");
    }
    if (!IsQuorvelAdmin(session, value(OptionReader::User))) {
        log.write("CfgIKR IsQuorvelAdmin failed.");
        return failure(
            std::string("the user ") + value(OptionReader::User) +
            " is not an administrator of the server: log on as one (-u, -p). The configuration file "
            "is kept.");
    }
    IniParser ini(config.text, log);
    folderPass(session, ini, log);
    groupPass(session, ini, log);
    userPass(session, ini, log);
    folderIdPass(session, ini, log);
    EnterpriseClientBinding::instance().ESCleanupServer(session);
    log.write("CfgIKR Finish");
    deleteConfig(file, config);
    return 0;
}
