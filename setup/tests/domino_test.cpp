// Domino: the Lotus folders in the layer's Path, the configuration library
// bound by path and the Domino step of the web actions.
#include "setuptest.h"

#include "domino.h"

#include "qkwin/environment.h"
#include "qkwin/posixfile.h"
#include "qkwin/profile.h"

namespace {

using setuptest::json;

// DominoConfig is one shared instance, so TearDown releases it before clearing Path; later tests
// then start with no loaded library and no added folders.
class Domino : public setuptest::SetupFixture {
  protected:
    void TearDown() override {
        DominoConfig::instance().release();
        SetEnvironmentVariableA("Path", nullptr);
        setuptest::SetupFixture::TearDown();
    }
    // The 4096-byte buffer stays empty when Path is longer, so the long case below reads with its
    // own 8192-byte buffer.
    static std::string env() {
        char value[4096] = "";
        GetEnvironmentVariableA("Path", value, sizeof value);
        return value;
    }
};

TEST_F(Domino, PathEntries) {
    // SetPathEntry puts the entry first, drops copies with or without a trailing backslash and
    // ends a rewritten value with a semicolon: A;C:\Lotus\Notes\;B becomes C:\Lotus\Notes;A;B; and
    // returns false, since the entry was there. A case-different copy already first leaves Path as
    // it was. It returns true in the cases where the entry was absent and added; removal drops
    // every copy and returns false.
    struct Case {
        const char *before;
        bool add;
        const char *after;
        bool result;
    } cases[] = {
        {"A;C:\\Lotus\\Notes\\;B", true, "C:\\Lotus\\Notes;A;B;", false},
        {"c:\\lotus\\notes;A", true, "c:\\lotus\\notes;A", false},
        {"A;B", true, "C:\\Lotus\\Notes;A;B;", true},
        {"", true, "C:\\Lotus\\Notes;", true},
        {"C:\\Lotus\\Notes;A;C:\\Lotus\\Notes\\;B", false, "A;B;", false},
        {"A;B", false, "A;B", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before);
        SetEnvironmentVariableA("Path", c.before);
        EXPECT_EQ(SetPathEntry("Path", "C:\\Lotus\\Notes", c.add), c.result);
        EXPECT_EQ(env(), c.after);
    }
    // The whole variable is read, however long.
    std::string longPath(5000, 'x');
    // The 5000 characters are more than env() can hold, so the result is read with a larger
    // buffer.
    SetEnvironmentVariableA("Path", (longPath + ";A").c_str());
    EXPECT_TRUE(SetPathEntry("Path", "/opt/lotus", true));
    char value[8192];
    GetEnvironmentVariableA("Path", value, sizeof value);
    EXPECT_EQ(std::string(value), "/opt/lotus;" + longPath + ";A;");
}

TEST_F(Domino, FoldersAreAddedOnceAndTakenOutAtRelease) {
    // The Notes and Domino Path values differ only by a trailing slash, yet the folder appears in
    // Path once.
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Lotus\\Notes", "Path", "/opt/lotus/notes/");
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Lotus\\Notes", "DataPath", "/opt/lotus/notes/data");
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Lotus\\Domino", "Path", "/opt/lotus/notes");
    SetEnvironmentVariableA("Path", "/bin");
    DominoConfig &config = DominoConfig::instance();
    config.addPathEntries();
    EXPECT_TRUE(config.notesAdded);
    EXPECT_FALSE(config.dominoAdded); // no DataPath
    // The data folder comes first, ahead of the Notes folder, and the original entry now ends with
    // a semicolon.
    EXPECT_EQ(env(), "/opt/lotus/notes/data;/opt/lotus/notes;/bin;");
    // Release takes out both added folders, leaving only the original entry.
    config.release();
    EXPECT_EQ(env(), "/bin;");
}

TEST_F(Domino, LibraryLoadsWithAllFiveEntries) {
    open(json::object());
    MSIHANDLE h = begin();
    std::string missing = path("none/notescfg.so");
    // A library that doesn't exist gives 1114 and a log line that starts with its path; the run
    // entries then return 6.
    EXPECT_EQ(LoadNotesCfg(h, missing.c_str()), 1114u);
    EXPECT_EQ(info().back().find("Failed to load " + missing + ". Returned: "), 0u);
    EXPECT_EQ(RunUnConfigNotes(), 6);
    // A missing entry gives 1; the library stays loaded with what it has.
    EXPECT_EQ(LoadNotesCfg(h, (qk::test::binDir() + "/notescfg_partial.so").c_str()), 1u);
    EXPECT_EQ(RunConfigNotes(), 0);
    // restartDominoWebServer is the entry the partial library lacks, so its pointer stays null.
    EXPECT_EQ(DominoConfig::instance().restartDominoWebServer, nullptr);
    // Release is needed first, since a load while a library is held returns 0 without loading
    // anything.
    DominoConfig::instance().release();
    EXPECT_EQ(LoadNotesCfg(h, (qk::test::binDir() + "/notescfg.so").c_str()), 0u);
    EXPECT_EQ(LoadNotesCfg(h, "anything"), 0u); // already loaded
    // RunConfigNotes returns the value written to result-ConfigNotes in the notescfg state folder,
    // here 7.
    write(qk::stateDir("notescfg") + "/result-ConfigNotes", "7");
    EXPECT_EQ(RunConfigNotes(), 7);
}

TEST_F(Domino, RemovalStepRunsOnlyWhenTheDataSourceGoes) {
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Lotus\\Domino", "Path", "/opt/lotus");
    open(json::object());
    MSIHANDLE h = begin();
    std::string data = path("tmp/web.ini");
    ASSERT_TRUE(qk::createEmptyPrivateFile(data));
    // ConfigNotes finds the library through this FileKey entry of the action data file.
    WritePrivateProfileStringA("FileKey", "notescfg.dll.AFADA2A6_B48A_4625_A567_2A9203942EEE",
                               (qk::test::binDir() + "/notescfg.so").c_str(), data.c_str());
    const char *component = "webdsapi.dll.758DAC8F_B80E_43A5_828F_F3F9F30D05D4";
    CActionDataFile file(h);
    file.attach(data.c_str());
    // UnConfigNotes runs only when the component is installed (3) and its action is absent (2);
    // states 3/3 and 2/2 log no call.
    struct Case {
        const char *installed, *action;
        const char *calls;
    } cases[] = {{"3", "3", ""}, {"2", "2", ""}, {"3", "2", "UnConfigNotes\n"}};
    for (const Case &c : cases) {
        WritePrivateProfileStringA("Component_State", component, c.installed, data.c_str());
        WritePrivateProfileStringA("Component_Action", component, c.action, data.c_str());
        EXPECT_EQ(ConfigNotes(h, file, 0), 0u);
        EXPECT_EQ(read(qk::stateDir("notescfg") + "/calls.log"), c.calls);
    }
    // The last case left state 3 and action 2, so removal runs again and its result 5 is returned
    // and logged.
    write(qk::stateDir("notescfg") + "/result-UnConfigNotes", "5");
    EXPECT_EQ(ConfigNotes(h, file, 0), 5u);
    EXPECT_EQ(info().back(), "ConfigNotes: Couldn't configure LotusNotes, try running cfgdomino.exe");
    // Mode 1 calls the library's install entry.
    EXPECT_EQ(ConfigNotes(h, file, 1), 0u);
    // The virtual path becomes a value name under the mapping key, with the folder as its data.
    AddDominoMapping("/quorvel", "/opt/q/web");
    char value[260] = "";
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Pellmar Software\\Domino Web Server Mapping", 0,
                            KEY_READ, &k),
              ERROR_SUCCESS);
    DWORD size = sizeof value, type = 0;
    RegQueryValueExA(k, "/quorvel", nullptr, &type, reinterpret_cast<BYTE *>(value), &size);
    RegCloseKey(k);
    EXPECT_STREQ(value, "/opt/q/web");
}

} // namespace
