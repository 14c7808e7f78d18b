// VHError: event source, events, message boxes and raised error texts.
#include "vh_msg.h"
#include "vhsettings.h"

#include "qkwin/library.h"
#include "qkwin/messagebox.h"
#include "qkwin/registry.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace {

// The event source's key under the Application log; sourceKey fills the %s with kVhEventSource.
constexpr const char *kSourceKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\%s";

// The full path of this library, from its own module handle.
std::string messageLibraryPath() {
    // The address of a static in this module identifies the module to qk::modulePath, so the path
    // is the library's own.
    static const char anchor = 0;
    return qk::modulePath(&anchor);
}

std::string sourceKey() {
    // snprintf cuts a longer key at 511 characters instead of overflowing.
    char key[512];
    std::snprintf(key, sizeof key, kSourceKey, kVhEventSource);
    return key;
}

// Formats into a text of at most max characters.
std::string formatText(int max, const char *format, va_list args) {
    // One byte beyond max leaves room for vsnprintf's terminator. vsnprintf returns the
    // untruncated length, so the resize clamps it: with max 1023, a 1500-character result keeps
    // 1023. A negative return (format error) or a null format gives an empty text.
    std::string text(static_cast<size_t>(max) + 1, '\0');
    int n = format ? std::vsnprintf(text.data(), text.size(), format, args) : 0;
    text.resize(n < 0 ? 0 : std::min(n, max));
    return text;
}

// Writes the text as error event 0x1003 and raises it.
[[noreturn]] void logAndRaise(std::string text) {
    // The event is written before the throw, so it is in the log even if a caller catches and
    // drops the exception.
    VHError::VHEventLogReportEvent(kVhCategoryServerDll, EVENTLOG_ERROR_TYPE, kVhEventError, text.c_str());
    throw VHErrorText(std::move(text));
}

} // namespace

VHErrorText::VHErrorText(std::string text) : text_(std::move(text)) {}

VHErrorText::~VHErrorText() = default;

const char *VHErrorText::what() const noexcept { return text_.c_str(); }

// The source is registered before the first report so that the "started" event finds its message
// file.
VHError::VHError() {
    VHEventLogFillRegistry();
    VHEventLogReportEvent(kVhCategoryServerMain, EVENTLOG_INFORMATION_TYPE, kVhEventStarted, "");
}

VHError::~VHError() {
    VHEventLogReportEvent(kVhCategoryServerMain, EVENTLOG_INFORMATION_TYPE, kVhEventStopped, "");
}

// The location arguments are ignored, and the constructor never completes: every path ends in
// logAndRaise's throw.
VHError::VHError(const char *, int, const char *, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatText(kMaxText, format, args);
    va_end(args);
    logAndRaise(std::move(text));
}

// A copy neither registers the source nor writes "started".
VHError::VHError(const VHError &) {}

VHError &VHError::operator=(const VHError &) { return *this; }

void VHError::raiseLogged(const char *, int, const char *, int, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatText(kMaxText, format, args);
    va_end(args);
    logAndRaise(std::move(text));
}

void VHError::log_mesg(const char *, int, const char *, int, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatText(kMaxText, format, args);
    va_end(args);
    logAndRaise(std::move(text));
}

void VHError::un_Msg(const char *format, ...) {
    va_list args;
    va_start(args, format);
    // Message boxes keep at most 1023 characters, whatever kMaxText is.
    std::string text = formatText(1023, format, args);
    va_end(args);
    MessageBoxA(nullptr, text.c_str(), kVhEventSource, MB_OK | MB_ICONWARNING);
}

void VHError::VHEventLogReportEvent(int category, int type, int eventId, const char *text) {
    // Every event is stamped with the process user from GetCurUserSid.
    VhReportEvent(category, type, eventId, text, GetCurUserSid());
}

void VHError::VHEventLogFillRegistry() {
    HKEY key = nullptr;
    // If the key can be neither opened nor created, the source stays unregistered and nothing is
    // reported; events are still written.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, sourceKey().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    std::string library = messageLibraryPath();
    auto setText = [&](const char *name) {
        // The size counts the terminating zero, which string registry data must include.
        RegSetValueExA(key, name, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE *>(library.c_str()),
                       static_cast<DWORD>(library.size() + 1));
    };
    auto setDword = [&](const char *name, DWORD value) {
        RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
    };
    setText("CategoryMessageFile");
    setDword("CategoryCount", 4);
    setText("EventMessageFile");
    setDword("TypesSupported", EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE);
    RegCloseKey(key);
}

void VHError::VHEventLogRemoveRegistry() { RegDeleteKeyA(HKEY_LOCAL_MACHINE, sourceKey().c_str()); }

PSID VHError::GetCurUserSid() {
    // The process user's id stands for its SID; read once.
    static uid_t user;
    static std::once_flag once;
    // call_once makes the first read safe across threads. The static's address stays valid for the
    // whole run, so callers may keep the pointer.
    std::call_once(once, [] { user = ::getuid(); });
    return &user;
}
