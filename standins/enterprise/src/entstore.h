// The state of the enterprise server stand-in: objects (folders, reports,
// instances, users, groups, server groups), memberships, rights, the run
// records of instances and the file repository, in <root>/enterprise/state.db
// (SQLite, 0600) with the repository's files in <root>/enterprise/frs/ under
// names of the store's own (never a client's path). Every method takes the
// store's lock, so connections and the scheduler share one store; a logon's
// password hash is checked after the lock is let go.
#pragma once

#include "entaccounts.h"

#include "qkwin/com.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace entserv {

enum ObType : int16_t {
    kFolderType = 1,
    kReportType = 2,
    kUserType = 16,
    kGroupType = 20,
    kServerGroupType = 24,
};

struct Kind {
    const char *progId;
    int16_t type;
};
// The kinds by identifier ("QuorvelEnterprise.Folder", ...) or type; null when unknown.
const Kind *kindByProgId(const std::string &progId);
const Kind *kindByType(int16_t type);

// The members of the server group chosen by a scheduled run (choice 2).
constexpr int32_t kServerGroupChosen = 2;

// Run states of an instance.
enum RunStatus : int32_t { kRunning = 0, kSucceeded = 1, kFailed = 3, kPending = 9 };

// The administrators' group: its members manage users, groups and server groups.
inline constexpr const char *kAdminGroup = "Administrators";

struct Row {
    int32_t id = 0;
    int16_t type = 0;
    std::string progId;
    int32_t parent = 0;
    std::string name, description;
    int64_t updateTs = 0; // seconds since 1970, UTC
};

// One database logon of a report copy: the server name from the report file,
// the values set on the copy (the password only as a flag: it is never kept).
struct LogonEntry {
    std::string server, database, user;
    bool passwordSet = false;
};

struct Principal {
    int32_t role = 0;
    std::map<int32_t, bool> rights;
};

// A session's copy of an object: what a query gave, with the changes made
// since. Commit writes the changes; nothing else does.
struct CopyData {
    Row row;
    bool isNew = false;
    bool changed = false; // title, description or parent

    // Report files: repository paths; a new content replaces a file's or
    // makes a new one (path empty) on commit.
    struct File {
        std::string path;
        std::optional<std::string> content;
    };
    bool filesLoaded = false, filesChanged = false;
    std::vector<File> files;

    // Report: logons, scheduling, format and printer of a run; never written back.
    bool logonsLoaded = false;
    std::vector<LogonEntry> logons;
    int32_t owner = 0, serverGroupChoice = 0, serverGroupId = 0, format = 0;
    bool printerEnabled = false;
    std::string printer;

    // User.
    std::optional<std::string> passwordHash, fullName;
    std::map<std::string, int32_t> userOptions;
    bool groupsLoaded = false, groupsChanged = false;
    std::vector<int32_t> groups;

    // Rights on the object.
    bool aclLoaded = false, aclChanged = false;
    std::map<int32_t, Principal> acl;
};

struct Instance {
    int32_t id = 0, report = 0, status = kPending;
    std::vector<LogonEntry> logons;
};

class CEntStore {
  public:
    CEntStore() = default;
    CEntStore(const CEntStore &) = delete;
    CEntStore &operator=(const CEntStore &) = delete;
    ~CEntStore();

    // Opens (creates) <folder>/state.db and <folder>/frs/.
    bool open(const std::string &folder, std::string &error);
    bool applyAccounts(const Accounts &accounts, std::string &error);
    const std::string &repositoryName() const { return repository_; }

    // Users. The id of a user whose name and password match, else 0.
    int32_t checkLogon(const std::string &user, const std::string &password);
    std::optional<Row> object(int32_t id);
    bool isAdministrator(int32_t user);
    HRESULT changePassword(int32_t user, const std::string &oldPassword, const std::string &newPassword);
    bool holdsServerRight(int32_t user, int32_t right);

    // Queries, ordered by name (case ignored), then id.
    std::vector<Row> objectsById(int32_t id);
    std::vector<Row> children(int16_t type, int32_t parent);
    std::vector<Row> systemObjects(const std::string &progId);

    // What a copy loads on first use.
    std::vector<std::string> reportFiles(int32_t report);
    std::vector<int32_t> groupsOf(int32_t user);
    std::vector<int32_t> membersOf(int32_t group);
    std::map<int32_t, Principal> rightsOn(int32_t object);
    int32_t runStatus(int32_t instance);

    // Writes the copies' changes in one transaction; on failure nothing is
    // written and the copies stay as they were.
    HRESULT commit(const std::vector<CopyData *> &copies, int32_t sessionUser);
    // A new pending instance of the report copy (its logons, owner, server
    // group, printer and format); its id.
    HRESULT schedule(const CopyData &report, int32_t sessionUser, int32_t &instance);

    std::vector<int32_t> unfinishedRuns();
    std::optional<Instance> instance(int32_t id);
    void setRunStatus(int32_t instance, int32_t status);
    // Whether a run of the instance succeeds: its report's file is stored and
    // every logon's database is set, with a "qfs://" path after "_IVAL=" that
    // names a file of the repository.
    bool runSucceeds(int32_t instance);

    // Repository. Paths are "qfs://<name>/<relative path>".
    HRESULT putUnique(const std::string &folder, const std::string &prefix, const std::string &extension,
                      const std::string &content, std::string &path, std::string &commitKey);
    HRESULT commitPut(const std::string &commitKey);
    HRESULT removeFile(const std::string &path);
    HRESULT replaceFile(const std::string &source, const std::string &target);
    HRESULT readFile(const std::string &path, std::string &content);
    bool fileExists(const std::string &path);

  private:
    HRESULT commitOne(CopyData &copy, int32_t sessionUser, bool administrator, int64_t now);
    HRESULT storeContent(const std::string &path, const std::string &content, bool committed);
    std::string readStored(const std::string &store);
    int32_t userByName(const std::string &name);
    // The first column of a query with one integer parameter.
    std::vector<int32_t> ids(const char *sql, int64_t key);
    bool exec(const char *sql);

    std::mutex lock_;
    sqlite3 *db_ = nullptr;
    std::string frs_;
    std::string repository_ = "frs";
};

// A repository path's part after "qfs://<name>/", when the path has that
// prefix and the rest is a relative path of plain names; else nullopt.
std::optional<std::string> repositoryRelative(const std::string &path, const std::string &name);

} // namespace entserv
