// Test support of the custom actions: an installation of the stand-in with
// helpers to reach its files and the message boxes the actions show.
#pragma once

#include "installertest.h"
#include "qktestreg.h"
#include "qktestsan.h"

#include "qkwin/clock.h"
#include "qkwin/file.h"
#include "qkwin/fileinfo.h"
#include "qkwin/handle.h"
#include "qkwin/posixfile.h"
#include "qkwin/registry.h"
#include "qkwin/root.h"
#include "qkwin/service.h"
#include "qkwin/uihost.h"

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The suffix of the package's deferred custom actions.
#define SUFFIX ".E41447DA_E129_4F21_9A9A_F820C34C44C8"

namespace setuptest {

// The state of a service once it is neither starting nor stopping (0 when it
// cannot be asked). The manager may answer a start while the service is still
// pending (its wait hint passed, which a busy machine and a scaled clock make
// likely): that start is waited for, up to twenty seconds of real time.
inline DWORD settledState(SC_HANDLE s) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20) * qk::test::timeFactor();
    SERVICE_STATUS status{};
    while (
        QueryServiceStatus(s, &status) &&
        (status.dwCurrentState == SERVICE_START_PENDING || status.dwCurrentState == SERVICE_STOP_PENDING) &&
        std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return status.dwCurrentState;
}

// Stops and deletes the named services of the platform's service manager.
inline void removeServices(const std::vector<std::string> &names) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    for (const std::string &name : names) {
        SC_HANDLE s = OpenServiceA(manager, name.c_str(), SERVICE_ALL_ACCESS);
        SERVICE_STATUS status;
        // A start still pending takes no stop.
        settledState(s);
        ControlService(s, SERVICE_CONTROL_STOP, &status);
        for (int i = 0;
             i < 5000 && QueryServiceStatus(s, &status) && status.dwCurrentState != SERVICE_STOPPED; ++i)
            Sleep(100);
        DeleteService(s);
        CloseServiceHandle(s);
    }
    CloseServiceHandle(manager);
}

// Stub services of the platform's service manager, stopped and deleted when
// the object goes.
class StubServices {
  public:
    ~StubServices() { removeServices(names_); }
    // A qkstubservice following the script file; started when asked.
    void install(const std::string &name, const std::string &scriptFile, bool start = false) {
        std::string command = "\"" + qk::test::binDir() + "/qkstubservice\" \"" + scriptFile + "\"";
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE s = CreateServiceA(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                     command.c_str(), nullptr, nullptr, "", nullptr, nullptr);
        ASSERT_NE(s, nullptr) << GetLastError();
        names_.push_back(name);
        if (start) {
            ASSERT_TRUE(StartServiceA(s, 0, nullptr));
            settledState(s);
        }
        CloseServiceHandle(s);
        CloseServiceHandle(manager);
    }
    // The service's state once settled (settledState); 0 without the service.
    static DWORD state(const std::string &name) {
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE s = OpenServiceA(manager, name.c_str(), SERVICE_QUERY_STATUS);
        DWORD state = s ? settledState(s) : 0;
        CloseServiceHandle(s);
        CloseServiceHandle(manager);
        return state;
    }

  private:
    std::vector<std::string> names_;
};

using nlohmann::json;

// A custom-action row of the package fixture calling the library.
inline json customAction(const std::string &name, int type, const std::string &target) {
    return json::array({name, type, "qksetupactions", target});
}

class SetupFixture : public qkmsitest::InstallerFixture {
  protected:
    void SetUp() override {
        qkmsitest::InstallerFixture::SetUp();
        // Message boxes are recorded, never shown; temporary files in the root.
        ui_ = std::make_unique<qk::ScriptedUiHost>(qk::UiScript{});
        qk::setUiHost(ui_.get());
        temp_ = path("tmp") + "/";
        qk::makeDirs(temp_);
        setenv("TMPDIR", temp_.c_str(), 1);
    }
    void TearDown() override {
        removeServices();
        qk::setUiHost(nullptr);
        unsetenv("TMPDIR");
        unsetenv("QK_TIME_SCALE");
        qkmsitest::InstallerFixture::TearDown();
    }

    // A stub service following a script, stopped and deleted at TearDown.
    void installService(const std::string &name, const std::string &script) {
        std::string file = path(name + ".script");
        write(file, script);
        createService(name, "\"" + qk::test::binDir() + "/qkstubservice\" \"" + file + "\"");
    }
    // A service record with its command line, deleted at TearDown.
    void createService(const std::string &name, const std::string &command) {
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE s = CreateServiceA(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                     command.c_str(), nullptr, nullptr, "", nullptr, nullptr);
        ASSERT_NE(s, nullptr) << GetLastError();
        CloseServiceHandle(s);
        CloseServiceHandle(manager);
        services_.push_back(name);
    }
    static DWORD serviceState(const std::string &name) { return StubServices::state(name); }

    // Waits of the platform clock take this share of their time (until TearDown),
    // more in a sanitizer build, whose programs start and stop more slowly.
    static void scaleTime(double scale) { setenv("QK_TIME_SCALE", qk::test::timeScale(scale).c_str(), 1); }

    // The texts of the boxes shown so far.
    std::vector<std::string> boxes() const {
        std::vector<std::string> out;
        for (const qk::UiEvent &e : ui_->record())
            if (e.kind == qk::UiEvent::Kind::Box)
                out.push_back(e.caption + ": " + e.text);
        return out;
    }

    static std::string read(const std::string &file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void write(const std::string &file, const std::string &text) {
        std::ofstream(file, std::ios::binary) << text;
    }

    static void setString(HKEY root, const std::string &key, const char *name, const std::string &value,
                          DWORD type = REG_SZ) {
        qk::test::regSetString(root, key, name, value, type);
    }

    // Sets a file's creation time as the layer keeps it (100 ns since 1601).
    static void setCreated(const std::string &file, uint64_t ticks) {
        HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << file;
        FILETIME t{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        EXPECT_TRUE(SetFileTime(h, &t, nullptr, nullptr));
        CloseHandle(h);
    }
    static bool exists(const std::string &file) {
        return GetFileAttributesA(file.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    // Runs qkmsirun on a package under the root; its exit status, its output
    // added to output. Deferred actions see deferredTemp as their temporary folder.
    int runInstaller(const json &fixture, const std::string &deferredTemp, std::string &output) {
        std::string file = path("package.json");
        write(file, fixture.dump());
        qk::test::Child runner;
        if (!runner.start(qk::test::binDir() + "/qkmsirun",
                          {"--fixture", file, "--log", logPath(), "--deferred-temp", deferredTemp}))
            return -1;
        std::string line;
        while (runner.readLine(line))
            output += line + "\n";
        return runner.wait(std::chrono::seconds(60));
    }

    // Stops and deletes the services made so far.
    void removeServices() {
        setuptest::removeServices(services_);
        services_.clear();
    }

    std::string temp_;
    std::unique_ptr<qk::ScriptedUiHost> ui_;
    std::vector<std::string> services_;
};

} // namespace setuptest
