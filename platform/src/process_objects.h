// Process handles and what waits on them, inside the layer.
#pragma once

#include "handles.h"

#include <cstdint>
#include <sys/types.h>

namespace qk::detail {

// A handle that WaitForSingleObject can wait on.
class Waitable : public HandleObject {
  public:
    // dwMilliseconds as in WaitForSingleObject: WAIT_OBJECT_0, WAIT_TIMEOUT or
    // WAIT_FAILED (with the last error).
    virtual DWORD wait(DWORD dwMilliseconds) = 0;
};

// The start time of a process (clock ticks after boot, from /proc/<pid>/stat).
bool processStartTime(pid_t pid, uint64_t &startTime);

// The start time that qk::recordProcess wrote for pid, if any.
bool recordedStartTime(pid_t pid, uint64_t &startTime);

} // namespace qk::detail
