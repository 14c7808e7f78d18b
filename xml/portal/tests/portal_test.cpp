// The portal's entries against a worker program of the tests' own, which
// answers with hand-written bytes as its script says.
#include "portaltest.h"
#include "workertest.h"

#include "qktest.h"
#include "qkwin/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kgtest::ourChildren;
using kgtest::within;
using wktest::kTlx;
using wktest::setDword;
using wktest::setString;

// Bytes of a literal, its NULs included.
template <size_t N> std::string bytes(const char (&s)[N]) { return std::string(s, N - 1); }

// Each test runs in its own root. SetUp builds a workers folder with a requests subfolder, links
// both worker program names to the fake worker, points "Load Path" at the folder and scripts plain
// replies.
class Portal : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        // The trailing slash lets linkWorkers, script and takeRequests append file names directly.
        workers_ = path("workers/");
        fs::create_directories(workers_ + "requests");
        linkWorkers(workers_);
        setString(kTlx, "Load Path", workers_);
        script("reply");
    }
    void TearDown() override {
        // Waits up to 30 seconds for every child to be reaped, so a test that leaves a worker
        // running fails here.
        EXPECT_TRUE(within(std::chrono::seconds(30), [] { return ourChildren().empty(); }))
            << "a worker was left behind";
        RootFixture::TearDown();
    }

    // Both names lead to the same fake program, whose replies name the program it was started as
    // (for example "qkjobrunner:a.xml"), so tests can see which name Mode and "Load Path" chose.
    static void linkWorkers(const std::string &folder) {
        for (const char *name : {"qkjobrunner", "qkpubrunner"})
            fs::create_symlink(QK_FAKE_WORKER, folder + name);
    }
    // Replaces the whole script with one line, which the workers of the following calls follow.
    void script(const std::string &line) { std::ofstream(workers_ + "fakeworker.script") << line << "\n"; }
    // The requests the workers read since the last call, in file-name order.
    std::vector<std::string> takeRequests() {
        // A std::set orders the files by path. Each file is removed once read, so the next call
        // returns only newer requests.
        std::set<fs::path> files;
        for (const auto &e : fs::directory_iterator(workers_ + "requests"))
            files.insert(e.path());
        std::vector<std::string> out;
        for (const fs::path &f : files) {
            out.push_back(readFile(f.string()));
            fs::remove(f);
        }
        return out;
    }
    std::string errorString(PortalStatus code, uint16_t size = 1024) {
        // The buffer is prefilled with 'x' so that c_str stops at the NUL the call writes; a
        // missing NUL would show up as trailing x's.
        std::string buffer(size, 'x');
        kg().KGGetErrorString(code, buffer.data(), size);
        return buffer.c_str();
    }

    std::string workers_;
};

TEST_F(Portal, ExportsExactlyItsFamily) {
    // The library must export exactly the binding's names, 28 of them, and the two free-templates
    // entries must resolve to one address.
    std::set<std::string> names = qk::test::exportedNames(qk::test::binDir() + "/qkjobportal.so");
    std::set<std::string> family = {JobPortalBinding::kNames,
                                    JobPortalBinding::kNames + JobPortalBinding::kEntryCount};
    EXPECT_EQ(names, family);
    EXPECT_EQ(family.size(), 28u);
    kg().load();
    ASSERT_TRUE(kg().bound());
    EXPECT_EQ(kg().entry(JobPortalBinding::KGFreeTemplates_index),
              kg().entry(JobPortalBinding::KGFreeTemplatesT_index)); // one function
}

TEST_F(Portal, EachCallSendsItsRequest) {
    char buffer[256], error[256];
    int32_t a = 0, b = 0;
    char **titles = nullptr;
    uint16_t count = 0;
    // Each case calls one entry and expects exactly one request file whose bytes equal the
    // expected string as a whole, NULs included.
    struct Case {
        const char *name;
        std::function<PortalStatus()> call;
        std::string request;
    } cases[] = {
        {"process XML", [&] { return kg().KGProcessXML("a.xml", nullptr, "", "P", buffer, sizeof buffer); },
         bytes("\x11\x27\x65\x04"
               "\x06\x00"
               "a.xml\0"
               "\x00\x00"
               "\x01\x00\0"
               "\x02\x00"
               "P\0")},
        {"distribute URL",
         [&] { return kg().KGDistributeURLT("1,2", "u", nullptr, "html", buffer, sizeof buffer); },
         bytes("\x1F\x27\x65\x04"
               "\x04\x00"
               "1,2\0"
               "\x02\x00"
               "u\0"
               "\x00\x00"
               "\x05\x00"
               "html\0")},
        {"add template", [&] { return kg().KGAddTemplate("T", "", "/t.rpt", 1); },
         bytes("\x25\x27\x65\x04"
               "\x02\x00"
               "T\0"
               "\x01\x00\0"
               "\x07\x00"
               "/t.rpt\0"
               "\x01\x00\x01")},
        {"add user", [&] { return kg().KGAddUser("bob", nullptr); },
         bytes("\x29\x27\x65\x04"
               "\x04\x00"
               "bob\0"
               "\x01\x00\0"
               "\x01\x00\0"
               "\x00\x00")},
        {"change password", [&] { return kg().KGChangePasswordT("a", "b", "c", nullptr); },
         bytes("\x2F\x27\x65\x04"
               "\x02\x00"
               "a\0"
               "\x02\x00"
               "b\0"
               "\x02\x00"
               "c\0"
               "\x00\x00")},
        {"list templates", [&] { return kg().KGListTemplates(&titles, &count); },
         bytes("\x33\x27\x65\x01"
               "\x02\x00"
               "\n\0")},
        {"test conversion",
         [&] { return kg().KGTestConvert("x.xml", "T", 0, nullptr, 0, nullptr, 0, error, sizeof error); },
         bytes("\x39\x27\x65\x03"
               "\x06\x00"
               "x.xml\0"
               "\x02\x00"
               "T\0"
               "\x01\x00\x00")},
        {"change folder names", [&] { return kg().KGChangeFolderNames(nullptr, "R", nullptr, nullptr); },
         bytes("\x3D\x27\x65\x04"
               "\x00\x00"
               "\x02\x00"
               "R\0"
               "\x00\x00"
               "\x00\x00")},
        {"get file", [&] { return kg().KGGetFileT("ztok", "qfs://frs/a", "/tmp/a"); },
         bytes("\x43\x27\x65\x03"
               "\x05\x00"
               "ztok\0"
               "\x0C\x00"
               "qfs://frs/a\0"
               "\x07\x00"
               "/tmp/a\0")},
        {"has admin rights", [&] { return kg().KGHasAdminRights("u", "p", &a, &b); },
         bytes("\x4D\x27\x65\x02"
               "\x02\x00"
               "u\0"
               "\x02\x00"
               "p\0")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.call(), KG_SUCCESS) << c.name;
        std::vector<std::string> sent = takeRequests();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0], c.request) << c.name;
    }
    // The list-templates case filled titles and count, so they are freed once after the loop.
    kg().KGFreeTemplates(titles, count);

    // A secure URL and its release on the same worker.
    PortalWorkerHandle handle = 0;
    // The secure URL keeps its worker open, so the release is sent to that same worker and the two
    // requests arrive together.
    ASSERT_EQ(kg().KGSecureURL("1,2", "u", "p", "", buffer, sizeof buffer, &handle), KG_SUCCESS);
    ASSERT_EQ(kg().KGReleaseURL(handle), KG_SUCCESS);
    std::vector<std::string> sent = takeRequests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], bytes("\x15\x27\x65\x04"
                             "\x04\x00"
                             "1,2\0"
                             "\x02\x00"
                             "u\0"
                             "\x02\x00"
                             "p\0"
                             "\x01\x00\0"));
    EXPECT_EQ(sent[1], bytes("\x1B\x27\x65\x00"));
}

TEST_F(Portal, RepliesDeliverTheirResults) {
    char result[256];
    ASSERT_EQ(kg().KGProcessXML("a.xml", "T", "u", nullptr, result, sizeof result), KG_SUCCESS);
    EXPECT_STREQ(result, "qkjobrunner:a.xml");
    ASSERT_EQ(kg().KGDistributeURLT("1,2", nullptr, nullptr, nullptr, result, sizeof result), KG_SUCCESS);
    EXPECT_TRUE(std::regex_match(result, std::regex(R"(http://fake/\d+\?1,2)"))) << result;

    int32_t logon = -1, admin = -1;
    ASSERT_EQ(kg().KGHasAdminRightsT("u", "p", &logon, &admin), KG_SUCCESS);
    EXPECT_EQ(logon, 1);
    EXPECT_EQ(admin, 0);
    // A null output pointer is refused before any worker starts.
    EXPECT_EQ(kg().KGHasAdminRights("u", "p", nullptr, &admin), KG_BAD_ARGUMENTS);

    // Runs the plain and the working form alike, each freed by its own free entry.
    for (bool plain : {true, false}) {
        char **titles = nullptr;
        uint16_t count = 0;
        ASSERT_EQ(plain ? kg().KGListTemplates(&titles, &count) : kg().KGListTemplatesT(&titles, &count),
                  KG_SUCCESS);
        ASSERT_EQ(count, 2);
        EXPECT_STREQ(titles[0], "First");
        EXPECT_STREQ(titles[1], "Second");
        (plain ? kg().KGFreeTemplates(titles, count) : kg().KGFreeTemplatesT(titles, count));
    }
    kg().KGFreeTemplates(nullptr, 3); // ignored

    char report[64], database[64], error[64];
    // Keeping (1) with all buffers given succeeds and fills both paths, with an empty error text.
    ASSERT_EQ(kg().KGTestConvert("x.xml", nullptr, 1, report, sizeof report, database, sizeof database, error,
                                 sizeof error),
              KG_SUCCESS);
    EXPECT_STREQ(report, "x.xml.rpt");
    EXPECT_STREQ(database, "x.xml.db");
    EXPECT_STREQ(error, "");
    // Without keeping, the path buffers may be missing; with it they are required.
    EXPECT_EQ(kg().KGTestConvertT("x.xml", nullptr, 0, nullptr, 0, nullptr, 0, error, sizeof error),
              KG_SUCCESS);
    // Keeping without a database buffer, and a call without an error buffer, are both refused.
    EXPECT_EQ(kg().KGTestConvert("x.xml", nullptr, 1, report, sizeof report, nullptr, 0, error, sizeof error),
              KG_BAD_ARGUMENTS);
    EXPECT_EQ(
        kg().KGTestConvert("x.xml", nullptr, 0, report, sizeof report, database, sizeof database, nullptr, 0),
        KG_BAD_ARGUMENTS);
    // Seven workers ran: process XML, distribute URL, has admin rights, two lists and two test
    // conversions. The three refused calls started none.
    EXPECT_TRUE(takeRequests().size() == 7u); // no worker for the refused calls
}

TEST_F(Portal, ErrorRepliesPassKnownWorkerCodesThrough) {
    // The portal's own text for 3210, which the bare-code case compares against.
    std::string layoutText = errorString(3210);
    EXPECT_EQ(layoutText.rfind("Worker encountered error while reading layout information from XML file!", 0),
              0u);
    // For each script both entries must return the same status. Process XML must clear its result,
    // and test conversion must hand back the given text with the report path cleared.
    struct Case {
        const char *script;
        PortalStatus status;
        std::string text; // what the test conversion hands back
    } cases[] = {
        {"error 3210 the extractor's own text", 3210, "the extractor's own text"},
        {"bare 3260", 3260, errorString(3260)}, // no text of its own: ours
        {"error 3266 cancelled", 3266, "cancelled"},
        {"error 3004 internal", KG_INVALID_REPLY, errorString(KG_INVALID_REPLY)},
        {"error 1234 unknown", KG_INVALID_REPLY, errorString(KG_INVALID_REPLY)},
        {"version", KG_INVALID_REPLY, errorString(KG_INVALID_REPLY)}, // a malformed header
        {"count", KG_INVALID_REPLY, errorString(KG_INVALID_REPLY)},   // the wrong field count
    };
    for (const Case &c : cases) {
        script(c.script);
        char result[64] = "x", report[64], database[64], error[256];
        EXPECT_EQ(kg().KGProcessXML("a.xml", nullptr, nullptr, nullptr, result, sizeof result), c.status)
            << c.script;
        EXPECT_STREQ(result, "");
        EXPECT_EQ(kg().KGTestConvert("a.xml", nullptr, 1, report, sizeof report, database, sizeof database,
                                     error, sizeof error),
                  c.status)
            << c.script;
        EXPECT_EQ(error, c.text) << c.script;
        EXPECT_STREQ(report, "");
    }
    EXPECT_EQ(errorString(3260).rfind("Worker failed to connect to Quorvel Vuvo/Enterprise!", 0), 0u);
}

TEST_F(Portal, ShortBuffersFailThePlainFormAndCutTheWorkingForm) {
    // "qkjobrunner:a.xml" has 17 characters. The plain form fails with KG_NO_MEMORY and leaves "",
    // while the working form cuts it to the 7 characters that fit with the NUL.
    char result[8] = "x";
    EXPECT_EQ(kg().KGProcessXML("a.xml", nullptr, nullptr, nullptr, result, sizeof result), KG_NO_MEMORY);
    EXPECT_STREQ(result, "");
    EXPECT_EQ(kg().KGProcessXMLT("a.xml", nullptr, nullptr, nullptr, result, sizeof result), KG_SUCCESS);
    EXPECT_STREQ(result, "qkjobru");
    // Exactly fitting is not short.
    char exact[18];
    EXPECT_EQ(kg().KGProcessXML("a.xml", nullptr, nullptr, nullptr, exact, sizeof exact), KG_SUCCESS);
    EXPECT_STREQ(exact, "qkjobrunner:a.xml");

    // "x.xml.rpt" does not fit 4 bytes, so the call fails and both path buffers are left "".
    char report[4], database[64], error[64];
    EXPECT_EQ(kg().KGTestConvert("x.xml", nullptr, 1, report, sizeof report, database, sizeof database, error,
                                 sizeof error),
              KG_NO_MEMORY);
    EXPECT_STREQ(report, "");
    EXPECT_STREQ(database, "");
    // A worker's error text is cut to the buffer in both forms.
    script("error 3220 a rather long text of the body extractor");
    // A size of 9 keeps 8 characters, "a rather".
    EXPECT_EQ(kg().KGTestConvert("x.xml", nullptr, 0, nullptr, 0, nullptr, 0, error, 9), 3220);
    EXPECT_STREQ(error, "a rather");

    // A secure URL that does not fit is not handed out, and its worker is released.
    script("reply");
    // Drops earlier requests so that only the secure URL and its release are counted below.
    takeRequests();
    // Prefilled with 77 to show that a refused URL resets the handle to 0.
    PortalWorkerHandle handle = 77;
    char url[8];
    EXPECT_EQ(kg().KGSecureURL("1,2", "u", "p", "", url, sizeof url, &handle), KG_NO_MEMORY);
    EXPECT_EQ(handle, 0u);
    std::vector<std::string> sent = takeRequests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], bytes("\x1B\x27\x65\x00"));

    // A buffer with size 0 and a null buffer with size 8 are both refused in every form, and no
    // worker is started.
    for (uint16_t size : {uint16_t{0}, uint16_t{8}}) {
        char *buffer = size == 0 ? result : nullptr;
        EXPECT_EQ(kg().KGProcessXML("a.xml", nullptr, nullptr, nullptr, buffer, size), KG_BAD_ARGUMENTS);
        EXPECT_EQ(kg().KGProcessXMLT("a.xml", nullptr, nullptr, nullptr, buffer, size), KG_BAD_ARGUMENTS);
        EXPECT_EQ(kg().KGDistributeURL("1,2", nullptr, nullptr, nullptr, buffer, size), KG_BAD_ARGUMENTS);
    }
    EXPECT_TRUE(takeRequests().empty());
}

TEST_F(Portal, ListReplies) {
    struct Case {
        const char *script;
        PortalStatus status;
        uint16_t count;
    } cases[] = {
        {"list 3 2", KG_BAD_ARGUMENTS, 0}, // the count does not match the titles
        {"list 1 2", KG_BAD_ARGUMENTS, 0},
        {"list 0 0", KG_SUCCESS, 0},
        {"list 400 400", KG_SUCCESS, 400}, // a reply of several kilobytes
    };
    for (const Case &c : cases) {
        script(c.script);
        for (bool plain : {true, false}) {
            // titles and count start as garbage (a self pointer and 99) to show that every call
            // overwrites them: count 0 comes with a null array.
            char **titles = reinterpret_cast<char **>(&titles);
            uint16_t count = 99;
            EXPECT_EQ(plain ? kg().KGListTemplates(&titles, &count) : kg().KGListTemplatesT(&titles, &count),
                      c.status)
                << c.script;
            ASSERT_EQ(count, c.count) << c.script;
            if (count == 0) {
                EXPECT_EQ(titles, nullptr);
                continue;
            }
            EXPECT_STREQ(titles[0], "Title 1");
            // Only the first and last titles are checked, which for 400 covers the whole long
            // reply.
            EXPECT_STREQ(titles[count - 1], ("Title " + std::to_string(count)).c_str());
            kg().KGFreeTemplates(titles, count);
        }
    }
}

TEST_F(Portal, ReleaseHandlesAreCheckedIds) {
    // Handle 0 and an id never handed out are refused in both forms.
    for (PortalWorkerHandle bad : {0u, 4242u}) {
        EXPECT_EQ(kg().KGReleaseURL(bad), KG_BAD_ARGUMENTS);
        EXPECT_EQ(kg().KGReleaseURLT(bad), KG_BAD_ARGUMENTS);
    }
    char url[256];
    PortalWorkerHandle first = 0, second = 0;
    ASSERT_EQ(kg().KGSecureURL("1,2", "u", "p", "", url, sizeof url, &first), KG_SUCCESS);
    ASSERT_EQ(kg().KGSecureURLT("3,4", "u", "p", "", url, sizeof url, &second), KG_SUCCESS);
    EXPECT_NE(first, second);
    EXPECT_EQ(kg().KGReleaseURLT(second), KG_SUCCESS);
    // A handle is gone once released, so a second release is refused.
    EXPECT_EQ(kg().KGReleaseURL(second), KG_BAD_ARGUMENTS); // released already
    EXPECT_EQ(kg().KGReleaseURL(first), KG_SUCCESS);
    // Two secure URLs and two releases.
    EXPECT_EQ(takeRequests().size(), 4u);
    // A null handle pointer is refused before any worker starts.
    EXPECT_EQ(kg().KGSecureURL("1,2", "u", "p", "", url, sizeof url, nullptr), KG_BAD_ARGUMENTS);
    EXPECT_TRUE(takeRequests().empty());
}

TEST_F(Portal, AWorkerThatHasGoneGives2100AndTheCallerLivesOn) {
    script("secure-exit");
    char url[256];
    PortalWorkerHandle handle = 0;
    ASSERT_EQ(kg().KGSecureURL("1,2", "u", "p", "", url, sizeof url, &handle), KG_SUCCESS);
    std::cmatch m;
    // The fake's URL carries its process id, which the test waits on until that worker has exited.
    ASSERT_TRUE(std::regex_match(url, m, std::regex(R"(http://fake/(\d+)\?1,2)"))) << url;
    pid_t pid = static_cast<pid_t>(std::stol(m[1].str()));
    ASSERT_TRUE(within(std::chrono::seconds(30), [&] { return !qk::processRuns(pid); }));
    // The release's write to the gone worker fails, and the handle is dropped all the same, so the
    // second release is refused.
    EXPECT_EQ(kg().KGReleaseURL(handle), KG_WRITE_FAILED);
    EXPECT_EQ(kg().KGReleaseURL(handle), KG_BAD_ARGUMENTS);
}

TEST_F(Portal, ASilentWorkerGives2101AfterTheWorkerTimeout) {
    script("silent");
    setDword(kTlx, "Worker Timeout", 3000); // 30 ms at the scale below
    const char *saved = std::getenv("QK_TIME_SCALE");
    // The old value is saved so that it can be restored before the assertions below, which keeps a
    // failing assertion from leaving the scale set for later tests.
    std::string previous = saved != nullptr ? saved : "";
    ::setenv("QK_TIME_SCALE", "0.01", 1);
    char result[64];
    EXPECT_EQ(kg().KGProcessXML("a.xml", nullptr, nullptr, nullptr, result, sizeof result), KG_READ_FAILED);
    if (saved != nullptr)
        ::setenv("QK_TIME_SCALE", previous.c_str(), 1);
    else
        ::unsetenv("QK_TIME_SCALE");
    // Given up, it is ended with the call, whether or not it had read its request yet.
    EXPECT_EQ(ourChildren(), std::vector<pid_t>{});
    // A worker ended before it read its request leaves no request file, so zero or one are both
    // right.
    EXPECT_LE(takeRequests().size(), 1u);
}

TEST_F(Portal, AWorkerGivenUpAfterTheWorkerTimeoutIsEndedAndRemovesItsFiles) {
    // One that ends its request when asked (SIGTERM), removing its file, one that must be killed, and
    // one that ignores SIGTERM around the real work in a child of its process group (a wrapper): none
    // of them runs on once the call has answered 2101.
    setDword(kTlx, "Worker Timeout", 300);
    for (const char *mode : {"busy", "deaf", "wrapped"}) {
        SCOPED_TRACE(mode);
        script(mode);
        // Child files of an earlier mode are removed so that only this mode's are checked.
        for (const auto &e : fs::directory_iterator(workers_))
            if (e.path().extension() == ".child")
                fs::remove(e.path());
        char result[64];
        EXPECT_EQ(kg().KGProcessXML("a.xml", nullptr, nullptr, nullptr, result, sizeof result),
                  KG_READ_FAILED);
        EXPECT_EQ(ourChildren(), std::vector<pid_t>{});
        // An empty pids folder shows that the worker's record was removed with its connection.
        EXPECT_TRUE(fs::is_empty(path("pids")));
        for (const auto &e : fs::directory_iterator(workers_)) {
            if (e.path().extension() != ".child")
                continue;
            pid_t child = 0;
            std::ifstream(e.path()) >> child;
            // Each child that a worker recorded must stop within 20 seconds, whether or not the
            // worker itself took SIGTERM.
            EXPECT_TRUE(within(std::chrono::seconds(20), [&] { return !qk::processRuns(child); }))
                << "the worker's child " << child << " runs on";
        }
        // The busy worker ends its request when asked, so no .busy file may be left.
        if (std::string(mode) == "busy") {
            for (const auto &e : fs::directory_iterator(workers_))
                EXPECT_NE(e.path().extension(), ".busy") << e.path();
        }
    }
}

TEST_F(Portal, AMissingWorkerProgramGives2003WithTheSystemsText) {
    // An empty folder makes the start fail with KG_SYSTEM_ERROR.
    setString(kTlx, "Load Path", path("empty"));
    char result[64];
    ASSERT_EQ(kg().KGProcessXML("a.xml", nullptr, nullptr, nullptr, result, sizeof result), KG_SYSTEM_ERROR);
    std::string text = errorString(KG_SYSTEM_ERROR);
    // The text of KG_SYSTEM_ERROR comes from the thread's last error, which startWorker sets again
    // after closing its pipe ends; the text ends in the system code in hex.
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(.+ \(0x2\))"))) << text;
    // The working form fails the same way, sets the same last error, and its text entry returns
    // that text's length.
    ASSERT_EQ(kg().KGProcessXMLT("a.xml", nullptr, nullptr, nullptr, result, sizeof result), KG_SYSTEM_ERROR);
    char buffer[256];
    EXPECT_EQ(kg().KGGetErrorStringT(KG_SYSTEM_ERROR, buffer, sizeof buffer), static_cast<int>(text.size()));
    EXPECT_EQ(buffer, text);
}

TEST_F(Portal, TextsOfStatusCodes) {
    const std::string internal = "Internal execution error!";
    const std::string invalid =
        "The received reply from worker is invalid or corrupted! Please check your worker "
        "version and network setup.";
    const std::string medium =
        "An error occurred in the communication medium between gateway and worker! Please "
        "check your network setup.";
    const std::string layout =
        "Worker encountered error while reading layout information from XML file! Please "
        "check to make sure the XML file generated is well formed.";
    struct Case {
        PortalStatus code;
        uint16_t size;
        std::string text;
        int result; // of the working form
    } cases[] = {
        {KG_SUCCESS, 64, "No error.", 9},
        {KG_INVALID_REPLY, 256, invalid, static_cast<int>(invalid.size())},
        {3210, 512, layout, static_cast<int>(layout.size())},
        {3210, 64, internal, 1},              // our text does not fit: the fallback
        {1234, 64, internal, 1},              // no text
        {1234, 10, internal.substr(0, 9), 0}, // the fallback cut
        {3100, 256, medium, static_cast<int>(medium.size())},
        {3101, 256, medium, static_cast<int>(medium.size())}, // one text for both
    };
    for (const Case &c : cases) {
        std::string buffer(c.size, 'x');
        EXPECT_EQ(kg().KGGetErrorStringT(c.code, buffer.data(), c.size), c.result) << c.code;
        EXPECT_EQ(std::string(buffer.c_str()), c.text) << c.code;
        EXPECT_EQ(errorString(c.code, c.size), c.text) << c.code;
    }
    // A null buffer gives 0.
    EXPECT_EQ(kg().KGGetErrorStringT(KG_SUCCESS, nullptr, 64), 0);
}

TEST_F(Portal, ModeAndLoadPathChooseTheProgram) {
    char result[64];
    // "qe" selects the pub runner because Mode is compared without case; any other value, such as
    // "QX", selects the job runner.
    setString(kTlx, "Mode", "qe");
    ASSERT_EQ(kg().KGProcessXML("a.xml", nullptr, nullptr, nullptr, result, sizeof result), KG_SUCCESS);
    EXPECT_STREQ(result, "qkpubrunner:a.xml");
    setString(kTlx, "Mode", "QX");
    ASSERT_EQ(kg().KGProcessXML("a.xml", nullptr, nullptr, nullptr, result, sizeof result), KG_SUCCESS);
    EXPECT_STREQ(result, "qkjobrunner:a.xml");

    // A folder with a blank, named without its trailing separator.
    std::string spaced = path("fake workers");
    fs::create_directories(spaced);
    linkWorkers(spaced + "/");
    fs::copy_file(workers_ + "fakeworker.script", spaced + "/fakeworker.script");
    setString(kTlx, "Load Path", spaced);
    ASSERT_EQ(kg().KGProcessXML("b.xml", nullptr, nullptr, nullptr, result, sizeof result), KG_SUCCESS);
    EXPECT_STREQ(result, "qkjobrunner:b.xml");

    // Without "Load Path": the real worker beside the portal library, which
    // misses its server settings.
    setString(kTlx, "Load Path", "");
    int32_t logon = -1, admin = -1;
    EXPECT_EQ(kg().KGHasAdminRights("u", "p", &logon, &admin), 3200);
}

TEST_F(Portal, ACallerWithoutStandardHandlesStartsWorkers) {
    std::string out;
    // The demo program runs with standard input, output and error closed; a worker must still
    // start and record exactly one request.
    EXPECT_EQ(
        qk::test::runProgram("/bin/sh", {"-c", "exec \"$0\" process a.xml <&- >&- 2>&-", QK_KGDEMO}, &out),
        0);
    EXPECT_EQ(takeRequests().size(), 1u);
}

TEST_F(Portal, ThreadsGetTheirOwnReplies) {
    // 16 threads of 10 calls each give 160 requests. Each reply must name its own thread's XML
    // file, so replies never cross between workers started at the same time.
    constexpr int kThreads = 16, kCalls = 10;
    std::vector<std::thread> threads;
    std::vector<int> wrong(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < kCalls; ++i) {
                std::string xml = "t" + std::to_string(t) + "-" + std::to_string(i) + ".xml";
                char result[64];
                if (kg().KGProcessXML(xml.c_str(), nullptr, nullptr, nullptr, result, sizeof result) !=
                        KG_SUCCESS ||
                    result != "qkjobrunner:" + xml)
                    ++wrong[t];
            }
        });
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
    EXPECT_EQ(takeRequests().size(), static_cast<size_t>(kThreads * kCalls));
    // Every worker has been reaped (checked again in TearDown, where it waits).
    EXPECT_TRUE(within(std::chrono::seconds(30), [] { return ourChildren().empty(); }));
}

} // namespace
