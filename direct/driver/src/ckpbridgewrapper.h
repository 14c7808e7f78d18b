// The binding of the bridge library qkdirectproxy, loaded by name: all 29
// entries the driver uses resolve, or none is kept. Every other class reaches
// the bridge through the forwarding operations of the one instance
// (getBridge). A status entry that is not bound answers 202, KBInitFramework
// 205; a release entry that is not bound does nothing.
#pragma once

#include "csharedlibrary.h"
#include "kbapi.h"
#include "sstring.h"

// The entries in the order they are resolved. KBKillFramework must resolve
// although the driver never calls it.
#define KP_BRIDGE_ENTRIES(X)                                                                                 \
    X(KBInitFramework)                                                                                       \
    X(KBFreeFramework)                                                                                       \
    X(KBKillFramework)                                                                                       \
    X(KBGetError)                                                                                            \
    X(KBCreateBridgeObject)                                                                                  \
    X(KBDestroyBridgeObject)                                                                                 \
    X(KBLogonKelm)                                                                                           \
    X(KBLogoffKelm)                                                                                          \
    X(KBGetUserProfile)                                                                                      \
    X(KBGetUserLangDesc)                                                                                     \
    X(KBCheckCompNumAndGetDesc)                                                                              \
    X(KBFreeCompDesc)                                                                                        \
    X(KBFetchTableList)                                                                                      \
    X(KBFreeTableList)                                                                                       \
    X(KBGetTableDescription)                                                                                 \
    X(KBFreeTableDescription)                                                                                \
    X(KBCheckTablePermissionBySession)                                                                       \
    X(KBFetchTableInfo)                                                                                      \
    X(KBFreeTableInfo)                                                                                       \
    X(KBBeginQuery)                                                                                          \
    X(KBEndQuery)                                                                                            \
    X(KBFetchQuery)                                                                                          \
    X(KBGetFieldValues)                                                                                      \
    X(KBFreeFieldValues)                                                                                     \
    X(KBGetMemoText)                                                                                         \
    X(KBFreeMemoText)                                                                                        \
    X(KBGetTableLinkPathInfo)                                                                                \
    X(KBFreeTableLinkPathInfo)                                                                               \
    X(KBDateTimeLocalToUTC)

// Owns one CSharedLibrary and one function pointer per listed entry. Copying is deleted, so the
// library and its pointers always belong to a single object.
class CKPBridgeWrapper {
  public:
    // Sets the library path to the bare file name and loads nothing.
    CKPBridgeWrapper();
    // Unloads the library and clears every pointer.
    virtual ~CKPBridgeWrapper();
    CKPBridgeWrapper(const CKPBridgeWrapper &) = delete;
    CKPBridgeWrapper &operator=(const CKPBridgeWrapper &) = delete;

    // The library's file name in directory (a separator added unless it is
    // empty or ends with one).
    void setLibraryPath(const SAnsiString &directory);
    // Returns the path built by the last setLibraryPath call, including the file name.
    const SAnsiString &getLibraryPath() const { return m_libraryPath; }
    // True only after a load in which every entry resolved; unload sets it back to false.
    bool isLoaded() const { return m_loaded; }

    // Binds every entry, or none (the failure is logged).
    void load();
    // After this, the next KBInitFramework loads the library again from the current path.
    void unload();

    // Loads on demand when not loaded. Each status operation after it forwards to the bound entry,
    // or answers the unbound status when the load failed.
    uint32_t KBInitFramework();
    // This and each other Free or Destroy operation does nothing while its entry is unbound.
    void KBFreeFramework();
    uint32_t KBGetError(KbHandle handle, KnErrorRecord *record);
    uint32_t KBCreateBridgeObject(KbHandle *handle);
    void KBDestroyBridgeObject(KbHandle *handle);
    uint32_t KBLogonKelm(KbHandle handle, const KnLogonRecord *logon);
    uint32_t KBLogoffKelm(KbHandle handle);
    uint32_t KBGetUserProfile(KbHandle handle, KnUserRecord *record);
    uint32_t KBGetUserLangDesc(KbHandle handle, const char **description);
    uint32_t KBCheckCompNumAndGetDesc(KbHandle handle, int32_t company, char **description);
    void KBFreeCompDesc(char **text);
    // Every argument, including the pattern array and the withDescriptions byte, goes to the
    // bridge entry unchanged.
    uint32_t KBFetchTableList(KbHandle handle, char ***names, char ***descriptions, uint32_t *count,
                              int32_t company, const char *const *patterns, uint32_t patternCount,
                              uint8_t withDescriptions);
    void KBFreeTableList(char ***names, char ***descriptions, uint32_t count);
    uint32_t KBGetTableDescription(KbHandle handle, const char *table, char **description);
    void KBFreeTableDescription(char *description);
    uint32_t KBCheckTablePermissionBySession(KbHandle handle, const char *table, int32_t company,
                                             uint8_t *verdict);
    uint32_t KBFetchTableInfo(KbHandle handle, const char *table, KbTableInfo **info, uint8_t expand,
                              uint8_t labels);
    void KBFreeTableInfo(KbTableInfo **info);
    uint32_t KBBeginQuery(KbHandle handle, uint32_t *transaction, const KnQueryRecord *query,
                          int32_t company);
    uint32_t KBEndQuery(KbHandle handle, uint32_t transaction);
    uint32_t KBFetchQuery(KbHandle handle, uint32_t transaction);
    // trimMode and the out arrays pass straight through; the arrays are released with
    // KBFreeFieldValues when its entry is bound.
    uint32_t KBGetFieldValues(KbHandle handle, uint32_t transaction, uint32_t *count, void ***buffers,
                              uint32_t **sizes, uint32_t trimMode);
    void KBFreeFieldValues(uint32_t count, void ***buffers, uint32_t **sizes);
    uint32_t KBGetMemoText(KbHandle handle, int32_t company, uint32_t textNumber, uint32_t trimMode,
                           char **text);
    void KBFreeMemoText(char **text);
    uint32_t KBGetTableLinkPathInfo(KbHandle handle, const char *fromTable, const char *toTable,
                                    KbLinkPathInfo **info);
    void KBFreeTableLinkPathInfo(KbLinkPathInfo **info);
    uint32_t KBDateTimeLocalToUTC(KbHandle handle, uint32_t year, uint32_t month, uint32_t day, uint32_t hour,
                                  uint32_t minute, uint32_t second, int32_t *value);

  private:
    // Set only by load, after every entry resolved.
    bool m_loaded = false;
    // Directory plus file name, as built by setLibraryPath; load reads it on every attempt.
    SAnsiString m_libraryPath;
    // The loaded library; its Unload is called by unload and by the destructor.
    CSharedLibrary m_library;
// Each pointer takes the type of the kbapi declaration with the same name and starts null, so an
// entry is callable only after a full load.
#define KP_BRIDGE_POINTER(name) decltype(&::name) m_##name = nullptr;
    KP_BRIDGE_ENTRIES(KP_BRIDGE_POINTER)
#undef KP_BRIDGE_POINTER
};

// The process-wide binding.
CKPBridgeWrapper &getBridge();
