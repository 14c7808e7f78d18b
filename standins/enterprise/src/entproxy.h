// The object library's objects: one proxy class per interface of the model
// (enterprise/entobjects.h). A proxy holds the connection, its handle and its
// interface; each operation sends its inputs, waits for the reply and takes
// the reply's values into the caller's outputs. Local paths given as inputs
// travel as the file's bytes, and a copy to a local path is written here: the
// server never opens a client's path. The last release of a proxy releases
// its handle on the server.
#pragma once

#include "entclient.h"
#include "entwire.h"

#include "enterprise/entobjects.h"

#include <memory>
#include <vector>

namespace entobj {

// Where a reply value goes.
struct Out {
    enum Kind : uint8_t { kText, kNumber, kShort, kVariant, kObject } kind;
    void *target;
    uint16_t iface = 0;             // kObject: the interface expected (0: any)
    const IID *iid = &IID_IUnknown; // kObject: the interface handed out
};

// Takes a reply into outputs. Every output is cleared first (NULL, 0,
// VT_EMPTY); on a failed HRESULT it stays cleared. The values must match the
// outputs in number and type (an object of the expected interface, EMPTY for
// a NULL object or text), else RPC_E_INVALID_DATA and every output cleared.
// The reply's HRESULT otherwise.
HRESULT takeOutputs(const std::shared_ptr<CEntConnection> &connection, const entwire::Reply &reply,
                    const std::vector<Out> &outs);

// The values of an enumerator's reply: [I4 fetched, objects...], fetched at
// most wanted; the objects into rgVar (VT_DISPATCH). The count in *fetched.
HRESULT takeEnumerated(const std::shared_ptr<CEntConnection> &connection, const entwire::Reply &reply,
                       ULONG wanted, VARIANT *rgVar, ULONG *fetched);

// A new proxy of an interface (one reference); null for an unknown interface.
IUnknown *makeProxy(const std::shared_ptr<CEntConnection> &connection, uint32_t handle, uint16_t iface);

// A new session manager (the class's object) asked for riid.
HRESULT createSessionMgr(REFIID riid, void **ppv);

} // namespace entobj
