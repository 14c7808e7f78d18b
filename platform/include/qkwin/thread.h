// Thread-local slots, critical sections, interlocked operations and thread ids.
#pragma once

#include "qkwin/types.h"

#include <climits>
#include <pthread.h>

#define TLS_OUT_OF_INDEXES ((DWORD)0xFFFFFFFF)
// Slots available to a process: the C library's thread keys, shared by every
// module of the process, so a slot number can be handed from one deliverable
// to another.
#define QK_TLS_SLOTS PTHREAD_KEYS_MAX

// A recursive lock that callers embed. Initialise it before use and delete it
// after; it is never copied or moved while in use.
typedef struct _CRITICAL_SECTION {
    pthread_mutex_t mutex;
    DWORD SpinCount; // kept, not used: waits block at once
} CRITICAL_SECTION, *PCRITICAL_SECTION, *LPCRITICAL_SECTION;

extern "C" {
// A free slot, whose value is NULL in every thread; TLS_OUT_OF_INDEXES with
// ERROR_NO_MORE_ITEMS when all QK_TLS_SLOTS are taken.
DWORD TlsAlloc(void);
BOOL TlsFree(DWORD dwTlsIndex);
// The calling thread's value; the last error is set to 0 on success, so a
// NULL value can be told from a failure (ERROR_INVALID_PARAMETER for an index
// that is not allocated).
LPVOID TlsGetValue(DWORD dwTlsIndex);
BOOL TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue);

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount);
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// The kernel's id of the calling thread.
DWORD GetCurrentThreadId(void);

// Atomic operations with a full barrier. Increment and Decrement return the
// new value; Exchange, CompareExchange and ExchangeAdd the value before.
inline LONG InterlockedIncrement(volatile LONG *Addend) {
    return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(volatile LONG *Addend) {
    return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(volatile LONG *Target, LONG Value) {
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(volatile LONG *Destination, LONG Exchange, LONG Comparand) {
    __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return Comparand;
}
inline LONG InterlockedExchangeAdd(volatile LONG *Addend, LONG Value) {
    return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}
}
