/*
 * Tests service lookup. getServiceByName searches the root's etc/services first and the system
 * file after it. It matches a name or alias exactly under the given protocol and returns the port,
 * or -1 when nothing matches. getServiceByNameIn reads only the file it is given.
 */
#include "qkwin/netdb.h"

#include "qktest.h"

#include <string>

namespace {

class NetDb : public qk::test::RootFixture {};

TEST_F(NetDb, RootFileIsReadFirstWithAliasesProtocolsAndComments) {
    // The lines mix tabs and spaces, a trailing comment, a non-numeric port, a port above 65535, a
    // commented-out entry and a line with no port.
    writeFile("etc/services", "# test services\n"
                              "\n"
                              "KelmRexec\t17512/tcp  kelmrexec   # remote start\n"
                              "kelmlogin   7150/tcp\n"
                              "kelmlogin   7151/udp\n"
                              "exec 16512/tcp\n"
                              "broken abc/tcp\n"
                              "toolarge 70000/tcp\n"
                              "#hidden 1234/tcp\n"
                              "lonely\n");
    struct Case {
        const char *name, *proto;
        int port;
    } cases[] = {
        {"KelmRexec", "tcp", 17512},
        {"kelmrexec", "tcp", 17512}, // alias
        {"KELMREXEC", "tcp", -1},    // names are exact
        {"kelmlogin", "tcp", 7150},
        {"kelmlogin", "udp", 7151},
        {"KelmRexec", "udp", -1},
        {"exec", "tcp", 16512}, // wins over the system's 512
        {"broken", "tcp", -1},
        {"toolarge", "tcp", -1},
        {"hidden", "tcp", -1},
        {"lonely", "tcp", -1},
        {"", "tcp", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qk::getServiceByName(c.name, c.proto), c.port) << c.name << "/" << c.proto;
    // A null name gives -1.
    EXPECT_EQ(qk::getServiceByName(nullptr, "tcp"), -1);
}

TEST_F(NetDb, SystemFileAnswersWhatTheRootFileLacks) {
    std::string sys = writeFile("sys-services", "exec 512/tcp\nnntp 119/tcp readnews untp\n");
    // The same name gave 16512 from the root file; this file alone gives 512.
    EXPECT_EQ(qk::getServiceByNameIn(sys, "exec", "tcp"), 512);
    EXPECT_EQ(qk::getServiceByNameIn(sys, "untp", "tcp"), 119);
    // A missing file gives -1.
    EXPECT_EQ(qk::getServiceByNameIn(path("missing"), "exec", "tcp"), -1);
    // With no root file the system's file answers (when the machine has one).
    if (qk::getServiceByNameIn("/etc/services", "ssh", "tcp") == 22) {
        EXPECT_EQ(qk::getServiceByName("ssh", "tcp"), 22);
    }
}

} // namespace
