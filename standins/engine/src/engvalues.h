// Engine values, selection trees and clause overrides written in JSON, as
// scripts and the drivers' test tables give them (README.md, "read").
#pragma once

#include "engrecords.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace qkeng {

// A value or record that its JSON does not describe.
struct ScriptValueError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// {"number": 12.34}, {"date": "yyyy-mm-dd"}, {"text": "..."} or
// {"dateTime": ["yyyy-mm-dd", seconds]}; type gets its engine type. Texts
// go to the driver in the ANSI code page.
EngineValue scriptValue(const nlohmann::json &v, uint16_t &type);
// {"and": [...]}, {"or": [...]}, {"leaf": n} or {"kind": k, "children": [...]}.
SQLSelectionNode *selectionNode(BuildRecords &records, const nlohmann::json &n);
// The drop flags and the texts around the clauses.
BuildRecords::Overrides scriptOverrides(const nlohmann::json &o);

} // namespace qkeng
