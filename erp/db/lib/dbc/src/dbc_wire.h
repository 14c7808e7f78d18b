// The client's encodings of the request protocol: writers over the runtime's streams, and a
// reader of replies that stays within bounds and notices when it falls out of step (the end of
// the data, a text without its NUL within the limit, a count beyond reason).
#pragma once

#include "al_strm.h"
#include "dbc.h"

#include <cstdint>
#include <cstring>

struct dbc_reader {
    STRM *in;
    bool bad = false; // the rest of the reply cannot be found any more

    int byte() {
        if (bad)
            return 0;
        int c = sgetc(in);
        if (c < 0) {
            bad = true;
            return 0;
        }
        return c;
    }
    uint8_t u8() { return static_cast<uint8_t>(byte()); }
    uint16_t u16() {
        uint16_t hi = u8();
        return static_cast<uint16_t>((hi << 8) | u8());
    }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++)
            v = (v << 8) | u8();
        return v;
    }
    // n bytes, the first room of them kept in out.
    void bytes(void *out, uint32_t n, uint32_t room) {
        auto *p = static_cast<unsigned char *>(out);
        for (uint32_t i = 0; i < n && !bad; i++) {
            int c = byte();
            if (i < room)
                p[i] = static_cast<unsigned char>(c);
        }
    }
    // A text up to its NUL, kept to its field (size bytes with the NUL); returns its full length.
    // No NUL within DBC_TEXT_LIMIT bytes puts the reader out of step.
    uint32_t text(char *out, uint32_t size) {
        uint32_t n = 0;
        for (;;) {
            int c = byte();
            if (bad)
                break;
            if (c == 0)
                break;
            if (n + 1 < size)
                out[n] = static_cast<char>(c);
            if (++n >= DBC_TEXT_LIMIT) {
                bad = true;
                break;
            }
        }
        if (size)
            out[n < size ? n : size - 1] = '\0';
        return n;
    }
};

inline void put_u8(STRM *s, unsigned v) { sputc(static_cast<int>(v & 0xff), s); }
inline void put_u16(STRM *s, unsigned v) { sput_short(s, v & 0xffff); }
inline void put_u32(STRM *s, uint32_t v) { sput_long(s, v); }
inline void put_text(STRM *s, const char *t) {
    swrite(t ? t : "", static_cast<int>(strlen(t ? t : "")) + 1, s);
}
inline void put_bytes(STRM *s, const void *p, int n) {
    if (n > 0)
        swrite(p, n, s);
}

// The reply area of every reply that carries a block.
char *dbc_reply_area();

// Writes the buffer's request (type byte and layout); *started tells whether anything reached
// the stream. 0, or -1 with kdb_errno.
int dbc_write_request(dbc_request *request, STRM *out, int *started);
