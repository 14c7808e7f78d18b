/*
 * Keeps one process-wide current cursor in an atomic value. LoadCursorA hands out only the listed
 * system ids, each as a handle equal to its id. SetCursor swaps in any handle and returns the one
 * it replaced.
 */
#include "qkwin/cursor.h"

#include "qkwin/error.h"

#include <atomic>

namespace {

constexpr ULONG_PTR kSystemCursors[] = {32512, 32513, 32514, 32515, 32650};
constexpr DWORD kResourceNameNotFound = 1814;

// A system cursor's handle is its id; constant-initialised to the arrow.
std::atomic<ULONG_PTR> current{32512};

} // namespace

extern "C" {

HCURSOR LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName) {
    auto id = reinterpret_cast<ULONG_PTR>(lpCursorName);
    // A non-null module, or an id that is not in the list, fails with the resource-name error.
    if (!hInstance)
        for (ULONG_PTR known : kSystemCursors)
            if (id == known)
                return reinterpret_cast<HCURSOR>(id);
    SetLastError(kResourceNameNotFound);
    return nullptr;
}

HCURSOR SetCursor(HCURSOR hCursor) {
    return reinterpret_cast<HCURSOR>(current.exchange(reinterpret_cast<ULONG_PTR>(hCursor)));
}

HCURSOR GetCursor(void) { return reinterpret_cast<HCURSOR>(current.load()); }
}
