// Golden frames of the enterprise wire: hand-written hex files in tests/data
// ('#' starts a comment, bytes as pairs of hex digits).
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

namespace enttest {

inline std::string goldenFrame(const std::string &name) {
    std::ifstream in(std::string(QK_ENT_DATA) + "/" + name + ".hex");
    EXPECT_TRUE(in.good()) << name;
    std::string line, bytes;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            EXPECT_EQ(word.size(), 2u) << name << ": " << word;
            bytes += static_cast<char>(std::stoi(word, nullptr, 16));
        }
    }
    return bytes;
}

// The payload of a frame (after its length word).
inline std::string payloadOf(const std::string &frame) { return frame.size() >= 4 ? frame.substr(4) : ""; }

} // namespace enttest
