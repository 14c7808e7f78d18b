// The action frame's helpers and the deferred-action data file.
#include "setuptest.h"

#include "actiondatafile.h"
#include "msihelpers.h"

#include "qkwin/library.h"
#include "qkwin/profile.h"

#include <sys/stat.h>

namespace {

using setuptest::json;

// Exercises the helper layer the custom actions share, and the data file that carries table rows,
// component states and file paths from immediate actions to deferred ones. Tests open a package
// described in JSON and take a handle from begin(). They check property reads, the log, path and
// silent-mode helpers, product and record queries, and entry-point lookup. CActionDataFile is
// written while the action is immediate: open() creates the file and publishes its path in a
// property, SaveTableToIniFile and saveFilePath fill it, and shareWith publishes the same path
// under other names. A deferred handle then opens it from CustomActionData and reads rows, states
// and paths back, but it leaves the path empty for a file others may write.
class Frame : public setuptest::SetupFixture {};

// A missing property reads as an empty string in a non-null buffer, and the test pins its capacity
// at 2.
TEST_F(Frame, ReadersLogAndPathHelpers) {
    open(json{{"properties", {{"UILevel", "3"}, {"INSTALLDIR", "/opt/q/"}}}});
    MSIHANDLE h = begin();
    CHeapString value;
    EXPECT_EQ(msiGetPropertyString(h, "Missing", value), ERROR_SUCCESS);
    ASSERT_NE(value.data(), nullptr);
    EXPECT_EQ(value.capacity(), 2u);
    EXPECT_STREQ(value.c_str(), "");

    // Cut to 2047 characters; brackets are written as they stand.
    msiLog(h, "%s", std::string(3000, 'a').c_str());
    msiLog(h, "[QZFilesIni] custom action starts with [INSTALLDIR].");
    std::vector<std::string> lines = info();
    // There are exactly two lines, because the long message is cut, not split over several lines.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(2047, 'a'));
    EXPECT_EQ(lines[1], "[QZFilesIni] custom action starts with [INSTALLDIR].");

    // A drive letter names a drive this machine does not have.
    EXPECT_EQ(msiSetDirectory(h, "INSTALLDIR", "D:/Program Files/Q/"), ERROR_SUCCESS);
    // The call still returns success, so the refusal shows only in the log.
    EXPECT_EQ(info().back(),
              "msiSetDirectory: Can't access drive D:. Directory INSTALLDIR will not be set to "
              "D:/Program Files/Q/");
    // A folder under the test's temp directory is on an existing drive, so the property is set as
    // given, with its trailing slash kept.
    msiSetDirectory(h, "INSTALLDIR", (temp_ + "q/").c_str());
    EXPECT_EQ(property(h, "INSTALLDIR"), temp_ + "q/");

    write(temp_ + "a file.txt", "x");
    // Surrounding quotes are accepted. A wildcard counts as found when any file fits it, here "a
    // file.txt".
    EXPECT_TRUE(DoesFileExist(("\"" + temp_ + "a file.txt\"").c_str()));
    EXPECT_TRUE(DoesFileExist((temp_ + "a*.txt").c_str()));
    EXPECT_FALSE(DoesFileExist((temp_ + "b.txt").c_str()));

    // Of these values, only UILevel 5 reads as not silent. The values 2, 3 and 4 and an empty
    // value all read as silent.
    for (auto [level, silent] : {std::pair{"2", true}, {"3", true}, {"4", true}, {"5", false}, {"", true}}) {
        MsiSetPropertyA(h, "UILevel", level);
        EXPECT_EQ(IsSilentInstall(h), silent) << level;
    }
}

// With a multibyte ANSI code page set in the registry, the helper must step by characters. A trail
// byte equal to a backslash is not a separator, so one is added after it and nothing is removed.
// An empty input becomes "/".
TEST_F(Frame, TrailingSeparatorsStepCharactersOfTheCodePage) {
    setString(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", "ACP", "932");
    struct Case {
        const char *in;
        bool remove;
        const char *out;
    } cases[] = {
        {"/opt/q/", true, "/opt/q"},
        {"/opt/q", true, "/opt/q"},
        {"/opt/q", false, "/opt/q/"},
        {"", false, "/"},
        {"/opt/q/", false, "/opt/q/"},
        // 0x95 0x5C is one character whose trail byte is a backslash.
        {"/q\x95\x5C", false, "/q\x95\x5C/"},
        {"/q\x95\x5C", true, "/q\x95\x5C"},
    };
    // The 32-byte buffer holds the longest input plus one added separator and the terminator.
    for (const Case &c : cases) {
        char buffer[32];
        std::strcpy(buffer, c.in);
        FixTrailingBackslash(buffer, c.remove);
        EXPECT_STREQ(buffer, c.out) << c.in << " " << c.remove;
    }
}

// Version and component path come from the package's products section. The component query returns
// the install state and fills text with the path.
TEST_F(Frame, ProductsRecordsAndErrorTexts) {
    write(temp_ + "x.dll", "");
    open(json{{"products",
               {{"{CODE}",
                 {{"state", 5},
                  {"info", {{"VersionString", "8.5"}}},
                  {"components", {{"{COMP}", temp_ + "x.dll"}}}}}}}});
    CHeapString text;
    EXPECT_EQ(msiGetProductInfoString("{CODE}", "VersionString", text), ERROR_SUCCESS);
    EXPECT_STREQ(text.c_str(), "8.5");
    EXPECT_EQ(msiGetComponentPathString("{CODE}", "{COMP}", text), INSTALLSTATE_LOCAL);
    EXPECT_EQ(text.c_str(), temp_ + "x.dll");
    // This is a record of two empty fields. Reading field 1 fails with ERROR_INVALID_DATA and
    // leaves text holding the previous path.
    setup::Record record(MsiCreateRecord(2));
    EXPECT_EQ(msiGetRecordString(record.get(), 1, text), static_cast<UINT>(ERROR_INVALID_DATA));
    EXPECT_EQ(text.c_str(), temp_ + "x.dll");
    // A known system error becomes its message text, which is expected to mention a file. An
    // unknown code is stored as its number.
    msiRecordSetErrorText(record.get(), 1, ERROR_FILE_NOT_FOUND);
    msiRecordSetErrorText(record.get(), 2, 99999);
    EXPECT_EQ(msiGetRecordString(record.get(), 1, text), ERROR_SUCCESS);
    EXPECT_STRNE(text.c_str(), "2");
    EXPECT_NE(std::string(text.c_str()).find("file"), std::string::npos);
    EXPECT_EQ(record.text(2), "99999");
}

// The plug-in exports CreateNTUserGroup, so one module gives both a failing and a successful
// lookup. The failure log names the library path, the entry and GetLastError.
TEST_F(Frame, MissingEntryPointsAreLoggedWithTheLibrary) {
    open(json::object());
    MSIHANDLE h = begin();
    HMODULE module = LoadLibraryA((qk::test::binDir() + "/guardWindowsNT.so").c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(msiGetProcAddress(h, module, "NoSuchEntry"), nullptr);
    ASSERT_FALSE(info().empty());
    EXPECT_NE(info().back().find("GetProcAddress(Library="), std::string::npos);
    EXPECT_NE(info().back().find("guardWindowsNT.so,ProcName=NoSuchEntry) failed. GetLastError: "),
              std::string::npos);
    EXPECT_NE(msiGetProcAddress(h, module, "CreateNTUserGroup"), nullptr);
    FreeLibrary(module);
}

// Shared by the data file tests. QZFiles rows use a property reference, a file key reference and
// null columns. MoveFile names directories by key. Empty has no rows. Component Core has installed
// state 2 and action 3.
json dataPackage() {
    return json{
        {"properties", {{"INSTALLDIR", "/opt/q/"}, {"BACKUPDIR", "/var/backup/"}}},
        {"tables",
         {{"Component",
           {{"columns", {"Component", "Directory_", "KeyPath"}},
            {"rows", {{"Core", "INSTALLDIR", "core.dll"}}}}},
          {"File",
           {{"columns", {"File", "Component_", "FileName"}}, {"rows", {{"core.dll", "Core", "core.dll"}}}}},
          {"QZFiles",
           {{"columns", {"Name", "Component_", "Target", "Note"}},
            {"rows",
             {{"one", "Core", "[INSTALLDIR]one.ini", nullptr}, {"two", nullptr, "[#core.dll]", "x"}}}}},
          {"MoveFile",
           {{"columns", {"FileKey", "SourceFolder", "DestFolder"}},
            {"rows", {{"m1", "INSTALLDIR", "BACKUPDIR"}}}}},
          {"Empty", {{"columns", {"Name"}}, {"rows", json::array()}}}}},
        {"components", {{"Core", {{"installed", 2}, {"action", 3}}}}},
    };
}

// The file is created under temp_ with a name starting with qv and mode 0600, and its path is
// published in the DoQZFiles property.
TEST_F(Frame, DataFileCarriesTablesStatesAndPathsToDeferredActions) {
    open(dataPackage());
    MSIHANDLE h = begin();
    CActionDataFile file;
    file.open(h, "DoQZFiles");
    std::string path = file.path();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(property(h, "DoQZFiles"), path);
    EXPECT_EQ(path.rfind(temp_ + "qv", 0), 0u);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Each call returns the row count. A missing table returns 0, is logged, and is left out of
    // the [Table] section, as the expected file shows.
    EXPECT_EQ(file.SaveTableToIniFile("QZFiles", true), 2);
    EXPECT_EQ(file.SaveTableToIniFile("MoveFile", true), 1);
    EXPECT_EQ(file.SaveTableToIniFile("Empty", true), 0);
    EXPECT_EQ(file.SaveTableToIniFile("Missing", true), 0);
    EXPECT_EQ(info().back(), "SaveTableToIniFile: Table Missing doesn't exist");
    // Resolves core.dll to its component's directory plus file name and writes the result under
    // [FileKey].
    file.saveFilePath("core.dll");
    // Sets each named property to the same path, so several deferred actions read one file.
    for (const char *p : {"UndoQZFiles", "CleanQZFiles", "MoreQZFiles"})
        file.shareWith(p);
    EXPECT_EQ(property(h, "CleanQZFiles"), path);
    // Raw values keep their references.
    CActionDataFile raw;
    // A second file. Passing false writes values without resolving brackets, so its Target keeps
    // [INSTALLDIR].
    raw.open(h, "RawQZFiles");
    EXPECT_EQ(raw.SaveTableToIniFile("QZFiles", false), 2);

    // Sections follow write order, and the component state and action sections appear right after
    // the first row that names Core. Null columns are left out, so QZFiles-0 has no Note and
    // QZFiles-1 has no Component_. Properties and the [#core.dll] key resolve to /opt/q paths.
    EXPECT_EQ(read(path), "[Reference]\r\nCount=4\r\n"
                          "[QZFiles-0]\r\nName=one\r\nComponent_=Core\r\nTarget=/opt/q/one.ini\r\n"
                          "[Component_State]\r\nCore=2\r\n[Component_Action]\r\nCore=3\r\n"
                          "[QZFiles-1]\r\nName=two\r\nTarget=/opt/q/core.dll\r\nNote=x\r\n"
                          "[Table]\r\nQZFiles=2\r\nMoveFile=1\r\nEmpty=0\r\n"
                          "[MoveFile-0]\r\nFileKey=m1\r\nSourceFolder=/opt/q/\r\nDestFolder=/var/backup/\r\n"
                          "[FileKey]\r\ncore.dll=/opt/q/core.dll\r\n");
    EXPECT_EQ(raw.readString("QZFiles-0", "Target"), "[INSTALLDIR]one.ini");

    // A deferred action without its own property reads CustomActionData.
    MSIHANDLE d = begin(QKMSI_DEFERRED, path, "DoQZFiles");
    CActionDataFile deferred;
    deferred.open(d, "DoQZFiles");
    // The deferred handle has no DoQZFiles property of its own, so the path is found only through
    // its data.
    EXPECT_EQ(std::string(deferred.path()), path);
    std::vector<std::string> seen;
    // Records each section with its Target and Note. Index 8 of a section name such as QZFiles-1
    // is the row digit, so the callback returns 7 on row 1, the last row, and forEachRow passes
    // that value out after both rows are seen.
    auto collect = [](MSIHANDLE, CActionDataRow &row, void *context) -> UINT {
        char target[260], note[260];
        GetPrivateProfileStringA(row.section, "Target", "", target, sizeof target, row.path);
        GetPrivateProfileStringA(row.section, "Note", "", note, sizeof note, row.path);
        static_cast<std::vector<std::string> *>(context)->push_back(std::string(row.section) + " " + target +
                                                                    " " + note);
        return row.section[8] == '1' ? 7 : 0;
    };
    EXPECT_EQ(deferred.forEachRow("QZFiles", collect, &seen), 7u);
    EXPECT_EQ(seen, (std::vector<std::string>{"QZFiles-0 /opt/q/one.ini ", "QZFiles-1 /opt/q/core.dll x"}));
    // An empty table runs no callback and returns 0.
    EXPECT_EQ(deferred.forEachRow("Empty", collect, &seen), 0u);
    INSTALLSTATE installed, action;
    // The saved values 2 and 3 come back as INSTALLSTATE_ABSENT and INSTALLSTATE_LOCAL.
    deferred.getComponentState("Core", installed, action);
    EXPECT_EQ(installed, INSTALLSTATE_ABSENT);
    EXPECT_EQ(action, INSTALLSTATE_LOCAL);
    CHeapString filePath;
    deferred.getFilePath("core.dll", filePath);
    EXPECT_STREQ(filePath.c_str(), "/opt/q/core.dll");
}

// A world-writable file with a name the data file could use is passed as CustomActionData. open()
// leaves the path empty and the row count reads 0, so the file's rows are not used.
TEST_F(Frame, DeferredReadersRefuseAFileOthersMayWrite) {
    open(dataPackage());
    std::string planted = temp_ + "qv1.tmp";
    write(planted, "[Table]\r\nQZFiles=1\r\n");
    chmod(planted.c_str(), 0666);
    MSIHANDLE d = begin(QKMSI_DEFERRED, planted, "DoQZFiles");
    CActionDataFile file;
    file.open(d, "DoQZFiles");
    EXPECT_STREQ(file.path(), "");
    EXPECT_EQ(file.getRowCount("QZFiles"), 0);
}

} // namespace
