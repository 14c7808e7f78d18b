// The library as the installer runs it: qkmsirun on a package fixture, with
// the stub setup programs on its source and the system's folders.
#pragma once

#include "setuptest.h"

#include "qkwin/filesys.h"
#include "qkwin/sysdirs.h"

namespace setuptest {

class Runner : public setuptest::SetupFixture {
  protected:
    void SetUp() override {
        setuptest::SetupFixture::SetUp();
        scaleTime(0.01);
        source_ = path("source") + "/";
        char folder[260];
        GetSystemDirectoryA(folder, sizeof folder);
        system_ = std::string(folder) + "/";
        qk::makeDirs(system_);
        systemTemp_ = path("systemtemp");
        qk::makeDirs(systemTemp_, 0700);
    }
    void TearDown() override {
        unsetenv("QK_TIME_SCALE");
        setuptest::SetupFixture::TearDown();
    }
    void program(const std::string &relative, const std::string &stub) {
        std::string file = source_ + "redist/" + relative;
        qk::makeDirs(file.substr(0, file.rfind('/')));
        ASSERT_TRUE(CopyFileA((qk::test::binDir() + "/qkstubprog").c_str(), file.c_str(), FALSE));
        write(file + ".stub", stub);
    }
    // Runs qkmsirun on the fixture; its exit status.
    int run(const json &fixture) { return runInstaller(fixture, systemTemp_ + "/", output_); }
    std::string source_, system_, systemTemp_, output_;
};

} // namespace setuptest
