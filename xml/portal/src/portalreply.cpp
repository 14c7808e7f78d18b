/*
 * Turns a worker's reply bytes into a PortalReply. parseReply reads the header and gets the
 * expected shape of the answer from the request code through shapeOf. It then either reads a
 * normal reply's fields with readFields, or treats the message as an error reply whose code must
 * pass isPassedThroughWorkerCode. splitTitles and freeTitles turn a list reply's newline-separated
 * text into a malloc'd array and free it again, and copyCut hands texts to callers' fixed buffers.
 * Texts left in a PortalReply point into the message bytes, so the message must outlive the reply.
 */
#include "portalreply.h"

#include "pipechannel.h"

#include <cstdlib>
#include <cstring>

// Besides the listed codes, every code from 3260 through 3275 inclusive passes. Any other code,
// such as 3004 or 3255, makes parseReply call the message invalid.
bool isPassedThroughWorkerCode(unsigned int code) {
    switch (code) {
    case 3000:
    case 3001:
    case 3002:
    case 3003:
    case 3010:
    case 3011:
    case 3100:
    case 3101:
    case 3102:
    case 3200:
    case 3201:
    case 3202:
    case 3210:
    case 3220:
    case 3230:
    case 3240:
    case 3250:
    case 3280:
    case 3290:
        return true;
    default:
        return code >= 3260 && code <= 3275;
    }
}

namespace {

// The kinds of fields a normal reply carries.
enum class Kind { Text, Number, Count };

// Field count and the kinds of the first two fields of a normal reply. readFields indexes kinds by
// field position, so a count above two is outside what this shape holds.
struct ReplyShape {
    int fields;
    Kind kinds[2];
};

// A negative count means the request code has no known reply, and the false return makes
// parseReply answer KG_INVALID_REPLY. Fields default to text, has-admin-rights replies carry two
// numbers, and a list-templates reply starts with its count.
bool shapeOf(uint16_t request, ReplyShape &shape) {
    int n = pipeReplyFieldCount(request);
    if (n < 0)
        return false;
    shape.fields = n;
    shape.kinds[0] = shape.kinds[1] = Kind::Text;
    if (request == PIPE_HAS_ADMIN_RIGHTS)
        shape.kinds[0] = shape.kinds[1] = Kind::Number;
    else if (request == PIPE_LIST_TEMPLATES)
        shape.kinds[0] = Kind::Count;
    return true;
}

// A normal reply's fields; false when one does not parse.
bool readFields(const ReplyShape &shape, const unsigned char *cursor, size_t left, PortalReply &reply) {
    // Text fields are numbered separately from field positions so that they fill texts from index
    // 0. For a list reply of Count then Text, the count goes to reply.count and the titles text to
    // texts[0].
    int texts = 0;
    for (int i = 0; i < shape.fields; ++i) {
        switch (shape.kinds[i]) {
        case Kind::Text: {
            const char *text = nullptr;
            if (!CPipeChannel::getText(&cursor, &left, &text))
                return false;
            // A null field becomes "" so callers never get a null text pointer.
            reply.texts[texts++] = text != nullptr ? text : "";
            break;
        }
        case Kind::Number: {
            // A null field stands for 0.
            const unsigned char *data = nullptr;
            uint16_t n = 0;
            // The field is probed on copies of cursor and left. The copies are kept only when it
            // has length 0; otherwise the original position is reread as a 32-bit integer, so a
            // failed probe consumes nothing.
            const unsigned char *at = cursor;
            size_t atLeft = left;
            if (CPipeChannel::getField(&at, &atLeft, &data, &n) && n == 0) {
                reply.numbers[i] = 0;
                cursor = at;
                left = atLeft;
            } else if (!CPipeChannel::getInt32(&cursor, &left, &reply.numbers[i])) {
                return false;
            }
            break;
        }
        case Kind::Count:
            if (!CPipeChannel::getUint16(&cursor, &left, &reply.count))
                return false;
            break;
        }
    }
    return true;
}

} // namespace

PortalStatus parseReply(uint16_t request, const unsigned char *message, size_t length, PortalReply &reply) {
    // Resetting first means every early return leaves a reply whose only meaningful member is
    // status.
    reply = PortalReply{};
    const unsigned char *cursor = message;
    size_t left = length;
    PipeHeader header;
    ReplyShape shape;
    if (!CPipeChannel::getHeader(&cursor, &left, &header) || header.version != PIPE_PROTOCOL_VERSION ||
        !shapeOf(request, shape))
        return reply.status = KG_INVALID_REPLY;
    // Fields are read into a local, so a reply whose fields fail half way leaves the caller's
    // reply reset, with only KG_INVALID_REPLY set.
    if (header.code == request + 1 && header.fieldCount == shape.fields) {
        PortalReply parsed;
        if (!readFields(shape, cursor, left, parsed))
            return reply.status = KG_INVALID_REPLY;
        reply = parsed;
        return reply.status = KG_SUCCESS;
    }
    // An error reply: its code when we pass it through, its text when it has one.
    if (!isPassedThroughWorkerCode(header.code))
        return reply.status = KG_INVALID_REPLY;
    // errorText stays null when the error reply has no field or its first field does not read as
    // text. The status is still the worker's code.
    const char *text = nullptr;
    if (header.fieldCount >= 1 && CPipeChannel::getText(&cursor, &left, &text))
        reply.errorText = text;
    return reply.status = header.code;
}

// Example: "First\n\nSecond\n" has two pieces, because the empty piece between the two newlines is
// skipped; strcspn gives each piece's length up to the next newline or the end.
PortalStatus splitTitles(const char *text, uint16_t count, char ***titles) {
    *titles = nullptr;
    if (text == nullptr)
        text = "";
    // Count first, so that a mismatch allocates nothing.
    size_t pieces = 0;
    for (const char *p = text; *p != '\0';) {
        size_t n = std::strcspn(p, "\n");
        pieces += n > 0 ? 1 : 0;
        p += n;
        if (*p == '\n')
            ++p;
    }
    // A mismatch returns before any allocation, so *titles stays null.
    if (pieces != count)
        return KG_BAD_ARGUMENTS;
    if (count == 0)
        return KG_SUCCESS;
    // calloc zeroes the slots, so freeTitles on a partly filled array frees only the entries made
    // so far.
    auto **array = static_cast<char **>(std::calloc(count, sizeof(char *)));
    if (array == nullptr)
        return KG_NO_MEMORY;
    size_t i = 0;
    for (const char *p = text; *p != '\0';) {
        size_t n = std::strcspn(p, "\n");
        if (n > 0) {
            array[i] = static_cast<char *>(std::malloc(n + 1));
            if (array[i] == nullptr) {
                freeTitles(array, count);
                return KG_NO_MEMORY;
            }
            std::memcpy(array[i], p, n);
            array[i][n] = '\0';
            ++i;
        }
        p += n;
        if (*p == '\n')
            ++p;
    }
    *titles = array;
    return KG_SUCCESS;
}

// count must be the count the array was made with; a null array is ignored whatever the count.
void freeTitles(char **titles, uint16_t count) {
    if (titles == nullptr)
        return;
    for (uint16_t i = 0; i < count; ++i)
        std::free(titles[i]);
    std::free(titles);
}

// text must not be null. Example: a 17-character text with size 8 copies 7 characters and a NUL
// and returns false; with size 18 it fits whole and returns true.
bool copyCut(const char *text, char *buffer, size_t size) {
    if (buffer == nullptr || size == 0)
        return false;
    size_t n = std::strlen(text);
    bool whole = n < size;
    if (!whole)
        n = size - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return whole;
}
