// Numbers in byte buffers and floating-point format conversions.
#include "al_isutl.h"

#include "al_log.h"

#include <arpa/inet.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Narrows to float before storing, so the destination receives 4 bytes in host byte order at float
// precision.
void al_store_float(double value, void *destination) {
    float f = static_cast<float>(value);
    memcpy(destination, &f, sizeof f);
}

// Reads 4 bytes in host byte order; going through memcpy lets the source be unaligned.
float al_load_float(const void *source) {
    float f;
    memcpy(&f, source, sizeof f);
    return f;
}

// Copies the 8 bytes of the double as they lie in memory, so the destination holds host byte
// order.
void al_store_double(double value, void *destination) { memcpy(destination, &value, sizeof value); }

double al_load_double(const void *source) {
    double d;
    memcpy(&d, source, sizeof d);
    return d;
}

// Reverses all 8 bytes in place: byte 0 trades with 7, 1 with 6, 2 with 5 and 3 with 4.
void al_swap8(void *pointer) {
    auto *b = static_cast<unsigned char *>(pointer);
    for (int i = 0; i < 4; i++) {
        unsigned char t = b[i];
        b[i] = b[7 - i];
        b[7 - i] = t;
    }
}

// Reverses 4 bytes in place, so bytes 11 22 33 44 become 44 33 22 11.
void al_swap4(void *pointer) {
    auto *b = static_cast<unsigned char *>(pointer);
    unsigned char t = b[0];
    b[0] = b[3];
    b[3] = t;
    t = b[1];
    b[1] = b[2];
    b[2] = t;
}

namespace {

// Values are worked on as one word, read in the source format's byte order.
uint64_t readWord(const unsigned char *b, int size, int format) {
    // For AL_FMT_IEEE_LE the last byte is read first and becomes the most significant; every other
    // format is read from byte 0 up. With size 4 and little-endian bytes 00 00 80 3F, v is
    // 0x3F800000.
    uint64_t v = 0;
    for (int i = 0; i < size; i++)
        v = (v << 8) | b[format == AL_FMT_IEEE_LE ? size - 1 - i : i];
    return v;
}

// Mirror of readWord: the low byte of v goes to the last position, or to the first for
// AL_FMT_IEEE_LE, so readWord of the written bytes gives v back.
void writeWord(unsigned char *b, int size, int format, uint64_t v) {
    for (int i = size - 1; i >= 0; i--, v >>= 8)
        b[format == AL_FMT_IEEE_LE ? size - 1 - i : i] = static_cast<unsigned char>(v);
}

void fpe(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Only logs the problem under keyword "FPE" with kind 0; control returns and the conversion goes
// on with the bits it has.
void fpe(const char *format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Log_mesg(__FILE__, __LINE__, "FPE", 0, "%s", text);
}

// These two are mapped onto each other: os390ToIeee turns an all-ones magnitude into
// kIeeeOfOs390Max, and ieeeToOs390 turns exactly that IEEE magnitude back into all ones, so this
// value survives a round trip.
constexpr uint64_t kOs390Max = 0x7FFFFFFFFFFFFFFFull;
constexpr uint64_t kIeeeOfOs390Max = 0x4fb61bcca71196a7ull;

// Zero stays zero. The float layout built here is sign at bit 31, a 22-bit fraction at bits 9 to
// 30 and a 9-bit exponent biased by 256 in the low bits, so the lowest IEEE fraction bit is
// dropped. For 1.0f (0x3F800000) exponent 127 becomes 256 and the result is 0x00000100. Doubles
// keep all 52 fraction bits, moved up to bits 11 to 62.
uint64_t ieeeToNsk(uint64_t v, bool dbl) {
    if (v == 0)
        return 0;
    if (!dbl) {
        uint64_t sign = v >> 31, exp = (v >> 23) & 0xff, frac = v & 0x7fffff;
        int64_t nexp = exp ? static_cast<int64_t>(exp) - 127 + 256 : 0;
        return (sign << 31) | ((frac >> 1) << 9) | (static_cast<uint64_t>(nexp) & 0x1ff);
    }
    uint64_t sign = v >> 63, exp = (v >> 52) & 0x7ff, frac = v & ((1ull << 52) - 1);
    int64_t nexp = exp ? static_cast<int64_t>(exp) - 1023 + 256 : 0;
    // Only the double path checks the exponent range; after the message the masked exponent is
    // still used.
    if (nexp < 0 || nexp > 511)
        fpe("Exponent overflow in conversion of double  format IEEE to NSK");
    return (sign << 63) | ((frac << 2) << 9) | (static_cast<uint64_t>(nexp) & 0x1ff);
}

// Inverse of ieeeToNsk: the 9-bit exponent is rebased from 256 to 127 or 1023, the float fraction
// gains a zero low bit and the double fraction loses its two low bits. 0x00000100 gives 0x3F800000
// again.
uint64_t nskToIeee(uint64_t v, bool dbl) {
    if (v == 0)
        return 0;
    uint64_t nexp = v & 0x1ff;
    if (!dbl) {
        uint64_t sign = (v >> 31) & 1, frac = (v >> 9) & 0x3fffff;
        int64_t exp = nexp ? static_cast<int64_t>(nexp) - 256 + 127 : 0;
        if (exp < 0 || exp > 255)
            fpe("Exponent overflow in conversion of float  format NSK to IEEE");
        return (sign << 31) | ((static_cast<uint64_t>(exp) & 0xff) << 23) | (frac << 1);
    }
    uint64_t sign = v >> 63, frac = (v >> 9) & ((1ull << 54) - 1);
    int64_t exp = nexp ? static_cast<int64_t>(nexp) - 256 + 1023 : 0;
    return (sign << 63) | ((static_cast<uint64_t>(exp) & 0x7ff) << 52) | (frac >> 2);
}

// Builds a base-16 value: a 7-bit exponent biased by 64 above a 24-bit (float) or 56-bit (double)
// fraction. For 1.0f, e is 0 and f with the hidden bit is 1<<24, which overflows the field, so f
// moves right 4 and he becomes 1; hexp 65 gives 0x41100000. For 0.5f, e is -1, r is -1, f becomes
// 1<<23 and the result is 0x40800000.
uint64_t ieeeToOs390(uint64_t v, bool dbl, const unsigned char *source) {
    int fracBits = dbl ? 52 : 23, expBits = dbl ? 11 : 8, width = dbl ? 64 : 32;
    int fieldBits = dbl ? 56 : 24;
    uint64_t sign = (v >> (width - 1)) & 1;
    uint64_t magnitude = v & ~(1ull << (width - 1));
    // Signed zeros are returned unchanged.
    if (magnitude == 0)
        return v;
    if (dbl && magnitude == kIeeeOfOs390Max)
        return (sign << 63) | kOs390Max;
    uint64_t expMax = (1u << expBits) - 1;
    uint64_t exp = (v >> fracBits) & expMax, frac = v & ((1ull << fracBits) - 1);
    // IEEE denormals become plain zero, and their sign is dropped.
    if (exp == 0)
        return 0;
    // Infinity and NaN are only logged; their bits are then converted as if they were an ordinary
    // number.
    if (exp == expMax) {
        const char *which = dbl ? "d_ieee_to_os390" : "f_ieee_to_os390";
        if (frac == 0)
            fpe("infinite in %s, generating SIGFPE", which);
        else
            fpe("NaN in %s, generating SIGFPE", which);
    }
    int e = static_cast<int>(exp) - static_cast<int>(expMax / 2);
    // The leading 1 sits just above the fraction field.
    uint64_t f = (frac | (1ull << fracBits)) << (fieldBits - fracBits);
    // Division truncates toward zero, so a negative e gives a negative remainder and the fraction
    // is shifted right instead of left.
    int he = e / 4, r = e % 4;
    f = r >= 0 ? f << r : f >> -r;
    if (f >> fieldBits) {
        f >>= 4;
        he++;
    }
    int hexp = he + 64;
    if (dbl && hexp >= 128)
        fpe("MAX Exponent overflow (%d) in conversion of double from IEEE "
            "0x%02X%02X%02X%02X%02X%02X%02X%02X to OS390",
            hexp, source[0], source[1], source[2], source[3], source[4], source[5], source[6], source[7]);
    // Too small for the hex exponent: only the sign is kept.
    if (hexp < 0)
        return sign << (width - 1);
    return (sign << (width - 1)) | ((static_cast<uint64_t>(hexp) & 0x7f) << fieldBits) |
           (f & ((1ull << fieldBits) - 1));
}

// Inverse of ieeeToOs390: b starts as 4 times the unbiased hex exponent and drops by one for each
// left shift until the leading 1 sits at bit fieldBits. For 0x41100000, f is 1<<20 and b is 4;
// four shifts give 1<<24 and b 0, so exp is 127 and the result is 0x3F800000.
uint64_t os390ToIeee(uint64_t v, bool dbl, const unsigned char *source) {
    int fracBits = dbl ? 52 : 23, width = dbl ? 64 : 32, fieldBits = dbl ? 56 : 24;
    int bias = dbl ? 1023 : 127, expMax = dbl ? 2047 : 255;
    uint64_t sign = (v >> (width - 1)) & 1;
    uint64_t f = v & ((1ull << fieldBits) - 1);
    // With a zero fraction v is returned as it stands; the normalising loop below needs a nonzero
    // f to stop.
    if (f == 0)
        return v;
    if (dbl && (v & kOs390Max) == kOs390Max)
        return (sign << 63) | kIeeeOfOs390Max;
    int b = 4 * (static_cast<int>((v >> fieldBits) & 0x7f) - 64);
    while (!(f >> fieldBits)) {
        f <<= 1;
        b--;
    }
    uint64_t frac = (f >> (fieldBits - fracBits)) & ((1ull << fracBits) - 1);
    int exp = b + bias;
    if (exp >= expMax) {
        if (dbl)
            fpe("MAX Exponent overflow (%d) in conversion of double from OS390 "
                "0x%02X%02X%02X%02X%02X%02X%02X%02X to IEEE",
                exp, source[0], source[1], source[2], source[3], source[4], source[5], source[6], source[7]);
        else
            fpe("MAX Exponent overflow (%d) in conversion of float from OS390 0x%02X%02X%02X%02X to IEEE",
                exp, source[0], source[1], source[2], source[3]);
        return frac;
    }
    // Underflow gives a signed zero.
    if (exp <= 0)
        return sign << (width - 1);
    return (sign << (width - 1)) | (static_cast<uint64_t>(exp) << fracBits) | frac;
}

// Equal formats, or formats outside 1 to 4, leave the bytes untouched. Otherwise the value is
// decoded in the source byte order, taken to IEEE, then to the target format, and written in the
// target byte order. The saved source bytes are used only in the error messages.
void convert(void *value, int from, int to, int size) {
    if (from == to || from < 1 || from > 4 || to < 1 || to > 4)
        return;
    auto *b = static_cast<unsigned char *>(value);
    unsigned char source[8];
    memcpy(source, b, size);
    // Any size other than 8 uses the float layouts.
    bool dbl = size == 8;
    uint64_t v = readWord(b, size, from);
    // Every path goes through IEEE.
    if (from == AL_FMT_NSK)
        v = nskToIeee(v, dbl);
    else if (from == AL_FMT_OS390)
        v = os390ToIeee(v, dbl, source);
    if (to == AL_FMT_NSK)
        v = ieeeToNsk(v, dbl);
    else if (to == AL_FMT_OS390)
        v = ieeeToOs390(v, dbl, source);
    writeWord(b, size, to, v);
}

void convert4(void *value, int from, int to) { convert(value, from, to, 4); }
void convert8(void *value, int from, int to) { convert(value, from, to, 8); }
void unchanged(void *, int, int) {}

} // namespace

// Two 16-entry halves: the first calls convert4, the second convert8. Each half reads as a 4 by 4
// grid whose diagonal entries, where source and target would match, do nothing.
al_float_converter const al_float_convert_table[32] = {
    unchanged, convert4, convert4,  convert4, convert4, unchanged, convert4, convert4,
    convert4,  convert4, unchanged, convert4, convert4, convert4,  convert4, unchanged,
    unchanged, convert8, convert8,  convert8, convert8, unchanged, convert8, convert8,
    convert8,  convert8, unchanged, convert8, convert8, convert8,  convert8, unchanged,
};

namespace {

// Exchanges the two bytes of the 16-bit field at offset.
void swap16At(unsigned char *h, int offset) {
    unsigned char t = h[offset];
    h[offset] = h[offset + 1];
    h[offset + 1] = t;
}
void swap32At(unsigned char *h, int offset) { al_swap4(h + offset); }
// Reverses two adjacent 32-bit fields each on its own; the two fields do not trade places.
void swapPair(unsigned char *h, int offset) {
    swap32At(h, offset);
    swap32At(h, offset + 4);
}

// Offsets count from h, whose first two bytes hold the type that swapType has already handled. For
// any cls and type not listed, no field beyond the type is swapped.
void swapFields(int cls, int type, unsigned char *h) {
    switch (cls) {
    case 0:
        if (type == 0) {
            swapPair(h, 8);
            swap16At(h, 2);
            swap16At(h, 4);
        } else if (type == 1) {
            swapPair(h, 4);
        } else if (type == 2) {
            swap32At(h, 8);
        }
        break;
    case 1:
        if (type == 0 || type == 1) {
            swapPair(h, 4);
            swap32At(h, 12);
            swap16At(h, 16);
            swap16At(h, 18);
        } else if (type == 2 || type == 5 || type == 7) {
            swapPair(h, 4);
            swap32At(h, 12);
        } else if (type == 3 || type == 4) {
            swap32At(h, 12);
            swap32At(h, 20);
            swap32At(h, 24);
        }
        break;
    case 2:
        if (type == 0) {
            swapPair(h, 4);
            swap32At(h, 12);
            swap32At(h, 16);
            swap32At(h, 24);
            swap16At(h, 20);
        } else if (type == 1) {
            swapPair(h, 4);
            swap32At(h, 12);
            swap32At(h, 20);
            swap16At(h, 16);
        }
        break;
    case 3:
        if (type == 0 || type == 1) {
            swapPair(h, 4);
            swap32At(h, 12);
            swap16At(h, 16);
        } else if (type == 2) {
            swap32At(h, 4);
        } else if (type == 3 || type == 4) {
            swapPair(h, 4);
            swap32At(h, 12);
            swap32At(h, 20);
            swap32At(h, 24);
        } else if (type == 5 || type == 6) {
            swapPair(h, 4);
            swap32At(h, 12);
        }
        break;
    case 4:
        if (type == 0) {
            swap32At(h, 4);
            swap32At(h, 8);
            swap16At(h, 12);
            swap16At(h, 14);
        } else if ((type >= 1 && type <= 5) || type == 9 || (type >= 101 && type <= 105)) {
            swapPair(h, 4);
            swap32At(h, 12);
        } else if (type == 8 || type == 108) {
            // Fifteen 32-bit fields, at offsets 4, 8 and so on up to 60.
            for (int offset = 4; offset <= 60; offset += 4)
                swap32At(h, offset);
        } else if (type == 100) {
            swap32At(h, 4);
            swap32At(h, 8);
            swap32At(h, 12);
            swap16At(h, 16);
        } else if (type == 208) {
            swap32At(h, 4);
            swap32At(h, 8);
        }
        break;
    default:
        break;
    }
}

// Reads the 16-bit type and swaps it, reading before or after the swap as the direction needs.
int swapType(unsigned char *h, int fromNetwork) {
    // raw always ends up holding the type in host order: it is read before the swap when going to
    // network order and after it when coming from network order.
    uint16_t raw;
    if (!fromNetwork)
        memcpy(&raw, h, 2);
    swap16At(h, 0);
    if (fromNetwork)
        memcpy(&raw, h, 2);
    return static_cast<int16_t>(raw);
}

void noConversion(int, void *) {}
void swapToNet(int cls, void *record) { stat_convert(cls, record, 0); }
void chooseConverter(int cls, void *record);

// Starts as chooseConverter, which replaces itself on the first call.
void (*g_stat_converter)(int, void *) = chooseConverter;

void chooseConverter(int cls, void *record) {
    // If htonl leaves a value unchanged, the host is big-endian, records are already in network
    // order and nothing is swapped. Otherwise each record is swapped in place toward network
    // order.
    g_stat_converter = htonl(0x12345678) == 0x12345678 ? noConversion : swapToNet;
    g_stat_converter(cls, record);
}

} // namespace

// Swaps a record in place between host and network order; a null record is ignored.
void stat_convert(int cls, void *record, int fromNetwork) {
    if (!record)
        return;
    auto *h = static_cast<unsigned char *>(record);
    int type = swapType(h, fromNetwork);
    // A type of 32767 marks a wrapper: its 32-bit field at offset 4 is swapped, and the real
    // header starts 8 bytes further on, where its type is read and swapped the same way.
    if (type == 32767) {
        swap32At(h, 4);
        h += 8;
        type = swapType(h, fromNetwork);
    }
    swapFields(cls, type, h);
}

// Goes through the converter chosen on first use.
void stat_to_net(int cls, void *record) { g_stat_converter(cls, record); }
