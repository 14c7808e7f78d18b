// Shared libraries on the system loader (dlopen/dlsym), with the module
// handles checked against a table so that an unknown handle is an error.
#include "qkwin/library.h"

#include "qkwin/error.h"
#include "qkwin/posixfile.h"
#include "qkwin/root.h"

#include "library_system.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
// Looking up an already loaded module: no load, no change of its binding.
constexpr int kLookupFlags = RTLD_LAZY | RTLD_NOLOAD;

thread_local std::string t_loaderError;

// A module this copy of the layer knows. refs counts the references taken by
// LoadLibraryA and GetModuleHandleExA, each holding one dlopen reference.
// A module also looked up without a reference stays known after its last
// FreeLibrary (it was loaded by someone else).
struct Module {
    std::string path;
    int refs = 0;
    bool uncounted = false;
};

struct Modules {
    std::mutex mutex;
    std::unordered_map<void *, Module> byHandle;
};

Modules &modules() {
    static Modules *m = new Modules; // never destroyed: modules outlive static destructors
    return *m;
}

void *programHandle() {
    static void *h = ::dlopen(nullptr, RTLD_LAZY);
    return h;
}

// Whether the address found for a name lies in the object that handle
// stands for, compared by the loader's own record of each object.
bool definedBy(void *handle, void *address) {
    struct link_map *module = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &module) != 0 || !module)
        return false;
    Dl_info info;
    void *extra = nullptr;
    if (!::dladdr1(address, &info, &extra, RTLD_DL_LINKMAP) || !extra)
        return false;
    return static_cast<struct link_map *>(extra) == module;
}

std::atomic<UINT> g_errorMode{0};

std::string exePath() {
    std::string buf(PATH_MAX, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0)
        return {};
    buf.resize(static_cast<size_t>(n));
    return buf;
}

std::string absolute(const std::string &path) {
    if (path.empty() || path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd))
        return path;
    std::string out = cwd;
    std::string rest = path;
    if (rest.rfind("./", 0) == 0)
        rest.erase(0, 2);
    return out + "/" + rest;
}

std::string dirName(const std::string &path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseName(const std::string &path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isRegularFile(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool isProgramMap(const link_map *lm) { return !lm->l_name || !*lm->l_name; }

// The loader's record of the shared library holding an address; null for the
// program or when the address is in no module.
link_map *libraryMapOf(const void *address) {
    Dl_info info;
    link_map *lm = nullptr;
    if (address && ::dladdr1(address, &info, reinterpret_cast<void **>(&lm), RTLD_DL_LINKMAP) && lm &&
        !isProgramMap(lm))
        return lm;
    return nullptr;
}

// The folder of the module holding an address; the program's folder for the
// program or when the address is in no module.
std::string moduleDirOf(const void *address) {
    if (link_map *lm = libraryMapOf(address))
        return dirName(absolute(lm->l_name));
    return dirName(exePath());
}

std::string pathOfHandle(void *h) {
    link_map *lm = nullptr;
    if (::dlinfo(h, RTLD_DI_LINKMAP, &lm) == 0 && lm && !isProgramMap(lm))
        return absolute(lm->l_name);
    return {};
}

void setLoaderError(const char *text) { t_loaderError = text ? text : "unknown loader error"; }

void rememberModule(void *h, const std::string &path, bool counted) {
    Modules &m = modules();
    std::lock_guard<std::mutex> lock(m.mutex);
    Module &mod = m.byHandle[h];
    if (mod.path.empty())
        mod.path = path;
    if (counted)
        ++mod.refs;
    else
        mod.uncounted = true;
}

// Registers a handle whose dlopen reference the caller holds: counted when
// counted is true, else the reference is given back at once.
void registerModule(void *h, const std::string &path, bool counted) {
    rememberModule(h, path.empty() ? pathOfHandle(h) : absolute(path), counted);
    if (!counted)
        ::dlclose(h);
}

bool isKnown(void *h) {
    if (!h)
        return false;
    if (qk::detail::isSystemModule(static_cast<HMODULE>(h)))
        return true;
    if (h == programHandle())
        return true;
    Modules &m = modules();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.byHandle.count(h) != 0;
}

// The Windows error of a library that did not load, from the loader's text.
DWORD loadFailureCode(const std::string &text) {
    if (text.find("No such file or directory") != std::string::npos)
        return ERROR_MOD_NOT_FOUND; // a library it needs is missing
    if (text.find("undefined symbol") != std::string::npos)
        return ERROR_PROC_NOT_FOUND; // a symbol it imports is missing
    return ERROR_BAD_EXE_FORMAT;
}

// The folders the system loader searches for a name that the module holding
// address asks for: LD_LIBRARY_PATH, that module's run path, the system
// folders. Looked through here on the module's behalf because a sanitizer's
// dlopen interceptor makes the loader search for the sanitizer's runtime,
// without the caller's run path.
std::vector<std::string> loaderSearchDirs(const void *address) {
    link_map *lm = libraryMapOf(address);
    void *h = lm ? ::dlopen(lm->l_name, kLookupFlags) : nullptr;
    bool own = h != nullptr;
    if (!h)
        h = programHandle();
    std::vector<std::string> dirs;
    Dl_serinfo size;
    if (h && ::dlinfo(h, RTLD_DI_SERINFOSIZE, &size) == 0) {
        std::vector<std::max_align_t> buffer(size.dls_size / sizeof(std::max_align_t) + 1);
        auto *list = reinterpret_cast<Dl_serinfo *>(buffer.data());
        *list = size;
        if (::dlinfo(h, RTLD_DI_SERINFO, list) == 0)
            for (unsigned i = 0; i < list->dls_cnt; ++i)
                if (list->dls_serpath[i].dls_name && *list->dls_serpath[i].dls_name)
                    dirs.push_back(list->dls_serpath[i].dls_name);
    }
    if (own)
        ::dlclose(h);
    return dirs;
}

HMODULE openLibrary(const std::string &file, bool fileExists) {
    void *h = ::dlopen(file.c_str(), kOpenFlags);
    if (!h) {
        setLoaderError(::dlerror());
        SetLastError(fileExists ? loadFailureCode(t_loaderError) : ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    registerModule(h, file.find('/') != std::string::npos ? file : std::string(), true);
    return static_cast<HMODULE>(h);
}

// The loaded module whose path (a name with '/') or file name matches.
std::string findLoaded(const std::string &file) {
    struct Search {
        std::string wanted;
        bool byPath;
        std::string found;
    } search{
        file.find('/') != std::string::npos ? absolute(file) : file, file.find('/') != std::string::npos, {}};
    ::dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) -> int {
            auto *s = static_cast<Search *>(data);
            if (!info->dlpi_name || !*info->dlpi_name)
                return 0;
            std::string name = info->dlpi_name;
            if (s->byPath ? absolute(name) == s->wanted : baseName(name) == s->wanted) {
                s->found = name;
                return 1;
            }
            return 0;
        },
        &search);
    return search.found;
}

HMODULE loadLibrary(LPCSTR name, const void *caller) {
    t_loaderError.clear();
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string file = qk::libraryFileName(name);
    if (file.empty() || file.back() == '/') {
        setLoaderError("empty library name");
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (file.find('/') != std::string::npos)
        return openLibrary(file, exists(file));
    if (HMODULE system = qk::detail::systemModule(file))
        return system;

    // Beside the caller, beside the program, then the system loader's search:
    // its folders (asked for only when the first two miss), then its cache.
    std::vector<std::string> dirs{moduleDirOf(caller), dirName(exePath())};
    for (size_t i = 0; i < dirs.size(); ++i) {
        std::string candidate = dirs[i] + "/" + file;
        if ((i == 0 || dirs[i] != dirs[0]) && isRegularFile(candidate))
            return openLibrary(candidate, true);
        if (i == 1)
            for (std::string &dir : loaderSearchDirs(caller))
                dirs.push_back(std::move(dir));
    }
    void *h = ::dlopen(file.c_str(), kOpenFlags);
    if (!h) {
        setLoaderError(::dlerror());
        SetLastError(loadFailureCode(t_loaderError));
        return nullptr;
    }
    registerModule(h, std::string(), true);
    return static_cast<HMODULE>(h);
}

// Looks up a loaded module by name; on success *h holds a dlopen reference.
bool lookupByName(LPCSTR name, void **h, std::string *path) {
    std::string file = qk::libraryFileName(name);
    *path = file.empty() ? std::string() : findLoaded(file);
    *h = path->empty() ? nullptr : ::dlopen(path->c_str(), kLookupFlags);
    return *h != nullptr;
}

} // namespace

extern "C" {

__attribute__((noinline)) HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
    return loadLibrary(lpLibFileName, __builtin_return_address(0));
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    t_loaderError.clear();
    if (!isKnown(hModule)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (reinterpret_cast<uintptr_t>(lpProcName) < 0x10000) {
        setLoaderError("entry points by ordinal are not supported");
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    if (qk::detail::isSystemModule(hModule))
        return qk::detail::systemEntry(hModule, lpProcName);
    ::dlerror();
    void *p = ::dlsym(hModule, lpProcName);
    if (!p) {
        setLoaderError(::dlerror());
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    // dlsym also searches the module's dependencies (the C library among
    // them); a module's entry points are only what it defines itself.
    if (!definedBy(hModule, p)) {
        setLoaderError((std::string(lpProcName) + ": not defined by the module itself").c_str());
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(p);
}

BOOL FreeLibrary(HMODULE hLibModule) {
    void *h = hLibModule;
    if (h && (h == programHandle() || qk::detail::isSystemModule(hLibModule)))
        return TRUE;
    bool release = false;
    {
        Modules &m = modules();
        std::lock_guard<std::mutex> lock(m.mutex);
        auto it = m.byHandle.find(h);
        if (!h || it == m.byHandle.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (it->second.refs > 0) {
            release = true;
            if (--it->second.refs == 0 && !it->second.uncounted)
                m.byHandle.erase(it);
        }
    }
    if (release)
        ::dlclose(h); // RTLD_NODELETE: the code stays mapped
    return TRUE;
}

HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
    if (!lpModuleName)
        return static_cast<HMODULE>(programHandle());
    if (HMODULE system = qk::detail::systemModule(qk::libraryFileName(lpModuleName)))
        return system;
    void *h = nullptr;
    std::string path;
    if (!lookupByName(lpModuleName, &h, &path)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    registerModule(h, path, false);
    return static_cast<HMODULE>(h);
}

BOOL GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE *phModule) {
    const DWORD known = GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT |
                        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
    if (phModule)
        *phModule = nullptr;
    if (!phModule || (dwFlags & ~known) ||
        ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN) &&
         (dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bool counted =
        !(dwFlags & (GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT));
    void *h = nullptr;
    std::string path;
    if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
        Dl_info info;
        link_map *lm = nullptr;
        if (!lpModuleName ||
            !::dladdr1(lpModuleName, &info, reinterpret_cast<void **>(&lm), RTLD_DL_LINKMAP) || !lm) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        if (isProgramMap(lm)) {
            *phModule = static_cast<HMODULE>(programHandle());
            return TRUE;
        }
        path = lm->l_name;
        h = ::dlopen(path.c_str(), kLookupFlags);
        if (!h) { // a module the loader does not open by name (the loader itself, the vDSO)
            rememberModule(lm, path, false);
            *phModule = reinterpret_cast<HMODULE>(lm);
            return TRUE;
        }
    } else if (!lpModuleName) {
        *phModule = static_cast<HMODULE>(programHandle());
        return TRUE;
    } else if (!lookupByName(lpModuleName, &h, &path)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    registerModule(h, path, counted);
    *phModule = static_cast<HMODULE>(h);
    return TRUE;
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    std::string path;
    if (!hModule || hModule == programHandle()) {
        path = exePath();
        if (path.empty()) {
            qk::setLastErrorFromErrno(errno);
            return 0;
        }
    } else if (qk::detail::isSystemModule(hModule)) {
        path = qk::detail::systemModulePath(hModule);
    } else {
        Modules &m = modules();
        std::lock_guard<std::mutex> lock(m.mutex);
        auto it = m.byHandle.find(hModule);
        if (it == m.byHandle.end()) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        path = it->second.path;
    }
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() >= nSize) {
        std::memcpy(lpFilename, path.data(), nSize - 1);
        lpFilename[nSize - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

UINT SetErrorMode(UINT uMode) { return g_errorMode.exchange(uMode); }

} // extern "C"

namespace qk {

std::string libraryFileName(const std::string &name) {
    std::string out = toPosixPath(name);
    size_t baseStart = out.rfind('/');
    baseStart = baseStart == std::string::npos ? 0 : baseStart + 1;
    if (baseStart == out.size())
        return out;
    if (out.back() == '.') {
        out.pop_back();
        return out;
    }
    size_t dot = out.rfind('.');
    if (dot == std::string::npos || dot < baseStart)
        return out + ".so";
    std::string ext = out.substr(dot);
    for (char &c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".dll")
        return out.substr(0, dot) + ".so";
    return out;
}

std::string lastLoaderError() { return t_loaderError; }

std::string modulePath(const void *address) {
    HMODULE module = nullptr;
    if (address && !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                       static_cast<LPCSTR>(address), &module))
        return "";
    std::string path(4096, '\0');
    for (;;) {
        DWORD n = GetModuleFileNameA(module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return "";
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string moduleFolder(const void *address) {
    std::string path = modulePath(address);
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

} // namespace qk
