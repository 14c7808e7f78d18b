// Thread-local slots, critical sections and thread ids on pthreads.
#include "qkwin/thread.h"

#include "qkwin/error.h"

#include <unistd.h>

namespace {

// Slots are the C library's thread keys, so a slot number means the same in
// every copy of this layer within the process (deliverables share slots
// through the environment). A key that is not allocated refuses a value.
bool slotAllocated(DWORD index) {
    if (index >= QK_TLS_SLOTS)
        return false;
    auto key = static_cast<pthread_key_t>(index);
    return ::pthread_setspecific(key, ::pthread_getspecific(key)) == 0;
}

} // namespace

extern "C" {

DWORD TlsAlloc(void) {
    pthread_key_t key;
    if (::pthread_key_create(&key, nullptr) != 0) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return TLS_OUT_OF_INDEXES;
    }
    return static_cast<DWORD>(key);
}

BOOL TlsFree(DWORD dwTlsIndex) {
    if (!slotAllocated(dwTlsIndex) || ::pthread_key_delete(static_cast<pthread_key_t>(dwTlsIndex)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

LPVOID TlsGetValue(DWORD dwTlsIndex) {
    if (!slotAllocated(dwTlsIndex)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return ::pthread_getspecific(static_cast<pthread_key_t>(dwTlsIndex));
}

BOOL TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue) {
    if (dwTlsIndex >= QK_TLS_SLOTS ||
        ::pthread_setspecific(static_cast<pthread_key_t>(dwTlsIndex), lpTlsValue) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
    pthread_mutexattr_t attr;
    ::pthread_mutexattr_init(&attr);
    ::pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    ::pthread_mutex_init(&cs->mutex, &attr);
    ::pthread_mutexattr_destroy(&attr);
    cs->SpinCount = 0;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD dwSpinCount) {
    InitializeCriticalSection(cs);
    cs->SpinCount = dwSpinCount;
    return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) { ::pthread_mutex_lock(&cs->mutex); }

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) { return ::pthread_mutex_trylock(&cs->mutex) == 0; }

void LeaveCriticalSection(LPCRITICAL_SECTION cs) { ::pthread_mutex_unlock(&cs->mutex); }

void DeleteCriticalSection(LPCRITICAL_SECTION cs) { ::pthread_mutex_destroy(&cs->mutex); }

DWORD GetCurrentThreadId(void) { return static_cast<DWORD>(::gettid()); }

} // extern "C"
