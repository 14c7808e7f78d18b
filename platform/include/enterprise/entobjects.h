// The enterprise report server's object model, as its client calls it.
//
// One abstract class per object; each derives from IDispatch and declares its
// operations in slot order, so that an operation's number is its slot in the
// table of virtual functions (0 to 2 IUnknown, 3 to 6 IDispatch, 7 the first
// of the interface itself). Slots the client never calls are declared as
// UnusedN() answering E_NOTIMPL, so that numbering holds.
//
// Texts are BSTRs; a method that hands out a BSTR or an object passes
// ownership to the caller. Numbers are 32-bit (LONG) unless stated. The
// object library that implements the model is registered for the session
// manager's class id; the server decides what the flags and option numbers
// written through the "put" operations mean.
#pragma once

#include "qkwin/com.h"

// Declares slot n as an operation the client does not call.
#define QK_ENT_UNUSED(n)                                                                                     \
    virtual HRESULT STDMETHODCALLTYPE Unused##n() { return E_NOTIMPL; }

namespace ent {

inline constexpr CLSID CLSID_SessionMgr = qk::com::guid("1C4A87A3-60F0-4711-B311-99667B074D3F");

inline constexpr IID IID_IEntSessionMgr = qk::com::guid("222E3809-46AE-41AF-91D9-86433A57EF77");
inline constexpr IID IID_IEntSession = qk::com::guid("7BBF9C1A-F255-4B35-AD51-4FBF5F5F4B1F");
inline constexpr IID IID_IEntLogonTokenMgr = qk::com::guid("824A1935-7E7F-4B04-9AE0-68AD0BBB0D16");
inline constexpr IID IID_IEntPluginMgr = qk::com::guid("AD8D7609-4F08-45D6-B5FD-7FB2DDB94A91");
inline constexpr IID IID_IEntKinds = qk::com::guid("50738F82-7312-4ECB-BB17-27282060877B");
inline constexpr IID IID_IEntKind = qk::com::guid("A2DDD636-F88D-45D1-9946-BA4C5FFF3D72");
inline constexpr IID IID_IEntObjectStore = qk::com::guid("FBFA4C95-3AAB-48EE-87D3-4CA88C67AECD");
inline constexpr IID IID_IEntObjects = qk::com::guid("39F2A9A3-C894-4204-9123-1002CEFFC396");
inline constexpr IID IID_IEntObject = qk::com::guid("7F108EC8-0913-4EEE-B676-37E9060930AD");
inline constexpr IID IID_IEntReport = qk::com::guid("727C8A1A-0BCD-4A72-B2DB-C44BF5FBC6EF");
inline constexpr IID IID_IEntFiles = qk::com::guid("17DC9DF3-6077-4608-B673-9CFFC20C94C3");
inline constexpr IID IID_IEntFile = qk::com::guid("036E6F45-BAD0-4B2D-9EFD-847F86CF7819");
inline constexpr IID IID_IEntReportLogons = qk::com::guid("7913ED5F-7626-4C1C-AC34-2B26C1E3E9A0");
inline constexpr IID IID_IEntReportLogon = qk::com::guid("F302BE53-7A5F-45E7-82C2-CC17F5526CC3");
inline constexpr IID IID_IEntSchedulingInfo = qk::com::guid("951DBDE6-9D6C-4AAE-8382-AA5A2DEA82CA");
inline constexpr IID IID_IEntFormatOptions = qk::com::guid("3977FE69-C58E-418D-AD0A-257964E2C508");
inline constexpr IID IID_IEntPrinterOptions = qk::com::guid("25EDC3B3-C5B8-4905-B7F0-34A62B7F8C8B");
inline constexpr IID IID_IEntSecurityInfo = qk::com::guid("19327E35-D5D2-4ADB-A2A2-0EDD9E02AC7C");
inline constexpr IID IID_IEntPrincipals = qk::com::guid("16596F9F-40BB-4C87-B608-DCF5642B4F41");
inline constexpr IID IID_IEntPrincipal = qk::com::guid("0B697E11-B300-4B6D-B7B8-ECB86A7D3C6D");
inline constexpr IID IID_IEntRights = qk::com::guid("3849333C-3D80-41C5-AE5D-D09C5D4E3EC1");
inline constexpr IID IID_IEntRight = qk::com::guid("25E780A4-BFE8-4AFC-A322-5B62429EF2EE");
inline constexpr IID IID_IEntUserInfo = qk::com::guid("9E1D97CF-D68E-40B1-AB29-575E466EF243");
inline constexpr IID IID_IEntSecurity = qk::com::guid("CE87DD52-38BD-4CC1-8675-A8B7929D187C");
inline constexpr IID IID_IEntUser = qk::com::guid("3754EF5A-ED8D-4D73-BAD2-DED5FCBC482F");
inline constexpr IID IID_IEntUserGroup = qk::com::guid("609CAE14-EC2A-4017-BD42-7945DFA2CA9D");
inline constexpr IID IID_IEntIdCollection = qk::com::guid("A736507E-BB00-491B-B5BB-6C815010C512");
inline constexpr IID IID_IEntServerGroup = qk::com::guid("274669FB-D07E-4C90-88E0-0BF3C75887AE");
inline constexpr IID IID_IEntFileRepository = qk::com::guid("7A37AD58-6E30-487F-B88B-F9999BEFD64B");
inline constexpr IID IID_IEntRepositoryFile = qk::com::guid("B4D80D3C-5FAB-42AC-A623-CB560939406A");

struct IEntSession;
struct IEntLogonTokenMgr;
struct IEntPluginMgr;
struct IEntKinds;
struct IEntKind;
struct IEntObjects;
struct IEntObject;
struct IEntFiles;
struct IEntFile;
struct IEntReportLogons;
struct IEntSchedulingInfo;
struct IEntFormatOptions;
struct IEntPrinterOptions;
struct IEntSecurityInfo;
struct IEntPrincipals;
struct IEntPrincipal;
struct IEntRights;
struct IEntRight;
struct IEntUserInfo;
struct IEntSecurity;
struct IEntIdCollection;
struct IEntFileRepository;
struct IEntRepositoryFile;

// The session manager: the one class created by id; logs on.
struct IEntSessionMgr : IDispatch {
    // 7: user, password, server ("host:port"), authentication type.
    virtual HRESULT STDMETHODCALLTYPE Logon(BSTR user, BSTR password, BSTR server, BSTR authentication,
                                            IEntSession **session) = 0;
    // 8: a logon token (it names its server).
    virtual HRESULT STDMETHODCALLTYPE LogonWithToken(BSTR token, IEntSession **session) = 0;
};

// A logged-on session.
struct IEntSession : IDispatch {
    QK_ENT_UNUSED(7)
    QK_ENT_UNUSED(8)
    QK_ENT_UNUSED(9)
    virtual HRESULT STDMETHODCALLTYPE get_LogonTokenMgr(IEntLogonTokenMgr **manager) = 0; // 10
    virtual HRESULT STDMETHODCALLTYPE get_UserInfo(IEntUserInfo **info) = 0;              // 11
    QK_ENT_UNUSED(12)
    QK_ENT_UNUSED(13)
    QK_ENT_UNUSED(14)
    QK_ENT_UNUSED(15)
    virtual HRESULT STDMETHODCALLTYPE get_PluginMgr(IEntPluginMgr **manager) = 0; // 16
    // 17: a service by server name (empty: this server) and service name.
    virtual HRESULT STDMETHODCALLTYPE GetService(BSTR serverName, BSTR serviceName, IUnknown **service) = 0;
    QK_ENT_UNUSED(18)
    QK_ENT_UNUSED(19)
    QK_ENT_UNUSED(20)
    QK_ENT_UNUSED(21)
    QK_ENT_UNUSED(22)
    virtual HRESULT STDMETHODCALLTYPE get_Security(IEntSecurity **security) = 0; // 23
};

struct IEntLogonTokenMgr : IDispatch {
    // 7: a new token for the session's user; valid for minutes, for logons.
    virtual HRESULT STDMETHODCALLTYPE CreateLogonToken(BSTR clientName, LONG minutes, LONG logons,
                                                       BSTR *token) = 0;
};

struct IEntPluginMgr : IDispatch {
    QK_ENT_UNUSED(7)
    // 8: a kind by its identifier (a text variant).
    virtual HRESULT STDMETHODCALLTYPE get_Kind(VARIANT progId, IEntKind **kind) = 0;
    // 9: the kinds of a group of kinds ("desktop": 1 folder, 2 report).
    virtual HRESULT STDMETHODCALLTYPE get_Kinds(BSTR group, IEntKinds **kinds) = 0;
};

struct IEntKinds : IDispatch {
    QK_ENT_UNUSED(7)
    QK_ENT_UNUSED(8)
    QK_ENT_UNUSED(9)
    QK_ENT_UNUSED(10)
    QK_ENT_UNUSED(11)
    // 12: element by index (a 16-bit integer variant, from 1).
    virtual HRESULT STDMETHODCALLTYPE get_Item(VARIANT index, IEntKind **kind) = 0;
};

struct IEntKind : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Type(SHORT *type) = 0; // 7
};

// The object store service.
struct IEntObjectStore : IDispatch {
    // 7: runs a query text; the collection holds the session's copies.
    virtual HRESULT STDMETHODCALLTYPE Query(BSTR query, IEntObjects **objects) = 0;
    // 8: writes the changes of the collection's copies in one transaction.
    virtual HRESULT STDMETHODCALLTYPE Commit(IEntObjects *objects) = 0;
    // 9: schedules the reports of the collection to run now; the id of the
    // instance made (the last one, when several).
    virtual HRESULT STDMETHODCALLTYPE Schedule(IEntObjects *objects, LONG *instanceId) = 0;
    QK_ENT_UNUSED(10)
    QK_ENT_UNUSED(11)
    QK_ENT_UNUSED(12)
    QK_ENT_UNUSED(13)
    virtual HRESULT STDMETHODCALLTYPE get_FileRepository(IEntFileRepository **repository) = 0; // 14
    virtual HRESULT STDMETHODCALLTYPE get_RepositoryName(BSTR *name) = 0;                      // 15
};

// A collection of objects: a query's result.
struct IEntObjects : IDispatch {
    // 7: the next object; S_OK while objects remain, S_FALSE at the end.
    virtual HRESULT STDMETHODCALLTYPE Next(LONG count, IEntObject **object, LONG *fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0; // 8
    QK_ENT_UNUSED(9)
    QK_ENT_UNUSED(10)
    QK_ENT_UNUSED(11)
    QK_ENT_UNUSED(12)
    QK_ENT_UNUSED(13)
    // 14: a new object of a kind, added to the collection (written on commit).
    virtual HRESULT STDMETHODCALLTYPE Add(IEntKind *kind, IEntObject **object) = 0;
};

// One object (folder, report, instance, user, group, server group).
struct IEntObject : IDispatch {
    QK_ENT_UNUSED(7)
    virtual HRESULT STDMETHODCALLTYPE get_Property(BSTR name, VARIANT *value) = 0; // 8
    virtual HRESULT STDMETHODCALLTYPE put_Property(BSTR name, VARIANT value) = 0;  // 9
    virtual HRESULT STDMETHODCALLTYPE get_ID(LONG *id) = 0;                        // 10
    QK_ENT_UNUSED(11)
    virtual HRESULT STDMETHODCALLTYPE get_Title(BSTR *title) = 0;             // 12
    virtual HRESULT STDMETHODCALLTYPE put_Title(BSTR title) = 0;              // 13
    virtual HRESULT STDMETHODCALLTYPE get_Description(BSTR *description) = 0; // 14
    virtual HRESULT STDMETHODCALLTYPE put_Description(BSTR description) = 0;  // 15
    QK_ENT_UNUSED(16)
    QK_ENT_UNUSED(17)
    QK_ENT_UNUSED(18)
    QK_ENT_UNUSED(19)
    QK_ENT_UNUSED(20)
    QK_ENT_UNUSED(21)
    virtual HRESULT STDMETHODCALLTYPE get_Files(IEntFiles **files) = 0; // 22
    QK_ENT_UNUSED(23)
    virtual HRESULT STDMETHODCALLTYPE get_SchedulingInfo(IEntSchedulingInfo **info) = 0; // 24
    QK_ENT_UNUSED(25)
    virtual HRESULT STDMETHODCALLTYPE get_SecurityInfo(IEntSecurityInfo **info) = 0; // 26
};

// The report side of a report object (asked of the object).
struct IEntReport : IDispatch {
    QK_ENT_UNUSED(7)
    QK_ENT_UNUSED(8)
    virtual HRESULT STDMETHODCALLTYPE put_UseFile(VARIANT_BOOL flag) = 0; // 9
    QK_ENT_UNUSED(10)
    virtual HRESULT STDMETHODCALLTYPE Refresh() = 0; // 11
    QK_ENT_UNUSED(12)
    virtual HRESULT STDMETHODCALLTYPE put_EditLogons(VARIANT_BOOL flag) = 0;     // 13
    virtual HRESULT STDMETHODCALLTYPE get_Logons(IEntReportLogons **logons) = 0; // 14
    QK_ENT_UNUSED(15)
    QK_ENT_UNUSED(16)
    QK_ENT_UNUSED(17)
    QK_ENT_UNUSED(18)
    virtual HRESULT STDMETHODCALLTYPE get_FormatOptions(IEntFormatOptions **options) = 0;   // 19
    virtual HRESULT STDMETHODCALLTYPE get_PrinterOptions(IEntPrinterOptions **options) = 0; // 20
};

// The files of an object.
struct IEntFiles : IDispatch {
    QK_ENT_UNUSED(7)
    QK_ENT_UNUSED(8)
    QK_ENT_UNUSED(9)
    QK_ENT_UNUSED(10)
    QK_ENT_UNUSED(11)
    // 12: element by index (a 16-bit integer variant, 1 = first).
    virtual HRESULT STDMETHODCALLTYPE get_Item(VARIANT index, IEntFile **file) = 0;
    QK_ENT_UNUSED(13)
    // 14: adds a local file (path as a text variant).
    virtual HRESULT STDMETHODCALLTYPE Add(VARIANT path, LONG kind, VARIANT extra, LONG options) = 0;
};

struct IEntFile : IDispatch {
    QK_ENT_UNUSED(7)
    // 8: the file's repository path.
    virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR *name) = 0;
    QK_ENT_UNUSED(9)
    // 10: replaces the content by a local file (path as a text variant).
    virtual HRESULT STDMETHODCALLTYPE Overwrite(VARIANT path, VARIANT extra) = 0;
};

// The database logons of a report: one entry per table of its report file.
struct IEntReportLogons : IDispatch {
    QK_ENT_UNUSED(7)
    QK_ENT_UNUSED(8)
    QK_ENT_UNUSED(9)
    QK_ENT_UNUSED(10)
    QK_ENT_UNUSED(11)
    QK_ENT_UNUSED(12)
    // 13: an enumerator of the entries (ask it for IEnumVARIANT).
    virtual HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown **enumerator) = 0;
};

struct IEntReportLogon : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_ServerName(BSTR *server) = 0; // 7
    QK_ENT_UNUSED(8)
    QK_ENT_UNUSED(9)
    virtual HRESULT STDMETHODCALLTYPE put_DatabaseName(BSTR database) = 0; // 10
    QK_ENT_UNUSED(11)
    virtual HRESULT STDMETHODCALLTYPE put_UserName(BSTR user) = 0; // 12
    QK_ENT_UNUSED(13)
    virtual HRESULT STDMETHODCALLTYPE put_Password(BSTR password) = 0; // 14
};

struct IEntSchedulingInfo : IDispatch {
    QK_ENT_UNUSED(7)
    QK_ENT_UNUSED(8)
    QK_ENT_UNUSED(9)
    QK_ENT_UNUSED(10)
    virtual HRESULT STDMETHODCALLTYPE put_RunNow(VARIANT_BOOL flag) = 0; // 11
    QK_ENT_UNUSED(12)
    QK_ENT_UNUSED(13)
    QK_ENT_UNUSED(14)
    QK_ENT_UNUSED(15)
    QK_ENT_UNUSED(16)
    QK_ENT_UNUSED(17)
    QK_ENT_UNUSED(18)
    QK_ENT_UNUSED(19)
    QK_ENT_UNUSED(20)
    QK_ENT_UNUSED(21)
    QK_ENT_UNUSED(22)
    QK_ENT_UNUSED(23)
    QK_ENT_UNUSED(24)
    QK_ENT_UNUSED(25)
    virtual HRESULT STDMETHODCALLTYPE put_RetriesAllowed(LONG value) = 0; // 26
    QK_ENT_UNUSED(27)
    QK_ENT_UNUSED(28)
    // 29: how the server group is chosen (2: the group of operation 38).
    virtual HRESULT STDMETHODCALLTYPE put_ServerGroupChoice(LONG choice) = 0;
    QK_ENT_UNUSED(30)
    virtual HRESULT STDMETHODCALLTYPE put_RetryInterval(LONG value) = 0; // 31
    QK_ENT_UNUSED(32)
    virtual HRESULT STDMETHODCALLTYPE put_EndAfter(LONG value) = 0; // 33
    QK_ENT_UNUSED(34)
    QK_ENT_UNUSED(35)
    QK_ENT_UNUSED(36)
    QK_ENT_UNUSED(37)
    virtual HRESULT STDMETHODCALLTYPE put_ServerGroupID(LONG id) = 0; // 38
    QK_ENT_UNUSED(39)
    QK_ENT_UNUSED(40)
    QK_ENT_UNUSED(41)
    QK_ENT_UNUSED(42)
    QK_ENT_UNUSED(43)
    // 44: the run status: 9 pending, 0 running, 1 succeeded, 3 failed.
    virtual HRESULT STDMETHODCALLTYPE get_Status(LONG *status) = 0;
    QK_ENT_UNUSED(45)
    QK_ENT_UNUSED(46)
    virtual HRESULT STDMETHODCALLTYPE put_OwnerID(LONG userId) = 0; // 47
};

struct IEntFormatOptions : IDispatch {
    QK_ENT_UNUSED(7)
    virtual HRESULT STDMETHODCALLTYPE put_Format(LONG format) = 0; // 8
};

struct IEntPrinterOptions : IDispatch {
    QK_ENT_UNUSED(7)
    virtual HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL flag) = 0; // 8
    QK_ENT_UNUSED(9)
    virtual HRESULT STDMETHODCALLTYPE put_PrinterName(BSTR name) = 0; // 10
    QK_ENT_UNUSED(11)
    virtual HRESULT STDMETHODCALLTYPE put_Copies(LONG copies) = 0; // 12
    QK_ENT_UNUSED(13)
    virtual HRESULT STDMETHODCALLTYPE put_FirstPage(LONG page) = 0; // 14
    QK_ENT_UNUSED(15)
    virtual HRESULT STDMETHODCALLTYPE put_LastPage(LONG page) = 0; // 16
};

struct IEntSecurityInfo : IDispatch {
    QK_ENT_UNUSED(7)
    virtual HRESULT STDMETHODCALLTYPE get_Principals(IEntPrincipals **principals) = 0; // 8
};

struct IEntPrincipals : IDispatch {
    // 7: the next principal; S_OK while principals remain, S_FALSE at the end.
    virtual HRESULT STDMETHODCALLTYPE Next(LONG count, IEntPrincipal **principal, LONG *fetched) = 0;
    QK_ENT_UNUSED(8)
    QK_ENT_UNUSED(9)
    QK_ENT_UNUSED(10)
    QK_ENT_UNUSED(11)
    QK_ENT_UNUSED(12)
    QK_ENT_UNUSED(13)
    // 14: the entry of a principal by id, added when missing.
    virtual HRESULT STDMETHODCALLTYPE get_Item(LONG id, IEntPrincipal **principal) = 0;
};

struct IEntPrincipal : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_ID(LONG *id) = 0; // 7
    QK_ENT_UNUSED(8)
    QK_ENT_UNUSED(9)
    virtual HRESULT STDMETHODCALLTYPE put_Role(LONG role) = 0;             // 10
    virtual HRESULT STDMETHODCALLTYPE get_Rights(IEntRights **rights) = 0; // 11
};

struct IEntRights : IDispatch {
    QK_ENT_UNUSED(7)
    QK_ENT_UNUSED(8)
    QK_ENT_UNUSED(9)
    QK_ENT_UNUSED(10)
    QK_ENT_UNUSED(11)
    // 12: a right by key ("#" and its number, a text variant); fails when absent.
    virtual HRESULT STDMETHODCALLTYPE get_Item(VARIANT key, IEntRight **right) = 0;
    QK_ENT_UNUSED(13)
    virtual HRESULT STDMETHODCALLTYPE Add(LONG number, IEntRight **right) = 0; // 14
};

struct IEntRight : IDispatch {
    QK_ENT_UNUSED(7)
    virtual HRESULT STDMETHODCALLTYPE put_Granted(VARIANT_BOOL granted) = 0; // 8
};

// The logged-on user.
struct IEntUserInfo : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_UserName(BSTR *name) = 0; // 7
    QK_ENT_UNUSED(8)
    virtual HRESULT STDMETHODCALLTYPE get_UserID(LONG *id) = 0; // 9
    QK_ENT_UNUSED(10)
    QK_ENT_UNUSED(11)
    QK_ENT_UNUSED(12)
    QK_ENT_UNUSED(13)
    QK_ENT_UNUSED(14)
    QK_ENT_UNUSED(15)
    // 16: the current password, then the new one.
    virtual HRESULT STDMETHODCALLTYPE ChangePassword(BSTR oldPassword, BSTR newPassword) = 0;
};

struct IEntSecurity : IDispatch {
    // 7: 1 in result when the principal (its id as decimal text; kind "User")
    // holds the right, else 0.
    virtual HRESULT STDMETHODCALLTYPE CheckRight(LONG right, BSTR principalId, BSTR principalKind,
                                                 LONG *result) = 0;
};

// The user side of a user object (asked of the object).
struct IEntUser : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE put_FullName(BSTR name) = 0; // 7
    QK_ENT_UNUSED(8)
    virtual HRESULT STDMETHODCALLTYPE put_PasswordExpires(LONG flag) = 0;    // 9
    virtual HRESULT STDMETHODCALLTYPE get_ID(LONG *id) = 0;                  // 10
    virtual HRESULT STDMETHODCALLTYPE put_MustChangePassword(LONG flag) = 0; // 11
    QK_ENT_UNUSED(12)
    QK_ENT_UNUSED(13)
    QK_ENT_UNUSED(14)
    virtual HRESULT STDMETHODCALLTYPE put_AllowPasswordChange(LONG flag) = 0; // 15
    QK_ENT_UNUSED(16)
    virtual HRESULT STDMETHODCALLTYPE put_NewPassword(BSTR password) = 0; // 17
    QK_ENT_UNUSED(18)
    virtual HRESULT STDMETHODCALLTYPE get_Groups(IEntIdCollection **groups) = 0; // 19
};

// The group side of a user-group object (asked of the object).
struct IEntUserGroup : IDispatch {
    QK_ENT_UNUSED(7)
    virtual HRESULT STDMETHODCALLTYPE get_Members(IEntIdCollection **members) = 0; // 8
    QK_ENT_UNUSED(9)
    virtual HRESULT STDMETHODCALLTYPE get_ID(LONG *id) = 0; // 10
};

// Ids: a group's members or a user's groups.
struct IEntIdCollection : IDispatch {
    // 7: the next id; S_OK while ids remain, S_FALSE at the end.
    virtual HRESULT STDMETHODCALLTYPE Next(LONG count, LONG *id) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0; // 8
    QK_ENT_UNUSED(9)
    QK_ENT_UNUSED(10)
    virtual HRESULT STDMETHODCALLTYPE get_Count(LONG *count) = 0; // 11
    QK_ENT_UNUSED(12)
    QK_ENT_UNUSED(13)
    // 14: adds an id (a user's groups; written when the user is committed).
    virtual HRESULT STDMETHODCALLTYPE Add(LONG id) = 0;
};

// The server-group side of a server-group object (asked of the object).
struct IEntServerGroup : IDispatch {
    QK_ENT_UNUSED(7)
    QK_ENT_UNUSED(8)
    QK_ENT_UNUSED(9)
    virtual HRESULT STDMETHODCALLTYPE get_ID(LONG *id) = 0; // 10
};

// The file repository; paths are "qfs://" repository name "/" path.
struct IEntFileRepository : IDispatch {
    QK_ENT_UNUSED(7)
    QK_ENT_UNUSED(8)
    virtual HRESULT STDMETHODCALLTYPE Remove(BSTR path) = 0; // 9
    QK_ENT_UNUSED(10)
    virtual HRESULT STDMETHODCALLTYPE get_File(BSTR path, IEntRepositoryFile **file) = 0; // 11
    QK_ENT_UNUSED(12)
    QK_ENT_UNUSED(13)
    QK_ENT_UNUSED(14)
    QK_ENT_UNUSED(15)
    QK_ENT_UNUSED(16)
    // 17: puts a local file (path as a text variant) into a folder under a new
    // name of prefix, a unique part and extension; it stays uncommitted until
    // Commit with the key.
    virtual HRESULT STDMETHODCALLTYPE PutUnique(BSTR repository, VARIANT localPath, BSTR folder, BSTR prefix,
                                                BSTR extension, BSTR *path, BSTR *commitKey) = 0;
    // 18: replaces the target's content by the source's.
    virtual HRESULT STDMETHODCALLTYPE Replace(BSTR repository, BSTR source, BSTR target, LONG flags) = 0;
    QK_ENT_UNUSED(19)
    virtual HRESULT STDMETHODCALLTYPE Commit(BSTR commitKey) = 0; // 20
};

struct IEntRepositoryFile : IDispatch {
    QK_ENT_UNUSED(7)
    QK_ENT_UNUSED(8)
    QK_ENT_UNUSED(9)
    virtual HRESULT STDMETHODCALLTYPE get_Location(BSTR *location) = 0; // 10
    // 11: the file's version text ("UNDEFINED" when it has none).
    virtual HRESULT STDMETHODCALLTYPE get_Version(BSTR *version) = 0;
    QK_ENT_UNUSED(12)
    // 13: copies the content to a local path (a text variant).
    virtual HRESULT STDMETHODCALLTYPE CopyTo(VARIANT localPath) = 0;
};

} // namespace ent
