// The descriptor behind a pipe or file handle, for code that drives the
// connection itself (poll, send with MSG_NOSIGNAL).
#pragma once

#include "qkwin/clock.h"
#include "qkwin/types.h"

namespace qk {

// Takes the descriptor out of a pipe or file handle: returns a close-on-exec
// duplicate that the caller owns and closes the handle. -1 with
// ERROR_INVALID_HANDLE for a handle without a descriptor.
int takeHandleDescriptor(HANDLE h);

// Waits until a ReadFile on the handle would not block: bytes have arrived,
// or the writer is gone (the read then fails at once). A file is always
// ready. False with WAIT_TIMEOUT when the deadline passes first, with
// ERROR_INVALID_HANDLE for a handle without a descriptor.
bool waitHandleReadable(HANDLE h, const clock::Deadline &deadline);

} // namespace qk
