// Clients of the wire tests: raw connections to vh, and the byte streams of
// requests and of the service's answers, built from the protocol's encoding.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace vhtest {

// A text on the wire: its bytes and a NUL.
inline std::string t(const std::string &text) { return text + std::string(1, '\0'); }

// A number on the wire.
inline std::string n(long long value) { return t(std::to_string(value)); }

// A parameter or reply element made from bytes: the length, then the bytes.
inline std::string param(const std::string &bytes) { return n(static_cast<long long>(bytes.size())) + bytes; }

// A parameter made from a text: its NUL counted.
inline std::string textParam(const std::string &text) { return param(t(text)); }

// What a client sends for a "ValeHarbor1.0" request whose parameters are texts.
inline std::string request(const std::string &className, const std::string &function,
                           const std::vector<std::string> &params, const std::string *file = nullptr) {
    std::string out =
        t("ValeHarbor1.0") + t(className) + t(function) + n(static_cast<long long>(params.size()));
    for (const std::string &p : params)
        out += textParam(p);
    out += n(file ? static_cast<long long>(file->size()) : 0);
    if (file)
        out += *file;
    return out;
}

// What the service answers up to "File Transfer OK".
inline std::string acknowledgements(bool withFile) {
    return t("Connection OK") + t("Protocol OK ") + t("Class::Function OK") + t("Param OK") +
           (withFile ? t("Start File Transfer") : "") + t("File Transfer OK");
}

// A reply block and "<Disconnect>": the file block, status and elements made from texts.
inline std::string reply(const std::string *file, int status, const std::vector<std::string> &elements) {
    std::string out = t("Reply") +
                      (file && !file->empty() ? n(static_cast<long long>(file->size())) + *file : n(0)) +
                      n(status) + n(static_cast<long long>(elements.size()));
    for (const std::string &e : elements)
        out += textParam(e);
    return out + t("<Disconnect>");
}

class Client {
  public:
    explicit Client(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Client() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool connected() const { return fd_ >= 0; }

    bool send(const std::string &bytes) {
        for (size_t done = 0; done < bytes.size();) {
            ssize_t k = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (k <= 0)
                return false;
            done += static_cast<size_t>(k);
        }
        return true;
    }

    // Exactly count bytes, or fewer when the service closes or stays silent for the limit.
    std::string receive(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::string got;
        auto end = std::chrono::steady_clock::now() + limit;
        while (got.size() < count) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1)
                break;
            char buffer[65536];
            ssize_t k = ::recv(fd_, buffer, std::min(sizeof buffer, count - got.size()), 0);
            if (k <= 0) {
                closed_ = true;
                break;
            }
            got.append(buffer, static_cast<size_t>(k));
        }
        return got;
    }

    // Everything until the service closes the connection (within the limit).
    std::string receiveAll(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        closed_ = false;
        std::string got = receive(static_cast<size_t>(-1) / 2, limit);
        return got;
    }

    // Whether the service closed the connection (seen by the last receive).
    bool closed() const { return closed_; }

    // Ends the connection with a reset, as a client that crashed.
    void reset() {
        linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(fd_);
        fd_ = -1;
    }

    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    bool closed_ = false;
};

// A request as the ERP sends it: each part once the service has acknowledged the one before. What the
// service answered, up to its close; it stops at the first answer that is not the next acknowledgement.
inline std::string dialogue(int port, const std::string &className, const std::string &function,
                            const std::vector<std::string> &params, const std::string *file,
                            std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    Client c(port);
    std::string parameters = n(static_cast<long long>(params.size()));
    for (const std::string &p : params)
        parameters += textParam(p);
    const std::string size = n(file ? static_cast<long long>(file->size()) : 0);
    const std::pair<std::string, std::string> steps[] = {
        {"", t("Connection OK")},
        {t("ValeHarbor1.0"), t("Protocol OK ")},
        {t(className) + t(function), t("Class::Function OK")},
        {parameters, t("Param OK")},
        {size, file && !file->empty() ? t("Start File Transfer") : ""},
        {file ? *file : "", ""},
    };
    std::string got;
    for (const auto &[send, answer] : steps) {
        if (!c.send(send))
            break;
        std::string part = c.receive(answer.size(), limit);
        got += part;
        if (part != answer)
            break;
    }
    return got + c.receiveAll(limit);
}

} // namespace vhtest
