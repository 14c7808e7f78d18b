/*
 * Wraps the installer calls that custom actions share. CHeapString holds text read by the
 * installer's two-call size protocol, and the msiGet… readers fill it from properties, record
 * fields, formatted records, component paths and product info. setup::Record closes the handles it
 * owns. logTemplate builds a record with a template in field 0 and texts or integers in fields 1
 * to n, then sends it through MsiProcessMessage; actionData and the failure logging of the other
 * helpers go through it as well. The remaining helpers test paths and drives, turn error codes
 * into text and write profile values with a logged cause.
 */
#include "msihelpers.h"

#include "qkwin/codepage.h"
#include "qkwin/error.h"
#include "qkwin/filesys.h"
#include "qkwin/heap.h"
#include "qkwin/library.h"
#include "qkwin/posixfile.h"
#include "qkwin/profile.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

CHeapString::~CHeapString() { resize(0); }

// Not a reallocation: the old block is always freed first, so its contents are lost and callers
// must refill it. After a failed HeapAlloc, capacity() is 0 and data() is null.
void CHeapString::resize(size_t size) {
    if (text_)
        HeapFree(GetProcessHeap(), 0, text_);
    text_ = nullptr;
    size_ = 0;
    if (size == 0)
        return;
    text_ = static_cast<char *>(HeapAlloc(GetProcessHeap(), 0, size));
    if (text_) {
        text_[0] = '\0';
        size_ = size;
    }
}

namespace {

// The two-call protocol: the length first, then a buffer of twice it plus 2.
template <class Call> auto readTwice(CHeapString &out, Call call) {
    char probe[1] = "";
    DWORD n = 0;
    // The first call passes n = 0, so each lambda hands the installer a null buffer and gets back
    // the length in characters, without the terminator. The second call passes the real buffer.
    // For example, a 10-character value gives n = 10 and a 22-byte block.
    call(probe, &n);
    out.resize(2 * static_cast<size_t>(n) + 2);
    DWORD size = static_cast<DWORD>(out.capacity());
    return call(out.data(), &size);
}

} // namespace

UINT msiGetPropertyString(MSIHANDLE hInstall, const char *name, CHeapString &out) {
    return readTwice(out,
                     [&](char *b, DWORD *n) { return MsiGetPropertyA(hInstall, name, *n ? b : nullptr, n); });
}

UINT msiGetRecordString(MSIHANDLE hRecord, UINT field, CHeapString &out) {
    // An empty or null field has data size 0. It answers ERROR_INVALID_DATA before resize, so out
    // keeps whatever it held.
    UINT n = MsiRecordDataSize(hRecord, field);
    if (n == 0)
        return ERROR_INVALID_DATA;
    out.resize(2 * static_cast<size_t>(n) + 2);
    DWORD size = static_cast<DWORD>(out.capacity());
    return MsiRecordGetStringA(hRecord, field, out.data(), &size);
}

UINT msiFormatRecordString(MSIHANDLE hInstall, MSIHANDLE hRecord, CHeapString &out) {
    return readTwice(
        out, [&](char *b, DWORD *n) { return MsiFormatRecordA(hInstall, hRecord, *n ? b : nullptr, n); });
}

INSTALLSTATE msiGetComponentPathString(const char *product, const char *component, CHeapString &out) {
    return readTwice(out, [&](char *b, DWORD *n) {
        return MsiGetComponentPathA(product, component, *n ? b : nullptr, n);
    });
}

UINT msiGetProductInfoString(const char *product, const char *property, CHeapString &out) {
    return readTwice(
        out, [&](char *b, DWORD *n) { return MsiGetProductInfoA(product, property, *n ? b : nullptr, n); });
}

void msiLog(MSIHANDLE hInstall, const char *format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    text[sizeof text - 1] = '\0';
    MSIHANDLE record = MsiCreateRecord(2);
    MsiRecordSetStringA(record, 0, "[1]");
    MsiRecordSetStringA(record, 1, text);
    MsiProcessMessage(hInstall, INSTALLMESSAGE_INFO, record);
    MsiCloseHandle(record);
}

UINT msiRecordSetErrorText(MSIHANDLE hRecord, UINT field, DWORD error) {
    return MsiRecordSetStringA(hRecord, field, setup::errorText(error).c_str());
}

FARPROC msiGetProcAddress(MSIHANDLE hInstall, HMODULE module, const char *name) {
    FARPROC proc = GetProcAddress(module, name);
    if (proc)
        return proc;
    DWORD error = GetLastError();
    char file[260] = "";
    GetModuleFileNameA(module, file, sizeof file);
    setup::logTemplate(hInstall, "GetProcAddress(Library=[1],ProcName=[2]) failed. GetLastError: [3]",
                       {file, name, setup::errorText(error)}, INSTALLMESSAGE_INFO, 4);
    return nullptr;
}

UINT msiSetDirectory(MSIHANDLE hInstall, const char *directory, const char *path) {
    UINT result = MsiSetTargetPathA(hInstall, directory, path);
    // A path starting with a drive letter is on a drive this machine does not
    // have; any other path is reachable when its root is.
    const bool driveLetter = std::strlen(path) >= 2 && path[1] == ':';
    // For a drive-letter path, drive holds "C:" only for the log line; such a path always takes
    // the else branch. For example, "D:/x" logs "Can't access drive D:" and returns
    // MsiSetTargetPathA's result. A path such as "/opt/x", with the root present, sets the
    // property, and that call's result replaces the one returned.
    const std::string drive = driveLetter ? std::string(path, path + 2) : std::string("/");
    if (!driveLetter && GetFileAttributesA("/") != INVALID_FILE_ATTRIBUTES) {
        msiLog(hInstall, "msiSetDirectory: Setting Directory %s = %s", directory, path);
        result = MsiSetPropertyA(hInstall, directory, path);
    } else {
        msiLog(hInstall, "msiSetDirectory: Can't access drive %s. Directory %s will not be set to %s",
               drive.c_str(), directory, path);
    }
    return result;
}

bool IsSilentInstall(MSIHANDLE hInstall) {
    CHeapString level;
    msiGetPropertyString(hInstall, "UILevel", level);
    // A missing UILevel reads as "", which strtol turns into 0, so it counts as silent. Only
    // levels 5 and above count as not silent.
    return std::strtol(level.c_str(), nullptr, 10) < 5;
}

bool DoesFileExist(const char *path) {
    std::string p = path ? path : "";
    if (!p.empty() && p[0] == '"') {
        p.erase(0, 1);
        if (!p.empty())
            p.pop_back();
    }
    if (p.size() > 259)
        p.resize(259);
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(p.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    FindClose(find);
    return true;
}

// When appending, the caller's buffer must have room for one more character and its terminator.
void FixTrailingBackslash(char *path, bool remove) {
    bool ends = qk::endsWithSeparator(path);
    if (remove && ends)
        path[std::strlen(path) - 1] = '\0';
    else if (!remove && !ends)
        std::strcat(path, "/");
}

namespace setup {

std::string Record::text(UINT field) const {
    CHeapString s;
    msiGetRecordString(h_, field, s);
    return s.c_str();
}

int logTemplate(MSIHANDLE hInstall, const char *templ, std::initializer_list<Field> fields,
                INSTALLMESSAGE kind, UINT fieldCount) {
    // With fieldCount 0, the record has exactly as many fields as are given. A larger count leaves
    // the extra fields empty.
    Record record(MsiCreateRecord(fieldCount ? fieldCount : static_cast<UINT>(fields.size())));
    if (templ)
        MsiRecordSetStringA(record.get(), 0, templ);
    UINT i = 1;
    for (const Field &f : fields) {
        if (f.isText)
            MsiRecordSetStringA(record.get(), i, f.text.c_str());
        else
            MsiRecordSetInteger(record.get(), i, static_cast<int>(f.number));
        ++i;
    }
    return MsiProcessMessage(hInstall, kind, record.get());
}

void actionData(MSIHANDLE hInstall, std::initializer_list<Field> fields) {
    logTemplate(hInstall, nullptr, fields, INSTALLMESSAGE_ACTIONDATA);
}

std::string formatTemplate(MSIHANDLE hInstall, const std::string &templ) {
    // An empty template would leave field 0 null, which formats the fields instead.
    if (templ.empty())
        return "";
    Record record(MsiCreateRecord(1));
    MsiRecordSetStringA(record.get(), 0, templ.c_str());
    CHeapString out;
    if (msiFormatRecordString(hInstall, record.get(), out) != ERROR_SUCCESS)
        return "";
    return out.c_str();
}

std::string property(MSIHANDLE hInstall, const char *name) {
    CHeapString value;
    msiGetPropertyString(hInstall, name, value);
    return value.c_str();
}

std::string tempFolder() {
    char path[260] = "";
    DWORD n = GetTempPathA(sizeof path, path);
    // GetTempPathA returns the required size when the buffer is too small, so a value of 260 or
    // more, like 0 for failure, yields "".
    return n > 0 && n < sizeof path ? path : "";
}

std::string errorText(DWORD error) {
    char *text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                                 FORMAT_MESSAGE_FROM_SYSTEM,
                             nullptr, error, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    // The buffer comes from FORMAT_MESSAGE_ALLOCATE_BUFFER, so it must be freed with LocalFree.
    // Trailing CR/LF characters are stripped, and a code with no system text falls back to its
    // decimal number, so 12345 gives "12345".
    std::string out = n && text ? text : "";
    if (text)
        LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    if (out.empty())
        out = std::to_string(static_cast<unsigned long>(error));
    return out;
}

std::string profileWriteCause(DWORD error) {
    return error == ERROR_INVALID_DATA
               ? "it holds a line end, or its name a ']', a '=', a leading '[' or ';' or blanks at its ends, "
                 "and would not read back as the one value it is"
               : "the file cannot be written (" + errorText(error) + ")";
}

bool writeProfileValue(MSIHANDLE hInstall, const char *who, const char *section, const char *key,
                       const char *value, const std::string &file) {
    // WritePrivateProfileStringA's last error is read at once, before msiLog makes further API
    // calls that could overwrite it.
    if (WritePrivateProfileStringA(section, key, value, file.c_str()))
        return true;
    DWORD error = GetLastError();
    msiLog(hInstall, "[%s] The value of %s in [%s] cannot be written to %s: %s", who, key, section,
           file.c_str(), profileWriteCause(error).c_str());
    return false;
}

} // namespace setup
