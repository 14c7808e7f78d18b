// The XML logon strings: the texts of the engine's logon record that tell the
// XML report driver where a report's data is, and the parsed logon.
//
// - server name: must begin with "_XML_";
// - user name: the tokens "_DBUSR=" and "_ATOK=";
// - database name: "_ISRC=", "_OSRC=", "_IVAL=", "_OVAL=", "DEL=", "EAL=";
// - password: taken as it is (at most 254 characters).
// A text splits into tokens at every single ';'; two in a row stand for a
// literal ';' (three: a literal one and a separator). Tokens are trimmed of
// blanks and of tab, line feed, vertical tab, form feed, carriage return,
// bell and backspace; a token counts when its upper-cased form begins with a
// token name, its value being the rest in its own case. Unknown and empty
// tokens are ignored; the last of two equal tokens counts.
#pragma once

#include "qkengine/sqldriver.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Source kinds.
enum XmlSourceKind : int {
    kSourceXmlFile = 1,       // a local XML report file
    kSourceProtectedFile = 2, // a local protected XML file
    kSourceDatabaseFile = 3,  // an existing database file
    kSourceTextFolder = 4,    // an existing folder of text tables
    kSourceRepository = 5,    // a protected XML file in the file repository
};
// Output kinds (of source kinds 1, 2 and 5).
enum XmlOutputKind : int {
    kOutputDatabaseFile = 3, // made with database kind 'd'
    kOutputTextFolder = 4,   // made with database kind 'e'
};

inline constexpr char kXmlServerPrefix[] = "_XML_";

struct XmlLogon {
    char serverName[255];
    char dbUser[255];
    char password[255];
    char token[255];
    int sourceKind;
    int outputKind;
    char inputValue[261];
    char outputValue[261];
    int deleteOutput;
    int extractAll;
};

// The tokens of a text: each token trimmed, literal ';' already single.
std::vector<std::string> splitLogonTokens(std::string_view text);

// Parses the engine's logon record (null: nothing) and the password (null:
// none) into logon, which is cleared first (kinds 0, delete output and extract
// all on). 2000; 2005 when a text did not fit its field: that field stays
// empty (a longer password is not taken; a value is never cut).
int parseXmlLogon(XmlLogon &logon, const SQLLogonRecord *info, const char *password);

// The logon back into the engine's record: the server type (when empty)
// becomes the driver's display name, the server name and the password (when a
// buffer is given) the logon's, user and database name empty.
void writeBackXmlLogon(const XmlLogon &logon, SQLLogonRecord *info, char *password);

// Whether a logon names a source: a server name and a source kind.
bool isCompleteLogon(const XmlLogon &logon);
