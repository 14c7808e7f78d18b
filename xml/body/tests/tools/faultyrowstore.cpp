// faultyrowstore: the row store's 22 entry points, each passed on to the
// real library (the path in QK_REAL_ROWSTORE), except that the n-th record
// call after faultArm(n) (a begin, a put of any type or a commit) is refused
// without reaching it, as a value the row store cannot take. For the test
// that fails every such call of an extraction in turn (faultextract).
#include "xmapi.h"

#include <cstdlib>
#include <dlfcn.h>
#include <mutex>

namespace {

std::mutex lock;
long failAt = 0, seen = 0;
bool fired = false;

void *real() {
    static void *handle = [] {
        const char *path = std::getenv("QK_REAL_ROWSTORE");
        return path != nullptr ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    }();
    return handle;
}

template <class Fn> Fn entry(const char *name) {
    void *handle = real();
    return handle != nullptr ? reinterpret_cast<Fn>(dlsym(handle, name)) : nullptr;
}

// Whether this record call is the one to refuse.
bool refuseNow() {
    std::lock_guard<std::mutex> hold(lock);
    if (failAt <= 0 || ++seen != failAt)
        return false;
    fired = true;
    return true;
}

} // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

// Arms the n-th record call from now (0: none); faultFired tells whether it came.
EXPORT void faultArm(long n) {
    std::lock_guard<std::mutex> hold(lock);
    failAt = n;
    seen = 0;
    fired = false;
}

EXPORT int faultFired() {
    std::lock_guard<std::mutex> hold(lock);
    return fired ? 1 : 0;
}

#define PASS(name, params, args)                                                                             \
    XMAPI XMStatus name params {                                                                             \
        static auto fn = entry<PFN_##name>(#name);                                                           \
        return fn != nullptr ? fn args : static_cast<XMStatus>(XM_INVALID_HANDLE);                           \
    }
#define POINT(name, params, args)                                                                            \
    XMAPI XMStatus name params {                                                                             \
        static auto fn = entry<PFN_##name>(#name);                                                           \
        if (refuseNow())                                                                                     \
            return XM_NO_MEMORY;                                                                             \
        return fn != nullptr ? fn args : static_cast<XMStatus>(XM_INVALID_HANDLE);                           \
    }

PASS(XMGetErrorString, (XMHANDLE h, XMStatus code, char *buffer, int32_t size), (h, code, buffer, size))
PASS(XMInitDatabase, (XMHANDLE * h, uint16_t type, int32_t codePage, int32_t option),
     (h, type, codePage, option))
PASS(XMCleanupDatabase, (XMHANDLE h), (h))
PASS(XMCreateDatabase, (XMHANDLE h, const char *path, const char *user, const char *password),
     (h, path, user, password))
PASS(XMIsDatabaseOpen, (XMHANDLE h, int32_t *open), (h, open))
PASS(XMOpenDatabase,
     (XMHANDLE h, const char *path, const char *source, const char *connect, const char *user,
      const char *password),
     (h, path, source, connect, user, password))
PASS(XMCloseDatabase, (XMHANDLE h), (h))
PASS(XMIsTableExist, (XMHANDLE h, const char *table, int32_t *exists), (h, table, exists))
PASS(XMDeleteTable, (XMHANDLE h, const char *table), (h, table))
PASS(XMCreateTable,
     (XMHANDLE h, const char *table, const char *key, char type, int32_t width, int32_t decimals),
     (h, table, key, type, width, decimals))
PASS(XMOpenTable, (XMHANDLE h, const char *table), (h, table))
PASS(XMCloseActiveTable, (XMHANDLE h), (h))
PASS(XMCreateField, (XMHANDLE h, const char *field, char type, int32_t width, int32_t decimals),
     (h, field, type, width, decimals))
PASS(XMSeekRecord, (XMHANDLE h, int32_t a, int32_t b), (h, a, b))
POINT(XMBeginNewRecord, (XMHANDLE h), (h))
POINT(XMCommitRecord, (XMHANDLE h), (h))
POINT(XMPutStringField, (XMHANDLE h, const char *field, const char *text), (h, field, text))
POINT(XMPutNumericField, (XMHANDLE h, const char *field, double value), (h, field, value))
POINT(XMPutDateTimeField,
      (XMHANDLE h, const char *field, int32_t y, int32_t mo, int32_t d, int32_t hh, int32_t mi, int32_t s),
      (h, field, y, mo, d, hh, mi, s))
POINT(XMPutBooleanField, (XMHANDLE h, const char *field, int32_t flag), (h, field, flag))
POINT(XMPutNullField, (XMHANDLE h, const char *field), (h, field))
POINT(XMPutMemoField, (XMHANDLE h, const char *field, const char *text), (h, field, text))
