// The installer's handles: ids in one checked table, each naming an
// installation handle, the database, a view, a record or summary information.
#pragma once

#include "msidatabase.h"
#include "msiinstallation.h"
#include "msirecord.h"

#include "qkwin/msi.h"

#include <memory>

namespace qkmsi {

struct HandleObject {
    virtual ~HandleObject() = default;
};

struct InstallObject : HandleObject {
    std::shared_ptr<Installation> installation;
    ActionView view;
};

struct DatabaseObject : HandleObject {
    std::shared_ptr<Installation> installation;
};

struct ViewObject : HandleObject {
    std::unique_ptr<View> view;
};

struct RecordObject : HandleObject {
    explicit RecordObject(unsigned fields) : record(fields) {}
    explicit RecordObject(Record r) : record(std::move(r)) {}
    Record record;
};

struct SummaryObject : HandleObject {
    std::shared_ptr<Installation> installation;
};

// Adds an object; 0 when the table is full.
MSIHANDLE addHandle(std::shared_ptr<HandleObject> object);
bool closeHandle(MSIHANDLE handle);
std::shared_ptr<HandleObject> findHandle(MSIHANDLE handle);

template <class T> std::shared_ptr<T> handleAs(MSIHANDLE handle) {
    return std::dynamic_pointer_cast<T>(findHandle(handle));
}

// The number of open handles (tests look for leaks).
size_t openHandles();

} // namespace qkmsi
