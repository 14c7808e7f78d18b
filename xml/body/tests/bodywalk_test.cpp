// The streaming body walk, with the default pages of buffered records and
// with pages of three, against the DOM walk kept as a reference (the
// helper bodywalk runs each in a process of its own): every body of the
// record tests, the fuzz target's seed bodies, generated bodies and the
// benchmark's report shapes give the same tables, schema.ini, memo file,
// error log and status through both,
// with the error log on and off. The DOM walk reads the document first; the
// streaming walk runs beside the first pass, holding back what it logs until
// the document proves well formed.
#include "bdruntime.h"
#include "bodyfixture.h"
#include "bodyshapes.h"
#include "cdataparser.h"
#include "cdloghold.h"

#include "qktest.h"
#include "qkwin/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace bodytest;

class StreamingWalk : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        setValue("Load Path", REG_SZ, qk::test::binDir() + "/");
        setValue("Log Path", REG_SZ, path("log") + "/");
        fs::create_directories(path("log"));
    }

    void setValue(const char *name, DWORD type, const std::string &text, DWORD number = 0) {
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        const BYTE *data = type == REG_DWORD ? reinterpret_cast<const BYTE *>(&number)
                                             : reinterpret_cast<const BYTE *>(text.c_str());
        DWORD size = type == REG_DWORD ? sizeof number : static_cast<DWORD>(text.size() + 1);
        ASSERT_EQ(RegSetValueExA(key, name, 0, type, data, size), ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // Writes the documents below the root; their paths.
    std::vector<std::string> write(const std::string &group, const std::vector<std::string> &documents) {
        std::vector<std::string> paths;
        for (size_t i = 0; i < documents.size(); ++i)
            paths.push_back(writeFile(group + "/" + std::to_string(i) + ".xml", documents[i]));
        return paths;
    }

    // Every file below folder, by its path relative to it.
    static std::map<std::string, std::string> files(const std::string &folder) {
        std::map<std::string, std::string> out;
        for (const auto &entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                out[fs::relative(entry.path(), folder).string()] = readFile(entry.path().string());
        return out;
    }

    // Both walks over the bodies, with the error log at level; the results
    // must be the same file by file. The streaming walk's files are kept.
    void compare(const std::string &layout, const std::vector<std::string> &bodies, DWORD level,
                 const std::string &name, const std::vector<std::string> &options = {}) {
        setValue("Logging Level", REG_DWORD, "", level);
        std::map<std::string, std::string> results[3];
        const char *walks[] = {"dom", "stream", "paged"};
        for (int w = 0; w < 3; ++w) {
            std::string out = path("out-" + name + "-" + walks[w] + "-" + std::to_string(level));
            std::vector<std::string> args = options;
            args.insert(args.end(), {walks[w], layout, out});
            args.insert(args.end(), bodies.begin(), bodies.end());
            std::string output;
            ASSERT_EQ(qk::test::runProgram(std::string(QK_TEST_HELPERS) + "/bodywalk", args, &output), 0)
                << output;
            results[w] = files(out);
        }
        ASSERT_FALSE(results[0].empty());
        for (int w = 1; w < 3; ++w) {
            for (const auto &[file, content] : results[0]) {
                auto other = results[w].find(file);
                ASSERT_NE(other, results[w].end()) << name << " " << walks[w] << ": " << file << " missing";
                EXPECT_EQ(other->second, content) << name << " " << walks[w] << ": " << file;
            }
            EXPECT_EQ(results[0].size(), results[w].size()) << name << " " << walks[w];
        }
        streamed_ = results[1];
    }

    void compareBoth(const std::string &layout, const std::vector<std::string> &bodies,
                     const std::string &name, const std::vector<std::string> &options = {}) {
        compare(layout, bodies, 1, name, options);
        compare(layout, bodies, 0, name, options);
    }

    static constexpr const char *kKey =
        "SOFTWARE\\Quorvel Zadivurav\\2.0\\Quorvel Solutions for KelM\\Kelm TLX";
    // The files of the last streaming walk, by their path below its folder.
    std::map<std::string, std::string> streamed_;
};

TEST_F(StreamingWalk, RecordTestBodiesGiveTheSameFiles) {
    std::string layout = writeFile("layout.xml", laytest::toXml(sampleReport()));
    // The long body crosses many pages of the paged walk (three records to
    // a page); bodies nested far beyond the bound are refused at it; records
    // that page footers complete are written in the middle of the body,
    // also of one that turns out not to be well formed at its end.
    std::string paged = laytest::toXml(pageFootersReport(5));
    // What the walk and the writing of the records in the middle of the
    // body log comes in the same order in both; of a document that breaks
    // off, the log tells only the parse error.
    std::string logged = laytest::toXml(pageFootersReport(40, true));
    std::vector<std::string> bodies = write(
        "fixture",
        {laytest::toXml(sampleReport()), laytest::toXml(skippedRowsReport()),
         laytest::toXml(fakeGroupValuesReport()), laytest::toXml(reportWithBody({})),
         laytest::toXml(longBodyReport(100)), nestedGroupsReport(256), nestedGroupsReport(257),
         nestedGroupsReport(1000), "<report><body>", laytest::withAmplifiedEntity(sampleReport(), "id"),
         paged, paged.substr(0, paged.rfind("</body>")), logged, logged.substr(0, logged.rfind("</body>"))});
    compareBoth(layout, bodies, "fixture");

    std::string wide = writeFile("wide.xml", laytest::toXml(wideBodyReport()));
    compareBoth(wide, {wide}, "wide");
}

TEST_F(StreamingWalk, SeedAndGeneratedBodiesGiveTheSameFiles) {
    std::string layout = std::string(QK_FUZZ_BODY) + "/layout.xml";
    std::vector<std::string> bodies;
    for (const auto &entry : fs::directory_iterator(std::string(QK_FUZZ_BODY) + "/corpus"))
        bodies.push_back(entry.path().string());
    std::vector<std::string> generated = write("generated", generatedBodies(300, 20240301));
    bodies.insert(bodies.end(), generated.begin(), generated.end());
    compareBoth(layout, bodies, "generated", {"--cell-limit", std::to_string(kGeneratedCellLimit)});
}

// The report shapes of the benchmark, each about 150 KB.
TEST_F(StreamingWalk, BenchmarkShapesGiveTheSameFiles) {
    for (const bodyshapes::Shape &shape : bodyshapes::shapes()) {
        std::string report = path(std::string("shapes/") + shape.name + ".xml");
        ASSERT_TRUE(bodyshapes::writeReport(shape.name, report, report + ".layout.xml", 0, 150000))
            << shape.name;
        compareBoth(report, {report}, shape.name);
    }
}

// A value longer than a record keeps (1,000 bytes here) refuses the report
// with the field named in the log, whether it is one element or joined
// from memo continuation rows or from rows of its record after a page
// break; a value just under it is kept.
TEST_F(StreamingWalk, TooLongValuesAreRefusedNamingTheField) {
    const std::string half(600, 'h');
    auto body = [](std::vector<XmlElem> more, const std::string &note) {
        return laytest::toXml(oneRecordReport("A", note, std::move(more), true));
    };
    std::string layout = writeFile("memo-layout.xml", body({}, "n"));
    std::vector<std::string> bodies =
        write("long", {body({}, std::string(1001, 'x')), body({row("detail.1.2", "1", {half})}, half),
                       body(noteAfterPageBreak(half), half), body({}, std::string(1000, 'x'))});
    compare(layout, bodies, 1, "long", {"--cell-limit", "1000"});
    for (int i = 0; i < 3; ++i) {
        std::string n = std::to_string(i) + "/";
        EXPECT_EQ(streamed_[n + "status.txt"].substr(0, 5), "50 51") << i;
        EXPECT_NE(streamed_[n + "log.txt"].find(
                      "The value of field <orders_note> is longer than 1000 bytes and cannot be kept whole"),
                  std::string::npos)
            << i << ": " << streamed_[n + "log.txt"];
    }
    EXPECT_EQ(streamed_["3/status.txt"].substr(0, 5), "50 50");
}

// With the error log on, as the service runs, a large document is still
// read beside the walk.
TEST_F(StreamingWalk, TheLogDoesNotKeepThePassFromRunningBesideTheWalk) {
    setValue("Logging Level", REG_DWORD, "", 1);
    ASSERT_TRUE(bd::startLibrary());
    ASSERT_TRUE(bd::logEnabled());
    std::string body = writeFile("body.xml", laytest::toXml(sampleReport()));
    CDataParser parser;
    parser.passBesideFrom(0);
    EXPECT_TRUE(parser.readsBesideWalk(body.c_str()));
}

// The walk's and the spool's held messages, released together: each batch's
// messages where the walk handed it over; after a batch whose writing
// failed, nothing of the walk until it met the failure. Memory bounds of
// 16 bytes send them through the temporary file.
TEST(HeldLog, ReleasesTheSpoolsBatchesWhereTheWalkHandedThemOver) {
    using K = CDLogHold::Kind;
    using Entries = std::vector<std::pair<K, std::string>>;
    const K t = CDLogHold::kText, b = CDLogHold::kBatch, stop = CDLogHold::kStop, r = CDLogHold::kResume;
    struct Case {
        const char *name;
        Entries walk, spool;
        std::string released;
    } cases[] = {
        {"walk only", {{t, "a"}, {t, "b"}}, {}, "ab"},
        {"batches",
         {{t, "a"}, {b, ""}, {t, "c"}, {b, ""}, {t, "e"}},
         {{b, ""}, {t, "B"}, {b, ""}, {t, "D"}},
         "aBcDe"},
        {"a batch that logs nothing", {{b, ""}, {t, "c"}, {b, ""}}, {{b, ""}, {b, ""}, {t, "D"}}, "cD"},
        {"failed batch",
         {{t, "a"}, {b, ""}, {t, "lost"}, {b, ""}, {t, "lost"}, {r, ""}, {t, "z"}},
         {{b, ""}, {t, "B"}, {stop, ""}},
         "aBz"},
        {"failed at the end", {{b, ""}, {t, "lost"}, {r, ""}}, {{b, ""}, {t, "B"}, {stop, ""}}, "B"},
    };
    for (const Case &c : cases) {
        for (size_t bound : {size_t{16}, CDLogHold::kMemoryBound}) {
            CDLogHold walk(bound), spool(bound);
            for (const auto &[kind, text] : c.walk)
                walk.add(kind, text);
            for (const auto &[kind, text] : c.spool)
                spool.add(kind, text);
            if (bound == 16 && c.walk.size() > 3) {
                EXPECT_TRUE(walk.spilled()) << c.name;
            }
            std::string released;
            releaseInOrder(walk, spool, [&released](const std::string &text) { released += text; });
            EXPECT_EQ(released, c.released) << c.name << " " << bound;
        }
    }
    // A dropped hold keeps nothing, also what is added after.
    CDLogHold dropped(16);
    dropped.add(t, "a long text that goes to the file");
    dropped.drop();
    dropped.add(t, "x");
    CDLogHold none;
    std::string released;
    releaseInOrder(dropped, none, [&released](const std::string &text) { released += text; });
    EXPECT_EQ(released, "");
}

} // namespace
