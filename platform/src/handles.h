// The layer's table of kernel-object handles (processes, pipe and file ends,
// searches, event sources). A HANDLE is an id in this table, never an address:
// an unknown or closed handle is an error, not a crash.
#pragma once

#include "qkwin/types.h"

#include <memory>

namespace qk::detail {

struct HandleObject {
    virtual ~HandleObject() = default;
};

// Sets the last error to ERROR_INVALID_HANDLE.
void invalidHandle();

// Adds an object and returns its new handle (never NULL or INVALID_HANDLE_VALUE).
HANDLE addHandle(std::shared_ptr<HandleObject> object);

// The object of a handle, or null (last error ERROR_INVALID_HANDLE).
std::shared_ptr<HandleObject> findHandle(HANDLE h);

template <class T> std::shared_ptr<T> handleAs(HANDLE h) {
    auto object = std::dynamic_pointer_cast<T>(findHandle(h));
    if (!object)
        invalidHandle();
    return object;
}

// Removes a handle; the object goes when its last user drops it.
bool removeHandle(HANDLE h);

} // namespace qk::detail
