// Named pipes as Unix-domain stream sockets. A pipe NAME lives at
// qk::pipeSocketPath(NAME), in a 0700 folder of ours; a listener checks every
// peer's credentials, so only processes of our own user (and, when asked, one
// given process) get through. Connections are HANDLEs for ReadFile, WriteFile
// and CloseHandle; CreateFileA("\\.\pipe\NAME") is a client connection too.
#pragma once

#include "qkwin/types.h"

#include <chrono>
#include <string>
#include <sys/types.h>

namespace qk {

// The socket path of a pipe name: $QK_ROOT/pipe/NAME when that fits the
// 107 bytes of a socket path; otherwise /tmp/qkp-<uid>-<hash of the root>/
// holding NAME, or a hash of NAME when even that is too long. The folder is
// created 0700; the short one is refused unless it is a real folder of ours
// with mode 0700. Returns "" on failure: ERROR_INVALID_NAME for a name that is
// not a plain name, ERROR_ACCESS_DENIED for a refused folder.
std::string pipeSocketPath(const std::string &name);

class NamedPipeListener {
  public:
    NamedPipeListener() = default;
    ~NamedPipeListener();
    NamedPipeListener(const NamedPipeListener &) = delete;
    NamedPipeListener &operator=(const NamedPipeListener &) = delete;

    // Starts listening on NAME. A socket left by a listener that is gone is
    // replaced; a live listener makes it fail with ERROR_PIPE_BUSY.
    bool listen(const std::string &name);

    // Waits up to limit (system time, see qkwin/clock.h) for a client and
    // returns the connection. The peer must run as our user and, when
    // expectedPeerPid is given, be that process; any other peer is closed at
    // once and the wait goes on. NULL with WAIT_TIMEOUT when the time runs out.
    HANDLE accept(std::chrono::milliseconds limit, pid_t expectedPeerPid = 0);

    // Stops listening and removes the socket file (when it is still ours).
    void close();

    bool listening() const { return fd_ >= 0; }
    // The listening descriptor, for callers that poll it with others.
    int fd() const { return fd_; }
    const std::string &path() const { return path_; }

  private:
    int fd_ = -1;
    std::string path_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

// Connects to the pipe NAME, retrying while no listener is there (or its queue
// is full) until limit (system time); 0 tries once. NULL on failure:
// ERROR_FILE_NOT_FOUND when nobody listens, ERROR_PIPE_BUSY when the
// listener's queue stayed full, ERROR_INVALID_NAME for a bad name.
HANDLE connectNamedPipe(const std::string &name, std::chrono::milliseconds limit);

} // namespace qk
