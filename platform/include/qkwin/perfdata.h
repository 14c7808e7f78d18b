// The performance data that RegQueryValueExA gives for HKEY_PERFORMANCE_DATA:
// the documented binary layout (PERF_DATA_BLOCK, PERF_OBJECT_TYPE,
// PERF_COUNTER_DEFINITION, PERF_INSTANCE_DEFINITION, PERF_COUNTER_BLOCK),
// written field by field in little-endian order. The one object is "Process"
// with the one counter "ID Process", an instance per listed process
// (qkwin/toolhelp.h) named by its image without folder and extension, and a
// last instance "_Total". The value name is the object's index as a decimal
// text; the indices are those of HKLM\SOFTWARE\Microsoft\Windows
// NT\CurrentVersion\Perflib\009 "Counters" (pairs of index and name), and a
// name that is not an index there gives ERROR_FILE_NOT_FOUND.
#pragma once

#include "qkwin/types.h"

#include <string>
#include <vector>

namespace qk {

struct PerfInstance {
    DWORD pid = 0;
    std::string name; // ANSI text, converted to UTF-16
};

// The block of the Process object with these instances (the "_Total"
// instance added last); time fields and the system name are left zero.
std::vector<BYTE> processPerfBlock(DWORD processIndex, DWORD idProcessIndex,
                                   const std::vector<PerfInstance> &instances);

} // namespace qk

namespace qk::detail {

// RegQueryValueExA on HKEY_PERFORMANCE_DATA.
LONG queryPerformanceData(const char *valueName, DWORD *type, BYTE *data, DWORD *size);

} // namespace qk::detail
