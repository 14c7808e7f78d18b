// The KN entry points of qkdirectlink. Each checks its arguments, calls the
// connector and turns the outcome into a DirectStatus; no exception leaves.
// The three process-wide objects are made on first use and never destroyed:
// the host logs off explicitly before it lets the library go, and a session
// still open when the process ends leaves no private environment behind.
#include "knapi.h"

#include "cknconnector.h"
#include "cknframework.h"
#include "cknsettings.h"
#include "knlinks.h"

#include "qkwin/guarded.h"

#include <cstdlib>
#include <mutex>
#include <unistd.h>

#ifndef KN_VERSION_CODE
#error "KN_VERSION_CODE names the build"
#endif

namespace {

const KnBuild kBuild = {KN_VERSION_CODE, KN_PRODUCT_NAME, KN_PORTING_SET, KN_GENERATION};

struct Objects {
    CKnSettings settings;
    CKnFramework framework;
    CKnConnector connector{settings, kBuild};
};

Objects *g_objects = nullptr;
pid_t g_owner = 0;

Objects &objects() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_objects = new Objects();
        CKnConnector::setTraceHook(&TestFcn);
    });
    return *g_objects;
}

CKnConnector &connector() { return objects().connector; }

// The private environment holds the user's scrambled password. The library
// is never unmapped, so a session that was neither logged off nor ended by
// the host's unload ends with the process: only the folder is removed then,
// as the ERP runtime may already be torn down.
void removeLeftEnvironment() {
    if (g_objects && getpid() == g_owner)
        g_objects->connector.removePrivateEnvironment();
}

void removeEnvironmentAtExit() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_owner = getpid();
        std::atexit(removeLeftEnvironment);
    });
}

// Anything an entry point's work throws becomes 203, kept as the last error.
const qk::Thrown<uint32_t> kThrown{DS_NO_MEMORY, DS_NO_MEMORY,
                                   [](uint32_t status) { return connector().error().set(status); }};

} // namespace

KNAPI uint32_t KNInitFramework(void) {
    qk::guarded([] {
        Objects &o = objects();
        o.framework.init(o.settings);
    });
    return DS_OK;
}

KNAPI void KNFreeFramework(void) {
    qk::guarded([] { objects().framework.free(); });
}

KNAPI void KNKillFramework(void) {
    qk::guarded([] { objects().framework.kill(); });
}

KNAPI KnErrorRecord *KNGetError(KnErrorRecord *record) {
    if (record)
        qk::guarded([&] { connector().error().fill(*record); });
    return record;
}

KNAPI KnUserRecord *KNGetUserProfile(KnUserRecord *record) {
    if (record)
        qk::guarded([&] { connector().getUserProfile(*record); });
    return record;
}

KNAPI uint32_t KNLogonKelm(const KnLogonRecord *logon) {
    return qk::guarded(kThrown, [&] {
        if (!logon)
            return connector().error().set(DS_VERSION);
        removeEnvironmentAtExit();
        return connector().logon(*logon);
    });
}

KNAPI void KNLogoffKelm(void) {
    qk::guarded([] { connector().logoff(); });
}

KNAPI uint32_t KNBeginQuery(uint32_t *handle, const KnQueryRecord *query, int32_t company) {
    uint32_t ignored = 0;
    uint32_t &out = handle ? *handle : ignored;
    out = 0;
    return qk::guarded(kThrown, [&] {
        KnQueryRecord empty = {};
        return connector().beginQuery(out, query ? *query : empty, company);
    });
}

KNAPI void KNEndQuery(uint32_t *handle) {
    if (!handle)
        return;
    if (!qk::guarded([&] { connector().endQuery(*handle); }))
        *handle = 0;
}

KNAPI uint32_t KNFetchQuery(uint32_t handle) {
    return qk::guarded(kThrown, [&] { return connector().fetchQuery(handle); });
}

namespace {

// Writes a built value to the caller's outputs: the type always, buffer and
// size only for a type that carries data.
void handOut(CKnValue &value, uint16_t *type, uint32_t *size, void **data) {
    void *buffer = nullptr;
    uint16_t t = 0;
    uint32_t n = 0;
    value.detach(buffer, t, n);
    if (type)
        *type = t;
    if (t == KN_VALUE_NONE || t == KN_VALUE_UNSUPPORTED || t == KN_VALUE_EMPTY_DATE ||
        t == KN_VALUE_NO_MEMORY || !data) {
        free(buffer);
        return;
    }
    *data = buffer;
    if (size)
        *size = n;
}

void clearOutputs(uint16_t *type, uint32_t *size, void **data) {
    if (type)
        *type = 0;
    if (size)
        *size = 0;
    if (data)
        *data = nullptr;
}

} // namespace

KNAPI uint32_t KNGetFieldValue(uint32_t handle, const char *field, uint32_t element, uint16_t trimMode,
                               uint16_t *type, uint32_t *size, void **data) {
    clearOutputs(type, size, data);
    return qk::guarded(kThrown, [&] {
        CKnValue value;
        uint32_t status = connector().getFieldValue(handle, field, element, trimMode, value);
        if (status == DS_OK)
            handOut(value, type, size, data);
        return status;
    });
}

KNAPI void KNFreeFieldValue(void **data) {
    if (!data)
        return;
    free(*data);
    *data = nullptr;
}

KNAPI uint32_t KNGetMemoText(int32_t company, uint32_t textNumber, uint16_t trimMode, uint16_t *type,
                             uint32_t *size, void **data) {
    clearOutputs(type, size, data);
    return qk::guarded(kThrown, [&] {
        CKnValue value;
        uint32_t status = connector().getMemoText(company, textNumber, trimMode, value);
        if (status == DS_OK)
            handOut(value, type, size, data);
        return status;
    });
}

KNAPI uint32_t KNGetTableLinkInfo(const char *firstTable, const char *secondTable, KnLinkInfo **info) {
    KnLinkInfo *ignored = nullptr;
    KnLinkInfo *&out = info ? *info : ignored;
    out = nullptr;
    uint32_t status =
        qk::guarded(kThrown, [&] { return connector().getTableLinkInfo(firstTable, secondTable, out); });
    if (!info)
        KNFreeTableLinkInfo(&ignored);
    return status;
}

KNAPI void KNFreeTableLinkInfo(KnLinkInfo **info) {
    if (!info)
        return;
    FreeLinkInfo(*info);
    *info = nullptr;
}

KNAPI uint32_t KNDateTimeLocalToUTC(uint16_t year, uint16_t month, uint16_t day, uint16_t hour,
                                    uint16_t minute, uint16_t second, uint32_t *utc) {
    return qk::guarded(kThrown, [&] {
        if (!utc)
            return connector().error().set(DS_NOT_POSSIBLE);
        return connector().dateTimeLocalToUTC(year, month, day, hour, minute, second, *utc);
    });
}

KNAPI const char *KNGetVersionCode(void) { return kBuild.versionCode; }
KNAPI const char *KNGetProductName(void) { return kBuild.productName; }
KNAPI const char *KNGetPortingSet(void) { return kBuild.portingSet; }
KNAPI uint32_t KNGetKelmVersion(void) { return kBuild.generation; }

KNAPI void TestFcn(const char *, ...) {}
