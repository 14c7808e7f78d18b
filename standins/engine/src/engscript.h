// Scripts of the engine stand-in: the calls a report engine makes, in its
// order, as a JSON text (README.md). A script is checked as a whole before
// anything runs; running it prints one JSON object a line for every call.
#pragma once

#include "engdriver.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace qkeng {

// The version check the engine makes before anything else: one JSON line;
// false when the driver has no version entry or one the engine does not
// work with (1.52 and 1.17 are).
bool checkVersion(const DriverEntries &driver, std::ostream &out);

class CEngineScript {
  public:
    // The script of a JSON text; nullopt with *error naming the fault (and the
    // step, counted from 1, with its call).
    static std::optional<CEngineScript> parse(std::string_view text, std::string *error);

    // Runs the steps against a driver. A step that cannot run (an entry the
    // driver lacks, a session not logged on, a driver writing past a buffer)
    // prints its error and the next step runs. False when any step failed so.
    bool run(const DriverEntries &driver, std::ostream &out) const;

    size_t size() const { return steps_.size(); }

  private:
    nlohmann::json steps_;
};

} // namespace qkeng
