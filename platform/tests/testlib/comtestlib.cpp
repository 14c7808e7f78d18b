// An in-process class library for the COM tests: one class, registered by the
// tests under its id, whose objects count their references.
#include "comprobe.h"

#include <atomic>

namespace {

std::atomic<int> liveObjects{0};

class CProbe final : public qk::com::DispatchNotImpl<IComProbe> {
  public:
    CProbe() { ++liveObjects; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IComProbe) {
            *ppv = static_cast<IComProbe *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs_;
        if (left == 0) {
            --liveObjects;
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE Twice(LONG value, LONG *result) override {
        if (result == nullptr)
            return E_POINTER;
        *result = 2 * value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE LiveObjects(LONG *count) override {
        *count = liveObjects.load();
        return S_OK;
    }

  private:
    std::atomic<ULONG> refs_{1};
};

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid,
                                                                            LPVOID *ppv) {
    return qk::com::ClassFactory<qk::com::createObject<CProbe>>::getClassObject(CLSID_ComProbe, rclsid, riid,
                                                                                ppv);
}

// A BSTR made by this library's own copy of the layer, for the test that frees
// it with another copy.
extern "C" __attribute__((visibility("default"))) BSTR qkComTestAllocBstr() {
    return SysAllocString(u"made in the class library");
}
