// Listener: accepts the service's connections, greets each at once, and gives
// the slots to the requests that are sent rather than to peers that send
// almost nothing.
#pragma once

#include "connectionslots.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// How many connections are served at once and how many may wait for a slot,
// from the descriptors that the process may open: a served connection needs
// its socket, its wake-up handle, its received file and what its request
// library opens; a waiting one its socket. Some are kept for the rest of the
// process, one for greeting and refusing a connection when none is left.
struct ConnectionLimits {
    static constexpr int kMaxSlots = 64;
    static constexpr int kMaxWaiting = 1024;
    static constexpr long long kReservedDescriptors = 32;
    static constexpr long long kDescriptorsPerSlot = 4;

    int slots;
    int waiting;
};
ConnectionLimits connectionLimits(long long descriptors);

class Listener {
  public:
    // A connection waits this long (system time) for a slot, then it is told that the service is busy.
    static constexpr uint64_t kWaitMs = 5000;

    Listener(int listeningSocket, ConnectionSlots &slots, int waiting);
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    // Thread body: accepts connections until stop().
    void run();
    // Stops accepting: the listening socket is closed and the waiting connections are ended with an
    // error line. Returns once that is done (or after a second when the listener does not answer): how
    // many waiting connections it ended.
    int stop();

  private:
    // A connection greeted and waiting for a slot; ready once its protocol tag has arrived (its
    // request waits on the service, not on the peer).
    struct Waiting {
        int socket;
        uint64_t accepted;
        bool ready;
    };

    void acceptAll();
    void admit(int socket);
    // Looks at what a waiting connection sent; false when the peer has gone (it is closed then).
    bool look(Waiting &w);
    // Gives slots to waiting connections, the ready ones first, and refuses those that waited too long.
    void place();
    void serve(const std::shared_ptr<ConnectionSlots::Slot> &slot);
    // Greets (when not yet) and refuses a connection, closing it.
    void refuse(int socket, bool greet);
    void forget(size_t index);
    void end();

    const int listening_;
    ConnectionSlots &slots_;
    const size_t capacity_;
    int wake_ = -1;
    int poll_ = -1;
    int spare_ = -1; // a descriptor given up to greet and refuse a connection when no other is left
    std::vector<Waiting> waiting_;
    // The refusal's lines: the greeting and the busy error line, each with its NUL.
    std::string greeting_;
    std::string busy_;
    uint64_t reported_ = 0;
    long long unreported_ = 0;

    std::mutex mutex_;
    std::condition_variable stoppedChanged_;
    bool stopped_ = false;
    int endedWaiting_ = 0;
};
