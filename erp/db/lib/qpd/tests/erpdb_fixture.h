// A temporary ERP root for the database client's tests: the stand-ins' fixture installation
// (user, file devices, dictionary, table definitions, company mapping, data) copied into $KSE,
// the logger open on log/ddtest.log, the user initialised and the dictionary cache fresh.
#pragma once

#include "al_fixture.h"
#include "al_log.h"
#include "al_user.h"
#include "qpd_dd.h"

#include <filesystem>
#include <string>

class ErpDbFixture : public AlRootFixture {
  protected:
    void SetUp() override {
        AlRootFixture::SetUp();
        std::filesystem::copy(QK_STANDIN_FIXTURES, kse_,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        al_log_open("ddtest", LOG_FILE);
        ASSERT_EQ(init_user(), 0);
        dd_reset_for_test();
        init_local_dd();
    }
    void TearDown() override {
        dd_reset_for_test();
        AlRootFixture::TearDown();
    }
    std::string logText() const { return readFile(kse("log/ddtest.log")); }
    bool logged(const std::string &text) const { return logText().find(text) != std::string::npos; }
    // A dictionary file below $KSE/dict, laid out as the file devices find it.
    void writeTableFile(const std::string &table, const std::string &content,
                        const std::string &suffix = "") {
        writeKse("dict/d" + table.substr(0, 5) + "/d" + table + suffix, content);
    }
    void writeDomainFile(const std::string &package, const std::string &content,
                         const std::string &suffix = "") {
        writeKse("dict/d" + package + ".pd/d" + package + ".pd" + suffix, content);
    }
};
