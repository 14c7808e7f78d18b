// The end of a stop: the connections whose requests are still served after the stop's wait are ended,
// and so are the processes that those requests started (the job portal's workers), so that none of
// them outlives the service.
#pragma once

#include "connectionslots.h"

#include <sys/types.h>
#include <vector>

// How long (system time) the requests left after the stop's wait and their workers take to end at most.
inline constexpr int kStopCutMs = 3000;
// A worker asked to end (SIGTERM) has this long (system time) to end its request through its own
// clean-up (its temporary files and locks); then it is killed.
inline constexpr int kWorkerEndMs = 2000;

// The workers of this process's requests: the processes that descend from this process (the job
// portal's workers, its only children, what they started in turn, and what they left behind as daemons,
// which this process adopts; see keepWorkersDescendants). Each is asked and killed through its own
// pidfd, and a process that leads a process group with its whole group, so that nothing a worker
// started (a program that runs the real worker, say) outlives the stop, and no process that is not a
// descendant is ever signalled; a worker has ended once neither it nor its group is left.
class RequestWorkers {
  public:
    RequestWorkers() = default;
    RequestWorkers(const RequestWorkers &) = delete;
    RequestWorkers &operator=(const RequestWorkers &) = delete;
    ~RequestWorkers();

    // Asks every worker not asked yet to end.
    void askNew();
    // Kills the workers asked kWorkerEndMs ago or longer (all of them with all) that still run.
    void killOverdue(bool all = false);
    // Whether every worker asked has ended.
    bool allEnded() const;
    // Waits until a worker still running ends, or the deadline passes.
    void waitForOne(const qk::clock::Deadline &deadline) const;

  private:
    struct Worker {
        pid_t pid;
        int handle;  // a pidfd: it stays the same process, whatever becomes of the pid
        bool leader; // it leads its process group
        uint64_t asked;
        bool killed;
    };

    bool known(pid_t pid) const;
    // Sends a signal to the worker and, when it leads one, its group; false when neither is left.
    static bool signal(const Worker &w, int number);
    // Whether the worker or anything of its group is left.
    static bool left(const Worker &w);

    std::vector<Worker> workers_;
};

// Makes this process a child subreaper, so that what its workers start stays its descendant even once
// it is daemonized (setsid, fork, the parent exits), and starts the thread that reaps what it adopts:
// a child that has ended and that no part of this process started itself (none keeps a record of it,
// see qk::recordProcess) is reaped once it was seen ended a second time.
void keepWorkersDescendants();

// Ends what the workers left when their requests were done (a daemon of theirs): each descendant of
// this process is asked to end and killed when it has not within kWorkerEndMs. Returns once they have
// ended, or after kStopCutMs.
void endDescendantsLeft();

// Ends every connection left (slots.endAll) and the workers of their requests: each is asked to end and
// killed when it has not within kWorkerEndMs; workers that the ended requests start meanwhile are ended
// too. Returns once the connections' threads and the workers have ended, or after kStopCutMs; the number
// of connections ended.
int endRequestsLeft(ConnectionSlots &slots);
