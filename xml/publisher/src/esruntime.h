// What the enterprise server client keeps per process and the helpers its
// parts share: the status texts (the language resource library
// "qkpublisherres" when one is accepted, else the module's own texts), chosen
// once on first use; the table of session handles; error texts; text
// conversions between the ANSI code page and the server's wide strings.
#pragma once

#include <memory>

#include "cstrbuf.h"
#include "esapi.h"

#include "enterprise/entobjects.h"
#include "qkwin/com.h"
#include "qkwin/guarded.h"

#include <initializer_list>
#include <new>
#include <string>

class CEntSession;

namespace qk {
class ResourceTable;
}

namespace publisher {

// The module's own English texts (compiled in).
extern const qk::ResourceTable kOwnResources;

} // namespace publisher

// The text module, chosen once.
HRESMODULE esTextModule();
// The text of a status code into target (replaced).
int loadStatusText(ESStatus code, CStrBuf &target);

// Replaces the error text with the text of code, its "%s" and "%d" filled in
// order with the values (the text is never used as a format); answers code.
ESStatus setError(CStrBuf &error, ESStatus code, std::initializer_list<std::string> values = {});

// A new id for the session (the table owns it from now on); 0 when full.
// When no id is left the session stays with the caller.
ESHANDLE addSession(std::unique_ptr<CEntSession> &&session);
CEntSession *findSession(ESHANDLE handle);
std::unique_ptr<CEntSession> removeSession(ESHANDLE handle);

// A BSTR made from ANSI text, freed with the object.
class CBstr {
  public:
    explicit CBstr(const char *ansi = "");
    ~CBstr() { SysFreeString(b_); }
    CBstr(const CBstr &) = delete;
    CBstr &operator=(const CBstr &) = delete;
    operator BSTR() const { return b_; }
    // False when the text could not be made (out of memory).
    bool valid() const { return b_ != nullptr; }

  private:
    BSTR b_;
};

// A BSTR received, freed with the object.
class CBstrOut {
  public:
    CBstrOut() = default;
    ~CBstrOut() { SysFreeString(b_); }
    CBstrOut(const CBstrOut &) = delete;
    CBstrOut &operator=(const CBstrOut &) = delete;
    BSTR *put() {
        SysFreeString(b_);
        b_ = nullptr;
        return &b_;
    }
    BSTR get() const { return b_; }
    // The text in the ANSI code page.
    std::string ansi() const;

  private:
    BSTR b_ = nullptr;
};

// Variants of the kinds the parts pass.
VARIANT variantOf(SHORT value);
VARIANT variantOf(LONG value);
// A text variant; VT_EMPTY when the text cannot be made. Clear it after use.
VARIANT textVariant(const char *ansi);

// The session's object store service (empty server name, "ObjectStore").
bool objectStoreService(ent::IEntSession *session, qk::com::ComPtr<ent::IEntObjectStore> &store);

// A decimal number as text.
std::string decimal(long long value);

// What an entry answers when its body throws: out of memory 501, any other exception 502.
inline constexpr qk::Thrown<ESStatus> kEsThrown{ES_INTERNAL_ERROR, ES_OUT_OF_MEMORY};
