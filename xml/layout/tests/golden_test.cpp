// The library bound by name in a process of its own (ladump) through all its
// entry points; the model of each fixture compared with its golden dump.
// QK_UPDATE_GOLDEN=1 rewrites the golden files.
#include "reportfixture.h"

#include "qktest.h"
#include "qktestreg.h"

#include "qkwin/registry.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using laytest::XmlElem;

namespace {

class Golden : public qk::test::RootFixture {
  protected:
    void check(const XmlElem &doc, const std::string &golden, int wantExit = 0) {
        std::string file = path("report.xml");
        ASSERT_TRUE(laytest::writeReport(file, doc));
        std::string out;
        EXPECT_EQ(qk::test::runProgram(QK_TEST_HELPERS "/ladump", {file}, &out), wantExit) << out;
        std::string goldenPath = std::string(QK_LAYOUT_DATA) + "/" + golden;
        if (std::getenv("QK_UPDATE_GOLDEN") != nullptr) {
            std::ofstream(goldenPath, std::ios::binary) << out;
            return;
        }
        std::ifstream in(goldenPath, std::ios::binary);
        std::stringstream want;
        want << in.rdbuf();
        EXPECT_EQ(out, want.str()) << "golden " << golden;
    }
};

} // namespace

TEST_F(Golden, BaseReport) { check(laytest::baseReport(), "base.golden"); }

// A Japanese report: the character set names the code page into which every
// text, the root's attributes included, is converted.
TEST_F(Golden, ShiftJisReport) {
    XmlElem doc = laytest::baseReport();
    doc.select("user_info/locale")->set("value", "SHIFTJIS");
    doc.set("desc", "\u53D7\u6CE8\u4E00\u89A7"); // "order list"
    doc.set("user", "\u5C71\u7530");
    doc.select("head/input_fields/input_field[name=orders.ref]")->set("name", "\u53C2\u7167.\u756A\u53F7");
    doc.select("head/layout[id=detail.1]/lline/field[fldname=orders.ref]")
        ->set("fldname", "\u53C2\u7167.\u756A\u53F7");
    doc.select("head/layout[id=detail.1]/lline/field[fldname=\u53C2\u7167.\u756A\u53F7]")->set("fld_iv", "");
    doc.select("head/layout[id=page.head]/lline/text[col=30]")
        ->set("content", "\u9867\u5BA2\u5225\u53D7\u6CE8");
    check(doc, "shiftjis.golden");
}

// With "Log Path" and "Logging Level" set, the warnings of an extraction go
// to the extractor's error log.
TEST_F(Golden, WarningsReachTheErrorLog) {
    const char *key = "SOFTWARE\\Quorvel Zadivurav\\2.0\\Quorvel Solutions for KelM\\Kelm TLX";
    std::string folder = path("logs");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    qk::test::regSetString(HKEY_LOCAL_MACHINE, key, "Log Path", folder);
    qk::test::regSetNumber(HKEY_LOCAL_MACHINE, key, "Logging Level", 1);

    std::string file = path("report.xml");
    ASSERT_TRUE(laytest::writeReport(file, laytest::baseReport()));
    std::string out;
    ASSERT_EQ(qk::test::runProgram(QK_TEST_HELPERS "/ladump", {file}, &out), 0) << out;

    std::string log;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("qklayoutreader_", 0) == 0)
            log += readFile(entry.path().string());
    for (const char *line :
         {"[IKR (qklayoutreader) Error Log]\r\n",
          "Warning: missing groupby field orders.orderno in before.orders.orderno.1.\r\n",
          "Fake field <orders.orderno> is added into <after.orders.orderno.1>\r\n",
          "Warning: missing suppress if duplicated field <orders_region> in the report\r\n",
          "Faked field <orders_region> is added into m_fieldArray (the database)\r\n",
          "QV section names are constructed successfully!\r\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}
