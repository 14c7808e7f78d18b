/*
 * Checks the enterprise wire codec against hand-written golden frames. Requests and replies must
 * decode to the expected fields and values and encode back to identical bytes. Malformed payloads
 * and bad frame lengths must be refused, and interface names and IIDs must map to their
 * identifiers. The helpers strip the four-byte length word with payloadOf before decoding, yet
 * encoding results are compared with the whole frame, so the encoders write the length word too.
 */
#include "entwire.h"

#include "golden.h"

#include <gtest/gtest.h>

namespace {

using entwire::Value;

// Decodes a frame's payload. A decode failure is only recorded by EXPECT_TRUE, so the test goes on
// with whatever the request holds and later checks report the fields that differ.
entwire::Request decodedRequest(const std::string &frame) {
    entwire::Request r;
    std::string payload = enttest::payloadOf(frame);
    EXPECT_TRUE(entwire::decodeRequest(reinterpret_cast<const uint8_t *>(payload.data()), payload.size(), r));
    return r;
}

entwire::Reply decodedReply(const std::string &frame) {
    entwire::Reply r;
    std::string payload = enttest::payloadOf(frame);
    EXPECT_TRUE(entwire::decodeReply(reinterpret_cast<const uint8_t *>(payload.data()), payload.size(), r));
    return r;
}

// Checks both directions. The logon frame must decode to the listed fields and re-encode
// unchanged, and a query request built by hand must encode to its golden frame.
TEST(EntWire, GoldenRequestsDecodeAndEncodeByteForByte) {
    std::string frame = enttest::goldenFrame("logon_request");
    entwire::Request r = decodedRequest(frame);
    EXPECT_EQ(r.callId, 1u);
    EXPECT_EQ(r.handle, 0u);
    EXPECT_EQ(r.iface, entwire::kIfSessionMgr);
    EXPECT_EQ(r.op, 7);
    ASSERT_EQ(r.values.size(), 4u);
    EXPECT_EQ(r.values[0], Value::bstr(u"adm"));
    EXPECT_EQ(r.values[3], Value::bstr(u"guardNative"));
    EXPECT_EQ(entwire::encodeRequest(r), frame);

    entwire::Request query;
    query.callId = 1;
    query.handle = 5;
    query.iface = entwire::kIfObjectStore;
    query.op = 7;
    query.values = {Value::bstr(u"SELECT * FROM QI_OBJECTS WHERE PI_ID = 42")};
    EXPECT_EQ(entwire::encodeRequest(query), enttest::goldenFrame("query_request"));
}

// One golden reply holds one value of each kind, starting with an empty Value, and must re-encode
// byte for byte. A failure reply carries only its HRESULT and no values.
TEST(EntWire, GoldenRepliesCarryEveryValueKind) {
    entwire::Reply r = decodedReply(enttest::goldenFrame("values_reply"));
    EXPECT_EQ(r.callId, 9u);
    EXPECT_EQ(r.hresult, S_FALSE);
    std::vector<Value> expected = {Value(),
                                   Value::i2(-2),
                                   Value::i4(100000),
                                   Value::boolean(true),
                                   Value::dateValue(45351.5),
                                   Value::bstr(u"\u00C4"),
                                   Value::object(7, entwire::kIfObject),
                                   Value::blob("ab")};
    EXPECT_EQ(r.values, expected);
    EXPECT_EQ(entwire::encodeReply(r), enttest::goldenFrame("values_reply"));

    entwire::Reply failed = decodedReply(enttest::goldenFrame("failure_reply"));
    EXPECT_EQ(failed.hresult, E_ACCESSDENIED);
    EXPECT_TRUE(failed.values.empty());
    // The remaining golden replies are only checked to survive decode and encode unchanged; the
    // streamed name tells which one failed.
    for (const char *name : {"logon_reply", "query_reply", "next_reply", "property_reply"}) {
        std::string frame = enttest::goldenFrame(name);
        EXPECT_EQ(entwire::encodeReply(decodedReply(frame)), frame) << name;
    }
}

TEST(EntWire, MalformedPayloadsAreRefused) {
    // Each case is cut from a valid reply payload or written by hand, and decodeReply must reject
    // every one. The count case writes 9 over byte 8, while the golden reply holds eight values.
    std::string good = enttest::payloadOf(enttest::goldenFrame("values_reply"));
    struct Case {
        const char *what;
        std::string payload;
    } cases[] = {
        {"truncated header", good.substr(0, 7)},
        {"truncated value", good.substr(0, good.size() - 1)},
        {"trailing byte", good + "x"},
        {"count beyond the values", good.substr(0, 8) + std::string(1, '\x09') + good.substr(9)},
        {"unknown tag", std::string("\1\0\0\0\0\0\0\0\1\x05", 10)},
        {"odd BSTR byte count", std::string("\1\0\0\0\0\0\0\0\1\x08\3\0\0\0abc", 17)},
        {"BSTR longer than the frame", std::string("\1\0\0\0\0\0\0\0\1\x08\xFE\xFF\xFF\x7F", 14)},
        {"bytes longer than the frame", std::string("\1\0\0\0\0\0\0\0\1\x11\xFF\xFF\xFF\xFF", 14)},
        {"BOOL neither -1 nor 0", std::string("\1\0\0\0\0\0\0\0\1\x0B\1\0", 12)},
    };
    for (const Case &c : cases) {
        entwire::Reply r;
        EXPECT_FALSE(
            entwire::decodeReply(reinterpret_cast<const uint8_t *>(c.payload.data()), c.payload.size(), r))
            << c.what;
    }
    entwire::Request q;
    std::string request = enttest::payloadOf(enttest::goldenFrame("release_request"));
    // Cutting one byte off a request that decodes shows that a request, too, must be read to the
    // exact end of its payload.
    EXPECT_TRUE(entwire::decodeRequest(reinterpret_cast<const uint8_t *>(request.data()), request.size(), q));
    EXPECT_FALSE(
        entwire::decodeRequest(reinterpret_cast<const uint8_t *>(request.data()), request.size() - 1, q));

    uint32_t length = 0;
    const uint8_t zero[4] = {0, 0, 0, 0}, huge[4] = {1, 0, 0, 4}, limit[4] = {0, 0, 0, 4};
    // frameLength refuses a zero length and anything above kMaxFrame but accepts kMaxFrame itself,
    // so the limit is inclusive.
    EXPECT_FALSE(entwire::frameLength(zero, length));
    EXPECT_FALSE(entwire::frameLength(huge, length)); // 64 MiB + 1
    EXPECT_TRUE(entwire::frameLength(limit, length));
    EXPECT_EQ(length, entwire::kMaxFrame);
}

TEST(EntWire, InterfacesByNameAndId) {
    // Name lookup accepts mixed case here while ifaceName gives lower case. Unknown names, and
    // IIDs without an entry such as IDispatch, give 0.
    EXPECT_EQ(entwire::ifaceByName("ObjectStore"), entwire::kIfObjectStore);
    EXPECT_STREQ(entwire::ifaceName(entwire::kIfRepositoryFile), "repositoryfile");
    EXPECT_EQ(entwire::ifaceByName("nothing"), 0);
    EXPECT_EQ(entwire::ifaceByIid(IID_IEnumVARIANT), entwire::kIfEnumVariant);
    EXPECT_EQ(entwire::ifaceByIid(IID_IDispatch), 0);
}

} // namespace
