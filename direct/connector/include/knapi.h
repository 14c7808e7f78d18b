// The ERP connector API (qkdirectlink): the twenty KN entry points and TestFcn,
// the records they pass, the DirectStatus family shared by the connector, the
// host process, the bridge and the driver, and the value types of field values.
// Records that hold pointers use native pointers; a query handle is an id
// in the connector's table of live queries (0 for none).
#pragma once

#include <cstdint>

#if defined(QK_BUILDING_CONNECTOR)
#define KNAPI extern "C" __attribute__((visibility("default")))
#else
#define KNAPI extern "C"
#endif

// Status codes of the direct-access family (200 is success). The component
// that returns each code beside the connector is named in its comment.
enum DirectStatus : uint32_t {
    DS_OK = 200,
    DS_EXCEPTION = 201,            // bridge: an exception reached an entry point
    DS_NOT_POSSIBLE = 202,         // no such query, not parsed or not executed; not offered
    DS_NO_MEMORY = 203,            // memory, a copy, an environment variable, a refused text
    DS_LIBRARY_NOT_LOADED = 205,   // driver: the bridge library or an entry point missing
    DS_ORB = 206,                  // host, bridge: ORB missing or failed
    DS_FILE = 207,                 // the private environment or the log file not written
    DS_LOG_FILE = 208,             // host, driver: the log file
    DS_FILE_EXCEPTION = 209,       // host: reference file not written; bridge: not appeared
    DS_STATUS_RESOURCES = 210,     // driver: the status resource library not loaded
    DS_ERP_GENERAL = 500,          // ERP error 1999 or higher; a FROM table without dictionary
    DS_QUERY_ERROR = 501,          // the query processor's error (line, message)
    DS_LOGGED_ON = 510,            // a logon is active or was made in this process
    DS_USER = 511,                 // the ERP user could not be initialised
    DS_VERSION = 512,              // the version code is not this build's
    DS_PROFILE = 513,              // the database profile file could not be read
    DS_COMPANY = 520,              // a negative company number
    DS_LINK = 521,                 // a link table without dictionary or a column mismatch
    DS_FROM = 530,                 // the FROM text is empty or malformed
    DS_ALIAS_TWICE = 531,          // an alias given twice in FROM (the alias)
    DS_ALIAS_UNKNOWN = 532,        // an alias not among the query's (the alias)
    DS_NO_RECORD = 535,            // no more rows: ERP error 111
    DS_END_OF_FILE = 536,          // no more rows: ERP error 110
    DS_FIELD = 540,                // the field is not a column of its table (the field)
    DS_ELEMENT = 541,              // the element number is too large (the field)
    DS_COLUMN_NAME = 542,          // a column name longer than 17 characters (the column)
    DS_WORKER_ADAPTER = 1000,      // host: the object adapter was already initialised
    DS_LIBRARY_BOUND = 1020,       // host: a connector library is already bound
    DS_LIBRARY = 1021,             // host: the connector library or an entry point missing
    DS_ORB_INIT = 2010,            // host, bridge: the ORB could not be initialised
    DS_OBJECT_REFERENCE = 2011,    // bridge: no usable object in the reference text
    DS_HOST_START = 2020,          // bridge: the host program failed to start
    DS_COLUMN_TYPE = 2050,         // a column of unexpected type (the column)
    DS_COMPANY_PACKAGE = 2051,     // bridge: the company is of another package combination
    DS_COMPANY_USER = 2052,        // bridge: the user may not use the company
    DS_COMPANY_UNKNOWN = 2053,     // bridge: the company is not in the company table
    DS_LANGUAGE = 2054,            // bridge: the language is not in the language table
    DS_PROFILE_MISSING = 3001,     // driver: the database profile file does not exist
    DS_COMPANY_LIST = 3005,        // driver: the company list is malformed
    DS_COMPANY_ZERO = 3006,        // driver: company 0 with other companies
    DS_TABLE_PERMISSION = 3007,    // driver: no right to read the table (table, company)
    DS_LINK_LEVELS = 3010,         // driver: the lookup links form no levels
    DS_LINK_TYPE = 3011,           // driver: a link of type 6
    DS_COMPNR_LINK = 3012,         // driver: "_compnr" in a link or the condition
    DS_COMPNR_SORT = 3013,         // driver: "_compnr" in the sort order
    DS_ARRAY_ELEMENT = 3014,       // driver: an array element where none is allowed
    DS_LOOKUP_VALUE = 3016,        // driver: a lookup value without ERP literal text
    DS_SERVER_FUNCTION_DEF = 3020, // driver: a server-function definition is malformed
    DS_SERVER_FUNCTION = 3021,     // driver: not a server function, or of another type
    DS_VALUE_CONVERSION = 3030,    // driver: an engine value without ERP form
    DS_DATETIME_BOUND = 3031,      // driver: a range bound without date-and-time value (the field)
    DS_ERP_BASE = 20000,           // 20000 + ERP error number n, for n from 0 to 1998
};

// The value type handed out with every field value and memo text.
enum KnValueType : uint16_t {
    KN_VALUE_NONE = 0,         // column type without conversion: no data
    KN_VALUE_LONG = 1,         // int32_t
    KN_VALUE_DOUBLE = 2,       // double
    KN_VALUE_STRING = 3,       // multibyte text without terminating NUL
    KN_VALUE_DATE = 4,         // int32_t yyyymmdd
    KN_VALUE_ENUM = 5,         // int32_t
    KN_VALUE_TEXT_NUMBER = 7,  // uint32_t number of an ERP text (KNGetMemoText)
    KN_VALUE_UNSUPPORTED = 20, // unsupported column type or no valid date: no data
    KN_VALUE_EMPTY_DATE = 21,  // day number 0: no data
    KN_VALUE_NO_MEMORY = 22,   // the value could not be built: no data
};

// Trim modes of string values.
enum KnTrimMode : uint16_t { KN_TRIM_NONE = 0, KN_TRIM_BOTH = 1, KN_TRIM_LEFT = 2, KN_TRIM_RIGHT = 3 };

// The last failure: its status and up to five argument texts (null when
// empty). The texts belong to the connector and stay valid until the next
// failure is recorded.
struct KnErrorRecord {
    uint32_t status;
    const char *args[5];
};

// A logon. Null texts count as empty.
struct KnLogonRecord {
    const char *ver;     // the version code of the build ("42b7")
    const char *srv;     // ERP server name
    const char *kse;     // ERP environment path on the server
    const char *usr;     // ERP user name
    const char *pwd;     // the user's password
    const char *impName; // impersonated user name; null or empty for none
    const char *dbpName; // database profile name; null or empty for none
    uint16_t proto;      // login protocol
    int32_t port;        // port; negative for none
};

// The logged-on user. Texts are null when empty and stay valid until the
// next logon.
struct KnUserRecord {
    const char *packComb;   // package combination
    const char *userName;   // ERP user name
    char userType;          // user type character
    char userLang;          // language character
    const char *userLocale; // character-set name
    const char *userZone;   // time zone: always null
};

// A query in six texts; null counts as empty. Sort comes before grouping.
struct KnQueryRecord {
    const char *select; // alias.column items, each optionally with "[n]"
    const char *from;   // table or "table alias" items
    const char *where;
    const char *orderBy;
    const char *groupBy;
    const char *misc;
};

// Column pairs of the references from one table to another: pair i is
// (fromFields[i], toFields[i]), names without table qualifier. Every text and
// both arrays belong to the connector until KNFreeTableLinkInfo.
struct KnLinkInfo {
    char *fromTable; // null when there is no link
    char *toTable;
    char **fromFields;
    char **toFields;
    uint32_t count;
};

KNAPI uint32_t KNInitFramework(void);
KNAPI void KNFreeFramework(void);
KNAPI void KNKillFramework(void);
KNAPI KnErrorRecord *KNGetError(KnErrorRecord *record);
KNAPI KnUserRecord *KNGetUserProfile(KnUserRecord *record);
KNAPI uint32_t KNLogonKelm(const KnLogonRecord *logon);
KNAPI void KNLogoffKelm(void);
KNAPI uint32_t KNBeginQuery(uint32_t *handle, const KnQueryRecord *query, int32_t company);
KNAPI void KNEndQuery(uint32_t *handle);
KNAPI uint32_t KNFetchQuery(uint32_t handle);
KNAPI uint32_t KNGetFieldValue(uint32_t handle, const char *field, uint32_t element, uint16_t trimMode,
                               uint16_t *type, uint32_t *size, void **data);
KNAPI void KNFreeFieldValue(void **data);
KNAPI uint32_t KNGetMemoText(int32_t company, uint32_t textNumber, uint16_t trimMode, uint16_t *type,
                             uint32_t *size, void **data);
KNAPI uint32_t KNGetTableLinkInfo(const char *firstTable, const char *secondTable, KnLinkInfo **info);
KNAPI void KNFreeTableLinkInfo(KnLinkInfo **info);
// A date and time of the host's zone ($TZ, else the system's) as seconds
// since 1970-01-01 UTC, a signed 32-bit value; 202 (utc untouched) for a part
// out of its range or an instant beyond 32 bits.
KNAPI uint32_t KNDateTimeLocalToUTC(uint16_t year, uint16_t month, uint16_t day, uint16_t hour,
                                    uint16_t minute, uint16_t second, uint32_t *utc);
KNAPI const char *KNGetVersionCode(void);
KNAPI const char *KNGetProductName(void);
KNAPI const char *KNGetPortingSet(void);
KNAPI uint32_t KNGetKelmVersion(void);
KNAPI void TestFcn(const char *format, ...);

// The entry points' types, for callers that bind them by name.
typedef uint32_t (*KNInitFrameworkFn)(void);
typedef void (*KNFreeFrameworkFn)(void);
typedef void (*KNKillFrameworkFn)(void);
typedef KnErrorRecord *(*KNGetErrorFn)(KnErrorRecord *);
typedef KnUserRecord *(*KNGetUserProfileFn)(KnUserRecord *);
typedef uint32_t (*KNLogonKelmFn)(const KnLogonRecord *);
typedef void (*KNLogoffKelmFn)(void);
typedef uint32_t (*KNBeginQueryFn)(uint32_t *, const KnQueryRecord *, int32_t);
typedef void (*KNEndQueryFn)(uint32_t *);
typedef uint32_t (*KNFetchQueryFn)(uint32_t);
typedef uint32_t (*KNGetFieldValueFn)(uint32_t, const char *, uint32_t, uint16_t, uint16_t *, uint32_t *,
                                      void **);
typedef void (*KNFreeFieldValueFn)(void **);
typedef uint32_t (*KNGetMemoTextFn)(int32_t, uint32_t, uint16_t, uint16_t *, uint32_t *, void **);
typedef uint32_t (*KNGetTableLinkInfoFn)(const char *, const char *, KnLinkInfo **);
typedef void (*KNFreeTableLinkInfoFn)(KnLinkInfo **);
typedef uint32_t (*KNDateTimeLocalToUTCFn)(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t,
                                           uint32_t *);
typedef const char *(*KNGetVersionCodeFn)(void);
typedef const char *(*KNGetProductNameFn)(void);
typedef const char *(*KNGetPortingSetFn)(void);
typedef uint32_t (*KNGetKelmVersionFn)(void);
