// The web server's admin base: a tree of keys named by paths ("/LM/W3SVC/1/ROOT",
// names compared without case) whose records carry an id, attributes, a user
// type, a data type and data. Paths and texts are UTF-16; a multi-string is
// texts each ending in a zero unit, then one more zero unit. The admin base
// object is an in-process class (qk::com, CoCreateInstance).
#pragma once

#include "qkwin/com.h"

typedef DWORD METADATA_HANDLE;

#define METADATA_MASTER_ROOT_HANDLE 0
#define METADATA_PERMISSION_READ 0x00000001
#define METADATA_PERMISSION_WRITE 0x00000002

// Attributes of a record. METADATA_INHERIT on a record: its children inherit
// it; on a GetData request: inherited records are returned too (marked
// METADATA_ISINHERITED). METADATA_PARTIAL_PATH on a request: a missing path
// answers with what it would inherit.
#define METADATA_NO_ATTRIBUTES 0x00000000
#define METADATA_INHERIT 0x00000001
#define METADATA_PARTIAL_PATH 0x00000002
#define METADATA_ISINHERITED 0x00000020

#define ALL_METADATA 0
#define DWORD_METADATA 1
#define STRING_METADATA 2
#define BINARY_METADATA 3
#define EXPANDSZ_METADATA 4
#define MULTISZ_METADATA 5

#define IIS_MD_UT_SERVER 1
#define IIS_MD_UT_FILE 2

// Properties that the installer actions use.
#define MD_KEY_TYPE 1002
#define MD_VR_PATH 3001
#define MD_AUTHORIZATION 6000
#define MD_DIRECTORY_BROWSING 6005
#define MD_SCRIPT_MAPS 6014
#define MD_ACCESS_PERM 6016
#define MD_ANONYMOUS_USE_SUBAUTH 6022
#define MD_WEB_SVC_EXT_RESTRICTION_LIST 2168

// Results besides S_OK: HRESULT_FROM_WIN32 of ERROR_PATH_NOT_FOUND (3),
// ERROR_INVALID_HANDLE (6), ERROR_ACCESS_DENIED (5, a write through a read
// handle), ERROR_ALREADY_EXISTS (183, AddKey of an existing key),
// ERROR_INSUFFICIENT_BUFFER (122, with the size needed in *pdwMDRequiredDataLen),
// ERROR_PATH_BUSY (148, the path or one of its ancestors or descendants is
// open for writing, or the store's busy count for the path is not used up),
// and MD_ERROR_DATA_NOT_FOUND.
#define MD_ERROR_DATA_NOT_FOUND QK_HRESULT(0x800CC801u)
#ifndef ERROR_PATH_BUSY
#define ERROR_PATH_BUSY 148L
#endif

// One record. Holds a pointer: native layout.
typedef struct _METADATA_RECORD {
    DWORD dwMDIdentifier;
    DWORD dwMDAttributes;
    DWORD dwMDUserType;
    DWORD dwMDDataType;
    DWORD dwMDDataLen; // bytes, zero units included
    unsigned char *pbMDData;
    DWORD dwMDDataTag;
} METADATA_RECORD, *PMETADATA_RECORD;

inline constexpr CLSID CLSID_MSAdminBase = qk::com::guid("A9E69610-B80D-11D0-B9B9-00A0C922E750");
inline constexpr IID IID_IMSAdminBase = qk::com::guid("70B51430-B6CA-11D0-B9B9-00A0C922E750");

// The seven operations that the installer actions call.
struct IMSAdminBaseW : IUnknown {
    // A path below hMDHandle, opened for reading and/or writing. A busy path
    // answers ERROR_PATH_BUSY at once, whatever dwMDTimeOut: the caller waits
    // and tries again.
    virtual HRESULT STDMETHODCALLTYPE OpenKey(METADATA_HANDLE hMDHandle, LPCWSTR pszMDPath,
                                              DWORD dwMDAccessRequested, DWORD dwMDTimeOut,
                                              METADATA_HANDLE *phMDNewHandle) = 0;
    virtual HRESULT STDMETHODCALLTYPE CloseKey(METADATA_HANDLE hMDHandle) = 0;
    // Writes the store to disk; ERROR_PATH_BUSY while a key is open for writing.
    virtual HRESULT STDMETHODCALLTYPE SaveData() = 0;
    // Adds the key (and any missing ones on its way) below a write handle.
    virtual HRESULT STDMETHODCALLTYPE AddKey(METADATA_HANDLE hMDHandle, LPCWSTR pszMDPath) = 0;
    // Deletes the key with everything below it.
    virtual HRESULT STDMETHODCALLTYPE DeleteKey(METADATA_HANDLE hMDHandle, LPCWSTR pszMDPath) = 0;
    // Sets a record at the path (replacing the one of the same id).
    virtual HRESULT STDMETHODCALLTYPE SetData(METADATA_HANDLE hMDHandle, LPCWSTR pszMDPath,
                                              PMETADATA_RECORD pmdrMDData) = 0;
    // Reads the record of dwMDIdentifier into pbMDData (dwMDDataLen bytes);
    // the record's attributes, user type and data type come back in the
    // request. A data type or user type other than ALL_METADATA (0) must match.
    virtual HRESULT STDMETHODCALLTYPE GetData(METADATA_HANDLE hMDHandle, LPCWSTR pszMDPath,
                                              PMETADATA_RECORD pmdrMDData, DWORD *pdwMDRequiredDataLen) = 0;

  protected:
    ~IMSAdminBaseW() = default;
};
