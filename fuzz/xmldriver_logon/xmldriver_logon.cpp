// The XML report driver's logon strings: each input is the server name, the
// user name, the database name and the password, separated by NUL bytes (a
// missing part is empty; no password when there are fewer than three NULs).
// The logon is parsed and written back into a record.
#include "fuzzsupport.h"

#include "xmllogon.h"

#include <cstring>
#include <string>
#include <string_view>

// The driver's display name, without its resources.
std::string driverText(unsigned) { return "KelM TLX/XML"; }

namespace {

bool terminated(const char *field, size_t size) { return std::memchr(field, '\0', size) != nullptr; }

using qk::fuzz::check;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view input(reinterpret_cast<const char *>(data), size);
    std::string parts[4];
    size_t count = 0;
    for (size_t at = 0; count < 4; ++count) {
        size_t end = input.find('\0', at);
        parts[count] =
            std::string(input.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) {
            ++count;
            break;
        }
        at = end + 1;
    }
    SQLLogonRecord record{};
    std::strncpy(record.serverName, parts[0].c_str(), sizeof record.serverName - 1);
    std::strncpy(record.userName, parts[1].c_str(), sizeof record.userName - 1);
    std::strncpy(record.databaseName, parts[2].c_str(), sizeof record.databaseName - 1);
    XmlLogon logon;
    parseXmlLogon(logon, &record, count == 4 ? parts[3].c_str() : nullptr);
    check(terminated(logon.serverName, sizeof logon.serverName) &&
          terminated(logon.token, sizeof logon.token) && terminated(logon.dbUser, sizeof logon.dbUser) &&
          terminated(logon.password, sizeof logon.password) &&
          terminated(logon.inputValue, sizeof logon.inputValue) &&
          terminated(logon.outputValue, sizeof logon.outputValue));
    check(logon.sourceKind < 6 && logon.outputKind < 6);
    check((logon.deleteOutput == 0 || logon.deleteOutput == 1) &&
          (logon.extractAll == 0 || logon.extractAll == 1));
    char password[SQL_PASSWORD_SIZE];
    writeBackXmlLogon(logon, &record, password);
    check(terminated(record.serverType, sizeof record.serverType) && record.userName[0] == '\0' &&
          record.databaseName[0] == '\0' && terminated(password, sizeof password));
    return 0;
}
