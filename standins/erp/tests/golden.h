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

// One turn of a transcript: the bytes one side sends before the other answers.
struct TranscriptTurn {
    char direction; // '>' client to server, '<' server to client
    std::string bytes;
};

// A transcript file: lines of ">" or "<" followed by hexadecimal bytes and
// "quoted texts" (escapes \" \\ \n; a text's NUL is written as 00); "#"
// outside a text starts a comment. Lines of one direction in a row form one
// turn, in the order of the file.
inline std::vector<TranscriptTurn> loadTranscript(const std::string &path) {
    std::ifstream in(path);
    std::vector<TranscriptTurn> turns;
    std::string line;
    while (std::getline(in, line)) {
        size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || (line[i] != '>' && line[i] != '<'))
            continue;
        char direction = line[i++];
        if (turns.empty() || turns.back().direction != direction)
            turns.push_back({direction, {}});
        std::string &out = turns.back().bytes;
        while (i < line.size()) {
            char c = line[i];
            if (c == '#' || c == '\r')
                break;
            if (c == ' ' || c == '\t') {
                ++i;
            } else if (c == '"') {
                for (++i; i < line.size() && line[i] != '"'; ++i) {
                    if (line[i] == '\\' && i + 1 < line.size()) {
                        char e = line[++i];
                        out += e == 'n' ? '\n' : e;
                    } else {
                        out += line[i];
                    }
                }
                ++i;
            } else {
                size_t end = line.find_first_of(" \t#", i);
                out += static_cast<char>(std::stoi(line.substr(i, end - i), nullptr, 16));
                i = end == std::string::npos ? line.size() : end;
            }
        }
    }
    return turns;
}
