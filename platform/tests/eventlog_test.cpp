/*
 * Tests the event log. Each record is one escaped line in a per-log file under the state root; a
 * registry key decides which log a source writes to, and the log's MaxSize and Retention values
 * bound it. readEventLog parses the file back, and eventMessageText renders a record through its
 * source's message table. Other tests cover overwriting and refusal when a log is full, reading
 * from a saved position, concurrent writers in processes and threads, a copy to the system log,
 * and the qkevents program.
 */
#include "qkwin/error.h"
#include "qkwin/eventlog.h"
#include "qkwin/posixfile.h"
#include "qkwin/registry.h"
#include "qkwin/resource.h"
#include "qkwin/root.h"

#include "proc_support.h"
#include "qktest.h"
#include "qktestreg.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <map>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

class EventLog : public qk::test::RootFixture {
  protected:
    // Gives the permission bits, or 0 when the path does not exist.
    mode_t modeOf(const std::string &p) const {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
    }

    // Registers the source "Svc" in the Application log with a message table of events 4097
    // ("Started") and 4099 (two strings over two lines).
    void registerSvc() {
        // In the source, "%%" becomes one percent sign and each "\n" ends a line of the message.
        std::unique_ptr<qk::ResourceFile> table = qk::ResourceFile::fromSource(
            "version 1\nstring 4097 \"Started\\n\"\nstring 4099 \"Error:\\n%1 and %2, 100%% sure\\n\"\n");
        ASSERT_TRUE(table);
        // The registered path is an empty placeholder; the compiled table is written beside it
        // under the same stem.
        writeFile("lib/msgs.so", "");
        ASSERT_TRUE(qk::writeResourceFile(*table, path("lib/msgs.qkres")));
        qk::test::regSetString(HKEY_LOCAL_MACHINE,
                               "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Svc",
                               "EventMessageFile", path("lib/msgs.so"), REG_EXPAND_SZ);
    }
};

TEST_F(EventLog, RecordsAreWrittenOneLineEachAndReadBack) {
    // This source has no registry key, so it writes to the Application log.
    HANDLE h = RegisterEventSourceA(nullptr, "qkjobrunner");
    ASSERT_NE(h, nullptr);
    // The strings hold a tab, line breaks, backslashes and an empty string, all of which the line
    // format must escape.
    LPCSTR strings[] = {"job 7\tfailed", "line1\nline2\r\n", "C:\\dir\\", ""};
    const uint8_t data[] = {0x00, 0xff, 0x10};
    // The event ID is stored in decimal: 0xC0001001 is 3221229569.
    ASSERT_TRUE(ReportEventA(h, EVENTLOG_ERROR_TYPE, 3, 0xC0001001, nullptr, 4, sizeof data, strings,
                             const_cast<uint8_t *>(data)));
    ASSERT_TRUE(ReportEventA(h, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 0, 0, nullptr, nullptr));
    // 65535 is the largest category, and the one string is empty.
    ASSERT_TRUE(ReportEventA(h, EVENTLOG_AUDIT_FAILURE, 65535, 2, nullptr, 1, 0, strings + 3, nullptr));
    EXPECT_TRUE(DeregisterEventSource(h));

    std::string file = path("eventlog/Application.log");
    // The directory and the file can be read only by their owner.
    EXPECT_EQ(modeOf(path("eventlog")), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    std::string raw = readFile(file);
    // Three records give exactly three line breaks, because breaks inside strings are escaped.
    EXPECT_EQ(std::count(raw.begin(), raw.end(), '\n'), 3);
    // The fields are type, source, category, event ID, string count, the escaped strings, and the
    // data as hex; the empty fourth string leaves two tabs before "00ff10".
    EXPECT_NE(
        raw.find(
            "\tERROR\tqkjobrunner\t3\t3221229569\t4\tjob 7\\tfailed\tline1\\nline2\\r\\n\tC:\\\\dir\\\\\t\t"
            "00ff10\n"),
        std::string::npos)
        << raw;

    auto records = qk::readEventLog("Application");
    ASSERT_EQ(records.size(), 3u);
    const auto &r = records[0];
    EXPECT_EQ(r.type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(r.source, "qkjobrunner");
    EXPECT_EQ(r.category, 3);
    EXPECT_EQ(r.eventId, 0xC0001001u);
    EXPECT_EQ(r.strings, (std::vector<std::string>{strings[0], strings[1], strings[2], ""}));
    EXPECT_EQ(r.data, std::vector<uint8_t>(data, data + sizeof data));
    // The record's time must lie within a minute of now; r.time is its text form.
    EXPECT_LE(std::llabs(r.timeGenerated - static_cast<int64_t>(std::time(nullptr))), 60) << r.time;
    EXPECT_EQ(r.time.size(), 24u);
    EXPECT_EQ(records[1].type, EVENTLOG_INFORMATION_TYPE);
    EXPECT_TRUE(records[1].strings.empty());
    EXPECT_TRUE(records[1].data.empty());
    EXPECT_EQ(records[2].type, EVENTLOG_AUDIT_FAILURE);
    EXPECT_EQ(records[2].category, 65535);
    EXPECT_EQ(records[2].strings, std::vector<std::string>{""});

    // The reader skips what is not a record and accepts "\r\n".
    writeFile("eventlog/Mixed.log", "not a record\n" + raw.substr(0, raw.find('\n')) + "\r\n\n");
    EXPECT_EQ(qk::readEventLog("Mixed").size(), 1u);
    // A log with no file reads as empty, and a name that climbs out of the directory is refused
    // the same way.
    EXPECT_TRUE(qk::readEventLog("Nothing").empty());
    EXPECT_TRUE(qk::readEventLog("../eventlog/Application").empty());
}

TEST_F(EventLog, ASourceWritesToTheLogItIsRegisteredUnder) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                              "SYSTEM\\CurrentControlSet\\Services\\EventLog\\QkLog\\qksvc", 0, nullptr, 0,
                              KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);

    // An empty server name counts as the local machine.
    HANDLE registered = RegisterEventSourceA("", "qksvc");
    HANDLE other = RegisterEventSourceA(nullptr, "qkother");
    ASSERT_NE(registered, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(ReportEventA(registered, EVENTLOG_WARNING_TYPE, 0, 10, nullptr, 0, 0, nullptr, nullptr));
    EXPECT_TRUE(ReportEventA(other, EVENTLOG_SUCCESS, 0, 20, nullptr, 0, 0, nullptr, nullptr));
    DeregisterEventSource(registered);
    DeregisterEventSource(other);

    auto qkLog = qk::readEventLog("QkLog");
    ASSERT_EQ(qkLog.size(), 1u);
    EXPECT_EQ(qkLog[0].source, "qksvc");
    EXPECT_EQ(qkLog[0].type, EVENTLOG_WARNING_TYPE);
    auto application = qk::readEventLog("Application");
    ASSERT_EQ(application.size(), 1u);
    EXPECT_EQ(application[0].source, "qkother");
    EXPECT_EQ(application[0].type, EVENTLOG_SUCCESS);
}

TEST_F(EventLog, BadServersSourcesHandlesAndArguments) {
    char host[256] = {};
    // One byte less than the zeroed buffer, so the name always ends in a NUL.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    for (std::string local : {std::string("\\\\localhost"), std::string("."), std::string(host)}) {
        HANDLE h = RegisterEventSourceA(local.c_str(), "qk");
        EXPECT_NE(h, nullptr) << local;
        DeregisterEventSource(h);
    }
    // Any other machine is refused with ERROR_BAD_NETPATH.
    EXPECT_EQ(RegisterEventSourceA("\\\\elsewhere", "qk"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NETPATH));
    // Empty names, path separators, control characters, dot entries and null are all refused.
    for (const char *source : {"", "a\\b", "a/b", "tab\there", "..", static_cast<const char *>(nullptr)}) {
        SetLastError(0);
        EXPECT_EQ(RegisterEventSourceA(nullptr, source), nullptr) << (source ? source : "NULL");
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }

    HANDLE h = RegisterEventSourceA(nullptr, "qk");
    ASSERT_NE(h, nullptr);
    LPCSTR one[] = {nullptr};
    // Each row fails alone: two type values that are not accepted, a count with no array, an array
    // holding null, and a data size with no data.
    const struct {
        WORD type, count;
        DWORD dataSize;
        LPCSTR *strings;
    } bad[] = {{3, 0, 0, nullptr},
               {0x20, 0, 0, nullptr},
               {EVENTLOG_ERROR_TYPE, 1, 0, nullptr},
               {EVENTLOG_ERROR_TYPE, 1, 0, one},
               {EVENTLOG_ERROR_TYPE, 0, 4, nullptr}};
    for (const auto &b : bad) {
        SetLastError(0);
        EXPECT_FALSE(ReportEventA(h, b.type, 0, 1, nullptr, b.count, b.dataSize, b.strings, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    // A string one byte over 1 MiB is refused.
    std::string huge((1 << 20) + 1, 'x');
    LPCSTR hugeStrings[] = {huge.c_str()};
    EXPECT_FALSE(ReportEventA(h, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, hugeStrings, nullptr));
    // None of the failed calls above left a record behind.
    EXPECT_TRUE(qk::readEventLog("Application").empty());

    EXPECT_TRUE(DeregisterEventSource(h));
    // A deregistered handle fails both deregistering and reporting.
    EXPECT_FALSE(DeregisterEventSource(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ReportEventA(h, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

constexpr const char *kApplicationKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";

// The Application log with a maximum size of 64 KiB and a retention, and records numbered from 0 that
// fill about 500 bytes each.
class BoundedLog : public EventLog {
  protected:
    // 64 << 10 is 65536 bytes, set once the fixture's root exists.
    void SetUp() override {
        EventLog::SetUp();
        qk::test::regSetNumber(HKEY_LOCAL_MACHINE, kApplicationKey, "MaxSize", 64 << 10);
    }
    // The source is deregistered before the root is removed.
    void TearDown() override {
        if (source_)
            DeregisterEventSource(source_);
        EventLog::TearDown();
    }
    void retain(DWORD seconds) {
        qk::test::regSetNumber(HKEY_LOCAL_MACHINE, kApplicationKey, "Retention", seconds);
    }
    // Writes the next n numbered records; false with the last error at the first that fails.
    bool write(int n) {
        // The source is opened lazily, so a test that deregisters it and clears source_ gets a
        // fresh one on its next write.
        if (!source_)
            source_ = RegisterEventSourceA(nullptr, "qkbounded");
        // On failure the function returns before ++next_, so next_ counts only records that were
        // written.
        for (int i = 0; i < n; ++i, ++next_) {
            // The number plus 480 filler bytes plus the other fields give about 500 bytes a
            // record.
            std::string number = std::to_string(next_), filler(480, 'x');
            LPCSTR strings[] = {number.c_str(), filler.c_str()};
            if (!ReportEventA(source_, EVENTLOG_WARNING_TYPE, 0, 9, nullptr, 2, 0, strings, nullptr))
                return false;
        }
        return true;
    }
    // The numbers of the records as read.
    static std::vector<int> numbers(const std::vector<qk::EventRecord> &records) {
        std::vector<int> out;
        for (const qk::EventRecord &r : records)
            out.push_back(std::stoi(r.strings.at(0)));
        return out;
    }
    static std::vector<int> range(int first, int end) {
        std::vector<int> out;
        for (int i = first; i < end; ++i)
            out.push_back(i);
        return out;
    }
    // Sums the current file and the older half ".1"; a missing file counts as 0.
    off_t logBytes() const {
        off_t total = 0;
        struct stat st;
        for (const char *file : {"eventlog/Application.log", "eventlog/Application.log.1"})
            if (::stat(path(file).c_str(), &st) == 0)
                total += st.st_size;
        return total;
    }

    HANDLE source_ = nullptr;
    int next_ = 0;
};

TEST_F(BoundedLog, TheOldestEventsAreOverwrittenAndTheRestReadInOrder) {
    // Eight rounds of 60 records at about 500 bytes is about 240,000 bytes, several times the
    // 65536 limit.
    for (int round = 0; round < 8; ++round) {
        ASSERT_TRUE(write(60));
        EXPECT_LE(logBytes(), 64 << 10) << "after " << next_;
        // What is kept is the newest events, without a gap, oldest first: at least half the log's size.
        EXPECT_GE(logBytes(), (32 << 10) - 1024);
        std::vector<int> kept = numbers(qk::readEventLog("Application"));
        ASSERT_FALSE(kept.empty());
        // The kept records are gap-free and end at the last one written, next_ - 1.
        EXPECT_EQ(kept, range(kept.front(), next_));
    }
    // Record 0 has been overwritten.
    EXPECT_GT(numbers(qk::readEventLog("Application")).front(), 0);
    // qkevents renders the same, in the same order.
    std::string output;
    ASSERT_EQ(qk::test::runProgram("qkevents", {"--source", "qkbounded"}, &output), 0);
    std::vector<int> shown;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        shown.push_back(std::stoi(line.substr(line.find(": 0x0009 ") + 9)));
    EXPECT_EQ(shown, numbers(qk::readEventLog("Application")));
}

TEST_F(BoundedLog, ARetentionKeepsEventsUntilTheyAreOldEnough) {
    // Never overwritten: once both halves are full, new events are refused and the first ones stay.
    retain(0xFFFFFFFF);
    // 200 records, about 100,000 bytes, cannot all fit, so the loop must end at a failed write.
    for (int i = 0; i < 200 && write(1);)
        ++i;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOG_FILE_FULL));
    std::vector<int> kept = numbers(qk::readEventLog("Application"));
    EXPECT_EQ(kept, range(0, next_));
    // Over 64 records, about 32 KiB, fit before the log is full.
    EXPECT_GT(next_, 64);
    EXPECT_LE(logBytes(), 64 << 10);
    // An hour's retention: the older half is dropped only once its newest event is an hour old.
    DeregisterEventSource(source_);
    source_ = nullptr;
    retain(3600);
    EXPECT_FALSE(write(1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOG_FILE_FULL));
    // 3601 seconds is just past the hour of retention, which lets the older half go.
    timeval old[2] = {{std::time(nullptr) - 3601, 0}, {std::time(nullptr) - 3601, 0}};
    ASSERT_EQ(::utimes(path("eventlog/Application.log.1").c_str(), old), 0);
    ASSERT_TRUE(write(1));
    kept = numbers(qk::readEventLog("Application"));
    // The older half was dropped, so record 0 is gone, and the new record is the last one.
    EXPECT_GT(kept.front(), 0);
    EXPECT_EQ(kept.back(), next_ - 1);
}

TEST_F(BoundedLog, ReadingFromAPositionGivesOnlyWhatCameAfter) {
    ASSERT_TRUE(write(10));
    struct Case {
        int written;   // records written after the position
        bool lostSome; // the position's segment was dropped meanwhile
    } cases[] = {{0, false}, {5, false}, {70, false}, {200, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.written);
        // A position at the current end of the log.
        qk::EventLogPosition at = qk::eventLogEnd("Application");
        int first = next_;
        ASSERT_TRUE(write(c.written));
        std::vector<int> since = numbers(qk::readEventLog("Application", at));
        if (c.lostSome) {
            ASSERT_FALSE(since.empty());
            EXPECT_GT(since.front(), first);
            // After a loss, what is left still runs without a gap to the newest record.
            EXPECT_EQ(since, range(since.front(), next_));
        } else {
            EXPECT_EQ(since, range(first, next_));
        }
    }
    // Before the log had a file: everything.
    EXPECT_EQ(numbers(qk::readEventLog("Application", qk::EventLogPosition{})),
              numbers(qk::readEventLog("Application")));
}

// Two processes and several threads append long records at once: every record
// comes back whole.
TEST_F(EventLog, ConcurrentWritersNeverMixTheirRecords) {
    HANDLE h = RegisterEventSourceA(nullptr, "qkstress");
    ASSERT_NE(h, nullptr);
    const int kPerWriter = 150;
    // Each string's length 8192 + 7*id + i and its letter are unique per writer and index, so a
    // mixed record fails the check below.
    auto writer = [h](int id) {
        bool ok = true;
        for (int i = 0; i < kPerWriter; ++i) {
            std::string text(8192 + id * 7 + i, static_cast<char>('a' + id));
            std::string seq = std::to_string(i);
            LPCSTR strings[] = {text.c_str(), seq.c_str()};
            ok &= ReportEventA(h, EVENTLOG_INFORMATION_TYPE, 0, static_cast<DWORD>(id), nullptr, 2, 0,
                               strings, nullptr) == TRUE;
        }
        return ok;
    };
    std::vector<pid_t> children;
    for (int id = 0; id < 2; ++id) {
        // The children share h through fork and write the same log file.
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            ::_exit(writer(id) ? 0 : 1);
        children.push_back(pid);
    }
    std::vector<std::thread> threads;
    // char instead of bool, so each thread writes a byte of its own; std::vector<bool> packs bits.
    std::vector<char> threadOk(3, 0);
    for (int id = 2; id < 5; ++id)
        threads.emplace_back([&, id] { threadOk[id - 2] = writer(id); });
    for (auto &t : threads)
        t.join();
    // Children are polled every 5 ms for up to a minute; any that have not exited are killed and
    // reaped.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (pid_t pid : children) {
        int status = -1;
        while (::waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!WIFEXITED(status)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(threadOk, std::vector<char>(3, 1));
    DeregisterEventSource(h);

    std::map<DWORD, std::vector<int>> seen;
    auto records = qk::readEventLog("Application");
    // Five writers of 150 records each give 750 records.
    EXPECT_EQ(records.size(), 5u * kPerWriter);
    for (const auto &r : records) {
        ASSERT_EQ(r.strings.size(), 2u);
        int i = std::stoi(r.strings[1]);
        EXPECT_EQ(r.strings[0], std::string(8192 + r.eventId * 7 + i, static_cast<char>('a' + r.eventId)));
        seen[r.eventId].push_back(i);
    }
    for (DWORD id = 0; id < 5; ++id) {
        std::vector<int> expected(kPerWriter);
        for (int i = 0; i < kPerWriter; ++i)
            expected[i] = i;
        // Each writer's records come back in the order it wrote them.
        EXPECT_EQ(seen[id], expected) << "writer " << id << " keeps its order";
    }
}

} // namespace

namespace {

TEST_F(EventLog, MessagesAreRenderedFromTheSourcesTable) {
    registerSvc();
    qk::EventRecord record;
    record.source = "Svc";
    record.eventId = 4099;
    record.strings = {"disk", "memory"};
    // The two inserts fill %1 and %2, and "%%" is shown as one percent sign.
    EXPECT_EQ(qk::eventMessageText(record), "Error:\ndisk and memory, 100% sure\n");
    record.eventId = 4097;
    EXPECT_EQ(qk::eventMessageText(record), "Started\n");
    record.eventId = 4098;
    // An ID missing from the table, or a source with no table, renders as empty text.
    EXPECT_EQ(qk::eventMessageText(record), "");
    record.source = "Other";
    EXPECT_EQ(qk::eventMessageText(record), "");
}

TEST_F(EventLog, EachEventAlsoReachesTheSystemLog) {
    // The helper listens at /dev/log of a mount namespace of its own.
    std::string dev = path("dev");
    ASSERT_TRUE(qk::makeDirs(dev));
    qk::proctest::PipedChild child;
    ASSERT_TRUE(child.start(qk::proctest::helperCommand("proc_syslog", "\"" + dev + "\"")));
    std::string out = child.readAll();
    DWORD code = child.finish();
    // The helper exits 77 when it cannot make its own mount namespace, which the test treats as a
    // skip.
    if (code == 77)
        GTEST_SKIP() << "no mount namespace here for a system log of the test's own";
    ASSERT_EQ(code, 0u) << out;
    // Facility daemon with the event's priority, the time, the source as one word with the pid, and
    // the message on one line (the source has no message table: its strings).
    const std::regex line("<(\\d+)>[A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} Test-Source\\[[0-9]+\\]: (.*)");
    std::vector<std::pair<std::string, std::string>> got;
    std::istringstream lines(out);
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        if (std::regex_match(text, m, line))
            got.emplace_back(m[1], m[2]);
        else
            got.emplace_back("?", text);
    }
    // With the syslog encoding of facility * 8 + severity, daemon is 3, so 27, 28 and 30 mean
    // severities 3, 4 and 6.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"27", "disk full second line"}, {"28", "low"}, {"30", "fine"}}));
    // The log's own file holds them as ever.
    EXPECT_EQ(qk::readEventLog("Application").size(), 3u);
}

TEST_F(EventLog, QkeventsPrintsEachEventWithItsMessage) {
    registerSvc();
    HANDLE svc = RegisterEventSourceA(nullptr, "Svc"), other = RegisterEventSourceA(nullptr, "Other");
    LPCSTR two[] = {"disk", "memory"}, plain[] = {"line one\nline two", "more"};
    ASSERT_TRUE(ReportEventA(svc, EVENTLOG_ERROR_TYPE, 0, 4099, nullptr, 2, 0, two, nullptr));
    ASSERT_TRUE(ReportEventA(other, EVENTLOG_WARNING_TYPE, 0, 7, nullptr, 2, 0, plain, nullptr));
    DeregisterEventSource(svc);
    DeregisterEventSource(other);
    std::vector<qk::EventRecord> records = qk::readEventLog("Application");
    ASSERT_EQ(records.size(), 2u);
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string output;
    } cases[] = {
        {{},
         0,
         records[0].time + " error Svc: 0x1003 Error: / disk and memory, 100% sure\n" + records[1].time +
             " warning Other: 0x0007 line one / line two | more\n"},
        {{"--source", "Other"}, 0, records[1].time + " warning Other: 0x0007 line one / line two | more\n"},
        {{"--log", "System"}, 0, ""},
        {{"--log", "../Application"}, 2, ""},
        {{"--colour"}, 2, ""},
        {{"--source"}, 2, ""},
    };
    for (const Case &c : cases) {
        std::string output;
        EXPECT_EQ(qk::test::runProgram("qkevents", c.args, &output), c.code);
        // Output is compared only for runs that should succeed.
        if (c.code == 0) {
            EXPECT_EQ(output, c.output);
        }
    }
    // A log that is no regular file fails and says so; a state where nothing has logged an event (a new
    // one, or a root mistyped, which is made as a new state) has no events, and says so.
    ASSERT_EQ(::mkdir(qk::eventLogPath("Broken").c_str(), 0700), 0);
    std::string broken;
    EXPECT_EQ(qk::test::runProgram("qkevents", {"--log", "Broken"}, &broken), 1);
    EXPECT_NE(broken.find("cannot read the event log"), std::string::npos) << broken;
    std::string fresh;
    // A root that does not exist yet gives exit 0 and a notice rather than an error.
    EXPECT_EQ(qk::test::runProgram("qkevents", {}, &fresh, {"QK_ROOT=" + root() + "/nowhere"}), 0);
    EXPECT_EQ(fresh, "qkevents: no event has been logged in " + root() + "/nowhere yet (" + root() +
                         "/nowhere/eventlog is not there); if events were expected, "
                         "check QK_ROOT\n");
    std::string help;
    EXPECT_EQ(qk::test::runProgram("qkevents", {"--help"}, &help), 0);
    // rfind at position 0 checks that the help text starts with the usage line.
    EXPECT_EQ(help.rfind("usage: qkevents", 0), 0u);
}

} // namespace
