/*
 * Parses the engine's logon record and password into an XmlLogon, and writes a parsed logon back
 * into the engine's record. splitLogonTokens cuts the user and database texts into trimmed tokens.
 * parseXmlLogon matches each token's upper-cased prefix against a fixed table that points at the
 * logon's text fields, kinds and flags. writeBackXmlLogon returns only the server name and the
 * password to the engine. Text writes go through setField, which clears the field first, so a text
 * that does not fit leaves the field empty rather than cut, and each such miss turns the result
 * into XD_OVERFLOW.
 */
#include "xmllogon.h"

#include "xmldriverstate.h"
#include "xmldriverstatus.h"

#include <cstdlib>
#include <cstring>

namespace {

// Blank, tab and the control characters from bell through carriage return (7 to 13) are trimmed
// from both ends of a token.
bool isTrimmed(char c) { return c == ' ' || c == '\t' || (c >= '\a' && c <= '\r'); }

// ASCII-only upper-casing, used only to match token names; values are taken from the original
// text, so they keep their case.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// A text into a field of size bytes; false (and the field empty) when it does
// not fit with its NUL.
bool setField(char *field, size_t size, std::string_view text) {
    std::memset(field, 0, size);
    // Equality fails too: a 255-byte field takes at most 254 characters plus the NUL.
    if (text.size() >= size)
        return false;
    std::memcpy(field, text.data(), text.size());
    return true;
}

// A record field up to its NUL or its size.
std::string_view recordText(const char *field) {
    // strnlen bounds the scan, so a record field without a NUL still yields at most
    // SQL_LOGON_FIELD_SIZE characters.
    return std::string_view(field, strnlen(field, SQL_LOGON_FIELD_SIZE));
}

int kindValue(const std::string &value) {
    int kind = std::atoi(value.c_str());
    // Values of 6 and above become 0, the kind isCompleteLogon treats as no source; "_ISRC=7"
    // gives 0, and a non-numeric value gives 0 through atoi.
    return kind >= 6 ? 0 : kind;
}

bool switchedOn(const std::string &value) {
    // Only a value that is exactly one N or n switches a flag off; anything else, including an
    // empty value or "No", leaves it on.
    return !(value.size() == 1 && (value[0] == 'N' || value[0] == 'n'));
}

} // namespace

std::vector<std::string> splitLogonTokens(std::string_view text) {
    std::vector<std::string> tokens;
    std::string token;
    // Closes the current token: it is trimmed and pushed even when it ends up empty, and the
    // parser skips empty tokens because they match no name.
    auto finish = [&] {
        size_t first = 0, last = token.size();
        while (first < last && isTrimmed(token[first]))
            ++first;
        while (last > first && isTrimmed(token[last - 1]))
            --last;
        tokens.push_back(token.substr(first, last - first));
        token.clear();
    };
    for (size_t i = 0; i < text.size();) {
        if (text[i] != ';') {
            token += text[i++];
            continue;
        }
        // A run of ';' counts as run/2 literal semicolons, plus a separator when the run is odd:
        // ";;;" gives one literal ';' and ends the token, while ";;" gives one ';' and keeps the
        // token open.
        size_t run = 0;
        while (i < text.size() && text[i] == ';') {
            ++run;
            ++i;
        }
        token.append(run / 2, ';');
        if (run % 2 == 1)
            finish();
    }
    // A trailing token without a ';' is kept; an empty one is dropped here, so "a;" gives just
    // "a".
    if (!token.empty())
        finish();
    return tokens;
}

int parseXmlLogon(XmlLogon &logon, const SQLLogonRecord *info, const char *password) {
    // The clear sets both kinds to 0 and every text empty; deleteOutput and extractAll then
    // default to on, so an absent DEL= or EAL= token means on.
    std::memset(&logon, 0, sizeof logon);
    logon.deleteOutput = 1;
    logon.extractAll = 1;
    bool fits = true;
    if (password != nullptr)
        fits &= setField(logon.password, sizeof logon.password, password);
    // Without a record, only the password is taken and both kinds stay 0.
    if (info == nullptr)
        return fits ? XD_SUCCESS : XD_OVERFLOW;
    fits &= setField(logon.serverName, sizeof logon.serverName, recordText(info->serverName));

    struct Token {
        const char *name;
        bool user; // a user token, else a database token
        char *field = nullptr;
        size_t size = 0;
        int *kind = nullptr;
        int *flag = nullptr;
    };
    // Each entry targets one of a text field, a kind or a flag, and the loop below tells them
    // apart by which pointer is set; the user flag means a database token found in the user name
    // is ignored.
    const Token tokens[] = {
        {"_DBUSR=", true, logon.dbUser, sizeof logon.dbUser},
        {"_ATOK=", true, logon.token, sizeof logon.token},
        {"_ISRC=", false, nullptr, 0, &logon.sourceKind},
        {"_OSRC=", false, nullptr, 0, &logon.outputKind},
        {"_IVAL=", false, logon.inputValue, sizeof logon.inputValue},
        {"_OVAL=", false, logon.outputValue, sizeof logon.outputValue},
        {"DEL=", false, nullptr, 0, nullptr, &logon.deleteOutput},
        {"EAL=", false, nullptr, 0, nullptr, &logon.extractAll},
    };
    // User tokens are handled first, then database tokens; within one text, a later token
    // overwrites an earlier one of the same name.
    for (bool user : {true, false}) {
        for (const std::string &text :
             splitLogonTokens(recordText(user ? info->userName : info->databaseName))) {
            std::string name = upper(text);
            for (const Token &t : tokens) {
                size_t n = std::strlen(t.name);
                // Prefix match on the upper-cased token: "_isrc=4" matches "_ISRC=", and its value
                // is "4".
                if (t.user != user || name.compare(0, n, t.name) != 0)
                    continue;
                std::string value = text.substr(n);
                if (t.field != nullptr)
                    fits &= setField(t.field, t.size, value);
                else if (t.kind != nullptr)
                    *t.kind = kindValue(value);
                else
                    *t.flag = switchedOn(value) ? 1 : 0;
                // The first match ends the search; no token name is a prefix of another, so the
                // order of the table does not change the result.
                break;
            }
        }
    }
    // An XML source without an "_OSRC=" token gets the text-folder output kind; kinds 3 and 4 keep
    // outputKind 0.
    if ((logon.sourceKind == kSourceXmlFile || logon.sourceKind == kSourceProtectedFile ||
         logon.sourceKind == kSourceRepository) &&
        logon.outputKind == 0)
        logon.outputKind = kOutputTextFolder;
    return fits ? XD_SUCCESS : XD_OVERFLOW;
}

void writeBackXmlLogon(const XmlLogon &logon, SQLLogonRecord *info, char *password) {
    if (info != nullptr) {
        // An existing server type is kept; only an empty one gets the display name.
        if (info->serverType[0] == '\0')
            setField(info->serverType, sizeof info->serverType, driverText(kTextDisplayName));
        setField(info->serverName, sizeof info->serverName, logon.serverName);
        setField(info->userName, sizeof info->userName, "");
        setField(info->databaseName, sizeof info->databaseName, "");
    }
    if (password != nullptr)
        setField(password, SQL_PASSWORD_SIZE, logon.password);
}

// A kind of 0 comes from a missing, non-numeric or out-of-range "_ISRC=" value.
bool isCompleteLogon(const XmlLogon &logon) { return logon.serverName[0] != '\0' && logon.sourceKind != 0; }
