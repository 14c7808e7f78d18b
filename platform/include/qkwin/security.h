// Security descriptors of registry keys. Each key keeps its DACL: absent,
// null, or a list of ACEs; a key never given one reports the default list
// (LocalSystem and Administrators with KEY_ALL_ACCESS, Users with KEY_READ).
// The DACL is only kept and handed out: it grants and denies nothing.
// Descriptors are in the self-relative form (header, then the ACL, then
// each ACE with its SID), little-endian.
#pragma once

#include "qkwin/error.h"
#include "qkwin/registry.h"
#include "qkwin/types.h"

#include <string>
#include <vector>

#define ERROR_INVALID_ACL 1336L
#define ERROR_INVALID_SECURITY_DESCR 1338L

typedef DWORD SECURITY_INFORMATION;
#define OWNER_SECURITY_INFORMATION 0x00000001L
#define GROUP_SECURITY_INFORMATION 0x00000002L
#define DACL_SECURITY_INFORMATION 0x00000004L
#define SACL_SECURITY_INFORMATION 0x00000008L

typedef WORD SECURITY_DESCRIPTOR_CONTROL;
#define SE_DACL_PRESENT 0x0004
#define SE_DACL_DEFAULTED 0x0008
#define SE_SELF_RELATIVE 0x8000

#define ACL_REVISION 2
#define SECURITY_DESCRIPTOR_REVISION 1
#define ACCESS_ALLOWED_ACE_TYPE 0x0
#define ACCESS_DENIED_ACE_TYPE 0x1

typedef void *PSECURITY_DESCRIPTOR;

typedef struct _SECURITY_DESCRIPTOR_RELATIVE {
    BYTE Revision;
    BYTE Sbz1;
    SECURITY_DESCRIPTOR_CONTROL Control;
    DWORD Owner;
    DWORD Group;
    DWORD Sacl;
    DWORD Dacl;
} SECURITY_DESCRIPTOR_RELATIVE;

typedef struct _ACL {
    BYTE AclRevision;
    BYTE Sbz1;
    WORD AclSize;
    WORD AceCount;
    WORD Sbz2;
} ACL, *PACL;

typedef struct _ACE_HEADER {
    BYTE AceType;
    BYTE AceFlags;
    WORD AceSize;
} ACE_HEADER;

static_assert(sizeof(SECURITY_DESCRIPTOR_RELATIVE) == 20, "the self-relative header keeps its size");
static_assert(sizeof(ACL) == 8, "ACL keeps its size");

extern "C" {
// ERROR_INSUFFICIENT_BUFFER with the size needed in *lpcbSecurityDescriptor
// when the buffer is short. Only the DACL is kept: other parts read as absent.
// The key needs READ_CONTROL.
LONG RegGetKeySecurity(HKEY hKey, SECURITY_INFORMATION SecurityInformation,
                       PSECURITY_DESCRIPTOR pSecurityDescriptor, LPDWORD lpcbSecurityDescriptor);
// With DACL_SECURITY_INFORMATION, keeps the descriptor's DACL (the key needs
// WRITE_DAC); other parts are accepted and ignored. A descriptor that is not
// self-relative or whose ACL does not hold together:
// ERROR_INVALID_SECURITY_DESCR.
LONG RegSetKeySecurity(HKEY hKey, SECURITY_INFORMATION SecurityInformation,
                       PSECURITY_DESCRIPTOR pSecurityDescriptor);
// The DACL of a self-relative descriptor: present or not, and a pointer into
// the descriptor (NULL for a null DACL).
BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, LPBOOL lpbDaclPresent, PACL *pDacl,
                               LPBOOL lpbDaclDefaulted);
}

namespace qk {

enum class DaclKind { Absent, Null, List };

struct AceEntry {
    BYTE type = ACCESS_ALLOWED_ACE_TYPE;
    BYTE flags = 0;
    DWORD mask = 0;
    std::string sid; // "S-1-5-32-544"
};

// A self-relative descriptor holding only a DACL; empty when a SID is not of
// the form S-1-AUTHORITY-SUB... (at most 15 sub-authorities).
std::vector<BYTE> makeSecurityDescriptor(DaclKind kind, const std::vector<AceEntry> &aces = {});

} // namespace qk
