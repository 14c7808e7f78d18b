/*
 * Tests the report merger library against a report produced by the template generator. The fixture
 * generates a report from the layout fixture, reads it back as JSON into generated_, and obtains a
 * merger object whose handle TearDown frees. merge() combines the hand-written template with the
 * generated report into a fresh merged.rpt and reads that back into merged_, so each check
 * compares merged_ section by section against generated_ or the template. The tests cover the
 * sections, enlarge and shift modes, the summary title, the error texts, and that no print job
 * stays open after a failed merge.
 */
#include "templatefixture.h"

#include "pebinding.h"

#include <cstdlib>
#include <filesystem>

namespace {

using namespace tgtest;

const std::string kTemplate = std::string(QK_TEMPLATE_DATA) + "/template.json";

// A report generated from the layout fixture, merged with the hand-written
// template (report header of two sections, page header, page footer, an
// empty report footer).
class Merger : public GeneratorFixture {
  protected:
    // A fatal assertion here stops the test body, so no test runs on an empty generated_ or an
    // unset merger handle.
    void SetUp() override {
        GeneratorFixture::SetUp();
        ASSERT_EQ(generate(laytest::baseReport(), "Orders", ""), CT_SUCCESS);
        generated_ = readReport(output_);
        // fnKmGetObject reports success as 1 and fills merger_, the handle every later call and
        // fnKmFreeObject in TearDown use.
        ASSERT_EQ(merger().fnKmGetObject(&merger_), 1);
    }
    void TearDown() override {
        merger().fnKmFreeObject(merger_);
        GeneratorFixture::TearDown();
    }

    int merge(int mode, const char *title = "", const std::string &templateFile = kTemplate) {
        // A fresh logon record is built for each call, with its size field set as logonRecord
        // fills it; the failure test shows that a null record or a size of 12 is refused.
        ZPS_INFO logon = logonRecord();
        // Removing merged.rpt first means a failed merge leaves no file, so merged_ reads as an
        // empty object rather than an earlier result.
        std::filesystem::remove(path("merged.rpt"));
        int result =
            merger().fnKmCmbRpt(merger_, templateFile.c_str(), output_.c_str(), path("merged.rpt").c_str(),
                                title, nullptr, "ISO-8859-1", mode, &logon);
        merged_ = readReport(path("merged.rpt"));
        return result;
    }
    std::string error() {
        // The zeroed buffer makes an object that writes nothing come back as an empty string.
        char text[256] = {};
        merger().fnKmGetError(merger_, text, sizeof text);
        return text;
    }
    // The section is a copy, so indexing a missing objects member inserts only a local null, and
    // iterating that null gives an empty list.
    static std::vector<std::string> kinds(json section) {
        std::vector<std::string> out;
        for (const json &o : section["objects"])
            out.push_back(o["kind"]);
        return out;
    }
    // Gives 0 both when the area is absent and when it has no sections.
    static size_t sections(json report, int area) {
        for (const json &a : report["areas"])
            if (a["area"] == area)
                return a["sections"].size();
        return 0;
    }

    KMHANDLE merger_ = 0;
    json generated_, merged_;
};

// Within area 1000 the template's sections take codes 1000 and 1025 and the generated one moves to
// 1050; in area 7000 the generated section keeps 7000 and the template's follows at 7025.
TEST_F(Merger, SectionsModePutsTheTemplatesSectionsAroundTheGenerated) {
    ASSERT_EQ(merge(KM_MODE_SECTIONS), 1) << error();
    json tmpl = readReport(kTemplate);
    // Headers: the template's sections first, with their heights and options.
    ASSERT_EQ(sections(merged_, 1000), 3u);
    EXPECT_EQ(section(merged_, 1000)["height"], 300);
    EXPECT_EQ(section(merged_, 1000)["options"], section(tmpl, 1000)["options"]);
    EXPECT_EQ(section(merged_, 1025)["height"], 500);
    EXPECT_EQ(section(merged_, 1025)["options"], section(tmpl, 1025)["options"]);
    EXPECT_EQ(section(merged_, 1050)["objects"], section(generated_, 1000)["objects"]);
    EXPECT_EQ(section(merged_, 1050)["formulas"], section(generated_, 1000)["formulas"]);
    EXPECT_EQ(kinds(section(merged_, 1000)), std::vector<std::string>{"text"}); // no line, no box
    EXPECT_EQ(kinds(section(merged_, 1025)), (std::vector<std::string>{"picture", "special", "database"}));
    ASSERT_EQ(sections(merged_, 2000), 2u);
    EXPECT_EQ(section(merged_, 2000)["height"], 100);
    EXPECT_EQ(section(merged_, 2025)["height"], section(generated_, 2000)["height"]);
    // Footers: the template's sections after the generated ones.
    ASSERT_EQ(sections(merged_, 7000), 2u);
    EXPECT_EQ(section(merged_, 7000)["objects"], section(generated_, 7000)["objects"]);
    EXPECT_EQ(kinds(section(merged_, 7025)), std::vector<std::string>{"text"});
    EXPECT_EQ(section(merged_, 7025)["options"]["printAtBottomOfPage"], 1);
    EXPECT_EQ(section(merged_, 7025)["height"], 200);
    ASSERT_EQ(sections(merged_, 8000), 2u);
    EXPECT_EQ(section(merged_, 8025)["options"]["visible"], 0);
    // Details, groups and tables stay the generated report's.
    EXPECT_EQ(section(merged_, 4000), section(generated_, 4000));
    EXPECT_EQ(merged_["tables"], generated_["tables"]);
    EXPECT_EQ(merged_["summary"], generated_["summary"]);

    // Objects come with their placement (in their new section), fonts and formats.
    json picture = section(merged_, 1025)["objects"][0];
    EXPECT_EQ(picture["file"], "logo.bmp");
    EXPECT_EQ(picture["top"], 50);
    EXPECT_EQ(picture["height"], 400);
    json field = section(merged_, 1025)["objects"][2];
    EXPECT_EQ(field["field"], "{KelmXML0.report_head}");
    EXPECT_EQ(field["font"]["italic"], 1);
    EXPECT_EQ(section(merged_, 1025)["objects"][1]["special"], 0);
}

// The whole text object must equal the template's; the checks after that name the parts that must
// survive: embedded field formats and formulas, the object's own formula and its font.
TEST_F(Merger, TextsKeepTheirEmbeddedFieldsAndFormats) {
    ASSERT_EQ(merge(KM_MODE_SECTIONS), 1) << error();
    json tmpl = readReport(kTemplate);
    EXPECT_EQ(section(merged_, 1000)["objects"][0], section(tmpl, 1000)["objects"][0]);
    json text = section(merged_, 1000)["objects"][0];
    EXPECT_EQ(text["text"], "Company: {KelmXML0.Company Name} / PageNumber");
    EXPECT_EQ(text["embedded"][0]["formats"]["22"]["value"], 2);
    EXPECT_EQ(text["embedded"][1]["formulas"]["52"], "\"page \"");
    EXPECT_EQ(text["formulas"]["77"], "\"Company\"");
    EXPECT_EQ(text["font"]["weight"], 700);
}

// Enlarge folds both template header sections into one of 300 + 500 = 800 and keeps the larger
// footer height, the generated 229 over the template's 200; shift stacks them instead, giving 229
// + 800 and 229 + 200.
TEST_F(Merger, EnlargeAndShiftModes) {
    ASSERT_EQ(merge(KM_MODE_ENLARGE), 1) << error();
    EXPECT_EQ(sections(merged_, 1000), 1u);
    EXPECT_EQ(section(merged_, 1000)["height"], 800); // the template's 300 + 500
    EXPECT_EQ(kinds(section(merged_, 1000)),
              (std::vector<std::string>{"database", "text", "text", "picture", "special", "database"}));
    EXPECT_EQ(section(merged_, 1000)["objects"][5]["top"], 100);
    EXPECT_EQ(section(merged_, 7000)["height"], 229); // 200 is not more

    // merge removes merged.rpt before each run, so merged_ now holds only the shift result.
    ASSERT_EQ(merge(KM_MODE_SHIFT), 1) << error();
    EXPECT_EQ(section(merged_, 1000)["height"], 229 + 800);
    EXPECT_EQ(section(merged_, 1000)["objects"][0]["top"], 800); // the generated objects move down
    EXPECT_EQ(section(merged_, 1000)["objects"][2]["top"], 20);
    EXPECT_EQ(section(merged_, 7000)["height"], 229 + 200);
    EXPECT_EQ(section(merged_, 7000)["objects"][0]["top"], 0);
    EXPECT_EQ(section(merged_, 7000)["objects"][2]["top"], 229); // the template's below
}

TEST_F(Merger, SummaryOnlyWhenGiven) {
    // Only a title is passed; the comments come back empty.
    ASSERT_EQ(merge(KM_MODE_SECTIONS, "Merged title"), 1) << error();
    EXPECT_EQ(merged_["summary"]["title"], "Merged title");
    EXPECT_EQ(merged_["summary"]["comments"], "");
}

TEST_F(Merger, FailuresTellWhyAndLeaveNoJobOpen) {
    // Each failure returns 0 and leaves a text that error() reads back from the same merger
    // object.
    EXPECT_EQ(merge(KM_MODE_SECTIONS, "", path("missing.rpt")), 0);
    EXPECT_EQ(error(), "Unable to open specified file or file does not exist!");

    ZPS_INFO logon = logonRecord();
    // A null logon record and a record with a wrong size both fail with the same text.
    EXPECT_EQ(merger().fnKmCmbRpt(merger_, kTemplate.c_str(), output_.c_str(), path("m.rpt").c_str(), "", "",
                                  "", 2, nullptr),
              0);
    EXPECT_EQ(error(), "Internal programming error!");
    logon.size = 12;
    EXPECT_EQ(merger().fnKmCmbRpt(merger_, kTemplate.c_str(), output_.c_str(), path("m.rpt").c_str(), "", "",
                                  "", 2, &logon),
              0);
    EXPECT_EQ(error(), "Internal programming error!");

    // A file that parses as JSON but holds only a format member gets the engine's error text, not
    // the open error.
    std::string garbled = writeFile("garbled.rpt", "{\"format\": 1}");
    EXPECT_EQ(merge(KM_MODE_SECTIONS, "", garbled), 0);
    EXPECT_EQ(error(), "Error occurred in Quorvel Reports Print Engine!");

    // An area that fails half way (the second added section of the report
    // header) gives -4; the jobs are closed and nothing is written.
    ::setenv("QK_PE_FAIL", "PXAddSection:2", 1);
    // QK_PE_FAIL set to PXAddSection:2 makes the second added section fail; the variable is
    // cleared right after so the later merge runs normally.
    EXPECT_EQ(merge(KM_MODE_SECTIONS), 0);
    ::unsetenv("QK_PE_FAIL");
    EXPECT_EQ(error(), "Error occurred in Quorvel Reports Print Engine!");
    EXPECT_FALSE(std::filesystem::exists(path("merged.rpt")));
    // Opening the engine again and getting job 1 for the generated report shows the failed merge
    // left no job open; closing job and engine lets the next merge start clean.
    PXEngineOptions options{sizeof(PXEngineOptions), 2, 0, 0, 1};
    ASSERT_TRUE(pe::PXOpenEngineEx(&options));
    int16_t job = pe::PXOpenPrintJob(output_.c_str());
    EXPECT_EQ(job, 1) << "a job of the failed merge is still open";
    pe::PXClosePrintJob(job);
    pe::PXCloseEngine();

    // The object merges again afterwards.
    EXPECT_EQ(merge(KM_MODE_SECTIONS), 1) << error();
    merger().fnKmGetError(0, nullptr, 0); // a null handle does nothing
}

} // namespace
