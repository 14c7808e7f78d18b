// The IPC tests' fixture: a runtime root with the user "tester" of company 100
// set up, the IPC layer's state reset around each test, and the runtime's log
// in log/ipctest.log.
#pragma once

#include "al_date.h"
#include "al_fixture.h"
#include "al_log.h"
#include "al_user.h"
#include "ipc_testhooks.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

class IpcFixture : public AlRootFixture {
  protected:
    void SetUp() override {
        AlRootFixture::SetUp();
        ipc_reset_for_test();
        al_log_open("ipctest", LOG_FILE);
        writeKse("lib/user/utester", "compnr: 100\n");
        ASSERT_EQ(init_user(), 0);
    }
    void TearDown() override {
        ipc_reset_for_test();
        AlRootFixture::TearDown();
    }
    std::string logText() const {
        std::string p = kse("log/ipctest.log");
        return access(p.c_str(), F_OK) == 0 ? readFile(p) : "";
    }
    // A password as the runtime's user files hold it.
    static std::string scrambled(const char *password) {
        char out[40];
        EXPECT_EQ(al_scramble_password(password, out), 0);
        return out;
    }
};
