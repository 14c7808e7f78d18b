// The program vh: its command line, its events and its life as a service.
#include "qktest.h"
#include "vhclient.h"
#include "vhharness.h"

#include "qkwin/eventlog.h"
#include "qkwin/program.h"
#include "qkwin/registry.h"

#include <csignal>
#include <thread>

namespace {

using vhtest::Client;
using vhtest::runVh;
using vhtest::t;

class Program : public qk::test::RootFixture {
  protected:
    static std::vector<qk::EventRecord> serviceEvents() {
        std::vector<qk::EventRecord> out;
        for (const qk::EventRecord &r : qk::readEventLog("Application"))
            if (r.source == "Vuvo Kelm Server")
                out.push_back(r);
        return out;
    }
    static std::string sourceValue(const char *name) {
        char text[4096] = "";
        DWORD size = sizeof text - 1, type = 0;
        HKEY key;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                          "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Vuvo Kelm Server", 0,
                          KEY_READ, &key) != ERROR_SUCCESS)
            return "<no key>";
        LONG err = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE *>(text), &size);
        RegCloseKey(key);
        if (err != ERROR_SUCCESS)
            return "<none>";
        if (type == REG_DWORD)
            return std::to_string(*reinterpret_cast<DWORD *>(text));
        return text;
    }
};

std::string usage() {
    std::string vh = vhtest::vhProgram();
    return "Usage:\n" + vh + " -V       to print version information\n" + vh +
           " -install to install the service\n" + vh + " -start   to start   the service\n" + vh +
           " -stop    to stop    the service\n" + vh + " -remove  to remove  the service\n";
}

TEST_F(Program, CommandLine) {
    std::string version = std::string("vh ") + qk::program::version() + "\n";
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string output;
    } cases[] = {
        {{"-V"}, 0, version},
        {{"/v", "ignored"}, 0, version},
        {{"-?"}, 0, usage()},
        {{"HELP"}, 0, usage()},
        {{"--help"}, 0, usage()},
        {{"--version"}, 0, version},
        {{"-x"}, 1, "Unknown option 'x'\n" + usage()},
        {{"--install"}, 1, "Unknown option '-install'\n" + usage()},
        {{"-stop"},
         1,
         "OpenService failed - The specified service does not exist as an installed service.\n"},
        {{"remove"},
         1,
         "OpenService failed - The specified service does not exist as an installed service.\n"},
        {{"/INSTALL"}, 0, "Service installed with path '" + vhtest::vhProgram() + "'.\n"},
        {{"-install"}, 1, "CreateService failed - The specified service already exists.\n"},
        {{"-stop"}, 1, ""}, // installed, not running: the stop is not accepted
        {{"-Remove"}, 0, "Vuvo Kelm Server removed.\n"},
    };
    for (const Case &c : cases) {
        std::string output;
        EXPECT_EQ(runVh(c.args, {}, &output), c.code) << c.args[0];
        EXPECT_EQ(output, c.output) << c.args[0];
    }
    // Run from a command line without an option, it is no service.
    std::string output;
    EXPECT_EQ(runVh({}, {}, &output), 1);
    EXPECT_EQ(output,
              "StartServiceCtrlDispatcher failed - The service process could not connect to the service "
              "controller.\n");
}

TEST_F(Program, EveryRunRegistersTheSourceAndWritesStartedAndStopped) {
    ASSERT_EQ(runVh({"-V"}), 0);
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                            "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Vuvo Kelm Server", 0,
                            KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    const char *stale = "C:\\old\\vh_msg.dll";
    RegSetValueExA(key, "EventMessageFile", 0, REG_SZ, reinterpret_cast<const BYTE *>(stale),
                   static_cast<DWORD>(strlen(stale) + 1));
    RegCloseKey(key);
    ASSERT_EQ(runVh({"-V"}), 0);
    std::string library = qk::test::binDir() + "/vh_msg.so";
    EXPECT_EQ(sourceValue("EventMessageFile"), library);
    EXPECT_EQ(sourceValue("CategoryMessageFile"), library);
    EXPECT_EQ(sourceValue("CategoryCount"), "4");
    EXPECT_EQ(sourceValue("TypesSupported"), "7");

    auto events = serviceEvents();
    ASSERT_EQ(events.size(), 4u);
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].eventId, i % 2 ? 0x1002u : 0x1001u);
        EXPECT_EQ(events[i].type, EVENTLOG_INFORMATION_TYPE);
        EXPECT_EQ(events[i].category, 1);
        EXPECT_EQ(events[i].strings, std::vector<std::string>{""});
    }
    // The message table beside the library renders them.
    EXPECT_EQ(qk::eventMessageText(events[0]), "Vuvo Kelm Server started\r\n");
    EXPECT_EQ(qk::eventMessageText(events[1]), "Vuvo Kelm Server stopped\r\n");
    qk::EventRecord error = events[0];
    error.eventId = 0x1003;
    error.strings = {"disk full"};
    EXPECT_EQ(qk::eventMessageText(error),
              "Vuvo Kelm Server encountered the following error:\r\ndisk full\r\n");
}

TEST_F(Program, RunsAsAServiceUntilStopped) {
    vhtest::VhService service;
    std::string diagnosis;
    ASSERT_TRUE(service.start(&diagnosis)) << diagnosis;
    // The settings and the affinity values got their defaults written back.
    int value = -1;
    EXPECT_EQ(RegIntGet("ServerMain", "DebugLevel", &value), 1);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(RegIntGet("ProcessAffinity", "Vuvo Kelm Server", &value), 1);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(RegIntGet("ProcessAffinity", "default", &value), 1);
    EXPECT_EQ(value, 0);

    Client c(service.port());
    ASSERT_TRUE(c.send(t("TestConnection")));
    EXPECT_EQ(c.receiveAll(),
              t("Connection OK") + t("Protocol OK ") + t("Protocol OK ") + t("Returning Test Values"));
    std::string output;
    EXPECT_EQ(runVh({"-start"}, {}, &output), 1);
    EXPECT_EQ(output, "StartService failed - An instance of the service is already running.\n");

    EXPECT_TRUE(service.stop(&output));
    EXPECT_EQ(output.rfind("Stopping Vuvo Kelm Server.", 0), 0u) << output;
    EXPECT_NE(output.find("\nVuvo Kelm Server stopped.\n"), std::string::npos) << output;
    EXPECT_EQ(vhtest::VhService::state(), static_cast<DWORD>(SERVICE_STOPPED));
    // A second start serves again.
    ASSERT_TRUE(service.start(&diagnosis)) << diagnosis;
    Client again(service.port());
    ASSERT_TRUE(again.send(t("TestConnection")));
    EXPECT_EQ(again.receive(t("Connection OK").size()), t("Connection OK"));
}

TEST_F(Program, TheHarnessStartsItOnAFreePortUntilItIsStopped) {
    qk::test::Child harness;
    ASSERT_TRUE(harness.start(QK_VH_HARNESS, {std::string("VH_LIB_PATH=") + QK_VHLIB_DIR}));
    int port = harness.readPort();
    ASSERT_GT(port, 0);
    int configured = 0;
    EXPECT_EQ(RegIntGet("ServerMain", "ListeningPort", &configured), 1);
    EXPECT_EQ(configured, -port);
    Client c(port);
    ASSERT_TRUE(c.send(t("TestConnection")));
    EXPECT_EQ(c.receive(t("Connection OK").size()), t("Connection OK"));
    ::kill(harness.pid(), SIGTERM);
    EXPECT_EQ(harness.wait(), 0);
    // Stopped and removed.
    std::string output;
    EXPECT_EQ(runVh({"-stop"}, {}, &output), 1);
    EXPECT_EQ(output, "OpenService failed - The specified service does not exist as an installed service.\n");
}

TEST_F(Program, AStopWithConnectionsOpenDoesNotWaitForThem) {
    vhtest::VhService service({std::string("VH_LIB_PATH=") + QK_VHLIB_DIR});
    std::string diagnosis;
    ASSERT_TRUE(service.start(&diagnosis)) << diagnosis;
    std::vector<std::unique_ptr<Client>> open;
    for (int i = 0; i < 10; ++i) {
        open.push_back(std::make_unique<Client>(service.port()));
        ASSERT_EQ(open.back()->receive(t("Connection OK").size()), t("Connection OK"));
        // Half of them stop in the middle of a request.
        if (i % 2) {
            ASSERT_TRUE(open.back()->send(vhtest::request("vhtestreq", "Echo", {"x"}).substr(0, 30)));
        }
    }
    std::string output;
    EXPECT_TRUE(service.stop(&output)) << output;
    // Every connection ended with the process.
    for (auto &c : open) {
        c->receiveAll(std::chrono::seconds(10));
        EXPECT_TRUE(c->closed());
    }
}

TEST_F(Program, ABusyPortStopsTheStartWithItsEvents) {
    int busy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t length = sizeof a;
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(busy, 1), 0);
    ASSERT_EQ(::getsockname(busy, reinterpret_cast<sockaddr *>(&a), &length), 0);
    int port = ntohs(a.sin_port);
    ASSERT_EQ(runVh({"-install"}), 0);
    ASSERT_EQ(RegIntSet("ServerMain", "ListeningPort", -port), 1);
    ASSERT_EQ(runVh({"-start"}), 0); // the start returns once the program reached its dispatcher
    EXPECT_TRUE(vhtest::waitUntil([] { return vhtest::VhService::state() == SERVICE_STOPPED; }));
    std::vector<std::string> errors;
    for (const qk::EventRecord &r : serviceEvents())
        if (r.eventId == 0x1003)
            errors.push_back(r.strings.at(0));
    EXPECT_EQ(errors,
              (std::vector<std::string>{"TCP bind() to port " + std::to_string(port) + " failed, error 98",
                                        "Failed to start TCP listener"}));
    ::close(busy);
    EXPECT_EQ(runVh({"-remove"}), 0);
}

} // namespace
