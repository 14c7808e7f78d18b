// The converter handles of the LA family: 32-bit ids in one process-wide
// table (the library may be bound by several libraries of a process, which
// pass handles between them), and the guard that keeps exceptions inside the
// entry points.
#pragma once

#include "laapi.h"

#include "qkwin/guarded.h"

#include <cstdint>
#include <new>

namespace lay {

class CLayConverter;

// A new id for the converter (the table owns it from now on); 0 when the
// table cannot take it.
LAHANDLE addConverter(CLayConverter *converter);
// The converter of an id; null for 0 and for ids the table does not know.
CLayConverter *findConverter(LAHANDLE handle);
// Removes the id and hands the converter back (null when unknown).
CLayConverter *removeConverter(LAHANDLE handle);

// A buffer size taken as a 16-bit value: 0 for none or less, at most 65535.
inline unsigned short size16(int32_t size) {
    return size <= 0 ? 0 : size > 0xFFFF ? 0xFFFF : static_cast<unsigned short>(size);
}

// What an entry answers when its body throws: out of memory 102, any other exception 103.
inline constexpr qk::Thrown<LAStatus> kThrown{LA_INTERNAL_ERROR, LA_NO_MEMORY};

// Runs the body of an entry point that needs a converter: an unknown handle
// answers LA_INVALID_HANDLE.
template <class Body> LAStatus withConverter(LAHANDLE handle, Body &&body) noexcept {
    return qk::guarded(kThrown, [&]() -> LAStatus {
        CLayConverter *c = findConverter(handle);
        if (c == nullptr)
            return LA_INVALID_HANDLE;
        return body(c);
    });
}

} // namespace lay
