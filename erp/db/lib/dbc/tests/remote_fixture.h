// A remote installation in the private environment that the connector makes (lib/tabledef6.1
// naming the remote host, lib/user/r<user>, KSE_REM): the stand-ins' fixture with its data loaded
// as the remote root, the login daemon with the boot program serving it, the logger open.
#pragma once

#include "al_date.h"
#include "al_fixture.h"
#include "al_log.h"
#include "al_rfile.h"
#include "dbc.h"
#include "ipc_testhooks.h"
#include "qpd_dd.h"
#include "tabledef.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

class RemoteFixture : public AlRootFixture {
  protected:
    // The database server's settings on the remote installation.
    explicit RemoteFixture(std::string settings) : settings_(std::move(settings)) {}
    // The state of further layers, reset before and after each test.
    virtual void resetMore() {}

    void SetUp() override {
        AlRootFixture::SetUp();
        dd_reset_for_test();
        dbc_reset_for_test();
        tabledef_reset_for_test();
        ipc_reset_for_test();
        resetMore();
        remote_ = path("remote");
        std::filesystem::copy(QK_STANDIN_FIXTURES, remote_, std::filesystem::copy_options::recursive);
        std::string out;
        ASSERT_EQ(qk::test::runProgram("qkdbserv", {"--load", remote_, "erp"}, &out), 0) << out;
        writeFile("remote/etc/qkdbserv.conf", settings_);
        writeFile("accounts", "tester:secret12\n");
        ASSERT_TRUE(
            daemon_.start("qklogind", {"--root", root(), "--port", "0", "--accounts", path("accounts"),
                                       "--boot", qk::test::binDir() + "/qkipcboot", "--kse", remote_}));
        int port = daemon_.readPort();
        ASSERT_GT(port, 0);
        // The private environment, as the connector writes it.
        char scrambled[40];
        ASSERT_EQ(al_scramble_password("secret12", scrambled), 0);
        writeKse("lib/tabledef6.1", "*:*:127.0.0.1:N\r\n");
        writeKse("lib/user/rtester", "127.0.0.1 KELM:" + std::to_string(port) + "!" + remote_ + " tester " +
                                         scrambled + " no yes\r\n");
        setenv("KSE_REM", "127.0.0.1", 1);
        al_log_open("RODORev", LOG_FILE);
    }
    void TearDown() override {
        host_node_detach_all();
        resetMore();
        dd_reset_for_test();
        dbc_reset_for_test();
        tabledef_reset_for_test();
        ipc_reset_for_test();
        AlRootFixture::TearDown();
    }
    std::string transcript() const { return readFile(remote_ + "/transcript.txt"); }

    std::string remote_;
    qk::test::Child daemon_;

  private:
    std::string settings_;
};
