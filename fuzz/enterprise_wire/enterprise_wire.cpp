// The enterprise wire: the first byte chooses the side, the rest is a frame's
// payload. 0: a request as the server stand-in decodes it; otherwise a reply
// as the object library decodes it and takes it into a call's outputs. What
// decodes must encode to the same bytes.
#include <cstdint>
#include <string>

#include "entproxy.h"
#include "entwire.h"

namespace {

void roundTrip(const std::string &frame, const uint8_t *payload, size_t size) {
    if (frame.size() != size + 4 ||
        frame.compare(4, size, reinterpret_cast<const char *>(payload), size) != 0)
        __builtin_trap();
}

// Takes the reply into one of a few output shapes of the model's operations.
void takeReply(const entwire::Reply &reply, uint8_t shape) {
    static const auto none = entobj::CEntConnection::disconnected();
    BSTR text = nullptr, key = nullptr;
    LONG number = 0;
    SHORT type = 0;
    VARIANT value;
    VariantInit(&value);
    IUnknown *object = nullptr;
    std::vector<entobj::Out> outs;
    switch (shape % 5) {
    case 0:
        outs = {{entobj::Out::kText, &text}, {entobj::Out::kText, &key}};
        break;
    case 1:
        outs = {{entobj::Out::kObject, &object, entwire::kIfObject, &ent::IID_IEntObject},
                {entobj::Out::kNumber, &number}};
        break;
    case 2:
        outs = {{entobj::Out::kVariant, &value}};
        break;
    case 3:
        outs = {{entobj::Out::kShort, &type}, {entobj::Out::kObject, &object, 0, &IID_IUnknown}};
        break;
    default: {
        VARIANT items[4];
        ULONG fetched = 0;
        if (SUCCEEDED(entobj::takeEnumerated(none, reply, 4, items, &fetched))) {
            if (fetched > 4)
                __builtin_trap();
            for (ULONG i = 0; i < fetched; ++i)
                VariantClear(&items[i]);
        }
        return;
    }
    }
    HRESULT hr = entobj::takeOutputs(none, reply, outs);
    if (FAILED(hr) && (text || key || number || type || value.vt != VT_EMPTY || object))
        __builtin_trap(); // a failure leaves every output cleared
    SysFreeString(text);
    SysFreeString(key);
    VariantClear(&value);
    if (object)
        object->Release();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const uint8_t *payload = data + 1;
    size_t n = size - 1;
    if (data[0] == 0) {
        entwire::Request request;
        if (entwire::decodeRequest(payload, n, request))
            roundTrip(entwire::encodeRequest(request), payload, n);
        return 0;
    }
    entwire::Reply reply;
    if (!entwire::decodeReply(payload, n, reply))
        return 0;
    roundTrip(entwire::encodeReply(reply), payload, n);
    takeReply(reply, data[0]);
    return 0;
}
