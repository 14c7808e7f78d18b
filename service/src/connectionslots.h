// ConnectionSlots: the connections that the service serves at once, so that
// slow or idle peers cannot keep the slots that others need.
#pragma once

#include "socket.h"
#include "workerdata.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class ConnectionSlots {
  public:
    // A connection in a slot: its socket, when it was accepted (ticks of the
    // platform clock) and what its thread tells of it.
    struct Slot {
        explicit Slot(int s);
        int socket;
        uint64_t accepted;
        ConnectionWatch watch;
    };

    // A connection keeps its slot for at least this long (system time), and as
    // long as its request arrives at the rate that the deadline of a file
    // transfer allows for.
    static constexpr uint64_t kGraceMs = 1000;
    static constexpr double kOnScheduleBytesPerSecond = WorkerData::kTransferBytesPerSecond;

    explicit ConnectionSlots(int capacity) : capacity_(capacity) {}

    // A slot for an accepted connection: a free one, else the slot of the
    // connection whose request arrives slowest (fewest bytes a second since
    // its accept; the oldest of equals), once past its grace and below the
    // rate on schedule: that connection is closed and ends with an error line.
    // Null when no slot can be had (every connection serves a request, is
    // within its grace or on schedule): the new connection is to be refused.
    std::shared_ptr<Slot> take(int socket);
    // Gives a slot back, at the end of its connection's thread.
    void give(const std::shared_ptr<Slot> &slot);

  private:
    // The slot to take for a new connection, or none.
    std::vector<std::shared_ptr<Slot>>::iterator slowest(uint64_t now);

    std::mutex mutex_;
    const int capacity_;
    std::vector<std::shared_ptr<Slot>> used_;
    int leaving_ = 0; // slots taken from connections whose threads have not ended yet
};
