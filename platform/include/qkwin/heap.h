// The process heap: blocks of the C library's allocator behind the one heap
// handle that GetProcessHeap gives; and copies of texts in that allocator's
// memory, for records handed across an entry point.
#pragma once

#include "qkwin/error.h"
#include "qkwin/types.h"

#define HEAP_ZERO_MEMORY 0x00000008

extern "C" {
HANDLE GetProcessHeap(void);
// NULL when the heap is not the process heap or memory runs out (the last
// error is then ERROR_NOT_ENOUGH_MEMORY; ERROR_INVALID_HANDLE for the heap).
LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
// A NULL block succeeds and does nothing.
BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
}

namespace qk {

// A copy of the text (with its NUL) in malloc memory, freed with free. Null
// for a null text and when memory runs out: a caller that wants "" for null
// passes that.
char *mallocCopy(const char *text);

} // namespace qk
