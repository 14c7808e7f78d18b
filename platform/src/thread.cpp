// Thread-local slots, critical sections and thread ids on pthreads.
#include "qkwin/thread.h"

#include "qkwin/error.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace {

// Each slot has a generation: odd while allocated, even while free. A thread's
// value counts only when it was set under the slot's current generation, so a
// slot freed and allocated again reads NULL in every thread.
struct SlotTable {
    std::mutex mutex;
    std::atomic<uint32_t> generation[QK_TLS_SLOTS] = {};
};

SlotTable &slotTable() {
    static SlotTable *t = new SlotTable; // never destroyed: threads may outlive static destructors
    return *t;
}

struct ThreadSlots {
    void *value[QK_TLS_SLOTS];
    uint32_t generation[QK_TLS_SLOTS];
};

thread_local ThreadSlots *t_slots = nullptr;

pthread_key_t slotsKey() {
    static pthread_key_t key;
    static std::once_flag once;
    std::call_once(once, [] {
        ::pthread_key_create(&key, [](void *p) {
            t_slots = nullptr;
            std::free(p);
        });
    });
    return key;
}

// The slot's current generation when it is allocated, else 0 (last error set).
uint32_t allocatedGeneration(DWORD index) {
    if (index < QK_TLS_SLOTS) {
        uint32_t g = slotTable().generation[index].load(std::memory_order_acquire);
        if (g & 1)
            return g;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

} // namespace

extern "C" {

DWORD TlsAlloc(void) {
    SlotTable &t = slotTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (DWORD i = 0; i < QK_TLS_SLOTS; ++i) {
        uint32_t g = t.generation[i].load(std::memory_order_relaxed);
        if (!(g & 1)) {
            t.generation[i].store(g + 1, std::memory_order_release);
            return i;
        }
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return TLS_OUT_OF_INDEXES;
}

BOOL TlsFree(DWORD dwTlsIndex) {
    SlotTable &t = slotTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!allocatedGeneration(dwTlsIndex))
        return FALSE;
    t.generation[dwTlsIndex].fetch_add(1, std::memory_order_release);
    return TRUE;
}

LPVOID TlsGetValue(DWORD dwTlsIndex) {
    uint32_t g = allocatedGeneration(dwTlsIndex);
    if (!g)
        return nullptr;
    SetLastError(ERROR_SUCCESS);
    ThreadSlots *s = t_slots;
    return (s && s->generation[dwTlsIndex] == g) ? s->value[dwTlsIndex] : nullptr;
}

BOOL TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue) {
    uint32_t g = allocatedGeneration(dwTlsIndex);
    if (!g)
        return FALSE;
    if (!t_slots) {
        auto *s = static_cast<ThreadSlots *>(std::calloc(1, sizeof(ThreadSlots)));
        if (!s) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        ::pthread_setspecific(slotsKey(), s); // freed when the thread ends
        t_slots = s;
    }
    t_slots->value[dwTlsIndex] = lpTlsValue;
    t_slots->generation[dwTlsIndex] = g;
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
