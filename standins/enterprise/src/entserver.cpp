/*
 * Serves a connection's object model: each request names a numeric handle, an interface and an
 * operation, and CConnection::handle routes it to the SObject behind the handle. Handle 0 is
 * reserved for logon, which yields a session; from the session come the object store, the token
 * manager and the other services, each registered as a new handle. Objects read through a query
 * become SCopy copies, and their sub-objects (files, logons, rights, scheduling) hold the copy
 * through a shared pointer and edit its CopyData in place. The copy marks those edits with changed
 * flags, and the store writes them when a collection is committed. Tokens are kept only as
 * digests, and configured faults can force any interface and operation to fail.
 */
#include "entserver.h"

#include "entreportfile.h"
#include "entsecret.h"

#include "qkwin/clock.h"
#include "qkwin/codepage.h"
#include "qkwin/locale.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

namespace entserv {

using entwire::Value;

namespace {

// Per-connection cap on live handles; going past it throws bad_alloc, which handle answers as
// E_OUTOFMEMORY.
constexpr size_t kMaxHandles = 1u << 20;
constexpr int32_t kMaxTokenMinutes = 1000000;
constexpr uint32_t kMaxFetch = 64;
constexpr const char *kUndefined = "UNDEFINED";

// Empty output for non-empty input is taken as a failed conversion.
std::string utf8(const std::u16string &text, bool *ok) {
    bool good = true;
    std::string out = qk::toNarrow(CP_UTF8, text, true, nullptr);
    if (out.empty() && !text.empty())
        good = false;
    if (ok != nullptr)
        *ok = good;
    return out;
}

Value textValue(const std::string &text) { return Value::bstr(qk::toWide(CP_UTF8, text)); }

// Argument access: each reader marks a missing or mistyped value, check()
// then answers the error.
class Args {
  public:
    explicit Args(const std::vector<Value> &values) : v_(values) {}

    // I4, I2 and Bool values are all read as numbers, so a Bool gives 0 or its stored number.
    int32_t number(size_t i) {
        if (i >= v_.size() ||
            (v_[i].tag != entwire::kI4 && v_[i].tag != entwire::kI2 && v_[i].tag != entwire::kBool)) {
            bad_ = true;
            return 0;
        }
        return v_[i].number;
    }
    bool flag(size_t i) { return number(i) != 0; }
    std::string text(size_t i) {
        // An empty value reads as an empty string and is not marked bad, so optional text
        // arguments may be left empty.
        if (i < v_.size() && v_[i].tag == entwire::kEmpty)
            return {};
        if (i >= v_.size() || v_[i].tag != entwire::kBstr) {
            bad_ = true;
            return {};
        }
        bool ok = true;
        std::string out = utf8(v_[i].text, &ok);
        bad_ = bad_ || !ok;
        return out;
    }
    const std::string &bytes(size_t i) {
        // Static fallbacks give callers a reference that stays valid even when the value is
        // missing.
        static const std::string none;
        if (i >= v_.size() || v_[i].tag != entwire::kBytes) {
            bad_ = true;
            return none;
        }
        return v_[i].bytes;
    }
    const Value &value(size_t i) {
        static const Value none;
        if (i >= v_.size()) {
            bad_ = true;
            return none;
        }
        return v_[i];
    }
    // S_OK when exactly count values came and each read was of its type.
    HRESULT check(size_t count) const {
        // The count is checked before the type flag, so a wrong count wins over a wrong type.
        // Readers are called before this check, so every position is read.
        if (v_.size() != count)
            return DISP_E_BADPARAMCOUNT;
        return bad_ ? DISP_E_TYPEMISMATCH : S_OK;
    }

  private:
    const std::vector<Value> &v_;
    bool bad_ = false;
};

// Needs an Args named a in scope. It returns the failure from the enclosing function, so handlers
// read their arguments first and then invoke it.
#define QK_ARGS(count)                                                                                       \
    do {                                                                                                     \
        if (HRESULT argsHr = a.check(count); FAILED(argsHr))                                                 \
            return argsHr;                                                                                   \
    } while (0)

// Answers an operation without inputs with a new object of T.
template <class T, class... A>
HRESULT handOut(CConnection &c, Args &a, uint16_t iface, std::vector<Value> &out, A &&...args) {
    QK_ARGS(0);
    out = {c.add(std::make_shared<T>(std::forward<A>(args)...), iface)};
    return S_OK;
}

// Reads an optional minus sign and one to ten digits, and keeps only values in int32 range. For
// example, "-2147483648" passes and "2147483648" fails. A longer digit run stops after ten digits,
// and the caller's end-of-text check then refuses it. On failure at may have moved, and every
// caller then gives up.
bool parseNumber(const std::string &text, size_t &at, int32_t &value) {
    size_t start = at;
    if (at < text.size() && text[at] == '-')
        ++at;
    size_t digits = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - digits < 10)
        ++at;
    if (at == digits)
        return false;
    errno = 0;
    long long v = std::strtoll(text.substr(start, at - start).c_str(), nullptr, 10);
    if (errno != 0 || v < INT32_MIN || v > INT32_MAX)
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

// Matches the literal exactly and case-sensitively at position at, and advances past it only on a
// match.
bool consume(const std::string &text, size_t &at, const char *literal) {
    size_t n = std::strlen(literal);
    if (text.compare(at, n, literal) != 0)
        return false;
    at += n;
    return true;
}

// The three query shapes the server answers; anything else is refused.
struct Query {
    enum { ById, Children, Kind } shape;
    int32_t id = 0, type = 0, parent = 0;
    std::string progId;
};

// Each shape must match its text exactly, down to spacing, and end with nothing left over. For
// example, "SELECT * FROM QI_OBJECTS WHERE PI_ID = 42" gives ById with id 42. A prefix that
// matches but a tail that doesn't returns false without trying the other shapes.
bool parseQuery(const std::string &text, Query &q) {
    size_t at = 0;
    if (consume(text, at, "SELECT * FROM QI_OBJECTS WHERE PI_ID = ")) {
        q.shape = Query::ById;
        return parseNumber(text, at, q.id) && at == text.size();
    }
    at = 0;
    if (consume(text, at, "SELECT * FROM QI_OBJECTS WHERE PI_OBTYPE = ")) {
        q.shape = Query::Children;
        return parseNumber(text, at, q.type) && consume(text, at, " AND PI_PARENTID = ") &&
               parseNumber(text, at, q.parent) && consume(text, at, " ORDER BY PI_NAME") && at == text.size();
    }
    at = 0;
    if (consume(text, at, "SELECT * FROM QI_SYSTEM WHERE PI_PROGID = '")) {
        q.shape = Query::Kind;
        // Only letters, digits and dots may sit inside the quotes, so the closing "' ORDER BY
        // PI_NAME" must follow straight after them.
        while (at < text.size() && (std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '.'))
            q.progId += text[at++];
        return !q.progId.empty() && consume(text, at, "' ORDER BY PI_NAME") && at == text.size();
    }
    return false;
}

} // namespace

// An object of the model behind a handle.
class SObject : public std::enable_shared_from_this<SObject> {
  public:
    virtual ~SObject() = default;
    // QueryInterface relies on this check before it registers the same object under another
    // interface.
    virtual bool offers(uint16_t iface) const = 0;
    virtual HRESULT call(CConnection &c, uint16_t iface, uint16_t op, Args &a, std::vector<Value> &out) = 0;
};

namespace {

// An object that offers one interface.
template <uint16_t Iface> class SSimple : public SObject {
  public:
    bool offers(uint16_t iface) const override { return iface == Iface; }
};

// A session's copy of a stored or new object.
class SCopy : public SObject {
  public:
    explicit SCopy(CopyData data) : d(std::move(data)) {}

    // The object interface is always offered; the other sides are offered only when the row's type
    // matches.
    bool offers(uint16_t iface) const override {
        switch (iface) {
        case entwire::kIfObject:
            return true;
        case entwire::kIfReport:
            return d.row.type == kReportType;
        case entwire::kIfUser:
            return d.row.type == kUserType;
        case entwire::kIfUserGroup:
            return d.row.type == kGroupType;
        case entwire::kIfServerGroup:
            return d.row.type == kServerGroupType;
        default:
            return false;
        }
    }
    HRESULT call(CConnection &c, uint16_t iface, uint16_t op, Args &a, std::vector<Value> &out) override;

    // Loads file paths at most once per copy. A new copy has no stored files, and the store is not
    // asked again after loadFiles has run.
    void loadFiles(CEntStore &store) {
        if (d.filesLoaded)
            return;
        if (!d.isNew)
            for (const std::string &path : store.reportFiles(d.row.id))
                d.files.push_back({path, std::nullopt});
        d.filesLoaded = true;
    }
    // The logons: one per table of the report file (a new content counts).
    void loadLogons(CEntStore &store) {
        if (d.logonsLoaded)
            return;
        loadFiles(store);
        d.logons.clear();
        std::string content;
        // The first file's unsaved content takes precedence over the stored file. The result of
        // readFile is not checked, so a read that fails leaves the content empty.
        if (!d.files.empty()) {
            if (d.files.front().content)
                content = *d.files.front().content;
            else
                store.readFile(d.files.front().path, content);
        }
        std::vector<TableLogon> tables;
        // When the report file cannot be parsed, the logon list stays empty but still counts as
        // loaded.
        if (reportTableLogons(content, tables))
            for (const TableLogon &t : tables)
                d.logons.push_back({t.server, t.database, t.user, false});
        d.logonsLoaded = true;
    }
    void loadGroups(CEntStore &store) {
        if (!d.groupsLoaded && !d.isNew)
            d.groups = store.groupsOf(d.row.id);
        d.groupsLoaded = true;
    }
    void loadAcl(CEntStore &store) {
        if (!d.aclLoaded && !d.isNew)
            d.acl = store.rightsOn(d.row.id);
        d.aclLoaded = true;
    }

    CopyData d;
};

class SCollection : public SSimple<entwire::kIfObjects> {
  public:
    HRESULT call(CConnection &c, uint16_t, uint16_t op, Args &a, std::vector<Value> &out) override {
        switch (op) {
        // Hands out one copy per call, so only a count of 1 is accepted. At the end it answers an
        // empty value, 0 and S_FALSE.
        case 7: {
            int32_t count = a.number(0);
            QK_ARGS(1);
            if (count != 1)
                return E_INVALIDARG;
            // The cursor stays put at the end until op 8 resets it.
            if (cursor >= items.size()) {
                out = {Value(), Value::i4(0)};
                return S_FALSE;
            }
            out = {c.add(items[cursor++], entwire::kIfObject), Value::i4(1)};
            return S_OK;
        }
        case 8:
            QK_ARGS(0);
            cursor = 0;
            return S_OK;
        case 14: {
            // Only an SKind offers the kind interface, so a handle registered for it holds an
            // SKind; add relies on this for its static_cast.
            auto kind = c.objectOf(a.value(0), entwire::kIfKind);
            QK_ARGS(1);
            if (!kind)
                return E_INVALIDARG;
            return add(c, kind, out);
        }
        default:
            return E_NOTIMPL;
        }
    }
    HRESULT add(CConnection &c, const std::shared_ptr<SObject> &kind, std::vector<Value> &out);

    std::vector<std::shared_ptr<SCopy>> items;
    size_t cursor = 0;
};

class SKind : public SSimple<entwire::kIfKind> {
  public:
    explicit SKind(const Kind &k) : kind(k) {}
    HRESULT call(CConnection &, uint16_t, uint16_t op, Args &a, std::vector<Value> &out) override {
        if (op != 7)
            return E_NOTIMPL;
        QK_ARGS(0);
        out = {Value::i2(kind.type)};
        return S_OK;
    }
    // A reference, so the Kind it was built from must outlive this object.
    const Kind &kind;
};

// Creates a new, unsaved copy of the kind and appends it to the collection. All its load flags are
// set, so nothing is ever read from the store for it.
HRESULT SCollection::add(CConnection &c, const std::shared_ptr<SObject> &kindObject,
                         std::vector<Value> &out) {
    const Kind &kind = static_cast<SKind &>(*kindObject).kind;
    CopyData d;
    d.isNew = true;
    d.row.type = kind.type;
    d.row.progId = kind.progId;
    d.filesLoaded = d.logonsLoaded = d.groupsLoaded = d.aclLoaded = true;
    auto copy = std::make_shared<SCopy>(std::move(d));
    items.push_back(copy);
    out = {c.add(copy, entwire::kIfObject)};
    return S_OK;
}

class SKinds : public SSimple<entwire::kIfKinds> {
  public:
    HRESULT call(CConnection &c, uint16_t, uint16_t op, Args &a, std::vector<Value> &out) override {
        if (op != 12)
            return E_NOTIMPL;
        int32_t index = a.number(0);
        QK_ARGS(1);
        // Indices are 1-based: 1 is the folder kind and 2 the report kind.
        static const Kind *const kDesktop[] = {kindByType(kFolderType), kindByType(kReportType)};
        if (index < 1 || index > 2)
            return DISP_E_BADINDEX;
        out = {c.add(std::make_shared<SKind>(*kDesktop[index - 1]), entwire::kIfKind)};
        return S_OK;
    }
};

class SPluginMgr : public SSimple<entwire::kIfPluginMgr> {
  public:
    HRESULT call(CConnection &c, uint16_t, uint16_t op, Args &a, std::vector<Value> &out) override {
        if (op == 8) {
            std::string progId = a.text(0);
            QK_ARGS(1);
            const Kind *kind = kindByProgId(progId);
            if (kind == nullptr)
                return E_INVALIDARG;
            out = {c.add(std::make_shared<SKind>(*kind), entwire::kIfKind)};
            return S_OK;
        }
        if (op == 9) {
            std::string group = a.text(0);
            QK_ARGS(1);
            // Only the "desktop" group is known, and its name is compared without regard to case.
            if (strcasecmp(group.c_str(), "desktop") != 0)
                return E_INVALIDARG;
            out = {c.add(std::make_shared<SKinds>(), entwire::kIfKinds)};
            return S_OK;
        }
        return E_NOTIMPL;
    }
};

// Ids: a user's groups (changes go to the user's copy) or a group's members.
class SIds : public SSimple<entwire::kIfIdCollection> {
  public:
    HRESULT call(CConnection &, uint16_t, uint16_t op, Args &a, std::vector<Value> &out) override {
        // With an owner, the list is the owner copy's groups, so additions edit the user's copy.
        // Without one, it is a snapshot of ids that cannot be changed.
        std::vector<int32_t> &list = owner ? owner->d.groups : ids;
        switch (op) {
        case 7: {
            int32_t count = a.number(0);
            QK_ARGS(1);
            if (count != 1)
                return E_INVALIDARG;
            if (cursor >= list.size()) {
                out = {Value::i4(0)};
                return S_FALSE;
            }
            out = {Value::i4(list[cursor++])};
            return S_OK;
        }
        case 8:
            QK_ARGS(0);
            cursor = 0;
            return S_OK;
        case 11:
            QK_ARGS(0);
            out = {Value::i4(static_cast<int32_t>(list.size()))};
            return S_OK;
        case 14: {
            int32_t id = a.number(0);
            QK_ARGS(1);
            if (!owner)
                return E_ACCESSDENIED;
            // Adding an id already in the list succeeds without changing anything.
            for (int32_t g : list)
                if (g == id)
                    return S_OK;
            list.push_back(id);
            owner->d.groupsChanged = true;
            return S_OK;
        }
        default:
            return E_NOTIMPL;
        }
    }
    std::shared_ptr<SCopy> owner;
    std::vector<int32_t> ids;
    size_t cursor = 0;
};

// Sub-objects of a copy: each keeps the copy alive and works on its data.
template <uint16_t Iface> class SPart : public SSimple<Iface> {
  public:
    explicit SPart(std::shared_ptr<SCopy> copy) : copy_(std::move(copy)) {}

  protected:
    std::shared_ptr<SCopy> copy_;
    CopyData &d() { return copy_->d; }
};

class SFile : public SPart<entwire::kIfFile> {
  public:
    SFile(std::shared_ptr<SCopy> copy, size_t index) : SPart(std::move(copy)), index_(index) {}
    HRESULT call(CConnection &, uint16_t, uint16_t op, Args &a, std::vector<Value> &out) override {
        // Files are only ever appended, so this guard holds for every handle made by SFiles.
        if (index_ >= d().files.size())
            return E_UNEXPECTED;
        if (op == 8) {
            QK_ARGS(0);
            out = {textValue(d().files[index_].path)};
            return S_OK;
        }
        // The second argument is read only so the argument count checks out; its value is unused.
        if (op == 10) {
            const std::string &content = a.bytes(0);
            a.value(1);
            QK_ARGS(2);
            d().files[index_].content = content;
            d().filesChanged = true;
            // New content in the first file makes the next loadLogons read the logons again from
            // that content.
            if (index_ == 0)
                d().logonsLoaded = false;
            return S_OK;
        }
        return E_NOTIMPL;
    }

  private:
    size_t index_;
};

class SFiles : public SPart<entwire::kIfFiles> {
  public:
    using SPart::SPart;
    HRESULT call(CConnection &c, uint16_t, uint16_t op, Args &a, std::vector<Value> &out) override {
        copy_->loadFiles(c.context().store);
        if (op == 12) {
            int32_t index = a.number(0);
            QK_ARGS(1);
            // Indices are 1-based, so a copy with 3 files accepts 1 to 3.
            if (index < 1 || static_cast<size_t>(index) > d().files.size())
                return DISP_E_BADINDEX;
            out = {c.add(std::make_shared<SFile>(copy_, static_cast<size_t>(index - 1)), entwire::kIfFile)};
            return S_OK;
        }
        if (op == 14) {
            const std::string &content = a.bytes(0);
            a.number(1);
            a.value(2);
            a.number(3);
            QK_ARGS(4);
            // An added file has no path until it is committed, and only its content is kept. The
            // other three arguments are read only for the count.
            d().files.push_back({std::string(), content});
            d().filesChanged = true;
            // If the added file is now the first one, the logons must come from it.
            if (d().files.size() == 1)
                d().logonsLoaded = false;
            return S_OK;
        }
        return E_NOTIMPL;
    }
};

class SLogon : public SPart<entwire::kIfReportLogon> {
  public:
    SLogon(std::shared_ptr<SCopy> copy, size_t index) : SPart(std::move(copy)), index_(index) {}
    HRESULT call(CConnection &, uint16_t, uint16_t op, Args &a, std::vector<Value> &out) override {
        if (index_ >= d().logons.size())
            return E_UNEXPECTED;
        LogonEntry &l = d().logons[index_];
        if (op == 7) {
            QK_ARGS(0);
            out = {textValue(l.server)};
            return S_OK;
        }
        // Ops 10, 12 and 14 each take one text; anything else is not implemented.
        if (op != 10 && op != 12 && op != 14)
            return E_NOTIMPL;
        std::string text = a.text(0);
        QK_ARGS(1);
        if (op == 10)
            l.database = text;
        else if (op == 12)
            l.user = text;
        else
            l.passwordSet = true; // the password itself is not kept
        return S_OK;
    }

  private:
    size_t index_;
};

class SLogonEnum : public SPart<entwire::kIfEnumVariant> {
  public:
    using SPart::SPart;
    HRESULT call(CConnection &c, uint16_t, uint16_t op, Args &a, std::vector<Value> &out) override {
        switch (op) {
        case 3: {
            int32_t wanted = a.number(0);
            QK_ARGS(1);
            // Calls are capped at kMaxFetch (64) logons. The first output value is the count
            // fetched, followed by one handle per logon. For example, wanting 3 with 2 left gives
            // [2, logon, logon] and S_FALSE.
            if (wanted < 0 || static_cast<uint32_t>(wanted) > kMaxFetch)
                return E_INVALIDARG;
            out = {Value::i4(0)};
            int32_t fetched = 0;
            for (; fetched < wanted && cursor_ < d().logons.size(); ++fetched)
                out.push_back(c.add(std::make_shared<SLogon>(copy_, cursor_++), entwire::kIfReportLogon));
            out[0] = Value::i4(fetched);
            return fetched == wanted ? S_OK : S_FALSE;
        }
        case 4: {
            int32_t skip = a.number(0);
            QK_ARGS(1);
            if (skip < 0)
                return E_INVALIDARG;
            // For example, with 5 logons, the cursor at 3 and a skip of 4: 2 are left, the cursor
            // moves to 5 and the result is S_FALSE.
            size_t left = d().logons.size() - cursor_;
            cursor_ += std::min<size_t>(left, static_cast<size_t>(skip));
            return static_cast<size_t>(skip) <= left ? S_OK : S_FALSE;
        }
        case 5:
            QK_ARGS(0);
            cursor_ = 0;
            return S_OK;
        case 6: {
            QK_ARGS(0);
            // The clone shares the copy but has its own cursor, starting from the current
            // position.
            auto clone = std::make_shared<SLogonEnum>(copy_);
            clone->cursor_ = cursor_;
            out = {c.add(clone, entwire::kIfEnumVariant)};
            return S_OK;
        }
        default:
            return E_NOTIMPL;
        }
    }

  private:
    size_t cursor_ = 0;
};

// A part with one operation: it loads what the copy needs and hands out the next part.
template <uint16_t Iface, uint16_t Op, class Next, uint16_t NextIface, void (SCopy::*Load)(CEntStore &)>
class SOpener : public SPart<Iface> {
  public:
    using SPart<Iface>::SPart;
    // Runs the Load member on the copy before handing out Next, so Next sees its data loaded. For
    // SLogons that is the logons, and for SSecurityInfo the access list.
    HRESULT call(CConnection &c, uint16_t, uint16_t op, Args &a, std::vector<Value> &out) override {
        if (op != Op)
            return E_NOTIMPL;
        QK_ARGS(0);
        ((*this->copy_).*Load)(c.context().store);
        out = {c.add(std::make_shared<Next>(this->copy_), NextIface)};
        return S_OK;
    }
};

using SLogons =
    SOpener<entwire::kIfReportLogons, 13, SLogonEnum, entwire::kIfEnumVariant, &SCopy::loadLogons>;

class SScheduling : public SPart<entwire::kIfSchedulingInfo> {
  public:
    using SPart::SPart;
    HRESULT call(CConnection &c, uint16_t, uint16_t op, Args &a, std::vector<Value> &out) override {
        if (op == 44) {
            QK_ARGS(0);
            // A new copy has no id in the store, so it answers as if it were not an instance; so
            // does any negative status from the store.
            int32_t status = d().isNew ? -1 : c.context().store.runStatus(d().row.id);
            if (status < 0)
                return DISP_E_MEMBERNOTFOUND; // not an instance
            out = {Value::i4(status)};
            return S_OK;
        }
        // All seven ops take one number. Only 29, 38 and 47 store it; the others accept the value
        // and drop it.
        if (op != 11 && op != 26 && op != 29 && op != 31 && op != 33 && op != 38 && op != 47)
            return E_NOTIMPL;
        int32_t value = a.number(0);
        QK_ARGS(1);
        if (op == 29)
            d().serverGroupChoice = value;
        else if (op == 38)
            d().serverGroupId = value;
        else if (op == 47)
            d().owner = value;
        return S_OK;
    }
};

class SFormat : public SPart<entwire::kIfFormatOptions> {
  public:
    using SPart::SPart;
    HRESULT call(CConnection &, uint16_t, uint16_t op, Args &a, std::vector<Value> &) override {
        if (op != 8)
            return E_NOTIMPL;
        int32_t format = a.number(0);
        QK_ARGS(1);
        d().format = format;
        return S_OK;
    }
};

class SPrinter : public SPart<entwire::kIfPrinterOptions> {
  public:
    using SPart::SPart;
    HRESULT call(CConnection &, uint16_t, uint16_t op, Args &a, std::vector<Value> &) override {
        if (op == 10) {
            std::string name = a.text(0);
            QK_ARGS(1);
            d().printer = name;
            return S_OK;
        }
        // Ops 12, 14 and 16 are accepted with one number that is then discarded; only op 8 keeps
        // its value.
        if (op != 8 && op != 12 && op != 14 && op != 16)
            return E_NOTIMPL;
        int32_t value = a.number(0);
        QK_ARGS(1);
        if (op == 8)
            d().printerEnabled = value != 0;
        return S_OK;
    }
};

class SRight : public SPart<entwire::kIfRight> {
  public:
    SRight(std::shared_ptr<SCopy> copy, int32_t principal, int32_t number)
        : SPart(std::move(copy)), principal_(principal), number_(number) {}
    HRESULT call(CConnection &, uint16_t, uint16_t op, Args &a, std::vector<Value> &) override {
        if (op != 8)
            return E_NOTIMPL;
        bool granted = a.flag(0);
        QK_ARGS(1);
        // operator[] adds the principal and the right if they are absent.
        d().acl[principal_].rights[number_] = granted;
        d().aclChanged = true;
        return S_OK;
    }

  private:
    int32_t principal_, number_;
};

class SRights : public SPart<entwire::kIfRights> {
  public:
    SRights(std::shared_ptr<SCopy> copy, int32_t principal) : SPart(std::move(copy)), principal_(principal) {}
    HRESULT call(CConnection &c, uint16_t, uint16_t op, Args &a, std::vector<Value> &out) override {
        // operator[] gives a principal that is absent an entry, even when the op then fails.
        auto &rights = d().acl[principal_].rights;
        int32_t number = 0;
        if (op == 12) {
            std::string key = a.text(0);
            QK_ARGS(1);
            size_t at = 1;
            // The key must be "#" followed by a decimal number of an existing right; "#5" names
            // right 5.
            if (key.empty() || key[0] != '#' || !parseNumber(key, at, number) || at != key.size() ||
                rights.count(number) == 0)
                return DISP_E_BADINDEX;
        } else if (op == 14) {
            number = a.number(0);
            QK_ARGS(1);
            // A new right starts as not granted, and the list counts as changed only when it was
            // actually added.
            if (rights.emplace(number, false).second)
                d().aclChanged = true;
        } else {
            return E_NOTIMPL;
        }
        out = {c.add(std::make_shared<SRight>(copy_, principal_, number), entwire::kIfRight)};
        return S_OK;
    }

  private:
    int32_t principal_;
};

class SPrincipal : public SPart<entwire::kIfPrincipal> {
  public:
    SPrincipal(std::shared_ptr<SCopy> copy, int32_t id) : SPart(std::move(copy)), id_(id) {}
    HRESULT call(CConnection &c, uint16_t, uint16_t op, Args &a, std::vector<Value> &out) override {
        switch (op) {
        case 7:
            QK_ARGS(0);
            out = {Value::i4(id_)};
            return S_OK;
        case 10: {
            int32_t role = a.number(0);
            QK_ARGS(1);
            d().acl[id_].role = role;
            d().aclChanged = true;
            return S_OK;
        }
        case 11:
            return handOut<SRights>(c, a, entwire::kIfRights, out, copy_, id_);
        default:
            return E_NOTIMPL;
        }
    }

  private:
    int32_t id_;
};

class SPrincipals : public SPart<entwire::kIfPrincipals> {
  public:
    using SPart::SPart;
    HRESULT call(CConnection &c, uint16_t, uint16_t op, Args &a, std::vector<Value> &out) override {
        if (op == 7) {
            int32_t count = a.number(0);
            QK_ARGS(1);
            if (count != 1)
                return E_INVALIDARG;
            // Walks from the start on every call, and the cursor is clamped so it cannot pass the
            // end.
            auto it = d().acl.begin();
            std::advance(it, std::min(cursor_, d().acl.size()));
            if (it == d().acl.end()) {
                out = {Value(), Value::i4(0)};
                return S_FALSE;
            }
            ++cursor_;
            out = {c.add(std::make_shared<SPrincipal>(copy_, it->first), entwire::kIfPrincipal),
                   Value::i4(1)};
            return S_OK;
        }
        if (op == 14) {
            int32_t id = a.number(0);
            QK_ARGS(1);
            // An existing principal is handed out as it is; a new one starts at default values.
            if (d().acl.emplace(id, Principal{}).second)
                d().aclChanged = true;
            out = {c.add(std::make_shared<SPrincipal>(copy_, id), entwire::kIfPrincipal)};
            return S_OK;
        }
        return E_NOTIMPL;
    }

  private:
    size_t cursor_ = 0;
};

using SSecurityInfo =
    SOpener<entwire::kIfSecurityInfo, 8, SPrincipals, entwire::kIfPrincipals, &SCopy::loadAcl>;

// The object's own operations and those of its report, user, group and
// server-group sides.
HRESULT SCopy::call(CConnection &c, uint16_t iface, uint16_t op, Args &a, std::vector<Value> &out) {
    // Sub-objects need a shared pointer to this copy so they can keep it alive.
    auto self = std::static_pointer_cast<SCopy>(shared_from_this());
    CEntStore &store = c.context().store;
    Row &row = d.row;
    auto idValue = [&]() -> HRESULT {
        QK_ARGS(0);
        out = {Value::i4(row.id)};
        return S_OK;
    };
    if (iface == entwire::kIfObject) {
        switch (op) {
        case 8: {
            std::string name = a.text(0);
            QK_ARGS(1);
            if (strcasecmp(name.c_str(), "PI_ID") == 0)
                out = {Value::i4(row.id)};
            else if (strcasecmp(name.c_str(), "PI_NAME") == 0)
                out = {textValue(row.name)};
            else if (strcasecmp(name.c_str(), "PI_PARENTID") == 0)
                out = {Value::i4(row.parent)};
            else if (strcasecmp(name.c_str(), "PI_OBTYPE") == 0)
                out = {Value::i4(row.type)};
            else if (strcasecmp(name.c_str(), "PI_PROGID") == 0)
                out = {textValue(row.progId)};
            else if (strcasecmp(name.c_str(), "PI_DESCRIPTION") == 0)
                out = {textValue(row.description)};
            else if (strcasecmp(name.c_str(), "PI_UPDATE_TS") == 0)
                out = {Value::dateValue(static_cast<double>(row.updateTs) / 86400.0 + 25569.0)};
            else
                return DISP_E_MEMBERNOTFOUND;
            return S_OK;
        }
        case 9: {
            std::string name = a.text(0);
            const Value &value = a.value(1);
            QK_ARGS(2);
            if (strcasecmp(name.c_str(), "PI_PARENTID") == 0) {
                // Unlike Args::number, a Bool is refused here.
                if (value.tag != entwire::kI4 && value.tag != entwire::kI2)
                    return DISP_E_TYPEMISMATCH;
                row.parent = value.number;
            } else if (bool isName = strcasecmp(name.c_str(), "PI_NAME") == 0;
                       isName || strcasecmp(name.c_str(), "PI_DESCRIPTION") == 0) {
                if (value.tag != entwire::kBstr)
                    return DISP_E_TYPEMISMATCH;
                bool ok = true;
                (isName ? row.name : row.description) = utf8(value.text, &ok);
                if (!ok)
                    return E_INVALIDARG;
            } else if (strcasecmp(name.c_str(), "PI_ID") == 0 || strcasecmp(name.c_str(), "PI_OBTYPE") == 0 ||
                       strcasecmp(name.c_str(), "PI_PROGID") == 0 ||
                       strcasecmp(name.c_str(), "PI_UPDATE_TS") == 0) {
                return E_ACCESSDENIED;
            } else {
                return DISP_E_MEMBERNOTFOUND;
            }
            d.changed = true;
            return S_OK;
        }
        case 10:
            return idValue();
        case 12:
        case 14:
            QK_ARGS(0);
            out = {textValue(op == 12 ? row.name : row.description)};
            return S_OK;
        case 13:
        case 15: {
            std::string text = a.text(0);
            QK_ARGS(1);
            (op == 13 ? row.name : row.description) = text;
            d.changed = true;
            return S_OK;
        }
        case 22:
            QK_ARGS(0);
            // Files and scheduling exist only on reports, whatever side the caller asked through.
            if (row.type != kReportType)
                return E_NOINTERFACE;
            out = {c.add(std::make_shared<SFiles>(self), entwire::kIfFiles)};
            return S_OK;
        case 24:
            QK_ARGS(0);
            if (row.type != kReportType)
                return E_NOINTERFACE;
            out = {c.add(std::make_shared<SScheduling>(self), entwire::kIfSchedulingInfo)};
            return S_OK;
        case 26:
            return handOut<SSecurityInfo>(c, a, entwire::kIfSecurityInfo, out, self);
        default:
            return E_NOTIMPL;
        }
    }
    if (iface == entwire::kIfReport) {
        switch (op) {
        case 9:
        case 13:
            // Ops 9 and 13 take one flag, accept it and ignore it.
            a.flag(0);
            QK_ARGS(1);
            return S_OK;
        case 11:
            QK_ARGS(0);
            // Clearing the flag makes loadLogons read the first file again, even when the logons
            // were already loaded.
            d.logonsLoaded = false; // read the logons from the file again
            loadLogons(store);
            return S_OK;
        case 14:
            return handOut<SLogons>(c, a, entwire::kIfReportLogons, out, self);
        case 19:
            return handOut<SFormat>(c, a, entwire::kIfFormatOptions, out, self);
        case 20:
            return handOut<SPrinter>(c, a, entwire::kIfPrinterOptions, out, self);
        default:
            return E_NOTIMPL;
        }
    }
    if (iface == entwire::kIfUser) {
        static const std::map<uint16_t, const char *> kOptions = {
            {9, "passwordExpires"}, {11, "mustChangePassword"}, {15, "allowPasswordChange"}};
        switch (op) {
        case 7: {
            std::string name = a.text(0);
            QK_ARGS(1);
            d.fullName = name;
            return S_OK;
        }
        case 9:
        case 11:
        case 15: {
            int32_t value = a.number(0);
            QK_ARGS(1);
            // at cannot throw here, because only ops 9, 11 and 15 reach it and each has a key.
            d.userOptions[kOptions.at(op)] = value;
            return S_OK;
        }
        case 10:
            return idValue();
        case 17: {
            std::string password = a.text(0);
            QK_ARGS(1);
            // Only the hash is kept in the copy, with a new random salt on every call.
            d.passwordHash = hashPassword(password);
            return S_OK;
        }
        case 19: {
            QK_ARGS(0);
            loadGroups(store);
            auto ids = std::make_shared<SIds>();
            ids->owner = self;
            out = {c.add(ids, entwire::kIfIdCollection)};
            return S_OK;
        }
        default:
            return E_NOTIMPL;
        }
    }
    if (iface == entwire::kIfUserGroup && op == 8) {
        QK_ARGS(0);
        auto ids = std::make_shared<SIds>();
        // The members are a read-only snapshot: the collection has no owner, so op 14 on it is
        // refused.
        if (!d.isNew)
            ids->ids = store.membersOf(row.id);
        out = {c.add(ids, entwire::kIfIdCollection)};
        return S_OK;
    }
    // Both group sides answer their id with op 10.
    if ((iface == entwire::kIfUserGroup || iface == entwire::kIfServerGroup) && op == 10)
        return idValue();
    return E_NOTIMPL;
}

class SRepositoryFile : public SSimple<entwire::kIfRepositoryFile> {
  public:
    explicit SRepositoryFile(std::string path) : path_(std::move(path)) {}
    HRESULT call(CConnection &c, uint16_t, uint16_t op, Args &a, std::vector<Value> &out) override {
        CEntStore &store = c.context().store;
        switch (op) {
        case 10:
            QK_ARGS(0);
            // A path outside the repository answers as empty text.
            out = {textValue(repositoryRelative(path_, store.repositoryName()).value_or(std::string()))};
            return S_OK;
        case 11:
            QK_ARGS(0);
            out = {textValue(kUndefined)};
            return S_OK;
        case 13: {
            QK_ARGS(0);
            std::string content;
            HRESULT hr = store.readFile(path_, content);
            if (SUCCEEDED(hr))
                out = {Value::blob(std::move(content))};
            return hr;
        }
        default:
            return E_NOTIMPL;
        }
    }

  private:
    std::string path_;
};

class SRepository : public SSimple<entwire::kIfFileRepository> {
  public:
    HRESULT call(CConnection &c, uint16_t, uint16_t op, Args &a, std::vector<Value> &out) override {
        CEntStore &store = c.context().store;
        // A path counts as valid when repositoryRelative can place it inside the repository.
        auto valid = [&](const std::string &path) {
            return repositoryRelative(path, store.repositoryName());
        };
        switch (op) {
        case 9: {
            std::string path = a.text(0);
            QK_ARGS(1);
            return valid(path) ? store.removeFile(path) : E_INVALIDARG;
        }
        case 11: {
            std::string path = a.text(0);
            QK_ARGS(1);
            if (!valid(path))
                return E_INVALIDARG;
            // A missing file gives an error built from Win32 code 2, not E_INVALIDARG.
            if (!store.fileExists(path))
                return HRESULT_FROM_WIN32(2);
            out = {c.add(std::make_shared<SRepositoryFile>(path), entwire::kIfRepositoryFile)};
            return S_OK;
        }
        case 17: {
            std::string name = a.text(0);
            const std::string &content = a.bytes(1);
            std::string folder = a.text(2), prefix = a.text(3), extension = a.text(4);
            QK_ARGS(5);
            if (name != store.repositoryName())
                return E_INVALIDARG;
            std::string path, key;
            // Writing happens in two steps: putUnique stores the content and hands out a path and
            // a key, and op 20 later commits it by that key.
            HRESULT hr = store.putUnique(folder, prefix, extension, content, path, key);
            if (SUCCEEDED(hr))
                out = {textValue(path), textValue(key)};
            return hr;
        }
        case 18: {
            std::string name = a.text(0), source = a.text(1), target = a.text(2);
            // The fourth argument is read only so the argument count checks out.
            a.number(3);
            QK_ARGS(4);
            if (name != store.repositoryName() || !valid(source) || !valid(target))
                return E_INVALIDARG;
            return store.replaceFile(source, target);
        }
        case 20: {
            std::string key = a.text(0);
            QK_ARGS(1);
            return store.commitPut(key);
        }
        default:
            return E_NOTIMPL;
        }
    }
};

class SObjectStore : public SSimple<entwire::kIfObjectStore> {
  public:
    HRESULT call(CConnection &c, uint16_t, uint16_t op, Args &a, std::vector<Value> &out) override {
        CEntStore &store = c.context().store;
        switch (op) {
        case 7: {
            std::string text = a.text(0);
            QK_ARGS(1);
            Query q;
            if (!parseQuery(text, q))
                return E_INVALIDARG;
            // The query shape picks the store lookup. The rows become unsaved-edit copies whose
            // load flags are clear, so their files, logons, groups and access lists load only on
            // first use.
            std::vector<Row> rows = q.shape == Query::ById ? store.objectsById(q.id)
                                    : q.shape == Query::Children
                                        ? store.children(static_cast<int16_t>(q.type), q.parent)
                                        : store.systemObjects(q.progId);
            auto result = std::make_shared<SCollection>();
            for (Row &r : rows) {
                CopyData d;
                d.row = std::move(r);
                result->items.push_back(std::make_shared<SCopy>(std::move(d)));
            }
            out = {c.add(result, entwire::kIfObjects)};
            return S_OK;
        }
        case 8:
        case 9: {
            auto objects = c.objectOf(a.value(0), entwire::kIfObjects);
            QK_ARGS(1);
            if (!objects)
                return E_INVALIDARG;
            // objectOf checked the handle's interface, and only SCollection offers the collection
            // interface.
            auto &items = static_cast<SCollection &>(*objects).items;
            if (op == 8) {
                std::vector<CopyData *> copies;
                for (auto &item : items)
                    copies.push_back(&item->d);
                // Every copy goes to one commit call under the logged-on user, and the store uses
                // each copy's changed flags.
                return store.commit(copies, c.user());
            }
            int32_t instance = 0;
            // Only reports are scheduled, each with its logons loaded first. The answer is the
            // last instance scheduled. A failure stops the loop, but instances already scheduled
            // remain.
            for (auto &item : items) {
                if (item->d.row.type != kReportType)
                    continue;
                item->loadLogons(store);
                HRESULT hr = store.schedule(item->d, c.user(), instance);
                if (FAILED(hr))
                    return hr;
                // The optional hook hears about each new instance as soon as it is made.
                if (c.context().scheduled)
                    c.context().scheduled(instance);
            }
            // A collection without any report is refused.
            if (instance == 0)
                return E_INVALIDARG;
            out = {Value::i4(instance)};
            return S_OK;
        }
        case 14:
            return handOut<SRepository>(c, a, entwire::kIfFileRepository, out);
        case 15:
            QK_ARGS(0);
            out = {textValue(store.repositoryName())};
            return S_OK;
        default:
            return E_NOTIMPL;
        }
    }
};

class STokenMgr : public SSimple<entwire::kIfLogonTokenMgr> {
  public:
    HRESULT call(CConnection &c, uint16_t, uint16_t op, Args &a, std::vector<Value> &out) override {
        if (op != 7)
            return E_NOTIMPL;
        // The first argument is read for the count only.
        a.text(0);
        int32_t minutes = a.number(1), logons = a.number(2);
        QK_ARGS(3);
        // Minutes are bounded to 1..1000000 and logons must be at least 1, so a token always lasts
        // at least one minute and allows at least one logon.
        if (minutes < 1 || minutes > kMaxTokenMinutes || logons < 1)
            return E_INVALIDARG;
        out = {textValue(c.context().tokens.create(c.context().address, c.user(), minutes, logons))};
        return S_OK;
    }
};

class SUserInfo : public SSimple<entwire::kIfUserInfo> {
  public:
    HRESULT call(CConnection &c, uint16_t, uint16_t op, Args &a, std::vector<Value> &out) override {
        CEntStore &store = c.context().store;
        switch (op) {
        case 7: {
            QK_ARGS(0);
            std::optional<Row> row = store.object(c.user());
            if (!row)
                return E_UNEXPECTED;
            out = {textValue(row->name)};
            return S_OK;
        }
        case 9:
            QK_ARGS(0);
            out = {Value::i4(c.user())};
            return S_OK;
        case 16: {
            std::string oldPassword = a.text(0), newPassword = a.text(1);
            QK_ARGS(2);
            // The store checks the old password and stores the new one.
            return store.changePassword(c.user(), oldPassword, newPassword);
        }
        default:
            return E_NOTIMPL;
        }
    }
};

class SSecurity : public SSimple<entwire::kIfSecurity> {
  public:
    HRESULT call(CConnection &c, uint16_t, uint16_t op, Args &a, std::vector<Value> &out) override {
        if (op != 7)
            return E_NOTIMPL;
        int32_t right = a.number(0);
        std::string principal = a.text(1), kind = a.text(2);
        QK_ARGS(3);
        size_t at = 0;
        int32_t id = 0;
        // The principal must be the decimal id of a user; "12" checks user 12.
        if (strcasecmp(kind.c_str(), "User") != 0 || !parseNumber(principal, at, id) ||
            at != principal.size())
            return E_INVALIDARG;
        out = {Value::i4(c.context().store.holdsServerRight(id, right) ? 1 : 0)};
        return S_OK;
    }
};

class SSession : public SSimple<entwire::kIfSession> {
  public:
    HRESULT call(CConnection &c, uint16_t, uint16_t op, Args &a, std::vector<Value> &out) override {
        switch (op) {
        case 10:
            return handOut<STokenMgr>(c, a, entwire::kIfLogonTokenMgr, out);
        case 11:
            return handOut<SUserInfo>(c, a, entwire::kIfUserInfo, out);
        case 16:
            return handOut<SPluginMgr>(c, a, entwire::kIfPluginMgr, out);
        case 17: {
            std::string server = a.text(0), service = a.text(1);
            QK_ARGS(2);
            // An empty server name means this server. Any other name must equal the context's
            // address, and the service must be "ObjectStore" in any case.
            if ((!server.empty() && server != c.context().address) ||
                strcasecmp(service.c_str(), "ObjectStore") != 0)
                return E_INVALIDARG;
            out = {c.add(std::make_shared<SObjectStore>(), entwire::kIfObjectStore)};
            return S_OK;
        }
        case 23:
            return handOut<SSecurity>(c, a, entwire::kIfSecurity, out);
        default:
            return E_NOTIMPL;
        }
    }
};

// A user name made safe for one log line.
std::string logName(const std::string &name) {
    // At most 64 bytes are kept. Control bytes, DEL and the backslash become \xHH, so a newline
    // logs as \x0A; escaping the backslash keeps the escapes unambiguous.
    std::string out;
    for (unsigned char ch : name.substr(0, 64)) {
        if (ch < 0x20 || ch == 0x7F || ch == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", ch);
            out += hex;
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out;
}

} // namespace

// The token is "<server>/<64 hex characters>". Only the digest of the secret is stored, so the
// clear secret exists only in the returned text. Expiry is ticks plus minutes times 60000; 5
// minutes adds 300000. Random bytes and the digest are made before the lock is taken.
std::string CTokens::create(const std::string &server, int32_t user, int32_t minutes, int32_t logons) {
    std::string secret = randomHex(32);
    std::string token = server + "/" + secret;
    std::lock_guard<std::mutex> hold(lock_);
    tokens_[digestHex(secret)] = {user, qk::clock::ticks() + static_cast<uint64_t>(minutes) * 60000u, logons};
    return token;
}

int32_t CTokens::redeem(const std::string &token) {
    // Only the text after the last slash is looked up, so the server part is not checked.
    size_t slash = token.rfind('/');
    if (slash == std::string::npos)
        return 0;
    std::string key = digestHex(token.substr(slash + 1));
    std::lock_guard<std::mutex> hold(lock_);
    auto found = tokens_.find(key);
    if (found == tokens_.end())
        return 0;
    Entry &e = found->second;
    // An expired token is erased on first sight and refused.
    if (qk::clock::ticks() >= e.expires) {
        tokens_.erase(found);
        return 0;
    }
    int32_t user = e.user;
    // Each redeem uses up one logon, and the last one erases the entry. With 2 logons, the first
    // call leaves 1 and the second returns the user and erases it.
    if (--e.logonsLeft <= 0)
        tokens_.erase(found);
    return user;
}

// A spec is "<interface name>.<op>[:<n>]". It fails the n-th call of that operation, or the first
// call when no count is given. An unknown name, an op above 0xFFFF or a zero count is refused.
bool CFaults::add(const std::string &spec) {
    size_t dot = spec.find('.');
    if (dot == std::string::npos)
        return false;
    uint16_t iface = entwire::ifaceByName(spec.substr(0, dot));
    std::string rest = spec.substr(dot + 1);
    size_t colon = rest.find(':');
    // end points into the text, which must outlive the check of *end.
    std::string opText = rest.substr(0, colon);
    char *end = nullptr;
    errno = 0;
    unsigned long op = std::strtoul(opText.c_str(), &end, 10);
    if (iface == 0 || errno != 0 || opText.empty() || *end != '\0' || op > 0xFFFF)
        return false;
    unsigned long long nth = 1;
    if (colon != std::string::npos) {
        std::string count = rest.substr(colon + 1);
        nth = std::strtoull(count.c_str(), &end, 10);
        if (count.empty() || *end != '\0' || nth == 0)
            return false;
    }
    std::lock_guard<std::mutex> hold(lock_);
    faults_.push_back({iface, static_cast<uint16_t>(op), nth});
    return true;
}

bool CFaults::fails(uint16_t iface, uint16_t op) {
    std::lock_guard<std::mutex> hold(lock_);
    bool fail = false;
    // Every matching fault counts every call. Since the counter keeps rising past nth, each fault
    // fires exactly once, and several faults on one operation can fire on different calls.
    for (Fault &f : faults_)
        if (f.iface == iface && f.op == op && ++f.seen == f.nth)
            fail = true;
    return fail;
}

CConnection::~CConnection() = default;

Value CConnection::add(std::shared_ptr<SObject> object, uint16_t iface) {
    if (handles_.size() >= kMaxHandles)
        throw std::bad_alloc();
    // Zero is skipped because handle 0 means logon. Handles still in use are skipped once next_
    // wraps around.
    while (next_ == 0 || handles_.count(next_) != 0)
        ++next_;
    uint32_t handle = next_++;
    // The same object can be registered under several handles, one per interface asked for.
    handles_[handle] = {std::move(object), iface};
    return Value::object(handle, iface);
}

std::shared_ptr<SObject> CConnection::objectOf(const Value &value, uint16_t iface) {
    // The value must name the interface and the handle must be registered under it, so a handle
    // registered for a different interface is refused.
    if (value.tag != entwire::kObject || value.iface != iface)
        return nullptr;
    auto found = handles_.find(value.handle);
    if (found == handles_.end() || found->second.iface != iface)
        return nullptr;
    return found->second.object;
}

HRESULT CConnection::logon(uint16_t op, const std::vector<Value> &in, std::vector<Value> &out) {
    Args a(in);
    int32_t user = 0;
    std::string who;
    if (user_ != 0)
        return E_UNEXPECTED; // one logon per connection
    if (op == 7) {
        who = a.text(0);
        std::string password = a.text(1);
        // The third argument is read for the count only. Unless the authentication name is
        // "guardNative", user stays 0 and the logon is refused.
        a.text(2);
        std::string authentication = a.text(3);
        QK_ARGS(4);
        if (strcasecmp(authentication.c_str(), "guardNative") == 0)
            user = context_.store.checkLogon(who, password);
    } else if (op == 8) {
        std::string token = a.text(0);
        QK_ARGS(1);
        user = context_.tokens.redeem(token);
        who = "(token)";
    } else {
        return E_NOTIMPL;
    }
    // Every attempt is logged, the user name only after logName escapes it; token logons show as
    // "(token)".
    std::fprintf(stderr, "qkentserv: logon of %s %s\n", logName(who).c_str(),
                 user != 0 ? "accepted" : "refused");
    if (user == 0)
        return E_ACCESSDENIED;
    // A successful logon fixes the user for the rest of the connection.
    user_ = user;
    out = {add(std::make_shared<SSession>(), entwire::kIfSession)};
    return S_OK;
}

entwire::Reply CConnection::handle(const entwire::Request &request) {
    entwire::Reply reply;
    reply.callId = request.callId;
    HRESULT hr = S_OK;
    std::vector<Value> out;
    try {
        // Faults are checked first, so they hit even logons and calls on unknown handles.
        if (context_.faults.fails(request.iface, request.op)) {
            hr = E_FAIL;
        } else if (request.handle == 0) {
            hr = request.iface == entwire::kIfSessionMgr ? logon(request.op, request.values, out) : E_HANDLE;
        } else {
            auto found = handles_.find(request.handle);
            if (found == handles_.end()) {
                hr = E_HANDLE;
            } else if (found->second.iface != request.iface) {
                hr = E_NOINTERFACE;
            } else if (request.op == entwire::kOpQueryInterface) {
                Args a(request.values);
                int32_t wanted = a.number(0);
                hr = a.check(1);
                if (SUCCEEDED(hr)) {
                    auto object = found->second.object;
                    // QueryInterface registers the same object under a new handle for the wanted
                    // interface, but only if offers accepts it.
                    if (wanted > 0 && wanted < entwire::kIfEnd &&
                        object->offers(static_cast<uint16_t>(wanted)))
                        out = {add(object, static_cast<uint16_t>(wanted))};
                    else
                        hr = E_NOINTERFACE;
                }
            } else if (request.op == entwire::kOpRelease) {
                handles_.erase(found);
            } else if (request.op < 7 && request.iface != entwire::kIfEnumVariant) {
                hr = E_NOTIMPL; // reference counts are the client's; no late binding
            } else {
                Args a(request.values);
                auto object = found->second.object;
                hr = object->call(*this, request.iface, request.op, a, out);
            }
        }
    } catch (const std::bad_alloc &) {
        hr = E_OUTOFMEMORY;
    } catch (...) {
        hr = E_FAIL;
    }
    reply.hresult = hr;
    // A failed call never returns values, even partial ones.
    if (FAILED(hr))
        out.clear();
    reply.values = std::move(out);
    return reply;
}

} // namespace entserv
