// The Netscape server: finding the instance, and the edits of obj.conf,
// magnus.conf and mime.types with their backups.
#include "setuptest.h"

#include "netscape.h"

#include "qkwin/filesys.h"

namespace {

// A minimal obj.conf for an older server, where the Init line loads mime.types in obj.conf itself.
// The tests insert expected lines in front of its "NameTrans" and send-file "Service" lines.
const char kObjConf[] = "Init fn=\"load-types\" mime-types=\"mime.types\"\n"
                        "<Object name=\"default\">\n"
                        "NameTrans fn=\"pfx2dir\" from=\"/mc-icons\" dir=\"/ns/icons\"\n"
                        "ObjectType fn=\"force-type\" type=\"text/plain\"\n"
                        "Service fn=\"send-file\"\n"
                        "</Object>\n";
// Expected type lines are inserted before the text/plain line, after the header lines.
const char kMimeTypes[] = "#--Netscape Communications Corporation MIME Information\n"
                          "# Do not delete the above line.\n"
                          "type=text/html exts=htm,html\n"
                          "type=text/plain exts=txt\n";

// obj.conf of a 6.x server: the types are loaded in magnus.conf.
std::string withoutInit() {
    // Drops everything up to and including the first '\n', which removes only the Init line.
    std::string text = kObjConf;
    return text.substr(text.find('\n') + 1);
}

// Sets the computer name that instance names are matched against, and gives each test a
// configuration folder.
class Netscape : public setuptest::SetupFixture {
  protected:
    void SetUp() override {
        setuptest::SetupFixture::SetUp();
        // The instance found later is reported as "https-qkhost", in lower case, even when the key
        // is written in upper case.
        setString(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                  "ComputerName", "QKHOST");
        config_ = path("ns/config");
        qk::makeDirs(config_);
    }
    // A server registered the first way, with its version key.
    void server(const std::string &kind, const std::string &version, const std::string &magnus = "") {
        // An empty magnus means the older layout, with the Init line in obj.conf. Any other text
        // means the 6.x layout, where obj.conf lacks that line and magnus.conf carries the given
        // text.
        setString(HKEY_LOCAL_MACHINE, "Software\\Netscape\\" + kind + "\\" + version + "\\https-qkhost",
                  "ConfigurationPath", config_);
        write(config_ + "/obj.conf", magnus.empty() ? kObjConf : withoutInit());
        write(config_ + "/mime.types", kMimeTypes);
        write(config_ + "/magnus.conf", magnus);
    }
    // Carriage returns are stripped so that comparisons hold whether the code writes "\r\n" or
    // "\n".
    std::string file(const char *name) const {
        std::string text = read(config_ + "/" + name), out;
        for (char c : text)
            if (c != '\r')
                out += c;
        return out;
    }
    std::string config_;
};

TEST_F(Netscape, FindsTheInstanceBothWaysAndKeepsTheFlagTheSecondWay) {
    char key[260], instance[260];
    // With no server keys there is no result, and the installed check is false.
    EXPECT_EQ(NetscapeFindServer(QK_NETSCAPE_ENTERPRISE, key, sizeof key, instance, sizeof instance), 0);
    EXPECT_FALSE(IsNetscapeInstalled());
    // "https-other" does not carry this host's name and is passed over. The upper-case 6.1 key is
    // found, returned as 6 and reported in lower case.
    setString(HKEY_LOCAL_MACHINE, "Software\\Netscape\\Enterprise\\3.6\\https-other", "x", "");
    setString(HKEY_LOCAL_MACHINE, "Software\\Netscape\\Enterprise\\6.1\\HTTPS-QKHOST", "x", "");
    EXPECT_EQ(NetscapeFindServer(QK_NETSCAPE_ENTERPRISE, key, sizeof key, instance, sizeof instance), 6);
    EXPECT_STREQ(key, "Software\\Netscape\\Enterprise\\6.1\\https-qkhost");
    EXPECT_STREQ(instance, "https-qkhost");
    // Finding the versioned 6.x key sets the 6.x flag.
    EXPECT_TRUE(setup::netscape6x());
    // A kind with no key of its own gives 0, and a null instance buffer with size 0 is accepted.
    EXPECT_EQ(NetscapeFindServer(QK_NETSCAPE_FASTTRACK, key, sizeof key, nullptr, 0), 0);
    // Directly under Software\Netscape: found, and the 6.x flag stays as it was.
    setString(HKEY_LOCAL_MACHINE, "Software\\Netscape\\httpd-qkhost-2", "x", "");
    // A key directly under Software\Netscape gives 2. Both calls show it neither sets nor clears
    // the 6.x flag.
    EXPECT_EQ(NetscapeFindServer(QK_NETSCAPE_FASTTRACK, key, sizeof key, instance, sizeof instance), 2);
    EXPECT_STREQ(key, "Software\\Netscape\\httpd-qkhost-2");
    EXPECT_TRUE(setup::netscape6x());
    setup::setNetscape6x(false);
    EXPECT_EQ(NetscapeFindServer(QK_NETSCAPE_FASTTRACK, key, sizeof key, instance, sizeof instance), 2);
    EXPECT_FALSE(setup::netscape6x());
    char name[260];
    ASSERT_TRUE(NetscapeServerName(name, sizeof name));
    EXPECT_STREQ(name, "https-qkhost");
}

TEST_F(Netscape, VirtualDirectoryAddedTwiceRemovedBesideOthers) {
    server("Enterprise", "3.6");
    const std::string exeObject = "<Object ppath=\"/srv/other/*.exe\">\n"
                                  "ObjectType fn=\"force-type\" type=\"application/octet-stream\"\n"
                                  "Service fn=\"send-file\"\n"
                                  "</Object>\n";
    // Each add inserts its NameTrans right after the default object's opening line, so the newest
    // comes first. The dir loses its trailing slash, and an *.exe object for the folder is
    // appended at the end of the file. Adding /quorvel a second time changes nothing.
    ASSERT_EQ(NetscapeSetVirtualDir(1, "/other", "/srv/other/", 1), 1);
    ASSERT_EQ(NetscapeSetVirtualDir(1, "/quorvel", "/opt/q/web/", 1), 1);
    ASSERT_EQ(NetscapeSetVirtualDir(1, "/quorvel", "/opt/q/web/", 1), 1);
    std::string both = "Init fn=\"load-types\" mime-types=\"mime.types\"\n"
                       "<Object name=\"default\">\n"
                       "NameTrans fn=\"pfx2dir\" from=\"/quorvel\" dir=\"/opt/q/web\"\n"
                       "NameTrans fn=\"pfx2dir\" from=\"/other\" dir=\"/srv/other\"\n"
                       "NameTrans fn=\"pfx2dir\" from=\"/mc-icons\" dir=\"/ns/icons\"\n"
                       "ObjectType fn=\"force-type\" type=\"text/plain\"\n"
                       "Service fn=\"send-file\"\n"
                       "</Object>\n" +
                       exeObject +
                       "<Object ppath=\"/opt/q/web/*.exe\">\n"
                       "ObjectType fn=\"force-type\" type=\"application/octet-stream\"\n"
                       "Service fn=\"send-file\"\n"
                       "</Object>\n";
    EXPECT_EQ(file("obj.conf"), both);
    // Execute access: no object for the folder's programs.
    ASSERT_EQ(NetscapeSetVirtualDir(1, "/scripts", "/opt/q/cgi", 5), 1);
    EXPECT_EQ(file("obj.conf").find("/opt/q/cgi/*.exe"), std::string::npos);
    // Removal takes out the NameTrans line and the folder's *.exe object; /other and its object
    // stay.
    ASSERT_EQ(NetscapeSetVirtualDir(0, "/scripts", "/opt/q/cgi", 5), 1);
    ASSERT_EQ(NetscapeSetVirtualDir(0, "/quorvel", "/opt/q/web/", 1), 1);
    std::string expected = kObjConf;
    expected.insert(expected.find("NameTrans"),
                    "NameTrans fn=\"pfx2dir\" from=\"/other\" dir=\"/srv/other\"\n");
    EXPECT_EQ(file("obj.conf"), expected + exeObject);
    // After these successful edits, no obj.qv8 file is left in the configuration folder.
    EXPECT_EQ(GetFileAttributesA((config_ + "/obj.qv8").c_str()), INVALID_FILE_ATTRIBUTES);
}

// The folder's *.exe object is removed from its opening line to its "</Object>", even with extra
// lines inside. The "cgi" object after it is kept.
TEST_F(Netscape, ObjectWithExtraLinesIsRemovedWhole) {
    server("Enterprise", "3.6");
    write(config_ + "/obj.conf", std::string(kObjConf) +
                                     "<Object ppath=\"/opt/q/web/*.exe\">\n"
                                     "ObjectType fn=\"force-type\" type=\"application/octet-stream\"\n"
                                     "PathCheck fn=\"unix-uri-clean\"\n"
                                     "Service fn=\"send-file\"\n"
                                     "</Object>\n"
                                     "<Object name=\"cgi\">\n"
                                     "</Object>\n");
    ASSERT_EQ(NetscapeSetVirtualDir(0, "/quorvel", "/opt/q/web", 1), 1);
    EXPECT_EQ(file("obj.conf"), std::string(kObjConf) + "<Object name=\"cgi\">\n</Object>\n");
}

TEST_F(Netscape, WithoutDefaultObjectEveryFileComesBack) {
    server("Enterprise", "6.0", "Init fn=\"load-types\" mime-types=\"mime.types\"\n");
    std::string objConf = "<Object name=\"cgi\">\n</Object>\n";
    write(config_ + "/obj.conf", objConf);
    // Without a default object the call returns 0, and both obj.conf and magnus.conf are left
    // exactly as they were.
    EXPECT_EQ(NetscapeSetVirtualDir(1, "/quorvel", "/opt/q/web", 1), 0);
    EXPECT_EQ(file("obj.conf"), objConf);
    EXPECT_EQ(file("magnus.conf"), "Init fn=\"load-types\" mime-types=\"mime.types\"\n");
    // A server without its configuration folder: nothing is touched.
    setString(HKEY_LOCAL_MACHINE, "Software\\Netscape\\Enterprise\\6.0\\https-qkhost", "ConfigurationPath",
              path("missing"));
    // When the configuration folder named in the registry is missing, the call also returns 0.
    EXPECT_EQ(NetscapeSetVirtualDir(1, "/quorvel", "/opt/q/web", 1), 0);
}

TEST_F(Netscape, MimeTypeLinesGoByVersion) {
    struct Case {
        const char *version;
        const char *magnus;
    } cases[] = {{"3.6", ""}, {"6.0", "Init fn=load-types mime-types=mime.types\nInit fn=\"other\"\n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        // The previous case's keys are cleared so that only this case's instance is found.
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Netscape");
        server("Enterprise", c.version, c.magnus);
        bool six = *c.magnus != '\0';
        const std::string module =
            "Init fn=\"load-modules\" funcs=\"qvr-service\" shlib=\"/opt/q/bin/qvrmod.so\"\n";
        const std::string service =
            "Service fn=\"qvr-service\" method=\"(GET|POST)\" type=\"application/x-qvr\"\n";
        // Adding twice leaves one copy of each line.
        for (int round = 0; round < 2; ++round)
            ASSERT_EQ(NetscapeSetMimeType(1, "qvr", "application/x-qvr", "(GET|POST)", "qvr-service",
                                          "/opt/q/bin/qvrmod.so"),
                      1);
        std::string mime = kMimeTypes;
        // The new type goes before the text/plain line.
        mime.insert(mime.find("type=text/plain"), "type=application/x-qvr exts=qvr\n");
        EXPECT_EQ(file("mime.types"), mime);
        std::string obj = six ? withoutInit() : kObjConf;
        // The service line goes before send-file in the default object. On the older layout the
        // load-modules line goes before the first "<Object" of obj.conf.
        obj.insert(obj.find("Service fn=\"send-file\""), service);
        if (!six)
            obj.insert(obj.find("<Object"), module);
        EXPECT_EQ(file("obj.conf"), obj);
        if (six) {
            // On 6.x the module line goes into magnus.conf right after the load-types line and
            // before "Init fn=\"other\"".
            EXPECT_EQ(file("magnus.conf"),
                      "Init fn=load-types mime-types=mime.types\n" + module + "Init fn=\"other\"\n");
        }
        // Removal, with an empty library path, restores all three files exactly.
        ASSERT_EQ(NetscapeSetMimeType(0, "qvr", "application/x-qvr", "(GET|POST)", "qvr-service", ""), 1);
        EXPECT_EQ(file("mime.types"), kMimeTypes);
        EXPECT_EQ(file("obj.conf"), six ? withoutInit() : std::string(kObjConf));
        EXPECT_EQ(file("magnus.conf"), c.magnus);
    }
    // Without the text/plain type the service line cannot go in: mime.types comes back.
    write(config_ + "/obj.conf", "<Object name=\"default\">\n</Object>\n");
    // This obj.conf has a default object but no send-file line, so the add fails with 0.
    // mime.types matches the original afterwards.
    EXPECT_EQ(NetscapeSetMimeType(1, "qvr", "application/x-qvr", "(GET|POST)", "qvr-service", "/l.so"), 0);
    EXPECT_EQ(file("mime.types"), kMimeTypes);
}

} // namespace
