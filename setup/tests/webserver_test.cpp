// The web-server actions' pieces: which rows are added or removed, the time
// stamps of localized pages and the single sign-on settings.
#include "setuptest.h"

#include "actions.h"
#include "metabasestore.h"
#include "webserver.h"
#include "webserverstest.h"

#include "qkwin/file.h"
#include "qkwin/fileinfo.h"
#include "qkwin/filesys.h"
#include "qkwin/handle.h"
#include "qkwin/posixfile.h"
#include "qkwin/profile.h"

#include <sys/stat.h>

namespace {

using setuptest::json;

// Fixture with registry and file-time helpers for the web-server action tests.
class WebServer : public setuptest::SetupFixture {
  protected:
    static bool RegKeyExistsForTest(const char *key) {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS)
            return false;
        RegCloseKey(k);
        return true;
    }
    // Reads the file's last write time and joins the two FILETIME halves into one 64-bit count of
    // 100-nanosecond units.
    static uint64_t writeTime(const std::string &file) {
        HANDLE h = CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        FILETIME t{};
        GetFileTime(h, nullptr, nullptr, &t);
        CloseHandle(h);
        return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    }
    // Splits a 64-bit count into the FILETIME low and high parts and sets it as the file's last
    // write time.
    static void setWriteTime(const std::string &file, uint64_t value) {
        HANDLE h =
            CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        FILETIME t{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
        SetFileTime(h, nullptr, nullptr, &t);
        CloseHandle(h);
    }
};

// Checks IsRowToAdd and IsRowToRemove on row T-0 of an INI action-data file. Each case rewrites
// the row with a ComponentAction marker string, a component name, and that component's installed
// and action states.
TEST_F(WebServer, RowMarkersAndComponentStates) {
    std::string data = path("tmp/web.ini");
    ASSERT_TRUE(qk::createEmptyPrivateFile(data));
    // '+' adds only when state 2 goes to 3, and '-' removes only when 3 goes to 2. '!' removes
    // from state 3 whether the action is 3 or 2, and '!+' both adds and removes from 2 to 3.
    struct Case {
        const char *marks;
        int installed, action;
        bool add, remove;
    } cases[] = {
        {"+", 2, 3, true, false},  {"!+", 2, 3, true, true},  {"!", 3, 3, false, true},
        {"-", 3, 3, false, false}, {"-", 3, 2, false, true},  {"!", 3, 2, false, true},
        {"+", 3, 2, false, false}, {"-", 2, 2, false, false}, {"+-", 0, 0, false, false},
    };
    open(json::object());
    CActionDataFile file(begin());
    file.attach(data.c_str());
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.marks) + " " + std::to_string(c.installed) + " " +
                     std::to_string(c.action));
        // A new component name for each case keeps states written by earlier cases from applying
        // to this one.
        std::string component = "C" + std::to_string(n++);
        WritePrivateProfileStringA("T-0", "ComponentAction", c.marks, data.c_str());
        WritePrivateProfileStringA("T-0", "Component_", component.c_str(), data.c_str());
        // installed 0 writes no state; such a row, even one marked "+-", is expected to be neither
        // added nor removed.
        if (c.installed) {
            WritePrivateProfileStringA("Component_State", component.c_str(),
                                       std::to_string(c.installed).c_str(), data.c_str());
            WritePrivateProfileStringA("Component_Action", component.c_str(),
                                       std::to_string(c.action).c_str(), data.c_str());
        }
        CActionDataRow row;
        // Reads row 0 of table T, which is the section T-0.
        file.rowCursor("T", 0, row);
        EXPECT_EQ(setup::IsRowToAdd(row), c.add);
        EXPECT_EQ(setup::IsRowToRemove(row), c.remove);
    }
}

// ProductLanguage 1036 selects the fr folders. Each fr page below webinfo/viewer and webinfo/admin
// has its write time moved by 100000000 units of 100 ns, which is ten seconds. The pages under en
// and under .hidden keep their times.
TEST_F(WebServer, LocalizedPagesMoveTenSecondsLater) {
    std::string web = path("webinfo");
    for (const char *f :
         {"viewer/fr/a.htm", "viewer/fr/b.htm", "viewer/en/a.htm", ".hidden/fr/c.htm", "admin/fr/d.htm"}) {
        std::string p = web + "/" + f;
        qk::makeDirs(p.substr(0, p.rfind('/')));
        write(p, "x");
    }
    // A write time whose low part is near its maximum carries into the high part.
    const uint64_t nearCarry = (static_cast<uint64_t>(0x01D00000) << 32) | 0xFFFFFFF0u;
    setWriteTime(web + "/viewer/fr/a.htm", nearCarry);
    uint64_t b = writeTime(web + "/viewer/fr/b.htm"), en = writeTime(web + "/viewer/en/a.htm"),
             hidden = writeTime(web + "/.hidden/fr/c.htm"), d = writeTime(web + "/admin/fr/d.htm");
    open(json{{"properties", {{"ProductLanguage", "1036"}, {"PellmarWebinfoFolder", web + "/"}}}});
    setup::FixRedirectWebContent(begin());
    // 0xFFFFFFF0 + 100000000 overflows the low 32 bits, so this holds only if the carry reaches
    // the high part.
    EXPECT_EQ(writeTime(web + "/viewer/fr/a.htm"), nearCarry + 100000000u);
    EXPECT_EQ(writeTime(web + "/viewer/fr/b.htm"), b + 100000000u);
    EXPECT_EQ(writeTime(web + "/admin/fr/d.htm"), d + 100000000u);
    EXPECT_EQ(writeTime(web + "/viewer/en/a.htm"), en);
    EXPECT_EQ(writeTime(web + "/.hidden/fr/c.htm"), hidden);
    // The language folder by the first language the text contains.
    open(json{{"properties", {{"ProductLanguage", "1036,1031,1041"}, {"PellmarWebinfoFolder", web}}}});
    setup::FixRedirectWebContent(begin());
    std::vector<std::string> lines = info();
    // The folder, given without a trailing '/', still gets a '\\' before the pattern, and the
    // language folder logged is ja.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Fixing directories: " + web + "\\*\\ja"), lines.end());
}

// SetADSingleSignOnValue is expected to set ADSINGLESINGONVALUE from three things: which product's
// uninstall key exists, the SingleSignon string of the Web Component Server key, and a record with
// id 6000 in the metabase store.
TEST_F(WebServer, SingleSignOnValue) {
    webtest::registerMetabase();
    const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    const char *crm = "{59EBEBE9-17A9-4769-8698-5972639BBFAE}",
               *qe85 = "{84F30688-8F6E-4295-9858-E3E3FF5A66A8}";
    struct Case {
        const char *product;
        bool directory;
        int flags;
        const char *singleSignon;
        const char *value;
    } cases[] = {
        {nullptr, true, 4, "false", "false"}, {crm, false, 1, "", "true"},
        {crm, true, 4, "", "true"},           {crm, true, 5, "", "false"},
        {qe85, true, 4, "FALSE", "true"},     {qe85, true, 4, "true", "false"},
        {qe85, false, 4, "false", "false"},   {qe85, true, 1, "false", "false"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.product ? c.product : "none") + " " + std::to_string(c.flags));
        // Deleting the whole Windows tree clears the uninstall key left by the previous case.
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows");
        if (c.product)
            setString(HKEY_LOCAL_MACHINE, uninstall + c.product, "DisplayName", "x");
        setString(HKEY_LOCAL_MACHINE, "Software\\Quorvel Zadivurav\\8.5\\Web Component Server",
                  "SingleSignon", c.singleSignon);
        // The root holds the case's flags only when there is no Quorvel key. With that key
        // present, the root holds 1 and the flags sit on /LM/W3SVC/1/ROOT/Quorvel.
        json keys = json::array({{{"path", "/LM/W3SVC/1/ROOT"},
                                  {"records",
                                   {{{"id", 6000},
                                     {"attributes", 1},
                                     {"userType", 2},
                                     {"type", "dword"},
                                     {"value", c.directory ? 1 : c.flags}}}}}});
        if (c.directory)
            keys.push_back({{"path", "/LM/W3SVC/1/ROOT/Quorvel"},
                            {"records",
                             {{{"id", 6000},
                               {"attributes", 1},
                               {"userType", 2},
                               {"type", "dword"},
                               {"value", c.flags}}}}});
        qk::makeDirs(qk::stateRoot() + "/iis");
        // The metabase store file is rewritten for each case, replacing the previous case's keys.
        write(mbstand::Store::file(), json{{"keys", keys}}.dump());
        open(json::object());
        MSIHANDLE h = begin();
        setup::SetADSingleSignOnValue(h);
        // No product gives false. With crm, flags 1 or 4 give true and 5 gives false. With qe85,
        // true comes only with the Quorvel key, flags 4 and SingleSignon "FALSE".
        EXPECT_EQ(property(h, "ADSINGLESINGONVALUE"), c.value);
    }
    // The value and the instances' values go at uninstall, with the plug-in's key.
    const std::string server = "Software\\Quorvel Zadivurav\\8.5\\Web Component Server";
    setString(HKEY_LOCAL_MACHINE, server, "ADSingleSignon", "true");
    setString(HKEY_LOCAL_MACHINE, server + "\\Instances\\one", "ADSingleSignon", "true");
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quorvel Zadivurav\\8.5\\Enterprise\\Auth Plugins\\guardWinAD\\x",
              "v", "1");
    setup::ReSetADSingleSignOnValueOnUninstall(begin());
    char value[260];
    DWORD size = sizeof value;
    HKEY k = nullptr;
    // The instance's ADSingleSignon value is expected to be gone.
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, (server + "\\Instances\\one").c_str(), 0, KEY_READ, &k);
    EXPECT_NE(RegQueryValueExA(k, "ADSingleSignon", nullptr, nullptr, reinterpret_cast<BYTE *>(value), &size),
              ERROR_SUCCESS);
    RegCloseKey(k);
    // The whole guardWinAD key goes, not only its subkey, and the log records the removal.
    EXPECT_FALSE(
        RegKeyExistsForTest("SOFTWARE\\Quorvel Zadivurav\\8.5\\Enterprise\\Auth Plugins\\guardWinAD"));
    std::vector<std::string> lines = info();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[ReSetADSingleSignOnValueOnUninstall] REMOVE REGISTRY KEY [1], SOFTWARE\\Quorvel "
                        "Zadivurav\\8.5\\Enterprise\\Auth Plugins\\guardWinAD"),
              lines.end());
}

// GetWebInfo writes the virtual-directory and MIME tables, the component states and the Domino
// library path into a data file. It then hands the file's path to four deferred actions.
TEST_F(WebServer, WebInfoSavesTablesStatesAndTheLibraryPath) {
    const char *isapi = "webisapi.dll.758DAC8F_B80E_43A5_828F_F3F9F30D05D4";
    const char *webds = "webdsapi.dll.758DAC8F_B80E_43A5_828F_F3F9F30D05D4";
    open(json{
        {"properties", {{"WEBDIR", "/opt/q/web/"}, {"NOTESBIN", "/opt/lotus/bin/"}}},
        {"tables",
         {{"PellmarWebVirtualDir",
           {{"columns", {"VirtualDir", "Path", "Attribute:i", "ComponentAction", "Component_"}},
            {"rows",
             {{"quorvel", "[WEBDIR]", 513, "+", "Web"}, {"webinfo", "[WEBDIR]webinfo", 1, "!+", "Web"}}}}},
          {"PellmarWebMimeType",
           {{"columns",
             {"MimeType", "Extension", "Path", "Method", "Func", "Attributes:i", "ComponentAction",
              "Component_"}},
            {"rows",
             {{"application/x-qvr", "qvr", "[WEBDIR]bin/webisapi.dll", nullptr, nullptr, 1, "+", isapi}}}}},
          {"Component",
           {{"columns", {"Component", "Directory_", "KeyPath"}}, {"rows", {{"Domino", "NOTESBIN", "n"}}}}},
          {"File",
           {{"columns", {"File", "Component_", "FileName"}},
            {"rows", {{"notescfg.dll.AFADA2A6_B48A_4625_A567_2A9203942EEE", "Domino", "notescfg.so"}}}}}}},
        {"components",
         {{"Web", {{"installed", 2}, {"action", 3}}},
          {isapi, {{"installed", 3}, {"action", 3}}},
          {webds, {{"installed", 3}, {"action", 2}}}}},
    });
    MSIHANDLE h = begin();
    ASSERT_EQ(setup::GetWebInfo(h), 0u);
    std::string data = property(h, "ConfigureWebServices.E41447DA_E129_4F21_9A9A_F820C34C44C8");
    // qk::isOwnPrivateFile is expected to accept the data file GetWebInfo wrote.
    ASSERT_TRUE(qk::isOwnPrivateFile(data));
    for (const char *action : {"UnConfigureWebServices", "RestartWebServices", "ClearWebIniFile"})
        EXPECT_EQ(property(h, std::string(action) + ".E41447DA_E129_4F21_9A9A_F820C34C44C8"), data);
    // Carriage returns are dropped before the comparison, so the golden file is compared without
    // regard to line-end style.
    std::string text;
    for (char c : read(data))
        if (c != '\r')
            text += c;
    EXPECT_EQ(text, read(std::string(QK_SETUP_GOLDEN) + "/webinfo.ini"));
    // The clearing action deletes it, only when it is a data file of ours: not
    // a file that others may write.
    MSIHANDLE clear = begin(QKMSI_DEFERRED, data);
    setup::ClearWebIniFile(clear);
    // A deleted file reports INVALID_FILE_ATTRIBUTES.
    EXPECT_EQ(GetFileAttributesA(data.c_str()), INVALID_FILE_ATTRIBUTES);
    std::string other = path("other.ini");
    write(other, "x");
    // Mode 0666 lets others write the file, so ClearWebIniFile must leave it and its content in
    // place.
    chmod(other.c_str(), 0666);
    setup::ClearWebIniFile(begin(QKMSI_DEFERRED, other));
    EXPECT_EQ(read(other), "x");
}

} // namespace
