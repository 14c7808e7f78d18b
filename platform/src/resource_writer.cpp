// Writing resource tables: the data file and the compiled-in C++ table.
#include "qkwin/resource.h"

#include "qkwin/posixfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>

namespace qk {

namespace {

// All the put helpers append little-endian. putU16 with 0x1234 appends bytes 0x34 then 0x12.
void putU8(std::string &out, uint8_t v) { out += static_cast<char>(v); }
void putU16(std::string &out, uint16_t v) {
    for (int i = 0; i < 2; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void putU32(std::string &out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Signed values are written as their two's-complement bits: putI16(-1) appends 0xFF 0xFF.
void putI16(std::string &out, int16_t v) { putU16(out, static_cast<uint16_t>(v)); }
void putI32(std::string &out, int32_t v) { putU32(out, static_cast<uint32_t>(v)); }
// A text is its byte count as u32 followed by the bytes, with no terminating NUL.
void putText(std::string &out, std::string_view text) {
    putU32(out, static_cast<uint32_t>(text.size()));
    out.append(text);
}

// Indexes of a span's entries in ascending id order.
template <typename T> std::vector<size_t> byId(std::span<const T> entries) {
    // The indexes are sorted by id. stable_sort keeps equal ids in input order: ids {7, 3, 7} give
    // order {1, 0, 2}.
    std::vector<size_t> order(entries.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return entries[a].id < entries[b].id; });
    return order;
}

// A C++ string literal (with the sv suffix) holding the bytes exactly:
// printable ASCII as it is, everything else as three-digit octal escapes,
// in pieces of a readable width.
std::string cppLiteral(std::string_view text) {
    // `width` counts the output characters of the current piece. At 72 the literal is closed and a
    // new one opened on the next line, which C++ concatenates. Octal escapes always use three
    // digits, so byte 0x01 followed by '7' becomes "\0017" and cannot absorb the digit.
    std::string out = "\"";
    size_t width = 0;
    for (unsigned char ch : text) {
        if (width >= 72) {
            out += "\"\n        \"";
            width = 0;
        }
        // Quote and backslash need a backslash even though they are printable.
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += static_cast<char>(ch);
            width += 2;
        } else if (ch >= 0x20 && ch < 0x7F) {
            out += static_cast<char>(ch);
            width += 1;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", ch);
            out += buf;
            width += 4;
        }
    }
    return out + "\"sv";
}

// Spells the ControlKind enumerator for generated code. A value outside the listed cases falls
// back to "Static".
const char *kindEnumName(ControlKind kind) {
    switch (kind) {
    case ControlKind::Button:
        return "Button";
    case ControlKind::Edit:
        return "Edit";
    case ControlKind::Static:
        return "Static";
    case ControlKind::Combo:
        return "Combo";
    case ControlKind::List:
        return "List";
    case ControlKind::ListView:
        return "ListView";
    case ControlKind::Check:
        return "Check";
    case ControlKind::Radio:
        return "Radio";
    case ControlKind::Group:
        return "Group";
    }
    return "Static";
}

} // namespace

// Layout: magic, format version u16, a zero u16, table version u32, language length u8 and bytes,
// then the string count with (id, text) pairs, then the dialog count with each dialog and its
// controls.
std::string resourceFileBytes(const ResourceTable &table) {
    std::string out;
    out.append(detail::kResourceMagic, sizeof detail::kResourceMagic);
    putU16(out, detail::kResourceFormatVersion);
    putU16(out, 0);
    putU32(out, table.version());
    // The language is cut to kResourceLanguageMax, so the length byte describes exactly the bytes
    // appended after it.
    std::string_view language = table.language().substr(0, detail::kResourceLanguageMax);
    putU8(out, static_cast<uint8_t>(language.size()));
    out.append(language);

    auto strings = table.strings();
    putU32(out, static_cast<uint32_t>(strings.size()));
    // Strings and dialogs go out in id order whatever order the table holds, so equal content
    // always gives equal bytes.
    for (size_t i : byId(strings)) {
        putU32(out, strings[i].id);
        putText(out, strings[i].text);
    }

    auto dialogs = table.dialogs();
    putU32(out, static_cast<uint32_t>(dialogs.size()));
    for (size_t i : byId(dialogs)) {
        const ResourceDialog &d = dialogs[i];
        putU32(out, d.id);
        putText(out, d.caption);
        putI16(out, d.width);
        putI16(out, d.height);
        putU32(out, static_cast<uint32_t>(d.controls.size()));
        // Controls keep the table's order; only strings and dialogs are sorted.
        for (const DialogControl &c : d.controls) {
            putU8(out, static_cast<uint8_t>(c.kind));
            putI32(out, c.id);
            putU32(out, c.style);
            putI16(out, c.x);
            putI16(out, c.y);
            putI16(out, c.width);
            putI16(out, c.height);
            putText(out, c.text);
        }
    }
    return out;
}

// Writes to a temporary file beside `path` and renames it over the target, so the target is either
// the old file or the complete new one. errno is saved before close or unlink can change it.
bool writeResourceFile(const ResourceTable &table, const std::string &path, std::string *error) {
    auto fail = [&](const std::string &what, int err) {
        if (error)
            *error = path + ": " + what + ": " + std::strerror(err);
        return false;
    };
    std::string bytes = resourceFileBytes(table);
    std::string temp = path + ".XXXXXX";
    // mkstemp replaces the XXXXXX in place and creates the file with mode 0600, which fchmod later
    // widens.
    int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return fail("cannot create", errno);
    if (!qk::writeAll(fd, bytes)) {
        int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return fail("cannot write", err);
    }
    // A data file is read by every user of the deliverable, not only its owner.
    if (::fchmod(fd, 0644) != 0 || ::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return fail("cannot write", err);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return fail("cannot replace", err);
    }
    return true;
}

// Splits the symbol at its last "::": "app::res::kTable" gives namespace "app::res" and name
// "kTable". Arrays go into an anonymous namespace. The n in kControlsN is the dialog's position in
// id order, and kDialogs uses the same n, so each dialog names its own array. A dialog without
// controls gets no array and `{}`.
std::string resourceCppSource(const ResourceTable &table, std::string_view symbol) {
    std::string ns, name(symbol);
    if (auto pos = symbol.rfind("::"); pos != std::string_view::npos) {
        ns.assign(symbol.substr(0, pos));
        name.assign(symbol.substr(pos + 2));
    }
    std::string out = "// Generated by qkrc from a resource source: edit the source, not this file.\n"
                      "#include \"qkwin/resource.h\"\n\n"
                      "using namespace std::string_view_literals;\n\n"
                      "namespace {\n\n";
    auto strings = table.strings();
    // An empty table emits no kStrings or kDialogs at all, and the definition passes `{}` for
    // them.
    if (!strings.empty()) {
        out += "constexpr qk::ResourceString kStrings[] = {\n";
        for (size_t i : byId(strings))
            out += "    {" + std::to_string(strings[i].id) + "u, " + cppLiteral(strings[i].text) + "},\n";
        out += "};\n\n";
    }
    auto dialogs = table.dialogs();
    auto dialogOrder = byId(dialogs);
    for (size_t n = 0; n < dialogOrder.size(); ++n) {
        const ResourceDialog &d = dialogs[dialogOrder[n]];
        if (d.controls.empty())
            continue;
        out += "constexpr qk::DialogControl kControls" + std::to_string(n) + "[] = {\n";
        for (const DialogControl &c : d.controls) {
            out += "    {qk::ControlKind::" + std::string(kindEnumName(c.kind)) + ", " +
                   std::to_string(c.id) + ", " + cppLiteral(c.text) + ", " + std::to_string(c.x) + ", " +
                   std::to_string(c.y) + ", " + std::to_string(c.width) + ", " + std::to_string(c.height) +
                   ", " + std::to_string(c.style) + "u},\n";
        }
        out += "};\n\n";
    }
    if (!dialogOrder.empty()) {
        out += "constexpr qk::ResourceDialog kDialogs[] = {\n";
        for (size_t n = 0; n < dialogOrder.size(); ++n) {
            const ResourceDialog &d = dialogs[dialogOrder[n]];
            out += "    {" + std::to_string(d.id) + "u, " + cppLiteral(d.caption) + ", " +
                   std::to_string(d.width) + ", " + std::to_string(d.height) + ", " +
                   (d.controls.empty() ? std::string("{}") : "kControls" + std::to_string(n)) + "},\n";
        }
        out += "};\n\n";
    }
    out += "} // namespace\n\n";
    if (!ns.empty())
        out += "namespace " + ns + " {\n\n";
    char version[16];
    // The version is printed as eight hex digits with a u suffix: 258 gives 0x00000102u, 12 bytes
    // with the NUL.
    std::snprintf(version, sizeof version, "0x%08Xu", table.version());
    // The extern declaration gives the const definition external linkage, which a namespace-scope
    // const would otherwise lack.
    out += "extern const qk::ResourceTable " + name + ";\n";
    out += "constinit const qk::ResourceTable " + name + "{" + version + ", " + cppLiteral(table.language()) +
           ", " + (strings.empty() ? std::string("{}") : std::string("kStrings")) + ", " +
           (dialogOrder.empty() ? std::string("{}") : std::string("kDialogs")) + "};\n";
    if (!ns.empty())
        out += "\n} // namespace " + ns + "\n";
    return out;
}

} // namespace qk
