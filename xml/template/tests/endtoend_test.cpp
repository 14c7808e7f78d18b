#include "templatefixture.h"

#include "pebinding.h"

#include <filesystem>

namespace {

const std::string kData = QK_TEMPLATE_DATA;

class EndToEnd : public qk::test::RootFixture {};

// An ERP report through layout extraction, text tables, generation and a
// merge with a hand-written template: the merged file is the golden one,
// written by hand from the rules, with the test root in place of $ROOT.
TEST_F(EndToEnd, SmallReportMergedWithItsTemplate) {
    std::string output;
    int status = qk::test::runProgram(std::string(QK_TEST_HELPERS) + "/tgpipeline",
                                      {kData + "/sales.xml", kData + "/e2e_template.json", root()}, &output);
    ASSERT_EQ(status, 0) << output;
    EXPECT_TRUE(std::filesystem::exists(path("db/Report_KXTable_0.csv")));
    EXPECT_TRUE(std::filesystem::exists(path("db/schema.ini")));

    std::string golden = readFile(kData + "/sales_merged.json");
    for (size_t at; (at = golden.find("$ROOT")) != std::string::npos;)
        golden.replace(at, 5, root());
    std::string merged = readFile(path("out/Merged.rpt"));
    EXPECT_EQ(tgtest::json::parse(merged), tgtest::json::parse(golden));
    EXPECT_EQ(merged, golden);

    PXEngineOptions options{sizeof(PXEngineOptions), 2, 0, 0, 0};
    ASSERT_TRUE(pe::PXOpenEngineEx(&options));
    int16_t job = pe::PXOpenPrintJob(path("out/Merged.rpt").c_str());
    EXPECT_GT(job, 0);
    EXPECT_EQ(pe::PXGetNSectionsInArea(job, 1000), 2);
    pe::PXClosePrintJob(job);
    pe::PXCloseEngine();
    EXPECT_NE(output.find("  section 7025: height 240\n    picture logo.bmp"), std::string::npos) << output;
}

} // namespace
