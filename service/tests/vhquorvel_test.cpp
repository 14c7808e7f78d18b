// The integration library VHQuorvel against a recording job portal (a copy
// of the library beside tests/vhlib/recordingportal.cpp): what each request
// asks of the portal, what it answers, and what becomes of the received file.
#include "vhquorvel.h"
#include "vhreg.h"
#include "workerdata.h"

#include "qktest.h"

#include "qkwin/eventlog.h"

#include <dlfcn.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the library handed to the reply callback.
struct Sent {
    std::vector<std::string> elements;
    int status = 0;
    int kind = 0;
    bool withFile = false;
    bool operator==(const Sent &) const = default;
};
std::ostream &operator<<(std::ostream &out, const Sent &s) {
    out << "status " << s.status << ", kind " << s.kind << (s.withFile ? ", a file" : "") << ":";
    for (const std::string &e : s.elements)
        out << " [" << e << "]";
    return out;
}

std::vector<Sent> replies;
int replyAnswer = 0; // what the callback returns

int recordReply(VHWorkerData &, const char *filePath, const ParamP &list, int status,
                ret_error_handling kind) {
    Sent s{{}, status, kind, filePath != nullptr};
    for (int i = 0; i < list.count(); ++i)
        s.elements.push_back(list[i].bytes() ? std::string(list[i].bytes()) : "<empty>");
    replies.push_back(s);
    return replyAnswer;
}

const std::string kUrl = "http://web1/viewer/view.csp?id=202";

class Quorvel : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        replies.clear();
        replyAnswer = 0;
        ASSERT_NE(library(), nullptr) << dlerror();
        RegStringSet(kVhQuorvelSubkey, "TempDir", path("in").c_str());
        ::mkdir(path("in").c_str(), 0700);
    }

    static void *library() {
        static void *handle = dlopen(QK_VHQUORVEL_DIR "/VHQuorvel.so", RTLD_NOW | RTLD_LOCAL);
        return handle;
    }
    template <class T> static T entry(const char *name) {
        return reinterpret_cast<T>(dlsym(library(), name));
    }

    // A file received for a request, as the service receives it.
    std::string receive(const std::string &content = "<report/>") {
        char name[1024] = "";
        EXPECT_EQ(entry<PGetFilename>("getFilename")(name), 0);
        std::ofstream(name) << content;
        return name;
    }

    // Calls a request function with text parameters; its result.
    int call(const char *function, const std::vector<std::string> &params, const std::string &file = "") {
        auto f = entry<PRequestFunction>(function);
        EXPECT_NE(f, nullptr) << function;
        if (!f)
            return -2;
        ParamP list(static_cast<int>(params.size()));
        for (size_t i = 0; i < params.size(); ++i)
            list[static_cast<int>(i)] = Param(params[i].c_str());
        WorkerData connection(-1);
        VHWorkerData context(connection);
        return f(&context, file.c_str(), &list, recordReply);
    }

    // The portal calls made since the last look.
    std::vector<std::string> portalCalls() {
        std::vector<std::string> lines;
        std::ifstream in(path("portal-calls.txt"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        ::unlink(path("portal-calls.txt").c_str());
        return lines;
    }
    void answer(const std::string &line) {
        std::ofstream(path("portal-answers.txt"), std::ios::app) << line << "\n";
    }

    static bool exists(const std::string &file) { return ::access(file.c_str(), F_OK) == 0; }
};

// Replaces every "<file>" in text by the file's path.
std::string withFile(std::string text, const std::string &file) {
    for (size_t at; (at = text.find("<file>")) != std::string::npos;)
        text.replace(at, 6, file);
    return text;
}

TEST_F(Quorvel, EachRequestAsksThePortalAndAnswers) {
    const Sent ok{{"2000", "text of 2000"}, 0, 1};
    struct Case {
        const char *function;
        std::vector<std::string> params;
        bool file;
        std::vector<std::string> calls;
        Sent reply;
    } cases[] = {
        // "NULL" stands for an empty title and for no printer; so does an empty printer.
        {"ProcessXML",
         {"NULL", "jdoe", "NULL"},
         true,
         {"KGProcessXML \"<file>\" \"\" \"jdoe\" null 1024",
          "KGDistributeURL \"101,202\" null null null 1024"},
         {{kUrl}, 0, 1}},
        {"ProcessXML",
         {"Standard", "jdoe", ""},
         true,
         {"KGProcessXML \"<file>\" \"Standard\" \"jdoe\" null 1024",
          "KGDistributeURL \"101,202\" null null null 1024"},
         {{kUrl}, 0, 1}},
        {"ProcessXML",
         {"Standard", "NULL", "Printer 1"},
         true,
         {"KGProcessXML \"<file>\" \"Standard\" \"NULL\" \"Printer 1\" 1024",
          "KGDistributeURL \"101,202\" null null null 1024"},
         {{kUrl}, 0, 1}},
        {"ListTemplates", {}, false, {"KGListTemplates", "KGFreeTemplates 2"}, {{"Standard", "Wide"}, 0, 1}},
        {"AddTemplate",
         {"Standard", "the template", "1"},
         true,
         {"KGAddTemplate \"Standard\" \"the template\" \"<file>\" 1"},
         ok},
        {"SecureURL", {"101,202", "jdoe"}, false, {}, ok},
        // No handle was ever issued: none is released, whatever the client sends.
        {"ReleaseURL", {"140737488355328"}, false, {"KGReleaseURL 0"}, {{"2002", "text of 2002"}, -1, 2}},
        // A client's text is never a format.
        {"AddUser", {"%s%n", "pw 100%"}, false, {"KGAddUser \"%s%n\" \"pw 100%\""}, ok},
        // The user logs on with its password and sets its own new one.
        {"ChangePassword",
         {"jdoe", "old", "new"},
         false,
         {"KGChangePassword \"jdoe\" \"old\" \"jdoe\" \"new\""},
         ok},
        {"VerifyXML",
         {"NULL", "x", "y"},
         true,
         {"KGTestConvert \"<file>\" \"\" 0 1024 1024 2048"},
         {{"2000", "text of 2000", "converted"}, 0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.function);
        std::string file = c.file ? receive() : "";
        EXPECT_EQ(call(c.function, c.params, file), 0);
        std::vector<std::string> expected;
        for (const std::string &line : c.calls)
            expected.push_back(withFile(line, file));
        EXPECT_EQ(portalCalls(), expected);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0], c.reply);
        replies.clear();
        // A request that succeeded took its file with it.
        if (c.file) {
            EXPECT_EQ(exists(file), c.reply.status != 0);
        }
    }
}

TEST_F(Quorvel, AFailedRequestAnswersTheStatusAndItsTextAndKeepsItsFile) {
    std::string file = receive();
    // The process step fails: the test conversion says why, with the file's path behind.
    answer("KGProcessXML 3210");
    answer("KGTestConvert 3211 Layout %s broken");
    EXPECT_EQ(call("ProcessXML", {"Standard", "jdoe", "NULL"}, file), 0);
    EXPECT_EQ(portalCalls(),
              (std::vector<std::string>{"KGProcessXML \"" + file + "\" \"Standard\" \"jdoe\" null 1024",
                                        "KGTestConvert \"" + file + "\" \"Standard\" 0 1024 1024 " +
                                            std::to_string(3028 - file.size())}));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], (Sent{{"3210", "text of 3210", "Layout %s broken filename:" + file}, -1, 2}));
    EXPECT_TRUE(exists(file));

    // The URL step fails: its status.
    replies.clear();
    answer("KGProcessXML 2000 7,8");
    answer("KGDistributeURL 3250");
    EXPECT_EQ(call("ProcessXML", {"NULL", "jdoe", "NULL"}, file), 0);
    EXPECT_EQ(portalCalls().size(), 3u);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].elements.at(0), "3250");
    EXPECT_EQ(replies[0].elements.at(2), "Layout %s broken filename:" + file);
    EXPECT_TRUE(exists(file));

    // Without a file the diagnosis has its whole room.
    replies.clear();
    answer("KGProcessXML 3210");
    EXPECT_EQ(call("ProcessXML", {"NULL", "jdoe", "NULL"}), 0);
    EXPECT_EQ(portalCalls().back(), "KGTestConvert \"\" \"\" 0 1024 1024 3028");
    EXPECT_EQ(replies.at(0).elements.at(2), "Layout %s broken filename:");

    // A verification that fails answers the conversion's message.
    replies.clear();
    EXPECT_EQ(call("VerifyXML", {"Wide", "", ""}, file), 0);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], (Sent{{"3211", "text of 3211", "Layout %s broken"}, -1, 2}));
    EXPECT_TRUE(exists(file));

    // A list that fails is not freed.
    replies.clear();
    portalCalls();
    answer("KGListTemplates 2101");
    EXPECT_EQ(call("ListTemplates", {}), 0);
    EXPECT_EQ(portalCalls(), std::vector<std::string>{"KGListTemplates"});
    EXPECT_EQ(replies.at(0), (Sent{{"2101", "text of 2101"}, -1, 2}));
}

TEST_F(Quorvel, RemoveTempFileDecidesWhetherASuccessTakesItsFile) {
    // Missing: 1, written back.
    std::string first = receive();
    EXPECT_EQ(call("AddTemplate", {"T", "d", "0"}, first), 0);
    EXPECT_FALSE(exists(first));
    int value = -1;
    EXPECT_EQ(RegIntGet(kVhQuorvelSubkey, "RemoveTempFile", &value), 1);
    EXPECT_EQ(value, 1);
    // 0: the file stays.
    RegIntSet(kVhQuorvelSubkey, "RemoveTempFile", 0);
    std::string second = receive();
    EXPECT_EQ(call("ProcessXML", {"NULL", "u", "NULL"}, second), 0);
    EXPECT_TRUE(exists(second));
    // A reply that could not be sent: -1, and nothing is cleaned up.
    RegIntSet(kVhQuorvelSubkey, "RemoveTempFile", 1);
    replyAnswer = -1;
    EXPECT_EQ(call("ProcessXML", {"NULL", "u", "NULL"}, second), -1);
    EXPECT_EQ(call("AddUser", {"u", "p"}), -1);
    EXPECT_TRUE(exists(second));
}

TEST_F(Quorvel, SettingsOfTheWrongTypeAreReportedAndNeverDeleteAFile) {
    const std::string key = "Setting HKLM\\SOFTWARE\\Kelm\\Vuvo Kelm Server\\VHQuorvel\\";
    auto warnings = [] {
        std::vector<std::string> out;
        for (const qk::EventRecord &r : qk::readEventLog("Application"))
            if (r.source == "Vuvo Kelm Server" && r.type == EVENTLOG_WARNING_TYPE && r.eventId == 0x1000 &&
                r.category == 3)
                out.push_back(r.strings.at(0));
        return out;
    };
    // A RemoveTempFile that reads like 0 or 1 but is text: the file stays, the value too.
    for (const char *text : {"1", "0"}) {
        RegStringSet(kVhQuorvelSubkey, "RemoveTempFile", text);
        std::string file = receive();
        EXPECT_EQ(call("AddTemplate", {"T", "d", "0"}, file), 0);
        EXPECT_TRUE(exists(file)) << text;
        char stored[8] = "";
        EXPECT_EQ(RegStringGet(kVhQuorvelSubkey, "RemoveTempFile", stored, sizeof stored), 1);
        EXPECT_STREQ(stored, text);
    }
    // Folders of the wrong type: their defaults.
    RegIntSet(kVhQuorvelSubkey, "TempDir", 5);
    char name[1024];
    ASSERT_EQ(entry<PGetFilename>("getFilename")(name), 0);
    EXPECT_EQ(std::string(name).rfind(std::string(std::getenv("TMPDIR")) + "/qkvh/", 0), 0u) << name;
    RegIntSet(kVhQuorvelSubkey, "DllPath", 7);
    char folder[1024] = "";
    EXPECT_EQ(entry<PGetDLLPath>("getDLLPath")(folder), 0);
    EXPECT_EQ(std::string(folder), QK_VHQUORVEL_DIR);
    EXPECT_EQ(warnings(),
              (std::vector<std::string>{
                  key + "RemoveTempFile is REG_SZ \"1\", not a DWORD: the received file is kept",
                  key + "RemoveTempFile is REG_SZ \"0\", not a DWORD: the received file is kept",
                  key + "TempDir is REG_DWORD 5, not a string: the folder qkvh of the temporary "
                        "folder is used",
                  key + "DllPath is REG_DWORD 7, not a string: the library's own folder is used"}));
}

TEST_F(Quorvel, ReceivedFilesAreNewFilesNumberedFromTheProcessId) {
    auto getFilename = entry<PGetFilename>("getFilename");
    int32_t start = static_cast<int32_t>(static_cast<uint32_t>(::getpid()) * 65536u + 19744u);
    long long number = start > 0 ? start : 0;
    char digits[16];
    auto nameOf = [&](long long n) {
        std::snprintf(digits, sizeof digits, "%09lld", n % 10000000);
        return std::string("k2q") + digits + ".xml";
    };
    char name[1024];
    ASSERT_EQ(getFilename(name), 0);
    EXPECT_EQ(std::string(name), path("in/") + nameOf(number));
    struct stat st {};
    ASSERT_EQ(::stat(name, &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The name is taken now: the next number.
    ASSERT_EQ(getFilename(name), 0);
    EXPECT_EQ(std::string(name), path("in/") + nameOf(number + 1));

    // An empty TempDir: no folder and no separator.
    RegStringSet(kVhQuorvelSubkey, "TempDir", "");
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(::chdir(root().c_str()), 0);
    EXPECT_EQ(getFilename(name), 0);
    EXPECT_EQ(std::string(name), nameOf(number));
    EXPECT_TRUE(exists(path(name)));
    ASSERT_EQ(::chdir(saved), 0);

    // A folder that cannot hold it: the text that the service raises names the file and the reason.
    RegStringSet(kVhQuorvelSubkey, "TempDir", path("missing").c_str());
    EXPECT_EQ(getFilename(name), -2);
    EXPECT_EQ(std::string(name), "Cannot open file name on server: " + path("missing/") + nameOf(number) +
                                     ": No such file or directory");

    // Missing: "qkvh" under the temporary folder, made for us alone.
    RegStringSetEx(kVhProduct, kVhQuorvelSubkey, "TempDir", nullptr);
    const std::string folder = std::string(std::getenv("TMPDIR")) + "/qkvh";
    ASSERT_EQ(getFilename(name), 0);
    EXPECT_EQ(std::string(name), folder + "/" + nameOf(number));
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // One that belongs to someone else is not used.
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    EXPECT_EQ(getFilename(name), -2);
    EXPECT_EQ(std::string(name), "Cannot open file name on server: " + folder +
                                     ": owned by user 65534, not by "
                                     "the service's user " +
                                     std::to_string(::geteuid()));
}

TEST_F(Quorvel, TheLibraryFolderAndItsExports) {
    char folder[1024] = "x";
    EXPECT_EQ(entry<PGetDLLPath>("getDLLPath")(folder), 0);
    EXPECT_EQ(std::string(folder), QK_VHQUORVEL_DIR);
    // The default is not written back.
    char value[512];
    EXPECT_EQ(RegStringGet(kVhQuorvelSubkey, "DllPath", value, sizeof value), 0);
    RegStringSet(kVhQuorvelSubkey, "DllPath", "/opt/quorvel/lib");
    EXPECT_EQ(entry<PGetDLLPath>("getDLLPath")(folder), 0);
    EXPECT_EQ(std::string(folder), "/opt/quorvel/lib");

    EXPECT_EQ(
        qk::test::exportedNames(qk::test::binDir() + "/VHQuorvel.so"),
        (std::set<std::string>{"AddTemplate", "AddUser", "ChangePassword", "ListTemplates", "ProcessXML",
                               "ReleaseURL", "SecureURL", "VerifyXML", "getDLLPath", "getFilename"}));
}

} // namespace
