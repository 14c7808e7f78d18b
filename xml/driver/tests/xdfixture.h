// Test support of the XML report driver: a root with the driver's settings
// (temp, log), reports and protected files written there, and qkengine run on
// scripts against the driver, its output with the root written as $ROOT.
#pragma once

#include "bodyfixture.h"
#include "engdriver.h"
#include "workertest.h"

#include "qktest.h"

#include <string>
#include <vector>

namespace xdtest {

using wktest::kTlx;

// The driver loaded into the test process, as the engine loads it (once;
// it stays loaded).
const qkeng::DriverEntries &driver();
// A logon record of the driver's strings.
SQLLogonRecord logonRecord(const std::string &server, const std::string &user, const std::string &database);

// The lines of a text.
std::vector<std::string> lines(const std::string &out);

class DriverTest : public qk::test::RootFixture {
  protected:
    void SetUp() override;

    // Runs qkengine with the driver on a script ($ROOT stands for the root):
    // its exit status; out gets the output with the root as $ROOT.
    int engine(const std::string &script, std::string &out, const std::vector<std::string> &env = {});

    // The fixture's report with memos (four records) as a file below the root.
    std::string writeReport(const std::string &name,
                            const laytest::XmlElem &report = bodytest::sampleReport());
    // A protected copy of an XML file, keyed by target's base name.
    std::string protect(const std::string &xml, const std::string &target);
    // Files and folders in the driver's temp folder (names).
    std::vector<std::string> tempEntries() const;
    // The driver log's text ("" without one).
    std::string driverLog() const;

    std::string temp_, logs_;
};

} // namespace xdtest
