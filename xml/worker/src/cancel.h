// Cancelling a request: SIGTERM, SIGINT and SIGHUP set a flag that the worker
// checks between the steps of a request and in every wait; the request then
// ends with 3266 through its normal clean-up and error reply.
#pragma once

#include "qkwin/types.h"

void installCancelHandlers();
bool cancelRequested();
// Sleeps ms of system time (scaled by the platform clock); false as soon as
// a cancel arrives.
bool cancellableSleep(DWORD ms);
// Waits until standard input has bytes to read (or its writer is gone);
// false when a cancel arrives first.
bool waitForInput();
// For tests: sets or clears the flag.
void setCancelRequested(bool value);
