// Every program in the output folder answers --help (its usage) and
// --version (one line with the build's version) on standard output with exit
// code 0, beside its own options; a daemon refuses an option-looking word
// where its folder belongs instead of starting on it.
#include "qktest.h"

#include "qkwin/program.h"

#include <algorithm>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Every executable file of the output folder but the shared libraries, so a
// new program is checked without being named here.
std::vector<std::string> programs() {
    std::vector<std::string> found;
    for (const auto &entry : fs::directory_iterator(QK_BIN_DIR)) {
        bool executable = (entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none;
        if (entry.is_regular_file() && executable && entry.path().extension() != ".so")
            found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

struct Outcome {
    int exit = -1; // -1: still running after the bound (then stopped)
    std::string output;
};

// Runs a program of the output folder with its standard output read to the
// end, within a bound: a program that starts serving instead never ends.
Outcome run(const std::string &program, const std::vector<std::string> &args) {
    Outcome r;
    qk::test::Child child;
    if (!child.start(std::string(QK_BIN_DIR) + "/" + program, args))
        return r;
    std::string line;
    while (child.readLine(line, std::chrono::seconds(20)))
        r.output += line + "\n";
    r.exit = child.wait(std::chrono::seconds(20));
    return r;
}

class Programs : public qk::test::RootFixture {};

TEST_F(Programs, EveryProgramAnswersHelpAndVersion) {
    std::vector<std::string> names = programs();
    for (const char *known : {"qkjobrunner", "qkdirecthost", "qkshmserv", "vh"})
        EXPECT_NE(std::find(names.begin(), names.end(), known), names.end()) << known;
    for (const std::string &name : names) {
        Outcome version = run(name, {"--version"});
        EXPECT_EQ(version.exit, 0) << name;
        EXPECT_EQ(version.output, name + " " + qk::program::version() + "\n") << name;
        Outcome help = run(name, {"--help"});
        EXPECT_EQ(help.exit, 0) << name << ": " << help.output;
        EXPECT_NE(help.output.find(name), std::string::npos) << name << ": " << help.output;
    }
}

TEST_F(Programs, ADaemonTakesNoOptionAsItsFolder) {
    std::string accounts = writeFile("accounts", "tester secret\n");
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"qkshmserv", {"-x"}},
        {"qkrexecd", {"--root", "0", accounts}},
        {"qkfileserv", {"--root", "0"}},
        {"qklogind", {"--root", "--port", "0", "--accounts", accounts}},
        {"qkdbserv", {"--stdio", "--root"}},
        {"qkipcboot", {"--root"}},
        {"qkentserv", {"--root", "--port", "0", "--port"}},
        {"qkstubservice", {"--script"}},
    };
    for (const auto &[name, args] : cases)
        EXPECT_EQ(run(name, args).exit, 2) << name;
}

} // namespace
