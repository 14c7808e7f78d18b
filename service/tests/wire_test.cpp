// The request protocol on the wire, byte for byte, against vh running as a
// service with the test request library (tests/vhlib).
#include "connectionslots.h"
#include "golden.h"
#include "qktest.h"
#include "qktestsan.h"
#include "vhclient.h"
#include "vhharness.h"
#include "vhsettings.h"

#include "qkwin/eventlog.h"

#include "qkwin/clock.h"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fstream>
#include <poll.h>
#include <sys/resource.h>
#include <thread>

namespace {

using vhtest::acknowledgements;
using vhtest::Client;
using vhtest::n;
using vhtest::param;
using vhtest::reply;
using vhtest::request;
using vhtest::t;
using vhtest::textParam;

const std::string kLibraryPath = std::string("VH_LIB_PATH=") + QK_VHLIB_DIR;

class Wire : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        ASSERT_TRUE(VhWriteMultiString("ServerMain", "RequestLibraries", requestLibraries()));
        configure();
        service_ = std::make_unique<vhtest::VhService>(serviceEnvironment());
        std::string diagnosis;
        ASSERT_TRUE(service_->start(&diagnosis)) << diagnosis;
    }
    void TearDown() override {
        service_.reset();
        RootFixture::TearDown();
    }
    // Settings of the service beside its request libraries.
    virtual void configure() {}
    virtual std::vector<std::string> serviceEnvironment() { return {kLibraryPath}; }
    virtual std::vector<std::string> requestLibraries() {
        return {"vhtestreq", "vhtestnofile", "vhtestfnfail", "vhtestfnerr", "vhtestnospace"};
    }

    // Sends the whole request at once and returns everything the service answers until it closes.
    std::string exchange(const std::string &bytes) {
        Client c(service_->port());
        EXPECT_TRUE(c.connected());
        c.send(bytes);
        std::string got = c.receiveAll();
        EXPECT_TRUE(c.closed()) << "the service kept the connection open";
        return got;
    }

    // The insert strings of the service's events with this id, in order.
    static std::vector<std::string> events(DWORD id) {
        std::vector<std::string> out;
        for (const qk::EventRecord &r : qk::readEventLog("Application"))
            if (r.source == "Vuvo Kelm Server" && r.eventId == id)
                out.push_back(r.strings.empty() ? "" : r.strings[0]);
        return out;
    }

    static size_t entries(const std::string &folder) {
        size_t count = 0;
        if (DIR *d = ::opendir(folder.c_str())) {
            while (dirent *e = ::readdir(d))
                count += e->d_name[0] != '.';
            ::closedir(d);
        }
        return count;
    }

    // Every slot serving a request that lasts (up to a minute) until its client stops sending: the clients.
    std::vector<std::unique_ptr<Client>> occupyEverySlot() {
        std::vector<std::unique_ptr<Client>> serving;
        const std::string served = acknowledgements(false);
        for (int i = 0; i < 64; ++i) {
            serving.push_back(std::make_unique<Client>(service_->port()));
            serving.back()->send(request("vhtestreq", "WaitGone", {"x"}));
            EXPECT_EQ(serving.back()->receive(served.size()), served) << i;
        }
        return serving;
    }

    std::unique_ptr<vhtest::VhService> service_;
};

// The service's side of the golden transcripts, played turn by turn.
TEST_F(Wire, GoldenTranscripts) {
    for (const char *name :
         {"vh_testconnection.hex", "vh_echo.hex", "vh_error_reply.hex", "vh_unknown_tag.hex"}) {
        SCOPED_TRACE(name);
        auto turns = loadTranscript(std::string(QK_ERP_TEST_DATA) + "/" + name);
        ASSERT_FALSE(turns.empty());
        Client c(service_->port());
        for (const TranscriptTurn &turn : turns) {
            if (turn.direction == '>')
                ASSERT_TRUE(c.send(turn.bytes));
            else
                ASSERT_EQ(c.receive(turn.bytes.size()), turn.bytes);
        }
        EXPECT_EQ(c.receiveAll(), "");
        EXPECT_TRUE(c.closed());
    }
    // The error reply's elements went to the event log, each followed by "|".
    EXPECT_EQ(events(0x1005), std::vector<std::string>{"2001|Worker failed|bad.xml filename:/x|"});
}

TEST_F(Wire, TheErpSideAndTheServiceAgree) {
    std::string file = writeFile("report.xml", "<report id=\"R100\"/>\n");
    std::string output;
    EXPECT_EQ(qk::test::runProgram("qkerpsend",
                                   {"--port", std::to_string(service_->port()), "--class", "vhtestreq",
                                    "--function", "Echo", "--param", "Orders", "--param", "", "--file", file,
                                    "--save-file", path("back.xml")},
                                   &output),
              0);
    EXPECT_EQ(output, "Connection OK\nProtocol OK \nClass::Function OK\nParam OK\nStart File Transfer\n"
                      "File Transfer OK\nReply\nfile: 20 bytes\nstatus: 0\nelements: 2\n"
                      "element 0: 7 bytes: Orders\nelement 1: 1 bytes: \n<Disconnect>\n");
    EXPECT_EQ(readFile(path("back.xml")), readFile(file));
    EXPECT_EQ(qk::test::runProgram("qkerpsend",
                                   {"--port", std::to_string(service_->port()), "--tag", "TestConnection"},
                                   &output),
              0);
    EXPECT_EQ(output, "Connection OK\nProtocol OK \nProtocol OK \nReturning Test Values\n");
}

TEST_F(Wire, ParametersAndFilesComeBackByteForByte) {
    std::string sizes[] = {"", "x", std::string(4096, 'a'), std::string(4097, 'b'),
                           std::string(1 << 20, 'c')};
    for (std::string &file : sizes)
        for (size_t i = 0; i < file.size(); i += 7)
            file[i] = static_cast<char>(i % 251); // every byte value, NULs included
    for (const std::string &file : sizes) {
        SCOPED_TRACE(file.size());
        // A file of 0 bytes is no file: "File Transfer OK" follows "Param OK" at once.
        bool withFile = !file.empty();
        EXPECT_EQ(exchange(request("vhtestreq", "Echo", {"one", ""}, withFile ? &file : nullptr)),
                  acknowledgements(withFile) + reply(&file, 0, {"one", ""}));
    }
    // No parameters; a parameter of length 0 comes back as an empty element; bytes without a NUL
    // keep their exact length.
    EXPECT_EQ(exchange(request("vhtestreq", "Echo", {})), acknowledgements(false) + reply(nullptr, 0, {}));
    std::string raw =
        t("ValeHarbor1.0") + t("vhtestreq") + t("Echo") + n(2) + param("") + param("ab") + n(-5);
    EXPECT_EQ(exchange(raw), acknowledgements(false) + t("Reply") + n(0) + n(0) + n(2) + n(0) + n(2) + "ab" +
                                 t("<Disconnect>"));
    // The received files went with their requests.
    EXPECT_EQ(entries(path("received")), 0u);
}

TEST_F(Wire, LibraryAndCallFailuresEndInTheFatalErrorLine) {
    const std::string greeting = t("Connection OK") + t("Protocol OK ");
    const std::string five = "12345";
    struct Case {
        std::string request;
        std::string answer; // after the greeting
    } cases[] = {
        {request("nosuchlib", "Echo", {}),
         t("Error: <fatal> 'ShareLibraryInterface::ShareLibraryInterface(): Load of shared library failed "
           "'nosuchlib','-'\n'\n")},
        {request("../vhlib/vhtestreq", "Echo", {}),
         t("Error: <fatal> 'ShareLibraryInterface::ShareLibraryInterface(): Load of shared library failed "
           "'../vhlib/vhtestreq','-'\n'\n")},
        {request("vhtestreq", "NoSuchFunction", {}),
         t("Error: <fatal> 'ShareLibraryInterface::FindSym() Load of symbol failed 'NoSuchFunction'\n'\n")},
        // The library's own exports for the service are no request functions.
        {request("vhtestreq", "getFilename", {}),
         t("Error: <fatal> 'ShareLibraryInterface::FindSym() Load of symbol failed 'getFilename'\n'\n")},
        {request("vhtestreq", "Echo(", {}),
         t("Error: <fatal> 'ShareLibraryInterface::FindSym() Load of symbol failed 'Echo('\n'\n")},
        // A file for a library without getFilename; without a file the same library serves.
        {request("vhtestnofile", "Echo", {}, &five),
         t("Class::Function OK") + t("Param OK") +
             t("Error: <fatal> 'ShareLibraryInterface::FindSym() Load of symbol failed 'getFilename'\n'\n")},
        {request("vhtestnofile", "Echo", {"p"}),
         acknowledgements(false).substr(greeting.size()) + reply(nullptr, 0, {"p"})},
        {request("vhtestfnfail", "Echo", {}, &five),
         t("Class::Function OK") + t("Param OK") + t("Error: <fatal> 'Cannot open file name on server'\n")},
        {request("vhtestfnerr", "Echo", {}, &five),
         t("Class::Function OK") + t("Param OK") +
             t("Error: <fatal> 'No room for the file on this server'\n")},
        {request("vhtestnospace", "Echo", {}, &five), t("Class::Function OK") + t("Param OK") +
                                                          t("Error: <fatal> 'File size 5 larger than the 0 "
                                                            "bytes free for '/proc/vhtest-received.dat''\n")},
        {request("vhtestreq", "Throw", {}), acknowledgements(false).substr(greeting.size()) +
                                                t("Error: <fatal> 'Fatal error in vhtestreq::Throw'\n")},
        {request("vhtestreq", "NoReply", {}), acknowledgements(false).substr(greeting.size()) +
                                                  t("Error: <fatal> 'Fatal error in ReturnReponse()'\n")},
        // A raised text passes unchanged; a client's text is never a format.
        {request("vhtestreq", "Raise", {"%s%n%d 100%"}),
         acknowledgements(false).substr(greeting.size()) + t("Error: <fatal> '%s%n%d 100%'\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request.substr(0, 60));
        EXPECT_EQ(exchange(c.request), greeting + c.answer);
    }
    // Every raised text is also an error event.
    auto raised = events(0x1003);
    EXPECT_NE(std::find(raised.begin(), raised.end(), "Cannot open file name on server"), raised.end());
    EXPECT_NE(std::find(raised.begin(), raised.end(), "Fatal error in vhtestreq::Throw"), raised.end());
}

TEST_F(Wire, ANotificationIsCutTo509Characters) {
    std::string text(600, 'z');
    std::string line = "Error: <fatal> '" + text + "'\n";
    EXPECT_EQ(exchange(request("vhtestreq", "Raise", {text})),
              acknowledgements(false) + t(line.substr(0, 509)));
    // The event keeps the whole text.
    EXPECT_EQ(events(0x1003).back(), text);
}

TEST_F(Wire, AnErrorReplyLogsTheElementsThatFit) {
    std::vector<std::string> elements{std::string(600, 'a'), std::string(600, 'b'), std::string(600, 'c')};
    EXPECT_EQ(exchange(request("vhtestreq", "Fail", elements)),
              acknowledgements(false) + reply(nullptr, -1, elements));
    EXPECT_EQ(events(0x1005), std::vector<std::string>{std::string(600, 'a') + "|"});
    // A normal reply writes no event.
    exchange(request("vhtestreq", "Echo", elements));
    EXPECT_EQ(events(0x1005).size(), 1u);
}

TEST_F(Wire, OversizedAndMalformedRequestsGetTheirErrorLineAndTheNextClientIsServed) {
    const std::string greeting = t("Connection OK");
    const std::string head = t("ValeHarbor1.0") + t("vhtestreq") + t("Echo");
    const std::string acks = t("Protocol OK ") + t("Class::Function OK");
    struct Case {
        std::string request;
        std::string answer; // after "Connection OK"
    } cases[] = {
        {head + n(65), acks + t("Error: <fatal> 'Parameter count 65 outside 0..64'\n")},
        {head + n(-1), acks + t("Error: <fatal> 'Parameter count -1 outside 0..64'\n")},
        {head + t(std::string(30, '7')), acks + t("Error: <fatal> 'Number longer than 23 characters'\n")},
        // A number beyond 32 bits is refused, not wrapped (4294967297 would read as 1).
        {head + t("4294967297") + n(0),
         acks + t("Error: <fatal> 'Number 4294967297 outside -2147483648..2147483647'\n")},
        {head + n(1) + t("-2147483649"),
         acks + t("Error: <fatal> 'Number -2147483649 outside -2147483648..2147483647'\n")},
        {head + n(1) + t("  +4294967296abc"),
         acks + t("Error: <fatal> 'Number   +4294967296abc outside -2147483648..2147483647'\n")},
        {head + n(1) + t("-2147483648"),
         acks + t("Error: <fatal> 'Parameter length -2147483648 outside 0..1048576'\n")},
        {head + n(1) + n(2 << 20),
         acks + t("Error: <fatal> 'Parameter length 2097152 outside 0..1048576'\n")},
        {head + n(1) + n(-3), acks + t("Error: <fatal> 'Parameter length -3 outside 0..1048576'\n")},
        // The parameters of a request hold 1 MiB in all.
        {head + n(2) + n(600000) + std::string(600000, 'a') + n(600000),
         acks + t("Error: <fatal> 'Parameter length 600000 outside 0..448576'\n")},
        // A count that is no number reads as 0, as atoi reads it.
        {head + t("many") + n(0), acks + t("Param OK") + t("File Transfer OK") + reply(nullptr, 0, {})},
        // The client stops in the middle of a text, of a parameter, of the file.
        {head.substr(0, 20), t("Protocol OK ") + t("Error: <fatal> 'Socket::RecvBytes() recv failed (0)'\n")},
        {head + n(1) + n(10) + "abc", acks + t("Error: <fatal> 'Socket::ReadBlock() _read failed (0)'\n")},
        {head + n(0) + n(4097) + std::string(100, 'x'),
         acks + t("Param OK") + t("Start File Transfer") +
             t("Error: <fatal> 'Socket::RecvBytes() recv failed (0)'\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request.substr(0, 40));
        Client bad(service_->port());
        ASSERT_TRUE(bad.send(c.request));
        ::shutdown(bad.fd(), SHUT_WR); // nothing more comes
        EXPECT_EQ(bad.receiveAll(), greeting + c.answer);
        EXPECT_TRUE(bad.closed());
        std::string ok = "fine";
        EXPECT_EQ(exchange(request("vhtestreq", "Echo", {"next"}, &ok)),
                  acknowledgements(true) + reply(&ok, 0, {"next"}));
    }
    // The broken transfer left no partial file.
    EXPECT_EQ(entries(path("received")), 0u);
}

TEST_F(Wire, TextsOf255CharactersFillTheirFieldsAndLongerOnesAreRefused) {
    const std::string tag(255, 'T'), name(255, 'c'), function(255, 'f');
    const std::string load =
        "ShareLibraryInterface::ShareLibraryInterface(): Load of shared library failed '";
    struct Case {
        std::string request;
        std::string answer; // after "Connection OK"
    } cases[] = {
        // 255 characters are taken whole: the request goes on to its next error.
        {t(tag), t("Error: <fatal> Unknown Protocol \"" + tag + "\" <terminating connection>") +
                     t(("Error: <fatal> 'Unknown protocol " + tag + "'\n").substr(0, 509))},
        {t("ValeHarbor1.0") + t(name) + t("Echo"),
         t("Protocol OK ") + t("Error: <fatal> '" + load + name + "','-'\n'\n")},
        {t("ValeHarbor1.0") + t("vhtestreq") + t(function),
         t("Protocol OK ") + t("Error: <fatal> 'ShareLibraryInterface::FindSym() Load of symbol failed '" +
                               function + "'\n'\n")},
        // 256 and more are not.
        {t(tag + "T"), t("Error: <fatal> 'Request tag longer than 255 characters'\n")},
        {t(std::string(1000, 'T')), t("Error: <fatal> 'Request tag longer than 255 characters'\n")},
        {t("ValeHarbor1.0") + t(name + "c") + t("Echo"),
         t("Protocol OK ") + t("Error: <fatal> 'Class name longer than 255 characters'\n")},
        {t("ValeHarbor1.0") + t("vhtestreq") + t(function + "f"),
         t("Protocol OK ") + t("Error: <fatal> 'Function name longer than 255 characters'\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request.substr(0, 40) + "... of " + std::to_string(c.request.size()) + " bytes");
        EXPECT_EQ(exchange(c.request), t("Connection OK") + c.answer);
    }
}

TEST_F(Wire, ClientsServedAtOnceEachGetTheirOwnFileAndReplyAndLeaveNothingBehind) {
    auto count = [this](const char *what) {
        return entries("/proc/" + std::to_string(service_->pid()) + "/" + what);
    };
    // A first request loads what stays loaded; then the service is at rest.
    exchange(request("vhtestreq", "Echo", {}));
    // The dispatcher's, the service's, the listener's and the reaper's of adopted processes threads (and a
    // sanitizer's own).
    const size_t atRest = 4 + qk::test::sanitizerThreads();
    ASSERT_TRUE(vhtest::waitUntil([&] { return count("task") == atRest; })) << count("task");
    size_t descriptors = count("fd");

    constexpr int kClients = 50;
    std::vector<std::string> answers(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            std::string file(10000 + i * 37, static_cast<char>('A' + i % 26));
            file += "client " + std::to_string(i);
            std::string got = exchange(request("vhtestreq", "Echo", {"id " + std::to_string(i)}, &file));
            answers[i] =
                got == acknowledgements(true) + reply(&file, 0, {"id " + std::to_string(i)}) ? "ok" : got;
        });
    for (std::thread &c : clients)
        c.join();
    for (int i = 0; i < kClients; ++i)
        EXPECT_EQ(answers[i].substr(0, 200), "ok") << "client " << i;
    // Every connection's thread and descriptors are gone again.
    EXPECT_TRUE(vhtest::waitUntil([&] { return count("task") == atRest; })) << count("task");
    EXPECT_TRUE(vhtest::waitUntil([&] { return count("fd") == descriptors; })) << count("fd");
    EXPECT_EQ(entries(path("received")), 0u);
}

const std::string kBusy =
    t("Connection OK") +
    t("Error: <fatal> 'Service busy: all 64 connections serve requests; try again later'\n");
const std::string kTooSlow =
    t("Error: <fatal> 'Request too slow: its connection was given to another client'\n");

TEST_F(Wire, WhileEverySlotServesARequestANewConnectionIsGreetedAndRefused) {
    std::vector<std::unique_ptr<Client>> serving = occupyEverySlot();
    Client refused(service_->port());
    EXPECT_EQ(refused.receiveAll(), kBusy);
    EXPECT_TRUE(refused.closed());
    for (auto &c : serving)
        c->reset(); // their requests end
    ASSERT_TRUE(vhtest::waitUntil([] { return events(0x1004).size() == 64; }));
    EXPECT_EQ(exchange(request("vhtestreq", "Echo", {"after"})),
              acknowledgements(false) + reply(nullptr, 0, {"after"}));
    auto raised = events(0x1003);
    EXPECT_NE(std::find(raised.begin(), raised.end(),
                        "Service busy: 1 connection(s) refused while all 64 connections served requests"),
              raised.end());
}

// Once the stop has looked for the connections it waits on, none more is served: its thread would
// run on as the process exits.
TEST(ConnectionSlotsStop, NoSlotIsGivenOnceTheStopHasBegun) {
    ConnectionSlots slots(2);
    ASSERT_NE(slots.take(10, false), nullptr);
    EXPECT_EQ(slots.endArriving(), 1);
    EXPECT_EQ(slots.take(11, false), nullptr);
    EXPECT_EQ(slots.take(12, true), nullptr);
    EXPECT_EQ(slots.displace(13), nullptr);
}

TEST_F(Wire, SlowAndIdlePeersGiveUpTheirSlotsToANewRequest) {
    // Half the slots idle after the greeting, half receive a request a byte at a time.
    std::vector<std::unique_ptr<Client>> idle, trickling;
    for (int i = 0; i < 64; ++i) {
        auto &group = i % 2 ? trickling : idle;
        group.push_back(std::make_unique<Client>(service_->port()));
        ASSERT_EQ(group.back()->receive(t("Connection OK").size()), t("Connection OK")) << i;
    }
    std::atomic<bool> done{false};
    std::thread trickler([&] {
        const std::string bytes = request("vhtestreq", "Echo", {std::string(1000, 'p')});
        for (size_t at = 0; !done && at < bytes.size(); ++at) {
            for (auto &c : trickling)
                c->send(bytes.substr(at, 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    // Past the time a connection keeps its slot in any case.
    qk::clock::sleepFor(std::chrono::milliseconds(ConnectionSlots::kGraceMs + 100));
    EXPECT_EQ(exchange(request("vhtestreq", "Echo", {"served"})),
              acknowledgements(false) + reply(nullptr, 0, {"served"}));
    done = true;
    trickler.join();
    // The slot came from the oldest idle peer; the others, trickling ones included, still have theirs.
    EXPECT_EQ(idle.front()->receiveAll(), kTooSlow);
    EXPECT_TRUE(idle.front()->closed());
    for (size_t i = 1; i < idle.size(); ++i)
        EXPECT_EQ(idle[i]->receive(1, std::chrono::milliseconds(1)), "") << i;
    for (auto &c : trickling)
        EXPECT_EQ(c->receive(1, std::chrono::milliseconds(1)), "");
}

TEST_F(Wire, AClientGoneBeforeItsReplyIsLoggedAndTheServiceServesOn) {
    Client gone(service_->port());
    std::string expected = acknowledgements(false);
    ASSERT_TRUE(gone.send(request("vhtestreq", "WaitGone", {"x"})));
    ASSERT_EQ(gone.receive(expected.size()), expected);
    gone.reset(); // the library replies once it sees the client gone
    ASSERT_TRUE(vhtest::waitUntil([] { return !events(0x1004).empty(); }));
    EXPECT_EQ(events(0x1004), std::vector<std::string>{"ReturnResponse() to client failed"});
    ASSERT_TRUE(vhtest::waitUntil([] {
        auto raised = events(0x1003);
        return std::find(raised.begin(), raised.end(), "Fatal error in ReturnReponse()") != raised.end();
    }));
    EXPECT_EQ(exchange(request("vhtestreq", "Echo", {"after"})),
              acknowledgements(false) + reply(nullptr, 0, {"after"}));
}

// Greets clients that connect all at once, sends each its bytes and reads until the service closes
// it: what each received, or, for one still open after the limit, its bytes and "<open>".
std::vector<std::string> burst(int port, size_t clients, const std::string &bytes,
                               std::chrono::seconds limit) {
    std::vector<int> fds;
    std::vector<std::string> answers(clients);
    std::vector<bool> sent(clients), ended(clients);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    for (size_t i = 0; i < clients; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0 ||
            (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 && errno != EINPROGRESS))
            ended[i] = true;
        fds.push_back(fd);
    }
    auto end = std::chrono::steady_clock::now() + limit;
    for (size_t open = clients; open > 0 && std::chrono::steady_clock::now() < end;) {
        std::vector<pollfd> p;
        for (size_t i = 0; i < clients; ++i)
            p.push_back({ended[i] ? -1 : fds[i], static_cast<short>(sent[i] ? POLLIN : POLLOUT), 0});
        ::poll(p.data(), p.size(), 100);
        open = 0;
        for (size_t i = 0; i < clients; ++i) {
            if (!ended[i] && p[i].revents && !sent[i]) {
                sent[i] = true;
                ::send(fds[i], bytes.data(), bytes.size(), MSG_NOSIGNAL);
            } else if (!ended[i] && p[i].revents) {
                char buffer[512];
                ssize_t n = ::recv(fds[i], buffer, sizeof buffer, 0);
                if (n > 0)
                    answers[i].append(buffer, static_cast<size_t>(n));
                ended[i] = n == 0 || (n < 0 && errno != EAGAIN);
            }
            open += !ended[i];
        }
    }
    for (size_t i = 0; i < clients; ++i) {
        if (!ended[i])
            answers[i] += "<open>";
        ::close(fds[i]);
    }
    return answers;
}

TEST_F(Wire, AThousandConnectionsAtOnceAreEachGreetedThenServedOrRefused) {
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_max < 1200)
        GTEST_SKIP() << "the test needs 1200 descriptors";
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, 1200);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    std::vector<std::unique_ptr<Client>> serving = occupyEverySlot();
    // The other 936 connections of the thousand arrive at once: each is greeted and told so, none waits.
    size_t refused = 0;
    for (const std::string &answer :
         burst(service_->port(), 936, t("TestConnection"), std::chrono::seconds(30)))
        refused += answer == kBusy;
    EXPECT_EQ(refused, 936u);
    for (auto &c : serving) {
        ::shutdown(c->fd(), SHUT_WR);
        EXPECT_EQ(c->receiveAll(), reply(nullptr, 0, {"x"}));
    }
    // A thousand quick ones at once: each is served or refused, and closed.
    const std::string test =
        t("Connection OK") + t("Protocol OK ") + t("Protocol OK ") + t("Returning Test Values");
    size_t answered = 0, servedCount = 0;
    for (const std::string &answer :
         burst(service_->port(), 1000, t("TestConnection"), std::chrono::seconds(120))) {
        EXPECT_TRUE(answer == test || answer == kBusy) << answer;
        answered += answer == test || answer == kBusy;
        servedCount += answer == test;
    }
    EXPECT_EQ(answered, 1000u);
    EXPECT_GT(servedCount, 0u);
}

// Requests name request libraries only: nothing else is loaded, wherever it is.
class WireLibraries : public Wire {
  protected:
    std::vector<std::string> serviceEnvironment() override {
        // PATH and the system loader's search would find the test libraries; VH_LIB_PATH does not name them.
        return {std::string("LD_LIBRARY_PATH=") + QK_VHLIB_DIR,
                std::string("PATH=") + QK_VHLIB_DIR + ":" + std::getenv("PATH"), "VH_LIB_PATH="};
    }
    // The system's own modules stay out even when the setting names them.
    std::vector<std::string> requestLibraries() override { return {"vhtestnofile", "kernel32", "advapi32"}; }

    // The libraries mapped into the service.
    std::string mapped() const { return readFile("/proc/" + std::to_string(service_->pid()) + "/maps"); }
};

TEST_F(WireLibraries, OnlyRequestLibrariesFromTheirFoldersAreLoaded) {
    const char *refused[][2] = {
        {"vhtestnofile", "Echo"},       // a request library, but only PATH and the system would find it
        {"vhtestreq", "Echo"},          // not in the setting
        {"VHQuorvel", "ListTemplates"}, // beside vh, not in the setting
        {"qkjobportal", "KGFreeTemplates"},
        {"qkpublisher", "ESFreeString"},
        {"libsqlite3", "sqlite3_free"},
        {"vh_msg", "VHEventLogReportEvent"},
        {"kernel32", "LoadLibraryA"},
        {"advapi32", "DeleteService"},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r[0]);
        // One in the setting was looked for in vh's folder alone: the second line says so.
        const std::string name = r[0];
        const bool listed = name == "vhtestnofile" || name == "kernel32" || name == "advapi32";
        const std::string notFound =
            listed ? name + ".so is in none of the folders searched: " + QK_BIN_DIR + "\n" : "";
        EXPECT_EQ(exchange(request(r[0], r[1], {})),
                  t("Connection OK") + t("Protocol OK ") +
                      t(std::string("Error: <fatal> 'ShareLibraryInterface::ShareLibraryInterface(): Load of "
                                    "shared library failed '") +
                        name + "','-'\n" + notFound + "'\n"));
    }
    // Each refusal is an error event; nothing was mapped; the service serves on.
    size_t loadErrors = 0;
    for (const std::string &text : events(0x1003))
        loadErrors += text.rfind("ShareLibraryInterface::ShareLibraryInterface(): Load of", 0) == 0;
    EXPECT_EQ(loadErrors, std::size(refused));
    std::string maps = mapped();
    for (const char *library :
         {"vhtestnofile.so", "vhtestreq.so", "VHQuorvel.so", "qkjobportal.so", "qkpublisher.so"})
        EXPECT_EQ(maps.find(library), std::string::npos) << library;
    Client c(service_->port());
    ASSERT_TRUE(c.send(t("TestConnection")));
    EXPECT_EQ(c.receive(t("Connection OK").size()), t("Connection OK"));
}

// The request libraries come from a safe folder of VH_LIB_PATH, but what some of its names lead to may
// have been put there or changed by someone else.
class WireLibraryFiles : public Wire {
  protected:
    std::vector<std::string> serviceEnvironment() override { return {"VH_LIB_PATH=" + path("libs")}; }
    std::vector<std::string> requestLibraries() override {
        return {"vhtestreq", "vhtestnofile", "vhtestfnfail", "vhtestfnerr"};
    }
    // A copy of a test library under the root with the given mode.
    std::string copy(const std::string &rel, const char *library, mode_t mode) {
        std::string file = writeFile(rel, readFile(std::string(QK_VHLIB_DIR) + "/" + library));
        ::chmod(file.c_str(), mode);
        return file;
    }
};

TEST_F(WireLibraryFiles, ALibraryFileThatOthersCouldHaveWrittenIsRefusedWithTheReason) {
    std::string libs = path("libs");
    copy("libs/vhtestfnerr.so", "vhtestfnerr.so", 0755); // a safe one beside them
    std::string open = copy("open/vhtestreq.so", "vhtestreq.so", 0755);
    ::chmod(path("open").c_str(), 0777);
    ASSERT_EQ(::symlink(open.c_str(), (libs + "/vhtestreq.so").c_str()), 0);
    std::string everyone = copy("libs/vhtestnofile.so", "vhtestnofile.so", 0666);
    std::string foreign = copy("libs/vhtestfnfail.so", "vhtestfnfail.so", 0755);
    bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }
    ::chmod(libs.c_str(), 0755);
    const std::string failed =
        "Error: <fatal> 'ShareLibraryInterface::ShareLibraryInterface(): Load of shared library failed '";
    struct Case {
        const char *library;
        std::string reason;
    } cases[] = {
        {"vhtestreq", open + " is in " + path("open") +
                          ", which is writable by group or others or not owned by root or the service's "
                          "user: not loaded"},
        {"vhtestnofile",
         everyone +
             " is writable by group or others (mode 0666): not loaded; make it writable by its owner only"},
        {"vhtestfnfail", foreign + " is owned by user 65534, not by root or the service's user: not loaded"},
    };
    for (const Case &c : cases) {
        if (!asRoot && std::string(c.library) == "vhtestfnfail")
            continue; // only root can give a file away
        SCOPED_TRACE(c.library);
        EXPECT_EQ(exchange(request(c.library, "Echo", {"x"})),
                  t("Connection OK") + t("Protocol OK ") +
                      t(failed + c.library + "','-'\n" + c.reason + "\n'\n"));
    }
    std::string maps = readFile("/proc/" + std::to_string(service_->pid()) + "/maps");
    for (const char *library : {"vhtestreq.so", "vhtestnofile.so", "vhtestfnfail.so"})
        EXPECT_EQ(maps.find(library), std::string::npos) << library;
    // Once the folder and the file are safe, the same names load.
    ::chmod(path("open").c_str(), 0755);
    ::chmod(everyone.c_str(), 0644);
    for (const char *library : {"vhtestreq", "vhtestnofile", "vhtestfnerr"}) {
        std::string got = exchange(request(library, "Echo", {"x"}));
        EXPECT_EQ(got.find("Load of shared library failed"), std::string::npos) << library << ": " << got;
    }
}

TEST_F(WireLibraryFiles, ALibraryRenamedOverTheLoadedOneRunsOnlyAfterARestart) {
    std::string loaded = copy("libs/vhtestreq.so", "vhtestreq.so", 0755);
    ::chmod(path("libs").c_str(), 0755);
    const std::string file = "with a file";
    const std::string served = acknowledgements(true) + reply(&file, 0, {});
    EXPECT_EQ(exchange(request("vhtestreq", "Echo", {}, &file)), served);
    // Put in its place: a library without getFilename, which others could have written.
    std::string next = copy("libs/next.so", "vhtestnofile.so", 0666);
    ASSERT_EQ(::rename(next.c_str(), loaded.c_str()), 0);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(exchange(request("vhtestreq", "Echo", {}, &file)), served);
    std::vector<std::string> warnings;
    for (const qk::EventRecord &r : qk::readEventLog("Application"))
        if (r.source == "Vuvo Kelm Server" && r.type == EVENTLOG_WARNING_TYPE && !r.strings.empty())
            warnings.push_back(r.strings[0]);
    EXPECT_EQ(warnings,
              std::vector<std::string>{"The request library " + loaded +
                                       " has changed since vh loaded it (replaced or rewritten): "
                                       "requests still run the library as it was loaded; restart vh "
                                       "to load the new file"});
    // A restart checks the file as it is now.
    std::string diagnosis;
    ASSERT_TRUE(service_->restart(&diagnosis)) << diagnosis;
    std::string refused = exchange(request("vhtestreq", "Echo", {}, &file));
    EXPECT_NE(refused.find(loaded + " is writable by group or others (mode 0666)"), std::string::npos)
        << refused;
}

// The service started under a limit of the system's (soft), which it takes from its starter.
template <int Resource, rlim_t Limit> class WireLimited : public Wire {
  protected:
    void SetUp() override {
        rlimit saved{};
        ASSERT_EQ(::getrlimit(Resource, &saved), 0);
        rlimit limited = saved;
        limited.rlim_cur = Limit;
        ASSERT_EQ(::setrlimit(Resource, &limited), 0);
        Wire::SetUp();
        ::setrlimit(Resource, &saved);
    }
};

// The service runs under a limit of 1 MiB on the size of the files it writes.
using WireFileSizeLimit = WireLimited<RLIMIT_FSIZE, 1 << 20>;

TEST_F(WireFileSizeLimit, AFileBeyondTheLimitFailsItsWriteAndTheServiceServesOn) {
    const std::string big(1100000, 'b');
    const std::string upToTransfer = t("Connection OK") + t("Protocol OK ") + t("Class::Function OK") +
                                     t("Param OK") + t("Start File Transfer");
    EXPECT_EQ(exchange(request("vhtestreq", "Echo", {}, &big)),
              upToTransfer + t("Error: <fatal> 'Socket::ReadBlockToFile() write failed (27)'\n"));
    EXPECT_EQ(entries(path("received")), 0u); // no partial file
    // The event log names the file and the reason, which the peer's line leaves out.
    bool named = false;
    for (const std::string &text : events(0x1003))
        named = named || (text.rfind("Writing the received file " + path("received") + "/", 0) == 0 &&
                          text.find(" failed: File too large (27)") != std::string::npos);
    EXPECT_TRUE(named);
    const std::string small = "fits";
    EXPECT_EQ(exchange(request("vhtestreq", "Echo", {}, &small)),
              acknowledgements(true) + reply(&small, 0, {}));
}

// The event log's current file is already larger than the limit, so that no event can be written.
class WireFileSizeLimitBelowTheEventLog : public WireFileSizeLimit {
  protected:
    void configure() override {
        // Written by the test before the service starts, without the limit that it starts under.
        rlimit limited{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limited), 0);
        rlimit unlimited = limited;
        unlimited.rlim_cur = limited.rlim_max;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &unlimited), 0);
        HANDLE source = RegisterEventSourceA(nullptr, "Filler");
        const std::string text(600000, 'f');
        LPCSTR strings[] = {text.c_str()};
        for (int i = 0; i < 2; ++i)
            EXPECT_TRUE(
                ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr));
        DeregisterEventSource(source);
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
};

TEST_F(WireFileSizeLimitBelowTheEventLog, ThePeersLineStillCarriesTheCause) {
    const std::string big(1100000, 'b');
    EXPECT_EQ(exchange(request("vhtestreq", "Echo", {}, &big)),
              t("Connection OK") + t("Protocol OK ") + t("Class::Function OK") + t("Param OK") +
                  t("Start File Transfer") +
                  t("Error: <fatal> 'Socket::ReadBlockToFile() write failed (27)'\n"));
    EXPECT_TRUE(events(0x1003).empty()); // the system log has them (not seen here)
    const std::string small = "fits";
    EXPECT_EQ(exchange(request("vhtestreq", "Echo", {}, &small)),
              acknowledgements(true) + reply(&small, 0, {}));
}

// Waits of 120 s scaled down to 1.2 s (longer in a sanitizer build, whose start takes longer).
class WireScaled : public Wire {
  protected:
    std::vector<std::string> serviceEnvironment() override {
        return {kLibraryPath, "QK_TIME_SCALE=" + qk::test::timeScale(0.01)};
    }
};

TEST_F(WireScaled, ASilentClientIsDroppedAfterTheWaitWhileOthersAreServed) {
    Client silent(service_->port());
    ASSERT_EQ(silent.receive(t("Connection OK").size()), t("Connection OK"));
    Client stalled(service_->port());
    ASSERT_TRUE(stalled.send(t("ValeHarbor1.0") + t("vhtestreq") + t("Echo") + n(0) + n(10) + "12345"));
    EXPECT_EQ(exchange(request("vhtestreq", "Echo", {"meanwhile"})),
              acknowledgements(false) + reply(nullptr, 0, {"meanwhile"}));
    EXPECT_EQ(silent.receiveAll(), t("Error: <fatal> 'Socket::RecvBytes() recv failed (110)'\n"));
    EXPECT_TRUE(silent.closed());
    std::string stalledAnswer = stalled.receiveAll();
    EXPECT_EQ(stalledAnswer.substr(stalledAnswer.size() -
                                   t("Error: <fatal> 'Socket::RecvBytes() recv failed (110)'\n").size()),
              t("Error: <fatal> 'Socket::RecvBytes() recv failed (110)'\n"));
    EXPECT_EQ(entries(path("received")), 0u);
}

// Waits of 120 s scaled down to 6 s.
class WireTrickled : public Wire {
  protected:
    std::vector<std::string> serviceEnvironment() override { return {kLibraryPath, "QK_TIME_SCALE=0.05"}; }
};

TEST_F(WireTrickled, ARequestThatTricklesInEndsAtItsDeadlineNotAtTheNextByte) {
    // A byte every 100 ms real time: 2 s of the service's time, well within any one wait of 120 s.
    const std::string head = t("ValeHarbor1.0") + t("vhtestreq") + t("Echo");
    struct Case {
        std::string sent;     // at once
        std::string trickled; // then a byte at a time
        std::string answer;   // after the acknowledgements of what was sent
    } cases[] = {
        {head + n(1) + n(5000), std::string(5000, 'p'),
         t("Protocol OK ") + t("Class::Function OK") +
             t("Error: <fatal> 'Socket::ReadBlock() _read failed (110)'\n")},
        // A file of 5000 bytes gets the floor of its deadline: the same 120 s.
        {head + n(0) + n(5000), std::string(5000, 'f'),
         t("Protocol OK ") + t("Class::Function OK") + t("Param OK") + t("Start File Transfer") +
             t("Error: <fatal> 'Socket::RecvBytes() recv failed (110)'\n")},
    };
    for (const Case &c : cases) {
        Client slow(service_->port());
        ASSERT_TRUE(slow.send(c.sent));
        std::string got;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (size_t at = 0;
             !slow.closed() && at < c.trickled.size() && std::chrono::steady_clock::now() < end; ++at) {
            slow.send(c.trickled.substr(at, 1));
            got += slow.receive(1 << 16, std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(slow.closed());
        EXPECT_EQ(got, t("Connection OK") + c.answer);
    }
    EXPECT_EQ(entries(path("received")), 0u);
}

// Peers that each send a request a byte at a time and connect again as soon as the service closes them.
class Tricklers {
  public:
    Tricklers(int port, size_t count, std::chrono::milliseconds every)
        : port_(port), every_(every), bytes_(request("vhtestreq", "Echo", {std::string(1000, 'p')})),
          peers_(count) {
        for (Peer &p : peers_)
            connect(p);
        thread_ = std::thread([this] { run(); });
    }
    ~Tricklers() {
        done_ = true;
        thread_.join();
        for (Peer &p : peers_)
            ::close(p.fd);
    }

    // Connections that the service closed (and the peer opened again).
    size_t reconnects() const { return reconnects_; }

  private:
    struct Peer {
        int fd = -1;
        size_t sent = 0;
    };

    void connect(Peer &p) {
        if (p.fd >= 0)
            ::close(p.fd);
        p.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        p.sent = 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port_));
        ::connect(p.fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }

    void run() {
        auto next = std::chrono::steady_clock::now();
        while (!done_) {
            std::vector<pollfd> fds;
            for (const Peer &p : peers_)
                fds.push_back({p.fd, POLLIN, 0});
            ::poll(fds.data(), fds.size(), 10);
            for (size_t i = 0; i < peers_.size(); ++i) {
                if (!fds[i].revents)
                    continue;
                char buffer[512];
                ssize_t k = ::recv(peers_[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (k == 0 || (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    connect(peers_[i]);
                    ++reconnects_;
                }
            }
            if (std::chrono::steady_clock::now() < next)
                continue;
            next += every_;
            for (Peer &p : peers_)
                if (p.sent < bytes_.size() &&
                    ::send(p.fd, bytes_.data() + p.sent, 1, MSG_DONTWAIT | MSG_NOSIGNAL) == 1)
                    ++p.sent;
        }
    }

    const int port_;
    const std::chrono::milliseconds every_;
    const std::string bytes_;
    std::vector<Peer> peers_;
    std::atomic<bool> done_{false};
    std::atomic<size_t> reconnects_{0};
    std::thread thread_;
};

// Waits of 120 s scaled down to 6 s, and the peers' pace with them, in a sanitizer build too.
class WireSwarm : public Wire {
  protected:
    std::vector<std::string> serviceEnvironment() override {
        return {kLibraryPath, "QK_TIME_SCALE=" + qk::test::timeScale(0.05)};
    }
};

TEST_F(WireSwarm, PeersThatTrickleAndReconnectNeverKeepARequestSentAtLineSpeedWaiting) {
    const std::string file = "<report id=\"R1\"/>";
    for (size_t peers : {128, 500}) {
        SCOPED_TRACE(peers);
        // A byte a second of the service's time, each peer connecting again whenever it is closed.
        Tricklers swarm(service_->port(), peers, std::chrono::milliseconds(50) * qk::test::timeFactor());
        ASSERT_TRUE(vhtest::waitUntil([&] { return swarm.reconnects() >= peers; }));
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(vhtest::dialogue(service_->port(), "vhtestreq", "Echo", {"served"}, &file),
                      acknowledgements(true) + reply(&file, 0, {"served"}))
                << i;
    }
}

TEST_F(Wire, SlowBulkUploadsOnScheduleLeaveRoomForARequestSentAtLineSpeed) {
    // Every slot uploads a file of 4 MiB at 40 KiB/s, above the rate on schedule from its start.
    const long long size = 4 << 20;
    const std::string head = t("ValeHarbor1.0") + t("vhtestreq") + t("Echo") + n(0) + n(size);
    const std::string started = t("Connection OK") + t("Protocol OK ") + t("Class::Function OK") +
                                t("Param OK") + t("Start File Transfer");
    std::vector<std::unique_ptr<Client>> uploads;
    for (int i = 0; i < 64; ++i) {
        uploads.push_back(std::make_unique<Client>(service_->port()));
        ASSERT_TRUE(uploads.back()->send(head + std::string(64 << 10, 'u')));
        ASSERT_EQ(uploads.back()->receive(started.size()), started) << i;
    }
    std::atomic<bool> done{false};
    std::thread pace([&] {
        const std::string piece(2 << 10, 'u');
        while (!done) {
            for (auto &u : uploads)
                ::send(u->fd(), piece.data(), piece.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const std::string file = "<report id=\"R2\"/>";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(vhtest::dialogue(service_->port(), "vhtestreq", "Echo", {"served"}, &file),
                  acknowledgements(true) + reply(&file, 0, {"served"}))
            << i;
    done = true;
    pace.join();
    // An upload gave its slot up for each: its partial file went with it.
    size_t cut = 0;
    for (auto &u : uploads) {
        pollfd p{u->fd(), POLLIN, 0};
        if (::poll(&p, 1, 0) == 1) {
            EXPECT_EQ(u->receiveAll(), kTooSlow);
            ++cut;
        }
    }
    EXPECT_GE(cut, 1u);
    EXPECT_LE(cut, 3u);
    uploads.clear();
    EXPECT_TRUE(vhtest::waitUntil([&] { return entries(path("received")) == 0; }));
}

// Received files bounded to 1 MiB for a request and 2 MiB for all requests at once.
class WireFileBounds : public Wire {
  protected:
    void configure() override {
        RegIntSet("ServerMain", "MaxFileMB", 1);
        RegIntSet("ServerMain", "MaxReceivingMB", 2);
    }
};

TEST_F(WireFileBounds, AFileBeyondWhatOneOrAllRequestsMayHoldIsRefusedWithItsBound) {
    const std::string upToSize =
        t("Connection OK") + t("Protocol OK ") + t("Class::Function OK") + t("Param OK");
    const std::string head = t("ValeHarbor1.0") + t("vhtestreq") + t("Echo") + n(0);
    EXPECT_EQ(exchange(head + n((1 << 20) + 1)),
              upToSize + t("Error: <fatal> 'File size 1048577 larger than the 1048576 bytes that one request "
                           "may send'\n"));
    // Two requests that announced 1 MiB each hold all there is while their files arrive.
    std::vector<std::unique_ptr<Client>> holding;
    for (int i = 0; i < 2; ++i) {
        holding.push_back(std::make_unique<Client>(service_->port()));
        holding.back()->send(head + n(1 << 20) + "part");
        EXPECT_EQ(holding.back()->receive(upToSize.size() + t("Start File Transfer").size()),
                  upToSize + t("Start File Transfer"));
    }
    const std::string small = "fits";
    EXPECT_EQ(exchange(request("vhtestreq", "Echo", {}, &small)),
              upToSize + t("Error: <fatal> 'File size 4 larger than the 0 bytes left of the 2097152 that the "
                           "requests being served may receive at once'\n"));
    // Once one has ended, its share is there again.
    holding.front()->reset();
    EXPECT_TRUE(vhtest::waitUntil([&] {
        return exchange(request("vhtestreq", "Echo", {}, &small)) ==
               acknowledgements(true) + reply(&small, 0, {});
    }));
    holding.clear();
    EXPECT_TRUE(vhtest::waitUntil([&] { return entries(path("received")) == 0; }));
}

// The service runs with 100 descriptors.
using WireDescriptorLimit = WireLimited<RLIMIT_NOFILE, 100>;

TEST_F(WireDescriptorLimit, TwoHundredConnectionsHeldAreEachGreetedAndARequestIsServed) {
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 200; ++i) {
        held.push_back(std::make_unique<Client>(service_->port()));
        ASSERT_TRUE(held.back()->connected()) << i;
    }
    // Each is greeted, all at once: some wait for a slot, the rest are told that the service is busy.
    std::vector<std::string> got(held.size());
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (size_t greeted = 0; greeted < held.size() && std::chrono::steady_clock::now() < end;) {
        std::vector<pollfd> fds;
        for (auto &c : held)
            fds.push_back({c->fd(), POLLIN, 0});
        ::poll(fds.data(), fds.size(), 100);
        greeted = 0;
        for (size_t i = 0; i < held.size(); ++i) {
            if (fds[i].revents && got[i].size() < t("Connection OK").size())
                got[i] += held[i]->receive(t("Connection OK").size() - got[i].size(),
                                           std::chrono::milliseconds(10));
            greeted += got[i] == t("Connection OK");
        }
    }
    for (size_t i = 0; i < held.size(); ++i)
        EXPECT_EQ(got[i], t("Connection OK")) << i;
    const std::string file = "<report/>";
    EXPECT_EQ(vhtest::dialogue(service_->port(), "vhtestreq", "Echo", {"served"}, &file),
              acknowledgements(true) + reply(&file, 0, {"served"}));
}

const std::string kTerminated = t("Error: <fatal> Terminating Connection\n");

// Whether the service still accepts connections on the port.
bool accepts(int port) { return Client(port).connected(); }

TEST_F(Wire, AStopLetsTheRequestsBeingServedFinishAndEndsTheOthersAtOnce) {
    const std::string go = path("go");
    const std::string file = "<report/>";
    std::vector<std::unique_ptr<Client>> served;
    for (int i = 0; i < 2; ++i) {
        served.push_back(std::make_unique<Client>(service_->port()));
        served.back()->send(request("vhtestreq", "WaitFor", {go}, &file));
        ASSERT_EQ(served.back()->receive(acknowledgements(true).size()), acknowledgements(true));
    }
    Client idle(service_->port());
    ASSERT_EQ(idle.receive(t("Connection OK").size()), t("Connection OK"));
    Client uploading(service_->port());
    const std::string started = t("Connection OK") + t("Protocol OK ") + t("Class::Function OK") +
                                t("Param OK") + t("Start File Transfer");
    uploading.send(t("ValeHarbor1.0") + t("vhtestreq") + t("Echo") + n(0) + n(100000) +
                   std::string(1000, 'u'));
    ASSERT_EQ(uploading.receive(started.size()), started);
    ASSERT_EQ(entries(path("received")), 3u);

    std::string stopOutput;
    int stopCode = -1;
    std::thread stopping([&] { stopCode = vhtest::runVh({"-stop"}, {}, &stopOutput); });
    // Accepting ends at once; so do the requests still arriving, the partial file removed.
    EXPECT_EQ(idle.receiveAll(std::chrono::seconds(60)), kTerminated);
    EXPECT_FALSE(accepts(service_->port()));
    EXPECT_EQ(uploading.receiveAll(), kTerminated);
    EXPECT_EQ(entries(path("received")), 2u);
    // The requests being served finish, and the service with them.
    writeFile("go", "");
    for (auto &c : served)
        EXPECT_EQ(c->receiveAll(), reply(&file, 0, {go}));
    stopping.join();
    EXPECT_EQ(stopCode, 0) << stopOutput;
    EXPECT_NE(stopOutput.find("\nVuvo Kelm Server stopped.\n"), std::string::npos) << stopOutput;
    pid_t pid = service_->pid();
    EXPECT_TRUE(vhtest::waitUntil([pid] { return !qk::processRuns(pid); }));
    EXPECT_EQ(entries(path("received")), 0u);
}

TEST_F(WireScaled, AStopEndsTheRequestsStillServedAfterItsBoundAndRemovesTheirFiles) {
    const std::string file = "<report/>";
    Client served(service_->port());
    served.send(request("vhtestreq", "WaitFor", {path("never")}, &file));
    ASSERT_EQ(served.receive(acknowledgements(true).size()), acknowledgements(true));
    ASSERT_EQ(entries(path("received")), 1u);
    std::string output;
    EXPECT_EQ(vhtest::runVh({"-stop"}, {}, &output), 0) << output;
    EXPECT_EQ(served.receiveAll(), kTerminated);
    EXPECT_TRUE(served.closed());
    EXPECT_EQ(entries(path("received")), 0u);
    pid_t pid = service_->pid();
    EXPECT_TRUE(vhtest::waitUntil([pid] { return !qk::processRuns(pid); }));
}

} // namespace
