/*
 * Encodes and decodes the little-endian frames that carry requests and replies between the object
 * library and the server, and maps interface numbers to names and IIDs. A Writer appends fields
 * after four reserved bytes, and frame() fills those bytes with the payload length once every
 * value has fit. A Reader walks a payload with a cursor and fails rather than read past its end.
 * The encode and decode functions pair these classes with the Request and Reply layouts, and
 * frameLength checks a frame's header before its payload is read.
 */
#include "entwire.h"

#include "enterprise/entobjects.h"

#include <cstring>
#include <strings.h>

namespace entwire {

namespace {

struct IfaceInfo {
    const char *name;
    const IID *iid;
};

// Indexed by the Iface enumerators, so entry i must describe kIf value i, in the enum's order.
// Entry 0 is empty because the enum starts at 1, so ifaceName and ifaceId give null for it.
const IfaceInfo kIfaces[kIfEnd] = {
    {nullptr, nullptr},
    {"sessionmgr", &ent::IID_IEntSessionMgr},
    {"session", &ent::IID_IEntSession},
    {"logontokenmgr", &ent::IID_IEntLogonTokenMgr},
    {"pluginmgr", &ent::IID_IEntPluginMgr},
    {"kinds", &ent::IID_IEntKinds},
    {"kind", &ent::IID_IEntKind},
    {"objectstore", &ent::IID_IEntObjectStore},
    {"objects", &ent::IID_IEntObjects},
    {"object", &ent::IID_IEntObject},
    {"report", &ent::IID_IEntReport},
    {"files", &ent::IID_IEntFiles},
    {"file", &ent::IID_IEntFile},
    {"reportlogons", &ent::IID_IEntReportLogons},
    {"enumvariant", &IID_IEnumVARIANT},
    {"reportlogon", &ent::IID_IEntReportLogon},
    {"schedulinginfo", &ent::IID_IEntSchedulingInfo},
    {"formatoptions", &ent::IID_IEntFormatOptions},
    {"printeroptions", &ent::IID_IEntPrinterOptions},
    {"securityinfo", &ent::IID_IEntSecurityInfo},
    {"principals", &ent::IID_IEntPrincipals},
    {"principal", &ent::IID_IEntPrincipal},
    {"rights", &ent::IID_IEntRights},
    {"right", &ent::IID_IEntRight},
    {"userinfo", &ent::IID_IEntUserInfo},
    {"security", &ent::IID_IEntSecurity},
    {"user", &ent::IID_IEntUser},
    {"usergroup", &ent::IID_IEntUserGroup},
    {"idcollection", &ent::IID_IEntIdCollection},
    {"servergroup", &ent::IID_IEntServerGroup},
    {"filerepository", &ent::IID_IEntFileRepository},
    {"repositoryfile", &ent::IID_IEntRepositoryFile},
};

class Writer {
  public:
    void u8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
    // Low byte first: u16(0x1234) appends 0x34 then 0x12. u32 and f64 are built on this, which
    // makes every field little-endian.
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
    // The double's bit pattern is copied, not converted, so NaNs and negative zero cross the wire
    // unchanged.
    void f64(double v) {
        uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        u32(static_cast<uint32_t>(bits));
        u32(static_cast<uint32_t>(bits >> 32));
    }
    void raw(const char *p, size_t n) { out_.append(p, n); }
    // The count goes out as one byte, hence the limit of 255 values. Each value is its tag byte
    // followed by the fields that tag selects, and an unknown tag refuses the whole list.
    bool values(const std::vector<Value> &values) {
        if (values.size() > 255)
            return false;
        u8(static_cast<uint8_t>(values.size()));
        for (const Value &v : values) {
            u8(v.tag);
            switch (v.tag) {
            case kEmpty:
                break;
            case kI2:
            case kBool:
                // BOOL shares I2's layout, and true is stored as -1, so it goes out as 0xFFFF.
                u16(static_cast<uint16_t>(v.number));
                break;
            case kI4:
                u32(static_cast<uint32_t>(v.number));
                break;
            case kDate:
                f64(v.date);
                break;
            case kBstr:
                // The wire gives a BSTR's length in bytes, two per UTF-16 unit: u"ab" writes a
                // count of 4, then 0x61 0x00 0x62 0x00.
                if (v.text.size() > kMaxFrame / 2)
                    return false;
                u32(static_cast<uint32_t>(v.text.size() * 2));
                for (char16_t c : v.text)
                    u16(c);
                break;
            case kObject:
                u32(v.handle);
                u16(v.iface);
                break;
            case kBytes:
                if (v.bytes.size() > kMaxFrame)
                    return false;
                u32(static_cast<uint32_t>(v.bytes.size()));
                raw(v.bytes.data(), v.bytes.size());
                break;
            default:
                return false;
            }
            // Checked after each value, so an oversized list stops growing the buffer early; the 4
            // is the reserved length word.
            if (out_.size() > kMaxFrame + 4)
                return false;
        }
        return true;
    }
    // The frame: length word in front; empty when too long.
    std::string frame() {
        // out_ starts with four placeholder bytes, so a 12-byte payload gives n = 12 and a header
        // of 0C 00 00 00. Moving out_ leaves the Writer spent, so it builds one frame.
        if (out_.size() < 4 || out_.size() - 4 > kMaxFrame)
            return {};
        uint32_t n = static_cast<uint32_t>(out_.size() - 4);
        for (int i = 0; i < 4; ++i)
            out_[i] = static_cast<char>(n >> (8 * i));
        return std::move(out_);
    }

  private:
    std::string out_ = std::string(4, '\0');
};

class Reader {
  public:
    Reader(const uint8_t *p, size_t n) : p_(p), n_(n) {}
    bool u8(uint8_t &v) {
        // at_ never passes n_, so n_ - at_ is the number of bytes left and cannot wrap.
        if (n_ - at_ < 1)
            return false;
        v = p_[at_++];
        return true;
    }
    bool u16(uint16_t &v) {
        if (n_ - at_ < 2)
            return false;
        v = static_cast<uint16_t>(p_[at_] | p_[at_ + 1] << 8);
        at_ += 2;
        return true;
    }
    bool u32(uint32_t &v) {
        uint16_t lo = 0, hi = 0;
        // Checked up front, so a too-short input fails without consuming the low half first.
        if (n_ - at_ < 4 || !u16(lo) || !u16(hi))
            return false;
        v = lo | static_cast<uint32_t>(hi) << 16;
        return true;
    }
    bool f64(double &v) {
        uint32_t lo = 0, hi = 0;
        if (n_ - at_ < 8 || !u32(lo) || !u32(hi))
            return false;
        uint64_t bits = lo | static_cast<uint64_t>(hi) << 32;
        std::memcpy(&v, &bits, sizeof v);
        return true;
    }
    // out is cleared first, so on failure it may hold the values decoded so far. The count is one
    // byte, so at most 255 slots are reserved.
    bool values(std::vector<Value> &out) {
        uint8_t count = 0;
        if (!u8(count))
            return false;
        out.clear();
        out.reserve(count);
        for (int i = 0; i < count; ++i) {
            Value v;
            uint8_t tag = 0;
            if (!u8(tag))
                return false;
            v.tag = static_cast<Tag>(tag);
            uint16_t w = 0;
            uint32_t d = 0;
            switch (tag) {
            case kEmpty:
                break;
            case kI2:
            case kBool:
                if (!u16(w))
                    return false;
                v.number = static_cast<int16_t>(w);
                // Only 0 and -1 are BOOL values; any other word makes the payload malformed.
                if (tag == kBool && v.number != 0 && v.number != -1)
                    return false;
                break;
            case kI4:
                if (!u32(d))
                    return false;
                v.number = static_cast<int32_t>(d);
                break;
            case kDate:
                if (!f64(v.date))
                    return false;
                break;
            case kBstr:
                // An odd byte count, or one larger than the bytes left, is refused before the
                // resize. The allocation therefore never exceeds the frame, and each u16 below has
                // its two bytes.
                if (!u32(d) || d % 2 != 0 || d > n_ - at_)
                    return false;
                v.text.resize(d / 2);
                for (char16_t &c : v.text) {
                    u16(w);
                    c = w;
                }
                break;
            case kObject:
                if (!u32(v.handle) || !u16(v.iface))
                    return false;
                break;
            case kBytes:
                // The same bound as for BSTR keeps the copy inside the payload.
                if (!u32(d) || d > n_ - at_)
                    return false;
                v.bytes.assign(reinterpret_cast<const char *>(p_ + at_), d);
                at_ += d;
                break;
            default:
                return false;
            }
            out.push_back(std::move(v));
        }
        return true;
    }
    // The decoders call this last, so bytes left after the values make the payload malformed.
    bool atEnd() const { return at_ == n_; }

  private:
    const uint8_t *p_;
    size_t n_;
    size_t at_ = 0;
};

} // namespace

const char *ifaceName(uint16_t iface) { return iface < kIfEnd ? kIfaces[iface].name : nullptr; }

// Starts at 1 to skip the empty entry, whose name is null. strcasecmp makes "ObjectStore" match
// "objectstore", and 0 means no match.
uint16_t ifaceByName(const std::string &name) {
    for (uint16_t i = 1; i < kIfEnd; ++i)
        if (strcasecmp(kIfaces[i].name, name.c_str()) == 0)
            return i;
    return 0;
}

const IID *ifaceId(uint16_t iface) { return iface < kIfEnd ? kIfaces[iface].iid : nullptr; }

// A linear search over the same table, skipping the null IID in entry 0; it returns 0 when the IID
// has no wire number.
uint16_t ifaceByIid(REFIID iid) {
    for (uint16_t i = 1; i < kIfEnd; ++i)
        if (*kIfaces[i].iid == iid)
            return i;
    return 0;
}

Value Value::i2(int16_t v) {
    Value r;
    r.tag = kI2;
    r.number = v;
    return r;
}
Value Value::i4(int32_t v) {
    Value r;
    r.tag = kI4;
    r.number = v;
    return r;
}
// Follows the VARIANT_BOOL convention: true is -1 and false is 0.
Value Value::boolean(bool v) {
    Value r;
    r.tag = kBool;
    r.number = v ? -1 : 0;
    return r;
}
Value Value::dateValue(double v) {
    Value r;
    r.tag = kDate;
    r.date = v;
    return r;
}
Value Value::bstr(std::u16string v) {
    Value r;
    r.tag = kBstr;
    r.text = std::move(v);
    return r;
}
Value Value::blob(std::string v) {
    Value r;
    r.tag = kBytes;
    r.bytes = std::move(v);
    return r;
}
Value Value::object(uint32_t handle, uint16_t iface) {
    Value r;
    r.tag = kObject;
    r.handle = handle;
    r.iface = iface;
    return r;
}

// Dates compare by bit pattern, so two identical NaNs are equal and 0.0 differs from -0.0. I2, I4,
// BOOL and EMPTY all fall through to comparing number.
bool Value::operator==(const Value &o) const {
    if (tag != o.tag)
        return false;
    switch (tag) {
    case kDate:
        return std::memcmp(&date, &o.date, sizeof date) == 0;
    case kBstr:
        return text == o.text;
    case kBytes:
        return bytes == o.bytes;
    case kObject:
        return handle == o.handle && iface == o.iface;
    default:
        return number == o.number;
    }
}

// The header fields are written before the values, but a list that fails to encode yields an empty
// string, never a partial frame.
std::string encodeRequest(const Request &request) {
    Writer w;
    w.u32(request.callId);
    w.u32(request.handle);
    w.u16(request.iface);
    w.u16(request.op);
    return w.values(request.values) ? w.frame() : std::string();
}

std::string encodeReply(const Reply &reply) {
    Writer w;
    w.u32(reply.callId);
    // The HRESULT's bits go out unchanged as a u32, and decodeReply casts them back, so a negative
    // code such as E_ACCESSDENIED survives the round trip.
    w.u32(static_cast<uint32_t>(reply.hresult));
    return w.values(reply.values) ? w.frame() : std::string();
}

// Fields are read in wire order and written into out as they arrive, so on false out may hold part
// of a request.
bool decodeRequest(const uint8_t *data, size_t size, Request &out) {
    Reader r(data, size);
    return r.u32(out.callId) && r.u32(out.handle) && r.u16(out.iface) && r.u16(out.op) &&
           r.values(out.values) && r.atEnd();
}

bool decodeReply(const uint8_t *data, size_t size, Reply &out) {
    Reader r(data, size);
    uint32_t hr = 0;
    if (!r.u32(out.callId) || !r.u32(hr) || !r.values(out.values) || !r.atEnd())
        return false;
    out.hresult = static_cast<int32_t>(hr);
    return true;
}

// The header is little-endian like the payload: bytes 10 00 00 00 give 16. A zero length or one
// over kMaxFrame is refused. The top byte is widened before shifting so its high bit does not land
// in a signed int.
bool frameLength(const uint8_t head[4], uint32_t &length) {
    length = head[0] | head[1] << 8 | head[2] << 16 | static_cast<uint32_t>(head[3]) << 24;
    return length > 0 && length <= kMaxFrame;
}

} // namespace entwire
