// The ERP releases the logon dialog offers: each entry's version code selects
// the connector build that the host process loads.
#pragma once

#include "piarray.h"
#include "sstring.h"

class CKPVersionInfo {
  public:
    CKPVersionInfo() = default;
    virtual ~CKPVersionInfo() = default;

    // Fills the entry from the known connector whose name the given name
    // contains; false for an unknown name (the other fields unchanged).
    bool set(const char *connectorName);
    // The list entry: text 13314 with the release name and the porting set,
    // made on first use.
    const SAnsiString &getDisplayText();

    SAnsiString connectorName;
    SAnsiString versionCode;
    SAnsiString releaseName;
    SAnsiString portingSet;

  private:
    SAnsiString m_displayText;
};

class CKPVersions {
  public:
    CKPVersions() = default;
    virtual ~CKPVersions() { clear(); }
    CKPVersions(const CKPVersions &) = delete;
    CKPVersions &operator=(const CKPVersions &) = delete;

    // The offered releases: "42b7" and "c71a". False when memory runs out.
    bool load();
    void clear();

    int getCount() const { return m_entries.GetSize(); }
    // Empty for an index out of range.
    SAnsiString getCode(int index) const;
    SAnsiString getDisplayText(int index);

  private:
    PIArray<CKPVersionInfo *> m_entries;
};
