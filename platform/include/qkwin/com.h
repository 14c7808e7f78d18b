// COM, the least that the enterprise-server client needs: per-thread
// initialisation, class creation by id through the registry, IUnknown,
// IDispatch, IEnumVARIANT, BSTR and VARIANT.
//
// - CoInitialize counts per thread: the first call answers S_OK, later ones
//   S_FALSE, each to be matched by a CoUninitialize. Setting the environment
//   variable QK_COM_INIT_FAIL=1 makes CoInitialize fail with E_UNEXPECTED (for
//   tests of callers). Each deliverable links its own copy of the layer, so the
//   count is per deliverable and thread.
// - CoCreateInstance serves in-process classes only: the library named by the
//   default value of HKEY_CLASSES_ROOT\CLSID\{id}\InprocServer32 is loaded and
//   its DllGetClassObject asked for the class factory. Libraries stay loaded.
// - A BSTR is malloc'd memory: a 32-bit byte count, then the UTF-16 units and
//   a zero unit; the pointer points at the units. Any copy of the layer frees
//   any BSTR, whichever copy made it.
// - A DATE is days since 1899-12-30 00:00, the fraction the time of day; as
//   text it is "yyyy-MM-dd HH:mm:ss".
#pragma once

#include "qkwin/posixfile.h"
#include "qkwin/root.h"
#include "qkwin/types.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

typedef LONG HRESULT;
typedef LONG SCODE;
typedef LONG DISPID;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef WCHAR OLECHAR;
typedef OLECHAR *LPOLESTR;
typedef const OLECHAR *LPCOLESTR;
typedef OLECHAR *BSTR;
typedef uint16_t VARTYPE;
typedef int16_t VARIANT_BOOL;
typedef double DATE;

#define STDMETHODCALLTYPE
#define STDAPI extern "C" HRESULT

#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define QK_HRESULT(v) ((HRESULT)(uint32_t)(v))
#define HRESULT_FROM_WIN32(x)                                                                                \
    ((HRESULT)(x) <= 0 ? (HRESULT)(x) : QK_HRESULT((((uint32_t)(x)) & 0x0000FFFFu) | 0x80070000u))

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL QK_HRESULT(0x80004001u)
#define E_NOINTERFACE QK_HRESULT(0x80004002u)
#define E_POINTER QK_HRESULT(0x80004003u)
#define E_ABORT QK_HRESULT(0x80004004u)
#define E_FAIL QK_HRESULT(0x80004005u)
#define E_UNEXPECTED QK_HRESULT(0x8000FFFFu)
#define E_ACCESSDENIED QK_HRESULT(0x80070005u)
#define E_HANDLE QK_HRESULT(0x80070006u)
#define E_OUTOFMEMORY QK_HRESULT(0x8007000Eu)
#define E_INVALIDARG QK_HRESULT(0x80070057u)
#define CLASS_E_NOAGGREGATION QK_HRESULT(0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE QK_HRESULT(0x80040111u)
#define REGDB_E_CLASSNOTREG QK_HRESULT(0x80040154u)
#define CO_E_NOTINITIALIZED QK_HRESULT(0x800401F0u)
#define CO_E_DLLNOTFOUND QK_HRESULT(0x800401F8u)
#define CO_E_ERRORINDLL QK_HRESULT(0x800401F9u)
#define RPC_E_INVALID_DATA QK_HRESULT(0x8001000Fu)
#define RPC_E_DISCONNECTED QK_HRESULT(0x80010108u)
#define RPC_E_TIMEOUT QK_HRESULT(0x8001011Fu)
#define DISP_E_MEMBERNOTFOUND QK_HRESULT(0x80020003u)
#define DISP_E_TYPEMISMATCH QK_HRESULT(0x80020005u)
#define DISP_E_BADVARTYPE QK_HRESULT(0x80020008u)
#define DISP_E_UNKNOWNNAME QK_HRESULT(0x80020006u)
#define DISP_E_OVERFLOW QK_HRESULT(0x8002000Au)
#define DISP_E_BADINDEX QK_HRESULT(0x8002000Bu)
#define DISP_E_BADPARAMCOUNT QK_HRESULT(0x8002000Eu)

#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_MULTITHREADED 0x0
#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER)

// VariantChangeType flags.
#define VARIANT_NOVALUEPROP 0x01
#define VARIANT_ALPHABOOL 0x02

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID &REFGUID;
typedef const IID &REFIID;
typedef const CLSID &REFCLSID;
static_assert(sizeof(GUID) == 16, "GUID keeps its documented size");

constexpr bool operator==(const GUID &a, const GUID &b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}
constexpr bool operator!=(const GUID &a, const GUID &b) { return !(a == b); }
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

namespace qk::com {

// A GUID from its text "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (braces
// optional), at compile time; a malformed text does not compile.
consteval GUID guid(const char *text) {
    int at = text[0] == '{' ? 1 : 0;
    auto hex = [&](int digits) {
        uint32_t v = 0;
        for (int i = 0; i < digits; ++i) {
            int d = qk::hexDigitValue(text[at++]);
            if (d < 0)
                throw "not a hexadecimal digit";
            v = v * 16 + static_cast<uint32_t>(d);
        }
        return v;
    };
    auto dash = [&] {
        if (text[at++] != '-')
            throw "missing '-'";
    };
    GUID g{};
    g.Data1 = hex(8);
    dash();
    g.Data2 = static_cast<uint16_t>(hex(4));
    dash();
    g.Data3 = static_cast<uint16_t>(hex(4));
    dash();
    g.Data4[0] = static_cast<uint8_t>(hex(2));
    g.Data4[1] = static_cast<uint8_t>(hex(2));
    dash();
    for (int i = 2; i < 8; ++i)
        g.Data4[i] = static_cast<uint8_t>(hex(2));
    return g;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case, as the registry keys it.
std::string guidText(REFGUID g);
// Parses the braced or bare form; false for anything else.
bool parseGuid(const std::string &text, GUID *out);

} // namespace qk::com

inline constexpr IID IID_IUnknown = qk::com::guid("00000000-0000-0000-C000-000000000046");
inline constexpr IID IID_IClassFactory = qk::com::guid("00000001-0000-0000-C000-000000000046");
inline constexpr IID IID_IDispatch = qk::com::guid("00020400-0000-0000-C000-000000000046");
inline constexpr IID IID_IEnumVARIANT = qk::com::guid("00020404-0000-0000-C000-000000000046");
inline constexpr IID IID_NULL = {};

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_UNKNOWN = 13,
    VT_LPSTR = 30,
    VT_FILETIME = 64,
};

struct IUnknown;
struct IDispatch;

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONG lVal;
        SHORT iVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        DATE date;
        BSTR bstrVal;
        IUnknown *punkVal;
        IDispatch *pdispVal;
    };
};
typedef VARIANT VARIANTARG;
static_assert(sizeof(VARIANT) == 16, "VARIANT keeps its documented size");

struct DISPPARAMS {
    VARIANTARG *rgvarg;
    DISPID *rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void *pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO *);
    SCODE scode;
};

struct ITypeInfo; // never handed out: type information is not offered

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

  protected:
    ~IUnknown() = default;
};

struct IDispatch : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *pctinfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo **ppTInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR *rgszNames, UINT cNames, LCID lcid,
                                                    DISPID *rgDispId) = 0;
    virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                             DISPPARAMS *pDispParams, VARIANT *pVarResult,
                                             EXCEPINFO *pExcepInfo, UINT *puArgErr) = 0;

  protected:
    ~IDispatch() = default;
};

struct IEnumVARIANT : IUnknown {
    // S_OK when celt items were fetched, S_FALSE when fewer were left.
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG celt, VARIANT *rgVar, ULONG *pCeltFetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG celt) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT **ppEnum) = 0;

  protected:
    ~IEnumVARIANT() = default;
};

struct IClassFactory : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *pUnkOuter, REFIID riid, void **ppvObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;

  protected:
    ~IClassFactory() = default;
};

// The entry that an in-process class library exports.
typedef HRESULT (*LPFNGETCLASSOBJECT)(REFCLSID rclsid, REFIID riid, LPVOID *ppv);

namespace qk::com {

// The four dispatch operations of a dual interface that offers no late
// binding: each answers E_NOTIMPL (no type information: 0).
template <class Interface> class DispatchNotImpl : public Interface {
  public:
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *pctinfo) override {
        if (pctinfo != nullptr)
            *pctinfo = 0;
        return pctinfo == nullptr ? E_POINTER : S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo **ppTInfo) override {
        if (ppTInfo != nullptr)
            *ppTInfo = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *,
                                     UINT *) override {
        return E_NOTIMPL;
    }
};

// An object of one interface with its own reference count, deleted at its
// last Release (released() runs first).
template <class Interface> class CountedObject : public Interface {
  public:
    explicit CountedObject(const IID &iid) : iid_(iid) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == iid_) {
            *ppv = static_cast<Interface *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --refs_;
        if (n == 0) {
            released();
            delete this;
        }
        return n;
    }

  protected:
    virtual ~CountedObject() = default;
    virtual void released() {}

  private:
    IID iid_;
    std::atomic<ULONG> refs_{1};
};

// An object made with new, asked for an interface; the creation's own
// reference is dropped.
template <class Object> HRESULT createObject(REFIID riid, void **ppv) {
    auto *object = new Object;
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

// The class factory of an in-process class library: Create makes the object
// (createObject<Object> for a plain one); the factory lives as long as the
// library.
template <HRESULT (*Create)(REFIID, void **)> class ClassFactory final : public IClassFactory {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory *>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        return Create(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

    // DllGetClassObject of a library that serves the one class.
    static HRESULT getClassObject(REFCLSID served, REFCLSID rclsid, REFIID riid, LPVOID *ppv) {
        static ClassFactory factory;
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (rclsid != served)
            return CLASS_E_CLASSNOTAVAILABLE;
        return factory.QueryInterface(riid, ppv);
    }
};

// A counted reference to an interface: releases what it holds.
template <class I> class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(I *p) : p_(p) {
        if (p_ != nullptr)
            p_->AddRef();
    }
    ComPtr(const ComPtr &o) : ComPtr(o.p_) {}
    ComPtr(ComPtr &&o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ComPtr &operator=(ComPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~ComPtr() { reset(); }

    void reset() {
        if (p_ != nullptr)
            p_->Release();
        p_ = nullptr;
    }
    // For an out argument: releases what is held first.
    I **put() {
        reset();
        return &p_;
    }
    // Asks what is held for another interface; an empty pointer gives E_POINTER.
    template <class J> HRESULT queryInterface(REFIID riid, ComPtr<J> &out) const {
        if (p_ == nullptr)
            return E_POINTER;
        return p_->QueryInterface(riid, reinterpret_cast<void **>(out.put()));
    }
    I *get() const { return p_; }
    I *operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    I *p_ = nullptr;
};

} // namespace qk::com

extern "C" {
// pvReserved must be NULL (else E_INVALIDARG). S_OK for the thread's first
// initialisation, S_FALSE for every later one.
HRESULT CoInitialize(LPVOID pvReserved);
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
// Undoes one initialisation of the thread; nothing when there is none.
void CoUninitialize(void);

// Creates an object of an in-process class (see above). Errors:
// CO_E_NOTINITIALIZED when the thread is not initialised, E_POINTER,
// CLASS_E_NOAGGREGATION for an outer object, REGDB_E_CLASSNOTREG when no
// library is registered for the class (or no in-process context is asked
// for), CO_E_DLLNOTFOUND when the library does not load, CO_E_ERRORINDLL when
// it lacks DllGetClassObject; otherwise the class factory's answer.
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown *pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID *ppv);

// "{...}" into a buffer of cchMax units; the units written with the zero, or
// 0 when the buffer is short.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID *pclsid);

// BSTRs. A NULL BSTR counts as the empty text (length 0).
BSTR SysAllocString(const OLECHAR *psz);
// cch units from pch (NULL: the units are left zero).
BSTR SysAllocStringLen(const OLECHAR *pch, UINT cch);
void SysFreeString(BSTR bstrString);
UINT SysStringLen(BSTR pbstr);
UINT SysStringByteLen(BSTR bstr);

void VariantInit(VARIANTARG *pvarg);
// Frees a BSTR, releases an object and leaves VT_EMPTY. An unknown type gives
// DISP_E_BADVARTYPE and the variant is left alone.
HRESULT VariantClear(VARIANTARG *pvarg);
// pvargDest is cleared first; a BSTR is copied, an object gains a reference.
HRESULT VariantCopy(VARIANTARG *pvargDest, const VARIANTARG *pvargSrc);
// Converts among VT_EMPTY, VT_I2, VT_I4, VT_BOOL, VT_BSTR and VT_DATE (and an
// object to VT_UNKNOWN or VT_DISPATCH by asking it). To text: numbers in
// decimal, BOOL "-1"/"0" ("True"/"False" with VARIANT_ALPHABOOL), DATE
// "yyyy-MM-dd HH:mm:ss", EMPTY "". From text: decimal numbers, "True"/"False"
// or numbers for BOOL, "yyyy-MM-dd[ HH:mm:ss]" for DATE. Errors:
// DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW. pvargDest may be pvarSrc.
HRESULT VariantChangeType(VARIANTARG *pvargDest, const VARIANTARG *pvarSrc, USHORT wFlags, VARTYPE vt);

// DATE and SYSTEMTIME (years 100 to 9999; milliseconds are dropped); FALSE
// out of range.
INT SystemTimeToVariantTime(const SYSTEMTIME *lpSystemTime, DATE *pvtime);
INT VariantTimeToSystemTime(DATE vtime, SYSTEMTIME *lpSystemTime);
}
