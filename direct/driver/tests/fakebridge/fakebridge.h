// The fake bridge of the driver's tests: a qkdirectproxy.so built from the
// bridge's public header (outside build/bin, beside a copy of the status
// resource file) that answers from a scenario instead of an ERP.
//
// Scenario (JSON; FakeBridgeConfigure, or the file named by
// QK_FAKE_BRIDGE_SCENARIO when nothing was configured):
//   "password": the password KBLogonKelm accepts (absent: any),
//   "wrongPassword": {"status": 511, "args": [...]} the answer to another one,
//   "user": {"packComb": "B40", "name": "admin", "type": "U"},
//   "language": {"code": "2", "description": "English"},
//   "companies": {"100": "Main company", ...}: KBCheckCompNumAndGetDesc
//       answers 2053 for others,
//   "tables": {"tccom010": {"description": "Customers", "fields": [{"name":
//       "tccom010.cuno", "label": "Customer", "kind": 3, "size": 6,
//       "elements": 1, "enums": [[1, "Open"], [2, "Closed"]]}]}},
//   "permissions": {"tccom010": [100]}: the companies that may read a table
//       (a table not named may be read everywhere),
//   "queries": [{"from": "tdsls040 o", "where": "...", "company": 100,
//       "rows": [[1, 2.5, "text", null], ...]}]: the rows of the first entry
//       whose table list (and condition and company, when given) match
//       KBBeginQuery's; cells in select order: an integer is 4 bytes, another
//       number a double, a text its bytes and 0, null no buffer,
//   "memos": {"17": "text"}: KBGetMemoText by text number,
//   "utcOffset": 3600: KBDateTimeLocalToUTC takes the local time as that
//       many seconds ahead of UTC (absent: it answers 202),
//   "links": {"tccom010>tccom020": {"from": ["cuno"], "to": ["cuno"]}},
//   "fail": {"KBLogonKelm": {"status": 513, "args": ["x"], "skip": 1}}: the
//       entry fails with the status (after skipping that many calls); the
//       args become the error record's texts.
// Unless the scenario says "record": false, every call is recorded as one
// JSON object {"call", "args", "cursor"} (the
// cursor from the probe the test set, else null; passwords as "***"), in
// memory and, when QK_FAKE_BRIDGE_RECORD names a file, appended to it.
#pragma once

#include <cstdint>

extern "C" {
// Replaces the scenario; clears the record, the objects and the counts.
// False for a text that is not a JSON object.
bool FakeBridgeConfigure(const char *scenarioJson);
// The record: a JSON array of the calls so far (valid until the next call).
const char *FakeBridgeRecord();
void FakeBridgeClearRecord();
// The function that gives the current cursor of the caller.
void FakeBridgeSetCursorProbe(uintptr_t (*probe)());
// Bridge objects created and not destroyed.
int FakeBridgeLiveObjects();
}
