// Undoing file moves, the designer's saved paths, the renames aside and
// back, the folder copies, the print engine removal and the image path.
#include "qktestreg.h"
#include "setuptest.h"

#include "actions.h"
#include "movedfiles.h"
#include "registryaccess.h"

#include "qkwin/filesys.h"

#include <algorithm>
#include <unistd.h>

namespace {

using setuptest::json;

// Fixture that adds two lookups to the shared setup fixture: exact matches against the logged info
// lines, and registry text under HKEY_LOCAL_MACHINE.
class MovedFiles : public setuptest::SetupFixture {
  protected:
    // Matches whole lines only, so an expected message must be spelled out in full, including
    // paths and punctuation; a prefix or part of a line never matches.
    bool has(const std::string &line) {
        std::vector<std::string> lines = info();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::string value(const char *key, const char *name) {
        return qk::test::regValueText(HKEY_LOCAL_MACHINE, key, name);
    }
};

// Two passes over one MoveFile table. The immediate helper gathers the work into a property, and
// the deferred action reads that property as its CustomActionData. The patch pair then repeats
// this on the same session and reaches rows the first pass left alone.
TEST_F(MovedFiles, MoveFileRowsAreUndoneByComponentStateAndPatchFlag) {
    // Both folders end in "/" because file names are appended directly, as in to + f below.
    std::string from = path("from") + "/", to = path("to") + "/";
    qk::makeDirs(from);
    qk::makeDirs(to);
    // Options 1 marks a move and 0 a copy, judging by the "copied" row, whose source is left alone
    // while the destination copy goes.
    json rows = json::array({
        {"removed", "Removed", "a.txt", "", "SRC", "DST", 1},     // moved back
        {"kept", "Kept", "b.txt", "", "SRC", "DST", 1},           // component stays
        {"noaction", "NoAction", "c.txt", "", "SRC", "DST", 1},   // only for a patch
        {"wild", "Removed", "*.txt", "", "SRC", "DST", 1},        // never
        {"again", "Removed", "d.txt", "d2.txt", "SRC", "DST", 1}, // the first place holds a file again
        {"copied", "Removed", "e.txt", "", "SRC", "DST", 0},      // the copy is deleted
        {"nowhere", "Removed", "f.txt", "", "MISSING", "DST", 1}, // a copy into a missing parent
        {"whole", "Removed", "", "", "SRCFILE", "DST", 1},        // the source folder names the file
    });
    // Every file is placed at the destination as if the install had already moved it there. x.txt
    // is matched only by the wildcard row, d2.txt is the renamed destination of row "again", and
    // g.txt is the file that SRCFILE names.
    for (const char *f : {"a.txt", "b.txt", "c.txt", "x.txt", "d2.txt", "e.txt", "f.txt", "g.txt"})
        write(to + f, std::string("moved ") + f);
    // d.txt and e.txt already exist at the source, so the undo meets an occupied first place for
    // rows "again" and "copied".
    write(from + "d.txt", "new d");
    write(from + "e.txt", "original e");
    // In Windows Installer terms, installed 3 is local, action 2 is absent and action -1 is
    // unknown. So only "Removed" is being uninstalled, "Kept" stays and "NoAction" has no request.
    json fixture = {
        {"properties",
         {{"SRC", from}, {"DST", to}, {"MISSING", path("missing") + "/"}, {"SRCFILE", from + "g.txt"}}},
        {"tables",
         {{"MoveFile",
           {{"columns",
             {"FileKey", "Component_", "SourceName", "DestName", "SourceFolder", "DestFolder", "Options:i"}},
            {"rows", rows}}}}},
        {"components",
         {{"Removed", {{"installed", 3}, {"action", 2}}},
          {"Kept", {{"installed", 3}, {"action", 3}}},
          {"NoAction", {{"installed", 3}, {"action", -1}}}}}};
    open(fixture);
    // h is kept so that the patch helper further down runs on the same immediate session.
    MSIHANDLE h = begin();
    ASSERT_EQ(setup::UnMoveFilesHelper(h), 0u);
    ASSERT_EQ(setup::UnMoveFiles(begin(QKMSI_DEFERRED, property(h, "UnMoveFiles"))), 0u);
    // Row "removed": the content travels back unchanged and the destination copy is gone.
    EXPECT_EQ(read(from + "a.txt"), "moved a.txt");
    EXPECT_FALSE(exists(to + "a.txt"));
    EXPECT_TRUE(exists(to + "b.txt"));
    // A component with no action is skipped by the normal pass; only the patch pass below moves
    // c.txt.
    EXPECT_FALSE(exists(from + "c.txt"));
    // x.txt survives because a wildcard row is never undone.
    EXPECT_TRUE(exists(to + "x.txt"));
    // Row "again": the occupied source is kept, the destination file stays, and the skip is logged
    // as destination then source.
    EXPECT_EQ(read(from + "d.txt"), "new d") << "not overwritten";
    EXPECT_TRUE(exists(to + "d2.txt"));
    // Row "copied": the copy at the destination is deleted and the original source text is
    // untouched.
    EXPECT_FALSE(exists(to + "e.txt"));
    EXPECT_EQ(read(from + "e.txt"), "original e");
    // The MISSING folder does not exist, so moving f.txt back fails and the destination file is
    // left where it is.
    EXPECT_TRUE(exists(to + "f.txt")) << "the copy failed: both stay";
    // With an empty SourceName, the SRCFILE property is the full source path; g.txt comes back
    // with the destination's content.
    EXPECT_EQ(read(from + "g.txt"), "moved g.txt");
    EXPECT_TRUE(has("UnMoveFiles: " + to + "d2.txt, " + from + "d.txt"));

    // The patch pass also handles the no-action component and overwrites occupied sources, yet the
    // kept component's file is still not touched.
    ASSERT_EQ(setup::PatchUnMoveFilesHelper(h), 0u);
    ASSERT_EQ(setup::PatchUnMoveFiles(begin(QKMSI_DEFERRED, property(h, "PatchUnMoveFiles"))), 0u);
    EXPECT_EQ(read(from + "c.txt"), "moved c.txt");
    // d.txt now holds d2.txt's content, unlike the first pass, which refused to overwrite it.
    EXPECT_EQ(read(from + "d.txt"), "moved d2.txt") << "a patch overwrites";
    EXPECT_TRUE(exists(to + "b.txt"));
}

// The CustomActionData is split on '|' into a DLL path and then a support path. The registry key
// must already exist for anything to be written.
TEST_F(MovedFiles, DesignerPathsAreRestoredFromTheirParts) {
    const char *key = "Software\\Pellmar Software\\Velmo Settings";
    open(json::object());
    // Without the key, the action still returns 0. It logs the failure with its error number and
    // does not create the key.
    ASSERT_EQ(setup::RestoreQV85RegistryKeyBack(begin(QKMSI_DEFERRED, "/opt/dll/")), 0u);
    EXPECT_TRUE(has("Failure(RestoreQV85RegistryKeyBack): Velmo Settings cannot be opened [2]"));
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, key));
    struct Case {
        const char *data, *dll, *support;
    };
    // Traces: "/opt/dll/" sets DLLPath and leaves SupportPath. "/a/|/b/|/c/" sets DLLPath to /a/
    // and SupportPath to /b/. "|/x/" has an empty first part and changes neither value, so
    // Old_DLLPath survives only in that case.
    for (const Case &c : {Case{"/opt/dll/", "/opt/dll/", "old support"}, Case{"/a/|/b/|/c/", "/a/", "/b/"},
                          Case{"|/x/", "old dll", "old support"}}) {
        // Before each case, DLLPath gets "old dll" (the only name starting with 'D') and both Old_
        // values get "saved".
        for (const char *name : {"DLLPath", "Old_DLLPath", "Old_SupportPath"})
            setString(HKEY_LOCAL_MACHINE, key, name, name[0] == 'D' ? "old dll" : "saved");
        setString(HKEY_LOCAL_MACHINE, key, "SupportPath", "old support");
        ASSERT_EQ(setup::RestoreQV85RegistryKeyBack(begin(QKMSI_DEFERRED, c.data)), 0u);
        EXPECT_EQ(value(key, "DLLPath"), c.dll) << c.data;
        EXPECT_EQ(value(key, "SupportPath"), c.support) << c.data;
        // Old_DLLPath is deleted whenever DLLPath was rewritten and keeps "saved" when it was not.
        EXPECT_EQ(value(key, "Old_DLLPath"), std::string(c.dll) == "old dll" ? "saved" : "<none>") << c.data;
    }
    // At least one case deleted Old_SupportPath and logged it.
    EXPECT_TRUE(has("Success(RestoreQV85RegistryKeyBack): Old_SupportPath is deleted"));
}

// Backups rename an item to the same name plus ".bak", and restores rename it back. Failures are
// logged, but the action still returns 0.
TEST_F(MovedFiles, DatabaseAndWebContentAreRenamedAsideAndBack) {
    open(json::object());
    // Empty data returns at once and logs nothing.
    ASSERT_EQ(setup::BackupFennickMDB(begin(QKMSI_DEFERRED, "")), 0u);
    EXPECT_TRUE(info().empty());
    std::string mdb = writeFile("fennick.mdb", "db"), web = path("wwwroot/content");
    qk::makeDirs(web);
    // After the backup the database exists only as mdb + ".bak"; the restore brings back the
    // original name with its content.
    ASSERT_EQ(setup::BackupFennickMDB(begin(QKMSI_DEFERRED, mdb)), 0u);
    EXPECT_EQ(read(mdb + ".bak"), "db");
    EXPECT_TRUE(has("Backing up " + mdb + " to " + mdb + ".bak"));
    ASSERT_EQ(setup::RestoreFennickMDB(begin(QKMSI_DEFERRED, mdb)), 0u);
    EXPECT_EQ(read(mdb), "db");
    // The folder is passed with a trailing "/", but the backup name is built without it: web +
    // ".bak".
    ASSERT_EQ(setup::BackupPellmarSoftwareWebContent(begin(QKMSI_DEFERRED, web + "/")), 0u);
    EXPECT_TRUE(exists(web + ".bak"));
    // The folder was already renamed away by the first call, so this second rename fails. The
    // caller still sees 0.
    ASSERT_EQ(setup::BackupPellmarSoftwareWebContent(begin(QKMSI_DEFERRED, web + "/")), 0u);
    std::vector<std::string> lines = info();
    // rfind(..., 0) == 0 is a prefix test, since the error number at the end is not fixed.
    EXPECT_EQ(lines.back().rfind("MoveFile(" + web + "," + web + ".bak) failed. Error: ", 0), 0u)
        << lines.back();
    // Restore takes the folder without a trailing slash, and the log keeps its wording "Restoring
    // up".
    ASSERT_EQ(setup::RestorePellmarSoftwareWebContent(begin(QKMSI_DEFERRED, web)), 0u);
    EXPECT_TRUE(exists(web));
    EXPECT_TRUE(has("Restoring up " + web + ".bak to " + web));
}

TEST_F(MovedFiles, FolderCopiesNeverFollowLinksAndNeedTheTargetsParent) {
    std::string source = path("cd") + "/", target = path("pf") + "/";
    // The comma operator creates the directories first and then hands the file path to write.
    write((qk::makeDirs(source + "Enterprise/eSatchel/en/DHTMLWizard/img"),
           source + "Enterprise/eSatchel/en/DHTMLWizard/img/logo.gif"),
          "gif");
    write(source + "Enterprise/eSatchel/en/DHTMLWizard/wizard.qsp", "qsp");
    // This file lies outside the source tree; the link placed in the wizard folder next must not
    // be copied to the target.
    write(path("secret"), "secret");
    ::symlink(path("secret").c_str(), (source + "Enterprise/eSatchel/en/DHTMLWizard/link").c_str());
    write((qk::makeDirs(source + "Enterprise/websamples/de/webdemo"),
           source + "Enterprise/websamples/de/webdemo/chart.qsp"),
          "chart");
    // Only the parents are made in advance, because a copy creates its last folder but, as shown
    // below, not a missing parent.
    qk::makeDirs(target + "Enterprise/eSatchel/en");
    qk::makeDirs(target + "Enterprise/websamples/de/webdemo");
    open(json::object());
    // The data is "source|target". Both the wizard tree and the web samples are copied, and the
    // link is left out.
    ASSERT_EQ(setup::CopyDHTMLWizardToPFQZ(begin(QKMSI_DEFERRED, source + "|" + target)), 0u);
    EXPECT_EQ(read(target + "Enterprise/eSatchel/en/DHTMLWizard/img/logo.gif"), "gif");
    EXPECT_EQ(read(target + "Enterprise/eSatchel/en/DHTMLWizard/wizard.qsp"), "qsp");
    EXPECT_FALSE(exists(target + "Enterprise/eSatchel/en/DHTMLWizard/link"));
    EXPECT_EQ(read(target + "Enterprise/websamples/de/webdemo/chart.qsp"), "chart");
    // A "de" wizard folder is also tried; its absence is logged and skipped and does not fail the
    // action.
    EXPECT_TRUE(has("CopyDirectory: Source: " + source +
                    "Enterprise/eSatchel/de/DHTMLWizard does not exist, skipping"));
    // The web samples go through CopyAnalysisFiles, logged with both roots.
    EXPECT_TRUE(has("CopyAnalysisFiles(" + source + "," + target + ")"));
    // A target whose parent is missing is not made.
    std::string missing = path("nowhere/deeper");
    // "nowhere" does not exist, so "deeper" cannot be created. The call returns 0 and logs the
    // failure with an error number.
    EXPECT_EQ(CopyDirectory(begin(), (source + "Enterprise").c_str(), missing.c_str()), 0);
    std::vector<std::string> lines = info();
    EXPECT_EQ(lines.back().rfind("CopyDirectory: Failed to create Dest: " + missing + ". Error: ", 0), 0u);
    size_t before = info().size();
    // source + target has no '|' separator, so the action logs nothing and copies nothing.
    ASSERT_EQ(setup::CopyHTMLViewerToPFQZ(begin(QKMSI_DEFERRED, source + target)), 0u);
    EXPECT_EQ(info().size(), before);
    EXPECT_FALSE(exists(target + "htmlviewer"));
}

// Removal matches the exact names: qvpe32.dll and qvpe32.pdb go, while the language file
// qvpe32en.dll stays.
TEST_F(MovedFiles, PrintEngineRemovalAndImagePath) {
    std::string folder = path("bin");
    write((qk::makeDirs(folder), folder + "/qvpe32.dll"), "dll");
    write(folder + "/qvpe32.pdb", "pdb");
    write(folder + "/qvpe32en.dll", "en");
    open(json::object());
    ASSERT_EQ(setup::Tolvick_RemoveQVPE(begin(QKMSI_DEFERRED, folder)), 0u);
    EXPECT_FALSE(exists(folder + "/qvpe32.dll"));
    EXPECT_FALSE(exists(folder + "/qvpe32.pdb"));
    EXPECT_TRUE(exists(folder + "/qvpe32en.dll"));

    const char *server = "SOFTWARE\\Pellmar Software\\8.0\\Web Component Server";
    // Without the server key the image path is not written, and no key is created.
    ASSERT_EQ(setup::CopyQVImageToFennick(begin(QKMSI_DEFERRED, "/img/")), 0u);
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, server));
    // The base Components\qvimage key and instance "one" have the value; instance "two" lacks the
    // Components\qvimage subkey.
    setString(HKEY_LOCAL_MACHINE, std::string(server) + "\\Components\\qvimage", "QVImagePath", "old");
    setString(HKEY_LOCAL_MACHINE, std::string(server) + "\\Instances\\one\\Components\\qvimage",
              "QVImagePath", "old");
    setString(HKEY_LOCAL_MACHINE, std::string(server) + "\\Instances\\two", "x", "y");
    ASSERT_EQ(setup::CopyQVImageToFennick(begin(QKMSI_DEFERRED, "/img/")), 0u);
    EXPECT_EQ(value((std::string(server) + "\\Components\\qvimage").c_str(), "QVImagePath"), "/img/");
    EXPECT_EQ(value((std::string(server) + "\\Instances\\one\\Components\\qvimage").c_str(), "QVImagePath"),
              "/img/");
    // Only existing qvimage keys are updated, so instance "two" gets no new key.
    EXPECT_EQ(value((std::string(server) + "\\Instances\\two\\Components\\qvimage").c_str(), "QVImagePath"),
              "<no key>");
}

} // namespace
