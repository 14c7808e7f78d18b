// The event log: one append-only text file per log,
// $QK_ROOT/eventlog/<log>.log (folder 0700, file 0600). A source writes to the
// log it is registered under in the registry,
//   HKLM\SYSTEM\CurrentControlSet\Services\EventLog\<log>\<source>,
// and to "Application" when it is registered nowhere.
//
// Each record is one line, written with a single append so that records of
// concurrent writers (threads or processes) never mix. Fields are separated by
// one tab; the line ends in "\n" (a reader also accepts "\r\n"):
//   time      UTC, "YYYY-MM-DDTHH:MM:SS.mmmZ"
//   type      SUCCESS, ERROR, WARNING, INFORMATION, AUDIT_SUCCESS or AUDIT_FAILURE
//   source    the source's name
//   category  decimal
//   event id  decimal, the full 32 bits
//   count     decimal, the number of insertion strings that follow
//   string    one field per insertion string, with '\' written as "\\", tab
//             as "\t", line feed as "\n" and carriage return as "\r"
//   data      the raw data as lower-case hex, two digits a byte; empty when none
// Example:
//   2024-05-01T09:30:00.125Z	ERROR	qkjobrunner	0	1001	2	job 7	disk full	0a0b
//
// Each event also goes to the system log (syslog(3), facility daemon, with the
// pid), so that the journal shows it: tagged with the source's name (blanks as
// '-'), priority err for an error, warning for a warning or an audit failure,
// info otherwise; the text is eventMessageLine's, line breaks as blanks. Where
// there is no system log, nothing fails.
#pragma once

#include "qkwin/types.h"

#include <cstdint>
#include <string>
#include <vector>

typedef void *PSID;

#define EVENTLOG_SUCCESS 0x0000
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004
#define EVENTLOG_AUDIT_SUCCESS 0x0008
#define EVENTLOG_AUDIT_FAILURE 0x0010

extern "C" {
// lpUNCServerName NULL, "", "." or this host's name (leading backslashes
// allowed) is the local machine; another name fails with ERROR_BAD_NETPATH.
// The source must be a plain name of printable characters (no '\' or '/'),
// else ERROR_INVALID_PARAMETER. The handle is closed with DeregisterEventSource.
HANDLE RegisterEventSourceA(LPCSTR lpUNCServerName, LPCSTR lpSourceName);
BOOL DeregisterEventSource(HANDLE hEventLog);

// Appends one record. lpUserSid is ignored. ERROR_INVALID_PARAMETER for an
// unknown type, a missing string or data pointer, or a record longer than
// 1 MiB once written.
BOOL ReportEventA(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid,
                  WORD wNumStrings, DWORD dwDataSize, LPCSTR *lpStrings, LPVOID lpRawData);
}

namespace qk {

struct EventRecord {
    std::string time;          // as written: "YYYY-MM-DDTHH:MM:SS.mmmZ"
    int64_t timeGenerated = 0; // the same, in seconds since 1970-01-01 UTC
    WORD type = 0;             // EVENTLOG_*
    std::string source;
    WORD category = 0;
    DWORD eventId = 0;
    std::vector<std::string> strings;
    std::vector<uint8_t> data;
};

// The file of a log: $QK_ROOT/eventlog/<log>.log.
std::string eventLogPath(const std::string &log);

// The records of a log in the order they were written; lines that are not
// records are skipped. Empty when the log has no file or is not a plain name.
std::vector<EventRecord> readEventLog(const std::string &log);

// The message of a record as an event viewer shows it: the text of its event
// id in the source's message table, with %1, %2, ... replaced by its strings
// ("%%" is one '%'). The table is the resource data file (.qkres) of the
// library named by the source's EventMessageFile value (environment variables
// expanded, the library's extension dropped). "" when the source, its table
// or the id is missing.
std::string eventMessageText(const EventRecord &record);

// The message on one line: eventMessageText's text, or the record's strings
// joined by " | " when that is empty; its trailing line breaks dropped and
// each other line break ("\r\n", "\n" or "\r") written as lineBreak.
std::string eventMessageLine(const EventRecord &record, const std::string &lineBreak);

} // namespace qk
