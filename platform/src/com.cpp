// COM: per-thread initialisation, class creation through the registry, GUID text.
#include "qkwin/com.h"

#include "qkwin/library.h"
#include "qkwin/posixfile.h"
#include "qkwin/registry.h"
#include "qkwin/root.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

// Counts successful CoInitializeEx calls on the current thread only. CoCreateInstance requires it
// to be above zero, and CoUninitialize never takes it below zero.
thread_local int comInitCount = 0;

// Only the exact value "1" triggers the forced failure. Values such as "true" or "01" leave
// initialisation working normally.
bool initFailureAsked() {
    const char *v = std::getenv("QK_COM_INIT_FAIL");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

// Class libraries stay loaded once loaded (their objects may outlive any
// count we could keep), so one load per path is enough.
HMODULE classLibrary(const std::string &path) {
    static std::mutex lock;
    static auto *loaded = new std::map<std::string, HMODULE>;
    std::lock_guard<std::mutex> hold(lock);
    auto found = loaded->find(path);
    if (found != loaded->end())
        return found->second;
    // A failed load is not cached, so a later call for the same path tries LoadLibraryA again.
    HMODULE module = LoadLibraryA(path.c_str());
    if (module != nullptr)
        loaded->emplace(path, module);
    return module;
}

// The library registered for a class, "" when none is.
std::string inprocServer(REFCLSID rclsid) {
    std::string key = "CLSID\\" + qk::com::guidText(rclsid) + "\\InprocServer32";
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
        return {};
    std::string value;
    DWORD type = 0;
    bool found = qk::regReadString(k, "", value, &type);
    RegCloseKey(k);
    if (!found)
        return {};
    // ExpandEnvironmentStringsA returns the length including the terminator. A result larger than
    // the buffer means the expanded path did not fit, and the class is treated as unregistered
    // rather than using a cut-off path.
    if (type == REG_EXPAND_SZ) {
        char expanded[MAX_PATH * 4] = {};
        DWORD n = ExpandEnvironmentStringsA(value.c_str(), expanded, sizeof expanded);
        if (n == 0 || n > sizeof expanded)
            return {};
        return expanded;
    }
    return value;
}

} // namespace

namespace qk::com {

std::string guidText(REFGUID g) {
    char text[40];
    // Always 38 characters plus the terminator, which fits the 40-byte buffer.
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return text;
}

bool parseGuid(const std::string &text, GUID *out) {
    std::string t = text;
    // The braces are optional. The text must then be exactly 36 characters in 8-4-4-4-12 hex
    // groups, giving the 32 digits that are collected.
    if (t.size() == 38 && t.front() == '{' && t.back() == '}')
        t = t.substr(1, 36);
    if (t.size() != 36)
        return false;
    static constexpr int kDigitGroups[] = {8, 4, 4, 4, 12};
    size_t at = 0;
    std::string digits;
    for (int group = 0; group < 5; ++group) {
        for (int i = 0; i < kDigitGroups[group]; ++i, ++at) {
            if (qk::hexDigitValue(t[at]) < 0)
                return false;
            digits += t[at];
        }
        if (group < 4 && t[at++] != '-')
            return false;
    }
    auto value = [&](size_t from, size_t n) {
        uint32_t v = 0;
        for (size_t i = 0; i < n; ++i)
            v = v * 16 + static_cast<uint32_t>(qk::hexDigitValue(digits[from + i]));
        return v;
    };
    GUID g{};
    // Data1 uses digits 0 to 7, Data2 uses 8 to 11 and Data3 uses 12 to 15. Data4[i] takes the
    // pair at 16+2i, so a fourth group "C000" gives Data4[0]=0xC0 and Data4[1]=0x00.
    g.Data1 = value(0, 8);
    g.Data2 = static_cast<uint16_t>(value(8, 4));
    g.Data3 = static_cast<uint16_t>(value(12, 4));
    for (size_t i = 0; i < 8; ++i)
        g.Data4[i] = static_cast<uint8_t>(value(16 + 2 * i, 2));
    // A null out pointer turns the call into a pure format check.
    if (out != nullptr)
        *out = g;
    return true;
}

} // namespace qk::com

extern "C" {

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

// The concurrency-model argument is ignored. The first successful call on a thread returns S_OK
// and later ones return S_FALSE, and each success must be paired with a CoUninitialize.
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD) {
    if (pvReserved != nullptr)
        return E_INVALIDARG;
    if (initFailureAsked())
        return E_UNEXPECTED;
    return comInitCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize(void) {
    if (comInitCount > 0)
        --comInitCount;
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown *pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID *ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (comInitCount == 0)
        return CO_E_NOTINITIALIZED;
    if (pUnkOuter != nullptr)
        return CLASS_E_NOAGGREGATION;
    // Only in-process servers are supported; any other context is reported as an unregistered
    // class.
    if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0)
        return REGDB_E_CLASSNOTREG;
    std::string path = inprocServer(rclsid);
    if (path.empty())
        return REGDB_E_CLASSNOTREG;
    HMODULE module = classLibrary(path);
    if (module == nullptr)
        return CO_E_DLLNOTFOUND;
    auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
    if (getClassObject == nullptr)
        return CO_E_ERRORINDLL;
    IClassFactory *factory = nullptr;
    HRESULT hr = getClassObject(rclsid, IID_IClassFactory, reinterpret_cast<LPVOID *>(&factory));
    if (FAILED(hr))
        return hr;
    if (factory == nullptr)
        return CO_E_ERRORINDLL;
    hr = factory->CreateInstance(nullptr, riid, ppv);
    // The factory is released whatever CreateInstance returned. The library itself stays loaded
    // through classLibrary, so the new object's code remains available.
    factory->Release();
    if (FAILED(hr))
        *ppv = nullptr;
    return hr;
}

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    std::string text = qk::com::guidText(rguid);
    int need = static_cast<int>(text.size()) + 1;
    if (lpsz == nullptr || cchMax < need)
        return 0;
    for (size_t i = 0; i < text.size(); ++i)
        lpsz[i] = static_cast<OLECHAR>(text[i]);
    lpsz[text.size()] = 0;
    // On success this returns the count including the terminator (39). A null buffer or one
    // shorter than 39 returns 0 and writes nothing.
    return need;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID *pclsid) {
    if (lpsz == nullptr || pclsid == nullptr)
        return E_INVALIDARG;
    std::string text;
    // Copying stops after 40 units. Any longer input therefore arrives at parseGuid as 40
    // characters and fails its length check.
    for (; *lpsz != 0 && text.size() < 40; ++lpsz) {
        if (*lpsz > 0x7F)
            return E_INVALIDARG;
        text += static_cast<char>(*lpsz);
    }
    return qk::com::parseGuid(text, pclsid) ? S_OK : E_INVALIDARG;
}

} // extern "C"
