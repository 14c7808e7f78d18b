// Test support of the connector: a fresh root (and ERP runtime state) with
// the connector's settings in the registry, and a connector of the test's own.
#pragma once

#include "al_fixture.h"
#include "cknconnector.h"
#include "cknsettings.h"
#include "knapi.h"
#include "qktest.h"
#include "qktestreg.h"

#include "qkwin/registry.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <set>
#include <string>
#include <vector>

// The connector's settings in the registry of the test's root.
inline void setKnSetting(const char *name, const std::string &value) {
    qk::test::regSetString(HKEY_LOCAL_MACHINE, kKnSettingsKey, name, value);
}
inline void setKnSettingDword(const char *name, DWORD value) {
    qk::test::regSetNumber(HKEY_LOCAL_MACHINE, kKnSettingsKey, name, value);
}

inline const KnBuild kTestBuild = {"42b7", "KelM 4c", "6.1c.05.02", 4};

class ConnectorFixture : public AlRootFixture {
  protected:
    void TearDown() override {
        connector_.reset();
        AlRootFixture::TearDown();
    }
    // A connector with the settings as they are in the registry now.
    CKnConnector &connector() {
        if (!connector_) {
            settings_.read();
            connector_ = std::make_unique<CKnConnector>(settings_, kTestBuild);
        }
        return *connector_;
    }
    uint32_t lastStatus() {
        KnErrorRecord r;
        connector().error().fill(r);
        return r.status;
    }
    // The entries of a folder (names, sorted).
    static std::vector<std::string> entries(const std::string &dir);

    CKnSettings settings_;
    std::unique_ptr<CKnConnector> connector_;

    static void setSetting(const char *name, const std::string &value) { setKnSetting(name, value); }
    static void setSettingDword(const char *name, DWORD value) { setKnSettingDword(name, value); }
};

inline std::vector<std::string> ConnectorFixture::entries(const std::string &dir) {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}
