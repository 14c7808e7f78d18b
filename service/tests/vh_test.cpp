// The program vh: its command line, its events and its life as a service.
#include "qktest.h"
#include "qktestreg.h"
#include "requestworkers.h"
#include "vhclient.h"
#include "vhharness.h"
#include "vhserver.h"

#include "qkwin/eventlog.h"
#include "qkwin/program.h"
#include "qkwin/registry.h"

#include "qkwin/posixfile.h"
#include "qkwin/root.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>

namespace {

using vhtest::Client;
using vhtest::runVh;
using vhtest::t;

class Program : public qk::test::RootFixture {
  protected:
    // Whether the service on the port greets a client.
    static bool greets(int port) {
        // Sends only TestConnection and reads exactly as many bytes as the first answer, so a
        // service that sends more still counts as greeting; a failed connect leaves the client
        // without a socket, so send fails and the result is false.
        Client c(port);
        return c.send(t("TestConnection")) && c.receive(t("Connection OK").size()) == t("Connection OK");
    }
    static std::vector<qk::EventRecord> serviceEvents() {
        // Keeps only the Application records whose source is the service's own name, in the order
        // readEventLog returns them, so tests can index them.
        std::vector<qk::EventRecord> out;
        for (const qk::EventRecord &r : qk::readEventLog("Application"))
            if (r.source == "Vuvo Kelm Server")
                out.push_back(r);
        return out;
    }
    static std::string sourceValue(const char *name) {
        // Reads a value of the service's event-source key as text, so numbers such as
        // CategoryCount compare as strings like "4".
        return qk::test::regValueText(
            HKEY_LOCAL_MACHINE,
            "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Vuvo Kelm Server", name);
    }
};

// The start of every message about the listening-port setting; the cases below append the value
// and the reason to it.
const std::string kPortSetting = "Setting HKLM\\SOFTWARE\\Kelm\\Vuvo Kelm Server\\ServerMain\\ListeningPort";

std::string usage() {
    // The usage text names the program by the path the harness runs, so the expected text matches
    // whatever vhProgram returns.
    std::string vh = vhtest::vhProgram();
    return "Usage:\n" + vh + " -V       to print version information\n" + vh +
           " -install to install the service\n" + vh + " -start   to start   the service\n" + vh +
           " -stop    to stop    the service\n" + vh + " -remove  to remove  the service\n";
}

TEST_F(Program, CommandLine) {
    // -V and each of its aliases print "vh", the version from qk::program and one newline.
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
        // --help also says how the service runs: the unit's foreground run.
        {{"--help"},
         0,
         usage() + "Without an option vh runs as the service: in the background when -start starts it, or\n"
                   "in the foreground under systemd, as the unit service/systemd/vh.service runs it\n"
                   "(Type=notify, ExecStart= the path of vh without an argument).\n"},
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
        {{"-stop"}, 0, "Vuvo Kelm Server is not running.\n"}, // installed, not running: stopped already
        {{"-Remove"}, 0, "Vuvo Kelm Server removed.\n"},
    };
    // The cases run in order against one installation state. The first ten find no service, so
    // stop and remove fail in OpenService. /INSTALL then installs it, a second install fails,
    // -stop finds it not running, and -Remove leaves the state as it began. Options ignore case
    // and take "-", "/" or no prefix: "--install" loses one dash and is reported as the unknown
    // option "-install", while "--help" and "--version" are accepted.
    for (const Case &c : cases) {
        std::string output;
        // Streaming the first argument names the failing case in the message.
        EXPECT_EQ(runVh(c.args, {}, &output), c.code) << c.args[0];
        EXPECT_EQ(output, c.output) << c.args[0];
    }
    // Run from a command line without an option, it is no service: it says how it is run instead.
    std::string output;
    // With no option and no service manager to connect to, vh ends in 1 and prints the
    // dispatcher's error, then how it is meant to be started.
    EXPECT_EQ(runVh({}, {}, &output), 1);
    EXPECT_EQ(output,
              "StartServiceCtrlDispatcher failed - The service process could not connect to the service "
              "controller.\nWithout an option vh runs as the service, started by the service manager "
              "(vh -start) or by systemd (the unit service/systemd/vh.service); to run it by hand, "
              "vh -install once, then vh -start.\n");
}

// The first run registers the event source, so the key opened next exists.
TEST_F(Program, EveryRunRegistersTheSourceAndWritesStartedAndStopped) {
    ASSERT_EQ(runVh({"-V"}), 0);
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                            "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Vuvo Kelm Server", 0,
                            KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    // A stale message-file path is written over the registration, so the next run must show that
    // it rewrites the values on every run, not only when the key is missing.
    const char *stale = "C:\\old\\vh_msg.dll";
    RegSetValueExA(key, "EventMessageFile", 0, REG_SZ, reinterpret_cast<const BYTE *>(stale),
                   static_cast<DWORD>(strlen(stale) + 1));
    RegCloseKey(key);
    ASSERT_EQ(runVh({"-V"}), 0);
    // Both the event and the category message file must point at the one library in the build's
    // bin directory.
    std::string library = qk::test::binDir() + "/vh_msg.so";
    EXPECT_EQ(sourceValue("EventMessageFile"), library);
    EXPECT_EQ(sourceValue("CategoryMessageFile"), library);
    EXPECT_EQ(sourceValue("CategoryCount"), "4");
    EXPECT_EQ(sourceValue("TypesSupported"), "7");

    auto events = serviceEvents();
    // Two -V runs, each writing a started and then a stopped event, give four records. i % 2 picks
    // 0x1001 (started) for indexes 0 and 2 and 0x1002 (stopped) for 1 and 3. Each record has
    // category 1 and a single empty insertion string.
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
    // A copy of a real record, with its id set to 0x1003 and one insertion string, renders the
    // error template without making the service fail; the string lands after the template's line
    // break.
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
    // RegIntGet returns 1 here when it reads the value; the service's start wrote each of these
    // three values as 0.
    EXPECT_EQ(RegIntGet("ServerMain", "DebugLevel", &value), 1);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(RegIntGet("ProcessAffinity", "Vuvo Kelm Server", &value), 1);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(RegIntGet("ProcessAffinity", "default", &value), 1);
    EXPECT_EQ(value, 0);

    // TestConnection gets the whole exchange up to the service's close: the greeting, two protocol
    // acknowledgements and the test-values line, each a NUL-ended text.
    Client c(service.port());
    ASSERT_TRUE(c.send(t("TestConnection")));
    EXPECT_EQ(c.receiveAll(),
              t("Connection OK") + t("Protocol OK ") + t("Protocol OK ") + t("Returning Test Values"));
    std::string output;
    // A second -start while the first instance runs is refused with exit code 1 and the manager's
    // reason.
    EXPECT_EQ(runVh({"-start"}, {}, &output), 1);
    EXPECT_EQ(output, "StartService failed - An instance of the service is already running.\n");

    EXPECT_TRUE(service.stop(&output));
    // rfind at position 0 matches only at the start, so this checks that the output begins with
    // the stop notice; the stopped line may follow progress lines, so find is used for it.
    EXPECT_EQ(output.rfind("Stopping Vuvo Kelm Server.", 0), 0u) << output;
    EXPECT_NE(output.find("\nVuvo Kelm Server stopped.\n"), std::string::npos) << output;
    // The manager must record the stopped state by the time stop returns.
    EXPECT_EQ(vhtest::VhService::state(), static_cast<DWORD>(SERVICE_STOPPED));
    // A second start serves again.
    ASSERT_TRUE(service.start(&diagnosis)) << diagnosis;
    EXPECT_TRUE(greets(service.port()));
}

TEST_F(Program, ARestartAfterAServedRequestListensOnTheSamePortAtOnce) {
    vhtest::VhService service;
    std::string diagnosis;
    ASSERT_TRUE(service.start(&diagnosis)) << diagnosis;
    // The port is kept so the test can check that the restarted service binds the very same one.
    int port = service.port();
    // The service closes the connection first: its end of it waits out its time on that port.
    Client served(port);
    ASSERT_TRUE(served.send(t("TestConnection")));
    served.receiveAll();
    // closed() is true only when the receive saw the end of the stream, which shows the service
    // closed its side before the client did.
    ASSERT_TRUE(served.closed());
    // The restart passes only if the new listener binds the port while the earlier connection's
    // end still lingers on it.
    ASSERT_TRUE(service.restart(&diagnosis)) << diagnosis;
    EXPECT_EQ(service.port(), port);
    EXPECT_TRUE(greets(port));
}

TEST_F(Program, AServiceThatEndedAbnormallyIsNotRunningAndStartsAgain) {
    vhtest::VhService service;
    std::string diagnosis;
    ASSERT_TRUE(service.start(&diagnosis)) << diagnosis;
    // The harness gives the pid, so the test can kill the process without the manager asking it to
    // stop.
    pid_t pid = service.pid();
    ::kill(pid, SIGABRT); // recorded by the manager as ours
    // Waits until the process is gone before asking the manager, so the -stop below meets an ended
    // service rather than a dying one.
    ASSERT_TRUE(vhtest::waitUntil([pid] { return !qk::processRuns(pid); }));
    std::string output;
    // Stopping a service that ended on its own succeeds and reports it not running instead of
    // failing.
    EXPECT_EQ(runVh({"-stop"}, {}, &output), 0);
    EXPECT_EQ(output, "Vuvo Kelm Server is not running.\n");
    // Only the prefix of the manager's status file is compared, so the fields after it may vary.
    EXPECT_EQ(readFile(path("services/vuvo kelm server.status")).rfind("state=1 controls=0 exit=1067 ", 0),
              0u);
    // r.strings.at(0) throws if a record with id 7034 has no strings, which fails the test.
    bool told = false;
    for (const qk::EventRecord &r : qk::readEventLog("System"))
        told |=
            r.eventId == 7034 && r.strings.at(0) == "The Vuvo Kelm Server service terminated unexpectedly.";
    EXPECT_TRUE(told);
    ASSERT_TRUE(service.restart(&diagnosis)) << diagnosis;
    EXPECT_TRUE(greets(service.port()));
}

TEST_F(Program, TwoStartsAtOnceLeaveOneServiceThatRunsAndStopsWithItsProcess) {
    // This test drives -start and -stop itself, so it installs the service directly rather than
    // through VhService.
    ASSERT_EQ(runVh({"-install"}), 0);
    const std::string started = "\nVuvo Kelm Server started.\n";
    const std::string refused = "StartService failed - An instance of the service is already running.\n";
    int port = vhtest::freePort();
    // A negative ListeningPort is used as the port without the services look-up, as the port
    // messages below spell out; -port stores the fresh port that way.
    RegIntSet("ServerMain", "ListeningPort", -port);
    // Each of ten rounds races two -start runs, one on a thread and one here, to reach the moment
    // when both see the service stopped.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string out[2];
        int code[2] = {-1, -1};
        std::thread second([&] { code[1] = runVh({"-start"}, {}, &out[1]); });
        code[0] = runVh({"-start"}, {}, &out[0]);
        second.join();
        // Another test may have taken the port meanwhile.
        if (code[0] == 1 && code[1] == 1 && vhtest::VhService::bindFailed(port)) {
            port = vhtest::freePort();
            RegIntSet("ServerMain", "ListeningPort", -port);
            continue;
        }
        // One start launched the service; the other found it starting or running.
        int winner = code[0] == 0 ? 0 : 1;
        EXPECT_EQ(code[winner], 0) << out[0] << out[1];
        EXPECT_EQ(out[winner], started);
        EXPECT_EQ(code[1 - winner], 1);
        EXPECT_EQ(out[1 - winner], refused);
        // Prepending "0" lets an empty pid file parse as 0 instead of making std::stoi throw; a
        // file holding "123" becomes "0123", still 123.
        pid_t pid = std::stoi("0" + readFile(path("services/vuvo kelm server.pid")));
        EXPECT_EQ(vhtest::VhService::state(), static_cast<DWORD>(SERVICE_RUNNING));
        EXPECT_TRUE(greets(port));
        // Stopped means ended: the process is gone when the stop says so.
        std::string stopped;
        // This -stop gets kQuickCommands in its environment, and the process must be gone by the
        // time it returns.
        EXPECT_EQ(runVh({"-stop"}, {vhtest::VhService::kQuickCommands}, &stopped), 0);
        EXPECT_NE(stopped.find("\nVuvo Kelm Server stopped.\n"), std::string::npos) << stopped;
        EXPECT_FALSE(qk::processRuns(pid));
        EXPECT_EQ(vhtest::VhService::state(), static_cast<DWORD>(SERVICE_STOPPED));
        // The loop stops after the first failing round, so one failure does not repeat its
        // messages ten times; the remove below still runs.
        if (HasFailure())
            break;
    }
    EXPECT_EQ(runVh({"-remove"}, {vhtest::VhService::kQuickCommands}), 0);
}

TEST_F(Program, AStopWithConnectionsOpenDoesNotWaitForThem) {
    vhtest::VhService service({std::string("VH_LIB_PATH=") + QK_VHLIB_DIR});
    std::string diagnosis;
    ASSERT_TRUE(service.start(&diagnosis)) << diagnosis;
    std::vector<std::unique_ptr<Client>> open;
    for (int i = 0; i < 10; ++i) {
        open.push_back(std::make_unique<Client>(service.port()));
        // Each client reads its greeting first, so all ten connections are accepted and served
        // before the stop.
        ASSERT_EQ(open.back()->receive(t("Connection OK").size()), t("Connection OK"));
        // Half of them stop in the middle of a request.
        if (i % 2) {
            // Odd-numbered clients, five of the ten, send only the first 30 bytes of an Echo
            // request and leave it unfinished.
            ASSERT_TRUE(open.back()->send(vhtest::request("vhtestreq", "Echo", {"x"}).substr(0, 30)));
        }
    }
    std::string output;
    EXPECT_TRUE(service.stop(&output)) << output;
    // Every connection ended with the process.
    for (auto &c : open) {
        // Ten seconds bound the wait for each client; a connection the process still held would
        // come back not closed.
        c->receiveAll(std::chrono::seconds(10));
        EXPECT_TRUE(c->closed());
    }
}

TEST_F(Program, AStartThatFailsSaysWhyAndEndsInOne) {
    // Binding port 0 on any address lets the kernel choose a free port, read back by getsockname;
    // this listening socket keeps that port busy for the first case.
    int busy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t length = sizeof a;
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(busy, 1), 0);
    ASSERT_EQ(::getsockname(busy, reinterpret_cast<sockaddr *>(&a), &length), 0);
    std::string port = std::to_string(ntohs(a.sin_port));
    ASSERT_EQ(runVh({"-install"}), 0);
    // Each failed start prints this line from the manager, followed by the service's own error
    // events, one per line.
    const std::string failed =
        "StartService failed - The service has returned a service-specific error code.\n";
    struct Case {
        std::function<void()> set; // the setting under ServerMain
        std::string why;           // the service's error events
    } cases[] = {
        {[&] { RegIntSet("ServerMain", "ListeningPort", -std::stoi(port)); },
         "TCP bind() to port " + port +
             " failed: Address already in use (98)\nFailed to start TCP listener\n"},
        // No port even as its absolute value, or no DWORD: refused, whatever its low bits would say.
        {[] { RegIntSet("ServerMain", "ListeningPort", 93226); },
         kPortSetting + " is 93226, not a port (1 to 65535; negative: used without the services look-up): "
                        "the service does not start\n"},
        {[] { RegIntSet("ServerMain", "ListeningPort", -65536); },
         kPortSetting + " is -65536, not a port (1 to 65535; negative: used without the services look-up): "
                        "the service does not start\n"},
        // Port 0 and no services entry.
        {[] { RegIntSet("ServerMain", "ListeningPort", 0); },
         "Unknown service \"InfoKelmService\" and port not specified\nFailed to start TCP listener\n"},
        {[] { RegStringSet("ServerMain", "ListeningPort", "900"); },
         kPortSetting + " is REG_SZ \"900\", not a DWORD: the service does not start\n"},
        {[] { RegStringSet("ServerMain", "ListeningPort", "90"); },
         kPortSetting + " is REG_SZ \"90\", not a DWORD: the service does not start\n"},
    };
    // After each failed start the manager must report stopped, so the next case's start is not
    // refused as already running.
    for (const Case &c : cases) {
        c.set();
        std::string output;
        EXPECT_EQ(runVh({"-start"}, {}, &output), 1);
        EXPECT_EQ(output, failed + c.why);
        EXPECT_EQ(vhtest::VhService::state(), static_cast<DWORD>(SERVICE_STOPPED));
    }
    // The setting is left as the administrator wrote it.
    char text[16] = "";
    // The last case left REG_SZ "90"; reading back that string shows the failed start did not
    // replace it with a default DWORD.
    EXPECT_EQ(RegStringGet("ServerMain", "ListeningPort", text, sizeof text), 1);
    EXPECT_STREQ(text, "90");
    ::close(busy);
    EXPECT_EQ(runVh({"-remove"}), 0);
}

TEST_F(Program, AFailedStartPrintsItsOwnErrorsAlsoWhenTheLogWrapsMeanwhile) {
    // The Application log at its least size (two halves of 32 KiB), full of an earlier start's errors.
    qk::test::regSetNumber(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application",
                           "MaxSize", 64 << 10);
    ASSERT_EQ(runVh({"-install"}), 0);
    // A port above 65535 makes the start fail with one known error event from the service.
    RegIntSet("ServerMain", "ListeningPort", 93226);
    std::string current = path("eventlog/Application.log");
    // Returns the current log file's length, or 0 when it is missing, so report can return how
    // many bytes one event added.
    auto size = [&] {
        struct stat st {};
        return ::stat(current.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0L;
    };
    // The test writes under the service's own source, so its events have the service's size and
    // wrap the same log.
    HANDLE source = RegisterEventSourceA(nullptr, "Vuvo Kelm Server");
    auto report = [&](WORD type, WORD category, DWORD id, const std::string &text) {
        LPCSTR strings[] = {text.c_str()};
        long before = size();
        EXPECT_TRUE(ReportEventA(source, type, category, id, nullptr, 1, 0, strings, nullptr));
        return size() - before;
    };
    // A hundred errors of 919 characters each, about 92,000 bytes of text, exceed the 64 KiB
    // maximum, so the log is full and has already rolled over.
    for (int i = 0; i < 100; ++i)
        report(EVENTLOG_ERROR_TYPE, 2, 0x1003, "an earlier failure " + std::string(900, '.'));
    // Room left in the current half: the "started" event of vh -start fits, the service's own does not,
    // so the log wraps between the start's beginning and its errors.
    long started = report(EVENTLOG_INFORMATION_TYPE, 1, 0x1001, "");
    // room, one and a half times the size of a started event, is the space the current half is
    // left with.
    long room = started + started / 2;
    // bare is the size of an error event with an empty string, the least one error adds.
    long bare = report(EVENTLOG_ERROR_TYPE, 2, 0x1003, "");
    // Adds large errors while more than bare + 1000 bytes beyond room remain, leaving a gap that
    // one padding event can fill.
    while ((32 << 10) - size() - room > bare + 1000)
        report(EVENTLOG_ERROR_TYPE, 2, 0x1003, "an earlier failure " + std::string(900, '.'));
    ASSERT_LE(size() + room + bare, 32 << 10) << "the log never began a new half";
    // The padding string is sized so the event adds bare plus its length: if 32768 - size() - room
    // - bare is 400, the event adds bare + 400 and leaves exactly room bytes.
    report(EVENTLOG_ERROR_TYPE, 2, 0x1003, std::string((32 << 10) - size() - room - bare, '.'));
    // This holds only if an event grows by one byte for each character of its string.
    ASSERT_EQ((32 << 10) - size(), room);
    DeregisterEventSource(source);

    std::string output;
    EXPECT_EQ(runVh({"-start"}, {}, &output), 1);
    EXPECT_EQ(output, "StartService failed - The service has returned a service-specific error code.\n" +
                          kPortSetting +
                          " is 93226, not a port (1 to 65535; negative: used without the services look-up): "
                          "the service does not start\n");
    struct stat older {};
    // A previous half, the ".1" file, must exist beside the current one.
    ASSERT_EQ(::stat((current + ".1").c_str(), &older), 0);
    // The two halves together stay within the 64 KiB maximum after the wrap.
    EXPECT_LE(size() + older.st_size, 64 << 10);
    EXPECT_EQ(runVh({"-remove"}), 0);
}

TEST_F(Program, ADebugLevelOfTheWrongTypeIsReportedAndTheServiceRuns) {
    // A DebugLevel of the wrong type; unlike a bad ListeningPort, it must not stop the start.
    RegStringSet("ServerMain", "DebugLevel", "high");
    vhtest::VhService service;
    std::string diagnosis;
    ASSERT_TRUE(service.start(&diagnosis)) << diagnosis;
    std::vector<std::string> warnings;
    // Collects warnings with id 0x1000; the first must name the setting, its type and value, and
    // the 0 used instead.
    for (const qk::EventRecord &r : serviceEvents())
        if (r.type == EVENTLOG_WARNING_TYPE && r.eventId == 0x1000)
            warnings.push_back(r.strings.at(0));
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings[0], "Setting HKLM\\SOFTWARE\\Kelm\\Vuvo Kelm Server\\ServerMain\\DebugLevel is REG_SZ "
                           "\"high\", not a DWORD: 0 is used");
}

TEST_F(Program, ARegistryThatCannotBeReadIsNamedNotTakenForAMissingService) {
    struct Case {
        std::function<void()> spoil;
        std::string text;
    } cases[] = {
        {[this] { writeFile("registry.db", std::string(4096, 'x')); },
         "The configuration registry database is corrupt."},
        // The file and the system's reason come with the code's text.
        {[this] { ASSERT_TRUE(qk::makeDirs(path("registry.db"))); },
         "An I/O operation initiated by the registry failed unrecoverably: " + path("registry.db") +
             ": Is a directory."},
    };
    for (const Case &c : cases) {
        // Each case starts with no database: the file, its -wal and -shm companions, and a
        // directory of that name left by the previous case are removed; failures to remove what is
        // not there are ignored.
        std::remove(path("registry.db").c_str());
        std::remove(path("registry.db-wal").c_str());
        std::remove(path("registry.db-shm").c_str());
        ::rmdir(path("registry.db").c_str());
        c.spoil();
        // Each option opens the service first, so each must fail in OpenService with the
        // registry's own text rather than the "does not exist" text of an absent service.
        for (const char *option : {"-start", "-stop", "-remove"}) {
            std::string output;
            EXPECT_EQ(runVh({option}, {}, &output), 1) << option;
            EXPECT_EQ(output, "OpenService failed - " + c.text + "\n") << option;
        }
    }
}

// The unit file that runs vh under systemd, and its ExecStart line run as systemd runs it.
class Unit : public Program {
  protected:
    // The unit is read from the source tree, and a notify socket is bound at path("notify"); a
    // negative descriptor fails the set-up.
    void SetUp() override {
        Program::SetUp();
        unit_ = readFile(QK_SOURCE_DIR "/systemd/vh.service");
        notify_ = vhtest::notifySocket(path("notify"));
        ASSERT_GE(notify_, 0);
    }
    void TearDown() override {
        ::close(notify_);
        Program::TearDown();
    }

    // The value of a key of the unit ("" when it has none).
    std::string value(const std::string &key) const {
        // Returns the rest of the first line that begins with "key="; nothing is trimmed, so "Type
        // = notify" would give "".
        std::istringstream lines(unit_);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(key + "=", 0) == 0)
                return line.substr(key.size() + 1);
        return "";
    }

    // The unit with its program in the build.
    std::string built() const {
        // Each occurrence of the installed directory becomes the build's bin directory, so the
        // tools check the unit against programs that exist here.
        std::string text = unit_;
        for (size_t at; (at = text.find(kInstalled)) != std::string::npos;)
            text.replace(at, kInstalled.size(), qk::test::binDir() + "/");
        return text;
    }

    // The next message to the notify socket ("" when none comes within the limit).
    std::string notified(int limitMs) {
        // Waits up to limitMs for one datagram and keeps at most 1024 bytes of it; a timeout, an
        // error or an empty message gives "". A limit of 0 takes only what is already queued.
        pollfd p{notify_, POLLIN, 0};
        char text[1024];
        ssize_t n = ::poll(&p, 1, limitMs) == 1 ? ::recv(notify_, text, sizeof text, 0) : -1;
        return n > 0 ? std::string(text, static_cast<size_t>(n)) : "";
    }

    // Messages until one holds the text (true), or none comes within the limit.
    bool notifiedUntil(const std::string &text, int limitMs = 20000) {
        // Each wait gets the full limit afresh, so the total can be several limits; messages read
        // before the match are used up.
        for (std::string m = notified(limitMs); !m.empty(); m = notified(limitMs))
            if (m.find(text) != std::string::npos)
                return true;
        return false;
    }

    static inline const std::string kInstalled = "/opt/qk/bin/";
    std::string unit_;
    int notify_ = -1;
};

TEST_F(Unit, SystemdFindsNothingToFault) {
    EXPECT_EQ(value("Type"), "notify");
    EXPECT_EQ(value("Environment"), "QK_ROOT=/var/lib/qk");
    EXPECT_EQ(value("StateDirectory"), "qk"); // systemd makes /var/lib/qk
    EXPECT_EQ(value("ExecStart"), kInstalled + "vh");
    if (::system("command -v systemd-analyze >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no systemd-analyze here";
    std::string output;
    // The path that writeFile returns is passed to sh as $0, so it reaches systemd-analyze quoted;
    // passing means exit 0 and no output at all.
    EXPECT_EQ(qk::test::runProgram(
                  "/bin/sh", {"-c", "systemd-analyze verify \"$0\" 2>&1", writeFile("vh.service", built())},
                  &output),
              0)
        << output;
    EXPECT_EQ(output, "");
}

TEST_F(Unit, RunsUnprivilegedInASandboxThatSystemdRatesOk) {
    EXPECT_EQ(value("DynamicUser"), "yes");
    EXPECT_EQ(value("StateDirectory"), "qk"); // the only folder it owns and writes, besides a private /tmp
    // Only a systemd-analyze whose security command offers --offline can rate a unit file that is
    // not installed.
    if (::system("systemd-analyze security --help 2>/dev/null | grep -q -- --offline") != 0)
        GTEST_SKIP() << "no systemd-analyze here that rates a unit file";
    std::string output;
    EXPECT_EQ(qk::test::runProgram("/bin/sh",
                                   {"-c", "systemd-analyze security --offline=true \"$0\" 2>&1",
                                    writeFile("vh.service", built())},
                                   &output),
              0)
        << output;
    // "-> Overall exposure level for vh.service: 1.2 OK"
    const std::string level = "Overall exposure level for vh.service: ";
    size_t at = output.find(level);
    ASSERT_NE(at, std::string::npos) << output;
    // strtod reads the number after the label; the sample line gives 1.2, within the 3.0 bound.
    double exposure = std::strtod(output.c_str() + at + level.size(), nullptr);
    EXPECT_LE(exposure, 3.0) << output;
}

TEST_F(Unit, ItsStopTimeoutLeavesTheRequestsBeingServedTheirTimeToFinish) {
    // systemd ends the process after TimeoutStopSec: by then the stop has let the requests finish and
    // ended the rest with their workers, and the process has ended, with a clear margin for a busy host.
    constexpr int kMarginMs = 5000;
    // A missing TimeoutStopSec gives atoi("") = 0 and fails; the seconds are turned into
    // milliseconds and must cover the drain, the cut and the margin.
    EXPECT_GE(std::atoi(value("TimeoutStopSec").c_str()) * 1000, kStopDrainMs + kStopCutMs + kMarginMs)
        << value("TimeoutStopSec");
}

TEST_F(Unit, ItsProgramServesUntilSigtermAndEndsInZero) {
    int port = vhtest::freePort();
    RegIntSet("ServerMain", "ListeningPort", -port);
    std::string program = value("ExecStart");
    // ExecStart must name a program under the installed directory; what follows that directory is
    // then run from the build's bin directory.
    ASSERT_EQ(program.rfind(kInstalled, 0), 0u);
    qk::test::Child vh;
    ASSERT_TRUE(vh.start(qk::test::binDir() + "/" + program.substr(kInstalled.size()), {},
                         {"NOTIFY_SOCKET=" + path("notify")}));
    // READY=1 comes once the service listens, so the client below can connect.
    ASSERT_TRUE(notifiedUntil("READY=1")); // once it listens
    Client c(port);
    ASSERT_TRUE(c.send(t("TestConnection")));
    EXPECT_EQ(c.receiveAll(),
              t("Connection OK") + t("Protocol OK ") + t("Protocol OK ") + t("Returning Test Values"));
    ::kill(vh.pid(), SIGTERM);
    // SIGTERM must bring STOPPING=1 and then exit code 0.
    EXPECT_TRUE(notifiedUntil("STOPPING=1"));
    EXPECT_EQ(vh.wait(), 0);
    // A start that fails (the port taken by another listener) is never ready and ends in 1.
    int busy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // SO_REUSEADDR lets this socket bind the port the stopped vh just used, even while its closed
    // connections still hold it.
    int on = 1;
    ::setsockopt(busy, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(busy, 1), 0);
    qk::test::Child failing;
    ASSERT_TRUE(failing.start(qk::test::binDir() + "/vh", {}, {"NOTIFY_SOCKET=" + path("notify")}));
    EXPECT_EQ(failing.wait(), 1);
    // A zero limit reads only what is queued; vh has ended, so everything it sent is already
    // there.
    EXPECT_FALSE(notifiedUntil("READY=1", 0)); // all it said is there by now
    ::close(busy);
}

TEST_F(Unit, ASigtermWhileItStartsEndsIt) {
    // One fresh port serves all sixteen runs, because each run ends before the next one starts.
    RegIntSet("ServerMain", "ListeningPort", -vhtest::freePort());
    // SIGTERM after each of the states it tells systemd while it starts (0: none yet), and a moment
    // later: the stop is acted on as soon as it can stop, so that every run ends.
    for (int told = 0; told <= 3; ++told)
        for (int laterMs : {0, 1, 3, 10}) {
            SCOPED_TRACE("after " + std::to_string(told) + " states and " + std::to_string(laterMs) + " ms");
            // Drains what the previous run sent, so the count of states starts at this run's first
            // message.
            while (!notified(0).empty()) {
            }
            qk::test::Child vh;
            // The shell changes to / and execs vh, so the pid stays the same when vh replaces the
            // shell.
            ASSERT_TRUE(vh.start("/bin/sh", {"-c", "cd / && exec \"$0\"", qk::test::binDir() + "/vh"},
                                 {"NOTIFY_SOCKET=" + path("notify")}));
            // Waits for told messages, up to 20 seconds each, before the delay and the signal.
            for (int i = 0; i < told; ++i)
                ASSERT_NE(notified(20000), "");
            std::this_thread::sleep_for(std::chrono::milliseconds(laterMs));
            ::kill(vh.pid(), SIGTERM);
            // Stopped cleanly, or ended by the signal before its dispatcher took it over.
            int code = vh.wait();
            EXPECT_TRUE(code == 0 || code == 128 + SIGTERM) << code;
        }
}

} // namespace
