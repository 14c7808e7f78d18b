/*
 * Shared helpers for the generator and merger tests: one binding per library, built once and
 * pointed at the test binary directory; a logon record filled as the worker fills it; and readers
 * of report JSON that return empty values instead of throwing. GeneratorFixture opens a converter
 * with that logon in SetUp, generates a report from an XML layout on request, and frees the layout
 * and converter in TearDown. Failed generation therefore shows up as failed checks on missing
 * values.
 */
#include "templatefixture.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tgtest {

namespace {

// Each binding type gets one heap instance, built on first use by a static initializer that runs
// once; it is never deleted, so the references handed out stay valid until the program exits.
template <class B> B &bound() {
    static B *binding = [] {
        auto *b = new B;
        b->setPath((qk::test::binDir() + "/").c_str());
        return b;
    }();
    return *binding;
}

} // namespace

TemplateGenBinding &generator() { return bound<TemplateGenBinding>(); }
MergerBinding &merger() { return bound<MergerBinding>(); }
LayoutReaderBinding &layoutReader() { return bound<LayoutReaderBinding>(); }

ZPS_INFO logonRecord() {
    ZPS_INFO info;
    // Zeroing first leaves unused name bytes and group slots at zero; size holds sizeof, and the
    // merger test shows another size being refused.
    std::memset(&info, 0, sizeof info);
    info.size = sizeof info;
    std::strcpy(info.serverName, "enterprise");
    std::strcpy(info.userName, "Administrator");
    std::strcpy(info.password, "secret");
    info.groupIds[0] = 1;
    info.groupIds[1] = 3;
    info.groupCount = 2;
    info.flags = 7;
    return info;
}

json readReport(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return json::object();
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, malformed text yields a discarded value instead of throwing.
    return json::parse(text.str(), nullptr, false);
}

// Scans the areas in order and returns a copy of the first section with the code.
json section(const json &report, int code) {
    json none = json::object();
    if (!report.is_object() || !report.contains("areas"))
        return none;
    for (const json &area : report["areas"])
        for (const json &s : area["sections"])
            if (s["code"] == code)
                return s;
    return none;
}

std::vector<json> objectsOf(const json &section, const std::string &kind) {
    std::vector<json> out;
    // This guard is needed because the section is const: const indexing needs the key to exist.
    if (!section.contains("objects"))
        return out;
    for (const json &o : section["objects"])
        if (o["kind"] == kind)
            out.push_back(o);
    return out;
}

void GeneratorFixture::SetUp() {
    RootFixture::SetUp();
    ::unsetenv("QK_PE_FAIL");
    // QK_PE_FAIL, cleared just above, is also cleared in TearDown, so a failure injection never
    // outlives its test.
    ASSERT_EQ(generator().CTInitConverter(&converter_, 'e'), CT_SUCCESS);
    ZPS_INFO logon = logonRecord();
    ASSERT_EQ(generator().CTSetZPSInfo(converter_, &logon), CT_SUCCESS);
    database_ = path("db");
    output_ = path("out/report.rpt");
    std::filesystem::create_directories(database_);
    std::filesystem::create_directories(path("out"));
}

void GeneratorFixture::TearDown() {
    // The layout is freed only if generate created one.
    if (layout_ != 0)
        layoutReader().LACleanUpConverter(layout_);
    generator().CTCleanUpConverter(converter_);
    ::unsetenv("QK_PE_FAIL");
    RootFixture::TearDown();
}

CTStatus GeneratorFixture::generate(const XmlElem &report, const char *title, const char *comments) {
    std::string xml = path("report.xml");
    laytest::writeReport(xml, report);
    // A layout from an earlier generate call is freed, and layout_ is reset, before a new one is
    // extracted.
    if (layout_ != 0)
        layoutReader().LACleanUpConverter(layout_);
    layout_ = 0;
    EXPECT_EQ(layoutReader().LAInitConverter(&layout_), LA_SUCCESS);
    EXPECT_EQ(layoutReader().LAExtractLayout(layout_, xml.c_str()), LA_SUCCESS);
    // The old output is removed so report_ reflects only this run; a failed generation then reads
    // as an empty object.
    std::filesystem::remove(output_);
    CTStatus status = generator().CTGenerateReportTemplate(converter_, layout_, nullptr, database_.c_str(),
                                                           output_.c_str(), "R", title, comments, 0);
    report_ = readReport(output_);
    return status;
}

std::string GeneratorFixture::errorText(CTStatus code) {
    char text[1024] = {};
    generator().CTGetErrorString(converter_, code, text, sizeof text);
    return text;
}

} // namespace tgtest
