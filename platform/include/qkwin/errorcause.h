// What lies behind an error code: the file a failure concerns and the
// system's reason, kept beside the thread's last error.
#pragma once

#include "qkwin/types.h"

#include <string>

namespace qk {
// As setLastErrorFromErrno, noting the file the failure concerns (see noteErrorCause).
DWORD setLastErrorFromErrno(int err, const std::string &path);
// Notes what lies behind an error code that a call reports: the file and the
// system's reason (an errno value). Until another error code is set on the
// thread, FormatMessageA adds "path: reason" to that code's text, so that a
// message tells a missing folder, a read-only disk and missing rights apart.
void noteErrorCause(DWORD code, const std::string &path, int err);
// The same with what lies behind the system's reason and mends it, after it:
// "path: reason: why" (see privateFileProblem in qkwin/posixfile.h).
void noteErrorCause(DWORD code, const std::string &path, int err, const std::string &why);
// "path: reason" noted for code on this thread; empty when there is none.
std::string errorCause(DWORD code);
} // namespace qk
