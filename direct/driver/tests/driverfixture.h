// Test support of the driver: a fresh $QK_ROOT with the driver's settings in
// its registry, the fake bridge (fakebridge.h) reached through its control
// entries, and the driver terminated after each test.
#pragma once

#include "ckpdriver.h"
#include "fakebridge.h"
#include "qktest.h"
#include "registry.h"

#include "qkwin/cursor.h"
#include "qkwin/registry.h"

#include <dlfcn.h>
#include <nlohmann/json.hpp>

#include <string>

namespace drvtest {

// The folder of a fake bridge build ("fakebridge", "fakebridge_nokill").
inline std::string fakeFolder(const char *name = "fakebridge") {
    return std::string(QK_TESTS_DIR) + "/" + name;
}

// The fake bridge's control entries, from the library the driver loads.
class FakeBridge {
  public:
    explicit FakeBridge(const char *folder = "fakebridge") {
        handle_ = dlopen((fakeFolder(folder) + "/qkdirectproxy.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_)
            return;
        configure_ = reinterpret_cast<decltype(configure_)>(dlsym(handle_, "FakeBridgeConfigure"));
        record_ = reinterpret_cast<decltype(record_)>(dlsym(handle_, "FakeBridgeRecord"));
        clear_ = reinterpret_cast<decltype(clear_)>(dlsym(handle_, "FakeBridgeClearRecord"));
        live_ = reinterpret_cast<decltype(live_)>(dlsym(handle_, "FakeBridgeLiveObjects"));
        auto probe = reinterpret_cast<void (*)(uintptr_t(*)())>(dlsym(handle_, "FakeBridgeSetCursorProbe"));
        if (probe)
            probe([] { return reinterpret_cast<uintptr_t>(GetCursor()); });
    }
    bool loaded() const { return configure_ && record_ && clear_ && live_; }
    bool configure(const nlohmann::json &scenario) { return configure_(scenario.dump().c_str()); }
    nlohmann::json record() const { return nlohmann::json::parse(record_()); }
    void clearRecord() { clear_(); }
    int liveObjects() const { return live_(); }
    // The calls of the record, by name only.
    std::vector<std::string> calls() const {
        std::vector<std::string> names;
        for (const auto &entry : record())
            names.push_back(entry["call"]);
        return names;
    }

  private:
    void *handle_ = nullptr;
    bool (*configure_)(const char *) = nullptr;
    const char *(*record_)() = nullptr;
    void (*clear_)() = nullptr;
    int (*live_)() = nullptr;
};

// The scenario most tests use: companies 100 and 200, password "secret".
inline nlohmann::json defaultScenario() {
    return {{"password", "secret"},
            {"wrongPassword", {{"status", 20000 + 145}}},
            {"companies", {{"100", "Main company"}, {"200", "Branch"}}},
            {"language", {{"code", "2"}, {"description", "English"}}}};
}

// The cursor handles of the platform.
inline uintptr_t arrowCursor() { return reinterpret_cast<uintptr_t>(LoadCursorA(nullptr, IDC_ARROW)); }
inline uintptr_t waitCursor() { return reinterpret_cast<uintptr_t>(LoadCursorA(nullptr, IDC_WAIT)); }

class DriverFixture : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        setSetting("Path Load", fakeFolder());
        setSetting("Path Log", path("log"));
        setSetting("Path Temp", path("tmp"));
        setSetting("Path Database Profiles", path("profiles"));
        setSetting("Enable Full Logging", "1");
        mkdir(path("log").c_str(), 0700);
        mkdir(path("tmp").c_str(), 0700);
        mkdir(path("profiles").c_str(), 0700);
    }
    void TearDown() override {
        while (driverUseCount() > 0)
            termDriver();
        RootFixture::TearDown();
    }

    static void setSetting(const char *name, const std::string &value) {
        Registry key(kDriverSettingsKey, "", HKEY_LOCAL_MACHINE);
        key.setString(name, value.c_str());
    }

    // The driver log of this process so far.
    std::string logText() const {
        SAnsiString name = getLog().getFileName();
        return name.isEmpty() ? std::string() : readFile(name.c_str());
    }
};

} // namespace drvtest
