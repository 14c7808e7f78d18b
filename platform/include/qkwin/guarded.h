// No exception leaves an entry point: each family names once the statuses that
// stand for an exception (a Thrown value) and runs every entry's body through
// guarded, which turns whatever the body throws into one of them. Entries that
// answer no status (void, a pointer, a flag) use the two forms at the end.
#pragma once

#include <new>
#include <type_traits>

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

// For an entry that answers nothing: runs the body, whose exceptions go no
// further. True when the body returned, false when it threw.
template <class Body> bool guarded(Body &&body) noexcept {
    static_assert(std::is_void_v<std::invoke_result_t<Body &>>,
                  "a body that answers a value takes guardedOr");
    try {
        body();
        return true;
    } catch (...) {
        return false;
    }
}

// For an entry that answers a value of its own (a pointer, a count, a flag):
// the body's value, or fallback when it throws.
template <class Body>
std::invoke_result_t<Body &> guardedOr(std::type_identity_t<std::invoke_result_t<Body &>> fallback,
                                       Body &&body) noexcept {
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}

} // namespace qk
