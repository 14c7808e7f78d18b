// The resource manager of the direct-access line.
#include "erpresmanager.h"

#include "refcount.h"
#include "registry.h"
#include "sassert_hook.h"
#include "ssystem.h"
#include "sversion.h"

#include "qkwin/error.h"
#include "qkwin/library.h"
#include "qkwin/posixfile.h"
#include "qkwin/resource.h"
#include "qkwin/root.h"
#include "qkwin/thread.h"

#include <cstdio>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

using namespace SAnsiStringOps;

namespace {

constexpr const char *kModule = "erpresmanager";
constexpr const char *kStringsBase = "stringres85";
constexpr const char *kStringsSubKey = "Strings";
constexpr const char *kVersionValue = "ResourceVersion";
// Room for 256 characters plus the terminator in one loaded string.
constexpr int kStringBufferSize = 257;

// The process-wide manager of this copy of the library and its count.
SSpinLock g_lock;
// g_manager is set exactly while g_refCount is above zero; a mismatch is reported, not repaired.
CERPResManager *g_manager = nullptr;
LONG g_refCount = 0;

void report(const char *condition, const char *message) { utilityAssert(kModule, condition, message); }

// A language code as a library suffix: lower case, "ja" written "jp"; a code
// that is not a short run of letters becomes "en".
SAnsiString suffixOf(const SAnsiString &code) {
    std::string s(code.c_str());
    // More than 8 characters, an empty code or any non-letter gives "en": "en-US" becomes "en",
    // "DE" becomes "de".
    bool letters = !s.empty() && s.size() <= 8;
    for (char &c : s) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else if (c < 'a' || c > 'z')
            letters = false;
    }
    if (!letters)
        return SAnsiString("en");
    if (s == "ja")
        return SAnsiString("jp");
    return SAnsiString(s.c_str());
}

// The folder of the module that holds this code, with a trailing '/'.
SAnsiString moduleFolder() {
    // The address of a static in this module names the module, so the folder is that of this
    // library and not of the program.
    static const char anchor = 0;
    return SAnsiString(qk::moduleFolder(&anchor).c_str());
}

// A slot number from the environment: decimal digits only, in range, and a
// slot that is allocated in this process.
bool parseSlot(const SAnsiString &text, DWORD &slot) {
    DWORD value = 0;
    if (!Registry::parseUnsigned(text, value, 10) || value >= QK_TLS_SLOTS)
        return false;
    // The value read is discarded; TlsGetValue resets the last error to ERROR_SUCCESS only for a
    // valid slot, so the preset error marks an unallocated slot.
    SetLastError(ERROR_INVALID_PARAMETER);
    TlsGetValue(value);
    if (GetLastError() != ERROR_SUCCESS)
        return false;
    slot = value;
    return true;
}

} // namespace

// A temporary reference to the manager for the length of one operation.
class CERPResManagerRef {
  public:
    // The reference is taken only while Init's reference keeps the count positive; no manager is
    // created here.
    CERPResManagerRef() {
        SSpinLockGuard guard(g_lock);
        if (g_refCount < 1)
            return;
        if (!g_manager) {
            report("false", "Reference count is non-zero, yet resource manager does not exist!");
            return;
        }
        ++g_refCount;
        manager_ = g_manager;
    }
    ~CERPResManagerRef() {
        // The reference goes back through Release, which deletes the manager when this was the
        // last one.
        if (manager_)
            CERPResManager::Release();
    }
    CERPResManagerRef(const CERPResManagerRef &) = delete;
    CERPResManagerRef &operator=(const CERPResManagerRef &) = delete;

    CERPResManager *get() const { return manager_; }

  private:
    CERPResManager *manager_ = nullptr;
};

// ---- ResourceSource ----

ResourceSource::ResourceSource() = default;
ResourceSource::~ResourceSource() = default;

bool ResourceSource::initFromLibrary(const SAnsiString &folder, const SAnsiString &name) {
    // The library path is folder + name + ".dll", mapped by qk::resourceFilePath.
    std::string library = std::string(folder.c_str()) + name.c_str() + ".dll";
    m_file = qk::ResourceFile::load(qk::resourceFilePath(library));
    if (!m_file)
        return false;
    // The table lives inside m_file, which this source keeps alive.
    m_table = m_file.get();
    m_owned = true;
    m_initialised = true;
    return true;
}

bool ResourceSource::initFromModule(const qk::ResourceTable *table) {
    m_file.reset();
    // The table is borrowed, not owned; a null fallback makes every getString fail.
    m_table = table;
    m_owned = false;
    m_initialised = true;
    return true;
}

bool ResourceSource::getString(UINT id, SAnsiString &text) const {
    if (!m_table)
        return false;
    char buffer[kStringBufferSize];
    int n = qk::loadStringA(*m_table, id, buffer, kStringBufferSize);
    // A result of 0 or less means the id is missing or its text is empty.
    if (n <= 0)
        return false;
    text = SAnsiString(buffer, buffer + n);
    return true;
}

bool ResourceSource::getVersionValue(const char *valueName, SAnsiString &text) const {
    // Only "ResourceVersion" is answered, and a version of 0 counts as none.
    if (!m_table || !valueName || std::string(valueName) != kVersionValue || m_table->version() == 0)
        return false;
    uint32_t v = m_table->version();
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    text = SAnsiString(buffer);
    return true;
}

// ---- CERPResManager: the process-wide instance ----

bool CERPResManager::Init(const char *folder, const char *baseName, const qk::ResourceTable *fallback) {
    SSpinLockGuard guard(g_lock);
    // Only the first Init creates the manager; later calls just add a reference, and their folder,
    // base name and fallback are ignored.
    if (g_refCount < 1) {
        if (g_manager) {
            report("m_pGlobalManager == NULL", "Reference count is zero, yet resource manager exists!");
        } else {
            try {
                g_manager = new CERPResManager(folder, baseName, fallback);
            } catch (const std::bad_alloc &) {
                // The constructor catches its own bad_alloc, so only allocating the object can
                // fail here.
                g_manager = nullptr;
            }
        }
    }
    if (!g_manager)
        return false;
    ++g_refCount;
    return true;
}

bool CERPResManager::Release() {
    CERPResManager *doomed = nullptr;
    {
        SSpinLockGuard guard(g_lock);
        // A Release without a matching Init leaves the count at zero and still returns true.
        if (g_refCount < 1)
            return true;
        if (--g_refCount == 0) {
            if (!g_manager)
                report("m_pGlobalManager",
                       "Reference count is zero, trying to delete resource manager, yet it does not exist!");
            doomed = g_manager;
            g_manager = nullptr;
        }
    }
    delete doomed; // nobody can reach it any more
    return true;
}

const qk::ResourceTable *CERPResManager::GetInstance() {
    CERPResManagerRef ref;
    const qk::ResourceTable *table = nullptr;
    // The table stays usable after ref is gone only while Init's reference keeps the manager
    // alive.
    if (ref.get() && ref.get()->m_mainSource)
        table = ref.get()->m_mainSource->getTable();
    if (!table)
        report("false", "Resource Manager is not initialized.");
    return table;
}

SAnsiString CERPResManager::LoadString(UINT id) {
    CERPResManagerRef ref;
    return ref.get() ? ref.get()->loadString(id) : SAnsiString();
}

// With set false the calling thread's record is read; with set true record is stored for that
// thread and returned.
CERPThreadLocale *CERPResManager::ThreadLocale(bool set, CERPThreadLocale *record) {
    CERPResManagerRef ref;
    return ref.get() ? ref.get()->threadLocale(set, record) : nullptr;
}

// ---- CERPResManager: one manager ----

CERPResManager::CERPResManager(const char *folder, const char *baseName, const qk::ResourceTable *fallback) {
    InitializeCriticalSection(&m_cacheLock);
    InitializeCriticalSection(&m_slotLock);
    try {
        // The key carries the process id, so a slot number inherited from another process lies
        // under another key.
        m_threadKey = SAnsiString("JTCTLSK_");
        m_threadKey << static_cast<unsigned long>(::getpid());
        m_moduleFolder = moduleFolder();
        setUpThreadSlot();

        SAnsiString base(baseName);
        base.append("_res");
        m_mainSource = locate(SAnsiString(folder), base, SSystem::userLanguage(), nullptr, false);
        if (!m_mainSource) {
            SAnsiString message("Could not locate resource DLL: ");
            message.append(base);
            report("false", message.c_str());
            // With no library found, strings come from the fallback table given to Init.
            auto own = std::make_shared<ResourceSource>();
            own->initFromModule(fallback);
            m_mainSource = own;
        }
    } catch (const std::bad_alloc &) {
        // bad_alloc leaves a manager without a main source; GetInstance then reports it as not
        // initialized.
        m_mainSource.reset(); // a manager without a main source
    }
}

CERPResManager::~CERPResManager() {
    {
        CLockGuard lock(m_cacheLock);
        m_mainSource.reset();
        m_cache.RemoveAll();
    }
    // A published slot stays allocated for the life of the process: other
    // copies of the manager may have read its number and still use it.
    if (m_slotOwned && !m_slotPublished)
        TlsFree(m_threadSlot);
    DeleteCriticalSection(&m_slotLock);
    DeleteCriticalSection(&m_cacheLock);
}

// Runs inside Init, under the process-wide lock: the environment is read and
// changed there, never later from a thread that asks for a string.
void CERPResManager::setUpThreadSlot() {
    // A lock-free check first, then a recheck under m_slotLock, so the slot is set up once; the
    // final InterlockedExchange marks it ready.
    if (InterlockedCompareExchange(&m_slotReady, 0, 0))
        return;
    CLockGuard lock(m_slotLock);
    if (m_slotReady)
        return;
    SAnsiString published = SSystem::getEnv(m_threadKey.c_str());
    // A slot published by another copy of the manager is reused, so all copies share one
    // per-thread record; it is not owned and never freed here.
    if (!published.isEmpty()) {
        DWORD slot = TLS_OUT_OF_INDEXES;
        if (parseSlot(published, slot))
            m_threadSlot = slot;
        else
            report("SStringConv::FromString( sKey, m_threadKey )",
                   "The thread slot number in the environment is not a slot of this process; refused.");
    } else {
        DWORD slot = TlsAlloc();
        if (slot == TLS_OUT_OF_INDEXES) {
            report("false", "Could not initialize TLS Slot for thread-specific locale");
        } else {
            m_threadSlot = slot;
            m_slotOwned = true;
            SAnsiString assignment(m_threadKey);
            assignment << "=" << static_cast<unsigned long>(slot);
            // m_slotPublished records whether the environment was set; the destructor frees only
            // an owned slot that was never published.
            m_slotPublished = SSystem::setEnv(assignment.c_str());
        }
    }
    InterlockedExchange(&m_slotReady, 1);
}

CERPThreadLocale *CERPResManager::threadLocale(bool set, CERPThreadLocale *record) {
    // Without a slot no thread has a locale record, and a store fails quietly.
    if (m_threadSlot == TLS_OUT_OF_INDEXES)
        return nullptr;
    if (!set)
        return static_cast<CERPThreadLocale *>(TlsGetValue(m_threadSlot));
    if (!TlsSetValue(m_threadSlot, record)) {
        report("TlsSetValue(m_threadKey, (void *)pNewHandle)", nullptr);
        return nullptr;
    }
    return record;
}

SAnsiString CERPResManager::resolveFolder(const SAnsiString &folder) const {
    // An empty folder means the module's folder; a relative one is taken under it. With module
    // folder "/opt/app/", "res" gives "/opt/app/res/". The result ends with a separator.
    std::string f = qk::toPosixPath(folder.c_str());
    if (f.empty())
        f = m_moduleFolder.c_str();
    else if (f[0] != '/')
        f = std::string(m_moduleFolder.c_str()) + f; // never the current directory
    if (f.empty() || f[0] != '/')
        return SAnsiString(); // the module's folder is unknown: nothing to search
    return SAnsiString(qk::withTrailingSeparator(f).c_str());
}

CERPResManager::SourcePtr CERPResManager::load(const SAnsiString &folder, const SAnsiString &name) const {
    // An empty folder or a name rejected by qk::isPlainName loads nothing.
    if (folder.isEmpty() || !qk::isPlainName(name.c_str()))
        return nullptr;
    auto source = std::make_shared<ResourceSource>();
    if (!source->initFromLibrary(folder, name))
        return nullptr;
    return source;
}

// The neutral "<base>_xx" is tried first, then "<base>_<suffix>", falling back to "<base>_en". A
// cache entry holding null records a library already tried and not found.
CERPResManager::SourcePtr CERPResManager::locate(const SAnsiString &givenFolder, const SAnsiString &base,
                                                 const SAnsiString &language, const char *registrySubKey,
                                                 bool cache) {
    CLockGuard lock(m_cacheLock);

    // The folder is looked up only when a library has to be loaded.
    bool haveFolder = false;
    SAnsiString folder;
    auto loadNamed = [&](const SAnsiString &name) -> SourcePtr {
        // The folder is worked out at most once per call: the given folder, else the "Path" value
        // under the "Shared Tools" registry key and subkey.
        if (!haveFolder) {
            SAnsiString f = givenFolder;
            if (f.isEmpty() && registrySubKey) {
                CompanyRegistry tools("Shared Tools");
                if (*registrySubKey)
                    tools.appendSubKey(registrySubKey);
                f = tools.readWithFallback("Path");
            }
            folder = resolveFolder(f);
            haveFolder = true;
        }
        return load(folder, name);
    };

    // A language-neutral library serves every language.
    SAnsiString neutral = base + "_xx";
    SourcePtr *cached = cache ? m_cache.Find(neutral) : nullptr;
    if (cached && *cached)
        return *cached;
    // A null neutral entry in the cache skips loading it again; without caching, the neutral
    // library is tried on every call.
    if (!cached) {
        if (SourcePtr source = loadNamed(neutral)) {
            if (cache)
                m_cache.SetAt(neutral, source);
            return source;
        }
        if (cache)
            m_cache.SetAt(neutral, nullptr);
    }

    SAnsiString suffix = suffixOf(language);
    SAnsiString languageName = base + "_" + suffix;
    if (cache) {
        // A cached language entry is final, even when it is null.
        if (SourcePtr *entry = m_cache.Find(languageName))
            return *entry;
    }

    SourcePtr english;
    if (suffix != "en") {
        SAnsiString englishName = base + "_en";
        // The English library comes from the cache entry under its own name when there is one,
        // else it is loaded.
        if (SourcePtr *entry = m_cache.Find(englishName))
            english = *entry;
        else
            english = loadNamed(englishName);
    }

    SourcePtr translated = loadNamed(languageName);
    if (translated && english) {
        // A translation older than the English text is not used.
        SAnsiString translatedVersion, englishVersion;
        if (translated->getVersionValue(kVersionValue, translatedVersion) &&
            english->getVersionValue(kVersionValue, englishVersion) &&
            SVersion::compare(englishVersion, translatedVersion) > 0)
            translated.reset();
    }
    // The result may be null, and a null result is cached too.
    SourcePtr result = translated ? translated : english;
    if (cache)
        m_cache.SetAt(languageName, result);
    return result;
}

SAnsiString CERPResManager::loadString(UINT id) {
    SAnsiString text;
    // Strings come first from the thread's own language, then the user's language, then the main
    // source; an id missing everywhere gives an empty string.
    if (CERPThreadLocale *record = threadLocale(false, nullptr)) {
        SourcePtr strings = locate(SAnsiString(), kStringsBase, SSystem::languageCode(record->languageId),
                                   kStringsSubKey, true);
        if (strings && strings->getString(id, text))
            return text;
    }
    SourcePtr strings = locate(SAnsiString(), kStringsBase, SSystem::userLanguage(), kStringsSubKey, true);
    if (strings && strings->getString(id, text))
        return text;
    if (m_mainSource && m_mainSource->isInitialised() && m_mainSource->getString(id, text))
        return text;
    return SAnsiString();
}
