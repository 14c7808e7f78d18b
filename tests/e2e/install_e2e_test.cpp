// An installation that stands alone: every program and library of the output
// folder finds its siblings beside itself only; "cmake --install" installs the
// system's own programs and libraries alone, "--component standins" adds the
// stand-ins of the outside products, and an installed copy runs with the build
// folder out of sight (an empty file system mounted over it in a private mount
// namespace).
#include "qktest.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <stdlib.h>

namespace {

// The regular files of a folder, by name.
std::set<std::string> filesIn(const std::string &folder) {
    std::set<std::string> names;
    if (DIR *d = ::opendir(folder.c_str())) {
        while (dirent *e = ::readdir(d))
            if (e->d_type == DT_REG)
                names.insert(e->d_name);
        ::closedir(d);
    }
    return names;
}

bool isElf(const std::string &path) {
    char magic[4] = {};
    std::ifstream in(path, std::ios::binary);
    return in.read(magic, sizeof magic) && std::string(magic, 4) == "\x7f"
                                                                    "ELF";
}

// The folders of a file's RUNPATH and RPATH entries, as readelf shows them.
std::vector<std::string> searchFolders(const std::string &path) {
    std::string out;
    EXPECT_EQ(qk::test::runProgram("/usr/bin/readelf", {"-d", "-W", path}, &out), 0) << out;
    std::vector<std::string> folders;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(RUNPATH)") == std::string::npos && line.find("(RPATH)") == std::string::npos)
            continue;
        size_t open = line.find('['), close = line.rfind(']');
        std::istringstream list(line.substr(open + 1, close - open - 1));
        for (std::string folder; std::getline(list, folder, ':');)
            folders.push_back(folder);
    }
    return folders;
}

TEST(Installation, ProgramsAndLibrariesLookOnlyBesideThemselves) {
    size_t checked = 0;
    for (const std::string &name : filesIn(QK_BIN_DIR)) {
        std::string file = std::string(QK_BIN_DIR) + "/" + name;
        if (!isElf(file))
            continue;
        ++checked;
        for (const std::string &folder : searchFolders(file))
            EXPECT_EQ(folder.rfind("$ORIGIN", 0), 0u) << name << " searches " << folder;
    }
    EXPECT_GT(checked, 30u); // the output folder was read
}

// What "cmake --install" puts into PREFIX/bin: the system's own programs and
// libraries with the resource files they load from beside themselves.
const std::set<std::string> kProduct = {
    // direct access
    "qkdirectlink42b7.so", "qkdirecthost", "qkdirectproxy.so", "qkdirectdriver.so",
    "qkdirectstatus_res_en.qkres",
    // the XML line
    "qkjobrunner", "qkjobrunnerresENU.qkres", "qklayoutreader.so", "qkrowstore.so", "qkbodyreader.so",
    "qktemplategen.so", "qktemplatemerge.so", "qkpublisher.so", "qkjobportal.so", "qkportalresENU.qkres",
    "qkxmldriver.so", "qkxmldriverresENU.qkres",
    // the request service
    "vh", "VHQuorvel.so", "vh_cfg.so", "vh_msg.so", "vh_msg.qkres",
    // tools, installer actions, the platform's administrator tools
    "qksettings", "qksettingsresENU.qkres", "qkinstallcfg", "qksetupactions.so", "qkreg", "qkevents"};

// What "--component standins" adds: the outside products, for trying the system out.
const std::set<std::string> kStandins = {
    // the ERP side
    "qkshmserv", "qklogind", "qkrexecd", "qkipcboot", "qkerpserv", "qkfileserv", "qkdbserv", "qkerpsend",
    "qkdirectlinkc71a.so",
    // the report engine, the print engine, the enterprise server
    "qkengine", "TLXOdbc.so", "QVPE32.so", "qkentserv", "qkentobjects.so",
    // the installer, the web servers, the database server
    "msi.so", "qkmsirun", "guardWindowsNT.so", "qkmetabase.so", "notescfg.so", "qksqldmo.so"};

// In the output folder but never installed: the tests' stubs and the build's resource compiler.
const std::set<std::string> kNeverInstalled = {"qkstubprog", "qkstubservice", "notescfg_partial.so", "qkrc"};

// The names of one set that the other lacks, for a readable failure.
std::string missingFrom(const std::set<std::string> &names, const std::set<std::string> &other) {
    std::string list;
    for (const std::string &name : names)
        if (!other.count(name))
            list += " " + name;
    return list;
}

// Each library exports its C entry points alone: no C++ name, the standard
// library's template instances among them, but in the request service's two
// libraries that export their classes.
TEST(Installation, LibrariesExportTheirCEntryPointsAlone) {
    const std::set<std::string> classes = {"vh_cfg.so", "vh_msg.so"};
    size_t checked = 0;
    for (const std::string &name : filesIn(QK_BIN_DIR)) {
        if (name.size() < 3 || name.compare(name.size() - 3, 3, ".so") != 0 || classes.count(name))
            continue;
        ++checked;
        for (const std::string &symbol : qk::test::exportedNames(std::string(QK_BIN_DIR) + "/" + name))
            EXPECT_NE(symbol.rfind("_Z", 0), 0u) << name << " exports " << symbol;
    }
    EXPECT_GT(checked, 10u);
}

TEST(Installation, EveryFileOfTheOutputFolderIsInstalledOrKeptOutOnPurpose) {
    std::set<std::string> known = kProduct;
    known.insert(kStandins.begin(), kStandins.end());
    known.insert(kNeverInstalled.begin(), kNeverInstalled.end());
    EXPECT_EQ(missingFrom(filesIn(QK_BIN_DIR), known), "")
        << "files of " << QK_BIN_DIR
        << " that this test does not know: a deliverable (qk_install_deliverable), "
        << "a stand-in (qk_install_standin) or a test's own file?";
}

class InstalledCopy : public qk::test::RootFixture {
  protected:
    // cmake --install of the build into prefix with the given options; false with a failure when it fails.
    bool install(const std::string &prefix, const std::vector<std::string> &options = {}) {
        std::vector<std::string> args = {"--install", QK_BUILD_DIR, "--prefix", prefix};
        args.insert(args.end(), options.begin(), options.end());
        std::string out;
        int exit = qk::test::runProgram(QK_CMAKE_COMMAND, args, &out);
        EXPECT_EQ(exit, 0) << out;
        return exit == 0;
    }

    // Runs a command with the build folder out of reach (the caller checked privateMounts).
    static int runHidden(const std::vector<std::string> &command, std::string *out) {
        std::vector<std::string> args = {"-m",
                                         "sh",
                                         "-c",
                                         "mount -t tmpfs -o size=1m,mode=0700 qkhidden \"$1\" && "
                                         "[ ! -e \"$1/CMakeCache.txt\" ] && shift && cd / && exec \"$@\"",
                                         "sh",
                                         QK_BUILD_DIR};
        args.insert(args.end(), command.begin(), command.end());
        return qk::test::runProgram("/usr/bin/unshare", args, out);
    }

    // Whether this machine gives a process a mount namespace of its own; why not in why.
    static bool privateMounts(std::string *why) {
        return qk::test::runProgram("/usr/bin/unshare", {"-m", "true"}, why) == 0;
    }
};

TEST_F(InstalledCopy, HoldsTheSystemAloneAndRunsStrippedWithTheBuildFolderHidden) {
    ASSERT_TRUE(install(path("opt/qk"), {"--strip"}));
    char *real = ::realpath(path("opt/qk/bin").c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string bin = real;
    ::free(real);
    const std::set<std::string> installed = filesIn(bin);
    EXPECT_EQ(missingFrom(installed, kProduct), "") << "installed by default, but not the system's own";
    EXPECT_EQ(missingFrom(kProduct, installed), "") << "not installed";

    std::string out;
    if (!privateMounts(&out))
        GTEST_SKIP() << "no private mount namespace here: " << out;
    EXPECT_EQ(runHidden({bin + "/vh", "--version"}, &out), 0) << out;
    EXPECT_EQ(out.rfind("vh ", 0), 0u) << out;
    EXPECT_EQ(runHidden({bin + "/qkreg", "--help"}, &out), 0) << out;
    EXPECT_NE(out.find("qkreg set"), std::string::npos) << out;
    // Every program and library loads its siblings from the prefix; only the installer's own
    // library, which the installer brings, is not there.
    for (const std::string &name : installed) {
        if (!isElf(bin + "/" + name))
            continue;
        EXPECT_EQ(runHidden({"/usr/bin/ldd", bin + "/" + name}, &out), 0) << out;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string needed, arrow, where;
            words >> needed >> arrow >> where;
            if (arrow != "=>" || (name == "qksetupactions.so" && needed == "msi.so"))
                continue;
            EXPECT_NE(where, "not") << name << " does not find " << needed << ":\n" << out;
            if (kProduct.count(needed) || kStandins.count(needed)) {
                EXPECT_EQ(where, bin + "/" + needed) << name << " loads " << needed << " from elsewhere";
            }
        }
    }
}

TEST_F(InstalledCopy, RunsTheMainJobWithTheStandinsAndTheBuildFolderHidden) {
    const std::string prefix = path("opt/qk");
    ASSERT_TRUE(install(prefix));
    ASSERT_TRUE(install(prefix, {"--component", "standins"}));
    std::set<std::string> expected = kProduct;
    expected.insert(kStandins.begin(), kStandins.end());
    const std::set<std::string> installed = filesIn(prefix + "/bin");
    EXPECT_EQ(missingFrom(installed, expected), "")
        << "installed, but neither the system's own nor a stand-in";
    EXPECT_EQ(missingFrom(expected, installed), "") << "not installed";

    // The demo runs the main job from PREFIX/bin alone: the stand-ins, vh and a ProcessXML.
    std::string out;
    if (!privateMounts(&out))
        GTEST_SKIP() << "no private mount namespace here: " << out;
    int exit = runHidden(
        {"sh", "-c", "cd \"$1\" && exec sh scripts/demo \"$2\"", "sh", QK_REPOSITORY_DIR, prefix}, &out);
    EXPECT_EQ(exit, 0) << out;
    EXPECT_NE(out.find("$ vh -start"), std::string::npos) << out;
    EXPECT_NE(out.find("the viewer URL shows run "), std::string::npos) << out;
}

} // namespace
