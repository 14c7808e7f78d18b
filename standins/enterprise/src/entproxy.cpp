/*
 * Gives the client side of the server's objects as COM proxies, each holding the shared
 * connection, the server's handle for the object and its wire interface number. A method call
 * becomes one request with an op number and input values. takeOutputs then checks the reply's
 * values and writes them into the caller's out parameters, turning object values into new proxies
 * of the same connection through makeProxy. When a proxy's last reference goes, its destructor
 * asks the server to release the handle. CSessionMgr, made by createSessionMgr, opens a connection
 * per logon and hands back a session proxy that keeps it alive.
 */
#include "entproxy.h"

#include "entsocket.h"

#include "qkwin/codepage.h"
#include "qkwin/locale.h"
#include "qkwin/posixfile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

namespace entobj {

using entwire::Value;
using namespace ent;

namespace {

// The wire number and id of each interface the library hands out.
template <class I> struct IfaceOf;
// Ties each interface type to its wire number and IID at compile time. outObject uses them to say
// which interface a returned object must name, and CProxy uses them to answer QueryInterface
// locally for its own IID.
#define QK_ENT_IFACE(Interface, number, id)                                                                  \
    template <> struct IfaceOf<Interface> {                                                                  \
        static constexpr uint16_t iface = entwire::number;                                                   \
        static constexpr const IID &iid = id;                                                                \
    };
QK_ENT_IFACE(IEntSession, kIfSession, IID_IEntSession)
QK_ENT_IFACE(IEntLogonTokenMgr, kIfLogonTokenMgr, IID_IEntLogonTokenMgr)
QK_ENT_IFACE(IEntPluginMgr, kIfPluginMgr, IID_IEntPluginMgr)
QK_ENT_IFACE(IEntKinds, kIfKinds, IID_IEntKinds)
QK_ENT_IFACE(IEntKind, kIfKind, IID_IEntKind)
QK_ENT_IFACE(IEntObjectStore, kIfObjectStore, IID_IEntObjectStore)
QK_ENT_IFACE(IEntObjects, kIfObjects, IID_IEntObjects)
QK_ENT_IFACE(IEntObject, kIfObject, IID_IEntObject)
QK_ENT_IFACE(IEntReport, kIfReport, IID_IEntReport)
QK_ENT_IFACE(IEntFiles, kIfFiles, IID_IEntFiles)
QK_ENT_IFACE(IEntFile, kIfFile, IID_IEntFile)
QK_ENT_IFACE(IEntReportLogons, kIfReportLogons, IID_IEntReportLogons)
QK_ENT_IFACE(IEnumVARIANT, kIfEnumVariant, IID_IEnumVARIANT)
QK_ENT_IFACE(IEntReportLogon, kIfReportLogon, IID_IEntReportLogon)
QK_ENT_IFACE(IEntSchedulingInfo, kIfSchedulingInfo, IID_IEntSchedulingInfo)
QK_ENT_IFACE(IEntFormatOptions, kIfFormatOptions, IID_IEntFormatOptions)
QK_ENT_IFACE(IEntPrinterOptions, kIfPrinterOptions, IID_IEntPrinterOptions)
QK_ENT_IFACE(IEntSecurityInfo, kIfSecurityInfo, IID_IEntSecurityInfo)
QK_ENT_IFACE(IEntPrincipals, kIfPrincipals, IID_IEntPrincipals)
QK_ENT_IFACE(IEntPrincipal, kIfPrincipal, IID_IEntPrincipal)
QK_ENT_IFACE(IEntRights, kIfRights, IID_IEntRights)
QK_ENT_IFACE(IEntRight, kIfRight, IID_IEntRight)
QK_ENT_IFACE(IEntUserInfo, kIfUserInfo, IID_IEntUserInfo)
QK_ENT_IFACE(IEntSecurity, kIfSecurity, IID_IEntSecurity)
QK_ENT_IFACE(IEntUser, kIfUser, IID_IEntUser)
QK_ENT_IFACE(IEntUserGroup, kIfUserGroup, IID_IEntUserGroup)
QK_ENT_IFACE(IEntIdCollection, kIfIdCollection, IID_IEntIdCollection)
QK_ENT_IFACE(IEntServerGroup, kIfServerGroup, IID_IEntServerGroup)
QK_ENT_IFACE(IEntFileRepository, kIfFileRepository, IID_IEntFileRepository)
QK_ENT_IFACE(IEntRepositoryFile, kIfRepositoryFile, IID_IEntRepositoryFile)
#undef QK_ENT_IFACE

// Files that travel as bytes stay below the frame's limit.
constexpr size_t kMaxFileBytes = entwire::kMaxFrame - (1u << 20);

// Each output records its kind and the caller's pointer, which takeOutputs clears and fills.
// outObject also records the interface the reply's object must name, while outAny passes 0, which
// accepts any interface and hands it back as IUnknown.
Out outText(BSTR *p) { return {Out::kText, p}; }
Out outNumber(LONG *p) { return {Out::kNumber, p}; }
Out outShort(SHORT *p) { return {Out::kShort, p}; }
template <class T> Out outObject(T **p) { return {Out::kObject, p, IfaceOf<T>::iface, &IfaceOf<T>::iid}; }
Out outAny(IUnknown **p) { return {Out::kObject, p, 0, &IID_IUnknown}; }

// A null BSTR goes as empty text. The length comes from SysStringLen, so embedded null characters
// travel too.
Value inText(BSTR b) { return Value::bstr(b ? std::u16string(b, SysStringLen(b)) : std::u16string()); }
Value inNumber(LONG v) { return Value::i4(v); }
// Any value other than VARIANT_FALSE counts as true, so both VARIANT_TRUE (-1) and 1 send true.
Value inFlag(VARIANT_BOOL v) { return Value::boolean(v != VARIANT_FALSE); }

// A local path given as a text variant, in the ANSI code page.
HRESULT localPath(const VARIANT &v, std::string &path) {
    // Only non-empty text is a path; any other variant type, a null BSTR or empty text gives
    // E_INVALIDARG.
    if (v.vt != VT_BSTR || v.bstrVal == nullptr || SysStringLen(v.bstrVal) == 0)
        return E_INVALIDARG;
    bool usedDefault = false;
    path = qk::toNarrow(CP_ACP, std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal)), true, &usedDefault);
    // A path that converts to nothing or holds a NUL byte is rejected, since open would stop at
    // the first NUL and name another file.
    return path.empty() || path.find('\0') != std::string::npos ? E_INVALIDARG : S_OK;
}

// The bytes of a local file, as the value sent in place of its path.
HRESULT fileValue(const VARIANT &v, Value &out) {
    std::string path;
    if (HRESULT hr = localPath(v, path); FAILED(hr))
        return hr;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return HRESULT_FROM_WIN32(errno == ENOENT ? 2 : 5);
    struct stat st;
    std::string content;
    // The fstat check rejects directories, devices and files already over the limit before
    // reading. The loop checks again because the file can grow while it is read.
    bool ok =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kMaxFileBytes;
    char buffer[65536];
    while (ok) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is end of file and ends the loop with ok set; a negative count other than EINTR is
        // a read error.
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        content.append(buffer, static_cast<size_t>(n));
        ok = content.size() <= kMaxFileBytes;
    }
    ::close(fd);
    // Every local failure after open reports E_INVALIDARG, whether the file is not regular, is
    // oversize or fails to read.
    if (!ok)
        return E_INVALIDARG;
    out = Value::blob(std::move(content));
    return S_OK;
}

// Writes bytes to a local path (made or emptied, 0600: it holds report data).
HRESULT writeLocal(const std::string &path, const std::string &content) {
    // An existing file at the path is emptied and rewritten. ENOENT and any other open failure map
    // to two different Win32 errors.
    int fd = qk::createPrivateFile(path, qk::PrivateOpen::replace);
    if (fd < 0)
        return HRESULT_FROM_WIN32(errno == ENOENT ? 3 : 5);
    return entwire::writeFile(fd, content) ? S_OK : HRESULT_FROM_WIN32(29); // ERROR_WRITE_FAULT
}

// Declared ahead because objectValue, inside CProxyBase, calls proxyOf, whose dynamic_cast needs
// CProxyBase complete.
class CProxyBase;
CProxyBase *proxyOf(IUnknown *p);

// What every proxy shares: its connection, handle and interface.
class CProxyBase {
  public:
    CProxyBase(std::shared_ptr<CEntConnection> connection, uint32_t handle, uint16_t iface)
        : connection_(std::move(connection)), handle_(handle), iface_(iface) {}
    // The last reference going tells the server to drop its handle. On a connection that already
    // failed no request is sent, and the release's reply is ignored.
    virtual ~CProxyBase() {
        if (connection_ && connection_->alive())
            connection_->call(handle_, iface_, entwire::kOpRelease, {});
    }
    const std::shared_ptr<CEntConnection> &connection() const { return connection_; }
    // The value that names this object when it is passed as an argument to another call.
    Value ref() const { return Value::object(handle_, iface_); }

  protected:
    // The reply always goes through takeOutputs, so outputs are cleared even when the transport
    // fails.
    HRESULT invoke(uint16_t op, std::vector<Value> in, const std::vector<Out> &outs) {
        return takeOutputs(connection_, connection_->call(handle_, iface_, op, std::move(in)), outs);
    }
    // Another interface of the same object, asked of the server.
    HRESULT queryRemote(REFIID riid, void **ppv) {
        uint16_t wanted = entwire::ifaceByIid(riid);
        if (wanted == 0)
            return E_NOINTERFACE;
        IUnknown *other = nullptr;
        // The server gets the wanted wire interface as a short and must answer with an object of
        // exactly that interface. The new proxy then answers riid itself, and the reference from
        // the reply is dropped so only *ppv holds one.
        HRESULT hr = invoke(entwire::kOpQueryInterface, {Value::i2(static_cast<int16_t>(wanted))},
                            {Out{Out::kObject, &other, wanted, &IID_IUnknown}});
        if (FAILED(hr) || other == nullptr)
            return FAILED(hr) ? hr : E_NOINTERFACE;
        hr = other->QueryInterface(riid, ppv);
        other->Release();
        return hr;
    }
    // An object argument: a proxy of this connection.
    HRESULT objectValue(IUnknown *p, Value &out) {
        CProxyBase *proxy = proxyOf(p);
        // Handles mean something only on the connection that gave them. A proxy from another
        // session, or any object not made by this library, is refused with E_INVALIDARG.
        if (proxy == nullptr || proxy->connection_ != connection_)
            return E_INVALIDARG;
        out = proxy->ref();
        return S_OK;
    }
    // An operation whose one input is a variant or an object.
    HRESULT invokeWith(uint16_t op, const VARIANT &input, const std::vector<Out> &outs) {
        Value v;
        if (HRESULT hr = variantValue(input, v); FAILED(hr))
            return hr;
        return invoke(op, {v}, outs);
    }
    HRESULT invokeWith(uint16_t op, IUnknown *input, const std::vector<Out> &outs) {
        Value v;
        if (HRESULT hr = objectValue(input, v); FAILED(hr))
            return hr;
        return invoke(op, {v}, outs);
    }
    // A variant argument of the kinds the wire carries.
    HRESULT variantValue(const VARIANT &v, Value &out) {
        // Empty, short, long, boolean, date, text and object variants map to wire values.
        // By-reference variants, arrays and every other type give DISP_E_TYPEMISMATCH before
        // anything is sent.
        switch (v.vt) {
        case VT_EMPTY:
            out = Value();
            return S_OK;
        case VT_I2:
            out = Value::i2(v.iVal);
            return S_OK;
        case VT_I4:
            out = Value::i4(v.lVal);
            return S_OK;
        case VT_BOOL:
            out = inFlag(v.boolVal);
            return S_OK;
        case VT_DATE:
            out = Value::dateValue(v.date);
            return S_OK;
        case VT_BSTR:
            out = inText(v.bstrVal);
            return S_OK;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            // VT_DISPATCH and VT_UNKNOWN share the union's pointer slot, so punkVal reads both.
            return objectValue(v.punkVal, out);
        default:
            return DISP_E_TYPEMISMATCH;
        }
    }

    // Starts at 1: whoever creates a proxy owns the first reference and must hand it on or release
    // it.
    std::atomic<ULONG> refs_{1};

  private:
    std::shared_ptr<CEntConnection> connection_;
    uint32_t handle_;
    uint16_t iface_;
};

// The COM side of a proxy of interface I.
template <class I>
using ProxyRoot = std::conditional_t<std::is_base_of_v<IDispatch, I>, qk::com::DispatchNotImpl<I>, I>;

// Dual interfaces, those derived from IDispatch, get DispatchNotImpl as their root; the others
// derive from the interface itself.
template <class I> class CProxy : public ProxyRoot<I>, public CProxyBase {
  public:
    CProxy(std::shared_ptr<CEntConnection> connection, uint32_t handle)
        : CProxyBase(std::move(connection), handle, IfaceOf<I>::iface) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        // IUnknown, the proxy's own interface and, for dual interfaces, IDispatch are answered by
        // this object. Every other IID costs a round trip and yields a different proxy object.
        if (riid == IID_IUnknown || riid == IfaceOf<I>::iid ||
            (riid == IID_IDispatch && std::is_base_of_v<IDispatch, I>)) {
            *ppv = static_cast<I *>(this);
            AddRef();
            return S_OK;
        }
        return queryRemote(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    // Reaching zero deletes the proxy, whose base destructor then releases the server's handle.
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
};

// A cross-cast from IUnknown; an object not derived from CProxyBase gives null.
CProxyBase *proxyOf(IUnknown *p) { return dynamic_cast<CProxyBase *>(p); }

// In every proxy class, the integers passed to invoke are the operation numbers the server expects
// for that interface. Each request also carries the interface number, so the same op number in two
// classes names different operations.
class CSession : public CProxy<IEntSession> {
  public:
    using CProxy::CProxy;
    HRESULT STDMETHODCALLTYPE get_LogonTokenMgr(IEntLogonTokenMgr **m) override {
        return invoke(10, {}, {outObject(m)});
    }
    HRESULT STDMETHODCALLTYPE get_UserInfo(IEntUserInfo **i) override {
        return invoke(11, {}, {outObject(i)});
    }
    HRESULT STDMETHODCALLTYPE get_PluginMgr(IEntPluginMgr **m) override {
        return invoke(16, {}, {outObject(m)});
    }
    // outAny accepts whichever interface the server's object has.
    HRESULT STDMETHODCALLTYPE GetService(BSTR server, BSTR service, IUnknown **s) override {
        return invoke(17, {inText(server), inText(service)}, {outAny(s)});
    }
    HRESULT STDMETHODCALLTYPE get_Security(IEntSecurity **s) override {
        return invoke(23, {}, {outObject(s)});
    }
};

class CLogonTokenMgr : public CProxy<IEntLogonTokenMgr> {
  public:
    using CProxy::CProxy;
    HRESULT STDMETHODCALLTYPE CreateLogonToken(BSTR client, LONG minutes, LONG logons, BSTR *token) override {
        return invoke(7, {inText(client), inNumber(minutes), inNumber(logons)}, {outText(token)});
    }
};

class CPluginMgr : public CProxy<IEntPluginMgr> {
  public:
    using CProxy::CProxy;
    // The ProgID travels as a variant, so text, numbers and object proxies all pass through
    // variantValue.
    HRESULT STDMETHODCALLTYPE get_Kind(VARIANT progId, IEntKind **kind) override {
        return invokeWith(8, progId, {outObject(kind)});
    }
    HRESULT STDMETHODCALLTYPE get_Kinds(BSTR group, IEntKinds **kinds) override {
        return invoke(9, {inText(group)}, {outObject(kinds)});
    }
};

class CKinds : public CProxy<IEntKinds> {
  public:
    using CProxy::CProxy;
    HRESULT STDMETHODCALLTYPE get_Item(VARIANT index, IEntKind **kind) override {
        return invokeWith(12, index, {outObject(kind)});
    }
};

class CKind : public CProxy<IEntKind> {
  public:
    using CProxy::CProxy;
    HRESULT STDMETHODCALLTYPE get_Type(SHORT *type) override { return invoke(7, {}, {outShort(type)}); }
};

class CObjectStore : public CProxy<IEntObjectStore> {
  public:
    using CProxy::CProxy;
    HRESULT STDMETHODCALLTYPE Query(BSTR query, IEntObjects **objects) override {
        return invoke(7, {inText(query)}, {outObject(objects)});
    }
    // The collection must be a proxy on this same session's connection.
    HRESULT STDMETHODCALLTYPE Commit(IEntObjects *objects) override { return invokeWith(8, objects, {}); }
    HRESULT STDMETHODCALLTYPE Schedule(IEntObjects *objects, LONG *instance) override {
        return invokeWith(9, objects, {outNumber(instance)});
    }
    HRESULT STDMETHODCALLTYPE get_FileRepository(IEntFileRepository **r) override {
        return invoke(14, {}, {outObject(r)});
    }
    HRESULT STDMETHODCALLTYPE get_RepositoryName(BSTR *name) override {
        return invoke(15, {}, {outText(name)});
    }
};

class CObjects : public CProxy<IEntObjects> {
  public:
    using CProxy::CProxy;
    HRESULT STDMETHODCALLTYPE Next(LONG count, IEntObject **object, LONG *fetched) override {
        // The count lands in a local first, so the server's answer is read even when fetched is
        // null. On failure takeOutputs has zeroed it, so *fetched becomes 0.
        LONG got = 0;
        HRESULT hr = invoke(7, {inNumber(count)}, {outObject(object), outNumber(&got)});
        if (fetched != nullptr)
            *fetched = got;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Reset() override { return invoke(8, {}, {}); }
    HRESULT STDMETHODCALLTYPE Add(IEntKind *kind, IEntObject **object) override {
        return invokeWith(14, kind, {outObject(object)});
    }
};

class CObject : public CProxy<IEntObject> {
  public:
    using CProxy::CProxy;
    HRESULT STDMETHODCALLTYPE get_Property(BSTR name, VARIANT *value) override {
        // The caller's variant is initialised to VT_EMPTY before filling, so its old contents are
        // not freed, and an empty server value leaves it empty.
        return invoke(8, {inText(name)}, {Out{Out::kVariant, value}});
    }
    HRESULT STDMETHODCALLTYPE put_Property(BSTR name, VARIANT value) override {
        Value v;
        // An unsupported variant type fails here, before any request.
        if (HRESULT hr = variantValue(value, v); FAILED(hr))
            return hr;
        return invoke(9, {inText(name), v}, {});
    }
    HRESULT STDMETHODCALLTYPE get_ID(LONG *id) override { return invoke(10, {}, {outNumber(id)}); }
    HRESULT STDMETHODCALLTYPE get_Title(BSTR *t) override { return invoke(12, {}, {outText(t)}); }
    HRESULT STDMETHODCALLTYPE put_Title(BSTR t) override { return invoke(13, {inText(t)}, {}); }
    HRESULT STDMETHODCALLTYPE get_Description(BSTR *t) override { return invoke(14, {}, {outText(t)}); }
    HRESULT STDMETHODCALLTYPE put_Description(BSTR t) override { return invoke(15, {inText(t)}, {}); }
    HRESULT STDMETHODCALLTYPE get_Files(IEntFiles **f) override { return invoke(22, {}, {outObject(f)}); }
    HRESULT STDMETHODCALLTYPE get_SchedulingInfo(IEntSchedulingInfo **i) override {
        return invoke(24, {}, {outObject(i)});
    }
    HRESULT STDMETHODCALLTYPE get_SecurityInfo(IEntSecurityInfo **i) override {
        return invoke(26, {}, {outObject(i)});
    }
};

class CReport : public CProxy<IEntReport> {
  public:
    using CProxy::CProxy;
    HRESULT STDMETHODCALLTYPE put_UseFile(VARIANT_BOOL f) override { return invoke(9, {inFlag(f)}, {}); }
    HRESULT STDMETHODCALLTYPE Refresh() override { return invoke(11, {}, {}); }
    HRESULT STDMETHODCALLTYPE put_EditLogons(VARIANT_BOOL f) override { return invoke(13, {inFlag(f)}, {}); }
    HRESULT STDMETHODCALLTYPE get_Logons(IEntReportLogons **l) override {
        return invoke(14, {}, {outObject(l)});
    }
    HRESULT STDMETHODCALLTYPE get_FormatOptions(IEntFormatOptions **o) override {
        return invoke(19, {}, {outObject(o)});
    }
    HRESULT STDMETHODCALLTYPE get_PrinterOptions(IEntPrinterOptions **o) override {
        return invoke(20, {}, {outObject(o)});
    }
};

class CFiles : public CProxy<IEntFiles> {
  public:
    using CProxy::CProxy;
    HRESULT STDMETHODCALLTYPE get_Item(VARIANT index, IEntFile **file) override {
        return invokeWith(12, index, {outObject(file)});
    }
    HRESULT STDMETHODCALLTYPE Add(VARIANT path, LONG kind, VARIANT extra, LONG options) override {
        // The local file is read first and its bytes are sent in place of the path. A failure
        // reading it, or converting extra, returns before any request.
        Value content, more;
        if (HRESULT hr = fileValue(path, content); FAILED(hr))
            return hr;
        if (HRESULT hr = variantValue(extra, more); FAILED(hr))
            return hr;
        return invoke(14, {content, inNumber(kind), more, inNumber(options)}, {});
    }
};

class CFile : public CProxy<IEntFile> {
  public:
    using CProxy::CProxy;
    HRESULT STDMETHODCALLTYPE get_Name(BSTR *name) override { return invoke(8, {}, {outText(name)}); }
    HRESULT STDMETHODCALLTYPE Overwrite(VARIANT path, VARIANT extra) override {
        // As in CFiles::Add, the file's bytes replace the path on the wire.
        Value content, more;
        if (HRESULT hr = fileValue(path, content); FAILED(hr))
            return hr;
        if (HRESULT hr = variantValue(extra, more); FAILED(hr))
            return hr;
        return invoke(10, {content, more}, {});
    }
};

class CReportLogons : public CProxy<IEntReportLogons> {
  public:
    using CProxy::CProxy;
    // The server's enumerator comes back through outAny as IUnknown.
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown **e) override { return invoke(13, {}, {outAny(e)}); }
};

class CEnumVariant : public CProxy<IEnumVARIANT> {
  public:
    using CProxy::CProxy;
    HRESULT STDMETHODCALLTYPE Next(ULONG celt, VARIANT *rgVar, ULONG *pCeltFetched) override {
        // The count is zeroed before any check. rgVar must not be null, and a caller asking for
        // more than one element must pass pCeltFetched.
        if (pCeltFetched != nullptr)
            *pCeltFetched = 0;
        if (rgVar == nullptr || (celt > 1 && pCeltFetched == nullptr))
            return E_POINTER;
        ULONG total = 0;
        while (total < celt) {
            // Elements come in batches of at most 64 per request, sent straight through call
            // because the reply's value count varies. For celt 150 that is 64, 64 and 22; if the
            // second batch returns only 10, the loop stops at 74 and Next returns S_FALSE.
            ULONG wanted = std::min<ULONG>(celt - total, 64), got = 0;
            HRESULT hr = takeEnumerated(
                connection(),
                connection()->call(ref().handle, ref().iface, 3, {inNumber(static_cast<LONG>(wanted))}),
                wanted, rgVar + total, &got);
            // A failed batch clears what earlier batches filled, so the caller gets no elements
            // and a zero count.
            if (FAILED(hr)) {
                for (ULONG i = 0; i < total; ++i)
                    VariantClear(&rgVar[i]);
                return hr;
            }
            total += got;
            if (got < wanted)
                break;
        }
        if (pCeltFetched != nullptr)
            *pCeltFetched = total;
        // celt 0 makes no request and returns S_OK.
        return total == celt ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG celt) override {
        // The count travels as a signed 32-bit number, so values above 0x7FFFFFFF are refused.
        if (celt > 0x7FFFFFFF)
            return E_INVALIDARG;
        return invoke(4, {inNumber(static_cast<LONG>(celt))}, {});
    }
    HRESULT STDMETHODCALLTYPE Reset() override { return invoke(5, {}, {}); }
    // The clone must come back as another enumerator on the server.
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT **e) override { return invoke(6, {}, {outObject(e)}); }
};

class CReportLogon : public CProxy<IEntReportLogon> {
  public:
    using CProxy::CProxy;
    HRESULT STDMETHODCALLTYPE get_ServerName(BSTR *s) override { return invoke(7, {}, {outText(s)}); }
    HRESULT STDMETHODCALLTYPE put_DatabaseName(BSTR d) override { return invoke(10, {inText(d)}, {}); }
    HRESULT STDMETHODCALLTYPE put_UserName(BSTR u) override { return invoke(12, {inText(u)}, {}); }
    HRESULT STDMETHODCALLTYPE put_Password(BSTR p) override { return invoke(14, {inText(p)}, {}); }
};

class CSchedulingInfo : public CProxy<IEntSchedulingInfo> {
  public:
    using CProxy::CProxy;
    HRESULT STDMETHODCALLTYPE put_RunNow(VARIANT_BOOL f) override { return invoke(11, {inFlag(f)}, {}); }
    HRESULT STDMETHODCALLTYPE put_RetriesAllowed(LONG v) override { return invoke(26, {inNumber(v)}, {}); }
    HRESULT STDMETHODCALLTYPE put_ServerGroupChoice(LONG v) override { return invoke(29, {inNumber(v)}, {}); }
    HRESULT STDMETHODCALLTYPE put_RetryInterval(LONG v) override { return invoke(31, {inNumber(v)}, {}); }
    HRESULT STDMETHODCALLTYPE put_EndAfter(LONG v) override { return invoke(33, {inNumber(v)}, {}); }
    HRESULT STDMETHODCALLTYPE put_ServerGroupID(LONG v) override { return invoke(38, {inNumber(v)}, {}); }
    HRESULT STDMETHODCALLTYPE get_Status(LONG *s) override { return invoke(44, {}, {outNumber(s)}); }
    HRESULT STDMETHODCALLTYPE put_OwnerID(LONG v) override { return invoke(47, {inNumber(v)}, {}); }
};

class CFormatOptions : public CProxy<IEntFormatOptions> {
  public:
    using CProxy::CProxy;
    HRESULT STDMETHODCALLTYPE put_Format(LONG v) override { return invoke(8, {inNumber(v)}, {}); }
};

class CPrinterOptions : public CProxy<IEntPrinterOptions> {
  public:
    using CProxy::CProxy;
    HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL f) override { return invoke(8, {inFlag(f)}, {}); }
    HRESULT STDMETHODCALLTYPE put_PrinterName(BSTR n) override { return invoke(10, {inText(n)}, {}); }
    HRESULT STDMETHODCALLTYPE put_Copies(LONG v) override { return invoke(12, {inNumber(v)}, {}); }
    HRESULT STDMETHODCALLTYPE put_FirstPage(LONG v) override { return invoke(14, {inNumber(v)}, {}); }
    HRESULT STDMETHODCALLTYPE put_LastPage(LONG v) override { return invoke(16, {inNumber(v)}, {}); }
};

class CSecurityInfo : public CProxy<IEntSecurityInfo> {
  public:
    using CProxy::CProxy;
    HRESULT STDMETHODCALLTYPE get_Principals(IEntPrincipals **p) override {
        return invoke(8, {}, {outObject(p)});
    }
};

class CPrincipals : public CProxy<IEntPrincipals> {
  public:
    using CProxy::CProxy;
    HRESULT STDMETHODCALLTYPE Next(LONG count, IEntPrincipal **principal, LONG *fetched) override {
        LONG got = 0;
        HRESULT hr = invoke(7, {inNumber(count)}, {outObject(principal), outNumber(&got)});
        if (fetched != nullptr)
            *fetched = got;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE get_Item(LONG id, IEntPrincipal **principal) override {
        return invoke(14, {inNumber(id)}, {outObject(principal)});
    }
};

class CPrincipal : public CProxy<IEntPrincipal> {
  public:
    using CProxy::CProxy;
    HRESULT STDMETHODCALLTYPE get_ID(LONG *id) override { return invoke(7, {}, {outNumber(id)}); }
    HRESULT STDMETHODCALLTYPE put_Role(LONG role) override { return invoke(10, {inNumber(role)}, {}); }
    HRESULT STDMETHODCALLTYPE get_Rights(IEntRights **r) override { return invoke(11, {}, {outObject(r)}); }
};

class CRights : public CProxy<IEntRights> {
  public:
    using CProxy::CProxy;
    // The key is a variant, so a number or a text can pick the right.
    HRESULT STDMETHODCALLTYPE get_Item(VARIANT key, IEntRight **right) override {
        return invokeWith(12, key, {outObject(right)});
    }
    HRESULT STDMETHODCALLTYPE Add(LONG number, IEntRight **right) override {
        return invoke(14, {inNumber(number)}, {outObject(right)});
    }
};

class CRight : public CProxy<IEntRight> {
  public:
    using CProxy::CProxy;
    HRESULT STDMETHODCALLTYPE put_Granted(VARIANT_BOOL g) override { return invoke(8, {inFlag(g)}, {}); }
};

class CUserInfo : public CProxy<IEntUserInfo> {
  public:
    using CProxy::CProxy;
    HRESULT STDMETHODCALLTYPE get_UserName(BSTR *n) override { return invoke(7, {}, {outText(n)}); }
    HRESULT STDMETHODCALLTYPE get_UserID(LONG *id) override { return invoke(9, {}, {outNumber(id)}); }
    HRESULT STDMETHODCALLTYPE ChangePassword(BSTR oldPassword, BSTR newPassword) override {
        return invoke(16, {inText(oldPassword), inText(newPassword)}, {});
    }
};

class CSecurity : public CProxy<IEntSecurity> {
  public:
    using CProxy::CProxy;
    HRESULT STDMETHODCALLTYPE CheckRight(LONG right, BSTR principal, BSTR kind, LONG *result) override {
        return invoke(7, {inNumber(right), inText(principal), inText(kind)}, {outNumber(result)});
    }
};

class CUser : public CProxy<IEntUser> {
  public:
    using CProxy::CProxy;
    HRESULT STDMETHODCALLTYPE put_FullName(BSTR n) override { return invoke(7, {inText(n)}, {}); }
    HRESULT STDMETHODCALLTYPE put_PasswordExpires(LONG v) override { return invoke(9, {inNumber(v)}, {}); }
    HRESULT STDMETHODCALLTYPE get_ID(LONG *id) override { return invoke(10, {}, {outNumber(id)}); }
    HRESULT STDMETHODCALLTYPE put_MustChangePassword(LONG v) override {
        return invoke(11, {inNumber(v)}, {});
    }
    HRESULT STDMETHODCALLTYPE put_AllowPasswordChange(LONG v) override {
        return invoke(15, {inNumber(v)}, {});
    }
    HRESULT STDMETHODCALLTYPE put_NewPassword(BSTR p) override { return invoke(17, {inText(p)}, {}); }
    HRESULT STDMETHODCALLTYPE get_Groups(IEntIdCollection **g) override {
        return invoke(19, {}, {outObject(g)});
    }
};

class CUserGroup : public CProxy<IEntUserGroup> {
  public:
    using CProxy::CProxy;
    HRESULT STDMETHODCALLTYPE get_Members(IEntIdCollection **m) override {
        return invoke(8, {}, {outObject(m)});
    }
    HRESULT STDMETHODCALLTYPE get_ID(LONG *id) override { return invoke(10, {}, {outNumber(id)}); }
};

class CIdCollection : public CProxy<IEntIdCollection> {
  public:
    using CProxy::CProxy;
    HRESULT STDMETHODCALLTYPE Next(LONG count, LONG *id) override {
        return invoke(7, {inNumber(count)}, {outNumber(id)});
    }
    HRESULT STDMETHODCALLTYPE Reset() override { return invoke(8, {}, {}); }
    HRESULT STDMETHODCALLTYPE get_Count(LONG *count) override { return invoke(11, {}, {outNumber(count)}); }
    HRESULT STDMETHODCALLTYPE Add(LONG id) override { return invoke(14, {inNumber(id)}, {}); }
};

class CServerGroup : public CProxy<IEntServerGroup> {
  public:
    using CProxy::CProxy;
    HRESULT STDMETHODCALLTYPE get_ID(LONG *id) override { return invoke(10, {}, {outNumber(id)}); }
};

class CFileRepository : public CProxy<IEntFileRepository> {
  public:
    using CProxy::CProxy;
    HRESULT STDMETHODCALLTYPE Remove(BSTR path) override { return invoke(9, {inText(path)}, {}); }
    HRESULT STDMETHODCALLTYPE get_File(BSTR path, IEntRepositoryFile **file) override {
        return invoke(11, {inText(path)}, {outObject(file)});
    }
    HRESULT STDMETHODCALLTYPE PutUnique(BSTR repository, VARIANT local, BSTR folder, BSTR prefix,
                                        BSTR extension, BSTR *path, BSTR *commitKey) override {
        // An unreadable local file returns before invoke, which is what clears outputs elsewhere,
        // so both outputs are nulled here.
        Value content;
        if (HRESULT hr = fileValue(local, content); FAILED(hr)) {
            if (path != nullptr)
                *path = nullptr;
            if (commitKey != nullptr)
                *commitKey = nullptr;
            return hr;
        }
        // The reply must carry exactly two values, each text or empty, for path and commitKey.
        return invoke(17, {inText(repository), content, inText(folder), inText(prefix), inText(extension)},
                      {outText(path), outText(commitKey)});
    }
    HRESULT STDMETHODCALLTYPE Replace(BSTR repository, BSTR source, BSTR target, LONG flags) override {
        return invoke(18, {inText(repository), inText(source), inText(target), inNumber(flags)}, {});
    }
    HRESULT STDMETHODCALLTYPE Commit(BSTR key) override { return invoke(20, {inText(key)}, {}); }
};

class CRepositoryFile : public CProxy<IEntRepositoryFile> {
  public:
    using CProxy::CProxy;
    HRESULT STDMETHODCALLTYPE get_Location(BSTR *l) override { return invoke(10, {}, {outText(l)}); }
    HRESULT STDMETHODCALLTYPE get_Version(BSTR *v) override { return invoke(11, {}, {outText(v)}); }
    HRESULT STDMETHODCALLTYPE CopyTo(VARIANT local) override {
        // The local path is checked before the request, so a bad path fetches nothing. A failed
        // request leaves the local file untouched.
        std::string path;
        if (HRESULT hr = localPath(local, path); FAILED(hr))
            return hr;
        // Called directly rather than through invoke because bytes are no output kind. The reply
        // must be exactly one bytes value, which writeLocal then saves.
        entwire::Reply reply = connection()->call(ref().handle, ref().iface, 13, {});
        if (FAILED(reply.hresult))
            return reply.hresult;
        if (reply.values.size() != 1 || reply.values[0].tag != entwire::kBytes)
            return RPC_E_INVALID_DATA;
        return writeLocal(path, reply.values[0].bytes);
    }
};

// The session manager: the one object made by class id. It holds no
// connection; each logon opens one for the session it gives.
class CSessionMgr final : public qk::com::DispatchNotImpl<IEntSessionMgr> {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        // Only these three IIDs are answered, since the manager has no server object to ask for
        // more.
        if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_IEntSessionMgr)
            return E_NOINTERFACE;
        *ppv = static_cast<IEntSessionMgr *>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Logon(BSTR user, BSTR password, BSTR server, BSTR authentication,
                                    IEntSession **session) override {
        // The server name both opens the connection and travels as an input.
        return logon(server, 7, {inText(user), inText(password), inText(server), inText(authentication)},
                     session);
    }
    HRESULT STDMETHODCALLTYPE LogonWithToken(BSTR token, IEntSession **session) override {
        // A token names its server: "<host>:<port>/<secret>".
        std::u16string text = token ? std::u16string(token, SysStringLen(token)) : std::u16string();
        // The server is everything before the last slash, so "h:9000/x" gives "h:9000". With no
        // slash it is empty and open rejects it as E_INVALIDARG. The whole token, server part
        // included, is sent.
        size_t slash = text.rfind(u'/');
        std::u16string server = slash == std::u16string::npos ? std::u16string() : text.substr(0, slash);
        return logon(server, 8, {inText(token)}, session);
    }

  private:
    // Handle 0 with the session-manager interface addresses the server's manager, since this
    // object holds no handle. If the reply carries a session, its proxy shares the connection and
    // keeps it open; otherwise the last shared_ptr goes when this returns and the socket closes.
    HRESULT logon(std::u16string_view server, uint16_t op, std::vector<Value> in, IEntSession **session) {
        if (session == nullptr)
            return E_POINTER;
        *session = nullptr;
        std::shared_ptr<CEntConnection> connection;
        // The server name is converted to UTF-8 for resolution.
        HRESULT hr = CEntConnection::open(qk::toNarrow(CP_UTF8, server), connection);
        if (FAILED(hr))
            return hr;
        return takeOutputs(connection, connection->call(0, entwire::kIfSessionMgr, op, std::move(in)),
                           {outObject(session)});
    }
    HRESULT logon(BSTR server, uint16_t op, std::vector<Value> in, IEntSession **session) {
        // A null BSTR becomes an empty view, which open rejects.
        return logon(std::u16string_view(server ? server : u"", SysStringLen(server)), op, std::move(in),
                     session);
    }

    std::atomic<ULONG> refs_{1};
};

// Clears an output to its empty value.
void clearOut(const Out &o) {
    // Overwrites without freeing, since COM out parameters hold nothing of the caller's on entry.
    // takeOutputs calls it before filling, so every output is defined on every path.
    switch (o.kind) {
    case Out::kText: {
        BSTR &b = *static_cast<BSTR *>(o.target);
        b = nullptr;
        break;
    }
    case Out::kNumber:
        *static_cast<LONG *>(o.target) = 0;
        break;
    case Out::kShort:
        *static_cast<SHORT *>(o.target) = 0;
        break;
    case Out::kVariant:
        VariantInit(static_cast<VARIANT *>(o.target));
        break;
    case Out::kObject:
        *static_cast<void **>(o.target) = nullptr;
        break;
    }
}

// Frees what an output holds and clears it.
void releaseOut(const Out &o) {
    // On an output that clearOut emptied, this only clears it again: a null BSTR, an empty variant
    // and a null pointer hold nothing to free.
    if (o.kind == Out::kText)
        SysFreeString(*static_cast<BSTR *>(o.target));
    else if (o.kind == Out::kVariant)
        VariantClear(static_cast<VARIANT *>(o.target));
    else if (o.kind == Out::kObject && *static_cast<IUnknown **>(o.target) != nullptr)
        (*static_cast<IUnknown **>(o.target))->Release();
    clearOut(o);
}

// The proxy of an object value asked for iid; null when the value names no
// interface of ours or the proxy lacks iid.
HRESULT objectOut(const std::shared_ptr<CEntConnection> &connection, const Value &v, uint16_t iface,
                  REFIID iid, void **target) {
    // An empty value leaves the target null and succeeds.
    if (v.tag == entwire::kEmpty)
        return S_OK;
    // iface 0 accepts any interface; otherwise the value must name exactly the expected one.
    if (v.tag != entwire::kObject || (iface != 0 && v.iface != iface))
        return RPC_E_INVALID_DATA;
    IUnknown *proxy = makeProxy(connection, v.handle, v.iface);
    if (proxy == nullptr)
        return RPC_E_INVALID_DATA;
    // makeProxy's reference is dropped after the query, so on success *target holds the only one.
    // If the query fails, the proxy is deleted and its destructor asks the server to release the
    // handle.
    HRESULT hr = proxy->QueryInterface(iid, target);
    proxy->Release();
    return FAILED(hr) ? RPC_E_INVALID_DATA : S_OK;
}

HRESULT takeOne(const std::shared_ptr<CEntConnection> &connection, const Value &v, const Out &o) {
    switch (o.kind) {
    case Out::kText:
        // An empty value leaves a null BSTR, which COM treats as empty text.
        if (v.tag == entwire::kEmpty)
            return S_OK;
        if (v.tag != entwire::kBstr)
            return RPC_E_INVALID_DATA;
        *static_cast<BSTR *>(o.target) = SysAllocStringLen(v.text.data(), static_cast<UINT>(v.text.size()));
        return *static_cast<BSTR *>(o.target) ? S_OK : E_OUTOFMEMORY;
    case Out::kNumber:
        // Numbers must carry exactly the expected tag; a short is not widened to a long, nor the
        // reverse.
        if (v.tag != entwire::kI4)
            return RPC_E_INVALID_DATA;
        *static_cast<LONG *>(o.target) = v.number;
        return S_OK;
    case Out::kShort:
        if (v.tag != entwire::kI2)
            return RPC_E_INVALID_DATA;
        *static_cast<SHORT *>(o.target) = static_cast<SHORT>(v.number);
        return S_OK;
    case Out::kVariant: {
        // The variant is already VT_EMPTY from clearOut. Each case fills the union and breaks out
        // to set vt.
        auto *var = static_cast<VARIANT *>(o.target);
        switch (v.tag) {
        case entwire::kEmpty:
            return S_OK;
        case entwire::kI2:
            var->iVal = static_cast<SHORT>(v.number);
            break;
        case entwire::kI4:
            var->lVal = v.number;
            break;
        case entwire::kBool:
            // Any nonzero number is true.
            var->boolVal = v.number ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        case entwire::kDate:
            var->date = v.date;
            break;
        case entwire::kBstr:
            var->bstrVal = SysAllocStringLen(v.text.data(), static_cast<UINT>(v.text.size()));
            if (var->bstrVal == nullptr)
                return E_OUTOFMEMORY;
            break;
        case entwire::kObject: {
            // Enumerators come as VT_UNKNOWN. Every other object is asked for IDispatch, and one
            // whose proxy doesn't give it is rejected as invalid data.
            bool dispatch = v.iface != entwire::kIfEnumVariant;
            HRESULT hr = objectOut(connection, v, 0, dispatch ? IID_IDispatch : IID_IUnknown,
                                   reinterpret_cast<void **>(&var->punkVal));
            if (FAILED(hr))
                return hr;
            var->vt = dispatch ? VT_DISPATCH : VT_UNKNOWN;
            return S_OK;
        }
        default:
            return RPC_E_INVALID_DATA;
        }
        // vt is set only after the union is filled, so a failed text allocation leaves the variant
        // VT_EMPTY.
        var->vt = v.tag; // the tags are the variant types
        return S_OK;
    }
    case Out::kObject:
        return objectOut(connection, v, o.iface, *o.iid, static_cast<void **>(o.target));
    }
    return RPC_E_INVALID_DATA;
}

} // namespace

HRESULT takeOutputs(const std::shared_ptr<CEntConnection> &connection, const entwire::Reply &reply,
                    const std::vector<Out> &outs) {
    // All outputs are cleared first, so on a server failure the caller gets its HRESULT with every
    // output empty.
    for (const Out &o : outs)
        clearOut(o);
    if (FAILED(reply.hresult))
        return reply.hresult;
    // The reply must carry exactly one value per output.
    HRESULT hr = reply.values.size() == outs.size() ? S_OK : RPC_E_INVALID_DATA;
    for (size_t i = 0; SUCCEEDED(hr) && i < outs.size(); ++i)
        hr = takeOne(connection, reply.values[i], outs[i]);
    // At the first value that doesn't fit, everything already taken is released, so the caller
    // never owns partial results.
    if (FAILED(hr)) {
        for (const Out &o : outs)
            releaseOut(o);
        return hr;
    }
    // The reply's own success code is returned, so S_FALSE and the like reach the caller.
    return reply.hresult;
}

HRESULT takeEnumerated(const std::shared_ptr<CEntConnection> &connection, const entwire::Reply &reply,
                       ULONG wanted, VARIANT *rgVar, ULONG *fetched) {
    *fetched = 0;
    if (FAILED(reply.hresult))
        return reply.hresult;
    const auto &v = reply.values;
    // The first value is the count n, then exactly n values, with 0 ≤ n ≤ wanted. For wanted 64,
    // [3, obj, obj, obj] gives n 3, while [3, obj] or a count of 65 are invalid data.
    if (v.empty() || v[0].tag != entwire::kI4 || v[0].number < 0 ||
        static_cast<ULONG>(v[0].number) > wanted || v.size() != 1 + static_cast<size_t>(v[0].number))
        return RPC_E_INVALID_DATA;
    ULONG n = static_cast<ULONG>(v[0].number);
    for (ULONG i = 0; i < n; ++i) {
        Out o{Out::kVariant, &rgVar[i]};
        clearOut(o);
        // Only objects are accepted as elements.
        HRESULT hr = v[1 + i].tag == entwire::kObject ? takeOne(connection, v[1 + i], o) : RPC_E_INVALID_DATA;
        if (FAILED(hr)) {
            // On failure elements 0 to i are cleared and fetched stays 0.
            for (ULONG j = 0; j <= i; ++j)
                VariantClear(&rgVar[j]);
            return hr;
        }
    }
    *fetched = n;
    return S_OK;
}

// Maps a wire interface number to its proxy class, with one reference owned by the caller. An
// unknown number gives null, which objectOut reports as invalid data.
IUnknown *makeProxy(const std::shared_ptr<CEntConnection> &c, uint32_t handle, uint16_t iface) {
    switch (iface) {
    case entwire::kIfSession:
        return new CSession(c, handle);
    case entwire::kIfLogonTokenMgr:
        return new CLogonTokenMgr(c, handle);
    case entwire::kIfPluginMgr:
        return new CPluginMgr(c, handle);
    case entwire::kIfKinds:
        return new CKinds(c, handle);
    case entwire::kIfKind:
        return new CKind(c, handle);
    case entwire::kIfObjectStore:
        return new CObjectStore(c, handle);
    case entwire::kIfObjects:
        return new CObjects(c, handle);
    case entwire::kIfObject:
        return new CObject(c, handle);
    case entwire::kIfReport:
        return new CReport(c, handle);
    case entwire::kIfFiles:
        return new CFiles(c, handle);
    case entwire::kIfFile:
        return new CFile(c, handle);
    case entwire::kIfReportLogons:
        return new CReportLogons(c, handle);
    case entwire::kIfEnumVariant:
        return new CEnumVariant(c, handle);
    case entwire::kIfReportLogon:
        return new CReportLogon(c, handle);
    case entwire::kIfSchedulingInfo:
        return new CSchedulingInfo(c, handle);
    case entwire::kIfFormatOptions:
        return new CFormatOptions(c, handle);
    case entwire::kIfPrinterOptions:
        return new CPrinterOptions(c, handle);
    case entwire::kIfSecurityInfo:
        return new CSecurityInfo(c, handle);
    case entwire::kIfPrincipals:
        return new CPrincipals(c, handle);
    case entwire::kIfPrincipal:
        return new CPrincipal(c, handle);
    case entwire::kIfRights:
        return new CRights(c, handle);
    case entwire::kIfRight:
        return new CRight(c, handle);
    case entwire::kIfUserInfo:
        return new CUserInfo(c, handle);
    case entwire::kIfSecurity:
        return new CSecurity(c, handle);
    case entwire::kIfUser:
        return new CUser(c, handle);
    case entwire::kIfUserGroup:
        return new CUserGroup(c, handle);
    case entwire::kIfIdCollection:
        return new CIdCollection(c, handle);
    case entwire::kIfServerGroup:
        return new CServerGroup(c, handle);
    case entwire::kIfFileRepository:
        return new CFileRepository(c, handle);
    case entwire::kIfRepositoryFile:
        return new CRepositoryFile(c, handle);
    default:
        return nullptr;
    }
}

HRESULT createSessionMgr(REFIID riid, void **ppv) {
    // QueryInterface adds a reference and Release drops the one from creation, so on success the
    // caller holds the only reference. For an unsupported IID or a null ppv, the manager is
    // deleted and the error returned.
    auto *manager = new (std::nothrow) CSessionMgr;
    if (manager == nullptr)
        return E_OUTOFMEMORY;
    HRESULT hr = manager->QueryInterface(riid, ppv);
    manager->Release();
    return hr;
}

} // namespace entobj
