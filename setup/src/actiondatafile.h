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
    // False (logged with its cause) when the value cannot be written so that
    // it reads back as the one value it was (it holds a line end, say).
    bool writeString(const char *section, const char *key, const char *value);
    // Whether a value was refused since the file was opened: the deferred
    // actions must not act on what is left.
    bool failed() const { return failed_; }
    // The immediate action's answer: 0, or after a refused value
    // ERROR_INSTALL_FAILURE with the file removed, so that a refused action
    // leaves nothing behind.
    UINT finish();
    int getRowCount(const char *table);
    void setRowCount(const char *table, int count);
    void rowCursor(const char *table, int index, CActionDataRow &cursor);

    const char *path() const { return path_; }

  private:
    // Deferred readers take only a private file of their own user.
    bool readable() const;
    // Writes one value; without a path (no temporary folder) writes fail
    // silently and reads give the defaults.
    bool put(const char *section, const char *key, const char *value);

    MSIHANDLE hInstall_ = 0;
    char path_[260] = "";
    bool failed_ = false;
};
