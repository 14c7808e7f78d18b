// qkentobjects.so: the enterprise server's object model for its clients,
// registered for the session manager's class. It exports DllGetClassObject
// only; the objects are proxies of the server stand-in's objects (README.md).
#include "entproxy.h"

#include "enterprise/entobjects.h"

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid,
                                                                            LPVOID *ppv) {
    return qk::com::ClassFactory<entobj::createSessionMgr>::getClassObject(ent::CLSID_SessionMgr, rclsid,
                                                                           riid, ppv);
}
