/*
 * Tests CSharedLibrary, which loads a library by name, looks up exported functions and frees the
 * library on Unload, on destruction or on the next Load. Load first tries the name as given. If
 * that fails, it tries the name with its extension replaced by .so, and throws one
 * CSharedLibraryException that reports both errors. The helpers check loader state from outside.
 * valueOf calls the exported qkUtilTestValue, which returns 1 or 2 and so tells the two test
 * libraries apart. handleOf and held show whether the loader still keeps a module.
 */
#include "csharedlibrary.h"

#include "sdebugsettings.h"
#include "ssystem.h"

#include "qkwin/error.h"
#include "qkwin/library.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kDir = QK_UTILTESTLIB_DIR;

using ValueFunction = int (*)();

int valueOf(const CSharedLibrary &library) {
    FARPROC f = library.GetFunction("qkUtilTestValue", true);
    // A null result, as when nothing is loaded, gives -1.
    return f ? reinterpret_cast<ValueFunction>(f)() : -1;
}

// The loader's handle of a library, taken and given back at once.
HMODULE handleOf(const std::string &name) {
    // Loading and freeing at once adds one reference and removes it again, so the loader's count
    // for a module the object holds ends up unchanged.
    HMODULE h = LoadLibraryA(name.c_str());
    if (h)
        FreeLibrary(h);
    return h;
}

// Whether the loader still holds a reference to a module.
bool held(HMODULE h) {
    char path[4096];
    // GetModuleFileNameA returns 0 for a handle the loader no longer knows.
    return GetModuleFileNameA(h, path, sizeof path) != 0;
}

std::string errorText(DWORD code) { return SSystem::errorText(code).c_str(); }

TEST(CSharedLibrary, FirstNameThenPlatformExtension) {
    struct Case {
        std::string name;
        int value;
    };
    const Case cases[] = {
        {"qkutiltestlib", 1},
        {"qkutiltestlib2.dll", 2},
        {"qkutiltestlib.bin", 1},          // other extension replaced
        {kDir + "/qkutiltestlib2.bin", 2}, // folder kept
        {kDir + "\\qkutiltestlib.dll", 1},
    };
    // "qkutiltestlib" loads on the second try as qkutiltestlib.so. "qkutiltestlib.bin" and
    // "qkutiltestlib2.dll" load only with their extension replaced. A folder given with either
    // slash is kept in front of the new name.
    for (const Case &c : cases) {
        CSharedLibrary library;
        ASSERT_NO_THROW(library.Load(c.name.c_str(), true)) << c.name;
        EXPECT_EQ(valueOf(library), c.value) << c.name;
    }
}

TEST(CSharedLibrary, BothAttemptsFail) {
    struct Case {
        std::string name;
        std::string second;
    };
    const Case cases[] = {
        {"qkutilnosuch.bin", "qkutilnosuch.so"},
        {"qkutilnosuch", "qkutilnosuch.so"},
        {"/nonexistent/dir.d/qkutilnosuch.dll", "/nonexistent/dir.d/qkutilnosuch.so"},
    };
    // Both attempts fail with the same not-found text, so the expected message repeats it.
    const std::string notFound = errorText(ERROR_MOD_NOT_FOUND);
    for (const Case &c : cases) {
        CSharedLibrary library;
        try {
            library.Load(c.name.c_str(), true);
            ADD_FAILURE() << c.name << " loaded";
        } catch (const CSharedLibraryException &e) {
            // The second name only swaps the file's own extension; the dot in the folder name
            // dir.d is left alone.
            EXPECT_EQ(e.getCode(), CSharedLibraryException::kLoadFailed);
            EXPECT_EQ(std::string(e.getMessage().c_str()),
                      "Loading shared object failed. First tried to load library " + c.name +
                          " and failed because of error: [" + notFound + "]. Second tried to load library " +
                          c.second + " and failed because of error: [" + notFound + "]");
        }
        // The failed load leaves nothing loaded.
        EXPECT_EQ(library.GetFunction("qkUtilTestValue", true), nullptr);
        EXPECT_NO_THROW(library.Unload());
    }
}

TEST(CSharedLibrary, GetFunction) {
    CSharedLibrary library;
    // Nothing loaded: null, also when asked to throw; reported when enabled.
    SDebugSettings settings;
    // Assertions are switched on and the sink is installed through a temporary SDebugSettings. The
    // failed check inside GetFunction therefore writes exactly one trace text, and the previous
    // settings are put back right after the call.
    settings.setAssertions(true);
    struct Sink : STraceSink {
        bool isActive() override { return true; }
        void write(int, const SAnsiString &text) override { texts.push_back(text.c_str()); }
        std::vector<std::string> texts;
    } *sink = new Sink;
    settings.addSink(SAnsiString("s"), sink);
    SDebugSettings *previous = SDebugSettings::install(&settings);
    EXPECT_EQ(library.GetFunction("qkUtilTestValue", true), nullptr);
    SDebugSettings::install(previous);
    ASSERT_EQ(sink->texts.size(), 1u);
    EXPECT_NE(sink->texts[0].find("(libImpl && libImpl->hDll : CSharedLibrary::GetFunction: Library is not "
                                  "loaded yet!\n)."),
              std::string::npos)
        << sink->texts[0];
    sink->Release();

    library.Load("qkutiltestlib", true);
    // With throwing off, a missing entry point gives null. With throwing on, the same lookup
    // throws kEntryPointMissing with the library name and the system error text.
    EXPECT_EQ(library.GetFunction("qkUtilTestMissing", false), nullptr);
    try {
        library.GetFunction("qkUtilTestMissing", true);
        ADD_FAILURE() << "no exception";
    } catch (const CSharedLibraryException &e) {
        EXPECT_EQ(e.getCode(), CSharedLibraryException::kEntryPointMissing);
        EXPECT_EQ(std::string(e.getMessage().c_str()),
                  "detail = GETFUNCTION: qkutiltestlib error: " + errorText(ERROR_PROC_NOT_FOUND));
    }
}

TEST(CSharedLibrary, UnloadOnDestroyFlag) {
    HMODULE h = nullptr;
    {
        CSharedLibrary library;
        library.Load("qkutiltestlib", true);
        h = handleOf("qkutiltestlib");
        ASSERT_TRUE(held(h));
    }
    // Leaving the scope with the unload flag true frees the library, so the loader no longer holds
    // the module.
    EXPECT_FALSE(held(h));
    {
        CSharedLibrary library;
        library.Load("qkutiltestlib", false);
    }
    // With the flag false, the object's reference outlives the object.
    EXPECT_TRUE(held(h));
    FreeLibrary(h); // the reference the object left behind
    EXPECT_FALSE(held(h));
}

TEST(CSharedLibrary, LoadingAgainFreesThePreviousLibrary) {
    CSharedLibrary library;
    library.Load("qkutiltestlib", false);
    HMODULE first = handleOf("qkutiltestlib");
    // Loading another name frees the first library, even though the first Load asked not to unload
    // on destruction.
    library.Load("qkutiltestlib2", true);
    EXPECT_FALSE(held(first));
    EXPECT_EQ(valueOf(library), 2);
}

TEST(CSharedLibrary, FailedFreeLeavesTheObjectUnloaded) {
    CSharedLibrary library;
    library.Load("qkutiltestlib", true);
    // Give back the object's reference behind its back: its own free then fails.
    HMODULE h = LoadLibraryA("qkutiltestlib");
    // LoadLibraryA adds one reference and the two FreeLibrary calls remove two, so the reference
    // that disappears is the object's own.
    FreeLibrary(h);
    FreeLibrary(h);
    try {
        library.Unload();
        ADD_FAILURE() << "no exception";
    } catch (const CSharedLibraryException &e) {
        EXPECT_EQ(e.getCode(), CSharedLibraryException::kFreeFailed);
        EXPECT_EQ(std::string(e.getMessage().c_str()),
                  "detail = FREELIBRARY: qkutiltestliberror: " + errorText(ERROR_INVALID_HANDLE));
    }
    // After the failed free the object counts as unloaded: lookups give null and a second Unload
    // does not throw.
    EXPECT_EQ(library.GetFunction("qkUtilTestValue", false), nullptr);
    EXPECT_NO_THROW(library.Unload());
}

TEST(CSharedLibrary, MakeName) {
    // makeName replaces an existing extension or adds one, and in both cases the result ends in
    // .so.
    EXPECT_STREQ(CSharedLibrary::makeName("qkdirectproxy").c_str(), "qkdirectproxy.so");
    EXPECT_STREQ(CSharedLibrary::makeName("qkdirectlink42b7.dll").c_str(), "qkdirectlink42b7.so");
}

} // namespace
