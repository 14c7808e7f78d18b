// CLogFile: a log file written with CR LF line ends (mode 0600); CErrorLog:
// the extractors' error log, configured by "Log Path" and "Logging Level"
// under the XML line's settings key.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>

class CLogFile {
  public:
    CLogFile() = default;
    CLogFile(const CLogFile &) = delete;
    CLogFile &operator=(const CLogFile &) = delete;
    virtual ~CLogFile(); // closes the file

    // Creates "<folder><module>_<pid>_<time><ext>" (ext NULL: ".log").
    int open(unsigned short level, const char *folder, const char *module, const char *ext);
    void write(unsigned short level, const char *text);
    void vprint(unsigned short level, const char *fmt, va_list args);
    void close();
    // While batched, messages wait in the file's buffer rather than each
    // being flushed; ending the batch flushes them. For many messages
    // written at once (the extractor's held-back log).
    void batch(bool on);

    bool isOpen() const { return file_ != nullptr; }
    unsigned short minLevel() const { return minLevel_; }
    // The path of the open file ("" when none).
    const char *path() const { return path_; }

  private:
    unsigned short minLevel_ = 0;
    FILE *file_ = nullptr;
    std::atomic<bool> batched_{false};
    char path_[512] = {};
};

class CErrorLog : public CLogFile {
  public:
    static constexpr size_t kFolderSize = 264;

    // Reads the settings (no file is touched until the first message).
    explicit CErrorLog(const char *module);

    // A message at level 1; 1 when written or logging is off, 0 when the file
    // could not be opened (the next message tries again).
    int print(const char *fmt, ...) __attribute__((format(printf, 2, 3)));

    int level() const { return level_; }
    const char *folder() const { return folder_; }

  private:
    char folder_[kFolderSize] = {};
    int level_ = 0;
    int opened_ = 0;
    char module_[64] = {};
};
