// Resources: message texts and dialog descriptions by id.
//
// One format for the whole system. A module's own texts are compiled in: qkrc
// turns a text source into a constexpr ResourceTable (no code runs at load).
// Language resource "libraries" are data files built by qkrc from the same
// kind of source and read with ResourceFile::load; they are never code.
// Sources are named NAME.qkrc, data files NAME.qkres (resourceFilePath). In
// CMake: qk_compiled_resources(target SOURCE f SYMBOL s) compiles a table
// into a target, qk_resource_data(target SOURCE f OUTPUT name) builds a data
// file into the output folder.
//
// Text source (UTF-8, one statement a line; '#' or "//" starts a comment):
//   version 0x08000000                      required, first statement
//   language DEU                            optional
//   string 13310 "Direct access\n"          C-like escapes: \\ \n \r \t \0 \" \'
//       "continued on the next line"        \xHH (a byte) \uXXXX \UXXXXXXXX
//   dialog 13400 "Log on" 240 180
//   control edit 13402 "" 60 10 120 12
//   control button 1 "OK" 60 150 50 14 default|startgroup
//   end
// A line that holds only quoted texts continues the string above it. Numbers
// are decimal or 0x hex; a control id may be -1 (a control nobody addresses).
// Errors name the line: duplicate ids, bad escapes, invalid UTF-8, syntax.
//
// Data file (little-endian, field by field):
//   "QKRS", u16 format version (1), u16 flags (0), u32 resource version,
//   u8 language length, language bytes,
//   u32 string count, per string (ascending ids): u32 id, u32 length, UTF-8
//   u32 dialog count, per dialog (ascending ids): u32 id, u32 caption length,
//     caption, i16 width, i16 height, u32 control count, per control:
//     u8 kind, i32 id, u32 style, i16 x, y, width, height, u32 text length, text
//   and nothing after it. The loader checks every count and length against the
//   bytes left before allocating and rejects a short or corrupt file as a whole.
#pragma once

#include "qkwin/types.h"

#include "qkwin/error.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qk {

// The kinds of dialog controls, by their word in the text source.
enum class ControlKind : uint8_t {
    Button = 1, // push button
    Edit,       // text entry
    Static,     // fixed text (also a marker the dialog code measures)
    Combo,      // drop-down list
    List,       // list box
    ListView,   // list of rows with columns ("listview")
    Check,      // check box
    Radio,      // radio button
    Group,      // group frame
};

// Control style bits, by their word in the source ("default|disabled").
enum ControlStyle : uint32_t {
    StyleDefault = 0x0001,    // "default": the default push button
    StyleDisabled = 0x0002,   // "disabled": starts disabled
    StyleHidden = 0x0004,     // "hidden": starts hidden
    StyleReadOnly = 0x0008,   // "readonly"
    StylePassword = 0x0010,   // "password": an edit that hides its text
    StyleNumber = 0x0020,     // "number": an edit that takes digits only
    StyleMultiline = 0x0040,  // "multiline"
    StyleSorted = 0x0080,     // "sorted": a list or combo keeps its items sorted
    StyleReport = 0x0100,     // "report": a list view with column headers
    StyleStartGroup = 0x0200, // "startgroup": first control of a radio group
};

// The word of a kind ("button"), and the kind of a word (nullopt when unknown).
std::string_view controlKindName(ControlKind kind);
std::optional<ControlKind> controlKindFromName(std::string_view name);

struct ResourceString {
    uint32_t id;
    std::string_view text; // UTF-8
};

struct DialogControl {
    ControlKind kind;
    int32_t id; // -1: not addressed by id
    std::string_view text;
    int16_t x, y, width, height; // dialog units
    uint32_t style;              // ControlStyle bits
};

struct ResourceDialog {
    uint32_t id;
    std::string_view caption;
    int16_t width, height;
    std::span<const DialogControl> controls; // in source order (tab order)

    // The control with this id, or null.
    const DialogControl *control(int32_t controlId) const;
};

// A read-only table of strings and dialogs, sorted by id. Compiled-in tables
// are constant objects of this class; a ResourceFile is one too. Nothing
// changes after construction, so any thread may read a table.
class ResourceTable {
  public:
    constexpr ResourceTable() = default;
    constexpr ResourceTable(uint32_t version, std::string_view language,
                            std::span<const ResourceString> strings, std::span<const ResourceDialog> dialogs)
        : version_(version), language_(language), strings_(strings), dialogs_(dialogs) {}

    // The resource version of the version line.
    uint32_t version() const { return version_; }
    // The language code of the language line ("" without one).
    std::string_view language() const { return language_; }

    // The UTF-8 text of a string id; nullopt when the table has none. An empty
    // text is found (and loads as 0 characters, like an absent one).
    std::optional<std::string_view> findString(uint32_t id) const;
    // The dialog with this id, or null.
    const ResourceDialog *dialog(uint32_t id) const;

    std::span<const ResourceString> strings() const { return strings_; }
    std::span<const ResourceDialog> dialogs() const { return dialogs_; }

  protected:
    uint32_t version_ = 0;
    std::string_view language_;
    std::span<const ResourceString> strings_;
    std::span<const ResourceDialog> dialogs_;
};

// A resource table that owns its texts: read from a data file, or compiled
// from a text source. Not copyable; handed out by unique_ptr.
class ResourceFile : public ResourceTable {
  public:
    ResourceFile(const ResourceFile &) = delete;
    ResourceFile &operator=(const ResourceFile &) = delete;
    ~ResourceFile();

    // Reads a data file. On failure: null, *error (when given) = "PATH:
    // reason", and the last error ERROR_FILE_NOT_FOUND (or another file error)
    // or ERROR_BAD_FORMAT for a file that is short, corrupt or of another
    // format.
    static std::unique_ptr<ResourceFile> load(const std::string &path, std::string *error = nullptr);
    // The same from bytes in memory; *error is the reason alone.
    static std::unique_ptr<ResourceFile> fromBytes(std::string_view bytes, std::string *error = nullptr);
    // Compiles a text source; *error is "LINE: reason".
    static std::unique_ptr<ResourceFile> fromSource(std::string_view source, std::string *error = nullptr);

  private:
    ResourceFile();
    static std::unique_ptr<ResourceFile> parse(std::string bytes, std::string *error);
    struct Storage;
    std::unique_ptr<Storage> storage_;
};

// The data file of a table: the bytes of the format above. Ids must be unique;
// entries are written in ascending id order.
std::string resourceFileBytes(const ResourceTable &table);

// Writes the data file (through a temporary file and a rename, mode 0644, so
// a reader never sees half a file). False with *error on failure.
bool writeResourceFile(const ResourceTable &table, const std::string &path, std::string *error = nullptr);

// A C++ source that defines `extern const qk::ResourceTable SYMBOL` as a
// constant table with the same content. SYMBOL may be qualified ("ns::name");
// users declare it themselves as `extern const qk::ResourceTable SYMBOL;`.
std::string resourceCppSource(const ResourceTable &table, std::string_view symbol);

// The data file that stands for a resource library name: backslashes become
// '/', a ".dll" extension (any case) becomes ".qkres", a name without an
// extension gets ".qkres". "folder\\qkdirectstatus_res_de.dll" gives
// "folder/qkdirectstatus_res_de.qkres".
std::string resourceFilePath(const std::string &libraryPath);

// LoadStringA over a table: the text converted from UTF-8 to the ANSI code
// page, at most size - 1 bytes (cut at a character boundary) and a NUL.
// Returns the bytes copied without the NUL; 0 when the id is absent (the
// buffer then holds "" and the last error is ERROR_RESOURCE_NAME_NOT_FOUND),
// or when buffer is null or size < 1 (ERROR_INVALID_PARAMETER). A result of
// size - 1 means the text may have been cut.
int loadStringA(const ResourceTable &table, UINT id, char *buffer, int size);

namespace detail {
// Shared by the loader and the compiler.
inline constexpr char kResourceMagic[4] = {'Q', 'K', 'R', 'S'};
inline constexpr uint16_t kResourceFormatVersion = 1;
inline constexpr size_t kResourceLanguageMax = 16;
// Strict UTF-8: no overlong forms, surrogates or code points above U+10FFFF.
bool isValidUtf8(std::string_view text);
// A language code: 1 to 16 ASCII letters, digits, '-' or '_'.
bool isValidResourceLanguage(std::string_view code);
} // namespace detail

} // namespace qk
