// The installer stand-in alone: its text protocol, records, formatting,
// views, conditions, deferred visibility, products and files, messages.
#include "installertest.h"

#include "qkwin/messagebox.h"
#include "qkwin/process.h"
#include "qkwin/sysdirs.h"
#include "qkwin/window.h"

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace {

using nlohmann::json;
using qkmsitest::InstallerFixture;

// The package most tests open. Pointer holds the name INSTALLDIR for nested lookups, and Secret is
// listed in MsiHiddenProperties. A ":i" suffix makes a column integer, so Attributes reads back as
// type I4. Core is installed absent with action local (2, 3) and Extra the reverse. The summary
// keys are property ids, read back as PID_PAGECOUNT and PID_TITLE.
json package() {
    return json{
        {"properties",
         {{"ProductCode", "{11111111-2222-3333-4444-555555555555}"},
          {"INSTALLDIR", "/opt/product/"},
          {"Pointer", "INSTALLDIR"},
          {"Secret", "hunter2"},
          {"MsiHiddenProperties", "Secret;Other"},
          {"Count", "42"}}},
        {"tables",
         {{"Component",
           {{"columns", {"Component", "ComponentId", "Directory_", "Attributes:i", "Condition", "KeyPath"}},
            {"rows",
             {{"Core", "{AAAA}", "INSTALLDIR", 0, nullptr, "core.dll"},
              {"Extra", "{BBBB}", "INSTALLDIR", 4, "", "extra.exe"}}}}},
          {"File",
           {{"columns", {"File", "Component_", "FileName", "Sequence:i"}},
            {"rows",
             {{"core.dll", "Core", "core.dll", 1}, {"extra.exe", "Extra", "EXTRA~1.EXE|extra.exe", 2}}}}},
          {"Error",
           {{"columns", {"Error:i", "Message"}}, {"rows", {{25100, "Setup needs [2] on the source."}}}}}}},
        {"components",
         {{"Core", {{"installed", 2}, {"action", 3}}}, {"Extra", {{"installed", 3}, {"action", 2}}}}},
        {"features", {{"Main", {{"installed", 2}, {"action", 3}}}}},
        {"summary", {{"14", 200}, {"2", "Installation Database"}}},
    };
}

class Msi : public InstallerFixture {};

TEST_F(Msi, TextsFollowTheLengthProtocol) {
    open(package());
    MSIHANDLE h = begin();
    char buffer[8];
    DWORD n = 0;
    // A null buffer gives the length.
    EXPECT_EQ(MsiGetPropertyA(h, "Count", nullptr, &n), ERROR_SUCCESS);
    EXPECT_EQ(n, 2u);
    // Room for the text but not its NUL: cut, and the length.
    n = 2;
    // Filling with 'x' lets the STREQ below prove that a NUL was written after the cut text: with
    // n = 2 only one character of "42" fits, and n is set back to the full length 2.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(MsiGetPropertyA(h, "Count", buffer, &n), static_cast<UINT>(ERROR_MORE_DATA));
    EXPECT_STREQ(buffer, "4");
    EXPECT_EQ(n, 2u);
    // A count of 0 writes nothing.
    n = 0;
    // The untouched 'x' shows that a count of 0 writes not even the NUL.
    buffer[0] = 'x';
    EXPECT_EQ(MsiGetPropertyA(h, "Count", buffer, &n), static_cast<UINT>(ERROR_MORE_DATA));
    EXPECT_EQ(buffer[0], 'x');
    // 3 is exactly the length plus the NUL, the least room that succeeds.
    n = 3;
    EXPECT_EQ(MsiGetPropertyA(h, "Count", buffer, &n), ERROR_SUCCESS);
    EXPECT_STREQ(buffer, "42");
    EXPECT_EQ(n, 2u);
    // A missing property reads "", names are with case, "" removes.
    n = sizeof buffer;
    EXPECT_EQ(MsiGetPropertyA(h, "count", buffer, &n), ERROR_SUCCESS);
    EXPECT_EQ(n, 0u);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(MsiSetPropertyA(h, "Count", ""), ERROR_SUCCESS);
    EXPECT_EQ(property(h, "Count"), "");
    EXPECT_EQ(MsiGetPropertyA(h, "Count", buffer, nullptr), static_cast<UINT>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(MsiGetPropertyA(12345, "Count", buffer, &n), static_cast<UINT>(ERROR_INVALID_HANDLE));
}

// No installation is opened here: records are created and read without one.
TEST_F(Msi, RecordsHoldNullsIntegersAndTexts) {
    MSIHANDLE r = MsiCreateRecord(3);
    EXPECT_EQ(MsiRecordGetFieldCount(r), 3u);
    EXPECT_TRUE(MsiRecordIsNull(r, 1));
    EXPECT_EQ(MsiRecordSetStringA(r, 1, "17"), ERROR_SUCCESS);
    EXPECT_EQ(MsiRecordSetInteger(r, 2, -5), ERROR_SUCCESS);
    EXPECT_EQ(MsiRecordSetStringA(r, 3, "x"), ERROR_SUCCESS);
    // A text of digits reads as an integer, while a text that is no number gives MSI_NULL_INTEGER.
    EXPECT_EQ(MsiRecordGetInteger(r, 1), 17);
    EXPECT_EQ(MsiRecordGetInteger(r, 3), MSI_NULL_INTEGER);
    // The size of a text is its character count and that of an integer is always 4, as
    // Record::dataSize returns.
    EXPECT_EQ(MsiRecordDataSize(r, 1), 2u);
    EXPECT_EQ(MsiRecordDataSize(r, 2), 4u);
    char buffer[16];
    DWORD n = sizeof buffer;
    EXPECT_EQ(MsiRecordGetStringA(r, 2, buffer, &n), ERROR_SUCCESS);
    EXPECT_STREQ(buffer, "-5");
    EXPECT_EQ(MsiRecordSetStringA(r, 3, ""), ERROR_SUCCESS);
    EXPECT_TRUE(MsiRecordIsNull(r, 3));
    // A record of 3 has fields 0 to 3, so field 4 is out of range.
    EXPECT_EQ(MsiRecordSetStringA(r, 4, "out"), static_cast<UINT>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(MsiCloseHandle(r), ERROR_SUCCESS);
    // Closing twice fails, and a closed handle's field count is -1 seen as a UINT.
    EXPECT_EQ(MsiCloseHandle(r), static_cast<UINT>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(MsiRecordGetFieldCount(r), static_cast<UINT>(-1));
}

TEST_F(Msi, FormatsFieldsPropertiesFilesAndEnvironment) {
    open(package());
    ::setenv("QK_MSI_TEST_VAR", "from-env", 1);
    MSIHANDLE h = begin();
    // Each case puts the template in field 0 and field1 in field 1; field 2 stays null, so "[2]"
    // formats as empty. "[[Pointer]]" resolves the inner name to INSTALLDIR and then its value,
    // and "[#extra.exe]" takes the long name after '|' in FileName. Text that is no valid name
    // stays as written, a missing property gives "", and a field's own text is not formatted
    // again.
    struct Case {
        const char *templ;
        const char *field1;
        const char *expected;
    } cases[] = {
        {"[1] and [2]", "one", "one and "},
        {"dir=[INSTALLDIR]", "", "dir=/opt/product/"},
        {"[[Pointer]]", "", "/opt/product/"},
        {"[%QK_MSI_TEST_VAR]", "", "from-env"},
        {"\"[#core.dll]\" -s", "", "\"/opt/product/core.dll\" -s"},
        {"[#extra.exe]", "", "/opt/product/extra.exe"},
        {"[$Core]", "", "/opt/product/"},
        {"[$Extra]", "", ""}, // not being installed
        {"[\\[]x[\\]]", "", "[x]"},
        {"[not a name] [Missing] [", "", "[not a name]  ["},
        {"[1]", "[INSTALLDIR] stays", "[INSTALLDIR] stays"},
    };
    for (const Case &c : cases) {
        MSIHANDLE r = MsiCreateRecord(2);
        MsiRecordSetStringA(r, 0, c.templ);
        MsiRecordSetStringA(r, 1, c.field1);
        char buffer[256];
        DWORD n = sizeof buffer;
        // 256 bytes hold every expected text, so each call should succeed without ERROR_MORE_DATA.
        EXPECT_EQ(MsiFormatRecordA(h, r, buffer, &n), ERROR_SUCCESS);
        EXPECT_STREQ(buffer, c.expected) << c.templ;
        MsiCloseHandle(r);
    }
    // Without a template: the fields one by one.
    MSIHANDLE r = MsiCreateRecord(2);
    // Field 0 is left null, so each field prints as its index, a colon and its text, each followed
    // by a space; the integer 7 prints in decimal.
    MsiRecordSetStringA(r, 1, "a");
    MsiRecordSetInteger(r, 2, 7);
    char buffer[64];
    DWORD n = sizeof buffer;
    EXPECT_EQ(MsiFormatRecordA(h, r, buffer, &n), ERROR_SUCCESS);
    EXPECT_STREQ(buffer, "1: a 2: 7 ");
    MsiCloseHandle(r);
}

TEST_F(Msi, ViewsRunOnThePackageTables) {
    open(package());
    MSIHANDLE h = begin();
    MSIHANDLE db = MsiGetActiveDatabase(h), view = 0, row = 0;
    ASSERT_NE(db, 0u);
    // A table the package lacks already fails when the view is opened, as a bad query.
    EXPECT_EQ(MsiDatabaseOpenViewA(db, "SELECT * FROM Missing", &view),
              static_cast<UINT>(ERROR_BAD_QUERY_SYNTAX));
    // Backquoted and bare names mix; the ? is filled from the parameter record at execute.
    ASSERT_EQ(MsiDatabaseOpenViewA(db,
                                   "SELECT `Component`, `Condition`, Attributes FROM `Component` "
                                   "WHERE Directory_ = ? ORDER BY Component",
                                   &view),
              ERROR_SUCCESS);
    EXPECT_EQ(MsiViewFetch(view, &row), static_cast<UINT>(ERROR_FUNCTION_FAILED)); // not executed
    MSIHANDLE params = MsiCreateRecord(1);
    // Field 1 of the parameter record binds the single ?.
    MsiRecordSetStringA(params, 1, "INSTALLDIR");
    ASSERT_EQ(MsiViewExecute(view, params), ERROR_SUCCESS);
    // ORDER BY Component puts Core before Extra; both rows have Directory_ INSTALLDIR.
    ASSERT_EQ(MsiViewFetch(view, &row), ERROR_SUCCESS);
    char buffer[64];
    DWORD n = sizeof buffer;
    MsiRecordGetStringA(row, 1, buffer, &n);
    EXPECT_STREQ(buffer, "Core");
    EXPECT_TRUE(MsiRecordIsNull(row, 2)); // null
    // Core's Attributes 0 stays an integer 0, not null.
    EXPECT_EQ(MsiRecordGetInteger(row, 3), 0);
    MsiCloseHandle(row);
    ASSERT_EQ(MsiViewFetch(view, &row), ERROR_SUCCESS);
    EXPECT_TRUE(MsiRecordIsNull(row, 2)); // "" is null too
    EXPECT_EQ(MsiRecordGetInteger(row, 3), 4);
    MsiCloseHandle(row);
    // Only two rows matched, so the third fetch ends the view.
    EXPECT_EQ(MsiViewFetch(view, &row), static_cast<UINT>(ERROR_NO_MORE_ITEMS));
    MSIHANDLE names = 0, types = 0;
    // Column info follows the select list, three columns in its order; the ":i" column reports I4.
    ASSERT_EQ(MsiViewGetColumnInfo(view, MSICOLINFO_NAMES, &names), ERROR_SUCCESS);
    ASSERT_EQ(MsiViewGetColumnInfo(view, MSICOLINFO_TYPES, &types), ERROR_SUCCESS);
    EXPECT_EQ(MsiRecordGetFieldCount(names), 3u);
    n = sizeof buffer;
    MsiRecordGetStringA(names, 2, buffer, &n);
    EXPECT_STREQ(buffer, "Condition");
    n = sizeof buffer;
    MsiRecordGetStringA(types, 3, buffer, &n);
    EXPECT_STREQ(buffer, "I4");
    for (MSIHANDLE x : {names, types, params})
        MsiCloseHandle(x);
    EXPECT_EQ(MsiViewClose(view), ERROR_SUCCESS);
    MsiCloseHandle(view);
    // Summary information of the package.
    MSIHANDLE summary = 0;
    // A null path with the database handle reads the summary of the open package; the fixture's
    // key "14" with value 200 comes back as an integer.
    ASSERT_EQ(MsiGetSummaryInformationA(db, nullptr, 0, &summary), ERROR_SUCCESS);
    UINT type = 0;
    INT value = 0;
    n = sizeof buffer;
    EXPECT_EQ(MsiSummaryInfoGetPropertyA(summary, PID_PAGECOUNT, &type, &value, nullptr, buffer, &n),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<UINT>(VT_I4));
    EXPECT_EQ(value, 200);
    // The title is a text, so it arrives in the buffer with type VT_LPSTR.
    EXPECT_EQ(MsiSummaryInfoGetPropertyA(summary, PID_TITLE, &type, &value, nullptr, buffer, &n),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<UINT>(VT_LPSTR));
    EXPECT_STREQ(buffer, "Installation Database");
    MsiCloseHandle(summary);
    MsiCloseHandle(db);
}

TEST_F(Msi, EvaluatesConditions) {
    open(package());
    ::setenv("QK_MSI_TEST_VAR", "Value", 1);
    MSIHANDLE h = begin();
    struct Case {
        const char *condition;
        MSICONDITION expected;
    } cases[] = {
        {"", MSICONDITION_NONE},
        {"   ", MSICONDITION_NONE},
        {"Count", MSICONDITION_TRUE},
        {"Missing", MSICONDITION_FALSE},
        {"NOT Missing AND Count = 42", MSICONDITION_TRUE},
        {"not Missing and count", MSICONDITION_FALSE}, // names with case: count is not Count
        {"Count > 100 OR Count < 50", MSICONDITION_TRUE},
        {"Count = \"42\"", MSICONDITION_FALSE}, // an integer is no text
        {"Count <> \"42\"", MSICONDITION_TRUE},
        {"INSTALLDIR >< \"product\"", MSICONDITION_TRUE},
        {"INSTALLDIR << \"/opt\" AND INSTALLDIR >> \"/\"", MSICONDITION_TRUE},
        {"%QK_MSI_TEST_VAR ~= \"value\"", MSICONDITION_TRUE},
        {"%QK_MSI_TEST_VAR = \"value\"", MSICONDITION_FALSE},
        {"$Core = 3 AND ?Core = 2 AND &Main = 3 AND !Main = 2", MSICONDITION_TRUE},
        {"$Unknown = 3", MSICONDITION_FALSE},
        {"(Count = 1 XOR Count = 42) EQV (1 IMP 0)", MSICONDITION_FALSE},
        {"12 >< 4", MSICONDITION_TRUE},
        {"Count =", MSICONDITION_ERROR},
        {"(Count", MSICONDITION_ERROR},
        {"\"open", MSICONDITION_ERROR},
        {"Count Count", MSICONDITION_ERROR},
        {"AND", MSICONDITION_ERROR},
    };
    // Count holds "42" and compares as an integer, so Count > 100 is false but Count < 50 true.
    // "(... XOR ...) EQV (1 IMP 0)" is (false XOR true) EQV false, that is true EQV false, which
    // is false. "12 >< 4" is true by bitwise AND, 12 & 4 = 4, since "4" is no substring of "12".
    // An unknown component compares false rather than failing.
    for (const Case &c : cases)
        EXPECT_EQ(MsiEvaluateConditionA(h, c.condition), c.expected) << c.condition;
    // 500 nested parentheses around 1 are balanced, yet evaluate to an error: nesting this deep is
    // refused.
    std::string deep(500, '(');
    EXPECT_EQ(MsiEvaluateConditionA(h, (deep + "1" + std::string(500, ')')).c_str()), MSICONDITION_ERROR);
}

TEST_F(Msi, DeferredActionsSeeOnlyTheirData) {
    open(package());
    MSIHANDLE h = begin(QKMSI_DEFERRED, "the data");
    EXPECT_EQ(property(h, "CustomActionData"), "the data");
    EXPECT_EQ(property(h, "ProductCode"), "{11111111-2222-3333-4444-555555555555}");
    // UserSID is supplied even though the fixture sets no such property.
    EXPECT_FALSE(property(h, "UserSID").empty());
    // INSTALLDIR exists in the package but is hidden from a deferred action, so it reads "".
    EXPECT_EQ(property(h, "INSTALLDIR"), "");
    // In this phase properties cannot be set and no database handle is given.
    EXPECT_EQ(MsiSetPropertyA(h, "X", "1"), static_cast<UINT>(ERROR_FUNCTION_FAILED));
    EXPECT_EQ(MsiGetActiveDatabase(h), 0u);
    EXPECT_TRUE(MsiGetMode(h, MSIRUNMODE_SCHEDULED));
    EXPECT_FALSE(MsiGetMode(h, MSIRUNMODE_ROLLBACK));
    INSTALLSTATE installed, action;
    // Component states are not available to a deferred action either.
    EXPECT_NE(MsiGetComponentStateA(h, "Core", &installed, &action), ERROR_SUCCESS);
    MSIHANDLE r = MsiCreateRecord(1);
    // Formatting keeps the same visibility: INSTALLDIR and the file path both become empty.
    MsiRecordSetStringA(r, 0, "[CustomActionData]|[INSTALLDIR]|[#core.dll]");
    char buffer[64];
    DWORD n = sizeof buffer;
    EXPECT_EQ(MsiFormatRecordA(h, r, buffer, &n), ERROR_SUCCESS);
    EXPECT_STREQ(buffer, "the data||");
    MsiCloseHandle(r);
    // Immediate actions see CustomActionData as any other property.
    MSIHANDLE now = begin();
    EXPECT_EQ(property(now, "CustomActionData"), "");
    EXPECT_FALSE(MsiGetMode(now, MSIRUNMODE_SCHEDULED));
}

TEST_F(Msi, StatesModesAndStandardActions) {
    json fixture = package();
    // sourceDir is a template formatted against the properties; ResolveSource later stores it with
    // a trailing '/', giving "/opt/product/" + "source" + "/".
    fixture["sourceDir"] = "[INSTALLDIR]source";
    open(fixture);
    MSIHANDLE h = begin();
    // Starting both at 9 lets the checks below show that both outputs were written.
    INSTALLSTATE installed = 9, action = 9;
    // Core's fixture states 2 and 3 read back as INSTALLSTATE_ABSENT and INSTALLSTATE_LOCAL.
    EXPECT_EQ(MsiGetComponentStateA(h, "Core", &installed, &action), ERROR_SUCCESS);
    EXPECT_EQ(installed, INSTALLSTATE_ABSENT);
    EXPECT_EQ(action, INSTALLSTATE_LOCAL);
    EXPECT_EQ(MsiGetComponentStateA(h, "None", &installed, &action),
              static_cast<UINT>(ERROR_UNKNOWN_COMPONENT));
    // Setting a feature state changes its action state, which reads back at once.
    EXPECT_EQ(MsiSetFeatureStateA(h, "Main", INSTALLSTATE_ABSENT), ERROR_SUCCESS);
    EXPECT_EQ(MsiGetFeatureStateA(h, "Main", &installed, &action), ERROR_SUCCESS);
    EXPECT_EQ(action, INSTALLSTATE_ABSENT);
    // Reboot modes are recorded; others cannot be set.
    EXPECT_EQ(MsiSetMode(h, MSIRUNMODE_REBOOTATEND, TRUE), ERROR_SUCCESS);
    EXPECT_TRUE(MsiGetMode(h, MSIRUNMODE_REBOOTATEND));
    EXPECT_EQ(MsiSetMode(h, MSIRUNMODE_MAINTENANCE, TRUE), static_cast<UINT>(ERROR_ACCESS_DENIED));
    // The accepted change is logged exactly once, under the mode's number with 1 for on.
    EXPECT_EQ(log("Mode: 6 = 1").size(), 1u);
    // ResolveSource sets SourceDir; other names are no actions.
    EXPECT_EQ(property(h, "SourceDir"), "");
    EXPECT_EQ(MsiDoActionA(h, "ResolveSource"), ERROR_SUCCESS);
    EXPECT_EQ(property(h, "SourceDir"), "/opt/product/source/");
    EXPECT_EQ(MsiDoActionA(h, "NoSuchAction"), static_cast<UINT>(ERROR_FUNCTION_NOT_CALLED));
    // The standard folders are the platform's.
    char system[512];
    GetSystemDirectoryA(system, sizeof system);
    EXPECT_EQ(property(h, "SystemFolder"), std::string(system) + "/");
    char windows[512];
    GetWindowsDirectoryA(windows, sizeof windows);
    EXPECT_EQ(property(h, "WindowsFolder"), std::string(windows) + "/");
}

TEST_F(Msi, ProductsAndFileVersionsComeFromTheFixture) {
    // writeFile returns the full path; placing the file under windows/system32 lets the fixture
    // key "[SystemFolder]hhctrl.ocx" match it once formatted.
    std::string present = writeFile("windows/system32/hhctrl.ocx", "x");
    writeFile("windows/system32/plain.dll", "x");
    json fixture = package();
    fixture["products"] = {{"{PRODUCT-A}",
                            {{"upgradeCode", "{UPGRADE}"},
                             {"info", {{"VersionString", "8.5.0"}}},
                             {"components", {{"{COMP}", present}}},
                             {"features", {{"Main", 3}}}}},
                           {"{PRODUCT-B}", {{"upgradeCode", "{UPGRADE}"}, {"state", 1}}}};
    fixture["fileVersions"] = {{"[SystemFolder]hhctrl.ocx", "4.73.8561.0"}};
    open(fixture);
    // Product A gives no state and reads INSTALLSTATE_DEFAULT; B's state 1 reads as
    // INSTALLSTATE_ADVERTISED.
    EXPECT_EQ(MsiQueryProductStateA("{PRODUCT-A}"), INSTALLSTATE_DEFAULT);
    EXPECT_EQ(MsiQueryProductStateA("{PRODUCT-B}"), INSTALLSTATE_ADVERTISED);
    EXPECT_EQ(MsiQueryProductStateA("{OTHER}"), INSTALLSTATE_UNKNOWN);
    // Feature state 3 from the fixture reads as INSTALLSTATE_LOCAL.
    EXPECT_EQ(MsiQueryFeatureStateA("{PRODUCT-A}", "Main"), INSTALLSTATE_LOCAL);
    char buffer[64];
    DWORD n = sizeof buffer;
    EXPECT_EQ(MsiGetProductInfoA("{PRODUCT-A}", "VersionString", buffer, &n), ERROR_SUCCESS);
    EXPECT_STREQ(buffer, "8.5.0");
    // A known product without the asked attribute and an unknown product fail with different
    // codes.
    EXPECT_EQ(MsiGetProductInfoA("{PRODUCT-A}", "Other", buffer, &n),
              static_cast<UINT>(ERROR_UNKNOWN_PROPERTY));
    EXPECT_EQ(MsiGetProductInfoA("{OTHER}", "VersionString", buffer, &n),
              static_cast<UINT>(ERROR_UNKNOWN_PRODUCT));
    // 4 characters cannot hold the component's path, so the call returns INSTALLSTATE_MOREDATA
    // instead of the state.
    n = 4;
    EXPECT_EQ(MsiGetComponentPathA("{PRODUCT-A}", "{COMP}", buffer, &n), INSTALLSTATE_MOREDATA);
    n = sizeof buffer;
    EXPECT_EQ(MsiGetComponentPathA("{PRODUCT-A}", "{COMP}", buffer, &n), INSTALLSTATE_LOCAL);
    EXPECT_EQ(buffer, present);
    // 39 holds a braced 38-character product code and its NUL.
    char code[39];
    // Both products share the upgrade code; index 1 is PRODUCT-B and index 2 is past the end, so
    // exactly two products relate.
    EXPECT_EQ(MsiEnumRelatedProductsA("{UPGRADE}", 0, 1, code), ERROR_SUCCESS);
    EXPECT_STREQ(code, "{PRODUCT-B}");
    EXPECT_EQ(MsiEnumRelatedProductsA("{UPGRADE}", 0, 2, code), static_cast<UINT>(ERROR_NO_MORE_ITEMS));
    char version[32], lang[16];
    DWORD nv = sizeof version, nl = sizeof lang;
    // The fixture gives only a version; the language comes back as "1033".
    EXPECT_EQ(MsiGetFileVersionA(present.c_str(), version, &nv, lang, &nl), ERROR_SUCCESS);
    EXPECT_STREQ(version, "4.73.8561.0");
    EXPECT_STREQ(lang, "1033");
    nv = sizeof version;
    // A present file without a known version and a missing file fail with different codes.
    EXPECT_EQ(MsiGetFileVersionA(path("windows/system32/plain.dll").c_str(), version, &nv, nullptr, nullptr),
              static_cast<UINT>(ERROR_FILE_INVALID));
    EXPECT_EQ(MsiGetFileVersionA(path("nothing.dll").c_str(), version, &nv, nullptr, nullptr),
              static_cast<UINT>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Msi, MessagesGoToTheLogOneLineEach) {
    open(package());
    MSIHANDLE h = begin();
    // Builds a record of the given fields, with field 0 as the template only when one is passed,
    // sends it and returns the box's answer.
    auto send = [&](INSTALLMESSAGE kind, std::vector<std::string> fields, const char *templ) {
        MSIHANDLE r = MsiCreateRecord(static_cast<UINT>(fields.size()));
        if (templ)
            MsiRecordSetStringA(r, 0, templ);
        for (size_t i = 0; i < fields.size(); ++i)
            MsiRecordSetStringA(r, static_cast<UINT>(i + 1), fields[i].c_str());
        int answer = MsiProcessMessage(h, kind, r);
        MsiCloseHandle(r);
        return answer;
    };
    // The line end inside the field is logged as the two characters \n, keeping one line per
    // message.
    send(INSTALLMESSAGE_INFO, {"two\nlines"}, "[1]");
    // Secret's value is masked in the log because MsiHiddenProperties lists it; the check below
    // expects ten asterisks.
    send(INSTALLMESSAGE_INFO, {"the secret is hunter2"}, "[1]");
    // Without a template, an error takes its text from the Error table row named by field 1,
    // 25100, with [2] filled from field 2.
    EXPECT_EQ(send(INSTALLMESSAGE_ERROR, {"25100", "hhupd.exe"}, nullptr), IDOK);
    // ActionData without a template lists its fields, each as index, colon, text and a space.
    send(INSTALLMESSAGE_ACTIONDATA, {"Quorvel ZPS"}, nullptr);
    // Progress fields are logged plainly, separated by single spaces.
    send(INSTALLMESSAGE_PROGRESS, {"2", "20000", "0"}, nullptr);
    // 999999 is not a record handle, so the message is refused with -1.
    EXPECT_EQ(MsiProcessMessage(h, INSTALLMESSAGE_INFO, 999999), -1);
    EXPECT_EQ(info(), (std::vector<std::string>{"two\\nlines", "the secret is **********"}));
    EXPECT_EQ(log("Error"), std::vector<std::string>{"Error 25100: Setup needs hhupd.exe on the source."});
    EXPECT_EQ(log("ActionData"), std::vector<std::string>{"ActionData: 1: Quorvel ZPS "});
    EXPECT_EQ(log("Progress"), std::vector<std::string>{"Progress: 2 20000 0"});
}

TEST_F(Msi, FixtureWindowsBelongToThisProcessWhileTheInstallationIsOpen) {
    json fixture = package();
    // The second window's parent 0 is the index of the first, and it takes the focus.
    fixture["windows"] = {{{"class", "MsiDialogCloseClass"}, {"title", "Setup"}},
                          {{"class", "RichEdit20W"}, {"parent", 0}, {"focus", true}}};
    open(fixture);
    // Opening made the windows, so the focus is the fixture's child window.
    HWND focus = GetFocus();
    ASSERT_NE(focus, nullptr);
    qk::WindowRecord child, top;
    ASSERT_TRUE(qk::windowRecord(focus, child));
    EXPECT_EQ(child.className, "RichEdit20W");
    ASSERT_TRUE(qk::windowRecord(child.parent, top));
    EXPECT_EQ(top.title, "Setup");
    // The fixture's windows belong to the current process.
    EXPECT_EQ(top.process, GetCurrentProcessId());
    // Closing the installation removes its windows, leaving no focus.
    QkMsiClose();
    EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(Msi, RefusesBadFixtures) {
    char error[256];
    // Each text fails for its own reason: not JSON, an unknown key, a table without columns, a row
    // with more values than columns, and a parent index past the window list.
    for (const char *bad : {"not json", "{\"unknown\": 1}", "{\"tables\": {\"T\": {\"columns\": []}}}",
                            "{\"tables\": {\"T\": {\"columns\": [\"a\"], \"rows\": [[1, 2]]}}}",
                            "{\"windows\": [{\"parent\": 3}]}"}) {
        // Clearing the first byte lets the check below prove that a reason was written.
        error[0] = '\0';
        EXPECT_EQ(QkMsiOpen(bad, nullptr, error, sizeof error),
                  static_cast<UINT>(ERROR_INSTALL_PACKAGE_OPEN_FAILED))
            << bad;
        EXPECT_NE(error[0], '\0') << bad;
    }
}

// ---- The runner -------------------------------------------------------------------------------

class Runner : public qk::test::RootFixture {
  protected:
    // Writes the fixture to the temporary root and runs qkmsirun on it, with the log in run.log
    // and the extra arguments after. Returns the exit code; standard output is kept only when
    // asked for.
    int run(const json &fixture, const std::vector<std::string> &extra, std::string *output = nullptr) {
        std::string f = writeFile("fixture.json", fixture.dump());
        std::vector<std::string> args{"--fixture", f, "--log", path("run.log")};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string out;
        int rc = qk::test::runProgram(std::string(QK_RUNNER_TEST_DIR) + "/qkmsirun", args, &out);
        if (output)
            *output = out;
        return rc;
    }
    // "Info: report " is 13 characters, so each kept line starts at the phase word, as in
    // "immediate data= temp=...".
    std::vector<std::string> reports() {
        std::ifstream in(path("run.log"));
        std::vector<std::string> out;
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("Info: report", 0) == 0)
                out.push_back(line.substr(13));
        return out;
    }
};

// Prep.E41447DA runs Prepare, which sets the property Later, so Later's deferred report carries
// "payload". The property Undo gives the rollback action its data. When failing, Breaks is
// appended, and its Fail returns ERROR_INSTALL_FAILURE.
json script(bool failing) {
    json rows = {{"Later", 0x401, "lib", "Report"}, {"Undo", 0x501, "lib", "Report"},
                 {"Breaks", 0x401, "lib", "Fail"},  {"Finally", 0x601, "lib", "Report"},
                 {"Now", 1, "lib", "Report"},       {"Prep.E41447DA", 1, "lib", "Prepare"}};
    json sequence = {"Prep.E41447DA", "Undo", "Later", "Now", "Finally"};
    if (failing)
        sequence.push_back("Breaks");
    return json{{"properties", {{"Undo", "undo data"}}},
                {"tables",
                 {{"CustomAction", {{"columns", {"Action", "Type:i", "Source", "Target"}}, {"rows", rows}}}}},
                {"sequence", sequence}};
}

TEST_F(Runner, RunsImmediateActionsThenTheScript) {
    std::string deferredTemp = path("systemp");
    ASSERT_EQ(::mkdir(deferredTemp.c_str(), 0700), 0);
    std::string out;
    // The deferred temporary folder comes only from this option; without it, deferred actions use
    // the same temp as immediate ones, as the rollback test shows.
    EXPECT_EQ(run(script(false), {"--deferred-temp", deferredTemp}, &out), 0);
    EXPECT_EQ(out, "result=0\n");
    std::string temp = path("tmp") + "/";
    // Now reports first although the sequence lists it fourth: immediate actions run before the
    // script. Undo, the rollback action, never reports on success.
    EXPECT_EQ(reports(), (std::vector<std::string>{"immediate data= temp=" + temp,
                                                   "deferred data=payload temp=" + deferredTemp + "/",
                                                   "commit data= temp=" + deferredTemp + "/"}));
}

TEST_F(Runner, RollsBackInReverseAfterAFailure) {
    std::string out;
    // Exit 1 with result 1603, the ERROR_INSTALL_FAILURE returned by Fail.
    EXPECT_EQ(run(script(true), {}, &out), 1);
    EXPECT_EQ(out, "result=1603\n");
    std::string temp = path("tmp") + "/";
    // Later ran before Breaks failed, so the rollback action Undo reports its data; Finally, the
    // commit action, does not run.
    EXPECT_EQ(reports(),
              (std::vector<std::string>{"immediate data= temp=" + temp, "deferred data=payload temp=" + temp,
                                        "rollback data=undo data temp=" + temp}));
}

TEST_F(Runner, RunsNamedActionsAndActionsCalledByActions) {
    json fixture = script(false);
    // Next names the action that Chain runs through MsiDoActionA.
    fixture["properties"]["Next"] = "Now";
    fixture["tables"]["CustomAction"]["rows"].push_back({"Chain", 1, "lib", "Chain"});
    std::string out;
    // Named actions run instead of the sequence: two reports in all, one of them from Now, called
    // by Chain.
    EXPECT_EQ(run(fixture, {"Chain", "Report"}, &out), 0);
    EXPECT_EQ(reports().size(), 2u);
    // An unknown action name makes the whole run fail with result 1603.
    EXPECT_EQ(run(fixture, {"NoSuchAction"}, &out), 1);
    EXPECT_EQ(out, "result=1603\n");
}

} // namespace
