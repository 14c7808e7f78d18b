// What the ERP stand-ins' servers share: reads bounded by one deadline for a whole request (on the
// platform clock, so QK_TIME_SCALE scales it), connections served side by side up to a bound, and
// peer text made safe for a log line.
#pragma once

#include "qkwin/clock.h"

#include <csignal>
#include <cstddef>
#include <functional>
#include <string>

namespace qk::standin {

// Reads exactly n bytes from fd (a socket or a pipe); false at the end of data, on an error or when
// the deadline passes first.
bool readExact(int fd, void *buf, size_t n, const qk::clock::Deadline &deadline);

// Reads a text up to its NUL (not stored) of at most max bytes; false as readExact, and for a
// longer text.
bool readText(int fd, std::string &out, size_t max, const qk::clock::Deadline &deadline);

// The text with every control character (bytes below 0x20 and 0x7F) and "\" written as "\xNN", so
// that a peer's text stays one plain line in a log.
std::string escapeForLog(const std::string &text);

// Accepts connections on listener and serves each on a thread of its own, at most maxClients at a
// time; serve gets the connection and closes nothing. A connection beyond the bound is closed at
// once, with a line on stderr that starts with name. Child processes that have ended are reaped
// after every accept. Returns when stop is set (a signal interrupts the accept) or accepting fails
// for good.
void serveConcurrently(int listener, int maxClients, const char *name, const std::function<void(int)> &serve,
                       const volatile sig_atomic_t *stop = nullptr);

} // namespace qk::standin
