// VHError: the request service's event source, its events, message boxes and
// raised error texts. Exported by vh_msg.so, whose message table
// (vh_msg.qkres beside it) renders the events.
#pragma once

#include "qkwin/eventlog.h"

#include <exception>
#include <string>

#define VH_MSG_API __attribute__((visibility("default")))

// The event source, in the Application log.
inline constexpr const char *kVhEventSource = "Vuvo Kelm Server";

// Categories and events of the message table.
enum VHEventCategory {
    kVhCategoryServerMain = 1,
    kVhCategoryServerDll = 2,
    kVhCategoryApplicationDll = 3,
    kVhCategoryUnknown = 4,
};
enum VHEventId {
    kVhEventText = 0x1000,
    kVhEventStarted = 0x1001,
    kVhEventStopped = 0x1002,
    kVhEventError = 0x1003,      // "... encountered the following error:"
    kVhEventNoResponse = 0x1004, // "No response from Client: "
    kVhEventDllError = 0x1005,   // "Error in DLL: "
};

// A raised error text. Each raise owns its copy of the text, so threads that
// raise at once never share one.
class VH_MSG_API VHErrorText : public std::exception {
  public:
    explicit VHErrorText(std::string text);
    ~VHErrorText() override;
    const char *what() const noexcept override;
    const char *text() const noexcept { return text_.c_str(); }

  private:
    std::string text_;
};

class VH_MSG_API VHError {
  public:
    // Registers the event source (its registry values, written again each
    // time) and writes the "started" event.
    VHError();
    // Writes the "stopped" event.
    virtual ~VHError();
    // Formats the text (at most 4095 characters; file, line and module are
    // not part of it), writes it as error event 0x1003 and raises it as a
    // VHErrorText: never returns normally.
    VHError(const char *file, int line, const char *module, const char *format, ...)
        __attribute__((format(printf, 5, 6)));
    VHError(const VHError &);
    VHError &operator=(const VHError &);

    // As the formatting constructor: logs the text and raises it; code is not
    // part of the text.
    [[noreturn]] static void raiseLogged(const char *file, int line, const char *module, int code,
                                         const char *format, ...) __attribute__((format(printf, 5, 6)));
    // The same under the name request libraries are built against.
    [[noreturn]] static void log_mesg(const char *file, int line, const char *module, int code,
                                      const char *format, ...) __attribute__((format(printf, 5, 6)));
    // Formats (at most 1023 characters) and shows a warning message box with
    // the caption "Vuvo Kelm Server".
    static void un_Msg(const char *format, ...) __attribute__((format(printf, 1, 2)));
    // Writes one event with the text as its one insert string, from any thread;
    // failures are lost.
    static void VHEventLogReportEvent(int category, int type, int eventId, const char *text);

    // The most characters of an error text.
    static constexpr int kMaxText = 4095;

  private:
    static void VHEventLogFillRegistry();
    static void VHEventLogRemoveRegistry();
    static PSID GetCurUserSid();
};
