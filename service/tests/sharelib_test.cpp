#include "sharelibraryinterface.h"
#include "vh_msg.h"

#include "qktest.h"

#include "qkwin/eventlog.h"
#include "qkwin/library.h"
#include "qkwin/posixfile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder of the test program: "." of the search.
std::string ownFolder() { return qk::withoutTrailingSeparators(qk::moduleFolder(nullptr)); }

class Libraries : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        ::unsetenv("VH_LIB_PATH");
        ShareLibraryInterface::SetRequestLibraries({"vhtestreq", "vhtestfnfail", "vhtest-missing", "x"});
    }
    void TearDown() override {
        ::unsetenv("VH_LIB_PATH");
        ShareLibraryInterface::SetRequestLibraries({});
        RootFixture::TearDown();
    }

    // A folder below the root with the given mode, holding a copy of a test library.
    std::string folderWith(const std::string &rel, mode_t mode, const char *library = nullptr) {
        std::string folder = path(rel);
        qk::test::RootFixture::writeFile(rel + "/.keep", "");
        if (library)
            writeFile(rel + "/" + library, readFile(std::string(QK_VHLIB_DIR) + "/" + library));
        ::chmod(folder.c_str(), mode);
        return folder;
    }

    // The text that loading raises, or "" when the library loaded.
    static std::string loadError(const char *name, const char *variable = nullptr) {
        try {
            ShareLibraryInterface library(name, variable);
            return "";
        } catch (const VHErrorText &error) {
            return error.text();
        }
    }
};

TEST_F(Libraries, AddedFoldersAreElementsNotPrefixes) {
    struct Step {
        const char *folder;
        int force;
        const char *exists; // asked after the step
        int answer;
    } steps[] = {
        {"/opt/ab", 0, "/opt/ab", 1},
        {"/opt/a", 0, "/opt/a", 1}, // a leading part of a listed folder is
                                    // still added
        {"/opt/ab", 0, "/opt/a", 1},
        {nullptr, 0, "/opt/abc", 0},
        {"", 1, "", 0},
    };
    for (const Step &s : steps) {
        ShareLibraryInterface::AddLibraryPath(s.folder, s.force);
        EXPECT_EQ(ShareLibraryInterface::SHLIB_PathExists(s.exists), s.answer) << s.exists;
    }
    // /opt/ab was added once; a forced add adds it again. Neither folder exists, so none is searched.
    ShareLibraryInterface::AddLibraryPath("/opt/ab", 1);
    auto folders = ShareLibraryInterface::searchFolders();
    EXPECT_EQ(std::count(folders.begin(), folders.end(), "/opt/ab"), 0);
}

TEST_F(Libraries, SearchOrderWithUnsafeFoldersLeftOut) {
    std::string first = folderWith("lib1", 0755), second = folderWith("lib2", 0700);
    std::string open = folderWith("open", 0777), groupWritable = folderWith("group", 0775);
    std::string foreign = folderWith("foreign", 0755);
    bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }
    std::string added = folderWith("added", 0755);
    // PATH is never searched.
    ::setenv("PATH", (folderWith("path", 0755) + ":" + std::getenv("PATH")).c_str(), 1);
    ::setenv("VH_LIB_PATH",
             (first + ":" + groupWritable + ":" + open + "::relative/dir:" + second + ":" + foreign).c_str(),
             1);
    ShareLibraryInterface::AddLibraryPath(added.c_str(), 0);
    ShareLibraryInterface::AddLibraryPath(".", 0);

    std::vector<std::string> expected{ownFolder()};
    for (const std::string &f : {first, second})
        expected.push_back(f);
    if (!asRoot)
        expected.push_back(foreign);
    expected.push_back(added);
    expected.push_back(ownFolder()); // "." is the program's folder
    EXPECT_EQ(ShareLibraryInterface::searchFolders(), expected);
}

TEST_F(Libraries, TheFirstFolderHoldingTheLibraryWins) {
    // vhtestnofile has no getFilename: the two copies tell which one loaded.
    std::string plain = folderWith("plain", 0755);
    writeFile("plain/vhtestreq.so", readFile(std::string(QK_VHLIB_DIR) + "/vhtestnofile.so"));
    std::string real = folderWith("real", 0755, "vhtestreq.so");
    std::string open = folderWith("open", 0777, "vhtestfnfail.so");
    ::setenv("VH_LIB_PATH", (real + ":" + plain).c_str(), 1);
    {
        ShareLibraryInterface library("vhtestreq", nullptr);
        EXPECT_NE(library.FindSym("getFilename", 0), nullptr);
        EXPECT_NE(library.FindSym("Echo", 1), nullptr);
    }
    ::setenv("VH_LIB_PATH", (plain + ":" + real).c_str(), 1);
    {
        ShareLibraryInterface library("vhtestreq", nullptr);
        EXPECT_EQ(library.FindSym("getFilename", 0), nullptr);
    }
    // Only an unsafe folder holds it: not loaded, and the folder is named with the reason.
    ::setenv("VH_LIB_PATH", (open + ":relative/dir:" + path("missing")).c_str(), 1);
    EXPECT_EQ(
        loadError("vhtestfnfail"),
        "ShareLibraryInterface::ShareLibraryInterface(): Load of shared library failed 'vhtestfnfail','-'\n"
        "vhtestfnfail.so is in none of the folders searched: " +
            ownFolder() + "; left out: " + open +
            " (writable by group or others, mode 0777), relative/dir (not an absolute path)\n");
    ::chmod(open.c_str(), 0755);
    EXPECT_EQ(loadError("vhtestfnfail"), "");
}

TEST_F(Libraries, NamesFromClientsAndTheirErrors) {
    ::setenv("VH_LIB_PATH", QK_VHLIB_DIR, 1);
    const char *bad[] = {"",        "../vhlib/vhtestreq", "vhtestreq.so",
                         "vh test", "/abs/vhtestreq",     "vhtestreq\\x"};
    for (const char *name : bad)
        EXPECT_EQ(loadError(name),
                  std::string("ShareLibraryInterface::ShareLibraryInterface(): Load of shared "
                              "library failed '") +
                      name + "','-'\n")
            << name;
    EXPECT_EQ(loadError(nullptr),
              "ShareLibraryInterface::ShareLibraryInterface(): Load of shared library failed '<NULL>','-'\n");
    // A listed library that no folder holds: the file and the folders searched.
    const std::string searched = " is in none of the folders searched: " + ownFolder() + ", " + QK_VHLIB_DIR;
    EXPECT_EQ(loadError("vhtest-missing", "VH_TEST_UNSET"),
              "ShareLibraryInterface::ShareLibraryInterface(): Load of shared library failed "
              "'vhtest-missing','VH_TEST_UNSET'\nvhtest-missing.so" +
                  searched + "\n");
    // A variable's value: a path as it stands, else a base name.
    ::setenv("VH_TEST_LIB", (std::string(QK_VHLIB_DIR) + "/vhtestfnerr.so").c_str(), 1);
    EXPECT_EQ(loadError("ignored", "VH_TEST_LIB"), "");
    ::setenv("VH_TEST_LIB", "vhtestfnerr", 1);
    EXPECT_EQ(loadError(nullptr, "VH_TEST_LIB"), "");
    ::setenv("VH_TEST_LIB", "no-such-lib", 1);
    EXPECT_EQ(
        loadError("x", "VH_TEST_LIB"),
        "ShareLibraryInterface::ShareLibraryInterface(): Load of shared library failed 'x','no-such-lib'\n"
        "no-such-lib.so" +
            searched + "\n");
    ::unsetenv("VH_TEST_LIB");

    // A library that is no request library is not even looked for.
    EXPECT_EQ(
        loadError("vhtestnofile"),
        "ShareLibraryInterface::ShareLibraryInterface(): Load of shared library failed 'vhtestnofile','-'\n");
    // One that is found but needs a library that is missing: the loader's reason names that one.
    ShareLibraryInterface::SetRequestLibraries({"qktestneedsmissing", "vhtestreq"});
    EXPECT_EQ(loadError("qktestneedsmissing"),
              "ShareLibraryInterface::ShareLibraryInterface(): Load of shared library failed "
              "'qktestneedsmissing','-'\nqktestmissing.so: cannot open shared object file: No such file or "
              "directory\n");

    ShareLibraryInterface library("vhtestreq", nullptr);
    EXPECT_EQ(library.FindSym("NoSuchExport", 0), nullptr);
    try {
        library.FindSym("NoSuchExport", 1);
        FAIL();
    } catch (const VHErrorText &error) {
        EXPECT_STREQ(error.text(), "ShareLibraryInterface::FindSym() Load of symbol failed 'NoSuchExport'\n");
    }
    try {
        library.FindSym(nullptr, 1);
        FAIL();
    } catch (const VHErrorText &error) {
        EXPECT_STREQ(error.text(), "ShareLibraryInterface::FindSym() Load of symbol failed '<NULL>'\n");
    }
}

// A library file is checked and loaded once; later requests run that code, whatever the file at its
// path has become, and the first request after each change says that a restart loads the new file.
TEST_F(Libraries, ALibraryReplacedInPlaceKeepsTheCodeLoadedFirstAndSaysSoOnce) {
    std::string libs = folderWith("libs", 0755, "vhtestreq.so"), first = folderWith("first", 0755);
    ::setenv("VH_LIB_PATH", (first + ":" + libs).c_str(), 1);
    std::string loaded = libs + "/vhtestreq.so";
    // vhtestreq exports getFilename, vhtestnofile does not: which code a request gets.
    auto withGetFilename = [] {
        ShareLibraryInterface library("vhtestreq", nullptr);
        return library.FindSym("getFilename", 0) != nullptr;
    };
    auto replacedEvents = [] {
        std::vector<std::string> texts;
        for (const qk::EventRecord &r : qk::readEventLog("Application"))
            if (r.source == kVhEventSource && r.type == EVENTLOG_WARNING_TYPE && !r.strings.empty())
                texts.push_back(r.strings[0]);
        return texts;
    };
    EXPECT_TRUE(withGetFilename());
    EXPECT_TRUE(replacedEvents().empty());

    // Renamed over it: another library, one that the checks would refuse (writable by everyone).
    writeFile("libs/new.so", readFile(std::string(QK_VHLIB_DIR) + "/vhtestnofile.so"));
    ::chmod(path("libs/new.so").c_str(), 0666);
    ASSERT_EQ(::rename(path("libs/new.so").c_str(), loaded.c_str()), 0);
    const std::string replaced =
        "The request library " + loaded +
        " has changed since vh loaded it (replaced or rewritten): requests still run "
        "the library as it was loaded; restart vh to load the new file";
    for (int request = 0; request < 3; ++request) {
        EXPECT_EQ(loadError("vhtestreq"), "");
        EXPECT_TRUE(withGetFilename());
    }
    EXPECT_EQ(replacedEvents(), std::vector<std::string>{replaced});
    // Changed again (its time only): one more event.
    timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, loaded.c_str(), times, 0), 0);
    EXPECT_TRUE(withGetFilename());
    EXPECT_TRUE(withGetFilename());
    EXPECT_EQ(replacedEvents(), (std::vector<std::string>{replaced, replaced}));

    // A file at another path is a library of its own: checked when it is first loaded, then it runs.
    writeFile("first/vhtestreq.so", readFile(std::string(QK_VHLIB_DIR) + "/vhtestnofile.so"));
    ::chmod(path("first/vhtestreq.so").c_str(), 0666);
    EXPECT_EQ(
        loadError("vhtestreq"),
        "ShareLibraryInterface::ShareLibraryInterface(): Load of shared library failed 'vhtestreq','-'\n" +
            first +
            "/vhtestreq.so is writable by group or others (mode 0666): not loaded; make it writable by "
            "its owner only\n");
    ::chmod(path("first/vhtestreq.so").c_str(), 0644);
    EXPECT_FALSE(withGetFilename());
    EXPECT_EQ(replacedEvents().size(), 2u);
}

} // namespace
