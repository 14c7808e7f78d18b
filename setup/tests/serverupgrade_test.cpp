// The enterprise servers' command lines over an upgrade: saved options,
// rebuilt image paths of every instance, the report object type and the
// named-users option.
#include "setuptest.h"

#include "actions.h"
#include "qksetupnames.h"
#include "serverupgrade.h"
#include "sqlcheck.h"

#include "qkwin/service.h"

namespace {

using setuptest::json;

// Fixture for the upgrade actions: SetUp scales time by 0.001 for each test, service() creates a
// service with the given command line, and image() reads that service's ImagePath back from its
// key under CurrentControlSet\Services.
class ServerUpgrade : public setuptest::SetupFixture {
  protected:
    void SetUp() override {
        setuptest::SetupFixture::SetUp();
        scaleTime(0.001);
    }
    void service(const std::string &name, const std::string &command) { createService(name, command); }
    static std::string image(const std::string &name) {
        char value[260] = "";
        GetRegValueByPath(("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + name).c_str(),
                          "ImagePath", value);
        return value;
    }
};

// Custom action data is split at '|' into eight saved slots, with leading spaces dropped ("  -b 2"
// becomes "-b 2"). An empty first part leaves slot 0 empty. Nine parts fill slots 0 to 6 with "1"
// to "7", leave slot 7 empty and drop "8" and "9".
TEST_F(ServerUpgrade, OptionsFromCustomActionData) {
    struct Case {
        std::string data;
        std::vector<std::string> saved;
    } cases[] = {
        {"-a 1|  -b 2", {"-a 1", "-b 2", "", "", "", "", "", ""}},
        {"|-first", {"", "-first", "", "", "", "", "", ""}},
        {"1|2|3|4|5|6|7|8|9", {"1", "2", "3", "4", "5", "6", "7", ""}},
    };
    open(json::object());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data);
        MSIHANDLE h = begin(QKMSI_DEFERRED, c.data);
        CmdLineOptionsFromCAData(h);
        std::vector<std::string> got;
        for (int i = 0; i < 8; ++i)
            got.push_back(setup::savedOptions(i));
        EXPECT_EQ(got, c.saved);
    }
    // Only the first case's log line is checked: slot 0 is logged under the name qezpscmdline.
    EXPECT_EQ(info().at(0), "QEUpgrade: CmdLineOptionsFromCAData: qezpscmdline: -a 1");
}

// The object type is rewritten only where it is exactly "report", in any case and quoted or not,
// after a whole -objectType or /OBJECTTYPE word outside quotes. "reports" and "x-objectType" stay
// as they are. When there are two such options, the first one's value ("other") decides and
// nothing changes.
TEST_F(ServerUpgrade, ReportObjectTypeAndNamedUsersOption) {
    struct Fix {
        std::string in, out;
    } fixes[] = {
        {"-objectType report -x", "-objectType QuorvelEnterprise.Report -x"},
        {"-x /OBJECTTYPE   \"Report\"", "-x /OBJECTTYPE   QuorvelEnterprise.Report"},
        {"-objectType reports", "-objectType reports"},
        {"-name \"a -objectType report\" -objectType report",
         "-name \"a -objectType report\" -objectType QuorvelEnterprise.Report"},
        {"x-objectType report", "x-objectType report"},
        {"-objectType other -objectType report", "-objectType other -objectType report"},
    };
    for (const Fix &f : fixes) {
        std::string options = f.in;
        EXPECT_EQ(FixReportObjectType("QuorvelJobServer", options), 0);
        EXPECT_EQ(options, f.out) << f.in;
    }
    struct Add {
        std::string in, out;
    } adds[] = {
        {"\"/q/zps\" -a", "\"/q/zps\" -a -createnamedusers"},
        {"\"/q/zps\" ", "\"/q/zps\" -createnamedusers"},
        {"\"/q/zps\" -CreateNamedUsers -a", "\"/q/zps\" -CreateNamedUsers -a"},
        {"\"/q/zps\"\t-createnamedusers", "\"/q/zps\"\t-createnamedusers"},
        {"\"/q/zps\" -createnamedusersx", "\"/q/zps\" -createnamedusersx -createnamedusers"},
    };
    for (const Add &a : adds) {
        std::string line = a.in;
        AddCmdLineOption(line, "-createnamedusers");
        EXPECT_EQ(line, a.out) << a.in;
    }
    open(json::object());
    MSIHANDLE h = begin();
    // With no QuorvelZPS service yet, the action only logs the OpenService failure. After the
    // service is created, the same handle appends the option to its image.
    setup::ChangeZPSToCreateNamedUser(h);
    EXPECT_EQ(info().back().find("ChangeZPSToCreateNamedUser: OpenService failed. Error: "), 0u);
    service("QuorvelZPS", "\"/old/zps\" -port 6400");
    setup::ChangeZPSToCreateNamedUser(h);
    EXPECT_EQ(image("QuorvelZPS"), "\"/old/zps\" -port 6400 -createnamedusers");
}

TEST_F(ServerUpgrade, EveryInstanceMovesToTheNewFolder) {
    const std::string job = kQkServerServices[1].service, page = kQkServerServices[2].service;
    // Job server instances 1, 2, 5 and 17 are made. The first one has no number in its name.
    for (int n : {1, 2, 5, 17})
        service(n == 1 ? job : job + "(" + std::to_string(n) + ")",
                "\"/old/bin/jobserver\" -objectType report -name j" + std::to_string(n));
    service(page, "\"/old/bin/pageserver\" -objectType report");
    service(kQkServerServices[7].service, "\"/old/bin/event\" -e");
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quorvel Zadivurav\\8.5\\Job Server", "InstallPath", "/new/bin/");
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quorvel Zadivurav\\8.5\\Page Server", "InstallPath", "/new/bin");
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pellmar Software\\8.0\\Web Connector\\Sub", "Port", "80");
    open(json::object());
    MSIHANDLE h = begin();
    // Each service's options are kept without the program path, in properties such as
    // qejobcmdline. The Web Connector port is copied from the 8.0 key to the 8.5 key.
    setup::QEUpgradeGetQEServiceCmdLines(h);
    EXPECT_EQ(property(h, "qejobcmdline"), "-objectType report -name j1");
    EXPECT_EQ(property(h, "qeeventcmdline"), "-e");
    char port[260];
    EXPECT_TRUE(GetRegValueByPath("HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel Zadivurav\\8.5\\Web Connector\\Sub",
                                  "Port", port));
    EXPECT_STREQ(port, "80");

    // The part after '|' becomes the first job server's options ("-saved" replaces "-name j1").
    // Instances 2 and 5 keep their own options but move to the new folder and type, and instance
    // 17 keeps its old image.
    MSIHANDLE d = begin(QKMSI_DEFERRED, "|-objectType report -saved");
    setup::QEUpgrade(d);
    EXPECT_EQ(image(job), "\"/new/bin/jobserver\" -objectType QuorvelEnterprise.Report -saved");
    EXPECT_EQ(image(job + "(2)"), "\"/new/bin/jobserver\" -objectType QuorvelEnterprise.Report -name j2");
    EXPECT_EQ(image(job + "(5)"), "\"/new/bin/jobserver\" -objectType QuorvelEnterprise.Report -name j5");
    EXPECT_EQ(image(job + "(17)"), "\"/old/bin/jobserver\" -objectType report -name j17");
    // A folder without its trailing separator loses its last part; only the job server's type changes.
    EXPECT_EQ(image(page), "\"/new/pageserver\" -objectType report");
    // The event server's image is left unchanged.
    EXPECT_EQ(image(kQkServerServices[7].service), "\"/old/bin/event\" -e");
    std::vector<std::string> lines = info();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "QEUpgrade - " + job +
                            "(2): \"ImagePath\" To:   \"/new/bin/jobserver\" -objectType "
                            "QuorvelEnterprise.Report -name j2"),
              lines.end());
    // QuorvelZPS has neither a service nor saved options, so the action logs this and goes on to
    // the next server.
    EXPECT_NE(
        std::find(
            lines.begin(), lines.end(),
            "QEUpgrade: UpdateCmdLine: Service: QuorvelZPS. Previous Commandline and NewPath not present. "
            "Next server!"),
        lines.end());
}

} // namespace
