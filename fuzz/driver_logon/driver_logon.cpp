// The direct-access driver's logon information: the first 1020 bytes of the
// input are the engine's logon record (zero-filled when shorter), the rest
// the password. The record is parsed, checked for completeness and written
// back; every written field must end with its NUL inside its 255 bytes, and
// a pair read back from the written list is the pair as it was, or absent
// (the list is cut between pairs only). The record's private-information
// text is also read as a table filter: no pattern may hold a double quote or
// a control character, which could end the bridge's quoted literal.
#include "ckpdriver.h"
#include "ckpfetchoptions.h"
#include "ckplogoninfo.h"
#include "fuzzsupport.h"

#include <cstdarg>
#include <cstring>
#include <source_location>
#include <string>

// The utility library's assertion hook: reports are off in this target.
void utilityAssert(const char *, const char *, const char *, std::source_location) {}

// The driver's log and settings: logging is off.
CKPSettings &getSettings() {
    static CKPSettings settings;
    return settings;
}
CKPLogFile &getLog() {
    static CKPLogFile log;
    return log;
}
uint32_t CKPLogFile::write(const char *, ...) { return 200; }
void CKPSettings::reset() { enableFullLogging = false; }

namespace {
using qk::fuzz::check;
bool terminated(const char *field) { return std::memchr(field, '\0', SQL_LOGON_FIELD_SIZE) != nullptr; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    SQLLogonRecord record{};
    size_t n = std::min(size, sizeof record);
    std::memcpy(&record, data, n);
    std::string password(reinterpret_cast<const char *>(data) + n, size - n);

    CKPLogonInfo info;
    check(info.parse(record, password.c_str()));
    (void)info.isComplete();
    SQLLogonRecord built = record;
    check(info.build(built));
    check(terminated(built.serverName) && terminated(built.databaseName) && terminated(built.userName));
    check(std::memcmp(built.serverType, record.serverType, sizeof record.serverType) == 0);

    CKPLogonInfo again;
    again.parse(built, nullptr);
    for (SAnsiString CKPLogonInfo::*pair :
         {&CKPLogonInfo::versionCode, &CKPLogonInfo::softwareEnvironment, &CKPLogonInfo::companyList,
          &CKPLogonInfo::databaseProfile, &CKPLogonInfo::impersonatedUser})
        check(again.*pair == info.*pair || (again.*pair).isEmpty());

    PIArray<SAnsiString> patterns;
    std::string filter(record.databaseName, strnlen(record.databaseName, SQL_LOGON_FIELD_SIZE));
    if (translateTableFilter(filter.c_str(), patterns)) {
        for (const SAnsiString &p : patterns) {
            check(!p.isEmpty());
            for (const char *c = p.c_str(); *c; c++)
                check(*c != '"' && static_cast<unsigned char>(*c) >= 0x20 && *c != 0x7F);
        }
    }
    return 0;
}
