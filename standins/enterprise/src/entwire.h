// The wire between the enterprise object library (qkentobjects.so) and the
// enterprise server stand-in (qkentserv): one TCP connection per logged-on
// session, one request and one reply at a time.
//
// Frame: a u32 LE length (at most kMaxFrame) and that many payload bytes.
// Request payload: call id u32, object handle u32 (0 = the session manager),
// interface u16, operation u16 (the operation's slot number), count u8,
// values. Reply payload: call id u32, HRESULT i32, count u8, values.
// Value: a tag u8, then
//   2 I2: i16 | 3 I4: i32 | 11 BOOL: i16 (-1 true, 0 false) | 7 DATE: f64
//   8 BSTR: u32 byte count (even), UTF-16LE units
//   9 object: u32 handle, u16 interface
//   17 bytes: u32 count, the bytes
//   0 EMPTY: nothing.
// Every field is little-endian. Decoding checks each count against the bytes
// left, so nothing is allocated beyond the frame.
#pragma once

#include "qkwin/com.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace entwire {

constexpr uint32_t kMaxFrame = 64u << 20;

enum Tag : uint8_t {
    kEmpty = 0,
    kI2 = 2,
    kI4 = 3,
    kDate = 7,
    kBstr = 8,
    kObject = 9,
    kBool = 11,
    kBytes = 17,
};

// Interfaces on the wire. Operation 0 of any object asks it for another
// interface (one I2 value: the interface; answer: an object), operation 2
// releases the handle; every other number is the interface's own slot.
enum Iface : uint16_t {
    kIfSessionMgr = 1,
    kIfSession,
    kIfLogonTokenMgr,
    kIfPluginMgr,
    kIfKinds,
    kIfKind,
    kIfObjectStore,
    kIfObjects,
    kIfObject,
    kIfReport,
    kIfFiles,
    kIfFile,
    kIfReportLogons,
    kIfEnumVariant,
    kIfReportLogon,
    kIfSchedulingInfo,
    kIfFormatOptions,
    kIfPrinterOptions,
    kIfSecurityInfo,
    kIfPrincipals,
    kIfPrincipal,
    kIfRights,
    kIfRight,
    kIfUserInfo,
    kIfSecurity,
    kIfUser,
    kIfUserGroup,
    kIfIdCollection,
    kIfServerGroup,
    kIfFileRepository,
    kIfRepositoryFile,
    kIfEnd,
};

enum : uint16_t { kOpQueryInterface = 0, kOpRelease = 2 };

// The name of an interface ("objectstore"), its id, and back; 0 / null when unknown.
const char *ifaceName(uint16_t iface);
uint16_t ifaceByName(const std::string &name);
const IID *ifaceId(uint16_t iface);
uint16_t ifaceByIid(REFIID iid);

struct Value {
    Tag tag = kEmpty;
    int32_t number = 0;  // I2, I4, BOOL
    double date = 0;     // DATE
    std::u16string text; // BSTR
    std::string bytes;   // bytes
    uint32_t handle = 0; // object
    uint16_t iface = 0;  // object

    static Value i2(int16_t v);
    static Value i4(int32_t v);
    static Value boolean(bool v);
    static Value dateValue(double v);
    static Value bstr(std::u16string v);
    static Value blob(std::string v);
    static Value object(uint32_t handle, uint16_t iface);
    bool operator==(const Value &o) const;
};

struct Request {
    uint32_t callId = 0;
    uint32_t handle = 0;
    uint16_t iface = 0;
    uint16_t op = 0;
    std::vector<Value> values;
};

struct Reply {
    uint32_t callId = 0;
    int32_t hresult = 0;
    std::vector<Value> values;
};

// Whole frames: the length word and the payload. Empty when the payload would
// exceed kMaxFrame or hold more than 255 values.
std::string encodeRequest(const Request &request);
std::string encodeReply(const Reply &reply);

// Payloads (without the length word); false for anything malformed,
// truncated or followed by more bytes.
bool decodeRequest(const uint8_t *data, size_t size, Request &out);
bool decodeReply(const uint8_t *data, size_t size, Reply &out);

// The payload length of a frame's first four bytes; 0 or more than kMaxFrame
// is refused (false).
bool frameLength(const uint8_t head[4], uint32_t &length);

} // namespace entwire
