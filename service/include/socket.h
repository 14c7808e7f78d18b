// Socket: a connected TCP socket with a receive buffer, producing and parsing
// the request protocol's encodings. Every failure raises a VHErrorText (and
// writes it to the event log). Waits for the peer end at the socket's
// deadline, which its connection sets for each part of the exchange; without
// one, each receive or send waits at most 120 s of system time (the platform
// clock).
#pragma once

#include "vhparam.h"

#include "qkwin/clock.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

// What the listener sees of a connection while its thread serves it, and how
// it takes the connection's slot for another one or ends it when stopping.
struct ConnectionWatch {
    // Why the connection is closed: its slot went to another request, or the service stops.
    enum Reason { Displaced, Stopping };

    ConnectionWatch();
    ~ConnectionWatch();
    ConnectionWatch(const ConnectionWatch &) = delete;
    ConnectionWatch &operator=(const ConnectionWatch &) = delete;

    // Wakes the connection's waits, which then raise the reason's error.
    void close(Reason why);
    bool closing() const { return closing_; }
    Reason reason() const { return reason_; }

    // Ends the connection from outside its thread (whose request function may not return in time):
    // sends the error line unless the thread has sent its last bytes, shuts the socket down and
    // removes the request's received file. The thread's sends fail from then on.
    void cut(int socket);
    // Closes the socket for the connection's thread; a cut after it does nothing.
    void closeSocket(int socket);
    // Runs a send of the connection's thread unless the connection was cut (then false).
    template <class F> bool whileOpen(F &&send) {
        std::lock_guard<std::mutex> lock(sendMutex_);
        if (cut_)
            return false;
        send();
        return true;
    }
    // The received file of the request (removed when the connection is cut); "" once it is the
    // request function's alone again.
    void setReceivedFile(const char *path);

    std::atomic<long long> received{0}; // bytes received so far
    std::atomic<bool> receiving{true};  // still receiving its request (not yet served)
    int wakeHandle() const { return wake_; }

  private:
    std::atomic<bool> closing_{false};
    std::atomic<Reason> reason_{Displaced};
    int wake_ = -1; // an eventfd, readable once closed
    std::mutex sendMutex_;
    bool cut_ = false; // cut, or its socket closed

    std::string receivedFile_;
};

// The error line of a connection that ends for a reason of the service's own (its NUL included).
inline constexpr char kTerminatingLine[] = "Error: <fatal> Terminating Connection\n";

// Raised by the waits and sends of a connection that the service ends because it stops; its
// connection ends with "Error: <fatal> Terminating Connection".
struct ConnectionStopped {};

// The classes a request library receives (the connection and its socket)
// share their type information with the library: its checks and casts of
// them need it. The program that loads the libraries exports them.
#define VH_SHARED_TYPE __attribute__((visibility("default")))

class VH_SHARED_TYPE Socket {
  public:
    static constexpr int kBufferSize = 4096;
    // Fields of received texts and numbers, with their NUL.
    static constexpr int kNumberField = 24;
    // The longest wait for the peer, in milliseconds of system time.
    static constexpr int kWaitMs = 120000;

    explicit Socket(int handle = -1) : handle_(handle) {}
    // Copies the handle, the buffered bytes and the count; the read position
    // points into the copy's own buffer.
    Socket(const Socket &other);
    Socket &operator=(const Socket &other);
    // Does not close the handle: the connection thread does.
    virtual ~Socket();

    int handle() const { return handle_; }

    // The end of every wait from now on (none: 120 s for each wait).
    void setDeadline(std::optional<qk::clock::Deadline> deadline) { deadline_ = deadline; }
    // The connection's watch: received bytes are counted in it, and a close of
    // it ends the waits.
    void setWatch(ConnectionWatch *watch) { watch_ = watch; }
    ConnectionWatch *watch() const { return watch_; }

    // Sends all n bytes; returns 0.
    int SendBytes(const char *data, int n);
    // The text and its NUL.
    void SendString(const char *text);
    // 2 and 4 bytes, most significant first.
    void SendShort(int value);
    void SendInt(int value);
    // The decimal text of the number, as a text.
    void SendIntAsString(int value);
    // Its length as a number, then its bytes.
    void SendParam(const Param &param);
    // A file block: NULL gives the number 0; else the file's size as a number
    // and its bytes.
    void SendFileToBlock(const char *path);

    // Receives at most min(n, free space) bytes behind the unread ones;
    // returns the count received.
    int RecvBytes(int n);
    // Bytes up to and including the first NUL into field (size bytes). A text
    // that does not fit raises "<what> longer than <size - 1> characters".
    void RecvString(char *field, int size, const char *what = "Text");
    void RecvShort(int &value);
    int RecvInt();
    // A number: a text of at most 23 characters, read as atoi reads it; a
    // value beyond 32 bits raises "Number <text> outside <min>..<max>" rather
    // than wrapping.
    int RecvIntAsString();
    // A number n in 0..maxLength (else "Parameter length <n> outside
    // 0..<max>"), then n bytes into param, with a NUL behind them.
    void RecvParam(Param &param, int maxLength);
    // The buffered bytes first, then the rest straight into dst.
    void ReadBlock(char *dst, int n);
    // Writes n bytes to a file created (or truncated) at path. When the
    // transfer breaks the partial file is removed.
    void ReadBlockToFile(const char *path, int n);
    // Consumes n bytes without keeping them.
    void DiscardBytes(int n);

  private:
    // Waits until the socket is readable (or writable); raises on a timeout.
    void waitFor(short events, const char *what);
    // One buffered byte, receiving more when none is left.
    char nextByte();

    // SendBytes without the check for a connection that was cut.
    void sendAll(const char *data, int n);
    // Counts bytes received from the peer.
    void counted(ssize_t bytes);

    int handle_ = -1;
    int readPos_ = 0; // index of the next unread byte in buffer_
    int count_ = 0;   // unread bytes
    char buffer_[kBufferSize];
    std::optional<qk::clock::Deadline> deadline_;
    ConnectionWatch *watch_ = nullptr;
};
