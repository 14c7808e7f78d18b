// The event log: text files per log under $QK_ROOT/eventlog/ (folder 0700,
// files 0600). A source writes to the log it is registered under in the
// registry,
//   HKLM\SYSTEM\CurrentControlSet\Services\EventLog\<log>\<source>,
// and to "Application" when it is registered nowhere.
//
// Size: records are appended to the current segment <log>.log. When the next
// record would take it past half the log's maximum size, it is renamed to
// <log>.log.1 (dropping the older segment that was there) and a new one is
// begun, so that both together stay within the maximum (a single record
// larger than half of it gets a segment of its own). The settings are values
// of the log's key, HKLM\SYSTEM\CurrentControlSet\Services\EventLog\<log>,
// read when a source is registered:
//   MaxSize    DWORD, bytes of both segments; default 16 MiB, at least 64 KiB
//   Retention  DWORD, seconds: 0 (the default) overwrites the oldest events as
//              needed; N drops the older segment only once its newest event
//              is N seconds old; 0xFFFFFFFF never drops it. A record that
//              would need events dropped that must be kept is refused with
//              ERROR_LOG_FILE_FULL (it still goes to the system log).
// Writers append and begin segments under an OFD lock of <log>.log.lock, so
// records of concurrent writers (threads or processes) never mix; readers open
// both segments under that lock's shared form. Fields are separated by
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

#define ERROR_LOG_FILE_FULL 1502L

extern "C" {
// lpUNCServerName NULL, "", "." or this host's name (leading backslashes
// allowed) is the local machine; another name fails with ERROR_BAD_NETPATH.
// The source must be a plain name of printable characters (no '\' or '/'),
// else ERROR_INVALID_PARAMETER. The handle is closed with DeregisterEventSource.
HANDLE RegisterEventSourceA(LPCSTR lpUNCServerName, LPCSTR lpSourceName);
BOOL DeregisterEventSource(HANDLE hEventLog);

// Appends one record. lpUserSid is ignored. ERROR_INVALID_PARAMETER for an
// unknown type, a missing string or data pointer, or a record longer than
// 1 MiB once written; ERROR_LOG_FILE_FULL when the log's retention keeps the
// events that would have to be dropped; a failed write leaves no part of the
// record.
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

// The records of a log in the order they were written (the older segment's,
// then the current one's); lines that are not records are skipped. Empty when
// the log has no file or is not a plain name.
std::vector<EventRecord> readEventLog(const std::string &log);

// A place in a log: the segment file and an offset in it.
struct EventLogPosition {
    uint64_t device = 0;
    uint64_t file = 0; // 0: before the log had a file
    uint64_t offset = 0;
};

// Where the next record of the log will be written.
EventLogPosition eventLogEnd(const std::string &log);

// The records written since a position that eventLogEnd gave, read from there
// on: only what is newer is read, however large the log. When the segment of
// the position has been dropped since, every record still kept is newer.
std::vector<EventRecord> readEventLog(const std::string &log, const EventLogPosition &from);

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
