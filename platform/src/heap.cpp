/*
 * Maps the Windows process-heap calls onto malloc, calloc and free. The only heap handle is the
 * address of a private byte, and each call checks for it and fails with ERROR_INVALID_HANDLE
 * otherwise. mallocCopy duplicates a C string into malloc memory.
 */
#include "qkwin/heap.h"

#include <cstdlib>
#include <cstring>

namespace {

// The heap handle: an address of our own, never a handle of the handle table.
char g_processHeap;

bool isProcessHeap(HANDLE h) {
    if (h == static_cast<HANDLE>(&g_processHeap))
        return true;
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

} // namespace

extern "C" {

HANDLE GetProcessHeap(void) { return static_cast<HANDLE>(&g_processHeap); }

LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
    if (!isProcessHeap(hHeap))
        return nullptr;
    // A request for zero bytes becomes 1, so that a success returns a distinct pointer rather than
    // whatever malloc(0) gives.
    size_t n = dwBytes ? dwBytes : 1;
    // Only HEAP_ZERO_MEMORY is acted on; any other flag bits are ignored.
    void *p = (dwFlags & HEAP_ZERO_MEMORY) ? std::calloc(1, n) : std::malloc(n);
    if (!p)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

BOOL HeapFree(HANDLE hHeap, DWORD, LPVOID lpMem) {
    if (!isProcessHeap(hHeap))
        return FALSE;
    // free of a null pointer does nothing, so freeing NULL succeeds.
    std::free(lpMem);
    return TRUE;
}

} // extern "C"

char *qk::mallocCopy(const char *text) {
    if (text == nullptr)
        return nullptr;
    // The +1 copies the terminating NUL as well.
    size_t n = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(std::malloc(n));
    if (copy != nullptr)
        std::memcpy(copy, text, n);
    return copy;
}
