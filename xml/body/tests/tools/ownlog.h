// The body extractor's error log of the running process, for the test
// helpers that read what one extraction logged.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace ownlog {

// The log file of this process in folder (made on the first message).
inline std::filesystem::path file(const std::filesystem::path &folder) {
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().filename().string().rfind("qkbodyreader_" + std::to_string(getpid()) + "_", 0) == 0)
            return entry.path();
    return std::filesystem::path();
}

inline uintmax_t size(const std::filesystem::path &folder) {
    std::filesystem::path log = file(folder);
    std::error_code ec;
    return log.empty() ? 0 : std::filesystem::file_size(log, ec);
}

// What the log holds from offset on.
inline std::string from(const std::filesystem::path &folder, uintmax_t offset) {
    std::filesystem::path log = file(folder);
    if (log.empty())
        return std::string();
    std::ifstream f(log, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset));
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace ownlog
