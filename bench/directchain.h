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
#include <iterator>
#include <sstream>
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

// The dictionary tables' rows that make the chain list a table's fields:
// package "tb" in the package combination, each domain's type, and each
// field with its domain (of the package its name begins with). Without them the bridge finds no field but the
// company number. Domains are given as the definition files write them.
inline void appendLines(const std::string &path, const std::string &lines) {
    std::ofstream(path, std::ios::binary | std::ios::app) << lines;
}
inline bool fileHolds(const std::string &path, const std::string &text) {
    std::ifstream in(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return content.find(text) != std::string::npos;
}
inline void registerBenchDomains(const std::string &dir, const std::string &domains) {
    const std::string data = dir + "/dbdata/erp/";
    if (!fileHolds(data + "ttadv112.tsv", "b61c\ttb\t")) {
        appendLines(data + "ttadv112.tsv", "b61c\ttb\t1\t6\t1\t\t0\n");
        appendLines(data + "ttaad121.tsv", "b61c\ttb\t0\n");
    }
    // Each "D" block: ":N   :name", ":T   :type", a text's ":CL  :length", a double's ":DIGA:digits",
    // an enumeration's " 001name~Description" lines.
    std::istringstream in(domains);
    std::string line, name, type;
    int length = 4, digits = 0;
    std::vector<std::pair<std::string, std::string>> values;
    auto flush = [&] {
        if (name.empty() || fileHolds(data + "ttadv400.tsv", "tb\t" + name + "\t"))
            return;
        int code = type == "s" ? 5 : type == "d" ? 4 : type == "t" ? 8 : type[0] == 'e' ? 7 : 2;
        appendLines(data + "ttadv400.tsv", "tb\t" + name + "\t6\t1\t\t" + std::to_string(code) + "\t" +
                                               std::to_string(code == 4 ? 8 : length) + "\t3\t" +
                                               std::to_string(digits) + "\t0\t0\n");
        for (size_t i = 0; i < values.size(); i++) {
            appendLines(data + "ttadv401.tsv", "tb\t" + name + "\t6\t1\t\t" + values[i].first + "\t" +
                                                   std::to_string(i + 1) + "\t0\n");
            appendLines(data + "ttadv402.tsv", "1\ttb\t6\t1\t\t" + name + "\t" + values[i].first + "\t" +
                                                   values[i].second + "\t0\n");
        }
    };
    while (std::getline(in, line)) {
        if (line == "D") {
            flush();
            name.clear(), type.clear(), values.clear(), length = 4, digits = 0;
        } else if (line.rfind(":N   :", 0) == 0) {
            name = line.substr(6);
        } else if (line.rfind(":T   :", 0) == 0) {
            type = line.substr(6);
        } else if (line.rfind(":CL  :", 0) == 0) {
            length = std::stoi(line.substr(6));
        } else if (line.rfind(":DIGA:", 0) == 0) {
            digits = std::stoi(line.substr(6));
        } else if (line.size() > 4 && line[0] == ' ' && line.find('~') != std::string::npos) {
            size_t tilde = line.find('~');
            values.emplace_back(line.substr(4, tilde - 4), line.substr(tilde + 1));
        }
    }
    flush();
}
inline void registerBenchFields(const std::string &dir, const std::string &table,
                                const std::vector<std::pair<std::string, std::string>> &fieldDomains) {
    std::string rows;
    for (size_t i = 0; i < fieldDomains.size(); i++)
        rows += "tb\t" + table.substr(2, 3) + "\t" + table.substr(5) + "\t6\t1\t\t" + std::to_string(i + 1) +
                "\t" + fieldDomains[i].first + "\t\t1\t" + fieldDomains[i].second.substr(0, 2) + "\t" +
                fieldDomains[i].second + "\t2\t0\n";
    appendLines(dir + "/dbdata/erp/ttadv422.tsv", rows);
}

// The domains of package "tb" that the bench tables share (a long, a
// double, a 30-byte text, a date, an enumeration), then more of them, and
// a table of that package whose fields use the domains of the same names,
// registered in the dictionary tables as the fixture's own tables are.
inline void writeBenchTable(const std::string &dir, const std::string &table, const char *description,
                            const std::vector<const char *> &fields, const std::string &moreDomains) {
    const std::string domains = "D\n:N   :tbid\n:T   :l\n:DIGV:9\n"
                                "D\n:N   :tbamnt\n:T   :d\n:DIGV:10\n:DIGA:2\n"
                                "D\n:N   :tbtext\n:T   :s\n:CL  :30\n"
                                "D\n:N   :tbday\n:T   :t\n"
                                "D\n:N   :tbstat\n:T   :e12\n:B   :3\n 001open~Open\n 002held~Held\n"
                                " 003done~Done\n" +
                                moreDomains;
    write(dir + "/dict/dtb.pd/dtb.pd", domains);
    registerBenchDomains(dir, domains);
    std::string text = ":H   :" + table + "\n:R  D:" + description + "\n";
    std::vector<std::pair<std::string, std::string>> fieldDomains;
    for (const char *f : fields) {
        text += "F\n:N   :" + table + "." + f + "\n:DO  :tb" + f + "\n";
        fieldDomains.emplace_back(f, std::string("tb") + f);
    }
    text += "I\n:I   :1\n:A   :1\n:DU  :1\n:K  F:" + table + ".id\n";
    write(dir + "/dict/d" + table.substr(0, 5) + "/d" + table, text);
    registerBenchFields(dir, table, fieldDomains);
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
