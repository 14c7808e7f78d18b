#include "qkwin/file.h"
#include "qkwin/handle.h"
#include "qkwin/namedpipe.h"
#include "qkwin/posixfile.h"
#include "qkwin/root.h"

#include "proc_support.h"
#include "qktest.h"

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using qk::proctest::helperCommand;
using qk::proctest::PipedChild;
using Steady = std::chrono::steady_clock;
using ms = std::chrono::milliseconds;

// Helpers on top of RootFixture, whose root() holds the pipe folder.
class NamedPipe : public qk::test::RootFixture {
  protected:
    // Reads exactly n bytes from a connection.
    static std::string readExactly(HANDLE h, size_t n) {
        std::string out;
        char buf[256];
        DWORD got = 0;
        // Each read asks for at most what is still missing, so a call for 10 bytes never takes
        // bytes of a later message. A failed ReadFile ends the loop with whatever was gathered.
        while (out.size() < n &&
               ReadFile(h, buf, static_cast<DWORD>(std::min(sizeof buf, n - out.size())), &got, nullptr))
            out.append(buf, got);
        return out;
    }
    static void send(HANDLE h, const std::string &text) {
        DWORD n = 0;
        ASSERT_TRUE(WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr));
    }
    static mode_t modeOf(const std::string &p) {
        struct stat st;
        // Permission bits only; 0 when lstat fails, which the closed-listener check uses to show
        // the socket file is gone.
        return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    // A client process that sends a message and prints what comes back.
    static void startClient(PipedChild &client, const std::string &name, const std::string &extra = "") {
        // The helper gets the pipe name, the message and an optional extra word as one argument
        // string.
        ASSERT_TRUE(client.start(helperCommand("proc_pipeclient", name + " hello-pipe" + extra)));
    }
};

TEST_F(NamedPipe, EchoBetweenTwoProcesses) {
    qk::NamedPipeListener listener;
    ASSERT_TRUE(listener.listen("echo"));
    EXPECT_EQ(listener.path(), root() + "/pipe/echo");
    // The pipe folder is open to its owner alone.
    EXPECT_EQ(modeOf(root() + "/pipe"), 0700u);

    PipedChild client;
    startClient(client, "echo");
    // Passing the child's pid means only that process is accepted.
    HANDLE conn = listener.accept(ms(10000), static_cast<pid_t>(client.pi.dwProcessId));
    ASSERT_NE(conn, nullptr) << GetLastError();
    // Ten is the length of "hello-pipe".
    std::string message = readExactly(conn, 10);
    EXPECT_EQ(message, "hello-pipe");
    send(conn, message);
    CloseHandle(conn);
    // Closing the connection lets the client finish, so readAll returns its single reply line.
    EXPECT_EQ(client.readAll(), "reply=hello-pipe\n");
    EXPECT_EQ(client.finish(), 0u);
}

TEST_F(NamedPipe, APeerOtherThanTheExpectedProcessIsRefused) {
    qk::NamedPipeListener listener;
    ASSERT_TRUE(listener.listen("picky"));
    PipedChild client;
    startClient(client, "picky");
    auto start = Steady::now();
    // Expecting our own pid refuses the child, so accept runs out its full 1500 ms; the 1400 ms
    // floor allows for clock slack.
    EXPECT_EQ(listener.accept(ms(1500), ::getpid()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_GE(std::chrono::duration_cast<ms>(Steady::now() - start).count(), 1400);
    listener.close();
    // Exit code 2 is the helper's report that its connection was closed.
    EXPECT_EQ(client.finish(), 2u) << "the client saw its connection closed: " << client.readAll();
}

TEST_F(NamedPipe, APeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start a client as another user";
    qk::NamedPipeListener listener;
    ASSERT_TRUE(listener.listen("guarded"));
    // Open the way to the socket, so that only the credential check stands
    // between the other user and the listener.
    ASSERT_EQ(::chmod(root().c_str(), 0711), 0);
    ASSERT_EQ(::chmod((root() + "/pipe").c_str(), 0711), 0);
    ASSERT_EQ(::chmod(listener.path().c_str(), 0666), 0);
    PipedChild client;
    startClient(client, "guarded", " drop");
    // No pid is given here, so the user check alone turns the peer away.
    EXPECT_EQ(listener.accept(ms(1500)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WAIT_TIMEOUT));
    listener.close();
    EXPECT_EQ(client.finish(), 2u) << client.readAll();
}

TEST_F(NamedPipe, StaleSocketsAreReplacedLiveOnesAreBusy) {
    qk::NamedPipeListener first, second;
    ASSERT_TRUE(first.listen("p"));
    // A name that a live listener holds cannot be taken a second time.
    EXPECT_FALSE(second.listen("p"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));

    // A listener that died without removing its socket file.
    std::string stale = qk::pipeSocketPath("q");
    // Binding and then closing leaves a socket file with nothing listening on it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, stale.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ::close(fd);
    // listen replaces the stale file instead of failing as busy.
    ASSERT_TRUE(second.listen("q"));
    // A limit of 0 tries once without waiting.
    HANDLE c = qk::connectNamedPipe("q", ms(0));
    ASSERT_NE(c, nullptr);
    CloseHandle(c);

    // A name with a separator, "..", or an empty name is refused alike by listen and by connect.
    for (const char *bad : {"a/b", "..", ""}) {
        EXPECT_FALSE(second.listen(bad)) << bad;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
        EXPECT_EQ(qk::connectNamedPipe(bad, ms(0)), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    }
    first.close();
    EXPECT_EQ(modeOf(root() + "/pipe/p"), 0u) << "a closed listener removes its socket";
}

TEST_F(NamedPipe, ConnectWaitsForALateListenerWithinItsLimit) {
    auto start = Steady::now();
    // With no listener, connect keeps trying for the whole 300 ms before it fails; the bounds of
    // 280 and 5000 ms allow for scheduling.
    EXPECT_EQ(qk::connectNamedPipe("nobody", ms(300)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    auto waited = std::chrono::duration_cast<ms>(Steady::now() - start).count();
    EXPECT_GE(waited, 280);
    EXPECT_LT(waited, 5000);

    qk::NamedPipeListener listener;
    // The listener appears only after about 200 ms, so the connect must keep retrying until then.
    std::thread late([&] {
        std::this_thread::sleep_for(ms(200));
        listener.listen("late");
    });
    HANDLE c = qk::connectNamedPipe("late", ms(10000));
    late.join();
    ASSERT_NE(c, nullptr);
    // The client is this same process, so its own pid is the one expected.
    HANDLE s = listener.accept(ms(5000), ::getpid());
    ASSERT_NE(s, nullptr);
    send(c, "ping");
    EXPECT_EQ(readExactly(s, 4), "ping");
    CloseHandle(c);
    CloseHandle(s);
}

TEST_F(NamedPipe, CreateFileConnectsAsAClient) {
    EXPECT_EQ(CreateFileA("\\\\.\\pipe\\nobody", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                          nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Only the local host "." is served; another host gives ERROR_BAD_NETPATH.
    EXPECT_EQ(CreateFileA("\\\\elsewhere\\pipe\\x", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NETPATH));

    qk::NamedPipeListener listener;
    ASSERT_TRUE(listener.listen("server1a.001"));
    HANDLE c = CreateFileA("\\\\.\\pipe\\server1a.001", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(c, INVALID_HANDLE_VALUE);
    // Without a pid, any peer of the same user is accepted.
    HANDLE s = listener.accept(ms(5000));
    ASSERT_NE(s, nullptr);
    send(c, "up");
    EXPECT_EQ(readExactly(s, 2), "up");
    send(s, "down");
    EXPECT_EQ(readExactly(c, 4), "down");
    CloseHandle(s);
    char buf[4];
    DWORD n = 0;
    // Once the server end is closed, the client's read fails with ERROR_BROKEN_PIPE instead of
    // returning 0 bytes.
    EXPECT_FALSE(ReadFile(c, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    CloseHandle(c);
}

TEST_F(NamedPipe, ALongRootFallsBackToAShortPrivateFolder) {
    // A folder name of 100 characters pushes the socket path past what sun_path can hold.
    std::string longRoot = root() + "/" + std::string(100, 'r');
    ASSERT_TRUE(qk::makeDirs(longRoot));
    ::setenv("QK_ROOT", longRoot.c_str(), 1); // the fixture restores it

    std::string p = qk::pipeSocketPath("x");
    // The fallback folder is named after the effective uid.
    std::string prefix = "/tmp/qkp-" + std::to_string(::geteuid()) + "-";
    ASSERT_EQ(p.rfind(prefix, 0), 0u) << p;
    std::string folder = p.substr(0, p.rfind('/'));
    EXPECT_EQ(modeOf(folder), 0700u);
    // A 200-character name is shortened so that the whole path fits in 107 characters, still
    // within the same folder.
    std::string hashed = qk::pipeSocketPath(std::string(200, 'n'));
    EXPECT_LE(hashed.size(), 107u);
    EXPECT_EQ(hashed.rfind(folder + "/", 0), 0u);

    {
        qk::NamedPipeListener listener;
        ASSERT_TRUE(listener.listen(std::string(200, 'n')));
        HANDLE c = qk::connectNamedPipe(std::string(200, 'n'), ms(0));
        ASSERT_NE(c, nullptr);
        CloseHandle(c);
    }

    // A folder that is not ours alone is refused.
    ASSERT_EQ(::rmdir(folder.c_str()), 0);
    // A symbolic link in place of the folder makes pipeSocketPath return "" with
    // ERROR_ACCESS_DENIED.
    ASSERT_EQ(::symlink(root().c_str(), folder.c_str()), 0);
    EXPECT_EQ(qk::pipeSocketPath("x"), "");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ::unlink(folder.c_str());
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // A folder that others may read is refused too.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    EXPECT_EQ(qk::pipeSocketPath("x"), "");
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    // Back at 0700, the folder is accepted and gives the same path as before.
    EXPECT_EQ(qk::pipeSocketPath("x"), p);
    ::rmdir(folder.c_str());
}

} // namespace
