// The configurator's log: one line per message, written at once.
#pragma once

#include <string>

class CfgLog {
  public:
    CfgLog() = default;
    CfgLog(const CfgLog &) = delete;
    CfgLog &operator=(const CfgLog &) = delete;
    ~CfgLog();

    // Creates (truncates) the file, readable by its owner only; false when it
    // cannot be opened, and messages are then dropped.
    bool open(const std::string &path);
    // One line of at most 2047 characters.
    void write(const char *format, ...) __attribute__((format(printf, 2, 3)));

  private:
    int fd_ = -1;
};
