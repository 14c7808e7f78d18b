// qkinstallcfg run as the installer runs it, against the real qkpublisher
// and the enterprise server stand-in.
#include "esfixture.h"

#include "qkwin/registry.h"

#include <arpa/inet.h>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using estest::es;

// A forwarder on loopback between the configurator and the server: on the
// first connection (the configurator has read its file by then) it runs
// once, then passes the bytes on both ways. Each connection has a thread;
// every wait is bounded.
class Forwarder {
  public:
    // Binds to port 0 on loopback and reads the chosen port back with getsockname. If any step
    // fails, port_ stays -1. The accept thread starts last, once listener_ and port_ are set.
    Forwarder(int serverPort, std::function<void()> once) : serverPort_(serverPort), once_(std::move(once)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            ::listen(listener_, 8) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &size) == 0)
            port_ = ntohs(a.sin_port);
        accepting_ = std::thread([this] { accept(); });
    }
    ~Forwarder() {
        // stop_ is set first, so the accept loop and every pump see it within one 50 ms poll.
        // pumps_ is joined only after the accept thread, the only thread that appends to it.
        stop_ = true;
        accepting_.join();
        for (std::thread &t : pumps_)
            t.join();
        ::close(listener_);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  private:
    void accept() {
        // Polls with a 50 ms timeout instead of blocking in accept, so that the loop checks stop_
        // regularly.
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            // once_ runs on this thread before the first connection is pumped, so the
            // configurator's first request waits for it. By then readConfig has run, because
            // runInstallCfg logs on only after reading the file.
            if (!ran_) {
                ran_ = true;
                once_();
            }
            pumps_.emplace_back([this, client] { pump(client); });
        }
    }
    void pump(int client) {
        // Each client connection gets its own new connection to the real server; if that connect
        // fails, both sockets are closed at once.
        int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(serverPort_));
        if (::connect(server, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            char buffer[65536];
            // Runs until either side reads 0 or fails, a send falls short, or stop_ is set.
            for (bool open = true; open && !stop_;) {
                if (::poll(p, 2, 50) <= 0)
                    continue;
                for (int i = 0; i < 2 && open; ++i) {
                    if (p[i].revents == 0)
                        continue;
                    ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
                    // One read per ready side is forwarded with a single send; MSG_NOSIGNAL makes
                    // a send to a closed peer an error instead of a SIGPIPE in the test process.
                    open = n > 0 && ::send(p[1 - i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
                }
            }
        }
        ::close(server);
        ::close(client);
    }

    int serverPort_, listener_ = -1, port_ = -1;
    std::function<void()> once_;
    std::atomic<bool> stop_{false};
    // Only the accept thread touches ran_, so it is a plain bool; stop_ is atomic because the
    // destructor writes it from the test thread.
    bool ran_ = false;
    std::thread accepting_;
    std::vector<std::thread> pumps_;
};

class InstallCfgTest : public estest::EsTest {
  protected:
    void SetUp() override {
        EsTest::SetUp();
        // The server is started for every test, after the base fixture's own setup.
        startServer();
    }

    // Runs the configurator with a configuration file of that content; the
    // log's text in log_.
    int run(const std::string &config, const char *user = estest::kAdmin,
            const char *password = estest::kAdminPassword, const std::string &program = "") {
        // Every run writes cfg.ini anew, so a file deleted by an earlier run exists again.
        config_ = writeFile("cfg.ini", config);
        return runOn(config_, user, password, program);
    }
    // The same with a configuration file that is there already (or not); what
    // the program printed in out_.
    int runOn(const std::string &config, const char *user = estest::kAdmin,
              const char *password = estest::kAdminPassword, const std::string &program = "",
              const std::string &logPath = "", const std::vector<std::string> &env = {}) {
        config_ = config;
        // Without a log path the log goes to cfg.log. A log that is missing or not a regular file
        // leaves log_ empty, which the refusal cases check.
        logPath_ = logPath.empty() ? path("cfg.log") : logPath;
        // All six options are passed in one command line, with the authentication type always
        // guardNative.
        int rc = qk::test::runProgram(
            program.empty() ? qk::test::binDir() + "/qkinstallcfg" : program,
            {"-u", user, "-p", password, "-a", server(), "-t", "guardNative", "-f", config_, "-l", logPath_},
            &out_, env);
        log_ = fs::is_regular_file(logPath_) ? readFile(logPath_) : "";
        return rc;
    }
    bool has(const std::string &text) const { return log_.find(text) != std::string::npos; }

    // The id of a folder path below the top level; -1 when some level is missing.
    int32_t folder(std::vector<std::string> titles) {
        ESHANDLE h = admin();
        // Starts at the top level, parent id 0, and uses each found id as the parent for the next
        // title.
        int32_t id = 0;
        for (const auto &t : titles) {
            int32_t next = -1;
            if (es().ESFindFolderByTitle(h, t.c_str(), id, &next) != ES_SUCCESS || next == -1)
                return -1;
            id = next;
        }
        return id;
    }
    int32_t makeFolder(const char *title, int32_t parent) {
        int32_t id = -1;
        EXPECT_EQ(es().ESAddFolder(admin(), title, parent, &id), ES_SUCCESS);
        return id;
    }
    size_t folderCount() {
        // The count comes back as text in the first row and is parsed with stoul; comparing it
        // before and after a run shows whether anything was made.
        return std::stoul(stateColumn("SELECT count(*) FROM objects WHERE obtype = 1")[0]);
    }
    bool inGroup(const char *user, const char *group) {
        int32_t id = -1;
        // True only when the call succeeds and also sets an id other than -1.
        return es().ESFindUserInGroup(admin(), user, group, &id) == ES_SUCCESS && id != -1;
    }
    // A value of HKLM\SOFTWARE\Test\Ids.
    std::optional<DWORD> idValue(const char *name, DWORD *type) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Ids", 0, KEY_READ, &key) != ERROR_SUCCESS)
            return std::nullopt;
        DWORD value = 0, size = sizeof value;
        // Reads a DWORD-sized value, and its stored type comes back through type so that callers
        // can check for REG_DWORD.
        LONG rc = RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<BYTE *>(&value), &size);
        RegCloseKey(key);
        return rc == ERROR_SUCCESS ? std::optional<DWORD>(value) : std::nullopt;
    }
    ESHANDLE admin() {
        // Logs on once per test and reuses that handle for every helper.
        if (!admin_)
            admin_ = logon();
        return admin_;
    }

    std::string config_, logPath_, log_, out_;
    ESHANDLE admin_ = 0;
};

TEST_F(InstallCfgTest, FolderPathsMakeOnlyTheMissingLevels) {
    makeFolder("Reports", makeFolder("Kelm", 0));
    // The lines cover a leading separator, a doubled separator, a trailing separator and a
    // 300-character title.
    const std::string config = "[Folders]\r\n"
                               "a=Kelm\\Reports\\Daily\r\n"
                               "b=\\Lead\r\n"
                               "c=Top\\\\Inner\r\n"
                               "d=Tail\\\r\n"
                               "e=" +
                               std::string(300, 'L') + "\r\n";
    ASSERT_EQ(run(config), 0) << log_;
    EXPECT_GT(folder({"Kelm", "Reports", "Daily"}), 0);
    // Each failure line is matched with its CR LF, so a longer name that starts the same way
    // cannot match.
    for (const char *bad : {"\\Lead", "Top\\\\Inner", "Tail\\"})
        EXPECT_TRUE(has("Failed in CreateFolderByPath. Folder Name: " + std::string(bad) + "\r\n")) << bad;
    EXPECT_TRUE(has("Failed in CreateFolderByPath. Folder Name: " + std::string(300, 'L')));
    // Levels made before the empty title stay; nothing follows it.
    EXPECT_GT(folder({"Top"}), 0);
    EXPECT_GT(folder({"Tail"}), 0);
    EXPECT_EQ(folder({"Top", "Inner"}), -1);
    EXPECT_EQ(folder({"Lead"}), -1);
    EXPECT_FALSE(fs::exists(config_)) << "a finished run deletes the file";
    struct stat st {};
    // Only the permission bits are compared; the mask removes the file type bits from st_mode.
    ASSERT_EQ(::stat(logPath_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The second run reads the same text again. The unchanged count shows that existing levels are
    // found rather than made twice.
    size_t count = folderCount();
    ASSERT_EQ(run(config), 0);
    EXPECT_EQ(folderCount(), count) << "a second run makes nothing";
}

TEST_F(InstallCfgTest, GroupsUsersAndFolderIds) {
    makeFolder("Reports", makeFolder("Kelm", 0));
    HKEY key = nullptr;
    // The Ids key is made first because SetFolderIdKey writes only into a key that exists, as the
    // Missing line checks.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Ids", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // Spaces around names and after commas are trimmed, so " Staff , 7" yields group Staff with
    // rights 7.
    ASSERT_EQ(run("[Groups]\r\ng1 = Staff , 7\r\n"
                  "[Users]\r\nadmin = takeover pw, Staff\r\ncarol = carol pw , Staff\r\n"
                  "dave = dave pw, NoSuchGroup\r\n"
                  "[FolderIDs]\r\nKelm\\Reports = SOFTWARE\\Test\\Ids , ReportsID\r\n"
                  "Kelm = SOFTWARE\\Test\\Missing, KelmID\r\nKelm\\Nowhere = SOFTWARE\\Test\\Ids, NoID\r\n"),
              0)
        << log_;
    EXPECT_TRUE(has("Create Group. Group Name: Staff, Rights: 7"));
    EXPECT_TRUE(has("Create User. UserName: carol, Password: ******, Group: Staff"));
    // CreateUser fails for the existing user admin, and userPass then skips AddUserToGroup, so
    // admin stays outside Staff.
    EXPECT_TRUE(has("Failed in CreateUser. User Name: admin"));
    EXPECT_FALSE(inGroup("admin", "Staff")) << "an existing user keeps its groups";
    EXPECT_TRUE(inGroup("carol", "Staff"));
    // Logging on as carol shows that the password was taken with its inner space intact.
    ESHANDLE carol = logon("carol", "carol pw");
    EXPECT_NE(carol, 0u);
    EXPECT_TRUE(has("Failed in AddUserToGroup. User Name: dave"));
    EXPECT_FALSE(has("Failed in AddUserToGroup. User Name: carol"));
    // No password may reach the log, including the administrator's password from the command line.
    for (const char *secret : {"takeover pw", "carol pw", "dave pw", estest::kAdminPassword})
        EXPECT_FALSE(has(secret)) << secret;

    DWORD type = 0;
    ASSERT_TRUE(idValue("ReportsID", &type));
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    // The id stored as a REG_DWORD is read back as signed, so it can be compared with the server's
    // folder id.
    EXPECT_EQ(static_cast<int32_t>(*idValue("ReportsID", &type)), folder({"Kelm", "Reports"}));
    // The CR LF after Kelm keeps this from matching the Kelm\Nowhere line.
    EXPECT_TRUE(has("Failed in SetFolderIdKey. Folder Name: Kelm\r\n"));
    EXPECT_TRUE(has("Failed in SetFolderIdKey. Folder Name: Kelm\\Nowhere"));
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Missing", 0, KEY_READ, &key), ERROR_SUCCESS)
        << "a missing key is not created";
    EXPECT_FALSE(idValue("NoID", &type));
}

TEST_F(InstallCfgTest, ABadLineEndsItsSectionOnly) {
    std::string users = "[Users]\r\n";
    // Over 3,900 bytes: the section is read again with a buffer twice as big.
    for (int i = 0; i < 8; ++i)
        users +=
            "u" + std::to_string(i) + " = " + std::string(250, 'p') + " , " + std::string(250, 'G') + "\r\n";
    // eve's line has no comma, so the Users section ends there and lateuser is never read.
    users += "eve = eve secret\r\nlateuser = late pw, Staff\r\n";
    // In Folders the empty b= ends the section before c=Two; in Groups h=NoComma ends it before
    // k=Never.
    ASSERT_EQ(
        run("[Folders]\r\na=One\r\nb=\r\nc=Two\r\n[Groups]\r\ng=Staff, x\r\nh=NoComma\r\nk=Never, y\r\n" +
            users),
        0)
        << log_;
    EXPECT_GT(folder({"One"}), 0);
    EXPECT_EQ(folder({"Two"}), -1);
    EXPECT_TRUE(has("IniParser : The folder line has no folder name. \"b=\""));
    EXPECT_TRUE(has("IniParser : The Groups line has no ','. \"h=NoComma\""));
    int32_t id = -1;
    es().ESFindGroup(admin(), "Never", &id);
    EXPECT_EQ(id, -1) << "the Groups pass ended at the line without ','";
    // This message names the first buffer size because the Users section outgrew it. The entries
    // are still read, and u7 then fails only because its group of 250 'G's does not exist.
    EXPECT_TRUE(has("IniParser : Memory size (3900) is not big enough for users name/value pairs."));
    EXPECT_TRUE(has("Failed in AddUserToGroup. User Name: u7"));
    // The bad line is logged with its value masked, so eve's password never shows.
    EXPECT_TRUE(has("IniParser : The Users line has no ','. \"eve=******\""));
    EXPECT_FALSE(has("eve secret"));
    EXPECT_FALSE(has("lateuser"));
    // The 250-character passwords of the u lines stay out of the log as well.
    EXPECT_FALSE(has(std::string(250, 'p')));
}

TEST_F(InstallCfgTest, FailedLogonOrNoAdministratorKeepsTheFile) {
    struct Case {
        const char *user, *password, *line;
    } cases[] = {{"loner", "alone", "CfgIKR IsQuorvelAdmin failed."},
                 {estest::kAdmin, "wrong", "CfgIKR LogonZPS failed."}};
    for (const Case &c : cases) {
        // 255 is the -1 returned by runInstallCfg, as the parent sees the exit status.
        EXPECT_EQ(run("[Folders]\r\na=Nope\r\n", c.user, c.password), 255) << c.user;
        // The failure line must follow CfgIKR Start directly, so nothing else was logged between
        // them.
        EXPECT_TRUE(has(std::string("CfgIKR Start\r\n") + c.line + "\r\n")) << log_;
        EXPECT_TRUE(fs::exists(config_));
    }
    EXPECT_EQ(folder({"Nope"}), -1);
}

TEST_F(InstallCfgTest, AClientLibraryLackingAnEntryFailsTheLogon) {
    fs::create_directories(path("partial"));
    std::string program = path("partial/qkinstallcfg");
    fs::copy_file(qk::test::binDir() + "/qkinstallcfg", program);
    // The program is copied into its own folder together with the partial qkpublisher.so and run
    // from there. The logon must fail and the file must stay.
    fs::copy_file(std::string(QK_PARTIAL_PUBLISHER_DIR) + "/qkpublisher.so", path("partial/qkpublisher.so"));
    EXPECT_EQ(run("[Folders]\r\na=Nope\r\n", estest::kAdmin, estest::kAdminPassword, program), 255);
    EXPECT_TRUE(has("CfgIKR LogonZPS failed.")) << log_;
    EXPECT_TRUE(fs::exists(config_));
}

TEST_F(InstallCfgTest, HelpDescribesTheRunByHandNotAnInstallerPackage) {
    std::string out;
    // --help exits with 0. Its text must name the hand-run options and the four sections, and must
    // not mention an installer package.
    EXPECT_EQ(qk::test::runProgram(qk::test::binDir() + "/qkinstallcfg", {"--help"}, &out), 0);
    for (const char *part : {"-f INIFILE", "[Folders]", "[Groups]", "[Users]", "[FolderIDs]", "Exit status"})
        EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
    EXPECT_EQ(out.find("msi"), std::string::npos) << out;
}

TEST_F(InstallCfgTest, CommandLineFailuresExitWithoutALog) {
    std::string out;
    // Two arguments are fewer than seven, so the usage text is printed and the run ends with -1.
    EXPECT_EQ(qk::test::runProgram(qk::test::binDir() + "/qkinstallcfg", {"-u", "admin"}, &out), 255);
    EXPECT_NE(out.find("Usage: qkinstallcfg.exe should be called as a custom action"), std::string::npos)
        << out;
    std::string cfg = writeFile("cfg.ini", "[Folders]\r\n");
    // -x ends the command line, so -f and -l are never read. File is then the first empty value in
    // the order Server, User, AuthType, File, Log.
    EXPECT_EQ(qk::test::runProgram(qk::test::binDir() + "/qkinstallcfg",
                                   {"-u", "admin", "-a", server(), "-t", "guardNative", "-x", "-f", cfg, "-l",
                                    path("cfg.log")},
                                   &out),
              255);
    EXPECT_EQ(out,
              "qkinstallcfg: no value for -f (the configuration file): the command line ends at the unknown "
              "option -x\n");
    // The command line fails before the log is opened, so no log file appears.
    EXPECT_FALSE(fs::exists(path("cfg.log")));
}

// A configuration file that cannot be read whole as text is refused before
// anything is made, named with the reason, and kept; so is one that is gone
// (a second run). Every failure says why on standard error.
TEST_F(InstallCfgTest, AFileThatCannotBeReadIsRefusedAndKept) {
    const std::string folder = path("cfg-folder"), fifo = path("cfg-fifo");
    fs::create_directories(folder);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The length 22 keeps the embedded NUL and the bytes after it, which a C string would cut off.
    const std::string binary = writeFile("cfg-binary", std::string("[Folders]\r\na=Nope\r\n\0\x01\x02", 22));
    const struct {
        std::string file, cause;
    } cases[] = {
        {folder, "it is no regular file (a folder, a FIFO or a device)"},
        {fifo, "it is no regular file (a folder, a FIFO or a device)"},
        {binary, "it is not text (it holds NUL bytes)"},
    };
    // Nothing may be made on the server by any refused case.
    const size_t folders = folderCount();
    for (const auto &c : cases) {
        EXPECT_EQ(runOn(c.file), 255) << c.file;
        EXPECT_EQ(out_, "qkinstallcfg: the configuration file " + c.file + " cannot be used: " + c.cause +
                            ". It is kept, and nothing was made on the server.\n");
        EXPECT_TRUE(fs::exists(c.file)) << c.file;
        EXPECT_EQ(log_, "") << c.file;
    }
    EXPECT_EQ(folderCount(), folders);
    // gone.ini never exists, so OptionReader's stat check fails first, with its own message.
    EXPECT_EQ(runOn(path("gone.ini")), 255);
    EXPECT_EQ(out_,
              "qkinstallcfg: the configuration file " + path("gone.ini") +
                  " (-f) cannot be reached: No such file or directory; check the path and that this user may "
                  "reach it\n");
    // The logon's failures name themselves too.
    EXPECT_EQ(run("[Folders]\r\na=Nope\r\n", estest::kAdmin, "wrong"), 255);
    EXPECT_NE(
        out_.find("qkinstallcfg: the logon to the server " + server() + " as " + estest::kAdmin + " failed"),
        std::string::npos)
        << out_;
}

// A byte-order mark at the start of the file is no part of its first
// section's name.
TEST_F(InstallCfgTest, AByteOrderMarkIsNoPartOfTheFile) {
    ASSERT_EQ(run("\xEF\xBB\xBF[Folders]\r\na=Marked\r\n"), 0) << out_;
    EXPECT_NE(folder({"Marked"}), -1);
    // The file is deleted, as after any applied run.
    EXPECT_FALSE(fs::exists(config_));
}

// The configuration is read once: what is applied is the text that was
// checked, and only the file that was read is deleted. The file replaced
// after the read (by a folder, by a file of other text with NUL bytes) is
// not applied, and what the name holds then is kept, said on standard error.
TEST_F(InstallCfgTest, TheTextAppliedAndTheFileDeletedAreTheOnesRead) {
    const struct {
        const char *what;
        // Each case replaces the file under its name after the read, at the configurator's first
        // server connection.
        std::function<void(const std::string &)> replace;
    } cases[] = {
        {"a folder", [](const std::string &path) { fs::create_directory(path); }},
        {"a file with NUL bytes",
         [](const std::string &path) {
             std::ofstream(path, std::ios::binary) << std::string("[Folders]\r\na=Other\r\n\0", 21);
         }},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string title = "Checked" + std::to_string(++n);
        const std::string file =
            writeFile("swap" + std::to_string(n) + ".ini", "[Folders]\r\na=" + title + "\r\n");
        // The server's port is the part of server() after its last ':'. The forwarder sits in
        // between so that the swap happens once the file has been read.
        Forwarder forwarder(std::stoi(server().substr(server().rfind(':') + 1)), [&] {
            // The file that was read is moved aside to .read, so the name then holds a new object
            // with another inode, which deleteConfig's device and inode check must notice.
            fs::rename(file, file + ".read");
            c.replace(file);
        });
        int rc = qk::test::runProgram(qk::test::binDir() + "/qkinstallcfg",
                                      {"-u", estest::kAdmin, "-p", estest::kAdminPassword, "-a",
                                       forwarder.address(), "-t", "guardNative", "-f", file, "-l",
                                       path("swap.log")},
                                      &out_);
        EXPECT_EQ(rc, 0) << out_;
        EXPECT_NE(folder({title}), -1) << "the text that was checked is applied";
        // The replacement's text is never applied, because the text read first is the one used.
        EXPECT_EQ(folder({"Other"}), -1);
        EXPECT_TRUE(fs::exists(file)) << "what the name holds now is kept";
        EXPECT_NE(out_.find("no longer names the configuration file that was read"), std::string::npos)
            << out_;
    }
}

// Every kind of line end is a line end; a file from which nothing can be read
// is kept with its cause, never deleted as if it had been applied.
TEST_F(InstallCfgTest, EveryLineEndReadsAndAFileWithNothingToReadIsKept) {
    const struct {
        const char *what, *text;
        bool applied;
    } cases[] = {
        {"CR alone", "[Folders]\ra=ByCR\r[Groups]\rb=GroupCR,1\r", true},
        {"CR LF and a missing last line end", "[Folders]\r\na=ByCRLF", true},
        {"CR and LF mixed", "[Folders]\na=Mixed\r\n[Groups]\rb=GroupMixed,1\n", true},
        {"no section the configurator reads", "Folders\na=None\n", false},
        {"only section headers", "[Folders]\r[Groups]\r", false},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = writeFile("ends" + std::to_string(++n) + ".ini", c.text);
        int rc = runOn(file);
        if (c.applied) {
            EXPECT_EQ(rc, 0) << out_;
            EXPECT_FALSE(fs::exists(file));
            continue;
        }
        // The refusal comes before the logon, so the file stays.
        EXPECT_NE(rc, 0);
        EXPECT_TRUE(fs::exists(file)) << "a file from which nothing was read is deleted";
        EXPECT_NE(out_.find("nothing in it could be read"), std::string::npos) << out_;
    }
    EXPECT_NE(folder({"ByCR"}), -1);
    EXPECT_NE(folder({"ByCRLF"}), -1);
    EXPECT_NE(folder({"Mixed"}), -1);
    EXPECT_EQ(folder({"None"}), -1);
}

// Lines added to the configuration file while the configurator works are not
// deleted with it unread: the file is kept, and the configurator says so.
TEST_F(InstallCfgTest, AFileChangedAfterItsReadIsKept) {
    const std::string file = writeFile("grown.ini", "[Folders]\r\na=First\r\n");
    Forwarder forwarder(std::stoi(server().substr(server().rfind(':') + 1)),
                        [&] { std::ofstream(file, std::ios::app | std::ios::binary) << "b=Second\r\n"; });
    int rc =
        qk::test::runProgram(qk::test::binDir() + "/qkinstallcfg",
                             {"-u", estest::kAdmin, "-p", estest::kAdminPassword, "-a", forwarder.address(),
                              "-t", "guardNative", "-f", file, "-l", path("grown.log")},
                             &out_);
    EXPECT_EQ(rc, 0) << out_;
    EXPECT_NE(folder({"First"}), -1);
    // The file keeps both lines, and the added one was not applied.
    EXPECT_EQ(readFile(file), "[Folders]\r\na=First\r\nb=Second\r\n") << "the added line is deleted unread";
    EXPECT_NE(out_.find("was changed after it was read"), std::string::npos) << out_;
}

// A log that cannot be opened is said before the run goes on, which then
// reads the file whole, does its work and removes the file.
TEST_F(InstallCfgTest, ALogThatCannotBeOpenedIsSaidAndTheRunGoesOn) {
    // The folder for the log does not exist, so the log cannot be opened.
    const std::string log = path("no-such-folder/cfg.log");
    config_ = writeFile("cfg.ini", "[Folders]\r\na=Made\r\n");
    // The run still returns 0 and makes the folder without a log.
    EXPECT_EQ(runOn(config_, estest::kAdmin, estest::kAdminPassword, "", log), 0);
    EXPECT_EQ(out_, "qkinstallcfg: cannot open the log file " + log +
                        ": No such file or directory; check -l. The run goes on without a log.\n");
    EXPECT_NE(folder({"Made"}), -1);
    EXPECT_FALSE(fs::exists(config_));
}

// Root's file in a state handed to its user: the configurator, working as
// that user, cannot read it, says so with the chown that mends it, and keeps it.
TEST_F(InstallCfgTest, RootsFileInAUsersStateIsNamedWithItsMend) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const std::string state = path("state");
    fs::create_directories(state);
    // 0711 on the test root lets the other user pass through it without listing it.
    ASSERT_EQ(::chmod(root().c_str(), 0711), 0);
    const std::string file = writeFile("state/objects.ini", "[Folders]\r\na=Nope\r\n");
    // Mode 0600 with root as owner keeps uid 61234 from reading the file.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    ASSERT_EQ(::chown(state.c_str(), 61234, 61234), 0);
    // QK_ROOT names the handed-over state folder, and the expected text has the program running as
    // its owner, 61234, so the open is denied.
    EXPECT_EQ(runOn(file, estest::kAdmin, estest::kAdminPassword, "", path("cfg.log"), {"QK_ROOT=" + state}),
              255);
    // The refusal names the owner uid 0 and the running uid, with a chown for that uid and this
    // path.
    EXPECT_EQ(
        qk::test::withoutOwnerNotice(out_),
        "qkinstallcfg: the configuration file " + file +
            " cannot be used: it cannot be read: Permission denied; it is uid 0's, and this program runs "
            "as uid 61234 (the state folder's user): give it to this user (chown 61234 " +
            file + "). It is kept, and nothing was made on the server.\n");
    EXPECT_TRUE(fs::exists(file));
    // Nothing was made, because the refusal came before the logon.
    EXPECT_EQ(folder({"Nope"}), -1);
}

} // namespace
