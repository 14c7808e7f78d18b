// Every action that rewrites a file changes its text only: the file made in
// its place keeps its owner, group, mode, ACL and extended attributes. Where
// the path is a link to a file elsewhere, the link is replaced, the file it
// pointed at stays as it was (text and attributes), and the new file takes
// that file's attributes.
#include "setuptest.h"

#include "actions.h"
#include "netscape.h"

#include "qkwin/filesys.h"
#include "qkwin/sysdirs.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using setuptest::json;

constexpr uid_t kOwner = 1000;
constexpr gid_t kGroup = 4;
constexpr char kMark[] = "user.qk.mark";

// An access ACL of mode 0640 with a named user entry (uid 1000: read), in
// the kernel's form: version 2, then {tag, permissions, id} entries.
std::string acl0640() {
    std::string blob;
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            blob.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    put(2, 4);
    const uint32_t any = 0xFFFFFFFF;
    const struct {
        uint16_t tag, perm;
        uint32_t id;
    } entries[] = {{0x01, 6, any}, {0x02, 4, kOwner}, {0x04, 4, any}, {0x10, 4, any}, {0x20, 0, any}};
    for (const auto &e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return blob;
}

// What a file has besides its text.
struct Attributes {
    bool regular = false;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    std::string acl, mark;
    bool operator==(const Attributes &o) const {
        return regular == o.regular && uid == o.uid && gid == o.gid && mode == o.mode && acl == o.acl &&
               mark == o.mark;
    }
};

std::ostream &operator<<(std::ostream &out, const Attributes &a) {
    return out << (a.regular ? "file" : "no file") << " " << a.uid << ":" << a.gid << " " << std::oct
               << a.mode << std::dec << " acl " << a.acl.size() << " bytes, mark <" << a.mark << ">";
}

std::string attribute(const std::string &path, const char *name) {
    char value[256];
    ssize_t n = ::lgetxattr(path.c_str(), name, value, sizeof value);
    return n > 0 ? std::string(value, static_cast<size_t>(n)) : std::string();
}

Attributes attributesOf(const std::string &path) {
    Attributes a;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return a;
    a.regular = S_ISREG(st.st_mode);
    a.uid = st.st_uid;
    a.gid = st.st_gid;
    a.mode = st.st_mode & 07777;
    a.acl = attribute(path, "system.posix_acl_access");
    a.mark = attribute(path, kMark);
    return a;
}

std::string folderOf(const std::string &file) { return file.substr(0, file.rfind('/')); }

// The temporary copies of rewrites left in a folder.
size_t leftovers(const std::string &folder) {
    size_t n = 0;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        n += entry.path().filename().string().find(".qkrewrite-") != std::string::npos;
    return n;
}

// Runs the action in a child of its own mount namespace, in which over is
// mounted on file, as containers mount a services file: 0 when it answered
// 0, 1 when it answered otherwise, 2 when the mount could not be made.
int actOverMount(const std::function<UINT(MSIHANDLE)> &act, MSIHANDLE h, const std::string &file,
                 const std::string &over) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(over.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) != 0)
            ::_exit(2);
        ::_exit(act(h) == 0 ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Makes a folder immutable (no name in it can be made, removed or renamed;
// its files can still be written), or writable again: even root may not
// write it then. False where the file system has no such flag.
bool setImmutable(const std::string &folder, bool on) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0)
        ::close(fd);
    return done;
}

class Rewrites : public setuptest::SetupFixture {
  protected:
    // A file of another user, a group, mode 0640, an ACL entry and a mark;
    // false when this system cannot give them.
    bool give(const std::string &file, mode_t mode = 0640) {
        const std::string acl = acl0640();
        return ::chown(file.c_str(), kOwner, kGroup) == 0 &&
               ::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0 &&
               ::setxattr(file.c_str(), kMark, "kept", 4, 0) == 0 && ::chmod(file.c_str(), mode) == 0;
    }

    // The package of one IP service, opened, with the services file's folder
    // named in the registry: answers that file's path.
    std::string openIPService(const char *comment = "Kelm") {
        qk::makeDirs(path("etc"));
        setString(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters",
                  "DataBasePath", path("etc"), REG_EXPAND_SZ);
        open({{"tables",
               {{"PellmarIPService",
                 {{"columns", {"Component_", "ServiceName", "Port", "Protocol", "Alias", "Comment"}},
                  {"rows", {{nullptr, "InfoKelmService", "7688", "tcp", "", comment}}}}}}}});
        return path("etc/services");
    }
};

struct Case {
    const char *what;
    // Writes what the action needs and answers the path of the file it
    // rewrites, with text written there (an empty path: the case is skipped).
    std::function<std::string()> prepare;
    std::string text;
    std::function<UINT(MSIHANDLE)> act;
};

TEST_F(Rewrites, EveryRewrittenFileKeepsItsAttributesAndALinkNeverChangesItsTarget) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    qk::makeDirs(path("probe"));
    write(path("probe/f"), "x");
    if (!give(path("probe/f")))
        GTEST_SKIP() << "this file system takes no ACL or user attributes: " << std::strerror(errno);

    auto servicesFile = [this] { return openIPService("Kelm requests"); };
    auto sampleShortcut = [this] {
        std::string en = path("samples/en") + "/";
        qk::makeDirs(en);
        write(en + "SampleReportsURL.ini", "[Reports]\r\n0=sales.url\r\n");
        open({{"properties", {{"En", en}, {"INSTALLDIR", "/opt/Pellmar/"}}}});
        return en + "sales.url";
    };
    auto webShortcut = [this] {
        std::string web = path("web") + "/";
        qk::makeDirs(web);
        open({{"properties", {{"WEBDIR", web}}},
              {"tables",
               {{"PellmarInetShortcuts",
                 {{"columns", {"InetShortcut", "Component_", "SubVirutalDirectory"}},
                  {"rows", {{"s1", "Sales", "http://reports/sales"}}}}},
                {"Component",
                 {{"columns", {"Component", "Directory_", "KeyPath"}},
                  {"rows", {{"Sales", "WEBDIR", "url"}}}}},
                {"File",
                 {{"columns", {"File", "Component_", "FileName"}},
                  {"rows", {{"url", "Sales", "sales.url"}}}}}}},
              {"components", {{"Sales", {{"installed", 2}, {"action", 3}}}}}});
        return web + "sales.url";
    };
    auto netscape = [this] {
        std::string config = path("ns/config");
        qk::makeDirs(config);
        setString(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                  "ComputerName", "QKHOST");
        setString(HKEY_LOCAL_MACHINE, "Software\\Netscape\\Enterprise\\3.6\\https-qkhost",
                  "ConfigurationPath", config);
        write(config + "/mime.types", "type=text/plain exts=txt\n");
        write(config + "/magnus.conf", "");
        open(json::object());
        return config + "/obj.conf";
    };
    auto wininit = [this] {
        char windows[512];
        GetWindowsDirectoryA(windows, sizeof windows);
        qk::makeDirs(windows);
        char system[512];
        GetSystemDirectoryA(system, sizeof system);
        qk::makeDirs(system);
        write(path("msvcrt.new"), "new");
        open(json::object());
        return std::string(windows) + "/wininit.ini";
    };
    char system[512];
    GetSystemDirectoryA(system, sizeof system);
    const std::string objConf = "<Object name=\"default\">\nNameTrans fn=\"pfx2dir\" from=\"/x\" dir=\"/x\"\n"
                                "ObjectType fn=\"force-type\" type=\"text/plain\"\n</Object>\n";
    const Case cases[] = {
        {"AddIPService", servicesFile, "ftp\t21/tcp\n", [](MSIHANDLE h) { return setup::AddIPService(h); }},
        {"RemoveIPService", servicesFile, "ftp\t21/tcp\nInfoKelmService\t7688/tcp\t # Kelm requests\n",
         [](MSIHANDLE h) { return setup::RemoveIPService(h); }},
        {"UpdateSampleReportsURLs", sampleShortcut, "[InternetShortcut]\r\nURL=Samples/sales.qvr\r\n",
         [](MSIHANDLE h) { return setup::UpdateSampleReportsURLs(h); }},
        {"CreateInetShortcuts", webShortcut, "[InternetShortcut]\r\nURL=old\r\n",
         [](MSIHANDLE h) { return setup::CreateInetShortcuts(h); }},
        {"Netscape virtual folder", netscape, objConf,
         [](MSIHANDLE) { return NetscapeSetVirtualDir(1, "/quorvel", "/opt/q/web/", 1) == 1 ? 0u : 1u; }},
        {"InstallWinsock2's wininit.ini", wininit,
         "[Rename]\r\n" + std::string(system) + "/msvcrt.dll=" + path("msvcrt.new") +
             "\r\n[Other]\r\nx=1\r\n",
         [](MSIHANDLE h) { return setup::InstallWinsock2(h); }},
    };
    for (const Case &c : cases) {
        for (bool link : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (link ? ", through a link" : ""));
            std::string file = c.prepare();
            const std::string elsewhere = path("elsewhere/file");
            qk::makeDirs(path("elsewhere"));
            ::unlink(file.c_str());
            write(link ? elsewhere : file, c.text);
            ASSERT_TRUE(give(link ? elsewhere : file));
            if (link) {
                ASSERT_EQ(::symlink(elsewhere.c_str(), file.c_str()), 0);
            }
            const Attributes before = attributesOf(link ? elsewhere : file);
            MSIHANDLE h =
                c.what == std::string("InstallWinsock2's wininit.ini") ? begin(QKMSI_DEFERRED, "") : begin();
            EXPECT_EQ(c.act(h), 0u);
            EXPECT_NE(read(file), c.text) << "the action rewrote nothing";
            EXPECT_EQ(attributesOf(file), before);
            if (link) {
                EXPECT_EQ(read(elsewhere), c.text) << "the file the link pointed at is changed";
                EXPECT_EQ(attributesOf(elsewhere), before);
            }
            QkMsiClose();
            ::unlink(file.c_str());
            ::unlink(elsewhere.c_str());
        }
        // Where no new file can be renamed over the file, it is written in place
        // and keeps all it had: a file mounted over the name, a folder no one may write.
        {
            SCOPED_TRACE(std::string(c.what) + ", a file mounted over its name");
            std::string file = c.prepare();
            const std::string mounted = path("mounted/file");
            qk::makeDirs(path("mounted"));
            write(file, "not this one");
            write(mounted, c.text);
            ASSERT_TRUE(give(mounted));
            const Attributes before = attributesOf(mounted);
            MSIHANDLE h =
                c.what == std::string("InstallWinsock2's wininit.ini") ? begin(QKMSI_DEFERRED, "") : begin();
            int rc = actOverMount(c.act, h, file, mounted);
            if (rc == 2) {
                std::printf("no mount namespace here: the mounted file is not tried\n");
            } else {
                EXPECT_EQ(rc, 0);
                EXPECT_NE(read(mounted), c.text) << "the action rewrote nothing";
                EXPECT_EQ(attributesOf(mounted), before);
                EXPECT_EQ(read(file), "not this one");
                EXPECT_EQ(leftovers(folderOf(mounted)) + leftovers(folderOf(file)), 0u);
            }
            QkMsiClose();
            ::unlink(file.c_str());
            ::unlink(mounted.c_str());
        }
        {
            SCOPED_TRACE(std::string(c.what) + ", in a folder no one may write");
            std::string file = c.prepare();
            ::unlink(file.c_str());
            write(file, c.text);
            ASSERT_TRUE(give(file));
            const Attributes before = attributesOf(file);
            MSIHANDLE h =
                c.what == std::string("InstallWinsock2's wininit.ini") ? begin(QKMSI_DEFERRED, "") : begin();
            if (!setImmutable(folderOf(file), true)) {
                std::printf("no immutable folders here: the unwritable folder is not tried\n");
            } else if (c.what == std::string("Netscape virtual folder")) {
                // Its backup copies beside the files come first: without them it changes nothing.
                EXPECT_NE(c.act(h), 0u);
                setImmutable(folderOf(file), false);
                EXPECT_EQ(read(file), c.text);
                EXPECT_EQ(attributesOf(file), before);
            } else {
                EXPECT_EQ(c.act(h), 0u);
                setImmutable(folderOf(file), false);
                EXPECT_NE(read(file), c.text) << "the action rewrote nothing";
                EXPECT_EQ(attributesOf(file), before);
                EXPECT_EQ(leftovers(folderOf(file)), 0u);
            }
            QkMsiClose();
            ::unlink(file.c_str());
        }
        // A FIFO planted at the name: the action ends without waiting on it, and leaves it as it was.
        SCOPED_TRACE(std::string(c.what) + ", a FIFO in its place");
        std::string file = c.prepare();
        ::unlink(file.c_str());
        ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
        MSIHANDLE h =
            c.what == std::string("InstallWinsock2's wininit.ini") ? begin(QKMSI_DEFERRED, "") : begin();
        auto done = std::async(std::launch::async, [&] { return c.act(h); });
        if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the action waits on the FIFO";
            ::close(::open(file.c_str(), O_WRONLY | O_NONBLOCK)); // lets its open go on
        }
        done.get();
        struct stat st {};
        EXPECT_TRUE(::lstat(file.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
        QkMsiClose();
        ::unlink(file.c_str());
    }
}

// Removing a line from a read-only file behind a link: the file elsewhere
// keeps its mode, and the file made in place of the link is writable.
TEST_F(Rewrites, ClearingReadOnlyChangesNoFileALinkPointsAt) {
    openIPService();
    const std::string elsewhere = path("elsewhere-services"),
                      text = "ftp\t21/tcp\nInfoKelmService\t7688/tcp\n";
    write(elsewhere, text);
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0444), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), path("etc/services").c_str()), 0);
    EXPECT_EQ(setup::RemoveIPService(begin()), 0u);
    EXPECT_EQ(read(path("etc/services")), "ftp\t21/tcp\r\n");
    EXPECT_EQ(attributesOf(path("etc/services")).mode, 0644u);
    EXPECT_EQ(read(elsewhere), text);
    EXPECT_EQ(attributesOf(elsewhere).mode, 0444u);
}

// In a folder no one may write, a file that has another name (a hard link, maybe to another user's
// file) is not written in place: the other name would change with it. The action fails and changes
// neither.
TEST_F(Rewrites, AHardLinkedFileIsNeverWrittenInPlace) {
    openIPService();
    const std::string services = path("etc/services"), other = path("other-name"), text = "ftp\t21/tcp\n";
    write(services, text);
    ASSERT_EQ(::link(services.c_str(), other.c_str()), 0);
    MSIHANDLE h = begin();
    if (!setImmutable(path("etc"), true))
        GTEST_SKIP() << "no immutable folders here";
    EXPECT_EQ(setup::AddIPService(h), 0u);
    setImmutable(path("etc"), false);
    EXPECT_EQ(read(services), text);
    EXPECT_EQ(read(other), text);
    EXPECT_NE(read(logPath()).find("Failure(ConfServiceFile)"), std::string::npos) << read(logPath());
}

// A file size limit below the new text: the rewrite fails before it writes,
// says so in the log, and leaves the file whole with nothing beside it (the
// system's SIGXFSZ killed the action in the middle, leaving its copy). A copy
// that a killed rewrite left is removed by the next rewrite of the same file;
// one that a running rewrite holds, and another file's, are not.
TEST_F(Rewrites, AKilledOrRefusedRewriteLeavesNoCopyForEver) {
    const std::string services = openIPService(), text = std::string(3000, '#') + "\nftp\t21/tcp\n";
    write(services, text);
    MSIHANDLE h = begin();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_DFL);
        struct rlimit limit {
            3020, 3020
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(static_cast<int>(setup::AddIPService(h)));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(read(services), text);
    EXPECT_EQ(leftovers(path("etc")), 0u);
    EXPECT_NE(read(logPath()).find("Failure(ConfServiceFile): the services file " + services),
              std::string::npos)
        << read(logPath());
    QkMsiClose();

    // What killed rewrites leave: a copy of this file, one a running rewrite
    // holds (its lock taken), and a copy of another file.
    const std::string left = path("etc/.services.qkrewrite-Ab12Cd"),
                      held = path("etc/.services.qkrewrite-Zz99Yy"),
                      other = path("etc/.hosts.qkrewrite-Ab12Cd");
    for (const std::string &f : {left, held, other})
        write(f, "part");
    int fd = ::open(held.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
    openIPService();
    EXPECT_EQ(setup::AddIPService(begin()), 0u);
    EXPECT_NE(read(services).find("InfoKelmService"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_TRUE(std::filesystem::exists(held));
    EXPECT_TRUE(std::filesystem::exists(other));
    ::close(fd);
}

} // namespace
