// qkerpsend's reader: the first byte chooses the request (0: parameters and a
// file, 1: parameters only, 2: TestConnection) and how the stream arrives (its
// high bits: pieces of 1 to 8 bytes or whole buffers); the rest is what the
// service sends. What the dialogue keeps stays within its bounds.
#include "erpsend.h"

#include <algorithm>
#include <cstdint>
#include <sstream>

namespace {

class Bytes : public erpsend::Channel {
  public:
    Bytes(const uint8_t *data, size_t size, size_t piece) : data_(data), size_(size), piece_(piece) {}
    bool send(const std::string &) override { return true; }
    long receive(char *buffer, size_t max) override {
        size_t n = std::min({max, size_ - pos_, piece_});
        std::copy_n(data_ + pos_, n, buffer);
        pos_ += n;
        return static_cast<long>(n);
    }

  private:
    const uint8_t *data_;
    size_t size_, pos_ = 0, piece_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    erpsend::Request request;
    switch (data[0] & 3) {
    case 0:
        request.hasFile = true;
        request.file = "hello";
        [[fallthrough]];
    case 1:
        request.className = "vhtestreq";
        request.function = "Echo";
        request.params = {"alpha", "beta"};
        break;
    default:
        request.tag = "TestConnection";
    }
    size_t piece = (data[0] >> 2) & 7 ? ((data[0] >> 2) & 7) : 4096;
    Bytes channel(data + 1, size - 1, piece);
    erpsend::Limits limits;
    limits.keepFile = true;
    limits.maxFile = 1 << 16;
    limits.maxElement = 1 << 16;
    limits.maxElements = 1000;
    erpsend::Reply reply;
    std::ostringstream out;
    int code = erpsend::converse(channel, request, out, &reply, limits);
    if (code != 0 && code != 1)
        __builtin_trap();
    if (reply.file.size() > static_cast<size_t>(limits.maxFile) || reply.elements.size() > limits.maxElements)
        __builtin_trap();
    for (const std::string &e : reply.elements)
        if (e.size() > static_cast<size_t>(limits.maxElement))
            __builtin_trap();
    return 0;
}
