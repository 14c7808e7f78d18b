// The resource manager of the direct-access line: finds a component's
// resource library for the user's language (data files of the platform's one
// resource format: qkwin/resource.h), checks that a translation is not older
// than the English library, and answers string requests in a fixed order:
// the shared strings for the thread's language, the shared strings for the
// user's language, then the component's own library.
//
// One manager exists per copy of this library in a process: created by the
// first Init, destroyed by the last Release. Copies in one process share one
// thread slot for the thread's locale record through the environment variable
// "JTCTLSK_" + process id.
#pragma once

#include "pimap.h"
#include "sstring.h"

#include "qkwin/thread.h"
#include "qkwin/types.h"

#include <memory>

namespace qk {
class ResourceTable;
class ResourceFile;
} // namespace qk

// A thread's language for shared strings, set by components of the process
// through CERPResManager::ThreadLocale; the record stays the setter's.
struct CERPThreadLocale {
    LCID languageId;
};

// One resource library: a data file this source loaded and owns, or a table
// lent by the caller (a module's compiled-in texts); either may be absent.
class ResourceSource {
  public:
    ResourceSource();
    ~ResourceSource();
    ResourceSource(const ResourceSource &) = delete;
    ResourceSource &operator=(const ResourceSource &) = delete;

    // Loads folder + name + the data-file extension; true when it loaded.
    bool initFromLibrary(const SAnsiString &folder, const SAnsiString &name);
    // Uses the caller's table (may be null); true.
    bool initFromModule(const qk::ResourceTable *table);

    bool isInitialised() const { return m_initialised; }
    bool isOwned() const { return m_owned; }
    const qk::ResourceTable *getTable() const { return m_table; }

    // The text of an id in the ANSI code page (at most 256 bytes); false
    // without a table or when the id has no text.
    bool getString(UINT id, SAnsiString &text) const;
    // "ResourceVersion": the library's resource version as "a.b.c.d" (one
    // part per byte, the highest first); false for other names and for a
    // library without a version (0).
    bool getVersionValue(const char *valueName, SAnsiString &text) const;

  private:
    std::unique_ptr<qk::ResourceFile> m_file;
    const qk::ResourceTable *m_table = nullptr;
    bool m_owned = false;
    bool m_initialised = false;
};

class CERPResManager {
  public:
    // Creates the manager on first use or adds a reference: the resource
    // library baseName + "_res" for the user's language in folder (null or
    // empty: the folder of the module that holds this library; a relative
    // folder lies below it), else the caller's own table. True when a manager
    // exists afterwards (each true adds one reference).
    static bool Init(const char *folder, const char *baseName, const qk::ResourceTable *fallback);
    // Drops one reference; the last one destroys the manager. True.
    static bool Release();
    // The table of the component's resources (texts and dialogs); null
    // without a manager or resources.
    static const qk::ResourceTable *GetInstance();
    // The text of an id; empty when not found or without a manager.
    static SAnsiString LoadString(UINT id);
    // The calling thread's locale record (set false), or stores record for
    // the calling thread and returns it (set true); null without a manager or
    // a thread slot.
    static CERPThreadLocale *ThreadLocale(bool set, CERPThreadLocale *record = nullptr);

  private:
    using SourcePtr = std::shared_ptr<ResourceSource>;

    CERPResManager(const char *folder, const char *baseName, const qk::ResourceTable *fallback);
    ~CERPResManager();
    CERPResManager(const CERPResManager &) = delete;
    CERPResManager &operator=(const CERPResManager &) = delete;

    // The library of base for a language code: language-neutral, else the
    // language's (unless older than the English one), else English. Folder
    // empty: the shared tools folder when registrySubKey is given, else the
    // module's folder. With cache, results and misses are kept by name.
    SourcePtr locate(const SAnsiString &folder, const SAnsiString &base, const SAnsiString &language,
                     const char *registrySubKey, bool cache);
    SourcePtr load(const SAnsiString &folder, const SAnsiString &name) const;
    SAnsiString resolveFolder(const SAnsiString &folder) const;
    void setUpThreadSlot();
    CERPThreadLocale *threadLocale(bool set, CERPThreadLocale *record);
    SAnsiString loadString(UINT id);

    friend class CERPResManagerRef;

    PIMap<SAnsiString, SourcePtr> m_cache; // null: known to be missing
    SourcePtr m_mainSource;
    CRITICAL_SECTION m_cacheLock;
    DWORD m_threadSlot = TLS_OUT_OF_INDEXES;
    LONG m_slotReady = 0;
    CRITICAL_SECTION m_slotLock;
    bool m_slotOwned = false;
    bool m_slotPublished = false;
    SAnsiString m_threadKey;
    SAnsiString m_moduleFolder;
};
