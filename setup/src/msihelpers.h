// What every custom action shares: the heap text buffer, the readers of
// installer values into it, log lines, action data and the small file and
// path helpers.
#pragma once

#include "qkwin/msi.h"
#include "qkwin/types.h"

#include <initializer_list>
#include <string>

// The module suffix of the library's own action and property names.
#define QK_MODULE_SUFFIX ".E41447DA_E129_4F21_9A9A_F820C34C44C8"

// One text in a block of the process heap; a null pointer reads as "".
class CHeapString {
  public:
    CHeapString() = default;
    ~CHeapString();
    CHeapString(const CHeapString &) = delete;
    CHeapString &operator=(const CHeapString &) = delete;

    // Frees the block, allocates size bytes with the first one zero; 0 leaves
    // the pointer null (so does a failed allocation).
    void resize(size_t size);
    char *data() { return text_; }
    const char *c_str() const { return text_ ? text_ : ""; }
    bool empty() const { return !text_ || !*text_; }
    size_t capacity() const { return size_; }

  private:
    char *text_ = nullptr;
    size_t size_ = 0;
};

UINT msiGetPropertyString(MSIHANDLE hInstall, const char *name, CHeapString &out);
UINT msiGetRecordString(MSIHANDLE hRecord, UINT field, CHeapString &out);
UINT msiFormatRecordString(MSIHANDLE hInstall, MSIHANDLE hRecord, CHeapString &out);
INSTALLSTATE msiGetComponentPathString(const char *product, const char *component, CHeapString &out);
UINT msiGetProductInfoString(const char *product, const char *property, CHeapString &out);

// One information line, printf-style, cut to 2047 characters; the text goes
// as field 1 of a "[1]" record, so brackets in it stay as they are.
void msiLog(MSIHANDLE hInstall, const char *format, ...) __attribute__((format(printf, 2, 3)));
UINT msiRecordSetErrorText(MSIHANDLE hRecord, UINT field, DWORD error);
FARPROC msiGetProcAddress(MSIHANDLE hInstall, HMODULE module, const char *name);
UINT msiSetDirectory(MSIHANDLE hInstall, const char *directory, const char *path);
bool IsSilentInstall(MSIHANDLE hInstall);
bool DoesFileExist(const char *path);
void FixTrailingBackslash(char *path, bool remove);

namespace setup {

// A record handle closed when it goes.
class Record {
  public:
    // Owns a handle (a new record: Record(MsiCreateRecord(n))).
    explicit Record(MSIHANDLE h = 0) : h_(h) {}
    ~Record() { reset(); }
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
    MSIHANDLE get() const { return h_; }
    MSIHANDLE *out() {
        reset();
        return &h_;
    }
    void reset() {
        if (h_)
            MsiCloseHandle(h_);
        h_ = 0;
    }
    std::string text(UINT field) const;

  private:
    MSIHANDLE h_ = 0;
};

// A field of a message: a text or an integer.
struct Field {
    Field(const char *t) : text(t ? t : ""), isText(true) {}
    Field(const std::string &t) : text(t), isText(true) {}
    Field(long v) : number(v) {}
    Field(int v) : number(v) {}
    Field(unsigned long v) : number(static_cast<long>(v)) {}
    Field(unsigned v) : number(static_cast<long>(v)) {}
    std::string text;
    long number = 0;
    bool isText = false;
};

// A template message (field 0 the template, then the fields) sent as kind.
int logTemplate(MSIHANDLE hInstall, const char *templ, std::initializer_list<Field> fields,
                INSTALLMESSAGE kind = INSTALLMESSAGE_INFO, UINT fieldCount = 0);
// An action-data message: the fields shown under the running action.
void actionData(MSIHANDLE hInstall, std::initializer_list<Field> fields);
// A template formatted by the installer (record field 0).
std::string formatTemplate(MSIHANDLE hInstall, const std::string &templ);
std::string property(MSIHANDLE hInstall, const char *name);
// The temporary folder (ends in '/'); "" when there is none.
std::string tempFolder();
// The system's text of an error code without its line end, or the number.
std::string errorText(DWORD error);
// Why WritePrivateProfileStringA refused a value, from its last error.
std::string profileWriteCause(DWORD error);
// WritePrivateProfileStringA; a value that cannot be written is logged as
// "[who] The value of KEY in [SECTION] cannot be written to FILE: cause"
// and answers false.
bool writeProfileValue(MSIHANDLE hInstall, const char *who, const char *section, const char *key,
                       const char *value, const std::string &file);

} // namespace setup
