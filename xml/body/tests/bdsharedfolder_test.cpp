// Two extractions from two processes into one database folder: they take
// turns, so the folder never ends with one's tables beside the other's memo
// file while both report success.
#include "bodyfixture.h"

#include "qktest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace bodytest;

// A report of one record per customer with the reference "<tag><id>" and
// the memo note "<tag> note <id>": a row tells whose it is and whose text its
// memo cell points at. Large enough to be written under staging names.
std::string taggedReport(char tag, int customers) {
    std::vector<XmlElem> body{row("report.head.1", "1", {"Acme Ltd"}), row("page.head.1", "1", {})};
    for (int c = 1; c <= customers; ++c) {
        std::string id = std::to_string(1000 + c);
        std::vector<XmlElem> order{row("before.orders.orderno.1.1", "1", {})};
        for (auto &r : detail("1", std::to_string(c), tag + id, tag + std::string(" note ") + id))
            order.push_back(r);
        order.push_back(row("after.orders.orderno.1.1", "1", {std::to_string(c)}));
        body.push_back(
            sortgroup("1", id,
                      {row("before.orders.custno.1.1", "1", {"Customer:", id}), sortgroup("2", id, order),
                       row("after.orders.custno.1.1", "1", {"1", "1"})}));
    }
    body.push_back(row("page.foot.1", "1", {}));
    body.push_back(row("report.foot.1", "1", {"Order report", "99"}));
    XmlElem report = reportWithBody(body);
    report.select("head/layout[id=detail.1]/lline[id=detail.1.2]/field[fldname=orders.note]")
        ->set("fldtype", "Text");
    return laytest::toXml(report);
}

// BDExtractData of a report into a folder in a child process, held at each
// point the extractor offers to tests until released.
class HeldExtraction {
  public:
    HeldExtraction() = default;
    HeldExtraction(const HeldExtraction &) = delete;
    HeldExtraction &operator=(const HeldExtraction &) = delete;
    ~HeldExtraction() {
        if (fd_ >= 0)
            ::close(fd_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // timeScale: the child's QK_TIME_SCALE.
    bool start(Libs &libs, const std::string &xml, const std::string &folder, const char *timeScale) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ends[0]);
            ::setenv("QK_BODY_TEST_HOLD", std::to_string(ends[1]).c_str(), 1);
            ::setenv("QK_TIME_SCALE", timeScale, 1);
            LAHANDLE la = 0;
            libs.laInit(&la);
            int status = -1;
            char text[1024] = {};
            if (libs.laExtract(la, xml.c_str()) == LA_SUCCESS) {
                BDHANDLE h = 0;
                libs.init(&h, 'e');
                status = libs.extract(h, la, xml.c_str(), folder.c_str(), "R");
                libs.errorString(h, static_cast<BDStatus>(status), text, sizeof text);
                libs.cleanUp(h);
            }
            std::string result = "end " + std::to_string(status) + "\n" + text;
            ::send(ends[1], result.data(), result.size(), MSG_NOSIGNAL);
            ::_exit(0);
        }
        ::close(ends[1]);
        fd_ = ends[0];
        return pid_ > 0;
    }

    // The next point the child holds at; "end" once it has ended, its
    // result in status and error; "" when nothing came within a bound.
    std::string next() {
        std::string line;
        if (!read([&] { return buffered_.find('\n') != std::string::npos; }))
            return "";
        size_t cut = buffered_.find('\n');
        line = buffered_.substr(0, cut);
        buffered_.erase(0, cut + 1);
        if (line.rfind("end ", 0) != 0)
            return line;
        status = std::atoi(line.c_str() + 4);
        if (!read([] { return false; }))
            return "";
        error = buffered_;
        int how = 0;
        ::waitpid(pid_, &how, 0);
        pid_ = -1;
        return "end";
    }

    void release() {
        char go = 1;
        ::send(fd_, &go, 1, MSG_NOSIGNAL);
    }

    // Releases every further point until the child ends; the last point seen.
    std::string runToEnd() {
        std::string point;
        while (!(point = next()).empty() && point != "end")
            release();
        return point;
    }

    int status = -1;
    std::string error;

  private:
    // Reads until done() holds or the child's end closes (true), or a bound
    // passes (false).
    template <class Done> bool read(Done done) {
        char buffer[4096];
        while (!done()) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0)
                return false;
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return true;
            buffered_.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffered_;
};

class SharedFolderTest : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        ASSERT_TRUE(libs.load());
    }
    Libs libs;
};

// The first extraction is held once its tables are written, before it
// publishes them, while a second one into the same folder starts. The second
// waits for the first: let through, it adds its records behind the first's;
// held past its bound, it is refused with the folder named. Either way the
// folder ends with one consistent set: every memo cell shows its own row's
// text. (Without the wait, the first's memo file goes in place, the second
// publishes its whole set, then the first its tables: both answer 50 over the
// first's tables and the second's memo file.)
TEST_F(SharedFolderTest, TwoExtractionsIntoOneFolderTakeTurns) {
    const int customers = 3000;
    const std::string first = writeFile("first.xml", taggedReport('A', customers)),
                      second = writeFile("second.xml", taggedReport('B', customers));
    ASSERT_GT(std::filesystem::file_size(first), 1u << 20); // written under staging names
    struct Case {
        const char *what;
        const char *secondTimeScale;
        int secondStatus;
        size_t rows;
    };
    for (const Case &c : {Case{"let through", "1", BD_SUCCESS, 2u * customers},
                          Case{"held past its bound", "0.0001", BD_DATABASE_ERROR, 1u * customers}}) {
        SCOPED_TRACE(c.what);
        const std::string folder = root() + "/db/";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        ASSERT_EQ(createTables(libs, first, folder), BD_SUCCESS);

        HeldExtraction a, b;
        ASSERT_TRUE(a.start(libs, first, folder, "1"));
        ASSERT_EQ(a.next(), "publish");
        ASSERT_TRUE(b.start(libs, second, folder, c.secondTimeScale));
        std::string point = b.next();
        if (point == "publish") {
            // Nothing keeps them apart: interleave their publishing.
            a.release();
            ASSERT_EQ(a.next(), "memo");
            b.release();
            EXPECT_EQ(b.runToEnd(), "end");
        } else {
            ASSERT_EQ(point, "waiting");
            b.release();
            if (c.secondStatus != BD_SUCCESS) {
                EXPECT_EQ(b.next(), "end");
            }
        }
        a.release();
        EXPECT_EQ(a.runToEnd(), "end");
        if (point != "publish" && c.secondStatus == BD_SUCCESS) {
            EXPECT_EQ(b.runToEnd(), "end");
        }
        EXPECT_EQ(a.status, BD_SUCCESS) << a.error;
        EXPECT_EQ(b.status, c.secondStatus) << b.error;
        if (c.secondStatus != BD_SUCCESS) {
            EXPECT_NE(
                b.error.find("Error occurred in database. Another extraction is writing into the database "
                             "folder " +
                             folder + " and did not finish within 600 seconds"),
                std::string::npos)
                << b.error;
        }

        Table t = readTable(folder + "R_KXTable_0.csv");
        EXPECT_EQ(t.rows.size(), c.rows);
        size_t firsts = 0, mixed = 0;
        std::string example;
        for (size_t r = 0; r < t.rows.size(); ++r) {
            const std::string ref = t.cell(r, "orders_ref");
            const std::string note = readMemo(folder + "R.mmo", t.cell(r, "orders_note"));
            if (!ref.empty() && note == ref.substr(0, 1) + " note " + ref.substr(1)) {
                firsts += ref[0] == 'A' ? 1 : 0;
                continue;
            }
            if (mixed++ == 0)
                example = "the row of " + ref + " shows \"" + note + "\"";
        }
        EXPECT_EQ(mixed, 0u) << example;
        EXPECT_EQ(firsts, static_cast<size_t>(customers));
        EXPECT_EQ(fileNames(folder), (std::vector<std::string>{"R.mmo", "R_KXTable_0.csv", "schema.ini"}));
    }
}

// A lock file that cannot be opened (one of another user, or a read-only
// one where the test cannot make that; a folder; a symbolic link) refuses
// every extraction into the folder while it is there: the text names it and
// says that it may be removed. The tables stay as they were made.
TEST_F(SharedFolderTest, ALockFileThatCannotBeOpenedIsNamed) {
    const std::string lock = root() + "/db/.qkextract.lock";
    const struct Case {
        const char *what;
        std::function<void()> make;
        int err;
    } cases[] = {
        {::geteuid() == 0 ? "a file of another user" : "a read-only file",
         [&] {
             std::ofstream(lock) << "";
             ASSERT_EQ(::geteuid() == 0 ? ::chown(lock.c_str(), 4242, 4242) : ::chmod(lock.c_str(), 0400), 0);
         },
         EACCES},
        {"a folder", [&] { std::filesystem::create_directories(lock); }, EISDIR},
        {"a symbolic link", [&] { std::filesystem::create_symlink("elsewhere", lock); }, ELOOP},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(root() + "/db");
        std::filesystem::create_directories(root() + "/db");
        c.make();
        Extraction e = extract(libs, root(), sampleReport());
        ASSERT_EQ(e.created, BD_SUCCESS);
        EXPECT_EQ(e.extracted, BD_DATABASE_ERROR);
        EXPECT_EQ(std::string(e.error),
                  "Error occurred in Body Extractor (qkbodyreader) module:\nError occurred in database. The "
                  "database folder " +
                      e.folder + " cannot be locked for the extraction: its lock file " + lock +
                      " cannot be opened (" + std::strerror(c.err) +
                      "). Every extraction into this folder fails while it is there: remove it when no "
                      "extraction is writing into this folder.");
        EXPECT_EQ(readTable(e.folder + "R_KXTable_0.csv").rows.size(), 0u);
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(lock)));
        std::filesystem::remove(lock);
        EXPECT_EQ(extract(libs, root(), sampleReport()).extracted, BD_SUCCESS);
    }
}

} // namespace
