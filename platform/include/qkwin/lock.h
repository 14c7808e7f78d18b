// Byte-range locks on descriptors, over open-file-description locks: a lock
// belongs to the open file (like a Windows lock belongs to its handle), so two
// opens of one file in the same process exclude each other, and closing the
// last descriptor of an open file releases its locks.
#pragma once

#include "qkwin/error.h"
#include "qkwin/types.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace qk {

// Locks [offset, offset + length) shared or exclusive; length 0 reaches to the
// end of the file and beyond. A lock on a range this open file already holds
// replaces it there. waitLimit 0 tries once; otherwise the call retries until
// the limit (system time, see qkwin/clock.h) runs out. A refusal because
// another holder overlaps: false, errno EAGAIN and last error
// ERROR_LOCK_VIOLATION; other failures set errno and the matching last error.
bool lockRange(int fd, uint64_t offset, uint64_t length, bool exclusive,
               std::chrono::milliseconds waitLimit = std::chrono::milliseconds(0));

// Releases whatever this open file holds in the range (nothing held is fine).
bool unlockRange(int fd, uint64_t offset, uint64_t length);

// A whole-file lock of a lock file, held for the object's life and waited for
// as long as another holder keeps a conflicting one. Exclusive: on a private
// file (qk::createPrivateFile) made when missing. Shared: on a file that is
// only opened for reading, never made, so a reader needs no write access; not
// held when the file is missing.
class LockFile {
  public:
    LockFile(const std::string &path, bool exclusive);
    ~LockFile();
    LockFile(const LockFile &) = delete;
    LockFile &operator=(const LockFile &) = delete;
    // False when the file could not be opened (errno set).
    bool held() const { return fd_ >= 0; }

  private:
    int fd_;
};

} // namespace qk
