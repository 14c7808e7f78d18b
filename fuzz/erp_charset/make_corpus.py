#!/usr/bin/env python3
"""Writes the seed corpus of erp_charset: compiled character-set files (lib/tss_c6.1) in the
layout of the unit tests' builder (erp/general/lib/al_1/tests/tss_locale_test.cpp)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def compiled(sets, version=10):
    out = struct.pack(">HH", version, len(sets)) + b"\0" * (256 * 3 + 32 * 2)
    for number, name, description, ranges in sets:
        out += struct.pack(">HHH", number, len(ranges), 0)
        out += name.encode() + b"\0" + description.encode() + b"\0"
        for r in ranges:
            ext_low, ext_high, tss_low, font_low, width, font = r[:6]
            defaults = (0, 0, 0, 0, "", "")
            method_in, method_out, operand_in, operand_out, text_in, text_out = r[6:] + defaults[len(r) - 6:]
            n = ext_high - ext_low
            out += struct.pack(">IIIIII", ext_low, ext_high, tss_low, tss_low + n, font_low, font_low + n)
            out += struct.pack(">HHI", width, font, (tss_low - font_low) & 0xFFFFFFFF)
            out += struct.pack(">HHII", method_in, method_out, operand_in, operand_out)
            out += text_in.encode() + b"\0" + text_out.encode() + b"\0"
    return out


SEEDS = {
    "standard": compiled([
        (0, "ISO88591", "test set ISO88591", [(0, 255, 0, 0, 1, 0)]),
        (1, "DBCS", "test set DBCS", [(0, 0x7F, 0, 0, 1, 0), (0x8140, 0x9FFC, 0x9B212121, 0x8140, 2, 1)]),
        (2, "LATINX", "test set LATINX", [(0, 0x7F, 0, 0, 1, 0), (0x80, 0xFF, 0x9B222180, 0x80, 1, 2)]),
    ]),
    "expression": compiled([
        (0, "ISO88591", "test set ISO88591", [(0, 255, 0, 0, 1, 0)]),
        (7, "EXPR", "test set EXPR", [(0, 0xFF, 0x9B240000, 0, 1, 0, 5, 5, 0, 0, "$$ + 16", "$$ - 16")]),
    ]),
    "methods": compiled([
        (3, "CP1252", "Windows Latin", [(0, 0x7F, 0, 0, 1, 0, 1, 2, 0, 0),
                                         (0x80, 0xFF, 0x9B232180, 0x80, 1, 1, 3, 4, 0xFF, 0x80)]),
        (4, "WIDE", "CodePage 932", [(0, 0x7F, 0, 0, 1, 0),
                                     (0x818181, 0x8181FF, 0x9B252121, 0x2121, 3, 1, 2, 1, 0x10, 0x10),
                                     (0x82828282, 0x828282FF, 0x9B262121, 0x2121, 4, 2)]),
    ]),
    "empty": compiled([]),
}

if __name__ == "__main__":
    for name, data in SEEDS.items():
        with open(os.path.join(HERE, "corpus", name), "wb") as f:
            f.write(data)
