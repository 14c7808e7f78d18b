// Service control, the settings of services installed by the package, and
// entries of the services file.
#include "setuptest.h"

#include "actions.h"
#include "msihelpers.h"
#include "servicecontrol.h"

#include "qkwin/clock.h"
#include "qkwin/filesys.h"
#include "qkwin/profile.h"
#include "qkwin/service.h"
#include "qkwin/sysdirs.h"

#include <sys/stat.h>

namespace {

using setuptest::json;

// Fixture for service tests: SetUp scales platform waits to a hundredth, so the one-second sleeps
// of ChangeService's polling take about 10 ms. Its helpers install stub services, read a record's
// state and command line, and count log lines by prefix.
class Services : public setuptest::SetupFixture {
  protected:
    void SetUp() override {
        setuptest::SetupFixture::SetUp();
        scaleTime(0.01);
    }
    void TearDown() override {
        unsetenv("QK_TIME_SCALE");
        setuptest::SetupFixture::TearDown();
    }

    void install(const std::string &name, const std::string &script) { installService(name, script); }

    static DWORD state(const std::string &name) { return serviceState(name); }

    // The command line of a service's record ("<none>" when it cannot be read).
    static std::string binaryPath(const char *name) {
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE s = OpenServiceA(manager, name, SERVICE_QUERY_CONFIG);
        std::vector<char> buffer(4096);
        DWORD need = 0;
        auto *config = reinterpret_cast<LPQUERY_SERVICE_CONFIGA>(buffer.data());
        std::string path = s && QueryServiceConfigA(s, config, static_cast<DWORD>(buffer.size()), &need)
                               ? config->lpBinaryPathName
                               : "<none>";
        CloseServiceHandle(s);
        CloseServiceHandle(manager);
        return path;
    }

    // Counts the info() lines that start with prefix; rfind(prefix, 0) == 0 is a starts-with test,
    // so "StartService." matches "StartService. Service: QuorvelZps Return Value: 0." but not a
    // line beginning "ChangeService:".
    size_t count(const std::string &prefix) const {
        size_t n = 0;
        for (const std::string &l : info())
            n += l.rfind(prefix, 0) == 0;
        return n;
    }
};

// Script for qkstubservice used by most tests here: the service reports running, and after a stop
// control it reports stopped.
const char kPlain[] = "report RUNNING\nstop\nreport STOPPED\n";

TEST_F(Services, StartStopAndTheStoppedServicesFile) {
    open(json::object());
    MSIHANDLE h = begin();
    install("QuorvelZps", kPlain);
    // Stopping a service that is not running answers ERROR_SERVICE_NOT_ACTIVE, and the next line
    // checks that no ControlService failure is logged for it.
    EXPECT_EQ(ChangeService(h, "QuorvelZps", QK_SERVICE_STOP), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
    EXPECT_EQ(count("ChangeService: Service: QuorvelZps: ControlService"), 0u);
    EXPECT_EQ(ChangeService(h, "QuorvelZps", QK_SERVICE_START), 0u);
    EXPECT_EQ(state("QuorvelZps"), static_cast<DWORD>(SERVICE_RUNNING));
    // A second start of a running service fails, and the failure is logged exactly once.
    EXPECT_NE(ChangeService(h, "QuorvelZps", QK_SERVICE_START), 0u);
    EXPECT_EQ(count("ChangeService: Service: QuorvelZps: StartService failed "), 1u);

    // RestartZPS stops it, records it and starts it again.
    EXPECT_EQ(setup::RestartZPS(h), 0u);
    EXPECT_EQ(state("QuorvelZps"), static_cast<DWORD>(SERVICE_RUNNING));
    // The two log lines spell "value" and "Value" differently, and the prefixes must match that
    // exactly.
    EXPECT_EQ(count("StopService: Service: QuorvelZps Return value 0."), 1u) << read(logPath());
    EXPECT_EQ(count("StartService. Service: QuorvelZps Return Value: 0."), 1u) << read(logPath());
    // The stub's own log shows that the restart went through a real stop control between the two
    // starts.
    EXPECT_EQ(read(path("stubservice/QuorvelZps.log")), "start\nstop control\nstart\n");

    // The stop list, and the restart in the order of stopping.
    std::string list = temp_ + "list.ini";
    StopService(h, "QuorvelZps", list.c_str());
    StopService(h, "QuorvelZps", list.c_str()); // not running: not recorded again
    // Only the first stop is listed: entries are numbered from 1, and Last holds the count,
    // written with CRLF line ends.
    EXPECT_EQ(read(list), "[StopService]\r\n1=QuorvelZps\r\nLast=1\r\n");
    EXPECT_EQ(state("QuorvelZps"), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(RestartStoppedServices(h, list.c_str()), 0u);
    EXPECT_EQ(state("QuorvelZps"), static_cast<DWORD>(SERVICE_RUNNING));

    // A file without entries starts nothing.
    std::string empty = temp_ + "stopped.ini";
    write(empty, "[StopService]\r\nLast=0\r\n");
    EXPECT_EQ(RestartStoppedServices(h, empty.c_str()), 0u);
    // Two starts in all: one from RestartZPS and one from the first RestartStoppedServices; the
    // file with Last=0 adds none.
    EXPECT_EQ(count("StartService."), 2u);

    EXPECT_EQ(ChangeService(h, "Missing", QK_SERVICE_START),
              static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    // 1060 is the numeric value of ERROR_SERVICE_DOES_NOT_EXIST, which is logged after the failed
    // OpenService.
    EXPECT_EQ(info().back(), "ChangeService: Service: Missing: OpenService failed 1060");
    // With none of its services present, DeleteOldVQKServices still answers 0.
    EXPECT_EQ(setup::DeleteOldVQKServices(h), 0u);
}

TEST_F(Services, AServiceThatStopsUpdatingItsCheckPointIsGivenUp) {
    open(json::object());
    MSIHANDLE h = begin();
    // The stub stays START_PENDING with checkpoint 1 and a 2000 ms hint, so the check point never
    // advances.
    install("Stuck", "report START_PENDING checkpoint=1 wait=2000\nstop\nreport STOPPED\n");
    std::string file = temp_ + "stopped.ini";
    EXPECT_EQ(ChangeService(h, "Stuck", QK_SERVICE_START), static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT));
    // Four sleeps of one second; the fifth query gives up.
    EXPECT_EQ(
        count("QueryServiceStatus: Service: Stuck: CheckPoint: 1, Status: SERVICE_START_PENDING, Hint: 2000"),
        5u);
    // The wait is given up only because Old and New check points are equal; a growing check point
    // keeps the wait going.
    EXPECT_EQ(info().back(), "ChangeService: Service: Stuck: check point was not updated. Old: 1, New: 1");

    // A service that never reaches STOPPED is not recorded as stopped.
    install(
        "NoStop",
        "report RUNNING\nstop\nreport STOP_PENDING checkpoint=3 wait=1000\nsleep 100000\nreport STOPPED\n");
    // ASSERT because the stop step below needs a running service.
    ASSERT_EQ(ChangeService(h, "NoStop", QK_SERVICE_START), 0u);
    // The stub stays STOP_PENDING with check point 3 while its sleep lasts, so StopService gives
    // up before STOPPED.
    StopService(h, "NoStop", file.c_str());
    // Last reads as the default 0 whether the file lacks the entry or does not exist, so no
    // stopped entry was written.
    EXPECT_EQ(GetPrivateProfileIntA("StopService", "Last", 0, file.c_str()), 0u);
    // 1053 is the numeric value of ERROR_SERVICE_REQUEST_TIMEOUT, returned by the stop that timed
    // out.
    EXPECT_EQ(info().back(), "StopService: Service: NoStop Return value 1053.");
}

// Package with two services, where summary property 14 is the schema given. Zps goes from
// installed state 2 (absent) to 3 (local), so it is being installed; Ras goes from 3 to 2, so it
// is being removed. The PellmarIPService row with a null component belongs to no component.
json servicePackage(int schema) {
    return json{
        {"properties", {{"INSTALLDIR", "/opt/q/"}}},
        {"summary", {{"14", schema}}},
        {"tables",
         {{"Component",
           {{"columns", {"Component", "Directory_", "KeyPath"}},
            {"rows", {{"Zps", "INSTALLDIR", "zps.exe"}, {"Ras", "INSTALLDIR", "ras.exe"}}}}},
          {"File",
           {{"columns", {"File", "Component_", "FileName"}},
            {"rows", {{"zps.exe", "Zps", "zps.exe"}, {"ras.exe", "Ras", "ras.exe"}}}}},
          {"ServiceInstall",
           {{"columns", {"ServiceInstall", "Name", "Arguments", "Component_", "Description"}},
            {"rows",
             {{"si1", "QuorvelZPS", "-service -port 6400", "Zps", "Quorvel central server"},
              {"si2", "QuorvelRAS", "-service", "Ras", "Report application server"}}}}},
          {"PellmarIPService",
           {{"columns", {"Component_", "ServiceName", "Port", "Protocol", "Alias", "Comment"}},
            {"rows",
             {{nullptr, "InfoKelmService", "7688", "tcp", "", "Kelm requests"},
              {"Zps", "QuorvelZPS", "6400", "tcp", "zps", "central server"},
              {"Ras", "QuorvelRAS", "6401", "tcp", nullptr, nullptr}}}}}}},
        {"components",
         {{"Zps", {{"installed", 2}, {"action", 3}}}, {"Ras", {{"installed", 3}, {"action", 2}}}}},
    };
}

TEST_F(Services, QueryServiceHandsBinaryPathsAndDescriptionsToFixService) {
    // Schema 200 passes QueryService's version check; AnOldPackageSchemaFailsQueryService shows
    // 100 failing it.
    open(servicePackage(200));
    install("QuorvelZPS", kPlain);
    MSIHANDLE h = begin();
    EXPECT_EQ(setup::QueryService(h), 0u);
    std::string file = temp_ + "PWI8TEMP.INI";
    // Only QuorvelZPS is listed, because Ras is being removed. The binary path is INSTALLDIR plus
    // the key file, quoted, then the row's Arguments.
    EXPECT_EQ(read(file), "[FixService]\r\nServiceName1=QuorvelZPS\r\nTotal=1\r\n"
                          "[QuorvelZPS]\r\nBinaryPathName=\"/opt/q/zps.exe\" -service -port 6400\r\n"
                          "Description=Quorvel central server\r\n");
    struct stat st;
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    // The data file is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The immediate action passes the file's path to the deferred FixService through this
    // property.
    std::string data = property(h, "FixService" QK_MODULE_SUFFIX);
    EXPECT_EQ(data, file);

    // An older system without ChangeServiceConfig2A: the description goes to the registry.
    HKEY withdrawn = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\QK\\Withdrawn Entries", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &withdrawn, nullptr),
              ERROR_SUCCESS);
    // REG_MULTI_SZ needs two terminating NULs: the explicit "\0" plus the literal's own, both
    // counted by sizeof.
    const char entries[] = "ChangeServiceConfig2A\0";
    RegSetValueExA(withdrawn, "advapi32.dll", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE *>(entries),
                   sizeof entries);
    RegCloseKey(withdrawn);
    // In the system context the temporary folder differs: the path travels.
    unsetenv("TMPDIR");
    setenv("TMPDIR", path("systemp").c_str(), 1);
    // The deferred handle gets the property's value as its data, so FixService finds the file
    // although TMPDIR now points elsewhere.
    MSIHANDLE d = begin(QKMSI_DEFERRED, data, "FixService");
    EXPECT_EQ(setup::FixService(d), 0u);
    // FixService deletes the data file once it has used it.
    EXPECT_EQ(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(binaryPath("QuorvelZPS"), "\"/opt/q/zps.exe\" -service -port 6400");
    char description[64] = "";
    DWORD type = 0, size = sizeof description;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\QuorvelZPS", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    // With ChangeServiceConfig2A withdrawn, the description can only have come from this registry
    // value.
    RegQueryValueExA(key, "Description", nullptr, &type, reinterpret_cast<BYTE *>(description), &size);
    RegCloseKey(key);
    EXPECT_STREQ(description, "Quorvel central server");
    EXPECT_EQ(info().back(),
              "ChangeService( QuorvelZPS, \"/opt/q/zps.exe\" -service -port 6400, Quorvel central server )");
}

// The command line that QueryService builds (the binary's path quoted, then
// the arguments) reaches the service record as it was built, quotes
// included, through the data file: with no arguments, with quoted ones, and
// end to end a service whose argument is a quoted script path, which starts.
TEST_F(Services, FixServiceWritesTheCommandLineItRead) {
    // The folder name contains a blank, so the binary path works only because it is quoted.
    const std::string folder = path("Program Files/Q") + "/";
    qk::makeDirs(folder);
    // The link lets the package's svcb.exe run the stub service program.
    ASSERT_EQ(::symlink((qk::test::binDir() + "/qkstubservice").c_str(), (folder + "svcb.exe").c_str()), 0);
    const std::string script = path("Script Folder/svc.script");
    qk::makeDirs(path("Script Folder"));
    write(script, kPlain);
    // Three argument strings: none, one with a quoted value containing a blank, and a quoted
    // script path.
    for (const std::string &arguments : {std::string(), std::string("-x \"a b\""), "\"" + script + "\""}) {
        SCOPED_TRACE(arguments);
        json package = servicePackage(200);
        package["properties"]["INSTALLDIR"] = folder;
        package["tables"]["File"]["rows"][0] = {"zps.exe", "Zps", "svcb.exe"};
        package["tables"]["ServiceInstall"]["rows"][0][2] = arguments;
        open(package);
        // The existing record points at "/nowhere", so a matching command line proves FixService
        // rewrote it.
        createService("QuorvelZPS", "/nowhere");
        MSIHANDLE h = begin();
        ASSERT_EQ(setup::QueryService(h), 0u);
        MSIHANDLE d = begin(QKMSI_DEFERRED, property(h, "FixService" QK_MODULE_SUFFIX), "FixService");
        ASSERT_EQ(setup::FixService(d), 0u);
        // With empty arguments the expected line still ends in the blank after the quoted path,
        // for example "\"<folder>svcb.exe\" ".
        EXPECT_EQ(binaryPath("QuorvelZPS"), "\"" + folder + "svcb.exe\" " + arguments);
        // On an empty string, arguments[0] is the terminating '\0'. Only the script case is
        // started, since only then does the stub get a script to follow.
        if (arguments[0] == '"') {
            EXPECT_EQ(ChangeService(h, "QuorvelZPS", QK_SERVICE_START), 0u) << info().back();
            EXPECT_EQ(state("QuorvelZPS"), static_cast<DWORD>(SERVICE_RUNNING));
        }
        // Each round removes the service and closes the package, so the next round's open and
        // createService start afresh.
        removeServices();
        QkMsiClose();
    }
}

TEST_F(Services, AnOldPackageSchemaFailsQueryService) {
    open(servicePackage(100));
    MSIHANDLE h = begin();
    EXPECT_EQ(setup::QueryService(h), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    // The failure is also shown as a message box, captured by the fixture's scripted UI host.
    EXPECT_EQ(boxes(), (std::vector<std::string>{"QueryService: Requires a MSI 1.1 database"}));
}

class ServicesFile : public setuptest::SetupFixture {
  protected:
    void SetUp() override {
        setuptest::SetupFixture::SetUp();
        qk::makeDirs(path("etc"));
        // DataBasePath names the folder of the services file, here etc under the test root.
        setString(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters",
                  "DataBasePath", path("etc"), REG_EXPAND_SZ);
        file_ = path("etc/services");
    }
    std::string file_;
};

TEST_F(ServicesFile, EntriesMatchByNameAndProtocolField) {
    open(json::object());
    MSIHANDLE h = begin();
    struct Case {
        const char *before;
        int add;
        const char *after;
    } cases[] = {
        // Another protocol: the entry goes after that line.
        {"ftp\t21/tcp\nzps\t6400/udp\nhttp\t80/tcp\n", 1,
         "ftp\t21/tcp\r\nzps\t6400/udp\r\nzps\t6400/tcp\tq # c\r\nhttp\t80/tcp\r\n"},
        // The same name and protocol, in another case: replaced.
        {"ftp\t21/tcp\nZPS 6399/TCP\n", 1, "ftp\t21/tcp\r\nzps\t6400/tcp\tq # c\r\n"},
        // Names only containing the name, and comments, never match.
        {"zpsx\t1/tcp\n# zps 6400/tcp\n", 1, "zpsx\t1/tcp\r\n# zps 6400/tcp\r\nzps\t6400/tcp\tq # c\r\n"},
        {"", 1, "\r\nzps\t6400/tcp\tq # c\r\n"},
        {"ftp\t21/tcp\nzps\t6400/tcp # x\n", 0, "ftp\t21/tcp\r\n"},
        // Removing an entry of another protocol leaves the file as it was.
        {"ftp\t21/tcp\nzps\t6400/udp\n", 0, "ftp\t21/tcp\nzps\t6400/udp\n"},
    };
    // Every rewritten file comes back with CRLF line ends. Adding to an empty file gives a leading
    // empty line, and a removal that finds no match leaves the original LF text untouched.
    for (const Case &c : cases) {
        write(file_, c.before);
        // Entries are written as name, tab, port/protocol, tab, alias, " # ", comment.
        EXPECT_EQ(ConfServiceFile(c.add, h, "zps", "6400", "tcp", "q", "c"), 1) << c.before;
        EXPECT_EQ(read(file_), c.after) << c.before;
    }
    // With the Tcpip key gone, ConfServiceFile answers 0 and logs the failure of
    // GetFileAttributes.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Tcpip");
    EXPECT_EQ(ConfServiceFile(1, h, "zps", "6400", "tcp", "q", "c"), 0);
    EXPECT_NE(info().back().find("Failure(ConfServiceFile): GetFileAttributes failed"), std::string::npos);
}

// The services file that is a link to a file elsewhere: the file elsewhere is
// left as it was, and the file made in place of the link keeps the mode of
// the file it stood for, so that programs of any user still read their ports.
TEST_F(ServicesFile, ALinkedFileIsReplacedKeepingTheModeOfItsTarget) {
    open(json::object());
    MSIHANDLE h = begin();
    const std::string elsewhere = path("elsewhere-services");
    write(elsewhere, "ftp\t21/tcp\n");
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0644), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), file_.c_str()), 0);
    EXPECT_EQ(ConfServiceFile(1, h, "zps", "6400", "tcp", "q", "c"), 1);
    struct stat st {};
    // lstat, not stat, so the test sees that the link itself became a regular file.
    ASSERT_EQ(::lstat(file_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask 07777 also takes in the setuid, setgid and sticky bits, so the mode must be exactly
    // 0644.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(read(file_), "ftp\t21/tcp\r\nzps\t6400/tcp\tq # c\r\n");
    EXPECT_EQ(read(elsewhere), "ftp\t21/tcp\n");
}

TEST_F(ServicesFile, AddAndRemoveFollowComponentStates) {
    open(servicePackage(200));
    write(file_, "ftp\t21/tcp\n");
    MSIHANDLE h = begin();
    EXPECT_EQ(setup::AddIPService(h), 0u);
    // Added entries: the null-component row and QuorvelZPS, whose component is being installed. An
    // empty alias leaves only the tab before " # ".
    EXPECT_EQ(read(file_), "ftp\t21/tcp\r\nInfoKelmService\t7688/tcp\t # Kelm requests\r\n"
                           "QuorvelZPS\t6400/tcp\tzps # central server\r\n");
    // Adds by hand the entry of Ras, whose component is being removed, as it would look with null
    // alias and comment.
    write(file_, read(file_) + "QuorvelRAS\t6401/tcp\t # \r\n");
    EXPECT_EQ(setup::RemoveIPService(h), 0u);
    // Both the Ras entry and the null-component entry are removed, while QuorvelZPS, being
    // installed, stays.
    EXPECT_EQ(read(file_), "ftp\t21/tcp\r\nQuorvelZPS\t6400/tcp\tzps # central server\r\n");
    // Four ActionData messages, matching the two entries added and the two removed.
    EXPECT_EQ(log("ActionData: ").size(), 4u);
}

} // namespace
