// Resource tables: lookups, the data-file loader and string loading.
#include "qkwin/resource.h"

#include "qkwin/codepage.h"
#include "qkwin/error.h"
#include "qkwin/locale.h"
#include "qkwin/posixfile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qk {

namespace {

// Larger data files are refused before anything is read.
constexpr size_t kMaxFileSize = 64 * 1024 * 1024;

// Smallest encoded entries, for bounding counts by the bytes left.
constexpr size_t kMinStringEntry = 4 + 4;
// Smallest dialog entry: id, caption length, width, height and control count, with an empty
// caption, so 16 bytes; readDialogs reads the fields in this order.
constexpr size_t kMinDialogEntry = 4 + 4 + 2 + 2 + 4;
// Smallest control entry: kind byte, id, style, the four 16-bit position and size fields, and text
// length, with empty text, so 21 bytes.
constexpr size_t kMinControlEntry = 1 + 4 + 4 + 2 * 4 + 4;

// Maps each control kind to its text name. Both lookups below scan it in order, and a kind missing
// from the table counts as unknown, so readControls refuses it.
constexpr struct {
    ControlKind kind;
    std::string_view name;
} kKindNames[] = {
    {ControlKind::Button, "button"}, {ControlKind::Edit, "edit"},   {ControlKind::Static, "static"},
    {ControlKind::Combo, "combo"},   {ControlKind::List, "list"},   {ControlKind::ListView, "listview"},
    {ControlKind::Check, "check"},   {ControlKind::Radio, "radio"}, {ControlKind::Group, "group"},
};

// Reads little-endian fields from a byte range; every read checks the bytes
// left and the first failure sticks with its reason.
class Reader {
  public:
    // Keeps only a view, so the bytes must outlive the reader; parse points it at the string held
    // in Storage.
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    size_t left() const { return bytes_.size() - pos_; }
    bool failed() const { return !reason_.empty(); }
    const std::string &reason() const { return reason_; }

    // Keeps only the first reason, so later reads cannot hide the original cause. It returns false
    // so callers can write "return fail(...)".
    bool fail(std::string reason) {
        if (reason_.empty())
            reason_ = std::move(reason);
        return false;
    }

    bool u8(uint8_t &v, const char *what) { return fixed(v, 1, what); }
    bool u16(uint16_t &v, const char *what) { return fixed(v, 2, what); }
    bool u32(uint32_t &v, const char *what) { return fixed(v, 4, what); }
    // The signed readers reinterpret the unsigned little-endian value as two's complement, so
    // bytes FE FF read as -2.
    bool i16(int16_t &v, const char *what) {
        uint16_t u;
        if (!fixed(u, 2, what))
            return false;
        v = static_cast<int16_t>(u);
        return true;
    }
    bool i32(int32_t &v, const char *what) {
        uint32_t u;
        if (!fixed(u, 4, what))
            return false;
        v = static_cast<int32_t>(u);
        return true;
    }

    // A length-prefixed UTF-8 text; the view points into the bytes.
    bool text(std::string_view &v, size_t length, const std::string &what) {
        if (failed())
            return false;
        // Length is checked against the bytes left before taking the substring, so a huge length
        // gives a truncation reason, not an out-of-range view.
        if (length > left())
            return fail("truncated: " + what + " needs " + std::to_string(length) + " bytes, " +
                        std::to_string(left()) + " left");
        // The view points into the reader's bytes without copying. The position moves on before
        // the UTF-8 check, but a failure then sticks, so no later read uses that position.
        v = bytes_.substr(pos_, length);
        pos_ += length;
        if (!detail::isValidUtf8(v))
            return fail(what + " is not valid UTF-8");
        return true;
    }

    // A count of entries of at least minSize bytes each, bounded by the bytes left.
    bool count(uint32_t &n, size_t minSize, const char *what) {
        if (!u32(n, what))
            return false;
        // Dividing the bytes left, not multiplying n, avoids overflow. With 100 bytes left and
        // minSize 8, at most 12 entries pass and 13 is refused. This keeps the callers' reserve
        // calls bounded by the file size.
        if (n > left() / minSize)
            return fail(std::string(what) + " " + std::to_string(n) + " exceeds the file size");
        return true;
    }

  private:
    // Assembles up to four bytes, lowest first, into a 32-bit value, then narrows it to T. Bytes
    // 34 12 give 0x1234.
    template <typename T> bool fixed(T &v, size_t size, const char *what) {
        if (failed())
            return false;
        if (left() < size)
            return fail(std::string("truncated at ") + what);
        uint32_t value = 0;
        for (size_t i = 0; i < size; ++i)
            value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes_[pos_ + i])) << (8 * i);
        pos_ += size;
        v = static_cast<T>(value);
        return true;
    }

    std::string_view bytes_;
    size_t pos_ = 0;
    std::string reason_;
};

} // namespace

// Gives an empty view for a kind outside the table; readControls uses that as its validity test.
std::string_view controlKindName(ControlKind kind) {
    for (const auto &k : kKindNames)
        if (k.kind == kind)
            return k.name;
    return {};
}

// Exact, case-sensitive match on the names in kKindNames; anything else gives nullopt.
std::optional<ControlKind> controlKindFromName(std::string_view name) {
    for (const auto &k : kKindNames)
        if (k.name == name)
            return k.kind;
    return std::nullopt;
}

// Linear scan that returns the first control with that id, so with duplicate ids the earlier one
// wins; null when none matches.
const DialogControl *ResourceDialog::control(int32_t controlId) const {
    for (const auto &c : controls)
        if (c.id == controlId)
            return &c;
    return nullptr;
}

// The binary search depends on strings_ being sorted by strictly rising id, which readStrings
// enforces when the file is read.
std::optional<std::string_view> ResourceTable::findString(uint32_t id) const {
    auto it = std::lower_bound(strings_.begin(), strings_.end(), id,
                               [](const ResourceString &s, uint32_t v) { return s.id < v; });
    if (it == strings_.end() || it->id != id)
        return std::nullopt;
    return it->text;
}

// Same search over dialogs_, whose ids readDialogs keeps strictly rising.
const ResourceDialog *ResourceTable::dialog(uint32_t id) const {
    auto it = std::lower_bound(dialogs_.begin(), dialogs_.end(), id,
                               [](const ResourceDialog &d, uint32_t v) { return d.id < v; });
    if (it == dialogs_.end() || it->id != id)
        return nullptr;
    return &*it;
}

// The file's bytes, and the entries whose views point into them.
struct ResourceFile::Storage {
    // Every text view and control span in the vectors below points into this string, so it must
    // not change once parsing has started.
    std::string bytes;
    std::vector<ResourceString> strings;
    // The controls of every dialog, stored one after another; each dialog's span covers its own
    // stretch.
    std::vector<DialogControl> controls;
    std::vector<ResourceDialog> dialogs;
};

ResourceFile::ResourceFile() : storage_(std::make_unique<Storage>()) {}
ResourceFile::~ResourceFile() = default;

// Copies the bytes into a string the file will own, because the parsed views must point into
// storage that lives as long as the file.
std::unique_ptr<ResourceFile> ResourceFile::fromBytes(std::string_view bytes, std::string *error) {
    return parse(std::string(bytes), error);
}

namespace {

// Each step below reads one part of the file. A step answers the reason for
// refusing the file ("" when it reads fine); a read that runs out of bytes
// leaves its reason in the reader instead.

// The magic, format version, flags, resource version and language.
std::string readHeader(Reader &r, std::string_view bytes, uint32_t &version, std::string_view &language) {
    // The magic is compared on the raw bytes first, so a file too short or with the wrong magic
    // gets that one clear reason.
    if (r.left() < sizeof detail::kResourceMagic ||
        std::memcmp(bytes.data(), detail::kResourceMagic, sizeof detail::kResourceMagic) != 0)
        return "not a resource file (bad magic)";
    // Moves the reader past the magic already checked above.
    uint8_t magic;
    for (size_t i = 0; i < sizeof detail::kResourceMagic; ++i)
        r.u8(magic, "magic");
    uint16_t format = 0, flags = 0;
    r.u16(format, "format version");
    // Checked only when the read worked. Otherwise the step returns "" and parse takes the
    // truncation reason from the reader.
    if (!r.failed() && format != detail::kResourceFormatVersion)
        return "unsupported format version " + std::to_string(format);
    r.u16(flags, "flags");
    if (!r.failed() && flags != 0)
        return "unknown flags " + std::to_string(flags);
    r.u32(version, "resource version");
    // The language length is a single byte, so the code can be at most 255 bytes. A zero length is
    // allowed, and only a non-empty code is validated.
    uint8_t languageLength = 0;
    r.u8(languageLength, "language length");
    r.text(language, languageLength, "language");
    if (!r.failed() && languageLength != 0 && !detail::isValidResourceLanguage(language))
        return "invalid language code";
    return {};
}

// The string table, its ids rising.
std::string readStrings(Reader &r, std::vector<ResourceString> &strings) {
    uint32_t stringCount = 0;
    // If the count cannot be read or is too large, stringCount stays or is rejected. The loop then
    // stops at once, and the reason stays in the reader.
    if (r.count(stringCount, kMinStringEntry, "string count"))
        strings.reserve(stringCount);
    for (uint32_t i = 0; i < stringCount && !r.failed(); ++i) {
        ResourceString entry{};
        uint32_t length = 0;
        std::string what = "string " + std::to_string(i);
        // On a short read the loop breaks, leaving the reason in the reader rather than returning
        // it.
        if (!r.u32(entry.id, "string id") || !r.u32(length, "string length") ||
            !r.text(entry.text, length, what))
            break;
        // Ids must rise strictly, so a repeated id is refused too: ids 5 then 5 fail at id 5.
        if (!strings.empty() && entry.id <= strings.back().id)
            return "string ids out of order at id " + std::to_string(entry.id);
        strings.push_back(entry);
    }
    return {};
}

// The controls of dialog dialogId, appended to controls.
std::string readControls(Reader &r, uint32_t count, uint32_t dialogId, std::vector<DialogControl> &controls) {
    // Bounded already, because readDialogs read count through Reader::count with kMinControlEntry.
    controls.reserve(controls.size() + count);
    for (uint32_t k = 0; k < count && !r.failed(); ++k) {
        DialogControl c{};
        uint8_t kind = 0;
        uint32_t textLength = 0;
        // The wire order is kind, id, style, x, y, width, height, text length, text.
        if (!r.u8(kind, "control kind") || !r.i32(c.id, "control id") || !r.u32(c.style, "control style") ||
            !r.i16(c.x, "control x") || !r.i16(c.y, "control y") || !r.i16(c.width, "control width") ||
            !r.i16(c.height, "control height") || !r.u32(textLength, "control text length") ||
            !r.text(c.text, textLength, "text of control " + std::to_string(c.id)))
            break;
        // The byte is cast first and validated by its name lookup, so any value not in kKindNames
        // refuses the file.
        c.kind = static_cast<ControlKind>(kind);
        if (controlKindName(c.kind).empty())
            return "unknown control kind " + std::to_string(kind) + " in dialog " + std::to_string(dialogId);
        controls.push_back(c);
    }
    return {};
}

// Where a dialog's controls lie in the control vector.
struct ControlRange {
    // Indices, not pointers, because the control vector may reallocate while later dialogs append
    // to it.
    size_t first, count;
};

// The dialogs, their ids rising, each with its controls. The dialogs' spans
// are set by the caller once the control vector no longer moves.
std::string readDialogs(Reader &r, std::vector<ResourceDialog> &dialogs, std::vector<DialogControl> &controls,
                        std::vector<ControlRange> &ranges) {
    uint32_t dialogCount = 0;
    if (r.count(dialogCount, kMinDialogEntry, "dialog count")) {
        dialogs.reserve(dialogCount);
        ranges.reserve(dialogCount);
    }
    for (uint32_t i = 0; i < dialogCount && !r.failed(); ++i) {
        ResourceDialog d{};
        uint32_t captionLength = 0, controlCount = 0;
        if (!r.u32(d.id, "dialog id") || !r.u32(captionLength, "dialog caption length") ||
            !r.text(d.caption, captionLength, "caption of dialog " + std::to_string(d.id)) ||
            !r.i16(d.width, "dialog width") || !r.i16(d.height, "dialog height") ||
            !r.count(controlCount, kMinControlEntry, "control count"))
            break;
        // As with strings, dialog ids must rise strictly.
        if (!dialogs.empty() && d.id <= dialogs.back().id)
            return "dialog ids out of order at id " + std::to_string(d.id);
        // Only the dialog's own size is checked for being negative; control sizes are taken as
        // read.
        if (d.width < 0 || d.height < 0)
            return "negative size of dialog " + std::to_string(d.id);
        // The range is recorded before its controls are appended, so first is the index of the
        // dialog's first control.
        ranges.push_back({controls.size(), controlCount});
        if (std::string reason = readControls(r, controlCount, d.id, controls); !reason.empty())
            return reason;
        // The dialog is kept only after all its controls were read without a reason.
        dialogs.push_back(d);
    }
    return {};
}

} // namespace

std::unique_ptr<ResourceFile> ResourceFile::parse(std::string bytes, std::string *error) {
    std::unique_ptr<ResourceFile> file(new ResourceFile);
    Storage &s = *file->storage_;
    // The bytes are moved into Storage before the reader is built, so every view made while
    // parsing points at storage the file keeps.
    s.bytes = std::move(bytes);
    Reader r(s.bytes);
    uint32_t version = 0;
    std::string_view language;
    std::vector<ControlRange> ranges;
    // Each step runs only if the one before gave no reason; the first reason found is the one
    // reported.
    std::string reason = readHeader(r, s.bytes, version, language);
    if (reason.empty())
        reason = readStrings(r, s.strings);
    if (reason.empty())
        reason = readDialogs(r, s.dialogs, s.controls, ranges);
    // Steps return "" when a read ran out of bytes, so the reader's own reason is picked up here.
    if (reason.empty() && r.failed())
        reason = r.reason();
    // Trailing bytes are refused, so a file must end exactly after its last dialog.
    if (reason.empty() && r.left() != 0)
        reason = std::to_string(r.left()) + " bytes after the end of the resources";
    if (!reason.empty()) {
        if (error)
            *error = reason;
        return nullptr;
    }

    // Spans are built only now that the control vector will not grow. With ranges {0,3} and {3,2},
    // the second dialog spans controls 3 and 4.
    for (size_t i = 0; i < s.dialogs.size(); ++i)
        s.dialogs[i].controls =
            std::span<const DialogControl>(s.controls.data() + ranges[i].first, ranges[i].count);
    file->version_ = version;
    file->language_ = language;
    file->strings_ = s.strings;
    file->dialogs_ = s.dialogs;
    return file;
}

std::unique_ptr<ResourceFile> ResourceFile::load(const std::string &path, std::string *error) {
    // Every failure prefixes the path to the reason, sets the last error and returns null.
    auto fail = [&](const std::string &reason, DWORD code) -> std::unique_ptr<ResourceFile> {
        if (error)
            *error = path + ": " + reason;
        SetLastError(code);
        return nullptr;
    };
    ReadFailure why = ReadFailure::read;
    std::optional<std::string> bytes = readBoundedFile(path, kMaxFileSize, &why);
    if (!bytes) {
        // errno is saved at once, before strerror or other calls can change it.
        int err = errno;
        // Size and type refusals map to ERROR_BAD_FORMAT; other read failures map errno to a
        // Windows code.
        if (why == ReadFailure::notRegular)
            return fail("not a regular file", ERROR_BAD_FORMAT);
        if (why == ReadFailure::tooLarge)
            return fail("file too large", ERROR_BAD_FORMAT);
        return fail(std::strerror(err), win32FromErrno(err));
    }
    std::string reason;
    auto file = parse(std::move(*bytes), &reason);
    // Any parse refusal, whatever its reason, is reported as ERROR_BAD_FORMAT.
    if (!file)
        return fail(reason, ERROR_BAD_FORMAT);
    return file;
}

// Backslashes become slashes, and a dot counts as an extension only after the last slash.
// "C:\lib\Foo.DLL" gives "C:/lib/Foo.qkres", "a.b/c" gives "a.b/c.qkres", and "x/y.so" is returned
// as "x/y.so".
std::string resourceFilePath(const std::string &libraryPath) {
    std::string path = libraryPath;
    std::replace(path.begin(), path.end(), '\\', '/');
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    if (hasExtension) {
        std::string ext = path.substr(dot);
        for (auto &ch : ext)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (ext == ".dll")
            path.erase(dot);
        else
            return path;
    }
    return path + ".qkres";
}

// Returns the number of bytes written, without the terminator. Zero means failure, a missing
// string or an empty text.
int loadStringA(const ResourceTable &table, UINT id, char *buffer, int size) {
    if (!buffer || size < 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The buffer is emptied first, so every path after the parameter check leaves a terminated
    // string.
    buffer[0] = '\0';
    auto text = table.findString(id);
    if (!text) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    // An empty text returns 0 without setting an error, unlike a missing id.
    if (text->empty())
        return 0;

    // UTF-8 to UTF-16 to the ANSI code page. Texts were checked as UTF-8 when
    // the table was built, so the first step cannot fail.
    int wideLength =
        MultiByteToWideChar(CP_UTF8, 0, text->data(), static_cast<int>(text->size()), nullptr, 0);
    // A negative length is clamped to zero, so the string size never wraps.
    std::u16string wide(static_cast<size_t>(std::max(wideLength, 0)), u'\0');
    if (wideLength > 0)
        MultiByteToWideChar(CP_UTF8, 0, text->data(), static_cast<int>(text->size()), wide.data(),
                            wideLength);
    const UINT acp = GetACP();
    // Zero units count as zero bytes without calling the converter.
    auto ansiLength = [&](size_t units) {
        return units == 0 ? 0
                          : WideCharToMultiByte(acp, 0, wide.data(), static_cast<int>(units), nullptr, 0,
                                                nullptr, nullptr);
    };

    // The longest prefix of whole characters that fits in size - 1 bytes.
    size_t units = wide.size();
    const int room = size - 1;
    // The cut is searched only when the whole text overflows. room is size - 1, leaving a byte for
    // the terminator.
    if (ansiLength(units) > room) {
        std::vector<size_t> ends; // unit count at the end of each character
        for (size_t i = 0; i < wide.size();) {
            // A high surrogate followed by a low one is one character, so a cut never splits a
            // pair. "aé" plus an emoji gives ends {1, 2, 4}.
            bool pair =
                (wide[i] & 0xFC00) == 0xD800 && i + 1 < wide.size() && (wide[i + 1] & 0xFC00) == 0xDC00;
            i += pair ? 2 : 1;
            ends.push_back(i);
        }
        // Binary search over character counts keeps lo fitting and hi not fitting. hi starts at
        // the total, which is known not to fit, and the search assumes a longer prefix never needs
        // fewer bytes.
        size_t lo = 0, hi = ends.size(); // lo characters fit, hi do not
        while (hi - lo > 1) {
            size_t mid = lo + (hi - lo) / 2;
            if (ansiLength(ends[mid - 1]) <= room)
                lo = mid;
            else
                hi = mid;
        }
        // lo characters fit, so units is where the lo-th character ends, or zero when not even one
        // fits.
        units = lo == 0 ? 0 : ends[lo - 1];
    }
    int written = units == 0 ? 0
                             : WideCharToMultiByte(acp, 0, wide.data(), static_cast<int>(units), buffer, room,
                                                   nullptr, nullptr);
    if (written < 0)
        written = 0;
    // written is at most room, so the terminator always lands inside the buffer.
    buffer[written] = '\0';
    return written;
}

namespace detail {

// The lead byte sets the count of continuation bytes. Bytes 80 to BF and F8 to FF as a lead fall
// to the refusal, so stray continuation bytes and 5-byte forms fail.
bool isValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<uint8_t>(text[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t n;
        uint32_t cp;
        if ((b & 0xE0) == 0xC0) {
            n = 1;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            n = 2;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            n = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        // i is below size, so the subtraction cannot wrap. The sequence must fit in the bytes
        // left.
        if (text.size() - i - 1 < n)
            return false;
        for (size_t k = 1; k <= n; ++k) {
            auto c = static_cast<uint8_t>(text[i + k]);
            if ((c & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // kMin is indexed by the continuation count, so overlong forms fail: C0 80 decodes to 0,
        // below 0x80. Surrogates and values past 0x10FFFF are refused as well.
        static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// A language code must be non-empty, at most kResourceLanguageMax characters, and made only of
// ASCII letters, digits, '-' and '_'.
bool isValidResourceLanguage(std::string_view code) {
    if (code.empty() || code.size() > kResourceLanguageMax)
        return false;
    return std::all_of(code.begin(), code.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
               ch == '-' || ch == '_';
    });
}

} // namespace detail

} // namespace qk
