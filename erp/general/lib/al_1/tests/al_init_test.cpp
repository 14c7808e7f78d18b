// Process initialisation: program names, exit handlers, the crash handler and error texts.
#include "al_fixture.h"
#include "al_init.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Start-up reads the affinity setting from the registry: these tests run under a root.
class AlInitRoot : public AlRootFixture {};

// Each case resets first, because a later al_init leaves the name alone, as the last two checks
// show.
TEST_F(AlInitRoot, ProgramNameIsTheCleanedBaseName) {
    struct Case {
        const char *given;
        const char *expected;
    } cases[] = {
        {"c:/bin/RODORev.exe", "RODORev"},
        {"host!/usr/bin/prog.x.y", "prog"},
        {"C:\\erp\\bin\\RODORev.exe+x", "RODORev"},
        {"/opt/a+b/tool", "a"},
        {"abcdefghijklmnopqrstuvwxyz0123456789", "abcdefghijklmnopqrstuvwxyz01234"},
    };
    // In these cases the part up to '!' goes, the text is cut at the first '+', the base name
    // after the last '/' or '\' is kept and cut at its first '.', and the name is limited to 31
    // characters. "/opt/a+b/tool" gives "a" because the '+' cut comes before the base name is
    // taken.
    for (const Case &c : cases) {
        al_init_reset_for_test();
        al_init(c.given);
        EXPECT_STREQ(al_progname(), c.expected) << c.given;
    }
    al_init("second");
    EXPECT_STREQ(al_progname(), "abcdefghijklmnopqrstuvwxyz01234") << "later calls change nothing";
    al_init_reset_for_test();
}

// Large numbers are folded with (n - 1000) / 100 in integer arithmetic, so 11005 is looked up as
// 100 and 11105 as 101.
TEST(AlInit, DatabaseErrorTexts) {
    struct Case {
        int number;
        const char *text;
    } cases[] = {
        {0, ""},
        {111, "No record found"},
        {11005, "Duplicate value"}, // (n - 1000) / 100
        {11105, "Table is not open"},
        {1000, "kdb_errno 999"}, // not folded: 1000 itself is looked up
        {600, "E_KDB_REFERENCE_START"},
        {649, "E_KDB_REFERENCE_END"},
        {850, "E_KDB_FATAL_START"},
        {523, "Database full, please contact your system administrator"},
        {999, "kdb_errno 999"},
    };
    // A number without a text of its own reports the current kdb_errno rather than itself, as 1000
    // shows. The global is fixed here and set back to 0 for the tests that follow.
    kdb_errno = 999;
    for (const Case &c : cases)
        EXPECT_STREQ(kdb_errtext(c.number), c.text) << c.number;
    kdb_errno = 0;
}

std::vector<int> g_calls;
// The argument carries a small integer cast to a pointer, so each call records which registration
// ran.
void record(void *arg) { g_calls.push_back(static_cast<int>(reinterpret_cast<intptr_t>(arg))); }

TEST(AlInit, ExitHandlersFillEightSlotsAndRunInOrder) {
    al_init_reset_for_test();
    g_calls.clear();
    for (intptr_t i = 0; i < 8; i++)
        EXPECT_EQ(al_on_exit(record, reinterpret_cast<void *>(i)), 0);
    // The ninth registration finds no free slot, returns 1 and is never run.
    EXPECT_EQ(al_on_exit(record, reinterpret_cast<void *>(99)), 1);
    al_run_exit_handlers();
    EXPECT_EQ(g_calls, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    al_init_reset_for_test();
}

TEST(AlInit, ErrnoAndSystemTextsKeepErrno) {
    errno = ENOENT;
    // al_errno_text leaves errno as it found it; an errno with no system text comes back as "Error
    // " followed by the number.
    EXPECT_STREQ(al_errno_text(), strerror(ENOENT));
    EXPECT_EQ(errno, ENOENT);
    errno = 98765;
    EXPECT_STREQ(al_errno_text(), "Error 98765");
    EXPECT_EQ(errno, 98765);
    errno = 0;

    // With no buffer, the text comes from the function itself and has no trailing newline. An
    // 8-byte buffer gets a cut text that still ends in a terminator, and an unknown code gives the
    // empty text.
    const char *text = al_win_errtext(2, nullptr, 0);
    ASSERT_NE(text[0], '\0');
    EXPECT_NE(text[strlen(text) - 1], '\n');
    char small[8];
    al_win_errtext(2, small, sizeof small);
    EXPECT_LT(strlen(small), sizeof small);
    EXPECT_STREQ(al_win_errtext(0x7ffffff0, nullptr, 0), "");
}

// The crash handler, in a child: runs the exit handlers and ends with 255, or is off with CORE.
int g_pipe = -1;
void say_handled(void *) { (void)!write(g_pipe, "x", 1); }
void previous_handler(int) { (void)!write(g_pipe, "p", 1); }

struct CrashResult {
    int status;
    std::string said;
};

// Crashes in a forked child so the test process survives. The child sets CORE and the SIGSEGV
// disposition before al_init, so the handler al_init installs may find a previous one to chain to,
// and markers go to the pipe. _exit(0) is reached only if raising returns.
CrashResult crash_child(bool core, bool with_previous) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        g_pipe = fds[1];
        if (core)
            setenv("CORE", "1", 1);
        else
            unsetenv("CORE");
        if (with_previous)
            signal(SIGSEGV, previous_handler);
        else
            signal(SIGSEGV, SIG_DFL);
        al_init_reset_for_test();
        al_init("crasher");
        al_on_exit(say_handled, nullptr);
        raise(SIGSEGV);
        _exit(0);
    }
    // The parent must close its copy of the write end, or the read loop never sees end of file
    // when the child ends.
    close(fds[1]);
    std::string said;
    char c;
    while (read(fds[0], &c, 1) == 1)
        said += c;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {status, said};
}

// Plain: the exit handler writes "x" and the child exits with 255. Chained: the previous handler
// runs after the exit handlers, giving "xp". With CORE the handler is off, so the child dies of
// SIGSEGV with nothing written.
TEST_F(AlInitRoot, CrashHandlerRunsExitHandlersChainsAndEnds) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the crash handler is off under a sanitizer";
#endif
    CrashResult plain = crash_child(false, false);
    ASSERT_TRUE(WIFEXITED(plain.status));
    EXPECT_EQ(WEXITSTATUS(plain.status), 255);
    EXPECT_EQ(plain.said, "x");

    CrashResult chained = crash_child(false, true);
    ASSERT_TRUE(WIFEXITED(chained.status));
    EXPECT_EQ(WEXITSTATUS(chained.status), 255);
    EXPECT_EQ(chained.said, "xp");

    CrashResult core = crash_child(true, false);
    ASSERT_TRUE(WIFSIGNALED(core.status));
    EXPECT_EQ(WTERMSIG(core.status), SIGSEGV);
    EXPECT_EQ(core.said, "");
}

} // namespace
