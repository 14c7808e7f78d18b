// ConnectionSlots: the connections that the service serves at once, so that
// slow or idle peers cannot keep the slots that others need.
#pragma once

#include "socket.h"
#include "workerdata.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class ConnectionSlots {
  public:
    // A connection in a slot: its socket, when it got the slot (ticks of the
    // platform clock; what it sent is counted from then), whether the listener
    // greeted it already, and what its thread tells of it.
    struct Slot {
        Slot(int s, bool greetedAlready);
        int socket;
        uint64_t since;
        bool greeted;
        ConnectionWatch watch;
    };

    // A connection keeps its slot for at least this long (system time), and as
    // long as its request arrives at the rate that the deadline of a file
    // transfer allows for.
    static constexpr uint64_t kGraceMs = 1000;
    static constexpr double kOnScheduleBytesPerSecond = WorkerData::kTransferBytesPerSecond;

    explicit ConnectionSlots(int capacity) : capacity_(capacity) {}

    int capacity() const { return capacity_; }

    // A free slot for an accepted connection, or null.
    std::shared_ptr<Slot> take(int socket, bool greeted);
    // For a connection whose request waits to be served (it has sent its
    // protocol tag): a free slot, else the slot of a connection whose request
    // is still arriving, past its grace, and either below the rate on schedule
    // or, while such connections hold more than half the slots, the slowest of
    // them (fewest bytes a second since its accept; the oldest of equals).
    // That connection is closed and ends with an error line. Null when no slot
    // can be had.
    std::shared_ptr<Slot> displace(int socket);
    // Gives a slot back, at the end of its connection's thread.
    void give(const std::shared_ptr<Slot> &slot);

    // Whether a connection's request is still arriving: only then may a slot
    // come free for a waiting connection before a request ends.
    bool anyArriving();

    // Stopping: ends the connections whose requests are still arriving; how many they were. From
    // then on no slot is given (a connection served after the stop looked for the ones it waits on
    // would run on as the process exits).
    int endArriving();
    // The connections whose requests are being served (arrived whole, not yet answered).
    int served();
    // Waits until every connection's thread has ended (true) or the deadline passed.
    bool waitEmpty(const qk::clock::Deadline &deadline);
    // Stopping, after the wait for the requests served: ends every connection left; how many they were.
    int endAll();

  private:
    // The slot to take for a waiting request, or none.
    std::vector<std::shared_ptr<Slot>>::iterator slowest(uint64_t now);
    std::shared_ptr<Slot> add(int socket, bool greeted);

    std::mutex mutex_;
    std::condition_variable changed_;
    const int capacity_;
    std::vector<std::shared_ptr<Slot>> used_;
    int leaving_ = 0; // slots taken from connections whose threads have not ended yet
    bool stopping_ = false;
};
