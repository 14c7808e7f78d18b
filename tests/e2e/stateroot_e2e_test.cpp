// A $QK_ROOT that cannot be used: the programs' messages name the file and
// the system's reason, so that a wrong path, a read-only disk and missing
// rights are told apart.
#include "qktest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class StateRootFaults : public qk::test::RootFixture {};

TEST_F(StateRootFaults, EachFaultIsToldApartByItsMessage) {
    const std::string bin = qk::test::binDir() + "/";
    struct Fault {
        const char *name;
        std::string root;
        std::vector<std::string> wrapper; // runs the program in the fault's conditions
        const char *reason;
    } faults[] = {
        // A path through a file: no folder can be there.
        {"wrong path", writeFile("plain", "") + "/qk", {}, "Not a directory"},
        // An empty file system mounted read-only in a private mount namespace.
        {"read-only",
         path("ro"),
         {"/usr/bin/unshare", "-m", "sh", "-c",
          "mount -t tmpfs -o mode=0700 qkro \"$0\" && mount -o remount,ro \"$0\" && exec \"$@\"", path("ro")},
         "Read-only file system"},
        // A folder of root's that another user cannot write.
        {"wrong rights",
         path("locked"),
         {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
         "Permission denied"},
    };
    ASSERT_EQ(::mkdir(path("ro").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(path("locked").c_str(), 0755), 0);
    ::chmod(root().c_str(), 0711); // the other user reaches the folder, not into it
    std::string out;
    bool unshared = qk::test::runProgram("/usr/bin/unshare", {"-m", "true"}, &out) == 0;
    bool dropped = ::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0;
    const std::vector<std::vector<std::string>> commands = {
        {bin + "qkreg", "set", "HKLM\\SOFTWARE\\QkTest", "Value", "sz", "x"},
        {bin + "vh", "-install"},
    };
    size_t shown = 0;
    for (const Fault &f : faults) {
        if ((f.wrapper.size() > 0 && f.wrapper[0] == "/usr/bin/unshare" && !unshared) ||
            (f.wrapper.size() > 0 && f.wrapper[0] == "/usr/bin/setpriv" && !dropped))
            continue;
        ++shown;
        for (const std::vector<std::string> &command : commands) {
            std::vector<std::string> args = f.wrapper;
            args.insert(args.end(), command.begin(), command.end());
            std::string program = args.front();
            args.erase(args.begin());
            int exit = qk::test::runProgram(program, args, &out, {"QK_ROOT=" + f.root});
            EXPECT_NE(exit, 0) << f.name << ": " << command[0] << "\n" << out;
            EXPECT_NE(out.find(f.root + "/registry.db: " + f.reason), std::string::npos)
                << f.name << ": " << command[0] << "\n"
                << out;
        }
    }
    if (shown < std::size(faults))
        GTEST_SKIP() << "only " << shown << " of the faults can be made here";
}

} // namespace
