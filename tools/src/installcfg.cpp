#include "installcfg.h"

#include "cfgactions.h"
#include "cfglog.h"
#include "iniparser.h"
#include "optionreader.h"

#include "enterpriseclientbinding.h"

#include <cstdio>
#include <string>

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

} // namespace

int runInstallCfg(int argc, char **argv) {
    OptionReader options;
    if (options.read(argc, argv) != OptionReader::Result::Ok)
        return -1;
    auto value = [&](OptionReader::Slot slot) { return options.value(slot).c_str(); };
    CfgLog log;
    log.open(options.value(OptionReader::Log));
    log.write("CfgIKR Start");
    // On the two failures below the configuration file stays, so that the
    // installer can run the configurator again.
    ESHANDLE session = 0;
    if (!LogonZPS(value(OptionReader::User), value(OptionReader::Password), value(OptionReader::Server),
                  value(OptionReader::AuthType), &session)) {
        log.write("CfgIKR LogonZPS failed.");
        return -1;
    }
    if (!IsQuorvelAdmin(session, value(OptionReader::User))) {
        log.write("CfgIKR IsQuorvelAdmin failed.");
        return -1;
    }
    IniParser ini(options.value(OptionReader::File), log);
    folderPass(session, ini, log);
    groupPass(session, ini, log);
    userPass(session, ini, log);
    folderIdPass(session, ini, log);
    EnterpriseClientBinding::instance().ESCleanupServer(session);
    log.write("CfgIKR Finish");
    // The file holds passwords.
    std::remove(value(OptionReader::File));
    return 0;
}
