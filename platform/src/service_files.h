// What the manager's side and the service's dispatcher share: the files of a
// service under $QK_ROOT/services and the start mark in the environment.
#pragma once

#include "qkwin/service.h"

#include <string>
#include <sys/types.h>

namespace qk::detail {

// Set by StartServiceA to the service's name in the started program's environment.
inline constexpr const char *kServiceStartVariable = "QK_SERVICE_START";

// The event of a service whose process ended without reporting stopped, in the System log.
inline constexpr const char *kServiceManagerSource = "Service Control Manager";
inline constexpr DWORD kServiceEndedEvent = 7034;

// 1 to 256 characters, none of them '/', '\' or a control character.
bool isServiceName(const std::string &name);

// $QK_ROOT/services/<name in lower case><extension>; the folder is made on the way.
std::string serviceFilePath(const std::string &name, const char *extension);

struct ServiceStatusFile {
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
    pid_t pid = 0;
    // The service reported stopped, but its process has not ended yet (it may
    // still hold what it used, a port, say): status says stop-pending, with no
    // controls accepted, a wait hint of 5 s and the exit codes it reported.
    bool ending = false;
};

// The lock files (qk::LockFile, exclusive): status files change under the
// first, starts run one at a time under the second.
inline constexpr const char *kStatusLock = ".lock";
inline constexpr const char *kStartLock = ".start";

// True when the service has a status whose process still runs (the recorded
// process, its start time unchanged; see ending); otherwise out holds a stopped status,
// with the exit codes of the last status when there is one. A process that
// ended without reporting stopped leaves a stopped status with
// ERROR_PROCESS_ABORTED: the file is rewritten so and the System log gets
// event 7034 of the service manager, once.
bool readServiceStatus(const std::string &name, ServiceStatusFile &out);

// The process that the status file belongs to (whether it runs or not), or 0.
pid_t statusPid(const std::string &name);

// Writes the status file whole, for this process (under the lock that the
// rewrite of an ended process's status takes too).
bool writeServiceStatus(const std::string &name, const SERVICE_STATUS &status);

// The pid that the manager recorded for the service, or 0.
pid_t servicePid(const std::string &name);

} // namespace qk::detail
