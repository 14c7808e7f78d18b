// CDStagedTables: the report tables of one extraction are written under
// staging names in the database folder, so that writing can begin before
// the document is known to be well formed. Once it is, they are published:
// renamed over the real names, the memo file first, so that no table line
// points past it. Otherwise they are removed and the real tables stay as
// they were. A staging name carries the process id; names that a killed
// extraction left are removed by the next extraction in the folder. The
// caller holds the folder's lock (CDFolderLock) from staging to publishing.
#pragma once

#include <string>
#include <utility>
#include <vector>

class CDStagedTables {
  public:
    CDStagedTables() = default;
    ~CDStagedTables() { discard(); }
    CDStagedTables(const CDStagedTables &) = delete;
    CDStagedTables &operator=(const CDStagedTables &) = delete;

    // Copies the tables of folder (ending in '/') and their memo file, when
    // there is one, to staging names; the table names to write to instead
    // through names(). BD_SUCCESS, or BD_DATABASE_ERROR with nothing left.
    int stage(const std::string &folder, const std::vector<std::string> &tables);
    const std::vector<std::string> &names() const { return names_; }
    // Renames every staged file over its real name; BD_DATABASE_ERROR when
    // one cannot be (the rest are removed).
    int publish();
    // Removes the staged files.
    void discard();

    // Removes the staging names in folder of processes that have ended.
    static void removeAbandoned(const std::string &folder);
    // Whether a file name is a staging name.
    static bool isStagingName(const std::string &name);

  private:
    std::vector<std::string> names_;
    // Staged path and real path, the memo file first.
    std::vector<std::pair<std::string, std::string>> files_;
};
