// What the worker's log says about a failure that a setting or the server
// causes: the setting named with its key (missing, empty, of the wrong type,
// not unscrambled), a setting of the wrong type with the default taken, and a
// refused logon told apart from a server that cannot be reached. Without a
// log the same lines go to standard error.
#include "workerfixture.h"
#include "workerstatus.h"

#include "qkwin/file.h"
#include "qkwin/handle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>

namespace {

using namespace wktest;

// The keys as the log lines spell them, with the hive prefix that settingMissing and
// settingDefaulted write before the key.
const std::string kAdminKey = "HKLM\\" + kAdmin;
const std::string kFoldersKey = "HKLM\\" + kFolders;

class Causes : public WorkerTest {
  protected:
    // One list-templates request: it logs on and looks up the template folder.
    Reply listTemplates() { return runRequest(message(PIPE_LIST_TEMPLATES, {";"}), nullptr, env()); }
};

// A fatal assertion in this void helper returns from the helper only. The delete's result is
// ignored, so removing a value that is already gone does no harm.
void deleteValue(const std::string &key, const char *name) {
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &h), ERROR_SUCCESS);
    RegDeleteValueA(h, name);
    RegCloseKey(h);
}

TEST_F(Causes, ASettingThatCannotBeUsedIsNamedWithItsKey) {
    startWorkerServer();
    // Three bytes that do not unscramble into a password, so the worker answers
    // WK_PASSWORD_CORRUPT rather than WK_SETTINGS_MISSING.
    const unsigned char garbage[] = {1, 2, 3};
    struct Case {
        // A reference to the namespace-level key strings, which outlive the array.
        const std::string &key;
        const char *name;
        std::function<void()> spoil;
        uint16_t code;
        std::string line;
    } cases[] = {
        {kAdmin, "ZPS Name", [] { deleteValue(kAdmin, "ZPS Name"); }, WK_SETTINGS_MISSING,
         "Setting \"ZPS Name\" under " + kAdminKey + " is missing."},
        {kAdmin, "Admin User", [] { setDword(kAdmin, "Admin User", 7); }, WK_SETTINGS_MISSING,
         "Setting \"Admin User\" under " + kAdminKey +
             " is stored as REG_DWORD (32-bit number) where REG_SZ (text) is needed."},
        {kAdmin, "Viewer User", [] { setString(kAdmin, "Viewer User", ""); }, WK_SETTINGS_MISSING,
         "Setting \"Viewer User\" under " + kAdminKey + " is empty."},
        {kAdmin, "Default Password", [] { deleteValue(kAdmin, "Default Password"); }, WK_SETTINGS_MISSING,
         "Setting \"Default Password\" under " + kAdminKey + " is missing."},
        {kAdmin, "Admin Password", [&] { setBinary(kAdmin, "Admin Password", garbage, sizeof garbage); },
         WK_PASSWORD_CORRUPT, "Setting \"Admin Password\" under " + kAdminKey + " cannot be unscrambled"},
        {kFolders, "Template Report Folder ID",
         [] { setString(kFolders, "Template Report Folder ID", "12"); }, WK_SETTINGS_MISSING,
         "Setting \"Template Report Folder ID\" under " + kFoldersKey +
             " is stored as REG_SZ (text) where REG_DWORD (32-bit number) is needed."},
    };
    // Spoils one setting at a time, so the expected line can only come from that setting.
    for (const Case &c : cases) {
        // Each case spoils one setting of a working set and puts it back afterwards.
        HKEY h = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, c.key.c_str(), 0, KEY_ALL_ACCESS, &h), ERROR_SUCCESS);
        // The saved value must fit in 1024 bytes; a longer one makes RegQueryValueExA fail with
        // ERROR_MORE_DATA, and the assertion below stops the test.
        unsigned char saved[1024];
        DWORD type = 0, size = sizeof saved;
        // Type and size are kept, so setValue restores the value exactly, including its registry
        // type.
        ASSERT_EQ(RegQueryValueExA(h, c.name, nullptr, &type, saved, &size), ERROR_SUCCESS) << c.name;
        RegCloseKey(h);
        c.spoil();
        Reply r = listTemplates();
        EXPECT_EQ(r.header.code, c.code) << c.name;
        EXPECT_NE(workerLog().find(c.line), std::string::npos) << c.line << "\n" << workerLog();
        // Restored before the next case, so no earlier fault hides the one being tested.
        setValue(c.key, c.name, type, saved, size);
    }
    // A successful listing (request code plus one) after the loop proves every setting was put
    // back whole.
    EXPECT_EQ(listTemplates().header.code, PIPE_LIST_TEMPLATES + 1) << workerLog();
}

TEST_F(Causes, ASettingOfTheWrongTypeIsNamedWithTheDefaultTaken) {
    startWorkerServer();
    addTemplate("Standard");
    // A number stored as text: the worker must fall back, not fail the request.
    setString(kAdmin, "Poll Interval", "100");
    Reply r = runRequest(message(PIPE_PROCESS_XML, {sampleReport().c_str(), "Standard", "erpuser", nullptr}),
                         nullptr, env());
    // The request still succeeds, which shows the default was taken rather than the setting
    // rejected.
    EXPECT_EQ(r.header.code, PIPE_PROCESS_XML + 1) << r.text(0);
    EXPECT_NE(workerLog().find("Setting \"Poll Interval\" under " + kAdminKey +
                               " is stored as REG_SZ (text) where REG_DWORD (32-bit number) is needed; the "
                               "default 3000 is used.\r\n"),
              std::string::npos)
        << workerLog();
}

TEST_F(Causes, ARefusedLogonIsToldApartFromAServerThatCannotBeReached) {
    startWorkerServer();
    // A stored password that the server refuses, giving the "was refused" wording.
    setPassword("Admin Password", "not the password");
    EXPECT_EQ(listTemplates().header.code, WK_LOGON_FAILED);
    EXPECT_NE(workerLog().find("Logon to the enterprise server \"" + server() + "\" as \"" + estest::kAdmin +
                               "\" was refused: check the user name and password."),
              std::string::npos)
        << workerLog();

    // Its port serves as a server address that the expected line reports as not reached, so the
    // code stays WK_LOGON_FAILED while the text differs from a refusal.
    qk::test::RefusingPort refusing;
    std::string closed = "127.0.0.1:" + std::to_string(refusing.port());
    // The test stores the address in "ZPS Name"; the logged line quotes this value as the
    // enterprise server.
    setString(kAdmin, "ZPS Name", closed);
    EXPECT_EQ(listTemplates().header.code, WK_LOGON_FAILED);
    EXPECT_NE(workerLog().find("The enterprise server \"" + closed +
                               "\" could not be reached (no connection) " + "to log on \"" + estest::kAdmin +
                               "\""),
              std::string::npos)
        << workerLog();
}

TEST_F(Causes, AFolderTheServerLacksIsNamedWithItsSetting) {
    startWorkerServer();
    struct Case {
        const char *name;
        std::string line;
    } cases[] = {
        {"Root Folder1", "Folder \"Nowhere\" (setting \"Root Folder1\" under " + kFoldersKey +
                             ") was not found on the enterprise server \"" + server() + "\""},
        {"Template Report Folder", "Folder \"Nowhere\" (setting \"Template Report Folder\" under " +
                                       kFoldersKey + ") was not found on the enterprise server \"" +
                                       server() + "\""},
    };
    // Both folder settings fail in the same way and are told apart only by the setting named in
    // the line.
    for (const Case &c : cases) {
        std::string saved = valueText(kFolders, c.name);
        setString(kFolders, c.name, "Nowhere");
        setDword(kFolders, "Template Report Folder ID", 0); // no cached id bypasses the lookup
        // A folder missing on the server gives WK_FOLDER_ACCESS_FAILED, not a settings code.
        EXPECT_EQ(listTemplates().header.code, WK_FOLDER_ACCESS_FAILED) << c.name;
        EXPECT_NE(workerLog().find(c.line), std::string::npos) << c.line << "\n" << workerLog();
        setString(kFolders, c.name, saved);
    }
    EXPECT_EQ(listTemplates().header.code, PIPE_LIST_TEMPLATES + 1) << workerLog();
}

// Both "Temp Path" and "Lock Path" point into a path that passes through a file, so creating the
// request's file fails.
TEST_F(Causes, AFolderThatCannotBeWrittenIsNamedWithItsSettingAndTheReason) {
    startWorkerServer();
    addTemplate("Standard");
    // A path through a file: no folder can be made or written there.
    std::string blocked = writeFile("blocked", "") + "/";
    struct Case {
        const char *name;
        std::string line;
    } cases[] = {
        {"Temp Path", "Cannot create " + blocked},
        {"Lock Path", "Cannot create " + blocked + "lock_"},
    };
    for (const Case &c : cases) {
        std::string saved = valueText(kTlx, c.name);
        setString(kTlx, c.name, blocked);
        Reply r =
            runRequest(message(PIPE_PROCESS_XML, {sampleReport().c_str(), "Standard", "erpuser", nullptr}),
                       nullptr, env());
        EXPECT_EQ(r.header.code, WK_FILE_WRITE_FAILED) << c.name << ": " << r.text(0);
        std::string log = workerLog();
        // The reason is searched from the path's position onwards, so it must follow that line and
        // not an earlier one. A regular file used as a folder gives the system text "Not a
        // directory".
        size_t at = log.find(c.line);
        EXPECT_NE(at, std::string::npos) << c.line << "\n" << log;
        EXPECT_NE(log.find(": Not a directory; check the folder of setting \"" + std::string(c.name) +
                               "\" under HKLM\\" + kTlx,
                           at),
                  std::string::npos)
            << log;
        // Restored, so the next case spoils only its own setting.
        setString(kTlx, c.name, saved);
    }
}

// A sibling library that does not load is named with its folder, the
// loader's reason and the setting that names the folder ("Load Path"; when
// it names none, the worker's own folder: here a copy of the worker alone in
// a folder).
TEST_F(Causes, ALibraryThatCannotBeLoadedIsNamedWithItsFolderTheReasonAndTheSetting) {
    startWorkerServer();
    std::string empty = path("nolibs/");
    std::string alone = path("alone/");
    // Mode 0700 lets only the test's user use the folders. The first folder stays empty, and the
    // second will hold nothing but the worker.
    for (const std::string &folder : {empty, alone})
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // A worker copied alone into a folder, so with no "Load Path" its own folder lacks the
    // libraries.
    std::filesystem::copy_file(qk::test::binDir() + "/qkjobrunner", alone + "qkjobrunner");
    const std::string setting = "setting \"Load Path\" under HKLM\\" + kTlx;
    struct Case {
        std::string loadPath, program, folder, advice;
    } cases[] = {
        {empty, "", empty, "; check the folder of " + setting + "."},
        {"", alone + "qkjobrunner", alone,
         "; " + setting + " names no folder, so the libraries are looked for beside the worker."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder);
        // An empty "Load Path" in the second case leaves the worker's own folder as the place
        // searched.
        setString(kTlx, "Load Path", c.loadPath);
        WorkerProcess worker;
        ASSERT_TRUE(worker.start(env(), c.program));
        ASSERT_TRUE(worker.send(message(PIPE_LIST_TEMPLATES, {";"})));
        // Without the enterprise client library the logon cannot even be tried, and it still
        // reports WK_LOGON_FAILED.
        EXPECT_EQ(worker.reply().header.code, WK_LOGON_FAILED);
        // Closing the input lets the worker end, and waiting makes sure its log is complete before
        // it is read.
        worker.closeInput();
        worker.wait();
        std::string log = workerLog(worker.pid());
        std::string line = "The library qkpublisher.dll could not be loaded from " + c.folder + ": ";
        size_t at = log.find(line);
        ASSERT_NE(at, std::string::npos) << line << "\n" << log;
        // Cut at the end of the line, so ends_with checks that the loader's reason and the advice
        // close this very line.
        std::string told = log.substr(at, log.find_first_of("\r\n", at) - at);
        EXPECT_TRUE(told.ends_with("No such file or directory" + c.advice)) << told;
        EXPECT_NE(log.find(std::string("as \"") + estest::kAdmin +
                           "\" was not tried: the enterprise client library is not loaded."),
                  std::string::npos)
            << log;
    }
}

TEST_F(Causes, WithoutALogTheCauseGoesToStandardError) {
    // A logging level stored as text leaves the worker without a log.
    setString(kTlx, "Logging Level", "1");
    // listTemplatesToStandardError gives the exit code and what the worker wrote to standard
    // error.
    auto [code, text] = listTemplatesToStandardError();
    EXPECT_EQ(code, WK_SETTINGS_MISSING);
    // No "Worker_" file appears, which shows the worker wrote no log at all.
    EXPECT_EQ(filesLike(logs_, "Worker_").size(), 0u);
    EXPECT_NE(text.find("qkjobrunner: Setting \"Logging Level\" under HKLM\\" + kTlx +
                        " is stored as REG_SZ (text) where REG_DWORD (32-bit number) is needed; no log is "
                        "written.\n"),
              std::string::npos)
        << text;
    // A later failure in the same run also goes to standard error once the log is off.
    EXPECT_NE(text.find("qkjobrunner: Setting \"ZPS Name\" under " + kAdminKey + " is missing"),
              std::string::npos)
        << text;
}

} // namespace
