/*
 * Sets up IIS web server settings for a Windows Installer session, writing either the legacy
 * registry values read by older IIS or the IIS metabase through the IMSAdminBase COM interface.
 * Each public entry point first sets up COM through CAutoCoInitialize and then opens a metabase
 * path with CMSAdminBase. It then reads or changes values below that path and finishes with
 * CommitKeyChanges, which closes the key and saves. Every CMSAdminBase getter and setter needs a
 * key opened by OpenMetabaseKey and not yet closed; otherwise it returns 0 or false. Failures are
 * reported through msiLog on the installer handle.
 */
#include "webserveriis.h"

#include "detection.h"
#include "registryaccess.h"

#include "qkwin/clock.h"
#include "qkwin/codepage.h"
#include "qkwin/locale.h"
#include "qkwin/posixfile.h"
#include "qkwin/sysinfo.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// Registry keys used only by the IIS2 functions, which write virtual roots and script maps as
// plain registry values.
const char kVirtualRoots[] = "SYSTEM\\CurrentControlSet\\Services\\w3svc\\parameters\\Virtual Roots";
const char kScriptMap[] = "SYSTEM\\CurrentControlSet\\Services\\w3svc\\parameters\\Script Map";
// Metabase paths: the root of web site 1 and the whole web service, the two levels that get script
// maps.
const char kSiteRoot[] = "/LM/W3svc/1/ROOT";
const char kService[] = "/LM/W3svc";
// A busy metabase is retried up to 10 times with 3000 ms between tries, so a call waits at most 9
// × 3 s = 27 s before giving up.
const int kBusyTries = 10;
const DWORD kBusyWaitMs = 3000;

// Both conversions use the ANSI code page; a null input becomes an empty string.
std::u16string wide(const char *text) { return qk::toWide(CP_ACP, text ? text : ""); }
std::string narrow(const std::u16string &text) { return qk::toNarrow(CP_ACP, text); }

// Win32 errors wrapped in an HRESULT keep the Win32 code in the low 16 bits, so masking finds
// ERROR_PATH_BUSY whatever the facility and severity bits are.
bool busy(HRESULT hr) { return (hr & 0xFFFF) == ERROR_PATH_BUSY; }

// Strips trailing path separators so stored folders and libraries have no final slash; null gives
// an empty string.
std::string withoutTrailingSlash(const char *folder) {
    return qk::withoutTrailingSeparators(folder ? folder : "");
}

// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values, which
// the standard leaves undefined.
std::string lower(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Returns nullptr on any open failure; a non-null key must be closed with RegCloseKey by the
// caller.
HKEY openForWriting(const char *path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_WRITE, &key) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

// The auth-flags reads of single sign-on: -1 when the key cannot be opened.
int authFlags(MSIHANDLE h, const char *path, const char *subpath, const char *openFailure,
              const char *comFailure) {
    CAutoCoInitialize com;
    if (!com.Initialize()) {
        msiLog(h, "%s", comFailure);
        return -1;
    }
    CMSAdminBase admin(h);
    if (!admin.OpenMetabaseKey(path)) {
        msiLog(h, "%s", openFailure);
        return -1;
    }
    // A read failure after a good open also yields 0, so callers can tell only open or COM failure
    // (-1) apart from the flags.
    int flags = static_cast<int>(admin.GetMetabaseDwordValue(subpath, MD_AUTHORIZATION));
    admin.CloseMetabaseKey();
    return flags;
}

// Rebuilds the web service extension restriction list at /LM/W3svc by dropping every entry whose
// lowercased text contains libraryName. When add is true, entry is then put first. For example
// {"x\\WebIsapi.dll", "y.dll"} with "webisapi.dll" keeps {"y.dll"}, and add turns that into
// {entry, "y.dll"}. libraryName is compared as given, so only a lowercase name can match. The
// result is 1 only when the commit succeeds; a failed write is just logged.
int webSvcExtension(MSIHANDLE h, const char *entry, const char *libraryName, bool add) {
    const char *prefix = add ? "[IIS4AddWebSvcExtension]" : "[IIS4RemoveWebSvcExtension]";
    CAutoCoInitialize com;
    if (!com.Initialize()) {
        msiLog(h, "%s Couldn't call CAutoCoInitialize.Initialize()", prefix);
        return 0;
    }
    if (add)
        msiLog(h, "%s start with %s", prefix, entry);
    CMSAdminBase admin(h);
    if (!admin.OpenMetabaseKey(kService)) {
        msiLog(h, "%s Couldn't open key /LM/W3svc", prefix);
        return 0;
    }
    msiLog(h, "%s Open key /LM/W3svc", prefix);
    std::vector<std::string> entries, kept;
    if (admin.GetMetabaseMultiSzValue("", MD_WEB_SVC_EXT_RESTRICTION_LIST, entries)) {
        msiLog(h, "%s WebSvcExtRestrictionList is found", prefix);
        msiLog(h, "%s Finding %s.", prefix, libraryName);
        for (const std::string &e : entries) {
            if (lower(e).find(libraryName) != std::string::npos) {
                msiLog(h, "%s Found entry of %s.", prefix, libraryName);
                continue;
            }
            kept.push_back(e);
        }
    } else {
        // With no list, kept stays empty: remove writes an empty list and add writes a list
        // holding only entry.
        msiLog(h, "%s WebSvcExtRestrictionList is empty!!!!", prefix);
    }
    if (add)
        kept.insert(kept.begin(), entry);
    int written = admin.SetMetabaseMultiSzValueServer("", MD_WEB_SVC_EXT_RESTRICTION_LIST, kept);
    if (written)
        msiLog(h, "%s SetMetabaseMultiSzValueServer success", prefix);
    else
        msiLog(h, "%s SetMetabaseMultiSzValueServer fails [%d]", prefix, written);
    if (!admin.CommitKeyChanges()) {
        msiLog(h, "%s CMSAdminBase.CommitKeyChanges failed", prefix);
        return 0;
    }
    msiLog(h, "%s is done", prefix);
    return 1;
}

} // namespace

// Uninitialises only after a successful CoInitialize, because every successful call, S_FALSE
// included, must be balanced by exactly one CoUninitialize on the same thread.
CAutoCoInitialize::~CAutoCoInitialize() {
    if (initialised_)
        CoUninitialize();
}

bool CAutoCoInitialize::Initialize() {
    initialised_ = SUCCEEDED(CoInitialize(nullptr));
    return initialised_;
}

CMSAdminBase::~CMSAdminBase() {
    if (base_)
        base_->Release();
}

// Creates the admin base object lazily; later calls reuse it, and the destructor releases it.
bool CMSAdminBase::create() {
    if (base_)
        return true;
    HRESULT hr = CoCreateInstance(CLSID_MSAdminBase, nullptr,
                                  CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                                  IID_IMSAdminBase, reinterpret_cast<void **>(&base_));
    // Clearing base_ after a failure keeps the destructor from calling Release on whatever
    // CoCreateInstance left there.
    if (FAILED(hr))
        base_ = nullptr;
    return base_ != nullptr;
}

// Opens path for read and write with a 1000 ms metabase timeout, retrying only while the metabase
// reports busy. open_ records whether key_ holds a live handle; each setter, getter, commit and
// close checks it.
int CMSAdminBase::OpenMetabaseKey(const char *path) {
    if (!create())
        return 0;
    std::u16string wpath = wide(path);
    HRESULT hr = S_OK;
    for (int tries = 0; tries < kBusyTries; ++tries) {
        hr = base_->OpenKey(METADATA_MASTER_ROOT_HANDLE, wpath.c_str(),
                            METADATA_PERMISSION_READ | METADATA_PERMISSION_WRITE, 1000, &key_);
        if (!busy(hr))
            break;
        // No sleep follows the last try, since nothing would use the wait.
        if (tries + 1 < kBusyTries)
            Sleep(kBusyWaitMs);
    }
    open_ = SUCCEEDED(hr);
    return open_ ? 1 : 0;
}

// Clearing open_ makes a second call do nothing and stops later setters from using the closed
// handle.
void CMSAdminBase::CloseMetabaseKey() {
    if (open_ && base_)
        base_->CloseKey(key_);
    open_ = false;
}

// Closes the handle before SaveData, and from then on the key counts as closed whatever the save
// returns; more changes need another OpenMetabaseKey. If CloseKey fails, 0 is returned and open_
// stays set.
int CMSAdminBase::CommitKeyChanges() {
    if (!base_ || !open_ || FAILED(base_->CloseKey(key_)))
        return 0;
    open_ = false;
    HRESULT hr = S_OK;
    for (int tries = 0; tries < kBusyTries; ++tries) {
        hr = base_->SaveData();
        if (!busy(hr))
            break;
        if (tries + 1 < kBusyTries)
            Sleep(kBusyWaitMs);
    }
    return SUCCEEDED(hr) ? 1 : 0;
}

// The one write path for all setters: subpath is relative to the opened key, and "" means the key
// itself.
int CMSAdminBase::setData(const char *subpath, METADATA_RECORD &record) {
    if (!base_ || !open_)
        return 0;
    std::u16string wpath = wide(subpath);
    return SUCCEEDED(base_->SetData(key_, wpath.c_str(), &record)) ? 1 : 0;
}

int CMSAdminBase::SetMetabaseDwordValue(const char *subpath, DWORD id, DWORD value, DWORD attributes,
                                        DWORD userType) {
    // Record fields in order: identifier, attributes, user type, data type, length in bytes, data
    // pointer and tag.
    METADATA_RECORD r{
        id, attributes, userType, DWORD_METADATA, sizeof value, reinterpret_cast<unsigned char *>(&value), 0};
    return setData(subpath, r);
}

int CMSAdminBase::SetMetabaseStringValue(const char *subpath, DWORD id, const char *text, DWORD attributes,
                                         DWORD userType) {
    std::u16string value = wide(text);
    // The length counts the terminator in UTF-16 bytes: "abc" gives (3 + 1) × 2 = 8.
    METADATA_RECORD r{id,
                      attributes,
                      userType,
                      STRING_METADATA,
                      static_cast<DWORD>((value.size() + 1) * 2),
                      reinterpret_cast<unsigned char *>(value.data()),
                      0};
    return setData(subpath, r);
}

// A stored 0 and a failed read both return 0.
DWORD CMSAdminBase::GetMetabaseDwordValue(const char *subpath, DWORD id) {
    if (!base_ || !open_)
        return 0;
    DWORD value = 0, required = 0;
    METADATA_RECORD r{id,
                      METADATA_INHERIT,
                      IIS_MD_UT_FILE,
                      DWORD_METADATA,
                      sizeof value,
                      reinterpret_cast<unsigned char *>(&value),
                      0};
    std::u16string wpath = wide(subpath);
    return SUCCEEDED(base_->GetData(key_, wpath.c_str(), &r, &required)) ? value : 0;
}

// Uses the two-call pattern. A zero-length read must fail with ERROR_INSUFFICIENT_BUFFER to report
// the needed byte count in required; any other result, success included, returns false with
// entries left empty.
bool CMSAdminBase::GetMetabaseMultiSzValue(const char *subpath, DWORD id, std::vector<std::string> &entries) {
    entries.clear();
    if (!base_ || !open_)
        return false;
    std::u16string wpath = wide(subpath);
    METADATA_RECORD r{id, METADATA_INHERIT, IIS_MD_UT_FILE, MULTISZ_METADATA, 0, nullptr, 0};
    // The restriction list is read with no attributes and the server user type, matching how
    // SetMetabaseMultiSzValueServer writes it.
    if (id == MD_WEB_SVC_EXT_RESTRICTION_LIST) {
        r.dwMDAttributes = METADATA_NO_ATTRIBUTES;
        r.dwMDUserType = IIS_MD_UT_SERVER;
    }
    DWORD required = 0;
    HRESULT hr = base_->GetData(key_, wpath.c_str(), &r, &required);
    if ((hr & 0xFFFF) != ERROR_INSUFFICIENT_BUFFER)
        return false;
    std::vector<char16_t> buffer(required, 0); // twice the size asked for, in bytes
    r.dwMDDataLen = required * 2;
    r.pbMDData = reinterpret_cast<unsigned char *>(buffer.data());
    if (FAILED(base_->GetData(key_, wpath.c_str(), &r, &required)))
        return false;
    // Splits at each zero unit and stops at an empty string or at the buffer end: "a\0bc\0\0"
    // gives {"a", "bc"}.
    size_t count = r.dwMDDataLen / 2, at = 0;
    while (at < count && buffer[at] != 0) {
        size_t end = at;
        while (end < count && buffer[end] != 0)
            ++end;
        entries.push_back(narrow(std::u16string(buffer.data() + at, end - at)));
        at = end + 1;
    }
    return true;
}

// Each entry gets its own terminator plus one final terminator: {"a", "bc"} becomes 6 units, or 12
// bytes. An empty vector becomes a single zero of 2 bytes.
int CMSAdminBase::setMultiSz(const char *subpath, DWORD id, const std::vector<std::string> &entries,
                             DWORD attributes, DWORD userType) {
    std::u16string all;
    for (const std::string &e : entries) {
        all += wide(e.c_str());
        all += u'\0';
    }
    all += u'\0';
    METADATA_RECORD r{id,
                      attributes,
                      userType,
                      MULTISZ_METADATA,
                      static_cast<DWORD>(all.size() * 2),
                      reinterpret_cast<unsigned char *>(all.data()),
                      0};
    return setData(subpath, r);
}

// Writes as an inherited file-level value, the form SetScriptMap reads back.
int CMSAdminBase::SetMetabaseMultiSzValue(const char *subpath, DWORD id,
                                          const std::vector<std::string> &entries) {
    return setMultiSz(subpath, id, entries, METADATA_INHERIT, IIS_MD_UT_FILE);
}

// Writes with no attributes as a server-level value, the form the restriction list uses.
int CMSAdminBase::SetMetabaseMultiSzValueServer(const char *subpath, DWORD id,
                                                const std::vector<std::string> &entries) {
    return setMultiSz(subpath, id, entries, METADATA_NO_ATTRIBUTES, IIS_MD_UT_SERVER);
}

// Adds name as a child of the opened key and fills in its path, access flags, key type and
// browsing settings. Results of the individual value writes are ignored, so 1 means only that the
// key exists.
int CMSAdminBase::CreateVirtualDir(const char *name, const char *folder, DWORD flags) {
    if (!base_ || !open_)
        return 0;
    // An existing directory is updated in place, so what was set on it by hand stays.
    std::u16string wname = wide(name);
    HRESULT hr = base_->AddKey(key_, wname.c_str());
    // ERROR_ALREADY_EXISTS in the low word is accepted, which makes repeat installs reach the
    // value writes.
    if (FAILED(hr) && (hr & 0xFFFF) != ERROR_ALREADY_EXISTS)
        return 0;
    SetMetabaseStringValue(name, MD_VR_PATH, folder, METADATA_INHERIT, IIS_MD_UT_FILE);
    SetMetabaseDwordValue(name, MD_ANONYMOUS_USE_SUBAUTH, 0, METADATA_INHERIT, IIS_MD_UT_FILE);
    SetMetabaseDwordValue(name, MD_ACCESS_PERM, flags, METADATA_INHERIT, IIS_MD_UT_FILE);
    SetMetabaseStringValue(name, MD_KEY_TYPE, "IIsWebVirtualDir", METADATA_INHERIT, IIS_MD_UT_SERVER);
    SetMetabaseDwordValue(name, MD_DIRECTORY_BROWSING, 0x4000001E, METADATA_INHERIT, IIS_MD_UT_FILE);
    // The name check ignores case, so "WebInfo" also gets the authorization value 1.
    if (strcasecmp(name, "webinfo") == 0)
        SetMetabaseDwordValue(name, MD_AUTHORIZATION, 1, METADATA_INHERIT, IIS_MD_UT_FILE);
    return 1;
}

// Needs the metabase delete to succeed; a missing directory returns 0. The registry values "/name"
// and "/name," are then removed from the virtual roots key, and their results are not checked.
int CMSAdminBase::DeleteVirtualDir(const char *name) {
    if (!base_ || !open_)
        return 0;
    std::u16string wname = wide(name);
    if (FAILED(base_->DeleteKey(key_, wname.c_str())))
        return 0;
    const char *roots = "System\\CurrentControlSet\\Services\\W3SVC\\Parameters\\Virtual Roots";
    DeleteRegKeyValueEx(HKEY_LOCAL_MACHINE, roots, ("/" + std::string(name)).c_str());
    DeleteRegKeyValueEx(HKEY_LOCAL_MACHINE, roots, ("/" + std::string(name) + ",").c_str());
    return 1;
}

// Replaces every script map entry for extension at the opened key. A failed read leaves entries
// empty, so only the new entry is written. For example {".abc,old.dll,1", ".xyz,x.dll,1"} with
// ".abc" and "new.dll" becomes {".abc,new.dll,1", ".xyz,x.dll,1"}. A null library only removes
// entries.
int CMSAdminBase::SetScriptMap(const char *extension, const char *library) {
    std::vector<std::string> entries, kept;
    GetMetabaseMultiSzValue("", MD_SCRIPT_MAPS, entries);
    if (library)
        kept.push_back(std::string(extension) + "," + library + ",1");
    for (const std::string &e : entries)
        if (!setup::IsScriptMapEntryFor(e, extension))
            kept.push_back(e);
    return SetMetabaseMultiSzValue("", MD_SCRIPT_MAPS, kept);
}

// Writes a registry value named name plus a comma, holding folder,,flags: "/docs" with "C:\web\"
// and flags 5 becomes value "/docs," = "C:\web,,5". Returns 1 without writing when IIS4 is
// installed, and returns 1 once the key opens even if the write fails.
int IIS2AddVirtualDir(MSIHANDLE h, const char *name, const char *folder, DWORD flags) {
    if (IsIIS4Installed()) {
        msiLog(h, "IIS2AddVirtualDir: IIS4 is installed, returning");
        return 1;
    }
    HKEY key = openForWriting(kVirtualRoots);
    if (!key) {
        msiLog(h, "IIS2AddVirtualDir: Couldn't open registry key \"%s\"", kVirtualRoots);
        return 0;
    }
    // snprintf cuts the data at 599 characters, so an over-long folder is stored truncated.
    char value[600];
    std::snprintf(value, sizeof value, "%s,,%lu", withoutTrailingSlash(folder).c_str(),
                  static_cast<unsigned long>(flags));
    std::string valueName = std::string(name) + ",";
    RegSetValueExA(key, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(value),
                   static_cast<DWORD>(std::strlen(value) + 1));
    RegCloseKey(key);
    return 1;
}

int IIS2AddScriptMap(MSIHANDLE h, const char *extension, const char *library) {
    if (IsIIS4Installed()) {
        msiLog(h, "IIS2AddScriptDir: IIS4 is installed, returning");
        return 1;
    }
    HKEY key = openForWriting(kScriptMap);
    if (!key) {
        msiLog(h, "IIS2AddScriptMap: Couldn't open registry key %s", kScriptMap);
        return 0;
    }
    // extension must not be null; a missing leading dot is added, so "abc" and ".abc" name the
    // same value.
    std::string name = extension[0] == '.' ? extension : std::string(".") + extension;
    std::string value = withoutTrailingSlash(library);
    RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
    return 1;
}

int IIS2RemoveVirtualDir(MSIHANDLE h, const char *name) {
    if (IsIIS4Installed()) {
        msiLog(h, "IIS2RemoveVirtualDir: IIS4 is installed, returning");
        return 1;
    }
    HKEY key = openForWriting(kVirtualRoots);
    if (!key) {
        msiLog(h, "IIS2RemoveVirtualDir: Couldn't open key %s", kVirtualRoots);
        return 0;
    }
    // The delete result is ignored, so a value that is not there still returns 1.
    RegDeleteValueA(key, (std::string(name) + ",").c_str());
    RegCloseKey(key);
    return 1;
}

int IIS2RemoveScriptMap(MSIHANDLE h, const char *extension) {
    if (IsIIS4Installed()) {
        msiLog(h, "IIS2AddRemoveScriptMap: IIS4 is installed, returning");
        return 1;
    }
    HKEY key = openForWriting(kScriptMap);
    if (!key) {
        msiLog(h, "IIS2RemoveScriptMap: couldn't open registry key \"%s\"", kScriptMap);
        return 0;
    }
    // Uses the same dot rule as IIS2AddScriptMap, so a value added as "abc" is found as ".abc".
    std::string name = extension[0] == '.' ? extension : std::string(".") + extension;
    RegDeleteValueA(key, name.c_str());
    RegCloseKey(key);
    return 1;
}

// Runs COM setup, opens the site root, creates or updates the directory and commits. On a create
// failure the key is closed without saving.
int IIS4AddVirtualDir(MSIHANDLE h, const char *name, const char *folder, DWORD flags) {
    CAutoCoInitialize com;
    if (!com.Initialize()) {
        msiLog(h, "IIS4AddVirtualDir: Couldn't call CAutoCoInitialize.Initialize()");
        return 0;
    }
    if (!name || !*name) {
        msiLog(h, "IIS4AddVirtualDir: No szOrigVirtualDir given");
        return 0;
    }
    msiLog(h, "IIS4AddVirtualDir: Mapping %s to %s with attributes %i", name, folder,
           static_cast<int>(flags));
    // The directory is a child key of the site root, so "/docs" is created as "docs".
    if (*name == '/')
        ++name;
    CMSAdminBase admin(h);
    if (!admin.OpenMetabaseKey(kSiteRoot)) {
        msiLog(h, "IIS4AddVirtualDir: Couldn't open /LM/W3svc/1/ROOT");
        return 0;
    }
    if (!admin.CreateVirtualDir(name, withoutTrailingSlash(folder).c_str(), flags)) {
        msiLog(h, "IIS4AddVirtualDir:  CMSAdminBase.CreateVirtualDir failed");
        admin.CloseMetabaseKey();
        return 0;
    }
    if (!admin.CommitKeyChanges()) {
        msiLog(h, "IIS4AddVirtualDir: CMSAdminBase.CommitKeyChanges failed");
        return 0;
    }
    return 1;
}

// Has the same order as IIS4AddVirtualDir, and the result is the commit result; failures before
// the delete are not logged.
int IIS4RemoveVirtualDir(MSIHANDLE h, const char *name) {
    CAutoCoInitialize com;
    if (!com.Initialize()) {
        msiLog(h, "IIS4RemoveVirtualDir: CAutoCoInitialize.Initialize failed for virtual dir %s",
               name ? name : "");
        return 0;
    }
    if (!name || !*name)
        return 0;
    if (*name == '/')
        ++name;
    CMSAdminBase admin(h);
    if (!admin.OpenMetabaseKey(kSiteRoot))
        return 0;
    if (!admin.DeleteVirtualDir(name)) {
        admin.CloseMetabaseKey();
        return 0;
    }
    return admin.CommitKeyChanges();
}

namespace {

// Log texts for the open failure at each level, plus the set and commit failures shared by both
// levels.
struct ScriptMapLines {
    const char *rootOpen, *serviceOpen, *set, *commit;
};

// Runs one open, change and commit cycle on a metabase path, closing the key unsaved when the
// change fails.
int scriptMapAt(MSIHANDLE h, const char *path, const char *extension, const char *library,
                const char *openFailure, const char *setFailure, const char *commitFailure) {
    CMSAdminBase admin(h);
    if (!admin.OpenMetabaseKey(path)) {
        msiLog(h, "%s", openFailure);
        return 0;
    }
    if (!admin.SetScriptMap(extension, library)) {
        msiLog(h, "%s", setFailure);
        admin.CloseMetabaseKey();
        return 0;
    }
    if (!admin.CommitKeyChanges()) {
        msiLog(h, "%s", commitFailure);
        return 0;
    }
    return 1;
}

// Adds a leading dot when missing and keeps at most 259 characters: "asp" becomes ".asp".
std::string dotted(const char *extension) {
    std::string out = extension[0] == '.' ? extension : std::string(".") + extension;
    return out.substr(0, 259);
}

// The script map of an extension at both levels; success when both succeed.
int scriptMaps(MSIHANDLE h, const char *extension, const char *library, const char *comFailure,
               const ScriptMapLines &lines) {
    CAutoCoInitialize com;
    if (!com.Initialize()) {
        msiLog(h, "%s", comFailure);
        return 0;
    }
    std::string ext = dotted(extension);
    // The service level is changed even when the site root fails, and a committed root change
    // stays in place if the service level then fails.
    int root = scriptMapAt(h, kSiteRoot, ext.c_str(), library, lines.rootOpen, lines.set, lines.commit);
    int service = scriptMapAt(h, kService, ext.c_str(), library, lines.serviceOpen, lines.set, lines.commit);
    return root && service;
}

} // namespace

int IIS4AddScriptMap(MSIHANDLE h, const char *extension, const char *library) {
    // Trailing separators are removed from the library before it goes into the entry.
    std::string lib = withoutTrailingSlash(library);
    return scriptMaps(h, extension, lib.c_str(),
                      "IIS4AddScriptMap: Couldn't call CAutoCoInitialize.Initialize()",
                      {"IIS4AddScriptMap: Couldn't open key /LM/W3svc/1/ROOT",
                       "IIS4AddScriptMap: Couldn't open key /LM/W3svc",
                       "IIS4AddScriptMap: CMSAdminBase.SetScriptMap failed",
                       "IIS4AddScriptMap: CMSAdminBase.CommitKeyChanges failed"});
}

int IIS4RemoveScriptMap(MSIHANDLE h, const char *extension) {
    // A null library makes SetScriptMap drop the extension's entries without adding one.
    return scriptMaps(h, extension, nullptr,
                      "IIS4RemoveScriptMap: Couldn't call CAutoCoInitialize.Initialize()",
                      {"IIS4RemoveScriptMap: CMSAdminBase.OpenMetabaseKey(/LM/W3SVC/1/ROOT) failed",
                       "IIS4RemoveScriptMap: CMSAdminBase.OpenMetabaseKey(/LM/W3SVC) failed",
                       "IIS4RemoveScriptMap: CMSAdminBase.SetScriptMap failed",
                       "IIS4RemoveScriptMap: CMSAdminBase.CommitKeyChanges failed"});
}

int GetQuorvelVDAuthFlags(MSIHANDLE h) {
    // Reads the inherited authorization flags of the fixed child directory below the site root;
    // see authFlags for the -1 and 0 cases.
    return authFlags(h, kSiteRoot, "Quorvel", "GetVDAuthFlags: Couldn't open /LM/W3svc/1/ROOT",
                     "GetQuorvelVDAuthFlags: Couldn't call CAutoCoInitialize.Initialize()");
}

int GetROOTAuthFlags(MSIHANDLE h) {
    // Reads the authorization flags of the child key "root" under /LM/W3svc/1.
    return authFlags(h, "/LM/W3svc/1", "root", "GetROOTAuthFlags: Couldn't open /LM/W3svc/1",
                     "GetROOTAuthFlags: Couldn't call CAutoCoInitialize.Initialize()");
}

bool QuorvelVDExist(MSIHANDLE h) {
    CAutoCoInitialize com;
    if (!com.Initialize()) {
        msiLog(h, "QuorvelVDExist: Couldn't call CAutoCoInitialize.Initialize()");
        return false;
    }
    CMSAdminBase admin(h);
    // Existence is judged by whether the full path opens, so any open failure, including a busy
    // metabase after all retries, reports false.
    if (!admin.OpenMetabaseKey("/LM/W3svc/1/root/Quorvel")) {
        msiLog(h, "[Vuvo] QuorvelVDExist: /LM/W3svc/1/root/Quorvel does not exist");
        return false;
    }
    admin.CloseMetabaseKey();
    return true;
}

bool SetQuorvelVDAuthFlags(MSIHANDLE h) {
    CAutoCoInitialize com;
    if (!com.Initialize()) {
        msiLog(h, "SetQuorvelVDAuthFlags: Couldn't call CAutoCoInitialize.Initialize()");
        return false;
    }
    CMSAdminBase admin(h);
    if (!admin.OpenMetabaseKey(kSiteRoot)) {
        msiLog(h, "SetQuorvelVDAuthFlags: Couldn't open /LM/W3svc/1/ROOT");
        return false;
    }
    bool ok =
        admin.SetMetabaseDwordValue("Quorvel", MD_AUTHORIZATION, 4, METADATA_INHERIT, IIS_MD_UT_FILE) != 0;
    admin.CommitKeyChanges();
    return ok;
}

// Does nothing for an empty library. Otherwise it goes on only when the OS is major 6 or higher,
// or major 5 or higher with minor 2 or higher and build above 2600: 5.1 fails, 5.2 with a later
// build passes, and 6.0 passes through the second test.
void ConfigureWebSvcExtension(MSIHANDLE h, const char *library, bool add) {
    if (!library || !*library)
        return;
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExA(&info)) {
        msiLog(h, "[ConfigureWebSvcExtension]: Cannot GetVersionEx");
        return;
    }
    bool allowed = (info.dwMajorVersion >= 5 && info.dwMinorVersion >= 2 && info.dwBuildNumber > 2600) ||
                   info.dwMajorVersion >= 6;
    if (!allowed) {
        msiLog(h, "[ConfigureWebSvcExtension]: Invalid OS %d:%d [%d]", static_cast<int>(info.dwMajorVersion),
               static_cast<int>(info.dwMinorVersion), static_cast<int>(info.dwBuildNumber));
        return;
    }
    char entry[260];
    // The entry is built around the library path in a 260-byte buffer, so a longer path is cut
    // off.
    std::snprintf(entry, sizeof entry, "1,%s,1,,Quorvel WDX", library);
    // This fixed file name decides which existing list entries are treated as this library's and
    // replaced or removed.
    const char *name = "webisapi.dll";
    if (add) {
        msiLog(h, "[ConfigureWebSvcExtension]: Running IIS4AddWebSvcExtension %s %s", entry, name);
        IIS4AddWebSvcExtension(h, entry, name);
    } else {
        msiLog(h, "[ConfigureWebSvcExtension]: Running IIS4RemoveWebSvcExtension %s %s", entry, name);
        IIS4RemoveWebSvcExtension(h, entry, name);
    }
}

int IIS4AddWebSvcExtension(MSIHANDLE h, const char *entry, const char *libraryName) {
    return webSvcExtension(h, entry, libraryName, true);
}

int IIS4RemoveWebSvcExtension(MSIHANDLE h, const char *entry, const char *libraryName) {
    return webSvcExtension(h, entry, libraryName, false);
}

namespace setup {

// True when entry starts with extension followed by a comma, compared with case kept:
// ".asp,x.dll,1" matches ".asp" but ".aspx,x.dll,1" does not. An empty entry never matches.
bool IsScriptMapEntryFor(const std::string &entry, const std::string &extension) {
    return !entry.empty() && entry.compare(0, extension.size() + 1, extension + ",") == 0;
}

} // namespace setup
