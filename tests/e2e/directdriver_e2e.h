// The direct-access driver's end-to-end fixture: the ERP stand-ins, the
// driver's settings and qkengine runs of scripts through the real chain.
#pragma once

#include "erp_standins.h"
#include "qktest.h"
#include "qktestreg.h"

#include "qkwin/registry.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <thread>

namespace ddtest {

using nlohmann::json;

inline const char kNativeKey[] = "SOFTWARE\\Quorvel Zadivurav\\2.0\\Quorvel Solutions for KelM\\Native";

inline void setNative(const char *name, const std::string &value) {
    qk::test::regSetString(HKEY_LOCAL_MACHINE, kNativeKey, name, value);
}

// The host processes started for a parent process (their command line names
// it), as the system lists them.
inline int hostsOf(pid_t parent) {
    int n = 0;
    if (DIR *proc = opendir("/proc")) {
        while (dirent *e = readdir(proc)) {
            std::string cmdline = qk::test::procFile(std::string("/proc/") + e->d_name + "/cmdline");
            for (char &c : cmdline)
                if (c == '\0')
                    c = ' ';
            if (cmdline.find("qkdirecthost") != std::string::npos &&
                cmdline.find(" " + std::to_string(parent)) != std::string::npos)
                n++;
        }
        closedir(proc);
    }
    return n;
}

// The host processes still left of a parent once they have had up to 20 s to
// end: the engine may have exited before an ended host was gone from the list.
inline int hostsLeftOf(pid_t parent) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (hostsOf(parent) > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return hostsOf(parent);
}

class DirectDriverE2E : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        // The companies 100 and 200 of the end-to-end ERP data.
        if (!std::filesystem::exists(std::string(QK_STANDIN_FIXTURES) + "/dbdata/erp/ttaad100.tsv"))
            GTEST_SKIP() << "the ERP fixture has no company table yet";
        setenv("QK_TIME_SCALE", "0.1", 1);
        for (const char *v : {"KSE", "KSE_REM", "KDB_DEBUG", "TT_SQL_TRACE", "KSE_USER", "PACKAGE_COMB"})
            unsetenv(v);
        for (const char *folder : {"tmp", "log", "profiles"})
            std::filesystem::create_directories(path(folder));
        setNative("Path Load", qk::test::binDir());
        setNative("Path Temp", path("tmp"));
        setNative("Path Log", path("log"));
        setNative("Path Database Profiles", path("profiles"));
        setNative("Enable Full Logging", "1");
        standins_.start(root());
    }

    // The logon record; port 0: the login daemon's.
    json logonRecord(const std::string &companies = "100,200", int port = 0) const {
        return {{"serverType", "Kelm"},
                {"serverName", "127.0.0.1;100"},
                {"databaseName", "VER=42b7;KSE=" + standins_.remote() + ";COMP=" + companies +
                                     ";PROT=1;PORT=" + std::to_string(port != 0 ? port : standins_.port()) +
                                     ";"},
                {"userName", "tester"}};
    }
    // The text of the driver's log ("" when there is none).
    std::string driverLog() const {
        for (const auto &e : std::filesystem::directory_iterator(path("log")))
            if (e.path().filename().string().rfind("qkdirectdriver", 0) == 0)
                return readFile(e.path().string());
        return "";
    }

    // Initialisation, a silent logon with the password of ERP_PASSWORD, the
    // logoff when asked for, termination.
    json silentLogonSteps(bool logoff) const {
        json steps = {{{"call", "SQLInitPhysicalDatabase"}},
                      {{"call", "SQLLogOnSQLServerVer16"},
                       {"session", "erp"},
                       {"noPrompt", 1},
                       {"passwordEnv", "ERP_PASSWORD"},
                       {"logon", logonRecord()}}};
        if (logoff)
            steps.push_back({{"call", "SQLLogOffSQLServer"}, {"session", "erp"}});
        steps.push_back({{"call", "SQLTermPhysicalDatabase"}});
        return steps;
    }

    // A silent logon to the companies, one table opened under its alias (also
    // its handle), the steps, then its close, the logoff and termination.
    json oneTableSteps(const std::string &table, const std::string &alias, const std::vector<json> &steps,
                       const std::string &companies = "100") const {
        json all = {{{"call", "SQLInitPhysicalDatabase"}},
                    {{"call", "SQLLogOnSQLServerVer16"},
                     {"session", "erp"},
                     {"noPrompt", 1},
                     {"passwordEnv", "ERP_PASSWORD"},
                     {"logon", logonRecord(companies)}},
                    {{"call", "SQLOpenDataFileIfRecognizedVer19"},
                     {"session", "erp"},
                     {"table", table},
                     {"alias", alias},
                     {"handle", alias}}};
        for (const json &s : steps)
            all.push_back(s);
        for (json last : {json{{"call", "SQLCloseDataFile"}, {"handle", alias}},
                          json{{"call", "SQLLogOffSQLServer"}, {"session", "erp"}},
                          json{{"call", "SQLTermPhysicalDatabase"}}})
            all.push_back(last);
        return all;
    }

    // Runs qkengine on the steps; its output lines as JSON and its exit status.
    int runEngine(const json &steps, std::vector<json> &lines, const std::vector<std::string> &env,
                  pid_t *pid = nullptr) {
        std::string script = writeFile("script.json", json{{"steps", steps}}.dump());
        qk::test::Child engine;
        EXPECT_TRUE(engine.start("qkengine", {"--driver", "qkdirectdriver", "--script", script}, env));
        if (pid)
            *pid = engine.pid();
        std::string line;
        while (engine.readLine(line, std::chrono::seconds(60))) {
            output_ += line + "\n";
            lines.push_back(json::parse(line, nullptr, false));
        }
        return engine.wait(std::chrono::seconds(60));
    }
    static json step(const std::vector<json> &lines, const std::string &call) {
        for (const json &l : lines)
            if (l.value("call", "") == call)
                return l;
        return json::object();
    }

    ErpStandins standins_;
    std::string output_;
};

} // namespace ddtest
