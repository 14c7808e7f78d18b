// Portal-worker pipe protocol, reading side: each input is the byte stream a
// peer sends. One message is read from it as the worker and the portal read
// (framed by its header), then parsed as the worker parses a request: the
// header, then every field as a text, a flag and numbers. The cursor and the
// count must stay inside the message, and a failed parse must leave them.
// Every text is also decoded as a logon token's six-bit text (the get-file
// request's).
#include "fuzzsupport.h"

#include "pipechannel.h"
#include "sixbittext.h"

#include "qkwin/file.h"
#include "qkwin/handle.h"

#include <string>
#include <vector>

namespace {

using qk::fuzz::check;

void parse(const unsigned char *message, size_t length) {
    const unsigned char *cursor = message;
    size_t left = length;
    PipeHeader h;
    if (!CPipeChannel::getHeader(&cursor, &left, &h))
        return;
    check(left == length - kPipeHeaderSize);
    pipeRequestFieldCount(h.code);
    pipeReplyFieldCount(h.code);
    for (unsigned i = 0; i < h.fieldCount; ++i) {
        const unsigned char *before = cursor;
        size_t beforeLeft = left;
        const char *text = nullptr;
        uint8_t flag;
        uint16_t u16;
        int32_t i32;
        // Each typed read either takes the whole field or leaves the cursor.
        bool typed =
            CPipeChannel::getText(&cursor, &left, &text) || CPipeChannel::getFlag(&cursor, &left, &flag) ||
            CPipeChannel::getUint16(&cursor, &left, &u16) || CPipeChannel::getInt32(&cursor, &left, &i32);
        if (!typed) {
            check(cursor == before && left == beforeLeft);
            const unsigned char *data = nullptr;
            uint16_t n = 0;
            if (!CPipeChannel::getField(&cursor, &left, &data, &n)) {
                check(cursor == before && left == beforeLeft);
                return;
            }
        }
        check(cursor > before && cursor <= message + length && left == length - (cursor - message));
        if (text != nullptr) {
            std::string value(text);
            check(text >= reinterpret_cast<const char *>(message) && value.size() < length);
            // A text field may be a logon token in its six-bit form, with
            // or without its "z".
            for (size_t skip = 0; skip < 2 && skip <= value.size(); ++skip) {
                std::vector<unsigned char> token(value.size() + 3);
                size_t capacity = token.size();
                if (decodeSixBit(value.data() + skip, value.size() - skip, token.data(), &capacity) ==
                    SixBit::Decoded)
                    check(capacity <= value.size() && token[capacity] == 0);
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = qk::fuzz::writeInput(data, size, "pipe.bin");
    HANDLE in = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    check(in != INVALID_HANDLE_VALUE);
    unsigned char *message = nullptr;
    size_t length = 0;
    if (CPipeChannel::readMessage(in, &message, &length, 1 << 16)) {
        check(length >= kPipeHeaderSize && length <= size);
        parse(message, length);
        CPipeChannel::freeMessage(message);
    } else {
        check(message == nullptr && length == 0);
    }
    CloseHandle(in);
    return 0;
}
