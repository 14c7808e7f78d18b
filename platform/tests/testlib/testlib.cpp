// A small library for the loader tests, built several times with a different
// QK_TESTLIB_VALUE and placed in different folders. It links its own copy of
// the layer, as a deliverable does.
#include "qkwin/error.h"
#include "qkwin/library.h"

#ifndef QK_TESTLIB_VALUE
#define QK_TESTLIB_VALUE 0
#endif

#define QK_TESTLIB_EXPORT extern "C" __attribute__((visibility("default")))

// Which build of the library this is.
QK_TESTLIB_EXPORT int qkTestLibValue() { return QK_TESTLIB_VALUE; }

// The library's own handle, found from an address inside it.
QK_TESTLIB_EXPORT HMODULE qkTestLibSelf() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&qkTestLibSelf), &self))
        return nullptr;
    return self;
}

// The library's own path, through its own handle.
QK_TESTLIB_EXPORT DWORD qkTestLibPath(char *buffer, DWORD size) {
    return GetModuleFileNameA(qkTestLibSelf(), buffer, size);
}

// Loads a library by name from inside this one and returns its
// qkTestLibValue(), or minus the error code when the load fails.
QK_TESTLIB_EXPORT int qkTestLibLoadValue(const char *name) {
    HMODULE h = LoadLibraryA(name);
    if (!h)
        return -static_cast<int>(GetLastError());
    auto value = reinterpret_cast<int (*)()>(GetProcAddress(h, "qkTestLibValue"));
    int result = value ? value() : -static_cast<int>(GetLastError());
    FreeLibrary(h);
    return result;
}
