// The library as the installer runs it: the web-server actions on a
// machine with IIS, Netscape 6, Domino and stub services; the desktop
// engine's setup on a machine without SQL Server; the servers' command lines
// over an upgrade.
#include "runnertest.h"

#include "metabasestore.h"
#include "qksetupnames.h"
#include "webserverstest.h"

#include "qkwin/clock.h"
#include "qkwin/service.h"

namespace {

using setuptest::customAction;
using setuptest::json;

// This suffix is appended to the names of the two web filter components, isapi and webds, declared
// in the test below.
#define WEB_SUFFIX ".758DAC8F_B80E_43A5_828F_F3F9F30D05D4"

// Extends the Runner fixture with helpers for started stub services, golden files and prefixed log
// lines.
class RunnerPart2 : public setuptest::Runner {
  protected:
    // A stub service, started.
    void service(const std::string &name,
                 const std::string &script = "report RUNNING\nstop\nreport STOPPED\n") {
        // installService registers the stub with its script, and the started service must settle
        // in RUNNING. An ASSERT failure here returns only from this helper, not from the test.
        installService(name, script);
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE s = OpenServiceA(manager, name.c_str(), SERVICE_ALL_ACCESS);
        ASSERT_TRUE(StartServiceA(s, 0, nullptr));
        EXPECT_EQ(setuptest::settledState(s), static_cast<DWORD>(SERVICE_RUNNING)) << name;
        CloseServiceHandle(s);
        CloseServiceHandle(manager);
    }
    // Drops every carriage return, so that files written with CRLF line ends compare equal to the
    // LF golden files.
    static std::string lf(const std::string &text) {
        std::string out;
        for (char c : text)
            if (c != '\r')
                out += c;
        return out;
    }
    // Golden files are read from the directory named by QK_SETUP_GOLDEN.
    static std::string golden(const std::string &name) {
        return read(std::string(QK_SETUP_GOLDEN) + "/" + name);
    }
    // rfind with position 0 can only match at the start, so this keeps the info lines that begin
    // with prefix, in log order.
    std::vector<std::string> lines(const std::string &prefix) const {
        std::vector<std::string> out;
        for (const std::string &l : info())
            if (l.rfind(prefix, 0) == 0)
                out.push_back(l);
        return out;
    }
    // The last value an action gave the property.
    std::string loggedProperty(const std::string &name) const {
        // Returns the text after the last "Property(C): name = " line. An empty result can mean
        // either that no such line was logged or that the value was empty.
        std::string head = "Property(C): " + name + " = ";
        std::vector<std::string> found = log(head);
        return found.empty() ? "" : found.back().substr(head.size());
    }
};

// Builds one table in the fixture's form: its column list and its rows.
json table(std::vector<std::string> columns, json rows) { return json{{"columns", columns}, {"rows", rows}}; }

TEST_F(RunnerPart2, WebServersAreUnconfiguredAndConfigured) {
    setString(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
              "ComputerName", "QKHOST");
    // IIS 6 with its metabase.
    setString(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\W3SVC\\Enum", "x", "");
    HKEY k = nullptr;
    DWORD six = 6;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\W3SVC\\Parameters", 0, nullptr,
                    0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    // MajorVersion is written as a 4-byte REG_DWORD holding 6.
    RegSetValueExA(k, "MajorVersion", 0, REG_DWORD, reinterpret_cast<BYTE *>(&six), 4);
    RegCloseKey(k);
    webtest::registerMetabase();
    // record builds one metabase record in the store's JSON form: id, attributes, user type, data
    // type and value.
    auto record = [](int id, int attributes, int user, const char *type, json value) {
        return json{
            {"id", id}, {"attributes", attributes}, {"userType", user}, {"type", type}, {"value", value}};
    };
    // The W3SVC and ROOT keys carry ".old" entries for /opt/old/old.so, which is also the path of
    // the Old component's mime type row. The oldapp, kept, refresh and webinfo keys match the
    // PellmarWebVirtualDir rows. The whole store is compared with metabase.txt after the run.
    json keys = json::array(
        {{{"path", "/LM/W3SVC"},
          {"records",
           {record(6014, 1, 2, "multisz", {".asp,asp.dll,1", ".old,/opt/old/old.so,1"}),
            record(2168, 0, 1, "multisz", {"1,/b/asp.dll,0,,ASP"})}}},
         {{"path", "/LM/W3SVC/1/ROOT"},
          {"records", {record(6014, 1, 2, "multisz", {".old,/opt/old/old.so,1"})}}},
         {{"path", "/LM/W3SVC/1/ROOT/kept"}, {"records", {record(3001, 1, 2, "string", "/opt/kept")}}},
         {{"path", "/LM/W3SVC/1/ROOT/oldapp"}, {"records", {record(3001, 1, 2, "string", "/opt/old/app")}}},
         {{"path", "/LM/W3SVC/1/ROOT/refresh"}, {"records", {record(3001, 1, 2, "string", "/opt/refresh")}}},
         {{"path", "/LM/W3SVC/1/ROOT/webinfo"},
          {"records",
           {record(3001, 1, 2, "string", "/old/webinfo"), record(9999, 1, 2, "string", "hand")}}}});
    // The store file lives under the state root's iis directory, which has to exist before the
    // write.
    qk::makeDirs(qk::stateRoot() + "/iis");
    write(mbstand::Store::file(), json{{"keys", keys}}.dump());
    // Netscape 6.
    std::string config = path("ns/config");
    qk::makeDirs(config);
    setString(HKEY_LOCAL_MACHINE, "Software\\Netscape\\Enterprise\\6.0\\https-qkhost", "ConfigurationPath",
              config);
    // obj.conf maps /oldapp and /kept, which belong to components being removed or left alone, and
    // /mc-icons, which no table row names. The ppath object covers the old app's executables. The
    // result is compared with the golden obj.conf.
    write(config + "/obj.conf", "<Object name=\"default\">\n"
                                "NameTrans fn=\"pfx2dir\" from=\"/oldapp\" dir=\"/opt/old/app\"\n"
                                "NameTrans fn=\"pfx2dir\" from=\"/kept\" dir=\"/opt/kept\"\n"
                                "NameTrans fn=\"pfx2dir\" from=\"/mc-icons\" dir=\"/ns/icons\"\n"
                                "ObjectType fn=\"force-type\" type=\"text/plain\"\n"
                                "Service fn=\"send-file\"\n"
                                "</Object>\n"
                                "<Object ppath=\"/opt/old/app/*.exe\">\n"
                                "ObjectType fn=\"force-type\" type=\"application/octet-stream\"\n"
                                "Service fn=\"send-file\"\n"
                                "</Object>\n");
    // magnus.conf loads mime.types through its first Init line. Both files, like obj.conf, are
    // compared with their goldens after the run, with carriage returns stripped.
    write(config + "/magnus.conf", "Init fn=\"load-types\" mime-types=\"mime.types\"\nInit fn=\"other\"\n");
    write(config + "/mime.types", "#--Netscape Communications Corporation MIME Information\n"
                                  "# Do not delete the above line.\n"
                                  "type=text/html exts=htm,html\n"
                                  "type=text/plain exts=txt\n");
    // Domino and the services of the three servers.
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Lotus\\Domino", "Path", "/opt/lotus/domino");
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Lotus\\Domino", "DataPath", "/opt/lotus/domino/data");
    // Each of these services is started here, so its log already holds one start before the
    // actions run.
    for (const char *name : {"https-qkhost", "W3SVC", "SMTPSVC"})
        service(name);
    // One that is still starting when its wait hint has passed: its start is answered while it is pending.
    service("MSFTPSVC",
            "report START_PENDING checkpoint=1 wait=1\nsleep 5000\nreport RUNNING\nstop\nreport STOPPED\n");

    // isapi goes from absent to local and webds from local to absent.
    const char *isapi = "webisapi.dll" WEB_SUFFIX;
    const char *webds = "webdsapi.dll" WEB_SUFFIX;
    // In Windows Installer terms 2 is absent and 3 is local. So Web and isapi are installed, Old
    // and webds are removed, and Kept and Domino stay as they are. GetWebInfo runs before the
    // three deferred web actions.
    int status = run(json{
        {"properties",
         {{"WEBDIR", "/opt/q/web/"}, {"BINDIR", "/opt/q/bin/"}, {"NOTESBIN", qk::test::binDir() + "/"}}},
        {"tables",
         {{"CustomAction",
           table({"Action", "Type:i", "Source", "Target"},
                 {customAction("UnConfigureWebServices" SUFFIX, 1025, "UnConfigureWebServices"),
                  customAction("ConfigureWebServices" SUFFIX, 1025, "ConfigureWebServices"),
                  customAction("RestartWebServices" SUFFIX, 1025, "RestartWebServices")})},
          {"PellmarWebVirtualDir",
           table({"VirtualDir", "Path", "Attribute:i", "ComponentAction", "Component_"},
                 {{"quorvel", "[WEBDIR]", 513, "+", "Web"},
                  {"webinfo", "[WEBDIR]webinfo", 1, "!+", "Web"},
                  {"oldapp", "/opt/old/app", 1, "-", "Old"},
                  {"kept", "/opt/kept", 1, "-", "Kept"},
                  {"refresh", "/opt/refresh", 1, "!", "Web"}})},
          {"PellmarWebMimeType",
           table({"MimeType", "Extension", "Path", "Method", "Func", "Attributes:i", "ComponentAction",
                  "Component_"},
                 {{"application/x-qvr", "qvr", "[BINDIR]webisapi.dll", "(GET|POST)", "qvr-service", 3, "+",
                   isapi},
                  {"application/x-old", "old", "/opt/old/old.so", "GET", "old-service", 1, "-", "Old"}})},
          {"Component", table({"Component", "Directory_", "KeyPath"}, {{"Domino", "NOTESBIN", "notescfg"}})},
          {"File", table({"File", "Component_", "FileName"},
                         {{"notescfg.dll.AFADA2A6_B48A_4625_A567_2A9203942EEE", "Domino", "notescfg.so"}})}}},
        {"components",
         {{"Web", {{"installed", 2}, {"action", 3}}},
          {"Old", {{"installed", 3}, {"action", 2}}},
          {"Kept", {{"installed", 3}, {"action", 3}}},
          {isapi, {{"installed", 2}, {"action", 3}}},
          {webds, {{"installed", 3}, {"action", 2}}},
          {"Domino", {{"installed", 3}, {"action", 3}}}}},
        {"sequence",
         {"GetWebInfo", "UnConfigureWebServices" SUFFIX, "ConfigureWebServices" SUFFIX,
          "RestartWebServices" SUFFIX}},
    });
    EXPECT_EQ(status, 0) << output_;
    // The metabase is reloaded from its store file and dumped for comparison. No handles may be
    // left in the store.
    mbstand::Store store;
    ASSERT_TRUE(store.load());
    EXPECT_EQ(store.dump(), golden("metabase.txt"));
    EXPECT_TRUE(store.handles.empty());
    for (const char *file : {"obj.conf", "magnus.conf", "mime.types"})
        EXPECT_EQ(lf(read(config + "/" + file)), golden(file)) << file;
    std::string exported;
    // qkreg exports the Domino mapping key. Comment lines starting with # and blank lines are
    // dropped before the comparison with domino.reg.
    ASSERT_EQ(qk::test::runProgram(qk::test::binDir() + "/qkreg",
                                   {"export", "HKLM\\Software\\Pellmar Software\\Domino Web Server Mapping"},
                                   &exported),
              0);
    std::string mapping;
    std::istringstream in(exported);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            mapping += line + "\n";
    EXPECT_EQ(mapping, golden("domino.reg"));
    // The Domino configuration library must have been called exactly once, with UnConfigNotes.
    EXPECT_EQ(read(qk::stateDir("notescfg") + "/calls.log"), "UnConfigNotes\n");
    // Stopped in order once, recorded, started again in the same order; running at the end.
    EXPECT_EQ(lines("StopService: Service: "),
              (std::vector<std::string>{"StopService: Service: https-qkhost Return value 0.",
                                        "StopService: Service: Admin Server Return value 1060.",
                                        "StopService: Service: admin30-serv Return value 1060.",
                                        "StopService: Service: https-admserv Return value 1060.",
                                        "StopService: Service: https-admserv60 Return value 1060.",
                                        "StopService: Service: W3SVC Return value 0.",
                                        "StopService: Service: MSFTPSVC Return value 0.",
                                        "StopService: Service: SMTPSVC Return value 0.",
                                        "StopService: Service: https-qkhost Return value 1062.",
                                        "StopService: Service: Admin Server Return value 1060.",
                                        "StopService: Service: admin30-serv Return value 1060.",
                                        "StopService: Service: https-admserv Return value 1060.",
                                        "StopService: Service: https-admserv60 Return value 1060.",
                                        "StopService: Service: W3SVC Return value 1062.",
                                        "StopService: Service: MSFTPSVC Return value 1062.",
                                        "StopService: Service: SMTPSVC Return value 1062."}))
        << read(logPath());
    std::vector<std::string> starts = lines("StartService. Service: ");
    // Eight start lines are logged. The first and fourth are https-qkhost and SMTPSVC, the first
    // and last of the four real services in stop order.
    ASSERT_EQ(starts.size(), 8u);
    EXPECT_EQ(starts[0], "StartService. Service: https-qkhost Return Value: 0.");
    EXPECT_EQ(starts[3], "StartService. Service: SMTPSVC Return Value: 0.");
    // Each stub service must log its start by the fixture, the one stop control, and the restart.
    for (const std::string &name : services_) {
        EXPECT_EQ(serviceState(name), static_cast<DWORD>(SERVICE_RUNNING)) << name;
        EXPECT_EQ(read(path("stubservice/" + name + ".log")), "start\nstop control\nstart\n") << name;
    }
    // 30 seconds for the removal and 60 for the configuration.
    long moved = 0;
    // "Progress: 2 " is 12 characters, so strtol reads the amount after it. The sum must be 90 *
    // 20000 = 1800000.
    for (const std::string &l : log("Progress: 2 "))
        moved += std::strtol(l.c_str() + 12, nullptr, 10);
    EXPECT_EQ(moved, 90L * 20000);
    // The property's last logged value is the path of the deferred action's data file, and that
    // file must be gone after the run.
    std::string data = loggedProperty("ConfigureWebServices" SUFFIX);
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(GetFileAttributesA(data.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(RunnerPart2, DesktopEngineOnAMachineWithoutSqlServer) {
    program("en/msdex86.exe", "");
    // The source carries the setup program's answer file with the SQL directory set to C:\MSSQL7.
    write(source_ + "redist/en/msdex86.iss", "[SetupTypeSQL-0]\nszDir=C:\\MSSQL7\n");
    // DATABASEPWD is listed in MsiHiddenProperties, so its value must not reach the log. The first
    // run sequences only CheckSQLInstalled.
    json fixture{
        {"properties",
         {{"SourceDir", source_},
          {"MSSQL", "/opt/mssql/"},
          {"DATABASEPWD", "pw-never-logged"},
          {"MsiHiddenProperties", "DATABASEPWD;NT_PASSWORD"}}},
        {"tables",
         {{"CustomAction", table({"Action", "Type:i", "Source", "Target"},
                                 {customAction("InstallMSDE" SUFFIX, 1025, "InstallMSDE")})}}},
        {"sequence", {"CheckSQLInstalled"}},
    };
    // The answer file as the immediate action leaves it.
    ASSERT_EQ(run(fixture), 0) << output_;
    // The immediate action sets the deferred action's property to the path of the answer file it
    // wrote.
    std::string answers = loggedProperty("InstallMSDE" SUFFIX);
    ASSERT_FALSE(answers.empty()) << read(logPath());
    // msde.iss contains @SOURCE@ and @ISS@ marks. Each one is replaced at every occurrence by the
    // source directory and by the answer file path, searching again from the start after each
    // replacement.
    std::string expected = golden("msde.iss");
    for (auto [mark, value] : {std::pair<std::string, std::string>{"@SOURCE@", source_}, {"@ISS@", answers}})
        for (size_t at; (at = expected.find(mark)) != std::string::npos;)
            expected.replace(at, mark.size(), value);
    EXPECT_EQ(lf(read(answers)), expected);

    // The second run also sequences the deferred action. It must start msdex86.exe exactly once,
    // pass its answer file after -f1, and remove that file afterwards.
    fixture["sequence"] = {"CheckSQLInstalled", "InstallMSDE" SUFFIX};
    ASSERT_EQ(run(fixture), 0) << output_;
    std::string copy = loggedProperty("InstallMSDE" SUFFIX);
    std::istringstream runs(read(path("stubprog/runs.log")));
    std::vector<json> calls;
    for (std::string line; std::getline(runs, line);)
        calls.push_back(json::parse(line));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["program"], source_ + "redist/en/msdex86.exe");
    EXPECT_EQ(calls[0]["args"], json({"-s", "-a", "-f1", copy}));
    EXPECT_EQ(GetFileAttributesA(copy.c_str()), INVALID_FILE_ATTRIBUTES);
    // The password text must appear nowhere in the log file.
    EXPECT_EQ(read(logPath()).find("pw-never-logged"), std::string::npos);
    // The check must log CURRENT_SQL_INSTANCE as "(local)".
    EXPECT_EQ(loggedProperty("CURRENT_SQL_INSTANCE"), "(local)");
}

TEST_F(RunnerPart2, ServerCommandLinesCarryOverAnUpgrade) {
    // The first two kQkServerServices entries give the two server service names. The second one
    // also has instances (2) and (5), and each service gets an old command line under /old/bin.
    const std::string zps = kQkServerServices[0].service, job = kQkServerServices[1].service;
    for (const std::string &name : {zps, job, job + "(2)", job + "(5)"})
        createService(name, "\"/old/bin/" + name + "\" -objectType report -n " + name);
    // These InstallPath values under the 8.5 keys are the directories expected in the rewritten
    // command lines.
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quorvel Zadivurav\\8.5\\Central Server", "InstallPath",
              "/new/zps/");
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quorvel Zadivurav\\8.5\\Job Server", "InstallPath", "/new/job/");
    // The package hands the private properties to the deferred action in record order.
    std::string formula;
    // Builds "[P0]|[P1]|...|[P6]" from the property names of the first seven entries, using the
    // bracket form that Windows Installer expands to property values.
    for (int i = 0; i < 7; ++i)
        formula += std::string(i ? "|" : "") + "[" + kQkServerServices[i].property + "]";
    // Type 51 sets the property named by its Source, here the deferred action's own name, to the
    // expanded formula, so QEUpgrade receives those values as its data.
    // QEUpgradeGetQEServiceCmdLines runs first.
    int status = run(json{
        {"tables",
         {{"CustomAction", table({"Action", "Type:i", "Source", "Target"},
                                 {json::array({"SetQEUpgrade", 51, "QEUpgrade" SUFFIX, formula}),
                                  customAction("QEUpgrade" SUFFIX, 1025, "QEUpgrade")})}}},
        {"sequence", {"QEUpgradeGetQEServiceCmdLines", "SetQEUpgrade", "QEUpgrade" SUFFIX}},
    });
    ASSERT_EQ(status, 0) << output_ << read(logPath());
    // Reads a service's ImagePath into a 260-byte buffer. A missing key or value leaves the empty
    // string.
    auto image = [](const std::string &name) {
        char value[260] = "";
        HKEY key = nullptr;
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, ("SYSTEM\\CurrentControlSet\\Services\\" + name).c_str(), 0,
                      KEY_READ, &key);
        DWORD size = sizeof value;
        RegQueryValueExA(key, "ImagePath", nullptr, nullptr, reinterpret_cast<BYTE *>(value), &size);
        RegCloseKey(key);
        return std::string(value);
    };
    // The first service keeps its arguments and only gets the new directory. Every instance of the
    // second also has its objectType rewritten from report to QuorvelEnterprise.Report.
    EXPECT_EQ(image(zps), "\"/new/zps/" + zps + "\" -objectType report -n " + zps);
    for (const std::string &name : {job, job + "(2)", job + "(5)"})
        EXPECT_EQ(image(name), "\"/new/job/" + name + "\" -objectType QuorvelEnterprise.Report -n " + name);
}

} // namespace
