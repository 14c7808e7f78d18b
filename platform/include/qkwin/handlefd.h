// The descriptor behind a pipe or file handle, for code that drives the
// connection itself (poll, send with MSG_NOSIGNAL).
#pragma once

#include "qkwin/types.h"

namespace qk {

// Takes the descriptor out of a pipe or file handle: returns a close-on-exec
// duplicate that the caller owns and closes the handle. -1 with
// ERROR_INVALID_HANDLE for a handle without a descriptor.
int takeHandleDescriptor(HANDLE h);

} // namespace qk
