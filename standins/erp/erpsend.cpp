// The ERP side of the request protocol: texts, numbers, parameters, file and
// reply blocks, on plain byte buffers.
#include "erpsend.h"

#include <cstdio>
#include <cstdlib>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace erpsend {
namespace {

// The stream of the service's bytes, read through a small buffer.
class Reader {
  public:
    explicit Reader(Channel &channel) : channel_(channel) {}

    // One byte; false at the end of the stream.
    bool byte(char &c) {
        if (pos_ == end_) {
            long n = channel_.receive(buffer_, sizeof buffer_);
            if (n <= 0)
                return false;
            pos_ = 0;
            end_ = static_cast<size_t>(n);
        }
        c = buffer_[pos_++];
        return true;
    }

    // n bytes, kept in out when it is given.
    bool bytes(long long n, std::string *out) {
        for (long long i = 0; i < n; ++i) {
            char c;
            // Every byte is pulled through byte(), so a missing byte ends the loop with false,
            // even when out already holds part of the n bytes.
            if (!byte(c))
                return false;
            if (out)
                out->push_back(c);
        }
        return true;
    }

  private:
    // The channel is held by reference and must outlive the Reader.
    Channel &channel_;
    char buffer_[4096];
    // pos_ is the next byte to hand out and end_ is how many bytes the last receive filled. When
    // they are equal the buffer is used up.
    size_t pos_ = 0, end_ = 0;
};

// A text on the wire ends in a NUL byte. End means the stream stopped before that NUL arrived.
enum class Got { Text, End, TooLong };

Got readText(Reader &in, size_t max, std::string &text) {
    text.clear();
    for (char c;;) {
        if (!in.byte(c))
            return Got::End;
        if (c == '\0')
            return Got::Text;
        // A text of exactly max bytes followed by its NUL still counts as Text. Only a further
        // non-NUL byte gives TooLong.
        if (text.size() == max)
            return Got::TooLong;
        text.push_back(c);
    }
}

// A number: an optional '-' and 1 to 18 digits.
bool readNumber(Reader &in, long long &value) {
    std::string text;
    // The cap of 18 digits keeps the value below 10^18, so it fits a long long.
    // "-123456789012345678" is 19 bytes and passes, while the unsigned "1234567890123456789" is 19
    // bytes and is refused.
    if (readText(in, 19, text) != Got::Text || text.empty() || (text[0] != '-' && text.size() > 18))
        return false;
    size_t i = text[0] == '-' ? 1 : 0;
    // A lone "-" has no digits and is refused.
    if (i == text.size())
        return false;
    value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    if (text[0] == '-')
        value = -value;
    return true;
}

// Numbers travel as decimal texts, so number(42) gives the three bytes "42\0".
std::string number(long long value) { return std::to_string(value) + std::string(1, '\0'); }

std::string text(const std::string &s) { return s + std::string(1, '\0'); }

class Dialogue {
  public:
    Dialogue(Channel &channel, std::ostream &out, const Limits &limits)
        : channel_(channel), in_(channel), out_(out), limits_(limits) {}

    // Reads a text and prints it; true when it is the wanted one (or starts
    // with it, for prefix). Otherwise prints what else comes and ends.
    bool expect(const std::string &wanted, bool prefix = false) {
        std::string got;
        Got g = readText(in_, limits_.maxText, got);
        if (g == Got::Text)
            print(got);
        // With prefix set, wanted "Protocol OK" matches any text that begins with those bytes.
        // compare is nonzero when got is shorter than wanted.
        if (g == Got::Text && (prefix ? got.compare(0, wanted.size(), wanted) == 0 : got == wanted))
            return true;
        // After a wrong but complete text, drain shows the rest of the service's texts. A long or
        // cut-off text leaves the stream unreadable, so it is not drained.
        if (g == Got::TooLong)
            problem("a text longer than " + std::to_string(limits_.maxText) + " bytes");
        else if (g == Got::End)
            problem("the connection ended before \"" + wanted + "\"");
        else
            drain();
        return false;
    }

    bool send(const std::string &bytes) {
        if (channel_.send(bytes))
            return true;
        problem("the service stopped taking bytes");
        drain();
        return false;
    }

    // The reply block after "Reply".
    bool reply(Reply &r) {
        r.received = true;
        // The file bytes are read even when keepFile is off, which keeps the stream in step with
        // the status that follows.
        if (!readNumber(in_, r.fileSize) || r.fileSize < 0 || r.fileSize > limits_.maxFile)
            return problem("a bad file size in the reply");
        if (!in_.bytes(r.fileSize, limits_.keepFile ? &r.file : nullptr))
            return problem("the connection ended inside the reply's file");
        out_ << "file: " << r.fileSize << " bytes\n";
        long long status = 0, count = 0;
        // The status is checked against the 32-bit signed range before it is narrowed to long.
        if (!readNumber(in_, status) || status < -2147483648LL || status > 2147483647LL)
            return problem("a bad status in the reply");
        r.status = static_cast<long>(status);
        out_ << "status: " << r.status << "\n";
        if (!readNumber(in_, count) || count < 0 || count > static_cast<long long>(limits_.maxElements))
            return problem("a bad element count in the reply");
        out_ << "elements: " << count << "\n";
        for (long long i = 0; i < count; ++i) {
            long long length = 0;
            // Elements are raw length-prefixed bytes, not NUL-ended texts, so they are read with
            // bytes() rather than readText.
            if (!readNumber(in_, length) || length < 0 || length > limits_.maxElement)
                return problem("a bad element length in the reply");
            std::string element;
            if (!in_.bytes(length, &element))
                return problem("the connection ended inside an element");
            out_ << "element " << i << ": " << length << " bytes: " << printable(element) << "\n";
            r.elements.push_back(std::move(element));
        }
        return true;
    }

    // Prints the texts that come until the end; false.
    bool drain() {
        std::string got;
        Got g;
        // The loop ends quietly at the end of the stream. Only a too-long text is reported.
        while ((g = readText(in_, limits_.maxText, got)) == Got::Text)
            print(got);
        if (g == Got::TooLong)
            problem("a text longer than " + std::to_string(limits_.maxText) + " bytes");
        // drain always returns false, so a caller can pass its result on as a failure.
        return false;
    }

    // Whether the stream ends here, as it should after the last text.
    bool ends() {
        char c;
        // Reading one more byte tells a closed stream apart from surplus data.
        if (!in_.byte(c))
            return true;
        problem("more bytes after the end of the dialogue");
        return false;
    }

  private:
    void print(const std::string &line) {
        out_ << printable(line);
        // This adds a newline unless the service's text already ends with one, so each text prints
        // as one line.
        if (line.empty() || line.back() != '\n')
            out_ << "\n";
    }
    // problem returns false so that a failing step can report and return in one statement.
    bool problem(const std::string &what) {
        out_ << "qkerpsend: " << what << "\n";
        return false;
    }

    Channel &channel_;
    Reader in_;
    std::ostream &out_;
    const Limits &limits_;
};

} // namespace

std::string printable(const std::string &bytes) {
    std::string out;
    size_t n = bytes.size();
    // Only one trailing NUL is dropped, as number() and text() would have added.
    if (n && bytes[n - 1] == '\0')
        --n;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        // Other bytes appear as \xNN, so a tab (0x09) prints as "\x09". hex has room for those
        // four characters plus the terminator.
        if ((c >= 0x20 && c < 0x7F) || c == '\n') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

int converse(Channel &channel, const Request &request, std::ostream &out, Reply *reply,
             const Limits &limits) {
    Dialogue d(channel, out, limits);
    Reply ignored;
    // A null reply pointer still lets the reply block be parsed, into a local that is then thrown
    // away.
    Reply &r = reply ? *reply : ignored;
    // The service speaks first. The tag is sent only after "Connection OK".
    if (!d.expect("Connection OK") || !d.send(text(request.tag)) || !d.expect("Protocol OK", true))
        return 1;
    if (request.tag != "ValeHarbor1.0") {
        // TestConnection and other protocols: their texts until the service closes.
        d.drain();
        return 0;
    }
    if (!d.send(text(request.className) + text(request.function)) || !d.expect("Class::Function OK"))
        return 1;
    // The parameter block is a count, then each parameter as its length including its NUL plus the
    // text. For {"ab"} this is "1\0", "3\0", "ab\0".
    std::string params = number(static_cast<long long>(request.params.size()));
    for (const std::string &p : request.params)
        params += number(static_cast<long long>(p.size()) + 1) + text(p);
    if (!d.send(params) || !d.expect("Param OK"))
        return 1;
    long long size = request.hasFile ? static_cast<long long>(request.file.size()) : 0;
    if (!d.send(number(size)))
        return 1;
    // When the size is zero, no "Start File Transfer" is awaited and no file bytes are sent. A
    // request without hasFile sends "0\0".
    if (size > 0 && (!d.expect("Start File Transfer") || !d.send(request.file)))
        return 1;
    // Every step must succeed in this order. Any failure makes converse return 1, and only a fully
    // matched dialogue that then ends returns 0.
    if (!d.expect("File Transfer OK") || !d.expect("Reply") || !d.reply(r) || !d.expect("<Disconnect>") ||
        !d.ends())
        return 1;
    return 0;
}

bool SocketChannel::send(const std::string &bytes) {
    for (size_t done = 0; done < bytes.size();) {
        pollfd p{fd_, POLLOUT, 0};
        // Each chunk waits at most timeoutMs_ to become writable. A timeout or poll error fails
        // the whole send.
        if (::poll(&p, 1, timeoutMs_) != 1)
            return false;
        // MSG_NOSIGNAL makes a peer that has closed give an error here instead of raising SIGPIPE.
        // Partial sends are resumed from done.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

long SocketChannel::receive(char *buffer, size_t max) {
    pollfd p{fd_, POLLIN, 0};
    // Timeouts and errors give -1 and an orderly close gives 0. Reader treats both as the end of
    // the stream.
    if (::poll(&p, 1, timeoutMs_) != 1)
        return -1;
    ssize_t n = ::recv(fd_, buffer, max, 0);
    return n < 0 ? -1 : static_cast<long>(n);
}

int connectTo(const std::string &host, int port) {
    addrinfo hints{}, *found = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    // Only IPv4 addresses are looked up, and only the first result is tried.
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        return -1;
    // SOCK_CLOEXEC keeps the socket from being inherited by programs started with exec.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(found);
    // The result is -1 on any failure. Otherwise the caller owns the connected descriptor.
    return fd;
}

} // namespace erpsend
