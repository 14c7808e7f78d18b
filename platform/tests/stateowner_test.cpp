// The state folder of a service that runs as a user of its own (a systemd
// unit's dynamic user owns it), worked on by root with the documented
// commands: root reads and changes the settings and reads the events, and
// whatever root writes there stays the service's, so the service still reads
// it.
#include "qkwin/eventlog.h"
#include "qkwin/resource.h"

#include "qktest.h"

#include <dirent.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uid_t kService = 61234; // no user of the system
const char *const kSetpriv = "/usr/bin/setpriv";
const char *const kSettings = "HKLM\\SOFTWARE\\QkTest";

class ServiceState : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        if (::geteuid() != 0 || ::access(kSetpriv, X_OK) != 0)
            GTEST_SKIP() << "needs root and " << kSetpriv;
    }

    // Runs a program of ours as root, or as the service's user.
    static int run(bool asService, const std::string &program, const std::vector<std::string> &args,
                   std::string &out) {
        if (!asService)
            return qk::test::runProgram(program, args, &out);
        std::string id = std::to_string(kService);
        std::vector<std::string> all = {"--reuid=" + id, "--regid=" + id, "--clear-groups",
                                        qk::test::binDir() + "/" + program};
        all.insert(all.end(), args.begin(), args.end());
        return qk::test::runProgram(kSetpriv, all, &out);
    }

    struct Owner {
        uid_t uid;
        gid_t gid;
        mode_t mode;
        bool operator==(const Owner &) const = default;
    };
    // Owner, group and mode of everything below the root, the root too.
    std::map<std::string, Owner> owners() const {
        std::map<std::string, Owner> all;
        walk(root(), all);
        return all;
    }
    static void walk(const std::string &at, std::map<std::string, Owner> &all) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0)
            return;
        all[at] = {st.st_uid, st.st_gid, st.st_mode & 07777};
        if (!S_ISDIR(st.st_mode))
            return;
        DIR *dir = ::opendir(at.c_str());
        while (dir != nullptr) {
            dirent *e = ::readdir(dir);
            if (e == nullptr)
                break;
            std::string name = e->d_name;
            if (name != "." && name != "..")
                walk(at + "/" + name, all);
        }
        if (dir != nullptr)
            ::closedir(dir);
    }
    void giveToService() const {
        for (const auto &[p, owner] : owners())
            ASSERT_EQ(::lchown(p.c_str(), kService, kService), 0) << p;
    }
};

TEST_F(ServiceState, RootWorksInTheServicesStateAndLeavesItTheServices) {
    // A message table for the events; then the service's first start hands the folder over, and the
    // service makes its registry.
    std::unique_ptr<qk::ResourceFile> table =
        qk::ResourceFile::fromSource("version 1\nstring 4099 \"Error:\\n%1 and %2\\n\"\n");
    ASSERT_TRUE(table);
    writeFile("lib/msgs.so", "");
    ASSERT_TRUE(qk::writeResourceFile(*table, path("lib/msgs.qkres")));
    ::chmod(root().c_str(), 0755); // as systemd makes a state folder
    giveToService();
    std::string out;
    ASSERT_EQ(run(true, "qkreg", {"set", kSettings, "Value", "sz", "first"}, out), 0) << out;

    // Root registers the events' source; an administrator's mode of a file stays.
    EXPECT_EQ(run(false, "qkreg",
                  {"set", "HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Svc",
                   "EventMessageFile", "sz", path("lib/msgs.so")},
                  out),
              0)
        << out;
    ::chmod(path("registry.db").c_str(), 0640);
    std::map<std::string, Owner> before = owners();
    EXPECT_EQ(before.count(path("registry.db-wal")), 1u);

    // Root changes a setting, writes events (the first makes the log's files, the second appends)
    // and reads them back with their texts.
    EXPECT_EQ(run(false, "qkreg", {"set", kSettings, "Value", "sz", "by root"}, out), 0) << out;
    EXPECT_EQ(run(false, "qkreg", {"get", kSettings, "Value"}, out), 0) << out;
    EXPECT_EQ(out, "by root\n");
    HANDLE svc = RegisterEventSourceA(nullptr, "Svc");
    LPCSTR strings[] = {"disk", "memory"};
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(ReportEventA(svc, EVENTLOG_ERROR_TYPE, 0, 4099, nullptr, 2, 0, strings, nullptr));
    DeregisterEventSource(svc);
    const std::string line = " error Svc: 0x1003 Error: / disk and memory\n";
    auto bothEvents = [&](const std::string &text) {
        size_t first = text.find(line);
        return first != std::string::npos && text.find(line, first + 1) != std::string::npos;
    };
    EXPECT_EQ(run(false, "qkevents", {}, out), 0) << out;
    EXPECT_TRUE(bothEvents(out)) << out;

    // Everything is the service's still: what was there keeps its mode, what is new is private.
    std::map<std::string, Owner> after = owners();
    EXPECT_EQ(after.count(path("eventlog/Application.log")), 1u);
    for (const auto &[p, owner] : after) {
        SCOPED_TRACE(p);
        EXPECT_EQ(owner.uid, kService);
        EXPECT_EQ(owner.gid, kService);
        auto was = before.find(p);
        if (was != before.end())
            EXPECT_EQ(owner.mode, was->second.mode);
        else
            EXPECT_EQ(owner.mode & 077, 0u);
    }

    // The service reads and changes what root wrote.
    EXPECT_EQ(run(true, "qkreg", {"get", kSettings, "Value"}, out), 0) << out;
    EXPECT_EQ(out, "by root\n");
    EXPECT_EQ(run(true, "qkreg", {"set", kSettings, "Value", "sz", "by the service"}, out), 0) << out;
    EXPECT_EQ(run(true, "qkevents", {}, out), 0) << out;
    EXPECT_TRUE(bothEvents(out)) << out;
}

} // namespace
