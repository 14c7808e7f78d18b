// Test support shared by every test folder: a temporary $QK_ROOT per test and
// children of our own programs whose reported port is read back.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qk::test {

// Every test that touches machine state derives from this fixture: it makes a
// fresh temporary $QK_ROOT (and $TMPDIR inside it) and removes it afterwards.
// The test main sets QK_REQUIRE_ROOT, so state touched outside the fixture
// aborts instead of reaching a real machine's root.
class RootFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The temporary root and a path below it.
    const std::string &root() const { return root_; }
    // Asked before SetUp made the root, it would name a path outside it.
    std::string path(const std::string &rel) const {
        if (root_.empty())
            ADD_FAILURE() << "path(\"" << rel << "\") asked before the fixture made its root";
        return root_ + "/" + rel;
    }

    // Writes a file below the root (folders created); returns its path.
    std::string writeFile(const std::string &rel, const std::string &content) const;
    static std::string readFile(const std::string &path);

  private:
    std::string root_;
    std::map<std::string, std::string> savedEnv_;
};

// Folder holding the built deliverables and tools (build/bin).
std::string binDir();

// The seconds of the system's real-time clock, the one GetSystemTime reads,
// for bracketing a call that reads it: time() may come from a coarser clock
// that lags it by a tick, and so be a second behind just after one begins.
time_t realTimeSeconds();

// A program of ours started as a child, with stdout on a pipe. The destructor
// stops it (SIGTERM, then SIGKILL after a bound) and reaps it.
class Child {
  public:
    Child() = default;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child();

    // Starts program (a name in binDir() or a path) with arguments; extra
    // environment entries "NAME=value" are added to ours.
    bool start(const std::string &program, const std::vector<std::string> &args,
               const std::vector<std::string> &env = {});

    // Reads stdout lines until one of the form "port=N" and returns N; -1 when
    // the child ends or the time runs out first.
    int readPort(std::chrono::milliseconds limit = std::chrono::seconds(20));

    // Reads one stdout line (without the line end); false at the end or timeout.
    bool readLine(std::string &line, std::chrono::milliseconds limit = std::chrono::seconds(20));

    // Waits for the child to end and returns its exit status (-1 on timeout).
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(20));

    void stop();
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffered_;
};

// Bytes written by hand in a golden file: a line "size N" first, then lines
// "OFFSET BYTES" where BYTES are hex pairs ("0c 00") or quoted texts
// ("admin", with \\, \" and \xHH); bytes not named are 0; '#' starts a
// comment. A malformed file fails the calling test and gives "".
std::string goldenBytes(const std::string &path);

// A program's output without the line in which a program of root says that
// it works as a state folder's user ("<program>: working as uid ...").
std::string withoutOwnerNotice(const std::string &output);

// A file of /proc as far as it reads: "" once its process is gone (a read
// then fails with ESRCH, which a stream would throw).
std::string procFile(const std::string &path);

// Runs a program to its end, returning its exit status and its output.
int runProgram(const std::string &program, const std::vector<std::string> &args, std::string *output,
               const std::vector<std::string> &env = {}, const std::string &input = "");

// The names a shared library exports (its defined dynamic symbols, by nm);
// empty, with a test failure, when nm fails.
std::set<std::string> exportedNames(const std::string &library);

// A loopback port that refuses every connection: bound but never listening,
// and held until destroyed, so that no other process takes it meanwhile.
class RefusingPort {
  public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = -1;
};

// Writes past the given size fail with EFBIG while it lives (SIGXFSZ ignored):
// a real failed write of any file of this process.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(unsigned long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

  private:
    unsigned long saved_[2] = {};
    void (*oldHandler_)(int) = nullptr;
};

} // namespace qk::test
