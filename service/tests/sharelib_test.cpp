#include "sharelibraryinterface.h"
#include "vh_msg.h"

#include "qktest.h"

#include "qkwin/library.h"
#include "qkwin/posixfile.h"

#include <cstdlib>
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
    // Only an unsafe folder holds it: not loaded.
    ::setenv("VH_LIB_PATH", open.c_str(), 1);
    EXPECT_EQ(
        loadError("vhtestfnfail"),
        "ShareLibraryInterface::ShareLibraryInterface(): Load of shared library failed 'vhtestfnfail','-'\n");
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
    EXPECT_EQ(loadError("vhtest-missing", "VH_TEST_UNSET"),
              "ShareLibraryInterface::ShareLibraryInterface(): Load of shared library failed "
              "'vhtest-missing','VH_TEST_UNSET'\n");
    // A variable's value: a path as it stands, else a base name.
    ::setenv("VH_TEST_LIB", (std::string(QK_VHLIB_DIR) + "/vhtestfnerr.so").c_str(), 1);
    EXPECT_EQ(loadError("ignored", "VH_TEST_LIB"), "");
    ::setenv("VH_TEST_LIB", "vhtestfnerr", 1);
    EXPECT_EQ(loadError(nullptr, "VH_TEST_LIB"), "");
    ::setenv("VH_TEST_LIB", "no-such-lib", 1);
    EXPECT_EQ(
        loadError("x", "VH_TEST_LIB"),
        "ShareLibraryInterface::ShareLibraryInterface(): Load of shared library failed 'x','no-such-lib'\n");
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

} // namespace
