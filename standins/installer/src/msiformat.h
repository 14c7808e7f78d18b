// Formatted text of the installer: a template whose bracketed references are
// replaced - [n] a record field, [NAME] a property, [%NAME] an environment
// variable, [#key] (or [!key]) a file's path, [$key] a component's folder,
// [\x] the character x. Brackets nest ([[NAME]] names the property whose name
// NAME holds); text put in is never read as a template again. Brackets around
// anything else, and a bracket that is never closed, stay as they are.
#pragma once

#include "msirecord.h"

#include <functional>
#include <string>

namespace qkmsi {

struct FormatContext {
    // Each answers "" for what it does not know.
    std::function<std::string(const std::string &)> property;
    std::function<std::string(const std::string &)> environment;
    std::function<std::string(const std::string &)> filePath;
    std::function<std::string(const std::string &)> componentFolder;
};

// True for a property name: a letter or '_', then letters, digits, '_' and '.'.
bool isPropertyName(const std::string &name);

std::string formatTemplate(const std::string &text, const Record *record, const FormatContext &context);

// The record with field 0 as its template; a record whose field 0 is null
// reads "1: a 2: b " from its fields.
std::string formatRecord(const Record &record, const FormatContext &context);

} // namespace qkmsi
