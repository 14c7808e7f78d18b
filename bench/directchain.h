// The direct-access chain of the benchmarks: the ERP stand-ins on a copy of
// the fixture installation with a bench table of its own, the bridge's
// settings, and a bridge object logged on through the host process.
#pragma once

#include "benchsupport.h"
#include "qktest.h"

#include <filesystem>
#include <string>

namespace qkchainbench {
inline std::string fixtureDir;
} // namespace qkchainbench
#define QK_STANDIN_FIXTURES qkchainbench::fixtureDir.c_str()
#include "bridgesettings.h"
#include "erp_standins.h"
#include "kbapi.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <vector>

namespace qkchainbench {

inline double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline void write(const std::string &path, const std::string &content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A copy of the stand-ins' fixture installation in dir.
inline void copyFixture(const std::string &dir) {
    std::filesystem::copy(std::string(QK_STANDIN_FIXTURE_SOURCE), dir,
                          std::filesystem::copy_options::recursive);
}

// The domains of package "tb" that the bench tables share (a long, a
// double, a 30-byte text, a date, an enumeration), then more of them, and
// a table of that package whose fields use the domains of the same names.
inline void writeBenchTable(const std::string &dir, const std::string &table, const char *description,
                            const std::vector<const char *> &fields, const std::string &moreDomains) {
    write(dir + "/dict/dtb.pd/dtb.pd", "D\n:N   :tbid\n:T   :l\n:DIGV:9\n"
                                       "D\n:N   :tbamnt\n:T   :d\n:DIGV:10\n:DIGA:2\n"
                                       "D\n:N   :tbtext\n:T   :s\n:CL  :30\n"
                                       "D\n:N   :tbday\n:T   :t\n"
                                       "D\n:N   :tbstat\n:T   :e12\n:B   :3\n 001open~Open\n 002held~Held\n"
                                       " 003done~Done\n" +
                                           moreDomains);
    std::string text = ":H   :" + table + "\n:R  D:" + description + "\n";
    for (const char *f : fields)
        text += "F\n:N   :" + table + "." + f + "\n:DO  :tb" + f + "\n";
    text += "I\n:I   :1\n:A   :1\n:DU  :1\n:K  F:" + table + ".id\n";
    write(dir + "/dict/d" + table.substr(0, 5) + "/d" + table, text);
}

// The stand-ins on a fixture that writeFixture(dir) fills, and the bridge's
// settings in this run's $QK_ROOT.
class ChainBench : public qk::test::RootFixture {
  public:
    void TestBody() override {}
    // Without a fixture writer only the settings are made.
    bool up(const std::function<void(const std::string &)> &writeFixture, const std::string &pathLoad) {
        SetUp();
        std::filesystem::create_directories(path("tmp"));
        std::filesystem::create_directories(path("log"));
        setBridgeSetting("Path Load", pathLoad);
        setBridgeSetting("Path Temp", path("tmp"));
        setBridgeSetting("Path Log", path("log"));
        if (writeFixture) {
            fixtureDir = path("fixture");
            writeFixture(fixtureDir);
            standins.start(root());
        }
        return !::testing::Test::HasFailure();
    }
    void down() { TearDown(); }
    KnLogonRecord logon() {
        KnLogonRecord r{};
        r.ver = "42b7";
        r.srv = "127.0.0.1";
        r.kse = standins.remote().c_str();
        r.usr = "tester";
        r.pwd = "secret12";
        r.impName = "";
        r.dbpName = "";
        r.proto = 1;
        r.port = standins.port();
        return r;
    }

    ErpStandins standins;
};

// A bridge object of qkdirectproxy logged on through its host process.
class KbSession {
  public:
    explicit KbSession(ChainBench &bench) {
        kb_ = LoadLibraryA((qk::test::binDir() + "/qkdirectproxy.so").c_str());
        if (!kb_)
            return;
        auto init = qkbench::bind<decltype(&KBInitFramework)>(kb_, "KBInitFramework");
        auto create = qkbench::bind<decltype(&KBCreateBridgeObject)>(kb_, "KBCreateBridgeObject");
        auto logonKelm = qkbench::bind<decltype(&KBLogonKelm)>(kb_, "KBLogonKelm");
        KnLogonRecord record = bench.logon();
        loggedOn_ = init() == DS_OK && create(&handle) == DS_OK && logonKelm(handle, &record) == DS_OK;
        if (!loggedOn_)
            std::fprintf(stderr, "the bridge did not log on\n");
    }
    ~KbSession() {
        if (!kb_)
            return;
        qkbench::bind<decltype(&KBDestroyBridgeObject)>(kb_, "KBDestroyBridgeObject")(&handle);
        qkbench::bind<decltype(&KBFreeFramework)>(kb_, "KBFreeFramework")();
    }
    bool loggedOn() const { return loggedOn_; }
    template <class F> F entry(const char *name) const { return qkbench::bind<F>(kb_, name); }

    // Rows per second of a query in company 100 (KBFetchQuery and
    // KBGetFieldValues a row).
    double readRows(const char *select, const char *from, const char *orderBy, uint32_t trimMode,
                    long &rows) {
        rows = 0;
        if (!loggedOn_)
            return 0;
        auto begin = entry<decltype(&KBBeginQuery)>("KBBeginQuery");
        auto end = entry<decltype(&KBEndQuery)>("KBEndQuery");
        auto fetch = entry<decltype(&KBFetchQuery)>("KBFetchQuery");
        auto values = entry<decltype(&KBGetFieldValues)>("KBGetFieldValues");
        auto freeValues = entry<decltype(&KBFreeFieldValues)>("KBFreeFieldValues");
        KnQueryRecord query{select, from, "", orderBy, "", ""};
        uint32_t id = 0;
        if (begin(handle, &id, &query, 100) != DS_OK)
            return 0;
        auto start = std::chrono::steady_clock::now();
        while (fetch(handle, id) == DS_OK) {
            uint32_t count = 0;
            void **buffers = nullptr;
            uint32_t *sizes = nullptr;
            values(handle, id, &count, &buffers, &sizes, trimMode);
            freeValues(count, &buffers, &sizes);
            rows++;
        }
        double rate = static_cast<double>(rows) / seconds(start);
        end(handle, id);
        return rate;
    }

    KbHandle handle = nullptr;

  private:
    HMODULE kb_ = nullptr;
    bool loggedOn_ = false;
};

} // namespace qkchainbench
