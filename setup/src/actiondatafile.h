// The file through which an immediate action hands tables, component states
// and file paths to the deferred actions of its family: an INI file in the
// temporary folder whose path travels as their CustomActionData.
#pragma once

#include "msihelpers.h"

#include <string>

class CActionDataFile;

// A cursor on one saved row: the section "TABLE-N" of the file.
struct CActionDataRow {
    CActionDataFile *file = nullptr;
    char path[260] = "";
    char section[260] = "";
};

typedef UINT (*ActionDataRowCallback)(MSIHANDLE hInstall, CActionDataRow &row, void *context);

class CActionDataFile {
  public:
    explicit CActionDataFile(MSIHANDLE hInstall = 0) : hInstall_(hInstall) {}

    // Immediate: a new private file in the temporary folder, named by the
    // property; deferred: the path from the property or CustomActionData.
    void open(MSIHANDLE hInstall, const char *property);
    void attach(const char *path);
    void shareWith(const char *property);

    int SaveTableToIniFile(const char *table, bool format);
    UINT forEachRow(const char *table, ActionDataRowCallback callback, void *context);
    UINT saveFilePath(const char *fileKey);
    UINT getFilePath(const char *fileKey, CHeapString &out);
    UINT saveComponentState(const char *component);
    UINT getComponentState(const char *component, INSTALLSTATE &installed, INSTALLSTATE &action);
    // The value (at most 259 characters), empty when missing or unattached.
    std::string readString(const char *section, const char *key);
    void writeString(const char *section, const char *key, const char *value);
    int getRowCount(const char *table);
    void setRowCount(const char *table, int count);
    void rowCursor(const char *table, int index, CActionDataRow &cursor);

    const char *path() const { return path_; }

  private:
    // Deferred readers take only a private file of their own user.
    bool readable() const;

    MSIHANDLE hInstall_ = 0;
    char path_[260] = "";
};
