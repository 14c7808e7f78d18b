// Test support of the host process: a root with the host's settings, the
// program started as the bridge starts it, the object read from its
// reference file, and its log and the fixture connector's call record.
#pragma once

#include "corbmanager.h"
#include "cworkersettings.h"
#include "qktest.h"
#include "qktestreg.h"
#include "qktestsan.h"

#include "qkwin/clock.h"
#include "qkwin/handle.h"
#include "qkwin/process.h"
#include "qkwin/registry.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Sets a value of the host's settings key.
inline void setHostSetting(const char *name, const std::string &value) {
    // Writes the value as a string under the machine-wide worker settings key. HostFixture passes
    // every setting through here, and the hosts it starts read them from this key.
    qk::test::regSetString(HKEY_LOCAL_MACHINE, kWorkerSettingsKey, name, value);
}

class HostFixture : public qk::test::RootFixture {
  protected:
    // Before any host starts, each test prepares the environment, the folders and the settings
    // that every host of the test inherits and reads.
    void SetUp() override {
        RootFixture::SetUp();
        // Set in this process's environment so that each host started later inherits it, because
        // start passes no environment of its own to CreateProcessA.
        setenv("QK_TIME_SCALE", qk::test::timeScale(0.01).c_str(), 1);
        // Writing a marker file and removing it again leaves the log and tmp folders in place and
        // empty. logFiles iterates the log folder and would throw if it were missing, and log()
        // expects no file but the host's.
        writeFile("log/.keep", "");
        writeFile("tmp/.keep", "");
        std::filesystem::remove(path("log/.keep"));
        std::filesystem::remove(path("tmp/.keep"));
        // Connectors load from the build's fixture folder; logs and reference files go into this
        // test's own root.
        setSetting("Path Load", QK_HOST_CONNECTORS);
        setSetting("Path Log", path("log"));
        setSetting("Path Temp", path("tmp"));
        // Full logging is on so that a host writes a log file that log() and the tests can read.
        setSetting("Enable Full Logging", "1");
        // The client ORB must be ready before connect turns a reference into an object. A failure
        // here stops the test before any host starts.
        ASSERT_EQ(orb_.acquire(), DS_OK);
    }
    void TearDown() override {
        // Runs for every host the test started. A host that has not ended yet is killed; both
        // handles are closed either way, so no process outlives the test.
        for (PROCESS_INFORMATION &pi : hosts_) {
            if (WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0)
                TerminateProcess(pi.hProcess, 9);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
        // The ORB goes down only after the hosts, and before the root that holds their files is
        // torn down.
        orb_.kill();
        RootFixture::TearDown();
    }
    static void setSetting(const char *name, const std::string &value) { setHostSetting(name, value); }
    // Starts the host with the arguments after its name; its index, -1 on failure.
    int start(const std::string &args) {
        // The line begins with the program's name, so the host sees its own arguments after it.
        // CreateProcessA may write into the command line, so it gets the string's writable buffer
        // and not a literal.
        std::string line = "qkdirecthost " + args;
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        std::string program = std::string(QK_BIN_DIR) + "/qkdirecthost";
        // On failure nothing is recorded, so TearDown only ever sees real handles.
        if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                            &pi))
            return -1;
        hosts_.push_back(pi);
        // The returned index is the handle that pid, iorPath, waitForReference, connect and
        // exitCode all take.
        return static_cast<int>(hosts_.size()) - 1;
    }
    int startForUs(const std::string &name = "-parentid") {
        // Names this test process as the host's parent. The flag's spelling can be changed, as in
        // "-PARENTID".
        return start(name + " " + std::to_string(GetCurrentProcessId()));
    }
    DWORD pid(int host) const { return hosts_[host].dwProcessId; }
    // The file name comes from the host's process id; for example, pid 4242 gives tmp/qk_4242.ior.
    std::string iorPath(int host) const { return path("tmp/qk_" + std::to_string(pid(host)) + ".ior"); }
    // Waits for the reference file; its content, "" when the host ended first.
    std::string waitForReference(int host) {
        // The deadline is 20 seconds of the real steady clock, and the loop polls every 5 ms. The
        // file is checked before the process state, so a file written just before the host ended
        // is still returned.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            if (std::filesystem::exists(iorPath(host)))
                return readFile(iorPath(host));
            if (WaitForSingleObject(hosts_[host].hProcess, 0) == WAIT_OBJECT_0)
                return "";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return "";
    }
    KelmInterface_ptr connect(int host) {
        // Returns nil without calling the ORB when the host ended or wrote nothing in time.
        // _narrow also gives nil for an object of another interface, so callers check only for
        // nil.
        std::string text = waitForReference(host);
        if (text.empty())
            return KelmInterface::_nil();
        CORBA::Object_var object = orb_.getOrb()->string_to_object(text.c_str());
        return KelmInterface::_narrow(object);
    }
    // The exit code, -1 when the host did not end in time.
    int exitCode(int host) {
        // 20 s of real time, in the scaled time of the wait.
        auto limit = static_cast<DWORD>(20000 / qk::clock::scale());
        // The wait is bounded, so a host that hangs makes the test fail and does not block it.
        if (WaitForSingleObject(hosts_[host].hProcess, limit) != WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        GetExitCodeProcess(hosts_[host].hProcess, &code);
        return static_cast<int>(code);
    }
    std::vector<std::string> logFiles() {
        std::vector<std::string> out;
        // Gives the full paths of every entry in the log folder, in directory order.
        for (auto &e : std::filesystem::directory_iterator(path("log")))
            out.push_back(e.path().string());
        return out;
    }
    // The one log file's text ("" without one).
    std::string log() {
        auto files = logFiles();
        // Returns an empty string for no log file and also for several, so a test expecting one
        // host log sees a mismatch.
        return files.size() == 1 ? readFile(files[0]) : "";
    }
    std::vector<std::string> calls() {
        std::vector<std::string> out;
        // Reads the fixture connector's record, one call per line with the calling thread first. A
        // missing file yields no lines.
        std::ifstream in(path("knfixture.calls"));
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    // A wide text for an in argument; the temporary frees it after the call.
    static CORBA::WString_var wide(const char16_t *text) { return toCorbaWString(text); }
    // Only the version varies. The other fields are fixed values that the tests find again, in the
    // same order, in the connector's KNLogonKelm line.
    static KelmLogonInfo logon(const char16_t *ver) {
        KelmLogonInfo info;
        info.ver = toCorbaWString(ver);
        info.srv = toCorbaWString(u"srv1");
        info.kse = toCorbaWString(u"/kse");
        info.usr = toCorbaWString(u"tester");
        info.pwd = toCorbaWString(u"secret12");
        info.impName = toCorbaWString(u"");
        info.dbpName = toCorbaWString(u"prof");
        info.proto = 1;
        info.port = 4711;
        return info;
    }
    // The parameters come in select, from, where, grouping, sorting order. The connector record
    // shows sorting before grouping, which is what the test checks.
    static KelmQuery query(const char16_t *select, const char16_t *from, const char16_t *where,
                           const char16_t *groupBy, const char16_t *orderBy) {
        KelmQuery q;
        q.selectStr = toCorbaWString(select);
        q.fromStr = toCorbaWString(from);
        q.whereStr = toCorbaWString(where);
        q.groupByStr = toCorbaWString(groupBy);
        q.orderByStr = toCorbaWString(orderBy);
        q.miscStr = toCorbaWString(u"");
        return q;
    }
    // Every field is blank, so after a logon the test can see which fields the host filled in.
    static KelmUserInfo emptyUser() {
        KelmUserInfo user;
        user.packComb = toCorbaWString(u"");
        user.userName = toCorbaWString(u"");
        user.userType = 0;
        user.userLang = 0;
        user.userLocale = toCorbaWString(u"");
        user.userZone = toCorbaWString(u"");
        return user;
    }
    static std::string text(const CORBA::WChar *w) {
        SAnsiString a;
        corbaWStringToAnsi(w, a);
        // Returns a std::string built from the buffer before the SAnsiString that owns it is
        // destroyed.
        return a.c_str();
    }

    // The client call timeout is set to 120000 in the options that the manager reads through this
    // callback.
    COrbManager orb_{nullptr, [] { return OrbOptions{{"clientCallTimeOutPeriod", "120000"}}; }};
    // Holds one entry per started host, indexed by start's return value. TearDown closes all the
    // handles.
    std::vector<PROCESS_INFORMATION> hosts_;
};
