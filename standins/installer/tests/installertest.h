// Test support for code that runs on the installer stand-in: a temporary
// $QK_ROOT with one installation opened from a fixture, handles for actions,
// and the installation's log.
#pragma once

#include "msistandin.h"
#include "qktest.h"

#include "qkwin/msi.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qkmsitest {

class InstallerFixture : public qk::test::RootFixture {
  protected:
    void TearDown() override {
        for (MSIHANDLE h : handles_)
            QkMsiEndAction(h, 0);
        QkMsiClose();
        qk::test::RootFixture::TearDown();
    }

    // Opens the fixture; the log goes to $QK_ROOT/install.log.
    void open(const nlohmann::json &fixture) {
        char error[512] = "";
        ASSERT_EQ(QkMsiOpen(fixture.dump().c_str(), logPath().c_str(), error, sizeof error), ERROR_SUCCESS)
            << error;
    }

    // A handle for an action in a phase, ended at TearDown.
    MSIHANDLE begin(int phase = QKMSI_IMMEDIATE, const std::string &data = "",
                    const std::string &name = "Test") {
        MSIHANDLE h = QkMsiBeginAction(name.c_str(), phase, data.c_str());
        handles_.push_back(h);
        return h;
    }

    std::string logPath() const { return path("install.log"); }

    // The log's lines that begin with a prefix ("" for all).
    std::vector<std::string> log(const std::string &prefix = "") const {
        std::ifstream in(logPath());
        std::vector<std::string> out;
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        return out;
    }

    // The log's info lines without their "Info: ".
    std::vector<std::string> info() const {
        std::vector<std::string> out;
        for (const std::string &l : log("Info: "))
            out.push_back(l.substr(6));
        return out;
    }

    static std::string property(MSIHANDLE h, const std::string &name) {
        DWORD n = 0;
        if (MsiGetPropertyA(h, name.c_str(), nullptr, &n) != ERROR_SUCCESS)
            return "<error>";
        std::string out(n + 1, '\0');
        n += 1;
        MsiGetPropertyA(h, name.c_str(), out.data(), &n);
        out.resize(n);
        return out;
    }

  private:
    std::vector<MSIHANDLE> handles_;
};

} // namespace qkmsitest
