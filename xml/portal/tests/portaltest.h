// Test support of the job portal: bounded waits, the children of the test
// process, and the real road for the tests that run the worker program: the
// server stand-in under the test's root, the XML line's settings imported
// with qkreg and the passwords stored through qkjobrunner --set-password, as
// an administrator sets them up.
#pragma once

#include "portalbinding.h"
#include "workerfixture.h"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace kgtest {

// Waits (bounded) until pred holds; false when the time ran out.
template <class Pred> bool within(std::chrono::seconds limit, Pred &&pred) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The processes whose parent is this one.
std::vector<pid_t> ourChildren();

// The engine's output of a read of the sample report's table (a run's, or a
// script's) holds its values and its memo text.
void expectSampleRows(const std::string &out);

class RoadTest : public wktest::WorkerTest {
  protected:
    // The workers inherit this process's environment: the time scale is set
    // here for them and the server (timeScale_, which a test may change in its
    // constructor).
    void SetUp() override;
    void TearDown() override;

    // Starts qkentserv with the test accounts (extra arguments added),
    // imports the settings and stores the passwords, and makes the standard
    // folders on the server.
    void startRoad(const std::vector<std::string> &serverArgs = {});
    // The process id of the worker whose log holds text, waiting for it
    // (bounded); 0 when none shows it in time.
    pid_t workerShowing(const std::string &text);

    // One process-XML call of the sample report (plain form); the result text.
    PortalStatus processSample(const std::string &xml, const char *templ, std::string &result);

    // "1" keeps real time, as runs that log on with a token of limited
    // lifetime need; the polls are shortened in the settings instead.
    std::string timeScale_ = "0.05";

  private:
    std::string savedScale_;
    bool hadScale_ = false;
};

} // namespace kgtest
