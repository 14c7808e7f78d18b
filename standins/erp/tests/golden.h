// Reads the golden byte files of tests/data: hexadecimal bytes, "#" starts a
// comment. Shared by the stand-ins' tests and the runtime's client tests, so
// both sides are checked against the same hand-written bytes.
#pragma once

#include <algorithm>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <vector>

inline std::vector<unsigned char> readGolden(const std::string &path) {
    std::ifstream in(path);
    std::vector<unsigned char> bytes;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string word;
        while (words >> word)
            bytes.push_back(static_cast<unsigned char>(std::stoi(word, nullptr, 16)));
    }
    return bytes;
}

// One exchange of a conversation file: what the client sends and what the
// server answers.
struct GoldenExchange {
    std::string request, reply;
};

// A conversation file: ">" lines go from client to server, "<" lines back.
inline std::vector<GoldenExchange> loadConversation(const std::string &path) {
    std::ifstream in(path);
    std::vector<GoldenExchange> out;
    std::string line;
    char last = 0;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        std::istringstream fields(line);
        char dir = 0;
        fields >> dir;
        if (dir == '>' && last != '>')
            out.push_back({});
        if (out.empty())
            continue;
        std::string &target = dir == '>' ? out.back().request : out.back().reply;
        for (std::string hex; fields >> hex;)
            target += static_cast<char>(std::stoi(hex, nullptr, 16));
        last = dir;
    }
    return out;
}

// Reads n bytes from a socket, or fewer when the peer closes or stays silent for 10 s.
inline std::string receiveBytes(int fd, size_t n) {
    std::string got;
    while (got.size() < n) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 10000) != 1)
            break;
        char buf[4096];
        ssize_t r = recv(fd, buf, std::min(sizeof buf, n - got.size()), 0);
        if (r <= 0)
            break;
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}
