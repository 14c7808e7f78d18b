// Handle objects that own a descriptor: files, anonymous pipe ends, named-pipe
// connections and the standard handles. ReadFile and WriteFile serve them all.
#pragma once

#include "handles.h"

#include <mutex>
#include <string>
#include <vector>

namespace qk::detail {

class FdObject : public HandleObject {
  public:
    enum class Kind {
        File, // a regular file or device: a read at the end gives 0 bytes and TRUE
        Pipe  // a stream socket or FIFO: a read with the writer gone is ERROR_BROKEN_PIPE
    };

    FdObject(int fd, Kind kind, bool owned = true);
    ~FdObject() override;
    FdObject(const FdObject &) = delete;
    FdObject &operator=(const FdObject &) = delete;

    int fd() const { return fd_; }
    Kind kind() const { return kind_; }
    // A socket: writes use send with MSG_NOSIGNAL.
    bool isSocket() const { return socket_; }
    // A regular file: a read goes on until the count or the end of the file.
    bool isRegular() const { return regular_; }

  private:
    int fd_;
    Kind kind_;
    bool owned_;
    bool socket_ = false;
    bool regular_ = false;
};

// A file opened by CreateFileA: remembers its byte-range locks (a handle's
// ranges never overlap, and an unlock names a locked range exactly) and the
// path to remove at close for FILE_FLAG_DELETE_ON_CLOSE.
class FileObject : public FdObject {
  public:
    explicit FileObject(int fd) : FdObject(fd, Kind::File) {}
    ~FileObject() override;

    struct Range {
        uint64_t offset;
        uint64_t length;
    };
    std::mutex lockMutex;
    std::vector<Range> locks;
    std::string deleteOnClose;
};

// Wraps a connected descriptor as a pipe handle; the handle owns it.
HANDLE addPipeHandle(int fd);

} // namespace qk::detail
