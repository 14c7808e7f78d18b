// The worker program on its pipes: start-up, settings, log, dispatch, error
// replies and exit codes, and the password bootstrap.
#include "workerfixture.h"
#include "workerstatus.h"

#include "qktest.h"

#include <gtest/gtest.h>

namespace {

using namespace wktest;

// Every error reply's single text field begins with this prefix, so the cases list only the text
// that follows it.
const std::string kPrefix = "Error occured in worker process:\n";

class WorkerProcessTest : public WorkerTest {};

TEST_F(WorkerProcessTest, RequestsThatCannotBeServedGetTheirErrorReplyAndExitCode) {
    struct Case {
        Bytes request;
        uint16_t code;
        // A null text means the case checks the code and the exit status but not the wording.
        const char *text;
    } cases[] = {
        {message(9999, {}), WK_UNKNOWN_REQUEST,
         "Worker unable to process request of this type! Please check your worker version."},
        {message(PIPE_LIST_TEMPLATES, {";"}, 102), WK_VERSION_MISMATCH,
         "Worker has a different version than gateway! Please check your worker version."},
        {message(PIPE_LIST_TEMPLATES, {";", ";"}), WK_VERSION_MISMATCH, nullptr},
        // The replace flag must be one byte.
        {message(PIPE_ADD_TEMPLATE, {"t", "d", "f", Field::raw({1, 0})}), WK_CORRUPT_REQUEST,
         "Worker finds the request to be corrupted! Please check your worker version and network setup."},
        // A text field without its NUL.
        {message(PIPE_HAS_ADMIN_RIGHTS, {Field::raw({'a'}), nullptr}), WK_CORRUPT_REQUEST, nullptr},
        // No enterprise settings at all.
        {message(PIPE_LIST_TEMPLATES, {";"}), WK_SETTINGS_MISSING,
         "The registry entries required by worker process is not properly setup! Please check your worker "
         "installation."},
    };
    for (const Case &c : cases) {
        int exit = -1;
        // Each case runs through runRequest, which also reports the worker's exit status in exit.
        Reply r = runRequest(c.request, &exit);
        ASSERT_TRUE(r.ok) << c.code;
        EXPECT_EQ(r.header.code, c.code);
        EXPECT_EQ(r.header.version, PIPE_PROTOCOL_VERSION);
        // An error reply carries exactly one field, its text, and always the current protocol
        // version.
        ASSERT_EQ(r.header.fieldCount, 1);
        if (c.text != nullptr) {
            EXPECT_EQ(r.text(0), kPrefix + c.text);
        }
        // An exit status keeps only 8 bits, so the worker's status is the low byte of its reply
        // code.
        EXPECT_EQ(exit, c.code % 256);
    }
    std::string log = workerLog();
    // The log must begin with its header and the dispatch line, with lines ending in \r\n; rfind
    // from 0 checks that the text stands at the start.
    EXPECT_EQ(
        log.rfind(
            "[Quorvel KelM Native Driver Worker Error Log]\r\nWorker dispatched. Awaiting request...\r\n", 0),
        0u);
    // The missing setting is named before the error it causes.
    EXPECT_NE(
        log.find("List templates request received.\r\n\r\nRetrieving list of standard templates from the "
                 "system.\r\nSetting \"ZPS Name\" under HKLM\\" +
                 kAdmin + " is missing (the key does not exist).\r\n----- ERROR -----\r\n"),
        std::string::npos)
        << log;
}

// Code 10003 is not a known request type either, and the log names it as unknown instead of naming
// a request type.
TEST_F(WorkerProcessTest, AnUnknownCodeIsLoggedAsUnknown) {
    runRequest(message(10003, {}));
    EXPECT_NE(workerLog().find("Unknown request received.\r\n"), std::string::npos);
}

// The input ends before a whole message arrives, so the worker's read fails and it answers
// WK_READ_FAILED with the matching exit status.
TEST_F(WorkerProcessTest, ARequestThatNeverArrivesIsACommunicationError) {
    WorkerProcess worker;
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(worker.send(Bytes{0x11, 0x27, 101})); // three bytes, then the pipe ends
    worker.closeInput();
    Reply r = worker.reply();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.header.code, WK_READ_FAILED);
    EXPECT_EQ(worker.wait(), WK_READ_FAILED % 256);
}

TEST_F(WorkerProcessTest, LoggingLevelAboveOneLeavesAnEmptyLog) {
    // A level of 2 under the TLX key still creates exactly one log file, but nothing is written to
    // it.
    setDword(kTlx, "Logging Level", 2);
    runRequest(message(9999, {}));
    auto logs = filesLike(logs_, "Worker_");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(readFile(logs[0]), "");
}

TEST_F(WorkerProcessTest, SetPasswordStoresTheLineScrambled) {
    // Each choice reads one line from standard input and stores it. The newline is dropped while
    // blanks and semicolons are kept, and storedPassword reads the value back in clear.
    for (const char *which : {"admin", "viewer", "default"}) {
        std::string out;
        EXPECT_EQ(qk::test::runProgram("qkjobrunner", {"--set-password", which}, &out, {},
                                       std::string(which) + " pass; with blanks\n"),
                  0)
            << out;
    }
    EXPECT_EQ(storedPassword("Admin Password"), "admin pass; with blanks");
    EXPECT_EQ(storedPassword("Viewer Password"), "viewer pass; with blanks");
    EXPECT_EQ(storedPassword("Default Password"), "default pass; with blanks");
    std::string out;
    // A refused choice ends the program before it reads its input, however
    // much of it there is (more than a pipe holds: the write meets a closed pipe).
    EXPECT_EQ(qk::test::runProgram("qkjobrunner", {"--set-password", "other"}, &out, {}, "x\n"), 2);
    EXPECT_EQ(qk::test::runProgram("qkjobrunner", {"--set-password", "other"}, &out, {},
                                   std::string(1 << 20, 'x') + "\n"),
              2);
    // Empty input exits with 1 and an unknown argument with 2; none of the failing runs changes
    // the admin password stored above.
    EXPECT_EQ(qk::test::runProgram("qkjobrunner", {"--set-password", "admin"}, &out, {}, ""), 1);
    EXPECT_EQ(qk::test::runProgram("qkjobrunner", {"stray"}, &out), 2);
    EXPECT_EQ(storedPassword("Admin Password"), "admin pass; with blanks");
}

} // namespace
