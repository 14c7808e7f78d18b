// IIS: virtual directories and script maps in the registry of IIS 2/3 and in
// the metabase of IIS 4 and later (through the admin base object), the
// authentication of the product's virtual directory, and the IIS 6 web
// service extension list. Operations answer 1 for success and 0 for failure
// and log their own failures.
#pragma once

#include "msihelpers.h"

#include "qkwin/metabase.h"

#include <string>
#include <vector>

// The admin base object and one open key, for one operation.
class CMSAdminBase {
  public:
    explicit CMSAdminBase(MSIHANDLE h) : h_(h) {}
    ~CMSAdminBase();
    CMSAdminBase(const CMSAdminBase &) = delete;
    CMSAdminBase &operator=(const CMSAdminBase &) = delete;

    int OpenMetabaseKey(const char *path);
    int CommitKeyChanges();
    // Closes the open key without saving.
    void CloseMetabaseKey();
    int CreateVirtualDir(const char *name, const char *folder, DWORD flags);
    int DeleteVirtualDir(const char *name);
    int SetScriptMap(const char *extension, const char *library);
    DWORD GetMetabaseDwordValue(const char *subpath, DWORD id);
    int SetMetabaseDwordValue(const char *subpath, DWORD id, DWORD value, DWORD attributes, DWORD userType);
    int SetMetabaseStringValue(const char *subpath, DWORD id, const char *text, DWORD attributes,
                               DWORD userType);
    // The entries of a multi-string value; false when it cannot be read.
    bool GetMetabaseMultiSzValue(const char *subpath, DWORD id, std::vector<std::string> &entries);
    int SetMetabaseMultiSzValue(const char *subpath, DWORD id, const std::vector<std::string> &entries);
    int SetMetabaseMultiSzValueServer(const char *subpath, DWORD id, const std::vector<std::string> &entries);

  private:
    bool create();
    int setData(const char *subpath, METADATA_RECORD &record);
    int setMultiSz(const char *subpath, DWORD id, const std::vector<std::string> &entries, DWORD attributes,
                   DWORD userType);

    MSIHANDLE h_;
    IMSAdminBaseW *base_ = nullptr;
    METADATA_HANDLE key_ = 0;
    bool open_ = false;
};

// COM for the duration of one operation; uninitialised only when initialised.
class CAutoCoInitialize {
  public:
    CAutoCoInitialize() = default;
    ~CAutoCoInitialize();
    bool Initialize();

  private:
    bool initialised_ = false;
};

int IIS2AddVirtualDir(MSIHANDLE h, const char *name, const char *folder, DWORD flags);
int IIS2AddScriptMap(MSIHANDLE h, const char *extension, const char *library);
int IIS2RemoveVirtualDir(MSIHANDLE h, const char *name);
int IIS2RemoveScriptMap(MSIHANDLE h, const char *extension);
int IIS4AddVirtualDir(MSIHANDLE h, const char *name, const char *folder, DWORD flags);
int IIS4RemoveVirtualDir(MSIHANDLE h, const char *name);
int IIS4AddScriptMap(MSIHANDLE h, const char *extension, const char *library);
int IIS4RemoveScriptMap(MSIHANDLE h, const char *extension);
int GetQuorvelVDAuthFlags(MSIHANDLE h);
int GetROOTAuthFlags(MSIHANDLE h);
bool QuorvelVDExist(MSIHANDLE h);
bool SetQuorvelVDAuthFlags(MSIHANDLE h);
void ConfigureWebSvcExtension(MSIHANDLE h, const char *library, bool add);
int IIS4AddWebSvcExtension(MSIHANDLE h, const char *entry, const char *libraryName);
int IIS4RemoveWebSvcExtension(MSIHANDLE h, const char *entry, const char *libraryName);

namespace setup {

// True when the script map entry is the extension's ("EXT," at its start, with case).
bool IsScriptMapEntryFor(const std::string &entry, const std::string &extension);

} // namespace setup
