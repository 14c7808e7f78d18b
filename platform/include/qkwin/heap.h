// The process heap: blocks of the C library's allocator behind the one heap
// handle that GetProcessHeap gives.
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
