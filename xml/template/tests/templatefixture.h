// Test support of the template generator and the merger: the libraries bound
// by name as the worker binds them, layouts written with the layout tests'
// fixture builder, report files read back as JSON.
#pragma once

#include "bodyfixture.h"
#include "layoutreaderbinding.h"
#include "mergerbinding.h"
#include "reportfixture.h"
#include "templategenbinding.h"

#include "qktest.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tgtest {

using json = nlohmann::json;
using laytest::XmlElem;

// The bindings of this test program, bound from build/bin.
TemplateGenBinding &generator();
MergerBinding &merger();
LayoutReaderBinding &layoutReader();

// A logon record as the worker fills it.
ZPS_INFO logonRecord();

// A report file read back; an empty object when it cannot be read.
json readReport(const std::string &path);
// A copy of the section of a report with that code (an empty object when
// there is none; missing members then read as null).
json section(const json &report, int code);
// The objects of a section of a given kind ("text", "database", ...).
std::vector<json> objectsOf(const json &section, const std::string &kind);

// Runs the template generator as the worker does, on a test root.
class GeneratorFixture : public qk::test::RootFixture {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the report, extracts its layout (kept in layout_), makes the
    // database folder root/db/ and generates root/out/report.rpt; the status.
    CTStatus generate(const XmlElem &report, const char *title = "", const char *comments = "");
    // The converter's text of a status.
    std::string errorText(CTStatus code);

    CTHANDLE converter_ = 0;
    LAHANDLE layout_ = 0;
    std::string database_, output_;
    json report_;
};

} // namespace tgtest
