// The runtime logger: destinations by kind, the stamped block format, errno texts, the hook
// program and the log-file lock.
#include "al_alloc.h"
#include "al_fcntl.h"
#include "al_fixture.h"
#include "al_init.h"
#include "al_log.h"
#include "al_user.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Fixture for the logger tests; the log file lives under the fixture's root as log/RODORev.log and
// is read back whole.
class AlLog : public AlRootFixture {
  protected:
    std::string logPath() const { return kse("log/RODORev.log"); }
    std::string logText() const { return readFile(logPath()); }
    static std::vector<std::string> lines(const std::string &text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }
};

// Every file line starts with a date, a bracketed time, the kind letter and the user name; group 1
// is the letter and group 2 is the text after the stamp.
const std::regex kStamp(R"(^\d{4}-\d\d-\d\d\[\d\d:\d\d:\d\d\]:([EWI]):root: (.*)$)");

// The low bits of a kind narrow the destinations to those also in the defaults: 0x81 keeps only
// the file, and 0x2 with defaults 1 keeps nothing. A kind without such bits, such as 0, 0x80 or
// 0x20, uses the defaults. 0x80 marks a warning, 0x100 information, and both together a warning.
TEST_F(AlLog, DestinationsFollowTheKindWithinTheDefaults) {
    struct Case {
        int defaults;
        int kind;
        bool file;
        bool err;
        char letter;
    } cases[] = {
        {3, 0, true, true, 'E'},     // error to the defaults
        {3, 0x80, true, true, 'W'},  // warning to the defaults
        {3, 0x100, true, true, 'I'}, // information
        {3, 0x180, true, true, 'W'}, // both bits: a warning
        {3, 0x81, true, false, 'W'}, // narrowed to the file
        {1, 0x2, false, false, 'E'}, // a kind cannot widen the defaults
        {0, 0, false, false, 'E'},   // nothing
        {2, 0x20, false, true, 'E'}, // modifier only: defaults
    };
    for (const Case &c : cases) {
        resetRuntime();
        // Each case starts with no log file, so the file check sees only this case's message.
        unlink(logPath().c_str());
        al_log_open("RODORev", c.defaults | LOG_FILE);
        al_log_reset_for_test(); // keep the path, reopen with the case's defaults
        al_log_open("RODORev", c.defaults);
        testing::internal::CaptureStderr();
        Log_mesg("src/a.c", 7, "kw", c.kind, "message %d", 42);
        std::string err = testing::internal::GetCapturedStderr();
        // A case that writes nothing to the file may leave no file at all.
        std::string text = access(logPath().c_str(), F_OK) == 0 ? logText() : "";
        SCOPED_TRACE(testing::Message() << "defaults " << c.defaults << " kind " << c.kind);
        EXPECT_EQ(text.find("Log_mesg: message 42") != std::string::npos, c.file);
        EXPECT_EQ(err.find("RODORev: message 42\n") != std::string::npos, c.err) << err;
        if (c.file) {
            std::smatch m;
            std::string first = lines(text).at(0);
            ASSERT_TRUE(std::regex_match(first, m, kStamp)) << first;
            EXPECT_EQ(m[1].str()[0], c.letter);
        }
    }
}

TEST_F(AlLog, BlockFormat) {
    // A Windows-style program path still yields log/RODORev.log, created with mode 0600.
    al_log_open("C:\\bin\\RODORev.exe", LOG_FILE);
    EXPECT_EQ(std::string(al_log_path()), logPath());
    struct stat st;
    ASSERT_EQ(stat(logPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    kdb_errno = 111;
    errno = ENOENT;
    // The message has three lines and a trailing newline, with errno and kdb_errno set; Log_mesg
    // must leave errno as it was.
    Log_mesg("src/b.c", 12, "strm", LOG_WARNING, "one\ntwo\nthree\n");
    EXPECT_EQ(errno, ENOENT);
    kdb_errno = 0;
    errno = 0;
    Log_mesg("src/c.c", 3, "user", 0, "%s", "second");

    // With the stamps stripped, each block is: an empty line, a START line naming the kind, the
    // caller's file, line and keyword, the user line, errno and kdb_errno with their texts, a
    // Windows error line, the message with its first line prefixed "Log_mesg: ", and an END line.
    std::vector<std::string> body;
    for (const std::string &l : lines(logText())) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, kStamp)) << l;
        body.push_back(m[2].str());
    }
    // The Windows error line is copied from the result because its text varies, and only its
    // prefix is checked below. errno 0 prints without a text, the trailing newline adds no empty
    // line, and kind 0 gives an Error block.
    std::vector<std::string> expected = {
        "",
        "******* S T A R T of Warning message *******",
        "Log message called from src/b.c: #12 keyword: strm",
        "user_type S language 2 user_name root tty CON:s",
        std::string("Errno 2 (") + strerror(ENOENT) + ") kdb_errno 111 (No record found)",
        body.size() > 5 ? body[5] : "",
        "Log_mesg: one",
        "two",
        "three",
        "******* E N D of Warning message *******",
        "",
        "******* S T A R T of Error message *******",
        "Log message called from src/c.c: #3 keyword: user",
        "user_type S language 2 user_name root tty CON:s",
        "Errno 0 kdb_errno 0",
        body.size() > 15 ? body[15] : "",
        "Log_mesg: second",
        "******* E N D of Error message *******",
    };
    EXPECT_EQ(body, expected);
    EXPECT_EQ(body.at(5).rfind("Windows error ", 0), 0u);
}

// With LOG_ERRNO, a nonzero errno adds " - error N (text)" to the stderr line; errno 0 adds
// nothing, and errno survives the call.
TEST_F(AlLog, ErrnoTextOnStandardError) {
    al_log_open("RODORev", LOG_STDERR);
    testing::internal::CaptureStderr();
    errno = 2;
    Log_mesg("x.c", 1, "kw", LOG_ERRNO, "cannot open %s", "f");
    EXPECT_EQ(errno, 2);
    errno = 0;
    Log_mesg("x.c", 1, "kw", LOG_ERRNO, "no errno");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              std::string("RODORev: cannot open f - error 2 (") + strerror(2) + ")\nRODORev: no errno\n");
}

// al_fatal writes an Error block whose keyword is Fatal.
TEST_F(AlLog, FatalIsAnErrorWithTheFatalKeyword) {
    al_log_open("RODORev", LOG_FILE);
    al_fatal("m.c", 157, "failed, errno %d", 10);
    std::string text = logText();
    EXPECT_NE(text.find("keyword: Fatal"), std::string::npos);
    EXPECT_NE(text.find("Log_mesg: failed, errno 10"), std::string::npos);
}

// The hook script appends each argument it gets in brackets, one line per call, so the file shows
// exactly the argument vector.
TEST_F(AlLog, HookRunsWithAnArgumentVectorForEveryMessage) {
    std::string out = path("hook.out");
    std::string hook = writeFile("hook.sh", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> " +
                                                out + "\necho >> " + out + "\n");
    chmod(hook.c_str(), 0700);
    // No destinations are open, yet the hook still runs.
    al_log_open("RODORev", 0);
    al_user()->log_errorhook = mem_strdup(hook.c_str(), MEM_GENERAL | MEM_FREEABLE, nullptr);
    kdb_errno = 5;
    errno = 3;
    // The quote, "$(...)" and "*" reach the hook unchanged, so the message arrives as one argument
    // and is not passed through a shell.
    Log_mesg("s.c", 9, "ipc", 0, "it's $(not run); %s", "*");
    kdb_errno = 0;
    // The hook is cleared so that later tests in this process do not run it.
    al_user()->log_errorhook = nullptr;
    // Argument order: program, file, line, keyword, user, kind, process id, errno, kdb_errno and
    // the formatted message.
    std::string expected =
        "[RODORev][s.c][9][ipc][root][0][" + std::to_string(getpid()) + "][3][5][it's $(not run); *]\n";
    EXPECT_EQ(readFile(out), expected);
}

TEST_F(AlLog, LockHeldElsewhereIsReportedAndTheBlockStillWritten) {
    setenv("QK_TIME_SCALE", "0.001", 1);
    al_log_open("RODORev", LOG_FILE);
    int fd = open(logPath().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // A write lock over the whole file, taken through a second descriptor before logging.
    al_flock lock = {AL_F_WRLCK, 0, 0, 0};
    ASSERT_EQ(al_fcntl(fd, AL_F_SETLK, &lock), 0);
    testing::internal::CaptureStderr();
    Log_mesg("s.c", 1, "kw", 0, "while locked");
    std::string err = testing::internal::GetCapturedStderr();
    close(fd);
    // The logger reports the held lock on stderr but still appends the block.
    EXPECT_NE(err.find("lock problem; lock type 2"), std::string::npos) << err;
    EXPECT_NE(logText().find("Log_mesg: while locked"), std::string::npos);
}

TEST_F(AlLog, MissingLogFolderDropsTheFile) {
    // The root points at a missing folder, so the file destination is dropped and only stderr gets
    // the message.
    setenv("KSE", path("nowhere").c_str(), 1);
    al_log_open("RODORev", LOG_FILE | LOG_STDERR);
    testing::internal::CaptureStderr();
    Log_mesg("s.c", 1, "kw", 0, "still on stderr");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "RODORev: still on stderr\n");
}

} // namespace
