/*
 * Converts CKPLogonInfo to and from the three text fields of the engine's logon record. parse
 * reads the server field as "server;company" and the database field as key=value pairs separated
 * by ";", trimming each piece. build writes the server field, the user and the private-information
 * pairs, each cut to fit its field. parseWholeNumber is the strict number reader used here and by
 * the dialog.
 */
#include "ckplogoninfo.h"

#include "ckpdriver.h"
#include "sstrtok.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A field of the record up to its NUL or its 255 bytes.
SAnsiString fieldText(const char *field) {
    // strnlen keeps the read inside the field when it has no NUL.
    std::string text(field, strnlen(field, SQL_LOGON_FIELD_SIZE));
    return SAnsiString(text.c_str());
}

SAnsiString trimmed(SAnsiString text) {
    text.trimLeft();
    text.trimRight();
    return text;
}

// Copies at most 254 bytes and a NUL into a zero-filled field.
void putField(char *field, const SAnsiString &text) {
    std::memset(field, 0, SQL_LOGON_FIELD_SIZE);
    // At most 254 bytes go into the zeroed field, so it always ends with a NUL.
    std::memcpy(field, text.c_str(), std::min(text.length(), SQL_LOGON_FIELD_SIZE - 1));
}

} // namespace

bool parseWholeNumber(const char *text, long long &value) {
    if (!text || !*text)
        return false;
    errno = 0;
    char *end = nullptr;
    long long n = std::strtoll(text, &end, 10);
    // errno catches an out-of-range number, end == text a text with no digits, and *end any
    // trailing text: " -5" gives -5, and "12a" is refused.
    if (errno != 0 || end == text || *end != '\0')
        return false;
    value = n;
    return true;
}

void CKPLogonInfo::reset() { assign(CKPLogonInfo()); }

void CKPLogonInfo::assign(const CKPLogonInfo &other) { *this = other; }

bool CKPLogonInfo::parse(const SQLLogonRecord &record, const char *pwd) {
    SStrTok serverTokens(trimmed(fieldText(record.serverName)), ";");
    SAnsiString first = trimmed(serverTokens.next());
    // The placeholder empties the server and sets the flag; an SRV pair then supplies the real
    // name.
    if (first == kServerPlaceholder) {
        server = SAnsiString();
        serverPlaceholder = true;
    } else {
        server = first;
        serverPlaceholder = false;
    }
    long long number;
    SAnsiString second = trimmed(serverTokens.next());
    // "SRV01;5" gives server "SRV01" and company 5; a missing or unreadable number gives 0.
    companyNumber = parseWholeNumber(second.c_str(), number) && number >= INT32_MIN && number <= INT32_MAX
                        ? static_cast<int32_t>(number)
                        : 0;

    user = trimmed(fieldText(record.userName));
    if (pwd)
        password = pwd;

    // Fields without a pair keep their earlier values, since parse does not reset them; unknown
    // keys are skipped.
    SStrTok pairs(trimmed(fieldText(record.databaseName)), ";");
    while (!pairs.rest().isEmpty()) {
        SAnsiString pair = trimmed(pairs.next());
        if (pair.isEmpty())
            continue;
        SStrTok parts(pair, "=");
        SAnsiString key = trimmed(parts.next());
        SAnsiString value = trimmed(parts.next());
        if (key == "VER") {
            versionCode = value;
        } else if (key == "KSE") {
            softwareEnvironment = value;
        } else if (key == "COMP") {
            companyList = value;
        } else if (key == "DBP") {
            databaseProfile = value;
        } else if (key == "SUSR") {
            impersonatedUser = value;
        } else if (key == "SRV") {
            server = value;
            serverPlaceholder = true;
        } else if (key == "PROT") {
            loginProtocol = parseWholeNumber(value.c_str(), number) ? static_cast<uint16_t>(number) : 0;
        } else if (key == "PORT") {
            port = parseWholeNumber(value.c_str(), number) && number >= INT32_MIN && number <= INT32_MAX
                       ? static_cast<int32_t>(number)
                       : -1;
        }
    }
    return true;
}

SAnsiString CKPLogonInfo::serverField() const {
    // Server "SRV01" with company 5 gives "SRV01;5"; a negative company leaves "SRV01;".
    SAnsiString text(serverPlaceholder ? SAnsiString(kServerPlaceholder) : server);
    text.append(";");
    if (companyNumber >= 0)
        text.append(SAnsiString(static_cast<long>(companyNumber)));
    return text;
}

SAnsiString CKPLogonInfo::privateInfo(size_t max) const {
    struct Pair {
        const char *key;
        SAnsiString value;
        bool wanted;
    };
    // PORT is written only for a nonzero protocol and a port of 0 or more, and SRV only with the
    // placeholder flag set.
    const Pair pairs[] = {
        {"VER", versionCode, true},
        {"KSE", softwareEnvironment, true},
        {"COMP", companyList, true},
        {"PROT", SAnsiString(static_cast<unsigned int>(loginProtocol)), true},
        {"PORT", SAnsiString(static_cast<long>(port)), loginProtocol != 0 && port >= 0},
        {"SRV", server, serverPlaceholder},
        {"DBP", databaseProfile, !databaseProfile.isEmpty()},
        {"SUSR", impersonatedUser, !impersonatedUser.isEmpty()},
    };
    SAnsiString text;
    bool full = false;
    for (const Pair &pair : pairs) {
        if (!pair.wanted)
            continue;
        SAnsiString item(pair.key);
        item.append("=");
        item.append(pair.value);
        item.append(";");
        // A cut inside a pair would change its value ("COMP=100,2" for
        // "COMP=100,200"): a pair goes whole or not at all.
        if (full || text.length() + item.length() > max) {
            // From here on every later pair is dropped and logged as well, even a shorter one that
            // would fit.
            full = true;
            getLog().write("Logon information too long: the pair %s is not stored.", pair.key);
            continue;
        }
        text.append(item);
    }
    return text;
}

bool CKPLogonInfo::build(SQLLogonRecord &record) const {
    putField(record.serverName, serverField());
    putField(record.userName, user);
    putField(record.databaseName, privateInfo());
    return true;
}

bool CKPLogonInfo::isComplete() const {
    return !versionCode.isEmpty() && !server.isEmpty() && !softwareEnvironment.isEmpty() && !user.isEmpty() &&
           !companyList.isEmpty() && companyNumber >= 0;
}
