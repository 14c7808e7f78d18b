// The frame of the connector: the error record, the ERP error mapping, the
// settings and the framework count, and the two builds loaded by name as the
// host loads them (exports and version answers).
#include "cknerror.h"
#include "cknframework.h"
#include "cknsettings.h"
#include "connector_fixture.h"
#include "csharedlibrary.h"
#include "knapi.h"

#include <cstring>

namespace {

// Turns the error record's text slots into strings, with "<null>" for an empty slot, so that whole
// records compare as vectors.
std::vector<std::string> argsOf(const KnErrorRecord &r) {
    std::vector<std::string> out;
    for (const char *a : r.args)
        out.push_back(a ? a : "<null>");
    return out;
}

TEST(KnError, KeepsTheLastFailureWithItsArguments) {
    CKnError error;
    KnErrorRecord r;
    // A fresh error reports 200 and five empty slots.
    error.fill(r);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(argsOf(r), std::vector<std::string>(5, "<null>"));

    // set returns the status it stores and fills the slots in order from the first.
    EXPECT_EQ(error.set(501, "12", "syntax error"), 501u);
    error.fill(r);
    EXPECT_EQ(r.status, 501u);
    EXPECT_EQ(argsOf(r), (std::vector<std::string>{"12", "syntax error", "<null>", "<null>", "<null>"}));

    // A null text leaves its slot empty while a later slot is filled.
    EXPECT_EQ(error.set(532, nullptr, nullptr, "c"), 532u) << "a slot without text stays empty";
    error.fill(r);
    EXPECT_EQ(argsOf(r), (std::vector<std::string>{"<null>", "<null>", "c", "<null>", "<null>"}));

    EXPECT_EQ(error.set(203), 203u) << "a failure without texts clears the earlier texts";
    error.fill(r);
    EXPECT_EQ(r.status, 203u);
    EXPECT_EQ(argsOf(r), std::vector<std::string>(5, "<null>"));
}

TEST(KnError, ErpNumbersMapInto20000OrTo500) {
    struct {
        int erp;
        uint32_t status;
    } cases[] = {{0, 20000}, {110, 20110}, {1998, 21998}, {1999, 500}, {5000, 500}, {-1, 500}};
    for (auto c : cases) {
        CKnError error;
        EXPECT_EQ(error.setErp(c.erp), c.status) << c.erp;
        EXPECT_EQ(error.status(), c.status);
    }
}

TEST(KnSettings, FlagTexts) {
    struct {
        const char *text;
        bool fromOff, fromOn;
    } cases[] = {{"", false, true},    {"0", false, false},  {"1", true, true},
                 {"7", true, true},    {"-3", false, false}, {"12x", false, true},
                 {"abc", false, true}, {"+2", true, true},   {"000", false, false}};
    for (auto c : cases) {
        // Each text is parsed into a false and into a true starting value, which tells "left
        // unchanged" apart from "set".
        bool off = false, on = true;
        CKnSettings::parseFlag(c.text, off);
        CKnSettings::parseFlag(c.text, on);
        EXPECT_EQ(off, c.fromOff) << '"' << c.text << '"';
        EXPECT_EQ(on, c.fromOn) << '"' << c.text << '"';
    }
}

class KnSettingsRegistry : public ConnectorFixture {};

TEST_F(KnSettingsRegistry, ReadsTheNativeKeyAndAddsSeparators) {
    // Path Temp lacks a trailing slash and Path Log has one; Path Database Profiles is not set.
    setSetting("Path Temp", "/var/tmp/qk");
    setSetting("Path Log", "/logs/");
    setSettingDword("Enable Full Logging", 1);
    setSetting("Enable TSS Conversion", "0");
    CKnSettings s;
    s.read();
    // A missing separator is added, while an existing one is not doubled.
    EXPECT_STREQ(s.tempDir.c_str(), "/var/tmp/qk/");
    EXPECT_STREQ(s.logDir.c_str(), "/logs/");
    EXPECT_STREQ(s.profileDir.c_str(), "") << "an empty directory stays empty";
    // The number 1 is read through its text "1", which parseFlag takes as on.
    EXPECT_TRUE(s.fullLogging) << "a number value reads as its decimal text";
    EXPECT_FALSE(s.tssConversion);

    CKnFramework framework;
    CKnSettings counted;
    // Freeing at count 0 does not go below 0.
    framework.free();
    EXPECT_EQ(framework.count(), 0u) << "free at 0 stays at 0";
    // The first init reads the settings into counted.
    framework.init(counted);
    EXPECT_STREQ(counted.tempDir.c_str(), "/var/tmp/qk/");
    setSetting("Path Temp", "/elsewhere");
    // A second init only raises the count, so the changed Path Temp is not seen yet.
    framework.init(counted);
    EXPECT_EQ(framework.count(), 2u);
    EXPECT_STREQ(counted.tempDir.c_str(), "/var/tmp/qk/") << "read only when the count was 0";
    // kill takes the count back to 0, even from 2.
    framework.kill();
    EXPECT_EQ(framework.count(), 0u);
    framework.init(counted);
    EXPECT_STREQ(counted.tempDir.c_str(), "/elsewhere/") << "init after kill reads the settings again";
}

// The exact set of names each build must export: twenty KN entries and TestFcn.
const char *const kEntries[] = {"KNInitFramework",      "KNFreeFramework",    "KNKillFramework",
                                "KNGetError",           "KNGetUserProfile",   "KNLogonKelm",
                                "KNLogoffKelm",         "KNBeginQuery",       "KNEndQuery",
                                "KNFetchQuery",         "KNGetFieldValue",    "KNFreeFieldValue",
                                "KNGetMemoText",        "KNGetTableLinkInfo", "KNFreeTableLinkInfo",
                                "KNDateTimeLocalToUTC", "KNGetVersionCode",   "KNGetProductName",
                                "KNGetPortingSet",      "KNGetKelmVersion",   "TestFcn"};

class KnBuilds : public ConnectorFixture {};

TEST_F(KnBuilds, EachBuildExportsExactlyTheFamilyAndAnswersItsVersion) {
    struct {
        const char *code, *product, *portingSet;
        uint32_t generation;
    } builds[] = {{"42b7", "KelM 4c", "6.1c.05.02", 4}, {"c71a", "KelM ERP 5.0c", "7.1d", 5}};
    for (auto b : builds) {
        // Builds the platform's library file name from "qkdirectlink" and the build code, in the
        // test binaries folder.
        std::string file = qk::test::binDir() + "/" +
                           CSharedLibrary::makeName((std::string("qkdirectlink") + b.code).c_str()).c_str();
        std::set<std::string> names = qk::test::exportedNames(file);
        // The set must match exactly, so any extra export fails as well as a missing one.
        EXPECT_EQ(names, std::set<std::string>(std::begin(kEntries), std::end(kEntries))) << file;

        CSharedLibrary lib;
        lib.Load(file.c_str(), false);
        EXPECT_STREQ(reinterpret_cast<KNGetVersionCodeFn>(lib.GetFunction("KNGetVersionCode", true))(),
                     b.code);
        EXPECT_STREQ(reinterpret_cast<KNGetProductNameFn>(lib.GetFunction("KNGetProductName", true))(),
                     b.product);
        EXPECT_STREQ(reinterpret_cast<KNGetPortingSetFn>(lib.GetFunction("KNGetPortingSet", true))(),
                     b.portingSet);
        EXPECT_EQ(reinterpret_cast<KNGetKelmVersionFn>(lib.GetFunction("KNGetKelmVersion", true))(),
                  b.generation);
        EXPECT_EQ(reinterpret_cast<KNInitFrameworkFn>(lib.GetFunction("KNInitFramework", true))(), 200u);
        KnErrorRecord r;
        // The record is filled with 0xFF first, so that a status of 200 proves KNGetError wrote
        // it.
        memset(&r, 0xFF, sizeof r);
        reinterpret_cast<KNGetErrorFn>(lib.GetFunction("KNGetError", true))(&r);
        EXPECT_EQ(r.status, 200u);
        // A sentinel value, which must survive a refused date.
        uint32_t utc = 0xABCD;
        EXPECT_EQ(reinterpret_cast<KNDateTimeLocalToUTCFn>(lib.GetFunction("KNDateTimeLocalToUTC", true))(
                      2026, 13, 14, 10, 0, 0, &utc),
                  202u);
        EXPECT_EQ(utc, 0xABCDu) << "nothing written for month 13";
        // A wrong version code is refused before anything is made.
        KnLogonRecord logon = {};
        // The build's own code in upper case must be refused with 512, so the version comparison
        // is case sensitive; the rest of the record is zero.
        logon.ver = b.code[0] == '4' ? "42B7" : "C71A";
        EXPECT_EQ(reinterpret_cast<KNLogonKelmFn>(lib.GetFunction("KNLogonKelm", true))(&logon), 512u);
    }
}

} // namespace
