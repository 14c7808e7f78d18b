// The installer's services-file action and the request service: AddIPService,
// run by qkmsirun, adds InfoKelmService with a free port, and vh, started as
// a service, listens on that port.
#include "qktest.h"

#include "qkwin/registry.h"
#include "qkwin/root.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Checks that the port an installer action writes into the services file is the port vh serves on.
// The test points the TCP/IP DataBasePath setting at a test folder and runs qkmsirun's
// AddIPService with a JSON package table naming a free loopback port. It then checks the rewritten
// services file, installs and starts vh as a service, and polls until the port accepts a
// connection. runProgram runs each program, freePort picks the port and connects does the polling.
class InstallerService : public qk::test::RootFixture {
  protected:
    // Appends each output line to out when out is given. Returns -1 if the program cannot start,
    // otherwise the exit code from wait within 60 s.
    int runProgram(const std::string &program, const std::vector<std::string> &args,
                   std::string *out = nullptr) {
        qk::test::Child child;
        if (!child.start(qk::test::binDir() + "/" + program, args))
            return -1;
        std::string line;
        while (child.readLine(line))
            if (out)
                *out += line + "\n";
        return child.wait(std::chrono::seconds(60));
    }

    // Binding to port 0 lets the system pick a free loopback port; getsockname reads the port back
    // before the socket is closed.
    static int freePort() {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &length);
        ::close(s);
        return ntohs(a.sin_port);
    }

    // True only when a TCP connect to the loopback port succeeds, which means something is
    // listening there.
    static bool connects(int port) {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = ::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        ::close(s);
        return ok;
    }
};

TEST_F(InstallerService, TheRequestServiceListensOnThePortTheInstallerAdded) {
    // The services file in $QK_ROOT/etc, named by the TCP/IP settings.
    writeFile("etc/services", "ftp\t21/tcp\n");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    std::string folder = path("etc");
    // The size counts the terminating NUL of the REG_EXPAND_SZ value.
    RegSetValueExA(key, "DataBasePath", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE *>(folder.c_str()),
                   static_cast<DWORD>(folder.size() + 1));
    RegCloseKey(key);

    int port = freePort();
    // The table has one row: a null component, the service name, the chosen port, "tcp", an empty
    // alias and a comment.
    nlohmann::json fixture = {
        {"tables",
         {{"PellmarIPService",
           {{"columns", {"Component_", "ServiceName", "Port", "Protocol", "Alias", "Comment"}},
            {"rows",
             {{nullptr, "InfoKelmService", std::to_string(port), "tcp", "", "Kelm report requests"}}}}}}}};
    std::string file = writeFile("package.json", fixture.dump());
    std::string output;
    ASSERT_EQ(
        runProgram("qkmsirun", {"--fixture", file, "--log", path("install.log"), "AddIPService"}, &output), 0)
        << output;
    // The file comes back with CRLF line ends, the old line kept and the new entry appended as
    // name, tab, port/tcp, tab, then the comment after " # ".
    EXPECT_EQ(readFile(path("etc/services")), "ftp\t21/tcp\r\nInfoKelmService\t" + std::to_string(port) +
                                                  "/tcp\t # Kelm report requests\r\n");

    ASSERT_EQ(runProgram("vh", {"-install"}), 0);
    ASSERT_EQ(runProgram("vh", {"-start"}), 0);
    // The port is tried every 20 ms for up to 30 s, so a service that binds some time after -start
    // returns is still seen.
    bool listening = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(listening = connects(port)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(listening);
    EXPECT_EQ(runProgram("vh", {"-stop"}), 0);
    EXPECT_EQ(runProgram("vh", {"-remove"}), 0);
}

} // namespace
