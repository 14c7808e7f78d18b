// The XML report driver's internal statuses. Each reaches the report engine
// through setDriverError (xmldriverstate.h): a result code and the text of
// id status + 18000 in the engine's error-text buffer.
#pragma once

enum XmlDriverStatus : int {
    XD_SUCCESS = 2000,
    XD_NO_MEMORY = 2001,      // also a server name without "_XML_"
    XD_INTERNAL = 2002,       // an invalid source or output kind, another inconsistency
    XD_DATA_INTEGRITY = 2003, // the caller's data is inconsistent
    XD_NOT_SUPPORTED = 2004,
    XD_OVERFLOW = 2005, // a text too long for its field
    XD_NO_ODBC_LIBRARY = 2050,
    XD_NO_LAYOUT_LIBRARY = 2051,
    XD_NO_BODY_LIBRARY = 2052,
    XD_NO_GATEWAY_LIBRARY = 2053,
    XD_ODBC_FAILED = 2060,
    XD_LAYOUT_FAILED = 2061,
    XD_BODY_FAILED = 2062,
    XD_GATEWAY_FAILED = 2063, // the portal could not fetch a repository file
    XD_NO_TEMP_FILE = 2100,
    XD_NO_XML_LOCATION = 2101,
    XD_NO_CONNECTION_DETAILS = 2102,
    XD_CORRUPT_XML = 2103, // a protected file that cannot be deciphered
    XD_INVALID_TABLE = 2104,
    XD_MEMO_FAILED = 2105,
};

// Text ids of the driver's resources besides the status texts.
inline constexpr unsigned kTextNoError = 20000;
inline constexpr unsigned kTextDisplayName = 21000; // "KelM TLX/XML"
inline constexpr unsigned kStatusTextOffset = 18000;
inline constexpr unsigned kLogonDialog = 101;
