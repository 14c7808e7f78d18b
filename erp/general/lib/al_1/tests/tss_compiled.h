// Builder of the compiled character-set file (lib/tss_c<release>) for the tests and the fuzz
// targets: big-endian, version and set count, 832 bytes of tables, then per set its number,
// range count, name, description and ranges.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TssCompiled {
    std::string data;
    void u16(uint32_t v) {
        data += char(v >> 8);
        data += char(v);
    }
    void u32(uint32_t v) {
        u16(v >> 16);
        u16(v & 0xffff);
    }
    void text(const std::string &t) { data += t + '\0'; }
    struct Range {
        uint32_t ext_low, ext_high, tss_low, font_low;
        int width, font;
        int method = 0;
        std::string in = "", out = "";
    };
    TssCompiled(int version, int nsets) {
        u16(version);
        u16(nsets);
        data.append(256 * 3 + 32 * 2, '\0');
    }
    void set(int number, const std::string &name, const std::vector<Range> &ranges) {
        u16(number);
        u16(static_cast<uint32_t>(ranges.size()));
        u16(0);
        text(name);
        text("test set " + name);
        for (const Range &r : ranges) {
            uint32_t n = r.ext_high - r.ext_low;
            u32(r.ext_low);
            u32(r.ext_high);
            u32(r.tss_low);
            u32(r.tss_low + n);
            u32(r.font_low);
            u32(r.font_low + n);
            u16(r.width);
            u16(r.font);
            u32(r.tss_low - r.font_low); // base
            u16(r.method);
            u16(r.method);
            u32(0);
            u32(0);
            text(r.in);
            text(r.out);
        }
    }
};
