// Settings, the log, status texts and the driver's counted initialisation
// with the bridge binding, through the fake bridge.
// The bridge's headers declare a TestFcn of their own.
#define SQLDRIVER_RECORDS_ONLY
#include "ckpbridgewrapper.h"
#include "driverfixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <unistd.h>

using drvtest::DriverFixture;
using drvtest::FakeBridge;

namespace {

class SettingsTest : public DriverFixture {};

// A value is taken only when its whole text is a number in range; otherwise a fallback is kept:
// "abc" leaves String Byte Enumerate at 100 and "12x" gives String Byte Default 0.
TEST_F(SettingsTest, ValuesAreTakenOnlyWhenTheWholeTextIsANumberInRange) {
    struct Case {
        const char *name, *value;
        // A member pointer lets one loop check a different field for each case.
        uint32_t CKPSettings::*number;
        uint32_t expected;
    };
    const Case numbers[] = {
        {"String Byte Enumerate", "abc", &CKPSettings::stringByteEnumerate, 100},
        {"String Byte Enumerate", "250", &CKPSettings::stringByteEnumerate, 250},
        {"String Byte Default", "12x", &CKPSettings::stringByteDefault, 0},
        {"String Byte Maximum", "4000", &CKPSettings::stringByteMaximum, 4000},
    };
    for (const Case &c : numbers) {
        setSetting(c.name, c.value);
        getSettings().read();
        EXPECT_EQ(getSettings().*c.number, c.expected) << c.name << "=" << c.value;
    }
    // Out-of-range or partly numeric trim modes give 0, while 3 and 1 are taken as they are.
    for (auto [text, mode] : {std::pair{"4", 0}, {"-1", 0}, {"2x", 0}, {"3", 3}, {"1", 1}}) {
        setSetting("String Trim Mode", text);
        getSettings().read();
        EXPECT_EQ(getSettings().stringTrimMode, mode) << text;
    }
    // A whole number above 0 turns sorting on; 0, a negative number or a word leaves it off.
    for (auto [text, on] : {std::pair{"0", false}, {"-3", false}, {"7", true}, {"yes", false}}) {
        setSetting("Client-side Sorting", text);
        getSettings().read();
        EXPECT_EQ(getSettings().clientSideSorting, on) << text;
    }
}

// A separator is appended only when the folder lacks one, and an existing backslash counts as one.
// An empty path stays empty.
TEST_F(SettingsTest, FoldersGetOneTrailingSeparator) {
    setSetting("Path Log", "/var/log/qk");
    setSetting("Path Temp", "/tmp/qk/");
    setSetting("Path Database Profiles", "C:\\profiles\\");
    setSetting("Path Load", "");
    getSettings().read();
    EXPECT_STREQ(getSettings().pathLog.c_str(), "/var/log/qk/");
    EXPECT_STREQ(getSettings().pathTemp.c_str(), "/tmp/qk/");
    EXPECT_STREQ(getSettings().pathDatabaseProfiles.c_str(), "C:\\profiles\\");
    EXPECT_STREQ(getSettings().pathLoad.c_str(), "");
}

// A plain name gets ".dbp" appended unless it already ends in it, and is placed in the profiles
// folder; an empty name, ".", ".." or one containing either separator is refused.
TEST_F(SettingsTest, ProfilePathsTakePlainNamesOnly) {
    getSettings().read();
    SAnsiString out;
    EXPECT_TRUE(makeProfilePath("main", out));
    EXPECT_EQ(std::string(out.c_str()), path("profiles") + "/main.dbp");
    EXPECT_TRUE(makeProfilePath("main.dbp", out));
    EXPECT_EQ(std::string(out.c_str()), path("profiles") + "/main.dbp");
    for (const char *bad : {"", "../etc/x", "a/b", "a\\b", "..", "."})
        EXPECT_FALSE(makeProfilePath(bad, out)) << bad;
}

class LifecycleTest : public DriverFixture {};

// The first initialisation binds the bridge and starts the framework. The second only counts and
// does not reread the settings, so sorting stays off. After the use count falls to 0 the bridge
// stays bound, and the next initialisation rereads the settings and starts the framework again.
TEST_F(LifecycleTest, InitTermInitBindsOnceAndInitialisesTheFrameworkTwice) {
    FakeBridge fake;
    ASSERT_TRUE(fake.loaded());
    fake.configure(drvtest::defaultScenario());
    char text[SQL_ERROR_TEXT_SIZE] = {};
    EXPECT_EQ(initDriver(text), SQL_OK);
    EXPECT_TRUE(getBridge().isLoaded());
    EXPECT_EQ(getBridge().getLibraryPath(), (drvtest::fakeFolder() + "/qkdirectproxy.so").c_str());
    // A second initialisation only counts, even when the registry changed.
    setSetting("Client-side Sorting", "1");
    EXPECT_EQ(initDriver(text), SQL_OK);
    EXPECT_FALSE(getSettings().clientSideSorting);
    EXPECT_EQ(driverUseCount(), 2);
    termDriver();
    termDriver();
    termDriver(); // without a matching initialisation: nothing
    EXPECT_EQ(driverUseCount(), 0);
    EXPECT_TRUE(getBridge().isLoaded()); // stays bound
    EXPECT_EQ(initDriver(text), SQL_OK);
    EXPECT_TRUE(getSettings().clientSideSorting);
    EXPECT_EQ(fake.calls(),
              (std::vector<std::string>{"KBInitFramework", "KBFreeFramework", "KBInitFramework"}));
    // The version table was loaded once, not twice.
    EXPECT_EQ(getVersions().getCount(), 2);
}

// A library lacking the kill entry is refused as a whole: no bridge entry is called, the count
// stays 0 and the status text is filled in.
TEST_F(LifecycleTest, ABridgeWithoutKillFrameworkIsNotBound) {
    setSetting("Path Load", drvtest::fakeFolder("fakebridge_nokill"));
    FakeBridge fake("fakebridge_nokill");
    ASSERT_TRUE(fake.loaded());
    char text[SQL_ERROR_TEXT_SIZE];
    // Filling the area with 'x' shows that the text written was terminated, and not just left over
    // from the fill.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(initDriver(text), SQL_ERROR);
    EXPECT_FALSE(getBridge().isLoaded());
    EXPECT_STREQ(text, "The direct-access bridge library could not be loaded.");
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_EQ(driverUseCount(), 0);
    EXPECT_EQ(getBridge().KBLogoffKelm(nullptr), DS_NOT_POSSIBLE); // unbound: 202
    // The binding's failure is logged before the status text.
    std::string log = logText();
    EXPECT_LT(log.find("fakebridge_nokill/qkdirectproxy.so"), log.find("The direct-access bridge library"))
        << log;
}

// With no status file in the load folder, initialisation fails before the bridge is touched and no
// resource manager is made, so the text is left empty.
TEST_F(LifecycleTest, NoStatusFileGives210WithAnEmptyTextAndNoBridgeCall) {
    std::string folder = path("bare");
    mkdir(folder.c_str(), 0700);
    setSetting("Path Load", folder);
    char text[SQL_ERROR_TEXT_SIZE];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(initDriver(text), SQL_ERROR);
    EXPECT_STREQ(text, "");
    EXPECT_FALSE(getBridge().isLoaded());
    EXPECT_EQ(getResMgr().getInstance(), nullptr);
    EXPECT_EQ(initDriver(nullptr), SQL_FAILED); // without a text area
}

// The logon's failure leaves an error record holding "7" and "syntax error". mapStatus with that
// bridge puts them in place of %1 and %2; without a bridge the places stay empty.
TEST_F(LifecycleTest, StatusesMapToEngineCodesWithTheBridgesArguments) {
    FakeBridge fake;
    fake.configure({{"fail", {{"KBLogonKelm", {{"status", 501}, {"args", {"7", "syntax error"}}}}}}});
    char text[SQL_ERROR_TEXT_SIZE] = {};
    ASSERT_EQ(initDriver(text), SQL_OK);
    KbHandle bridge = nullptr;
    ASSERT_EQ(getBridge().KBCreateBridgeObject(&bridge), DS_OK);
    KnLogonRecord logon{};
    ASSERT_EQ(getBridge().KBLogonKelm(bridge, &logon), 501u);

    struct Case {
        uint32_t status;
        bool withBridge;
        SQLResult result;
        const char *text; // null: untouched
    };
    const Case cases[] = {
        {200, false, SQL_OK, nullptr},
        {201, false, SQL_FAILED, nullptr},
        {202, true, SQL_FAILED, nullptr},
        {203, false, SQL_NO_MEMORY, nullptr},
        {501, true, SQL_ERROR, "ERP query error in line 7: syntax error"},
        {501, false, SQL_ERROR, "ERP query error in line : "},
        {3007, false, SQL_ERROR, "You may not read the table  in company ."},
        {20000 + 111, false, SQL_ERROR, "ERP error 111: No record found."},
        {4242, false, SQL_ERROR, ""},
    };
    for (const Case &c : cases) {
        // The 'x' fill lets a case check that mapStatus left the text alone.
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(mapStatus(c.status, c.withBridge ? bridge : nullptr, text), c.result) << c.status;
        if (c.text)
            EXPECT_STREQ(text, c.text) << c.status;
        else
            EXPECT_EQ(text[0], 'x') << c.status;
        // Without a text area, mapStatus tells apart only success, lack of memory and any other
        // failure.
        EXPECT_EQ(mapStatus(c.status, nullptr), c.status == 200   ? SQL_OK
                                                : c.status == 203 ? SQL_NO_MEMORY
                                                                  : SQL_FAILED);
    }
    // Arguments fill %1 to %5; the text is cut to 254 bytes.
    EXPECT_EQ(formatStatusText(DS_TABLE_PERMISSION, text, "tccom010", "200"), SQL_ERROR);
    EXPECT_STREQ(text, "You may not read the table tccom010 in company 200.");
    std::string longArg(400, 'a');
    std::memset(text, 'x', sizeof text);
    // A 400-byte argument would overflow the area; the text is cut so that it still ends in a
    // terminator.
    formatStatusText(DS_FIELD, text, longArg.c_str());
    EXPECT_EQ(std::strlen(text), SQL_ERROR_TEXT_SIZE - 1);
    // With no text area to fill, the status text cannot be written, and the answer is SQL_FAILED.
    EXPECT_EQ(formatStatusText(DS_FIELD, nullptr, "x"), SQL_FAILED);
    getBridge().KBDestroyBridgeObject(&bridge);
}

// The log is named by the process id in the log folder and starts with its header and the two
// initialisation lines. An entry is cut to 1023 bytes, and each line ends in a carriage return and
// line feed.
TEST_F(LifecycleTest, TheLogHasItsHeaderCutsLongEntriesAndIsNamedByTheProcess) {
    FakeBridge fake;
    fake.configure(drvtest::defaultScenario());
    ASSERT_EQ(initDriver(nullptr), SQL_OK);
    std::string name = getLog().getFileName().c_str();
    EXPECT_EQ(name, path("log") + "/qkdirectdriver" + std::to_string(getpid()) + ".log");
    std::string entry(2000, 'e');
    EXPECT_EQ(getLog().write("%s", entry.c_str()), DS_OK);
    // A bridge text goes through "%s": its percent signs stay.
    getLog().write("%s", "100% done %s %n");
    std::string text = logText();
    EXPECT_EQ(text, "[Quorvel KelM Native Driver (qkdirectdriver) Error Log]\r\n"
                    "Initializing qkdirectdriver...\r\n"
                    "Initialized qkdirectdriver.\r\n" +
                        std::string(1023, 'e') + "\r\n100% done %s %n\r\n");
}

} // namespace
