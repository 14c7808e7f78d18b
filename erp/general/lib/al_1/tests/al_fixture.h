// A temporary ERP root ($KSE) with the runtime's process-wide state reset around each test.
#pragma once

#include "al_testhooks.h"
#include "qktest.h"

#include <cstdlib>
#include <map>
#include <string>

class AlRootFixture : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        for (const char *name : kVars) {
            const char *v = getenv(name);
            saved_[name] = v ? std::string("=") + v : std::string();
            unsetenv(name);
        }
        kse_ = path("kse");
        writeFile("kse/log/.keep", "");
        writeFile("kse/tmp/.keep", "");
        setenv("KSE", kse_.c_str(), 1);
        setenv("USER", "tester", 1);
        resetRuntime();
    }
    void TearDown() override {
        resetRuntime();
        for (auto &[name, value] : saved_) {
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str() + 1, 1);
        }
        RootFixture::TearDown();
    }
    static void resetRuntime() {
        al_log_reset_for_test();
        al_resource_reset_for_test();
        al_explode_reset_for_test();
        al_user_reset_for_test();
        al_init_reset_for_test();
    }
    std::string kse(const std::string &rel) const { return kse_ + "/" + rel; }
    std::string writeKse(const std::string &rel, const std::string &content) const {
        return writeFile("kse/" + rel, content);
    }

    std::string kse_;

  private:
    static constexpr const char *kVars[] = {"KSE",
                                            "KSE_REM",
                                            "KSE_TMP",
                                            "KSE_NAME",
                                            "USER",
                                            "KSE_USER",
                                            "KSE_LANG",
                                            "KSE_LOCALE",
                                            "KSE_COMPNR",
                                            "PACKAGE_COMB",
                                            "DEBUG_LEVEL",
                                            "USERNAME",
                                            "LOGNAME",
                                            "BMASK",
                                            "CORE",
                                            "NEWBIDI",
                                            "USE_BMASK_AS_ABSOLUTE",
                                            "QK_TIME_SCALE"};
    std::map<std::string, std::string> saved_;
};
