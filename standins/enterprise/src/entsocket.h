// Frames over a connected socket, with bounded waits on the platform clock
// (QK_TIME_SCALE applies), and whole files written. Shared by the server
// stand-in and its object library.
#pragma once

#include <chrono>
#include <string>

namespace entwire {

enum class ReadResult { ok, closed, timeout, invalid };

// Reads one frame's payload. The frame must begin within idle and be whole
// within body after that; a length out of range is invalid. The payload
// grows as bytes arrive, so a length word alone allocates nothing.
ReadResult readFrame(int fd, std::string &payload, std::chrono::milliseconds idle,
                     std::chrono::milliseconds body);

// Sends all bytes within limit (no SIGPIPE); false otherwise.
bool writeAll(int fd, const std::string &bytes, std::chrono::milliseconds limit);

// Writes all bytes to a file descriptor and closes it; false when either fails.
bool writeFile(int fd, const std::string &bytes);

} // namespace entwire
