/*
 * Resolves a driver name to a library, loads it, and binds each entry point listed by
 * SQLDRIVER_ENTRIES through GetProcAddress, recording the names the library lacks. The version
 * test accepts one major version with either of two minor versions. The module stays loaded until
 * the CEngineDriver is destroyed.
 */
#include "engdriver.h"

#include "qkwin/library.h"

#include <strings.h>

namespace qkeng {

namespace {

// Driver names of reports, and the library of each.
constexpr struct {
    const char *name;
    const char *library;
} kDriverNames[] = {
    {"qkxmlsource.dll", "qkxmldriver"},
};

} // namespace

std::string driverLibrary(const std::string &name) {
    for (const auto &d : kDriverNames)
        if (::strcasecmp(name.c_str(), d.name) == 0)
            return d.library;
    return name;
}

bool supportedVersion(uint16_t major, uint16_t minor) {
    return major == SQL_VERSION_MAJOR && (minor == SQL_VERSION_MINOR || minor == SQL_VERSION_MINOR_17);
}

CEngineDriver::~CEngineDriver() {
    if (module_)
        FreeLibrary(module_);
}

bool CEngineDriver::load(const std::string &name, std::string *error) {
    std::string library = driverLibrary(name);
    module_ = LoadLibraryA(library.c_str());
    if (!module_) {
        if (error)
            *error = "cannot load the driver " + library + ": " + qk::lastLoaderError();
        return false;
    }
// A missing entry stays null and is recorded in missing_, yet load still returns true.
#define QKENG_BIND(entry)                                                                                    \
    entries_.entry = reinterpret_cast<decltype(entries_.entry)>(GetProcAddress(module_, #entry));            \
    if (!entries_.entry)                                                                                     \
        missing_.push_back(#entry);
    SQLDRIVER_ENTRIES(QKENG_BIND)
#undef QKENG_BIND
    return true;
}

} // namespace qkeng
