/*
 * Tests the library layer. It covers how Windows library names map to shared-object files, where
 * LoadLibraryA looks for a bare name, and how load failures become Windows error codes. It also
 * covers FreeLibrary's reference counting and the queries for module file names, module handles
 * and entry points. The test libraries sit under QK_TESTLIB_DIR, one copy in its far subfolder
 * beside a peer library found nowhere else, and one in its runpath subfolder. Tests built on
 * qk::test::RootFixture use its root folder for scratch files and for the system folder.
 */
#include "qkwin/error.h"
#include "qkwin/library.h"
#include "qkwin/registry.h"
#include "qkwin/service.h"
#include "qkwin/sysinfo.h"

#include "qktest.h"

#include <climits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Folder of the test libraries, fixed at build time through the macro; the far and runpath
// subfolders hold libraries kept apart from it.
const std::string kDir = QK_TESTLIB_DIR;

// Casts an entry point to the function type F, so a missing name gives a null F.
template <class F> F proc(HMODULE h, const char *name) {
    return reinterpret_cast<F>(GetProcAddress(h, name));
}

// Path of the running program, read from /proc/self/exe, or empty when the link cannot be read.
// readlink adds no NUL, so the length n bounds the string.
std::string exePath() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST(LibraryName, MapsWindowsNamesToLibraryFiles) {
    // A trailing .dll in any case becomes .so, and a name with no dot gains .so. A trailing dot is
    // dropped with no suffix added, and other extensions are kept. Backslashes become slashes, and
    // a dot in a folder name does not count as an extension.
    const struct {
        const char *name, *file;
    } cases[] = {
        {"qkdirectproxy.dll", "qkdirectproxy.so"},
        {"QKDIRECTPROXY.DLL", "QKDIRECTPROXY.so"},
        {"qkdirectproxy", "qkdirectproxy.so"},
        {"qkdirectproxy.", "qkdirectproxy"},
        {"qkdirectproxy.so", "qkdirectproxy.so"},
        {"strings.res", "strings.res"},
        {"a.b.Dll", "a.b.so"},
        {"C:\\bin\\sub\\name.dll", "C:/bin/sub/name.so"},
        {"dir.v2/name", "dir.v2/name.so"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qk::libraryFileName(c.name), c.file) << c.name;
}

TEST(Library, ModuleFolderOfTheProgramAndOfALibrary) {
    std::string exe = exePath();
    EXPECT_EQ(qk::modulePath(nullptr), exe);
    // The folder of an address inside the program is the program's folder with its trailing slash,
    // e.g. /x/bin/ for /x/bin/test.
    EXPECT_EQ(qk::moduleFolder(reinterpret_cast<const void *>(&exePath)), exe.substr(0, exe.rfind('/') + 1));
    // Named without a suffix, so the name maps to qktestlib_far.so by the rules above.
    HMODULE far = LoadLibraryA((kDir + "/far/qktestlib_far").c_str());
    ASSERT_NE(far, nullptr) << qk::lastLoaderError();
    EXPECT_EQ(qk::moduleFolder(reinterpret_cast<const void *>(GetProcAddress(far, "qkTestLibValue"))),
              kDir + "/far/");
    FreeLibrary(far);
    int onStack = 0;
    // A stack address lies inside no module, so the folder is empty.
    EXPECT_EQ(qk::moduleFolder(&onStack), "");
}

TEST(Library, LoadsByBareNameAndByDllPathAndFindsEntryPoints) {
    HMODULE bare = LoadLibraryA("qktestlib");
    ASSERT_NE(bare, nullptr) << qk::lastLoaderError();
    EXPECT_EQ(qk::lastLoaderError(), "");
    // A backslash and an upper-case .DLL still map to the same file, so the second load returns
    // the first load's handle.
    HMODULE byPath = LoadLibraryA((kDir + "\\qktestlib.DLL").c_str());
    EXPECT_EQ(byPath, bare);

    auto value = proc<int (*)()>(bare, "qkTestLibValue");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value(), 1);

    SetLastError(0);
    EXPECT_EQ(GetProcAddress(bare, "qkNoSuchEntry"), nullptr);
    // A failed lookup sets ERROR_PROC_NOT_FOUND and leaves loader text that names the missing
    // entry.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_NE(qk::lastLoaderError().find("qkNoSuchEntry"), std::string::npos) << qk::lastLoaderError();

    // Two loads took two references, so both frees succeed.
    EXPECT_TRUE(FreeLibrary(byPath));
    EXPECT_TRUE(FreeLibrary(bare));
}

// A bare name is looked for beside the module that asks first, then beside
// the program: the peer lies only beside the far library.
TEST(Library, BareNamesAreFoundBesideTheCallingModuleThenBesideTheProgram) {
    // Asked from the test program, the peer is not found, because it lies only beside the far
    // library.
    EXPECT_EQ(LoadLibraryA("qktestpeer"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

    HMODULE far = LoadLibraryA((kDir + "/far/qktestlib_far.dll").c_str());
    ASSERT_NE(far, nullptr) << qk::lastLoaderError();
    auto loadValue = proc<int (*)(const char *)>(far, "qkTestLibLoadValue");
    ASSERT_NE(loadValue, nullptr);
    // The far library loads the name itself and returns a value from the library it got, or the
    // negated error code, e.g. -ERROR_MOD_NOT_FOUND for a name found nowhere.
    EXPECT_EQ(loadValue("qktestpeer"), 3);
    EXPECT_EQ(loadValue("qktestlib.dll"), 1);
    EXPECT_EQ(loadValue("qknosuchlib"), -static_cast<int>(ERROR_MOD_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(far));
}

// A bare name that lies only on the program's run path is found there, also
// where a sanitizer's dlopen interceptor stands between the layer and the
// system loader.
TEST(Library, BareNamesAreFoundOnTheProgramsRunPath) {
    HMODULE lib = LoadLibraryA("qktestrunpath.dll");
    ASSERT_NE(lib, nullptr) << qk::lastLoaderError();
    auto value = proc<int (*)()>(lib, "qkTestLibValue");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value(), 6);
    char file[PATH_MAX] = "";
    EXPECT_GT(GetModuleFileNameA(lib, file, sizeof file), 0u);
    // The reported file is the resolved .so in the runpath folder, not the name that was asked
    // for.
    EXPECT_EQ(std::string(file), kDir + "/runpath/qktestrunpath.so");
    EXPECT_TRUE(FreeLibrary(lib));
}

class LibraryFiles : public qk::test::RootFixture {};

TEST_F(LibraryFiles, LoadFailuresGiveWindowsCodesAndKeepTheLoaderText) {
    std::string text = writeFile("notalib.so", "this is not a library\n");
    ASSERT_EQ(::mkdir(path("folder.so").c_str(), 0700), 0);
    // A missing file gives ERROR_MOD_NOT_FOUND. A file or folder that exists but is no library
    // gives ERROR_BAD_EXE_FORMAT, whether it is named by its .so or its .dll name.
    const struct {
        std::string name;
        DWORD code;
    } cases[] = {
        {"qknosuchlib", ERROR_MOD_NOT_FOUND},
        {root() + "/nosuch.dll", ERROR_MOD_NOT_FOUND},
        {text, ERROR_BAD_EXE_FORMAT},
        {root() + "/notalib.dll", ERROR_BAD_EXE_FORMAT},
        {path("folder.so"), ERROR_BAD_EXE_FORMAT},
        // the file is there, a library it needs is not
        {kDir + "/qktestneedsmissing.so", ERROR_MOD_NOT_FOUND},
    };
    for (const auto &c : cases) {
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA(c.name.c_str()), nullptr) << c.name;
        EXPECT_EQ(GetLastError(), c.code) << c.name;
        // Each failure also keeps the loader's own message for the caller.
        EXPECT_NE(qk::lastLoaderError(), "") << c.name;
    }
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Library, UnknownHandlesAreErrorsAndReferencesAreCounted) {
    int local = 0;
    // Null, a stack address and a made-up number are each refused by both FreeLibrary and
    // GetProcAddress with ERROR_INVALID_HANDLE.
    for (HMODULE bogus : {static_cast<HMODULE>(nullptr), reinterpret_cast<HMODULE>(&local),
                          reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x1234))}) {
        SetLastError(0);
        EXPECT_FALSE(FreeLibrary(bogus));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(bogus, "qkTestLibValue"), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }

    std::string far = kDir + "/far/qktestlib_far.so";
    HMODULE first = LoadLibraryA(far.c_str());
    ASSERT_NE(first, nullptr) << qk::lastLoaderError();
    // A second load of the same file returns the same handle and adds a reference.
    EXPECT_EQ(LoadLibraryA(far.c_str()), first);
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_NE(GetProcAddress(first, "qkTestLibValue"), nullptr) << "one reference is left";
    EXPECT_TRUE(FreeLibrary(first));
    // The last free made the handle unknown, so a third free fails just like a bogus handle.
    EXPECT_FALSE(FreeLibrary(first));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetProcAddress(first, "qkTestLibValue"), nullptr);

    // The program's handle is always good and is never released.
    HMODULE program = GetModuleHandleA(nullptr);
    ASSERT_NE(program, nullptr);
    // Freeing the program's handle succeeds but releases nothing.
    EXPECT_TRUE(FreeLibrary(program));
    // Lookups through the program's handle see only the program's own symbols, so malloc is not
    // found.
    EXPECT_EQ(GetProcAddress(program, "malloc"), nullptr) << "the C library's, not the program's";
}

// Only what a module defines itself is one of its entry points: names that
// dlsym would find in its dependencies (here the C library, which the test
// library links) are not.
TEST(Library, OnlyTheModulesOwnSymbolsAreFound) {
    HMODULE lib = LoadLibraryA("qktestlib");
    ASSERT_NE(lib, nullptr) << qk::lastLoaderError();
    EXPECT_NE(GetProcAddress(lib, "qkTestLibValue"), nullptr);
    // These names resolve through the C library that the test library links, so a plain dlsym on
    // the library would find them.
    for (const char *name : {"system", "execve", "malloc"}) {
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(lib, name), nullptr) << name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND)) << name;
    }
    EXPECT_TRUE(FreeLibrary(lib));
}

TEST(Library, ModuleFileNamesOfTheProgramAndOfALibrary) {
    char buf[PATH_MAX];
    std::string exe = exePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(GetModuleFileNameA(nullptr, buf, sizeof buf), exe.size());
    EXPECT_EQ(std::string(buf), exe);
    EXPECT_EQ(GetModuleFileNameA(GetModuleHandleA(nullptr), buf, sizeof buf), exe.size());

    // A short buffer holds what fits and a NUL.
    char small[6];
    SetLastError(0);
    // When the name is cut short, the return equals the buffer size and the error is
    // ERROR_INSUFFICIENT_BUFFER. Here 6 bytes hold the first 5 characters and a NUL.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), sizeof small);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(small), exe.substr(0, sizeof small - 1));

    HMODULE lib = LoadLibraryA("qktestlib");
    ASSERT_NE(lib, nullptr) << qk::lastLoaderError();
    std::string libPath = kDir + "/qktestlib.so";
    EXPECT_EQ(GetModuleFileNameA(lib, buf, sizeof buf), libPath.size());
    EXPECT_EQ(std::string(buf), libPath);
    // The same answer from inside the library, through its own copy of the layer.
    auto ownPath = proc<DWORD (*)(char *, DWORD)>(lib, "qkTestLibPath");
    ASSERT_NE(ownPath, nullptr);
    EXPECT_EQ(ownPath(buf, sizeof buf), libPath.size());
    EXPECT_EQ(std::string(buf), libPath);

    int local = 0;
    // A stack address is no module handle, so the call returns 0 with ERROR_MOD_NOT_FOUND.
    EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(&local), buf, sizeof buf), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(lib));
}

TEST(Library, ModuleHandlesFromAnAddressAndByName) {
    HMODULE lib = LoadLibraryA("qktestlib");
    ASSERT_NE(lib, nullptr) << qk::lastLoaderError();
    auto self = proc<HMODULE (*)()>(lib, "qkTestLibSelf");
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self(), lib) << "the library finds its own handle from an address inside it";

    // Finds the module that contains an address without taking a reference, so no FreeLibrary is
    // owed afterwards.
    const DWORD fromAddress =
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    HMODULE found = nullptr;
    EXPECT_TRUE(GetModuleHandleExA(fromAddress, reinterpret_cast<LPCSTR>(self), &found));
    EXPECT_EQ(found, lib);
    EXPECT_TRUE(GetModuleHandleExA(fromAddress, reinterpret_cast<LPCSTR>(&exePath), &found));
    EXPECT_EQ(found, GetModuleHandleA(nullptr));
    int local = 0;
    EXPECT_FALSE(GetModuleHandleExA(fromAddress, reinterpret_cast<LPCSTR>(&local), &found));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // On failure the out handle is also set to null.
    EXPECT_EQ(found, nullptr);

    EXPECT_EQ(GetModuleHandleA("qktestlib.dll"), lib);
    // A full path without the suffix also names the loaded library.
    EXPECT_EQ(GetModuleHandleA((kDir + "/qktestlib").c_str()), lib);
    EXPECT_EQ(GetModuleHandleA("qknosuchlib"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

    // Without UNCHANGED_REFCOUNT a reference is taken and FreeLibrary drops it.
    EXPECT_TRUE(
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(self), &found));
    EXPECT_TRUE(FreeLibrary(found));
    EXPECT_TRUE(FreeLibrary(lib));
}

TEST(Library, SetErrorModeReturnsThePreviousMode) {
    // The call returns the previous mode, so restoring before hands back the two flags just set
    // and leaves the mode as other tests expect.
    UINT before = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    EXPECT_EQ(SetErrorMode(before), static_cast<UINT>(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX));
}

class SystemLibraries : public qk::test::RootFixture {};

TEST_F(SystemLibraries, AreTheLayersOwnFunctionsAndEntriesCanBeWithdrawn) {
    // A system library name, in any case, resolves to the layer itself, and its entries are the
    // layer's own functions.
    HMODULE advapi = LoadLibraryA("ADVAPI32.DLL");
    ASSERT_NE(advapi, nullptr);
    EXPECT_EQ(GetModuleHandleA("advapi32.dll"), advapi);
    EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(advapi, "ChangeServiceConfig2A")),
              reinterpret_cast<void *>(&ChangeServiceConfig2A));
    EXPECT_EQ(GetProcAddress(advapi, "NoSuchEntry"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
    char name[512];
    DWORD n = GetModuleFileNameA(advapi, name, sizeof name);
    // A system library's file name lies in the windows/system32 folder under the fixture's root.
    EXPECT_EQ(std::string(name, n), path("windows/system32/advapi32.dll"));
    // An older system without the entry.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\QK\\Withdrawn Entries", &key), ERROR_SUCCESS);
    // In REG_MULTI_SZ each string ends with a NUL and the list ends with one more. sizeof counts
    // the literal's own closing NUL, which supplies that final one.
    const char list[] = "QueryServiceConfigA\0ChangeServiceConfig2A\0";
    RegSetValueExA(key, "advapi32.dll", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE *>(list), sizeof list);
    RegCloseKey(key);
    // Once the entry is listed for advapi32.dll under Withdrawn Entries, GetProcAddress stops
    // finding it, while ChangeServiceConfigA, which is not listed, still resolves.
    EXPECT_EQ(GetProcAddress(advapi, "ChangeServiceConfig2A"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
    EXPECT_NE(GetProcAddress(advapi, "ChangeServiceConfigA"), nullptr);
    EXPECT_TRUE(FreeLibrary(advapi));
    // Without any suffix, kernel32 is still recognised as a system library.
    HMODULE kernel = LoadLibraryA("kernel32");
    EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(kernel, "GetVersionExA")),
              reinterpret_cast<void *>(&GetVersionExA));
}

} // namespace
