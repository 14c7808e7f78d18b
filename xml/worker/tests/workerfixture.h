// Test support of the worker: the program run as a child on two pipes, as the
// job portal runs it; messages built and read with the pipe codec; and the
// worker's settings against the enterprise server stand-in, with the
// standard folders made on it.
#pragma once

#include "esfixture.h"
#include "workerclient.h"
#include "workertest.h"

#include "qktest.h"
#include "qktestsan.h"

#include "qkwin/types.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wktest {

// Runs one request through a new worker: its reply; *exit the exit code.
Reply runRequest(const Bytes &request, int *exit = nullptr, const std::vector<std::string> &env = {});

// The report id and the instance id of a process-XML result ({-1, -1} when
// it is not one).
std::pair<int32_t, int32_t> resultIds(const std::string &result);

// Stores a password setting scrambled.
void setPassword(const char *name, const std::string &password);
// The clear text of a password setting ("<missing>" or "<corrupt>").
std::string storedPassword(const char *name);

// The server stand-in's accounts (estest): admin in Administrators, viewer in
// Viewers, loner in no group.
inline constexpr const char *kViewerPassword = "view";
inline constexpr const char *kDefaultPassword = "default secret";

// The standard folders below the root folder "Kelm": setting and title.
inline constexpr const char *kStandardFolders[3][2] = {{"Kelm TLX Report Folder", "Reports"},
                                                       {"Template Report Folder", "Templates"},
                                                       {"Combined Report Folder", "Combined"}};

// The worker's settings and the server stand-in under the test's root.
class WorkerTest : public estest::EsTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts qkentserv and writes every setting the worker reads (the
    // viewer group is Viewers, the base and administrator groups
    // Administrators); makes the standard folders Kelm/Reports, Templates and
    // Combined unless told not to.
    void startWorkerServer(const std::vector<std::string> &args = {}, bool folders = true);
    // Kelm and its standard folders on the server (the worker does not make them).
    void makeStandardFolders();
    // An administrator session of the test's own (through qkpublisher).
    uint32_t admin();
    // The text of the newest worker log, or of the worker with that process
    // id ("" when none).
    std::string workerLog(DWORD pid = 0) const;
    // Files below a folder whose name contains part.
    std::vector<std::string> filesLike(const std::string &folder, const std::string &part) const;
    // The sample ERP report with another report id and time stamp.
    std::string sampleReport(const std::string &id = "R100",
                             const std::string &date = "2024-03-01 10:00:00 UTC");
    // A template report on the server, added through the test's session.
    int32_t addTemplate(const std::string &title);
    // The logon token of a run, as its logon strings carry it to the report
    // driver ("" when the run has none).
    std::string runToken(int32_t instance);
    // Titles of the reports below the folder of that title (any depth).
    std::vector<std::string> reportsUnder(const std::string &folder);
    // Whether the user can log on to the server with the password.
    bool canLogOn(const char *user, const char *password);
    // The sample report's run as process XML with the template "Standard"
    // leaves it: its XML and combined report, and the finished run of the
    // combined report.
    void expectSampleRun(int32_t report, int32_t instance);
    // Whatever a request leaves behind: temporary files, locks, protected
    // copies in the repository.
    void expectNothingLeft();
    // A worker asked to list the templates, its standard error going to a
    // file of the test's: the reply's code and what the worker wrote there.
    std::pair<uint16_t, std::string> listTemplatesToStandardError();
    // Environment of the worker children: the time scale (wider in a sanitizer build, whose calls to the
    // server stand-in take longer).
    std::vector<std::string> env() const { return {"QK_TIME_SCALE=" + qk::test::timeScale(0.05)}; }

    std::string temp_, locks_, logs_;

  private:
    uint32_t admin_ = 0;
};

} // namespace wktest
