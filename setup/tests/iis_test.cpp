// IIS: the registry of IIS 2/3, and the metabase of IIS 4 and later through
// the admin base stand-in: busy paths, virtual directories, script maps,
// authentication flags and the web service extension list.
#include "setuptest.h"

#include "metabasestore.h"
#include "webserveriis.h"
#include "webserverstest.h"

namespace {

using setuptest::json;

// Exercises the IIS helpers: the registry keys that older servers use, and the metabase that newer
// ones use through a registered admin base object backed by a JSON store file. The fixture writes
// a store with a script map at the service level and an empty site root, opens an empty package
// and keeps one handle. Each test may rewrite the store with extra keys and busy counts, then
// calls the helpers. It then reloads the store, compares the dump of one key, checks the saves and
// that no handles stay open, and searches the log. version() writes the system version that the
// web service extension code checks.
class Iis : public setuptest::SetupFixture {
  protected:
    // Time is scaled to 0.0001 before any helper runs. The busy tests repeat their attempts to
    // open a key.
    void SetUp() override {
        setuptest::SetupFixture::SetUp();
        scaleTime(0.0001);
        // The admin base class is registered before the store is written and the package opened.
        // The last test deletes CLSID to show that lookups fail without it.
        webtest::registerMetabase();
        metabase(json::object());
        open(json::object());
        h_ = begin();
    }
    // The store: the site root, the web service level and what the test adds.
    void metabase(const json &extra) {
        // Every store starts with these two keys. Extra keys are appended after them, and busy
        // counts default to none.
        json keys = json::array({
            {{"path", "/LM/W3SVC"},
             {"records",
              {{{"id", 6014},
                {"attributes", 1},
                {"userType", 2},
                {"type", "multisz"},
                {"value", {".asp,asp.dll,1", ".qvr,/old/qvr.so,1"}}}}}},
            {{"path", "/LM/W3SVC/1/ROOT"}, {"records", json::array()}},
        });
        for (const json &k : extra.value("keys", json::array()))
            keys.push_back(k);
        // The store file lives under stateRoot()/iis, which is created first.
        qk::makeDirs(qk::stateRoot() + "/iis");
        write(mbstand::Store::file(),
              json{{"keys", keys}, {"busy", extra.value("busy", json::object())}}.dump());
    }
    static mbstand::Store store() {
        mbstand::Store s;
        EXPECT_TRUE(s.load());
        return s;
    }
    static std::string records(const std::string &path) {
        std::string dump = store().dump(), head = "[" + path + "]\n";
        size_t at = dump.find(head);
        if (at == std::string::npos)
            return "<none>";
        size_t end = dump.find("\n[", at + head.size());
        return dump.substr(at + head.size(),
                           end == std::string::npos ? std::string::npos : end + 1 - at - head.size());
    }
    // Writes the major, minor and build values that the extension code reads. The build string is
    // stored with its terminator.
    void version(DWORD major, DWORD minor, const char *build) {
        HKEY k = nullptr;
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &k, nullptr);
        RegSetValueExA(k, "CurrentMajorVersionNumber", 0, REG_DWORD, reinterpret_cast<BYTE *>(&major), 4);
        RegSetValueExA(k, "CurrentMinorVersionNumber", 0, REG_DWORD, reinterpret_cast<BYTE *>(&minor), 4);
        RegSetValueExA(k, "CurrentBuildNumber", 0, REG_SZ, reinterpret_cast<const BYTE *>(build),
                       static_cast<DWORD>(std::strlen(build) + 1));
        RegCloseKey(k);
    }
    // Returns "" when the key cannot be opened or the value cannot be read. The size passed to the
    // read leaves one byte of value spare.
    static std::string GetRegStringValueTest(const char *key, const char *name, char (&value)[260]) {
        value[0] = '\0';
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS)
            return "";
        DWORD size = sizeof value - 1, type = 0;
        if (RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE *>(value), &size) !=
            ERROR_SUCCESS)
            value[0] = '\0';
        RegCloseKey(k);
        return value;
    }
    // True when any logged info line equals line exactly.
    bool logged(const std::string &line) const {
        std::vector<std::string> lines = info();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    MSIHANDLE h_ = 0;
};

TEST_F(Iis, BusyRootIsWaitedForTenTimes) {
    // A busy count of 3 on the root is waited out and the directory is added. A count of 10 makes
    // the open fail and drops the count to 0, one per attempt.
    metabase(json{{"busy", {{"/lm/w3svc/1/root", 3}}}});
    EXPECT_EQ(IIS4AddVirtualDir(h_, "/quorvel", "/opt/q/web/", 513), 1);
    EXPECT_NE(records("/LM/W3SVC/1/ROOT/quorvel"), "<none>");
    metabase(json{{"busy", {{"/lm/w3svc/1/root", 10}}}});
    EXPECT_EQ(IIS4AddVirtualDir(h_, "/quorvel", "/opt/q/web/", 513), 0);
    EXPECT_TRUE(logged("IIS4AddVirtualDir: Couldn't open /LM/W3svc/1/ROOT"));
    EXPECT_EQ(store().busy["/lm/w3svc/1/root"], 0);
    // A save that stays busy fails the commit.
    metabase(json{{"busy", {{"(save)", 10}}}});
    EXPECT_EQ(IIS4AddVirtualDir(h_, "/quorvel", "/opt/q/web/", 513), 0);
    EXPECT_TRUE(logged("IIS4AddVirtualDir: CMSAdminBase.CommitKeyChanges failed"));
    // Even after a failed commit, no metabase handle is left open.
    EXPECT_TRUE(store().handles.empty());
}

// The existing key has 6000 set to 4 and 3001 set to /old. Afterwards, 3001 takes the new path
// without its trailing slash, 6000 keeps 4, and 513 and the other records are added.
TEST_F(Iis, VirtualDirectoriesKeepWhatWasSetByHand) {
    metabase(json{
        {"keys",
         {{{"path", "/LM/W3SVC/1/ROOT/Quorvel"},
           {"records",
            {{{"id", 6000}, {"attributes", 1}, {"userType", 2}, {"type", "dword"}, {"value", 4}},
             {{"id", 3001}, {"attributes", 1}, {"userType", 2}, {"type", "string"}, {"value", "/old"}}}}}}}});
    ASSERT_EQ(IIS4AddVirtualDir(h_, "/Quorvel", "/opt/q/web/", 513), 1);
    // A name without a leading slash also works, and the new webinfo key gets 6000 set to 1.
    ASSERT_EQ(IIS4AddVirtualDir(h_, "webinfo", "/opt/q/webinfo", 1), 1);
    EXPECT_EQ(records("/LM/W3SVC/1/ROOT/Quorvel"), "1002 inherit server string \"IIsWebVirtualDir\"\n"
                                                   "3001 inherit file string \"/opt/q/web\"\n"
                                                   "6000 inherit file dword 4\n"
                                                   "6005 inherit file dword 1073741854\n"
                                                   "6016 inherit file dword 513\n"
                                                   "6022 inherit file dword 0\n");
    EXPECT_NE(records("/LM/W3SVC/1/ROOT/webinfo").find("6000 inherit file dword 1\n"), std::string::npos);
    EXPECT_TRUE(logged("IIS4AddVirtualDir: Mapping /Quorvel to /opt/q/web/ with attributes 513"));
    // Reads back the 4 kept on the existing key.
    EXPECT_EQ(GetQuorvelVDAuthFlags(h_), 4);
    EXPECT_TRUE(QuorvelVDExist(h_));
    ASSERT_EQ(IIS4RemoveVirtualDir(h_, "/webinfo"), 1);
    EXPECT_EQ(records("/LM/W3SVC/1/ROOT/webinfo"), "<none>");
    // Removing a directory that is already gone returns 0. An empty name is refused and logged.
    EXPECT_EQ(IIS4RemoveVirtualDir(h_, "/webinfo"), 0);
    EXPECT_EQ(IIS4AddVirtualDir(h_, "", "/x", 1), 0);
    EXPECT_TRUE(logged("IIS4AddVirtualDir: No szOrigVirtualDir given"));
    // At least three saves are expected, for the two adds and the remove.
    EXPECT_GE(store().saves, 3);
    EXPECT_TRUE(store().handles.empty());
}

// The root's map holds both .qvr and .QVR. Only the exact-case entry is replaced and later
// removed, and .QVR stays. The service-level .qvr entry changes the same way, and the trailing
// slash is cut from the new path.
TEST_F(Iis, ScriptMapsAtBothLevelsKeepOtherCases) {
    metabase(json{{"keys",
                   {{{"path", "/LM/W3SVC/1/ROOT"},
                     {"records",
                      {{{"id", 6014},
                        {"attributes", 1},
                        {"userType", 2},
                        {"type", "multisz"},
                        {"value", {".qvr,/old/qvr.so,1", ".QVR,/other.so,1", ".asp,asp.dll,1"}}}}}}}}});
    // The extension is given without its dot. The entry becomes ".qvr," plus the path plus ",1".
    ASSERT_EQ(IIS4AddScriptMap(h_, "qvr", "/opt/q/qvr.so/"), 1);
    EXPECT_EQ(records("/LM/W3SVC/1/ROOT"),
              "6014 inherit file multisz \".qvr,/opt/q/qvr.so,1\" \".QVR,/other.so,1\" \".asp,asp.dll,1\"\n");
    EXPECT_EQ(records("/LM/W3SVC"),
              "6014 inherit file multisz \".qvr,/opt/q/qvr.so,1\" \".asp,asp.dll,1\"\n");
    ASSERT_EQ(IIS4RemoveScriptMap(h_, ".qvr"), 1);
    EXPECT_EQ(records("/LM/W3SVC/1/ROOT"),
              "6014 inherit file multisz \".QVR,/other.so,1\" \".asp,asp.dll,1\"\n");
    EXPECT_EQ(records("/LM/W3SVC"), "6014 inherit file multisz \".asp,asp.dll,1\"\n");
    // Neither an empty entry nor one whose extension only starts with .qvr matches.
    EXPECT_FALSE(setup::IsScriptMapEntryFor("", ".qvr"));
    EXPECT_FALSE(setup::IsScriptMapEntryFor(".qvrx,a,1", ".qvr"));
}

TEST_F(Iis, WebServiceExtensionNeedsTheRightSystem) {
    // The list holds a disabled WebIsapi entry, ASP, and a lower-case webisapi entry. The cases
    // show that 5.1 and 5.2 build 2600 are refused, while 5.2 build 2601 and 6.0 are configured.
    metabase(json{
        {"keys",
         {{{"path", "/LM/W3SVC"},
           {"records",
            {{{"id", 2168},
              {"attributes", 0},
              {"userType", 1},
              {"type", "multisz"},
              {"value",
               {"0,/a/WebIsapi.dll,1,,Old", "1,/b/asp.dll,0,,ASP", "1,/c/webisapi.dll,1,,Older"}}}}}}}}});
    struct Case {
        DWORD major, minor;
        const char *build;
        bool runs;
    } cases[] = {{5, 1, "2600", false}, {5, 2, "2600", false}, {5, 2, "2601", true}, {6, 0, "6000", true}};
    // Each run checks either that the list is unchanged and the refusal logged, or that both
    // webisapi entries, in either case, were replaced by one enabled entry for the new path at the
    // front, with ASP kept.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.build);
        version(c.major, c.minor, c.build);
        std::string before = records("/LM/W3SVC");
        ConfigureWebSvcExtension(h_, "/opt/q/webisapi.dll", true);
        if (!c.runs) {
            EXPECT_EQ(records("/LM/W3SVC"), before);
            EXPECT_EQ(info().back(), "[ConfigureWebSvcExtension]: Invalid OS " + std::to_string(c.major) +
                                         ":" + std::to_string(c.minor) + " [" + c.build + "]");
            continue;
        }
        EXPECT_EQ(records("/LM/W3SVC")
                      .substr(0, 100)
                      .find("2168 none server multisz \"1,/opt/q/webisapi.dll,1,,Quorvel "
                            "WDX\" \"1,/b/asp.dll,0,,ASP\"\n"),
                  0u);
    }
    // Removing takes the new entry out and leaves only ASP.
    ConfigureWebSvcExtension(h_, "/opt/q/webisapi.dll", false);
    EXPECT_EQ(records("/LM/W3SVC").find("2168 none server multisz \"1,/b/asp.dll,0,,ASP\"\n"), 0u);
    EXPECT_TRUE(logged("[IIS4RemoveWebSvcExtension] is done"));
}

TEST_F(Iis, RegistryOfOlderServers) {
    const char *roots = "SYSTEM\\CurrentControlSet\\Services\\w3svc\\parameters\\Virtual Roots";
    const char *maps = "SYSTEM\\CurrentControlSet\\Services\\w3svc\\parameters\\Script Map";
    // Without the Virtual Roots key, the add fails and logs the key. Once both keys exist,
    // trailing separators are cut, and the root value is named "/quorvel," with the data
    // "path,,513".
    EXPECT_EQ(IIS2AddVirtualDir(h_, "/quorvel", "/opt/q/web/", 1), 0);
    EXPECT_TRUE(logged(std::string("IIS2AddVirtualDir: Couldn't open registry key \"") + roots + "\""));
    setString(HKEY_LOCAL_MACHINE, roots, "x", "");
    setString(HKEY_LOCAL_MACHINE, maps, "x", "");
    ASSERT_EQ(IIS2AddVirtualDir(h_, "/quorvel", "/opt/q/web/", 513), 1);
    ASSERT_EQ(IIS2AddScriptMap(h_, "qvr", "/opt/q/qvr.so\\"), 1);
    char value[260];
    EXPECT_EQ(GetRegStringValueTest(roots, "/quorvel,", value), "/opt/q/web,,513");
    EXPECT_EQ(GetRegStringValueTest(maps, ".qvr", value), "/opt/q/qvr.so");
    ASSERT_EQ(IIS2RemoveVirtualDir(h_, "/quorvel"), 1);
    ASSERT_EQ(IIS2RemoveScriptMap(h_, "qvr"), 1);
    EXPECT_EQ(GetRegStringValueTest(maps, ".qvr", value), "");
    // With IIS 4 the older operations change nothing.
    setString(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\W3SVC\\Enum", "x", "");
    // An Enum key together with MajorVersion 4 under Parameters makes IIS2AddScriptMap report IIS4
    // and return 1 without writing the map.
    DWORD four = 4;
    HKEY k = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\W3SVC\\Parameters", 0, nullptr,
                    0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    RegSetValueExA(k, "MajorVersion", 0, REG_DWORD, reinterpret_cast<BYTE *>(&four), 4);
    RegCloseKey(k);
    EXPECT_EQ(IIS2AddScriptMap(h_, "qvr", "/x"), 1);
    EXPECT_TRUE(logged("IIS2AddScriptDir: IIS4 is installed, returning"));
    EXPECT_EQ(GetRegStringValueTest(maps, ".qvr", value), "");
}

TEST_F(Iis, AuthenticationFlagsOfTheProductDirectory) {
    // The root holds 6000 = 5. Setting the flags fails while the directory does not exist. A new
    // directory reads 5 through inheritance until SetQuorvelVDAuthFlags sets 4.
    metabase(
        json{{"keys",
              {{{"path", "/LM/W3SVC/1/ROOT"},
                {"records",
                 {{{"id", 6000}, {"attributes", 1}, {"userType", 2}, {"type", "dword"}, {"value", 5}}}}}}}});
    EXPECT_FALSE(QuorvelVDExist(h_));
    EXPECT_EQ(GetROOTAuthFlags(h_), 5);
    EXPECT_FALSE(SetQuorvelVDAuthFlags(h_));
    EXPECT_EQ(IIS4AddVirtualDir(h_, "/Quorvel", "/opt/q", 1), 1);
    EXPECT_EQ(GetQuorvelVDAuthFlags(h_), 5);
    EXPECT_TRUE(SetQuorvelVDAuthFlags(h_));
    EXPECT_EQ(GetQuorvelVDAuthFlags(h_), 4);
    EXPECT_TRUE(store().handles.empty());
    // Without the admin base object, or with COM failing.
    setenv("QK_COM_INIT_FAIL", "1", 1);
    EXPECT_EQ(GetQuorvelVDAuthFlags(h_), -1);
    unsetenv("QK_COM_INIT_FAIL");
    EXPECT_TRUE(logged("GetQuorvelVDAuthFlags: Couldn't call CAutoCoInitialize.Initialize()"));
    // Deleting CLSID removes the registered admin base class, so opening the site key fails and -1
    // comes back.
    RegDeleteTreeA(HKEY_CLASSES_ROOT, "CLSID");
    EXPECT_EQ(GetROOTAuthFlags(h_), -1);
    EXPECT_TRUE(logged("GetROOTAuthFlags: Couldn't open /LM/W3svc/1"));
}

} // namespace
