// The portal-worker pipe protocol: message format and codec, shared by the
// job worker and the job portal.
//
// A message is a 4-byte header {u16 code, u8 version (101), u8 field count},
// then that many fields, each a u16 length and exactly that many bytes; all
// integers little-endian. A field of length 0 is a null field (the reader
// gets a null pointer); texts travel with their NUL, so "" is a field of
// length 1. Nothing follows the last announced field; a reader ignores
// trailing bytes.
//
// The parse and build operations work on a cursor and the count of bytes left
// after it: on success both advance, on failure both stay and the result is
// false. Every byte is written and read field by field, never by copying a
// struct.
#pragma once

#include "qkwin/clock.h"
#include "qkwin/types.h"

#include <cstddef>
#include <cstdint>

inline constexpr uint8_t PIPE_PROTOCOL_VERSION = 101; // 'e'
inline constexpr size_t kPipeHeaderSize = 4;
// The buffer in which requests and most replies are built.
inline constexpr size_t kPipeBufferSize = 1024;
// The longest field, and the longest message the protocol can carry: 255
// fields of that length.
inline constexpr size_t kMaxPipeField = 65535;
inline constexpr size_t kPipeMaxMessage = kPipeHeaderSize + 255 * (2 + kMaxPipeField);

struct PipeHeader {
    uint16_t code = 0;
    uint8_t version = 0;
    uint8_t fieldCount = 0;
};

// Request codes; the normal reply of a request carries its code plus 1, an
// error reply a worker status code (workerstatus.h).
enum PipeRequest : uint16_t {
    PIPE_PROCESS_XML = 10001,
    PIPE_SECURE_URL = 10005,
    PIPE_RELEASE_URL = 10011,
    PIPE_DISTRIBUTE_URL = 10015,
    PIPE_ADD_TEMPLATE = 10021,
    PIPE_ADD_USER = 10025,
    PIPE_CHANGE_PASSWORD = 10031,
    PIPE_LIST_TEMPLATES = 10035,
    PIPE_TEST_CONVERT = 10041,
    PIPE_CHANGE_FOLDER_NAMES = 10045,
    PIPE_GET_FILE = 10051,
    PIPE_HAS_ADMIN_RIGHTS = 10061,
};

// The number of fields of a request, -1 for an unknown code.
int pipeRequestFieldCount(uint16_t code);
// The number of fields of the normal reply to a request, -1 for an unknown code.
int pipeReplyFieldCount(uint16_t request);

class CPipeChannel {
  public:
    CPipeChannel() = default;
    virtual ~CPipeChannel() = default;

    // Reads one whole message, framed by its header: the header, then per
    // field its length and its bytes, each part read to its end; it never
    // waits for a byte beyond the last field. A message longer than maxLength
    // fails, and so does one not complete by the deadline when one is given
    // (last error WAIT_TIMEOUT). On success *buffer (malloc, freed with
    // freeMessage) and *length; on failure null and 0 (a read error or the
    // pipe ending early).
    static bool readMessage(HANDLE pipe, unsigned char **buffer, size_t *length,
                            size_t maxLength = kPipeMaxMessage,
                            const qk::clock::Deadline *deadline = nullptr);
    static void freeMessage(unsigned char *buffer);
    // Writes all length bytes; false when a write fails.
    static bool writeMessage(HANDLE pipe, const unsigned char *buffer, size_t length);

    static bool getHeader(const unsigned char **cursor, size_t *remaining, PipeHeader *header);
    static bool putHeader(unsigned char **cursor, size_t *remaining, const PipeHeader &header);
    // *data points into the message; null for a field of length 0.
    static bool getField(const unsigned char **cursor, size_t *remaining, const unsigned char **data,
                         uint16_t *length);
    // A null data pointer writes length zero bytes.
    static bool putField(unsigned char **cursor, size_t *remaining, const void *data, uint16_t length);

    // Conveniences over the two above. getText: a null field gives null; a
    // text field must end with a NUL (else false, the cursor kept).
    static bool getText(const unsigned char **cursor, size_t *remaining, const char **text);
    // A null text is a null field; a text with its NUL must fit 65535 bytes.
    static bool putText(unsigned char **cursor, size_t *remaining, const char *text);
    // Numbers and flags: the field must have exactly their width.
    static bool getFlag(const unsigned char **cursor, size_t *remaining, uint8_t *flag);
    static bool getUint16(const unsigned char **cursor, size_t *remaining, uint16_t *value);
    static bool getInt32(const unsigned char **cursor, size_t *remaining, int32_t *value);
    static bool putUint16(unsigned char **cursor, size_t *remaining, uint16_t value);
    static bool putInt32(unsigned char **cursor, size_t *remaining, int32_t value);
};
