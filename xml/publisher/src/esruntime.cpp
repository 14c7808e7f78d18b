/*
 * Keeps the client's process-wide state in one lazily made Runtime: the status-text module, chosen
 * once under a once_flag, and the table that owns sessions behind handles. Around it sit the
 * shared helpers. setError fills a status text's placeholders itself instead of using it as a
 * format. CBstr, CBstrOut and the variant builders convert between ANSI code page text and the
 * wide BSTRs the server interfaces take. objectStoreService asks a session for its object store.
 */
#include "esruntime.h"

#include "centsession.h"
#include "chandletable.h"
#include "resdll.h"

#include "qkwin/codepage.h"
#include "qkwin/locale.h"

#include <mutex>

namespace {

// once guards the single choice of texts; languageHolder is handed to loadLanguageResDll as an out
// parameter beside the returned texts module.
struct Runtime {
    std::once_flag once;
    HRESMODULE languageHolder = nullptr;
    HRESMODULE texts = nullptr;
    CHandleTable<CEntSession> sessions;
};

// Made on first use and never destroyed: nothing runs at load or unload.
Runtime &runtime() {
    // Initialisation of a function-local static is thread-safe, so concurrent first callers all
    // get the same Runtime.
    static Runtime *r = new Runtime;
    return *r;
}

} // namespace

HRESMODULE esTextModule() {
    Runtime &r = runtime();
    // Later callers wait until the first load finishes, then get the cached module, even when it
    // is null.
    std::call_once(r.once, [&r] {
        r.texts = loadLanguageResDll(&publisher::kOwnResources, "qkpublisherres", &r.languageHolder);
    });
    return r.texts;
}

int loadStatusText(ESStatus code, CStrBuf &target) {
    // Status codes map to string ids shifted by ES_TEXT_OFFSET, so code 501 loads string 501 +
    // ES_TEXT_OFFSET.
    return target.loadString(esTextModule(), code + ES_TEXT_OFFSET);
}

ESStatus setError(CStrBuf &error, ESStatus code, std::initializer_list<std::string> values) {
    CStrBuf text;
    loadStatusText(code, text);
    std::string filled;
    const char *t = text.getText();
    auto next = values.begin();
    // Walks the text once: "%s" and "%d" take the next value, "%%" becomes "%", and any other
    // character is copied. For "%s is not a user" with {"nobody"} the result is "nobody is not a
    // user"; placeholders beyond the values vanish and extra values are ignored.
    for (size_t i = 0; t[i] != '\0'; ++i) {
        if (t[i] == '%' && (t[i + 1] == 's' || t[i + 1] == 'd')) {
            if (next != values.end())
                filled += *next++;
            ++i;
        } else if (t[i] == '%' && t[i + 1] == '%') {
            filled += '%';
            ++i;
        } else {
            filled += t[i];
        }
    }
    // When assign refuses the full text, the text cut to kMaxCapacity - 1 characters is stored
    // instead.
    if (!error.assign(filled.c_str()))
        error.assign(filled.substr(0, CStrBuf::kMaxCapacity - 1).c_str());
    return code;
}

ESHANDLE addSession(std::unique_ptr<CEntSession> &&session) {
    return runtime().sessions.add(std::move(session));
}

CEntSession *findSession(ESHANDLE handle) { return runtime().sessions.find(handle); }

std::unique_ptr<CEntSession> removeSession(ESHANDLE handle) { return runtime().sessions.remove(handle); }

CBstr::CBstr(const char *ansi) {
    // A null pointer is taken as empty text; b_ stays null if allocation fails, which valid()
    // reports.
    std::u16string wide = qk::toWide(CP_ACP, ansi != nullptr ? ansi : "");
    b_ = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

std::string CBstrOut::ansi() const {
    if (b_ == nullptr)
        return {};
    return qk::toNarrow(CP_ACP, std::u16string_view(b_, SysStringLen(b_)));
}

VARIANT variantOf(SHORT value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I2;
    v.iVal = value;
    return v;
}

VARIANT variantOf(LONG value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

VARIANT textVariant(const char *ansi) {
    VARIANT v;
    VariantInit(&v);
    std::u16string wide = qk::toWide(CP_ACP, ansi != nullptr ? ansi : "");
    v.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    // vt stays VT_EMPTY on failure, so clearing the variant frees nothing.
    if (v.bstrVal != nullptr)
        v.vt = VT_BSTR;
    return v;
}

std::string decimal(long long value) { return std::to_string(value); }

bool objectStoreService(ent::IEntSession *session, qk::com::ComPtr<ent::IEntObjectStore> &store) {
    qk::com::ComPtr<IUnknown> service;
    CBstr server(""), name("ObjectStore");
    // Short-circuits: a failed GetService, a null service, a failed query or a null store all give
    // false.
    return SUCCEEDED(session->GetService(server, name, service.put())) && service &&
           SUCCEEDED(service.queryInterface(ent::IID_IEntObjectStore, store)) && store;
}
