// Registry and shell fix-ups: other programs' values, the designer's help,
// the sample reports' shortcuts and the environment broadcast.
#include "qktestreg.h"
#include "setuptest.h"

#include "actions.h"
#include "registryaccess.h"
#include "shellfixups.h"

#include "qkwin/filesys.h"
#include "qkwin/profile.h"
#include "qkwin/window.h"

#include <algorithm>

namespace {

using setuptest::json;

class ShellFixups : public setuptest::SetupFixture {
  protected:
    static std::string value(HKEY root, const std::string &key, const char *name) {
        return qk::test::regValueText(root, key, name);
    }
    static std::string url(const std::string &file) {
        // URLs longer than the 511 characters the buffer holds come back truncated.
        char text[512] = "";
        GetPrivateProfileStringA("InternetShortcut", "URL", "", text, sizeof text, file.c_str());
        return text;
    }
};

TEST_F(ShellFixups, MsdevTemplateFolderOnlyFromTheExactProgramPath) {
    const char *key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msdev.exe";
    // The two paths differ only in "bin" against "Bin".
    for (const char *program :
         {"/opt/vs/Common/MSDev98/bin/msdev.exe", "/opt/vs/Common/MSDev98/Bin/msdev.exe"}) {
        setString(HKEY_LOCAL_MACHINE, key, "", program);
        open(json::object());
        MSIHANDLE h = begin();
        ASSERT_EQ(setup::SetMsdevTemplatePath(h), 0u);
        // Only the second path counts as exact, giving "/opt/vs/Common/MSDev98/Template"; the
        // lower-case form sets neither property.
        bool exact = std::string(program).find("Bin/") != std::string::npos;
        EXPECT_EQ(property(h, "HASMSDEV"), exact ? "1" : "");
        EXPECT_EQ(property(h, "MSDEVTEMPLATEDIR"), exact ? "/opt/vs/Common/MSDev98/Template" : "");
        // Closed each round, so the next open reads the changed registry value.
        QkMsiClose();
    }
}

TEST_F(ShellFixups, SampleReportURLsGetTheInstallFolderOnce) {
    std::string en = path("samples/en") + "/";
    qk::makeDirs(en);
    // The list names a file that does not exist and one outside the folder. The missing one must
    // not be created.
    write(en + "SampleReportsURL.ini",
          "[Reports]\r\n0=sales.url\r\n1=missing.url\r\n2=stock.url\r\n3=../up.url\r\n");
    write(en + "sales.url", "[InternetShortcut]\r\nURL=Samples/sales.qvr\r\n");
    write(en + "stock.url", "[InternetShortcut]\r\nURL=Samples/stock.qvr\r\n");
    open({{"properties", {{"En", en}, {"INSTALLDIR", "/opt/Pellmar/"}}}});
    ASSERT_EQ(setup::UpdateSampleReportsURLs(begin()), 0u);
    ASSERT_EQ(setup::UpdateSampleReportsURLs(begin()), 0u) << "a repair";
    EXPECT_EQ(url(en + "sales.url"), "file:///opt/Pellmar/Samples/sales.qvr");
    EXPECT_EQ(url(en + "stock.url"), "file:///opt/Pellmar/Samples/stock.qvr");
    EXPECT_FALSE(exists(en + "missing.url"));
}

// An install folder that no shortcut can hold (a line feed in it) leaves the
// shortcut as it was and says so; the action still answers 0.
TEST_F(ShellFixups, ARefusedSampleReportURLIsLogged) {
    std::string en = path("samples/en") + "/";
    qk::makeDirs(en);
    write(en + "SampleReportsURL.ini", "[Reports]\r\n0=sales.url\r\n");
    const std::string shortcut = "[InternetShortcut]\r\nURL=Samples/sales.qvr\r\n";
    write(en + "sales.url", shortcut);
    open({{"properties", {{"En", en}, {"INSTALLDIR", "/opt/Pell\nmar/"}}}});
    ASSERT_EQ(setup::UpdateSampleReportsURLs(begin()), 0u);
    // The shortcut is left byte for byte as it was.
    EXPECT_EQ(read(en + "sales.url"), shortcut);
    std::vector<std::string> lines = info();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "[UpdateSampleReportsURLs] The value of URL in [InternetShortcut] cannot be written "
              "to " +
                  en +
                  "sales.url: it holds a line end, or its name a ']', a '=', a leading '[' or ';' or "
                  "blanks at its ends, and would not read back as the one value it is");
}

TEST_F(ShellFixups, ExcelAddinSeriesInBothKeys) {
    const std::string excel8 = "Software\\Microsoft\\office\\8.0\\Excel\\Microsoft Excel",
                      excel9 = "Software\\Microsoft\\office\\9.0\\Excel\\Options";
    // OPEN is taken by another add-in, and OPEN1 by a 300-character value, so the add-in must go
    // to OPEN2.
    setString(HKEY_CURRENT_USER, excel8, "OPEN", "\"/opt/other.xla\"");
    setString(HKEY_CURRENT_USER, excel8, "OPEN1", std::string(300, 'x'));
    open({{"properties", {{"PELLMARRDCDIR", "/opt/Pellmar/Designer/"}}}});
    ASSERT_EQ(setup::SetExcelAddinInstallRegName(begin()), 0u);
    EXPECT_EQ(value(HKEY_CURRENT_USER, excel8, "OPEN2"), "\"/opt/Pellmar/Designer/qvptxls.xla\"");
    EXPECT_EQ(value(HKEY_CURRENT_USER, excel8, "OPEN1").size(), 300u) << "a long value is no free name";
    // The 9.0 key has no values, so OPEN is free there.
    EXPECT_EQ(value(HKEY_CURRENT_USER, excel9, "OPEN"), "\"/opt/Pellmar/Designer/qvptxls.xla\"");
    setString(HKEY_CURRENT_USER, excel8, "OPEN3", "\"/opt/last.xla\"");
    // Before uninstall the series holds OPEN, OPEN1 (an old path to the add-in in upper case),
    // OPEN2 (the add-in) and OPEN3. Both add-in entries go, matched without regard to case, and
    // OPEN3 moves down to OPEN1.
    setString(HKEY_CURRENT_USER, excel8, "OPEN1", "\"/OPT/OLD/QVPTXLS.XLA\"");
    ASSERT_EQ(setup::SetExcelAddinUninstallRegName(begin()), 0u);
    EXPECT_EQ(value(HKEY_CURRENT_USER, excel8, "OPEN"), "\"/opt/other.xla\"");
    EXPECT_EQ(value(HKEY_CURRENT_USER, excel8, "OPEN1"), "\"/opt/last.xla\"") << "the series keeps no gap";
    EXPECT_EQ(value(HKEY_CURRENT_USER, excel8, "OPEN2"), "<none>");
    EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, excel9.c_str())) << "a key left empty goes";
}

TEST_F(ShellFixups, VisualStudioFilterTakesTheFirstFreeNumberAndLeavesWithIt) {
    const std::string filters =
        "SOFTWARE\\Microsoft\\VisulaStudio\\Projects\\{BDD4A1A1-711F-11D0-AC13-00A0C91E29D5}\\6.0\\Filters";
    open(json::object());
    ASSERT_EQ(setup::AddQVRFilterToVS6(begin()), 0u);
    // With no Filters key, the action creates nothing.
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, filters.c_str()));
    // Filters /1 and /2 exist, so the next free number is 3.
    setString(HKEY_LOCAL_MACHINE, filters + "\\/1", "@", "C++ Files (*.cpp);*.cpp");
    setString(HKEY_LOCAL_MACHINE, filters + "\\/2", "@", "Headers (*.h);*.h");
    ASSERT_EQ(setup::AddQVRFilterToVS6(begin()), 0u);
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, filters + "\\/3", "@"), "Quorvel Reports (*.qvr);*.qvr");
    ASSERT_EQ(setup::DeleteQVRFilterInVS6(begin()), 0u);
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, (filters + "\\/3").c_str()));
    // Removal takes only the filter it added and leaves the others numbered as they were.
    EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, (filters + "\\/2").c_str()));
}

TEST_F(ShellFixups, RegistryValuesOfHelpIisUsageAndTheOldMenu) {
    std::string menu = path("Programs") + "/";
    qk::makeDirs(menu + "Pellmar Quorvel Reports");
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pellmar Software\\Quorvel Reports\\Old", "x", "y");
    const char *map = "SYSTEM\\CurrentControlSet\\Services\\W3SVC\\Parameters\\Script Map";
    setString(HKEY_LOCAL_MACHINE, map, ".qvi", "qvisapi.dll");
    setString(HKEY_LOCAL_MACHINE, map, ".qvr", "qvisapi.dll");
    open({{"properties", {{"HTML", "/opt/help/en/"}, {"LangCode", "1033"}, {"ProgramMenuFolder", menu}}}});
    MSIHANDLE h = begin();
    ASSERT_EQ(setup::DeleteVQK7FromStartMenu(h), 0u);
    EXPECT_FALSE(exists(menu + "Pellmar Quorvel Reports"));
    // The whole vendor key is deleted, not just its Old subkey.
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pellmar Software"));
    ASSERT_EQ(setup::SetupVQKHTMLHelp(h), 0u);
    const char *help = "SOFTWARE\\Pellmar Software\\Quorvel Reports\\Help";
    // The help folder is stored under the LangCode value as its name.
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, help, "1033"), "/opt/help/en/");
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, help, "Format"), "3");
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, help, "BaseName"), "qvw");
    ASSERT_EQ(setup::DeleteExtraIIS4Settings(h), 0u);
    // The key held only the two mappings, and it goes with them.
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, map));
    const char *shared = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls";
    std::string library = property(h, "ProgramFilesFolder") + "Pellmar Software/Shared/vqkprov.dll";
    ASSERT_EQ(setup::IncrementUsageCount(h), 0u);
    // SharedDlls counts from no value to 1, then 2 on a second call.
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, shared, library.c_str()), "1");
    ASSERT_EQ(setup::IncrementUsageCount(h), 0u);
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, shared, library.c_str()), "2");
    ASSERT_EQ(setup::CommitWindowsSettings(h), 0u);
    auto sent = qk::broadcasts();
    ASSERT_EQ(sent.size(), 1u);
    // 26 is the value of WM_SETTINGCHANGE, broadcast with "Environment" and a 5000 ms timeout.
    EXPECT_EQ(sent[0].message, 26u);
    EXPECT_EQ(sent[0].text, "Environment");
    EXPECT_EQ(sent[0].timeout, 5000u);
    EXPECT_TRUE(boxes().empty());
}

TEST_F(ShellFixups, ShortcutsOfComponentsBeingInstalled) {
    std::string web = path("web") + "/";
    qk::makeDirs(web);
    write(web + "sales.url", "[InternetShortcut]\r\nURL=old\r\n");
    write(web + "stock.url", "[InternetShortcut]\r\nURL=old\r\n");
    open(
        {{"properties", {{"WEBDIR", web}, {"SERVER", "reports.example"}}},
         {"tables",
          {{"PellmarInetShortcuts",
            {{"columns", {"InetShortcut", "Component_", "SubVirutalDirectory"}},
             {"rows", {{"s1", "Sales", "http://[SERVER]/sales"}, {"s2", "Stock", "http://[SERVER]/stock"}}}}},
           {"Component",
            {{"columns", {"Component", "Directory_", "KeyPath"}},
             {"rows", {{"Sales", "WEBDIR", "salesurl"}, {"Stock", "WEBDIR", "stockurl"}}}}},
           {"File",
            {{"columns", {"File", "Component_", "FileName"}},
             {"rows", {{"salesurl", "Sales", "sales.url"}, {"stockurl", "Stock", "stock.url"}}}}}}},
         {"components",
          {{"Sales", {{"installed", 2}, {"action", 3}}}, {"Stock", {{"installed", 3}, {"action", -1}}}}}});
    ASSERT_EQ(setup::CreateInetShortcuts(begin()), 0u);
    // [SERVER] in the row is resolved to the property's value.
    EXPECT_EQ(url(web + "sales.url"), "http://reports.example/sales");
    EXPECT_EQ(url(web + "stock.url"), "old");
}

} // namespace
