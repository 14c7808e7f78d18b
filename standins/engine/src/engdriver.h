// A database driver as the engine stand-in loads it: found by name, every
// entry point of the driver interface bound (a missing one stays null), its
// interface version checked.
#pragma once

#include "qkengine/sqldriver.h"

#include <string>
#include <vector>

namespace qkeng {

// The entry points of a driver; null where the driver has none.
struct DriverEntries {
#define QKENG_ENTRY(name) decltype(&::name) name = nullptr;
    SQLDRIVER_ENTRIES(QKENG_ENTRY)
#undef QKENG_ENTRY
};

// The library that a driver name stands for: a name of the driver-name table
// (compared without case) gives its library ("qkxmlsource.dll", the name
// reports carry, gives qkxmldriver); any other name is taken as it is.
std::string driverLibrary(const std::string &name);

// Whether the engine works with a driver of this interface version.
bool supportedVersion(uint16_t major, uint16_t minor);

class CEngineDriver {
  public:
    CEngineDriver() = default;
    CEngineDriver(const CEngineDriver &) = delete;
    CEngineDriver &operator=(const CEngineDriver &) = delete;
    ~CEngineDriver();

    // Loads the driver (beside qkengine unless the name holds a '/') and
    // binds its entries; false with *error when the library does not load.
    bool load(const std::string &name, std::string *error);

    const DriverEntries &entries() const { return entries_; }
    // The entries of the interface the driver does not have.
    const std::vector<std::string> &missing() const { return missing_; }

  private:
    HMODULE module_ = nullptr;
    DriverEntries entries_;
    std::vector<std::string> missing_;
};

} // namespace qkeng
