// An installation that stands alone: every program and library of the output
// folder finds its siblings beside itself only, and a copy made by the install
// target runs the main job with the build folder out of sight (an empty file
// system mounted over it in a private mount namespace).
#include "qktest.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>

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

class InstalledCopy : public qk::test::RootFixture {};

TEST_F(InstalledCopy, RunsTheMainJobWithTheBuildFolderHidden) {
    std::string prefix = path("opt/qk"), out;
    ASSERT_EQ(qk::test::runProgram(QK_CMAKE_COMMAND, {"--install", QK_BUILD_DIR, "--prefix", prefix}, &out),
              0)
        << out;
    EXPECT_EQ(filesIn(prefix + "/bin"), filesIn(QK_BIN_DIR));
    if (qk::test::runProgram("/usr/bin/unshare", {"-m", "true"}, &out) != 0)
        GTEST_SKIP() << "no private mount namespace here: " << out;
    // The demo runs the main job from PREFIX/bin alone: the stand-ins, vh and a ProcessXML.
    const std::string script = "mount -t tmpfs -o size=1m,mode=0700 qkhidden \"$1\" && "
                               "[ ! -e \"$1/CMakeCache.txt\" ] && cd \"$2\" && exec sh scripts/demo \"$3\"";
    int exit = qk::test::runProgram(
        "/usr/bin/unshare", {"-m", "sh", "-c", script, "sh", QK_BUILD_DIR, QK_REPOSITORY_DIR, prefix}, &out);
    EXPECT_EQ(exit, 0) << out;
    EXPECT_NE(out.find("$ vh -start"), std::string::npos) << out;
    EXPECT_NE(out.find("the viewer URL shows run "), std::string::npos) << out;
}

} // namespace
