// Runs that execute their report: the engine stand-in (qkengine) reads every
// table of the instance's report file with the instance's logon values, as
// the report engine does when a scheduled report runs. Tables whose logon
// values are the same share one session (a run's logon token allows one
// logon); each table is opened, read whole with its memos and closed. One
// engine run per driver that the report's tables name.
//
// The output of the engine runs is kept as <runs>/<instance>.jsonl (0600),
// the logon texts of the run (they carry its token) replaced by "***". The
// run succeeds when every engine run ended 0 and none of its calls answered
// anything but 0 or failed to run.
#pragma once

#include "entreportfile.h"
#include "entstore.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace entserv {

// The engine script of tables that one driver reads (their logon values
// already the instance's).
std::string runScript(const std::vector<TableLogon> &tables);
// Whether an engine output (one JSON object a line) shows every call done
// with result 0.
bool runOutputSucceeded(const std::string &output);

class CRunExecutor {
  public:
    // engine: the qkengine program; runs: the folder of the kept outputs
    // (made 0700 when missing); limit: how long one engine run may take
    // (real time) before it is ended.
    CRunExecutor(CEntStore &store, std::string engine, std::string runs,
                 std::chrono::milliseconds limit = std::chrono::minutes(10));

    // The end status of the instance's run: kSucceeded or kFailed.
    int32_t execute(int32_t instance);

  private:
    // Runs the engine on a script with the driver, its output appended to
    // the file; false unless it ended 0 in time.
    bool runEngine(const std::string &driver, const std::string &script, int output);

    CEntStore &store_;
    std::string engine_, runs_;
    std::chrono::milliseconds limit_;
};

} // namespace entserv
