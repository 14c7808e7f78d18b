// No exception leaves an entry point: each family names once the statuses that
// stand for an exception (a Thrown value) and runs every entry's body through
// guarded, which turns whatever the body throws into one of them.
#pragma once

#include <new>

namespace qk {

// The statuses of a family for an exception: failed for any, noMemory for
// std::bad_alloc. A family that keeps a last error gives record: it is told the
// status and answers what the entry returns (an exception from it leaves the
// status as it is).
template <class Status> struct Thrown {
    Status failed;
    Status noMemory;
    Status (*record)(Status) = nullptr;
};

template <class Status, class Body> Status guarded(const Thrown<Status> &thrown, Body &&body) noexcept {
    Status status;
    try {
        return body();
    } catch (const std::bad_alloc &) {
        status = thrown.noMemory;
    } catch (...) {
        status = thrown.failed;
    }
    if (thrown.record != nullptr) {
        try {
            return thrown.record(status);
        } catch (...) {
        }
    }
    return status;
}

} // namespace qk
