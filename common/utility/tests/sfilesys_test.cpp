/*
 * Tests SFileSys, which covers path strings and file-system operations, together with its
 * exception SFileSysException. The path tests are plain string checks. The fixture tests create
 * files, folders and symbolic links, call SFileSys, and check the result on disk with opendir and
 * the stat helpers. Failures are captured by caught so that the code, reason, reason text, file
 * name and operation can be compared. The race test runs a helper process and two threads that
 * draw unique names in one folder at the same time, then checks that every name was handed out
 * once.
 */
#include "sfile.h"
#include "sfilesys.h"

#include "qktest.h"
#include "testsupport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using utiltest::exists;
using utiltest::modeOf;

// Copies by explicit length rather than up to the first null byte.
std::string str(const SAnsiString &s) { return std::string(s.c_str(), s.length()); }

class SFileSysTest : public qk::test::RootFixture {
  protected:
    // Lists a folder without "." and "..", sorted so that comparisons do not depend on readdir
    // order; a folder that cannot be opened gives an empty list.
    static std::vector<std::string> entries(const std::string &folder) {
        std::vector<std::string> names;
        if (DIR *d = ::opendir(folder.c_str())) {
            while (dirent *e = ::readdir(d))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                    names.emplace_back(e->d_name);
            ::closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    static SFileSysException caught(const std::function<void()> &action) {
        try {
            action();
        } catch (const SFileSysException &e) {
            return e;
        }
        ADD_FAILURE() << "no SFileSysException";
        // Code -1 matches no expected code, so a missing throw also fails the later checks.
        return SFileSysException(-1, 0, "", "", "", "");
    }
};

// Constructor arguments: code, reason, file name F, reason text R, second file G, operation. Only
// codes 5 and 13 use the second file. Codes 4 and 8 share a text, and 14 and any unknown code such
// as 99 share the unknown-error text. The description always adds ", " and the operation.
TEST(SFileSysException, MessagesByCode) {
    struct Case {
        int code;
        const char *message;
    } cases[] = {
        {0, "System is out of memory."},
        {1, "Fail to create directory structure in file system operation on file F.  Reason given: R"},
        {2, "File not found"},
        {3, "Fail to get file attributes from operating system in file system operation on file F.  Reason "
            "given: "
            "R"},
        {4, "Failed to remove the file F in a file system operation. Please check access rights or for a "
            "sharing "
            "violation.  Reason: R"},
        {5, "Failed to copy the file F to G in file system operation. Please check access rights. Reason "
            "given: R"},
        {6, "The file F does not exist.  File system operation failed. Reason give: R"},
        {7, "Fail to get status of file from operating system in file system operation on file F.  Reason "
            "given: "
            "R"},
        {8, "Failed to remove the file F in a file system operation. Please check access rights or for a "
            "sharing "
            "violation.  Reason: R"},
        {9, "Fail to set file attributes in file system operation on file F.  Reason given: R"},
        {10, "Failed to determine the size of the file F in file system operation. Reason: R"},
        {11, "Failed to generate a unique filename in dir F. Reason: R"},
        {12, "Failed to retrieve disk statistics from F. Reason: R"},
        {13, "Failed to rename F to G. Reason: R"},
        {14, "Unknown error in file system operation on file F. Reason: R"},
        {15, "Failed to set current directory to F.  Reason: R"},
        {16, "Failed to change ownership to F.  Reason: R"},
        {99, "Unknown error in file system operation on file F. Reason: R"},
    };
    for (const Case &c : cases) {
        SFileSysException e(c.code, SFileSysException::Other, "F", "R", "G", "op");
        EXPECT_STREQ(e.getMessage().c_str(), c.message) << c.code;
        EXPECT_EQ(str(e.getDescription()), std::string(c.message) + ", op") << c.code;
    }
}

// errno values and Windows error numbers map onto one shared set of reason values. EINVAL and
// ENAMETOOLONG share a value, and so do EPERM and EACCES.
TEST(SFileSysException, Reasons) {
    struct Case {
        int err, reason;
    } errnos[] = {{ENOMEM, 0}, {ENOENT, 1}, {EINVAL, 2}, {ENAMETOOLONG, 2},
                  {EPERM, 4},  {EACCES, 4}, {EEXIST, 6}};
    for (const Case &c : errnos)
        EXPECT_EQ(SFileSys::errnoReason(c.err), c.reason) << c.err;
    struct Win32 {
        unsigned long error;
        int reason;
    } win32[] = {{1816, 0}, {2, 1},   {3, 1},   {15, 1}, {18, 1}, {53, 1},
                 {67, 1},   {161, 1}, {206, 1}, {5, 4},  {32, 6}};
    for (const Win32 &c : win32)
        EXPECT_EQ(SFileSys::win32Reason(c.error), c.reason) << c.error;
}

// '/' and '\\' both count as separators, and the folder keeps its trailing one. The extension
// begins at the last dot after the last separator, so "a.b/name" has none and ".profile" is all
// extension. A part that comes out empty leaves its output untouched, as "(kept)" shows.
TEST(SFileSysPaths, SplitPath) {
    struct Case {
        const char *path, *folder, *name, *ext;
    } cases[] = {
        {"/dir/name.ext", "/dir/", "name", ".ext"},
        {"C:\\dir\\name.ext", "C:\\dir\\", "name", ".ext"},
        {"dir/sub\\name.tar.gz", "dir/sub\\", "name.tar", ".gz"},
        {"a.b/name", "a.b/", "name", "(kept)"},
        {"name.ext", "(kept)", "name", ".ext"},
        {"/dir/", "/dir/", "(kept)", "(kept)"},
        {"/dir/.profile", "/dir/", "(kept)", ".profile"},
        {"", "(kept)", "(kept)", "(kept)"},
    };
    for (const Case &c : cases) {
        SAnsiString folder("(kept)"), name("(kept)"), ext("(kept)");
        SFileSys::splitPath(c.path, folder, name, ext);
        EXPECT_STREQ(folder.c_str(), c.folder) << c.path;
        EXPECT_STREQ(name.c_str(), c.name) << c.path;
        EXPECT_STREQ(ext.c_str(), c.ext) << c.path;
    }
    // Splitting twice into the same folder output replaces it.
    SAnsiString folder, name, ext;
    // The second split replaces the folder output instead of appending to it.
    SFileSys::splitPath("/a/x", folder, name, ext);
    SFileSys::splitPath("/b/y", folder, name, ext);
    EXPECT_STREQ(folder.c_str(), "/b/");
}

// Each part is cut to fit its buffer with room for the terminator: dir (size 5) keeps "/abc" of
// "/abc/defg/", and ext (size 3) keeps ".l". The drive is cleared for a path without one. Null
// buffers with size 0 are skipped, and parts that are absent become empty strings.
TEST(SFileSysPaths, SplitPathCharsCutsToTheBuffers) {
    char drive[3] = "x", dir[5], name[64], ext[3];
    SFileSys::splitPathChars("/abc/defg/file.longext", drive, sizeof drive, dir, sizeof dir, name,
                             sizeof name, ext, sizeof ext);
    EXPECT_STREQ(drive, "");
    EXPECT_STREQ(dir, "/abc");
    EXPECT_STREQ(name, "file");
    EXPECT_STREQ(ext, ".l");
    SFileSys::splitPathChars("plain", nullptr, 0, dir, sizeof dir, nullptr, 0, ext, sizeof ext);
    EXPECT_STREQ(dir, "");
    EXPECT_STREQ(ext, "");
}

// A '/' goes after dir only when dir does not already end in '/' or '\\'. A '.' goes before an
// extension that lacks one, and ':' follows a drive. Null or empty parts add nothing: drive "d",
// dir "x", name "n" give "d:x/n".
TEST(SFileSysPaths, MakePath) {
    struct Case {
        const char *drive, *dir, *name, *ext, *path;
    } cases[] = {
        {nullptr, "/tmp", "name", "ext", "/tmp/name.ext"},
        {nullptr, "/tmp/", "name", ".ext", "/tmp/name.ext"},
        {nullptr, "C:\\dir\\", "name", nullptr, "C:\\dir\\name"},
        {"d", "x", "n", "", "d:x/n"},
        {nullptr, nullptr, "name", ".e", "name.e"},
        {"", "", "", "", ""},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(SFileSys::makePath(c.drive, c.dir, c.name, c.ext).c_str(), c.path) << c.path;
}

// One trailing separator of either kind is dropped, but a lone "/" stays. The style decides drive
// roots: with '\\' both "C:\\" and "C:/" are kept, while with '/' "C:/" becomes "C:". "a//" loses
// only one separator.
TEST(SFileSysPaths, SeparatorsAndLeadingChar) {
    struct Case {
        const char *in;
        char style;
        const char *out;
    } cases[] = {
        {"/tmp/", '\\', "/tmp"}, {"C:\\dir\\", '\\', "C:\\dir"},
        {"C:\\", '\\', "C:\\"},  {"C:/", '\\', "C:/"},
        {"C:/", '/', "C:"},      {"/", '\\', "/"},
        {"ab", '\\', "ab"},      {"a//", '/', "a/"},
        {"dir\\", '/', "dir"},
    };
    for (const Case &c : cases) {
        SAnsiString s(c.in);
        SFileSys::removeTrailingSeparator(s, c.style);
        EXPECT_STREQ(s.c_str(), c.out) << c.in << " " << c.style;
    }
    // Only one leading character is removed, and never when it is the whole string.
    struct Lead {
        const char *in, *out;
    } leads[] = {{"/sub", "sub"}, {"/", "/"}, {"sub", "sub"}, {"//x", "/x"}};
    for (const Lead &c : leads) {
        SAnsiString s(c.in);
        SFileSys::removeLeadingChar(s, '/');
        EXPECT_STREQ(s.c_str(), c.out) << c.in;
    }
}

// The check follows links, so a dangling link does not exist. A path that continues past a file
// does not exist either.
TEST_F(SFileSysTest, Exists) {
    std::string file = writeFile("f.txt", "x");
    ASSERT_EQ(::symlink(path("nowhere").c_str(), path("dangling").c_str()), 0);
    struct Case {
        std::string path;
        bool exists;
    } cases[] = {
        {"", false},          {root(), true},           {root() + "/", true},
        {file, true},         {file + "/", true}, // one trailing separator is not looked at
        {file + "/x", false}, {path("missing"), false}, {path("dangling"), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SFileSys::exists(c.path.c_str()), c.exists) << c.path;
}

// Every missing level is created with mode 0700. Calling again on an existing path, or calling
// makeDirectory on it, does not throw.
TEST_F(SFileSysTest, MakeDirectories) {
    std::string deep = path("a/b/c");
    SFileSys::makeDirectories(deep.c_str());
    EXPECT_TRUE(exists(deep));
    EXPECT_EQ(modeOf(path("a/b")), 0700u);
    SFileSys::makeDirectories((deep + "/").c_str()); // exists: nothing happens
    SFileSys::makeDirectory(deep.c_str());

    // The part before the first separator is never created.
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(root().c_str()), 0);
    // The working folder is switched to root so that relative paths resolve there; "x" is missing
    // and is not created, so making "x/y" fails, while "a/new" works because "a" exists.
    SFileSysException e = caught([] { SFileSys::makeDirectories("x/y"); });
    SFileSys::makeDirectories("a/new");
    bool relativeMade = exists(path("a/new"));
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(e.getCode(), 1);
    EXPECT_EQ(e.getReason(), SFileSysException::NotFound);
    EXPECT_STREQ(e.getFileName().c_str(), "x/y");
    // The description ends in ", " plus "makeDirectory", 2 + 13 = 15 characters, so the failure
    // comes from the single-level call inside makeDirectories.
    EXPECT_EQ(str(e.getDescription()).substr(str(e.getDescription()).size() - 15), ", makeDirectory");
    EXPECT_TRUE(relativeMade);

    // The empty path and the path starting with two separators are refused up front with code 6
    // and EINVAL text, before any folder is made.
    for (const char *bad : {"", "//nosuchserver/share/dir"}) {
        e = caught([bad] { SFileSys::makeDirectories(bad); });
        EXPECT_EQ(e.getCode(), 6) << bad;
        EXPECT_EQ(e.getReason(), SFileSysException::InvalidArgument) << bad;
        EXPECT_STREQ(e.getReasonText().c_str(), std::strerror(EINVAL)) << bad;
        EXPECT_STREQ(e.getOperation().c_str(), "makeDirectories");
    }
    // A file in the way of a folder.
    writeFile("blocker", "x");
    // A regular file standing where a folder should be fails the folder creation with code 1.
    e = caught([this] { SFileSys::makeDirectories(path("blocker/sub").c_str()); });
    EXPECT_EQ(e.getCode(), 1);
}

// A missing path does not make these return false: each throws code 2, and the operation names the
// function that was called.
TEST_F(SFileSysTest, TypeTests) {
    std::string file = writeFile("f.txt", "x");
    EXPECT_TRUE(SFileSys::isDir(root().c_str()));
    EXPECT_TRUE(SFileSys::isDir((root() + "/").c_str()));
    EXPECT_FALSE(SFileSys::isFile(root().c_str()));
    EXPECT_TRUE(SFileSys::isFile(file.c_str()));
    EXPECT_FALSE(SFileSys::isDir(file.c_str()));
    EXPECT_FALSE(SFileSys::isDrive(file.c_str()));
    for (const char *op : {"isDir", "isFile", "isDrive"}) {
        SFileSysException e = caught([&] {
            std::string missing = path("missing");
            if (!std::strcmp(op, "isDir"))
                SFileSys::isDir(missing.c_str());
            else if (!std::strcmp(op, "isFile"))
                SFileSys::isFile(missing.c_str());
            else
                SFileSys::isDrive(missing.c_str());
        });
        EXPECT_EQ(e.getCode(), 2);
        EXPECT_EQ(e.getReason(), SFileSysException::NotFound);
        EXPECT_STREQ(e.getMessage().c_str(), "File not found");
        EXPECT_STREQ(e.getOperation().c_str(), op);
    }
}

// Without create, neither the file nor its folder "u" is made; only the name comes back.
TEST_F(SFileSysTest, UniqueNames) {
    std::string dir = path("u");
    SAnsiString name = SFileSys::getUniqueFilename(dir.c_str(), "Base", ".TXT", false, SFile::PermDefault);
    EXPECT_FALSE(exists(dir)); // without create nothing is made
    // base, process id, milliseconds and counter in lower-case hex, lower-cased with the extension
    std::string s = str(name);
    ASSERT_EQ(s.rfind(dir + "/base", 0), 0u) << s;
    EXPECT_EQ(s.substr(s.size() - 4), ".TXT"); // only the name is lower-cased
    char pid[16];
    std::snprintf(pid, sizeof pid, "%x", static_cast<unsigned>(::getpid()));
    // dir.size() + 5 skips "/base", so the process id in hex comes next; find_first_not_of then
    // shows only lower-case hex up to the four-character ".TXT".
    EXPECT_EQ(s.substr(dir.size() + 5, std::strlen(pid)), pid);
    EXPECT_EQ(s.find_first_not_of("0123456789abcdef", dir.size() + 5), s.size() - 4) << s;

    // An extension given without a dot gets one. With create, the file is made with mode 0600 and
    // its folder with mode 0700.
    SAnsiString made = SFileSys::getUniqueFilename(dir.c_str(), "erp", "tmp", true, SFile::PermDefault);
    EXPECT_EQ(str(made).substr(str(made).size() - 4), ".tmp");
    EXPECT_TRUE(SFileSys::isFile(made));
    EXPECT_EQ(modeOf(str(made)), 0600u);
    EXPECT_EQ(modeOf(dir), 0700u);
    SAnsiString again = SFileSys::getUniqueFilename(dir.c_str(), "erp", "tmp", true, SFile::PermDefault);
    EXPECT_NE(str(made), str(again));

    // With the folder flag, the helper makes a folder and returns its path with a trailing '/'.
    SAnsiString folder =
        SFileSys::getUniqueFilenameHelper((dir + "/").c_str(), "erp", "", true, SFile::PermDefault, true);
    EXPECT_EQ(str(folder).back(), '/');
    EXPECT_TRUE(SFileSys::isDir(folder));
    EXPECT_EQ(modeOf(str(folder)), 0700u);

    std::string file = writeFile("plainfile", "x");
    // A regular file given as the folder fails with code 11 and ENOTDIR text, and the listing
    // shows no new entry beside "plainfile".
    SFileSysException e = caught([&] { SFileSys::getUniqueFilename(file.c_str(), "b", ".e", true, 0); });
    EXPECT_EQ(e.getCode(), 11);
    EXPECT_EQ(e.getReason(), SFileSysException::InvalidArgument);
    EXPECT_STREQ(e.getReasonText().c_str(), std::strerror(ENOTDIR));
    EXPECT_STREQ(e.getOperation().c_str(), "getUniqueFilenameHelper");
    EXPECT_EQ(entries(root()), (std::vector<std::string>{"plainfile", "tmp", "u"}));
}

TEST_F(SFileSysTest, UniqueNameFailures) {
    // A name the system refuses: code 11 with the system's reason.
    std::string longBase(300, 'n');
    SFileSysException e =
        caught([&] { SFileSys::getUniqueFilename(root().c_str(), longBase.c_str(), ".e", true, 0); });
    EXPECT_EQ(e.getCode(), 11);
    EXPECT_EQ(e.getReason(), SFileSysException::InvalidArgument);
    EXPECT_STREQ(e.getReasonText().c_str(), std::strerror(ENAMETOOLONG));
    EXPECT_STREQ(e.getFileName().c_str(), root().c_str());
    // A folder that cannot be made: the folder's own exception.
    writeFile("blocker", "x");
    // The folder-creation exception (code 1, operation makeDirectory) passes through unchanged.
    e = caught([&] { SFileSys::getUniqueFilename(path("blocker/sub").c_str(), "b", ".e", true, 0); });
    EXPECT_EQ(e.getCode(), 1);
    EXPECT_STREQ(e.getOperation().c_str(), "makeDirectory");
}

// Creates count unique files (or folders) in dir as the race helper does:
// each holds tag ":" its own path; a file must still be empty when written.
std::string createMany(const std::string &dir, int count, bool dirs, const std::string &tag) {
    try {
        for (int i = 0; i < count; ++i) {
            // For folders the extension is empty; the helper returns the folder path with its
            // trailing separator, so "owner" lands inside it.
            SAnsiString made = SFileSys::getUniqueFilenameHelper(dir.c_str(), "r", dirs ? "" : ".tmp", true,
                                                                 SFile::PermDefault, dirs);
            std::string content = tag + ":" + made.c_str();
            SAnsiString target = made;
            if (dirs)
                target.append("owner");
            SFile file;
            // A folder's owner file is opened Exclusive, so a second writer to the same folder
            // would throw. A file already exists after the helper, so it is opened without
            // Exclusive and a nonzero length shows another writer got there first.
            file.open(target, SFile::WriteOnly | SFile::Create | (dirs ? SFile::Exclusive : 0));
            if (!dirs && file.getLength() != 0)
                return "clobbered " + std::string(made.c_str());
            file.write(content.data(), static_cast<unsigned>(content.size()));
            file.close();
        }
    } catch (const SFileSysException &e) {
        // Any exception ends the loop, and its description becomes the result, so the test's
        // comparison with "done" shows what failed.
        return e.getDescription().c_str();
    } catch (const SFileException &e) {
        return e.getDescription().c_str();
    }
    return "done";
}

// A helper process and two threads draw unique names in one folder at the
// same time: every name is handed out once and no file is written by two.
TEST_F(SFileSysTest, UniqueNamesUnderARace) {
    // Three writers each take 400 names in the same folder: the helper process and two threads of
    // this process.
    constexpr int kCount = 400;
    for (const char *kind : {"file", "dir"}) {
        bool dirs = std::strcmp(kind, "dir") == 0;
        std::string dir = path(std::string("race-") + kind);
        qk::test::Child child;
        ASSERT_TRUE(
            child.start(QK_TEST_HELPERS "/uniquename_race", {dir, std::to_string(kCount), kind, "child"}));
        std::string second;
        std::thread other([&] { second = createMany(dir, kCount, dirs, "second"); });
        EXPECT_EQ(createMany(dir, kCount, dirs, "first"), "done");
        other.join();
        EXPECT_EQ(second, "done");
        std::string line;
        EXPECT_TRUE(child.readLine(line));
        EXPECT_EQ(line, "done");
        EXPECT_EQ(child.wait(), 0);

        std::vector<std::string> names = entries(dir);
        // 3 * 400 = 1200 entries, so no writer reused a name that another had already taken.
        EXPECT_EQ(names.size(), 3u * kCount) << kind;
        std::map<std::string, int> perTag;
        for (const std::string &n : names) {
            // Folders get the trailing '/' so the path matches what the helper returned.
            std::string made = dir + "/" + n + (dirs ? "/" : "");
            std::string content = readFile(dirs ? made + "owner" : made);
            auto colon = content.find(':');
            ASSERT_NE(colon, std::string::npos) << n;
            // Each entry holds its own path, so no file or folder was written by a writer that did
            // not receive its name.
            EXPECT_EQ(content.substr(colon + 1), made);
            ++perTag[content.substr(0, colon)];
        }
        EXPECT_EQ(perTag,
                  (std::map<std::string, int>{{"child", kCount}, {"first", kCount}, {"second", kCount}}));
    }
}

TEST_F(SFileSysTest, RemoveNeverFollowsLinks) {
    std::string outside = path("outside");
    writeFile("outside/keep.txt", "keep");
    std::string work = path("work");
    ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (work + "/link").c_str()), 0);
    ASSERT_EQ(::symlink(path("nowhere").c_str(), (work + "/dangling").c_str()), 0);

    // Even with a trailing '/', the link itself is removed and the folder it points to keeps its
    // file.
    SFileSys::remove((work + "/link/").c_str()); // the link, even written as a folder
    SFileSys::remove((work + "/dangling").c_str());
    EXPECT_FALSE(exists(work + "/link"));
    EXPECT_FALSE(exists(work + "/dangling"));
    EXPECT_EQ(readFile(outside + "/keep.txt"), "keep");

    // A missing path is not an error; a folder that is not empty fails with code 4 and ENOTEMPTY
    // text.
    SFileSys::remove(path("missing").c_str()); // nothing to do
    SFileSysException e = caught([&] { SFileSys::remove(outside.c_str()); });
    EXPECT_EQ(e.getCode(), 4);
    EXPECT_STREQ(e.getReasonText().c_str(), std::strerror(ENOTEMPTY));
    EXPECT_STREQ(e.getOperation().c_str(), "remove");

    // A read-only file cannot be deleted: the reason is the system's text of
    // the Windows error.
    std::string ro = writeFile("ro.txt", "x");
    ASSERT_EQ(::chmod(ro.c_str(), 0400), 0);
    e = caught([&] { SFileSys::remove(ro.c_str()); });
    EXPECT_EQ(e.getCode(), 4);
    EXPECT_EQ(e.getReason(), SFileSysException::AccessDenied);
    EXPECT_FALSE(e.getReasonText().isEmpty());
    // The reason text is a single line, with no newline left over from the system message.
    EXPECT_EQ(str(e.getReasonText()).find('\n'), std::string::npos);

    // Once its links are gone, "work" is empty and is removed, trailing separator and all.
    SFileSys::remove((work + "/").c_str());
    EXPECT_FALSE(exists(work));
}

// The pattern may carry a subfolder part with either separator, with or without a leading
// separator, and may pass through a linked folder. Matching folders are listed as folders, and a
// dangling link appears as a file of size 0. The lambda shows folders as "name/" and files as
// "name:size", sorted.
TEST_F(SFileSysTest, Listing) {
    writeFile("d/a.dbp", "12345");
    writeFile("d/b.txt", "");
    writeFile("d/sub/c.dbp", "xy");
    writeFile("d/sub/d.txt", "");
    ASSERT_EQ(::mkdir(path("d/folder.dbp").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(path("nowhere").c_str(), path("d/dangling.dbp").c_str()), 0);
    ASSERT_EQ(::symlink(path("d/sub").c_str(), path("d/linked").c_str()), 0);

    auto list = [](const std::string &dir, const char *pattern) {
        PIArray<FileProp> out;
        SFileSys::listing(dir.c_str(), pattern, out);
        std::vector<std::string> got;
        for (const FileProp &p : out)
            got.push_back(str(p.name) + (p.isDir ? "/" : ":" + std::to_string(p.size)));
        std::sort(got.begin(), got.end());
        return got;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(list(path("d"), "*.dbp"), (V{"a.dbp:5", "dangling.dbp:0", "folder.dbp/"}));
    EXPECT_EQ(list(path("d") + "/", "sub/*.dbp"), (V{"c.dbp:2"}));
    EXPECT_EQ(list(path("d"), "\\sub\\*.dbp"), (V{"c.dbp:2"}));
    EXPECT_EQ(list(path("d"), "linked/*"), (V{"c.dbp:2", "d.txt:0"}));
    EXPECT_EQ(list(path("d"), "*.none"), V{});
    EXPECT_EQ(list(path("d/a.dbp"), "*"), V{}); // a file lists nothing

    // Appends to what the output holds.
    PIArray<FileProp> out;
    // Results are appended: two listings of the two files in "sub" give 4 entries.
    SFileSys::listing(path("d/sub").c_str(), "*", out);
    SFileSys::listing(path("d/sub").c_str(), "*", out);
    EXPECT_EQ(out.GetSize(), 4);

    // A missing folder throws code 2, while listing a regular file just returns nothing.
    SFileSysException e = caught([&] { SFileSys::listing(path("missing").c_str(), "*", out); });
    EXPECT_EQ(e.getCode(), 2);
    EXPECT_STREQ(e.getOperation().c_str(), "listing");
}

} // namespace
