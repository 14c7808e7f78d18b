// Settings of the request service and its libraries, under HKLM
// "SOFTWARE\Kelm\Vuvo Kelm Server\<subkey>", read with their type checked, and
// the events that report a setting the service cannot use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class VhSetting {
    Present,   // of the setting's type
    Missing,   // no such value (or key)
    WrongType, // of another type: stored describes it
};

struct VhDwordSetting {
    VhSetting state = VhSetting::Missing;
    uint32_t value = 0; // as stored: unsigned (a setting that may be negative converts it to int)
    std::string stored;
};

struct VhTextsSetting {
    VhSetting state = VhSetting::Missing;
    std::vector<std::string> values;
    std::string stored;
};

// A DWORD value.
VhDwordSetting VhReadDword(const char *subkey, const char *name);
// A multi-string value: its strings, empty ones left out.
VhTextsSetting VhReadMultiString(const char *subkey, const char *name);
// A string or expandable string (environment variables expanded) of at most
// 1023 characters; a longer one counts as of the wrong type.
VhTextsSetting VhReadString(const char *subkey, const char *name);
// The variables that a string setting names (%NAME%) and this process's
// environment does not hold; empty when there are none or it is no string.
std::vector<std::string> VhUnsetVariables(const char *subkey, const char *name);
// The variables that a string setting names (%NAME%) and that are set but empty.
std::vector<std::string> VhEmptyVariables(const char *subkey, const char *name);

// A number of MiB (a DWORD of at least 1, up to 4294967295) as bytes: defaultMiB when it is missing; of
// the wrong type or 0 it is reported as a warning event in category and defaultMiB used.
long long VhReadMiB(int category, const char *subkey, const char *name, long long defaultMiB);

// Writes a multi-string value, creating the key when needed; false on failure.
bool VhWriteMultiString(const char *subkey, const char *name, const std::vector<std::string> &values);

// "HKLM\SOFTWARE\Kelm\Vuvo Kelm Server\<subkey>\<name>".
std::string VhSettingPath(const char *subkey, const char *name);

// "Setting <path> is <stored>, not <kind>: <outcome>".
std::string VhSettingProblem(const char *subkey, const char *name, const std::string &stored,
                             const char *kind, const std::string &outcome);
// Writes VhSettingProblem's text as a warning event of the service's source
// (event 0x1000, the text alone) in category.
void VhReportWrongType(int category, const char *subkey, const char *name, const std::string &stored,
                       const char *kind, const std::string &outcome);

// Writes one event of the service's source with text as its one string, for
// user (a SID, or NULL); from any thread, failures are lost.
void VhReportEvent(int category, int type, int eventId, const char *text, void *user = nullptr);
