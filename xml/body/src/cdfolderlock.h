// CDFolderLock: one extraction at a time writes into a database folder. The
// tables and the memo file of a report are one set (memo cells are offsets
// into the memo file); two extractions that staged the same set and publish
// it file by file could leave one's tables beside the other's memo file. The
// lock is an OFD lock of a lock file in the folder, taken before anything is
// staged and released once the set is published or dropped; a second
// extraction waits for it, within a bound, then gives up.
#pragma once

#include <chrono>
#include <string>

class CDFolderLock {
  public:
    // How long an extraction waits for another one in its folder (system
    // time): a report's extraction takes seconds to a few minutes, so a
    // holder that is still at work after this is taken to be stuck.
    static constexpr std::chrono::milliseconds kWaitLimit{10 * 60 * 1000};
    // The lock file in the folder; removed by its holder at release, so an
    // idle folder holds only the report's files.
    static constexpr char kFileName[] = ".qkextract.lock";

    CDFolderLock() = default;
    ~CDFolderLock() { release(); }
    CDFolderLock(const CDFolderLock &) = delete;
    CDFolderLock &operator=(const CDFolderLock &) = delete;

    // Takes the lock of folder (ending in '/'), waiting up to limit while
    // another extraction holds it. BD_SUCCESS, or BD_DATABASE_ERROR with what
    // failed, the folder named (and the lock file, when one is in the way),
    // in *why.
    int acquire(const std::string &folder, std::chrono::milliseconds limit, std::string *why);
    void release();

  private:
    // Opens the lock file and locks it, waiting up to limit: the descriptor,
    // -1 with errno set (EAGAIN when the time ran out; *openFailed when the
    // file could not be opened or made).
    int lockFile(std::chrono::milliseconds limit, bool *waited, bool *openFailed);
    std::string whyNotLocked(const std::string &folder, std::chrono::milliseconds limit, int err,
                             bool openFailed) const;

    std::string path_;
    int fd_ = -1;
};

// For tests only: with QK_BODY_TEST_HOLD set to the number of a connected
// socket, an extraction sends the name of each point it passes ("waiting"
// for another's lock, "publish" before its staged set is published, "memo"
// once its memo file is in place) as one line and goes on only when a byte
// comes back (or the socket closes), so a test can hold it there.
void holdForTest(const char *point);
