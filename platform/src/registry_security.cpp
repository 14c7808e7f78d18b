// The DACLs of registry keys, in self-relative descriptors.
#include "qkwin/security.h"

#include "registry_keys.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Size of the fixed descriptor header. A DACL written by descriptor starts right after it, at this
// offset.
constexpr DWORD kHeaderSize = sizeof(SECURITY_DESCRIPTOR_RELATIVE);
// Largest ACL accepted: the top of the 16-bit size field, rounded down to a multiple of 4.
constexpr WORD kMaxAclSize = 0xFFFC;

// The store's states of a key's DACL.
enum : int { kDefault = 0, kAbsent = 1, kNull = 2, kList = 3 };

// Little-endian writers for fixed-offset fields of descriptors, ACLs and ACEs; the vector must
// already be long enough to hold the field.
void put16(std::vector<BYTE> &out, size_t at, WORD v) {
    out[at] = static_cast<BYTE>(v);
    out[at + 1] = static_cast<BYTE>(v >> 8);
}

void put32(std::vector<BYTE> &out, size_t at, DWORD v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<BYTE>(v >> (8 * i));
}

// Little-endian readers matching put16 and put32; the caller must ensure the bytes are there.
WORD get16(const BYTE *p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
DWORD get32(const BYTE *p) {
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
           static_cast<DWORD>(p[3]) << 24;
}

// The binary SID of "S-1-AUTHORITY-SUB...", empty when the text is not one.
std::vector<BYTE> sidBytes(const std::string &text) {
    // A text of S-1- alone, or one ending in '-', leaves an empty part and gives an empty result.
    if (text.rfind("S-1-", 0) != 0)
        return {};
    std::vector<unsigned long long> parts;
    size_t at = 4;
    while (at <= text.size()) {
        size_t end = text.find('-', at);
        std::string part = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // A limit of 15 digits keeps strtoull from overflowing; each value's own range is checked
        // below.
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos || part.size() > 15)
            return {};
        parts.push_back(std::strtoull(part.c_str(), nullptr, 10));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    // The first part is the authority, which must fit in 6 bytes; the rest, at most 15 of them,
    // are 32-bit sub-authorities.
    if (parts.empty() || parts.size() > 16 || parts[0] >= (1ULL << 48))
        return {};
    // For example, S-1-5-32-544 becomes 16 bytes: revision 1, count 2, authority bytes 00 00 00 00
    // 00 05, then 32 and 544 as little-endian words.
    std::vector<BYTE> sid(8 + 4 * (parts.size() - 1));
    sid[0] = 1;
    sid[1] = static_cast<BYTE>(parts.size() - 1);
    for (int i = 0; i < 6; ++i) // the authority is big-endian
        sid[2 + i] = static_cast<BYTE>(parts[0] >> (8 * (5 - i)));
    for (size_t i = 1; i < parts.size(); ++i) {
        if (parts[i] > 0xFFFFFFFFULL)
            return {};
        put32(sid, 8 + 4 * (i - 1), static_cast<DWORD>(parts[i]));
    }
    return sid;
}

// The ACL's bytes of a list of ACEs.
std::vector<BYTE> aclBytes(const std::vector<qk::AceEntry> &aces, bool &ok) {
    // Starts with a zeroed ACL header; its revision, size and count are filled in once all ACEs
    // are appended.
    std::vector<BYTE> acl(sizeof(ACL));
    ok = true;
    for (const qk::AceEntry &ace : aces) {
        std::vector<BYTE> sid = sidBytes(ace.sid);
        // One SID that does not parse fails the whole list, with ok false and no bytes.
        if (sid.empty()) {
            ok = false;
            return {};
        }
        size_t at = acl.size();
        // Each ACE is type, flags, a 16-bit ACE size, a 32-bit mask, then the SID. The SID of
        // S-1-5-18 is 12 bytes, so its ACE is 20 bytes.
        acl.resize(at + 8 + sid.size());
        acl[at] = ace.type;
        acl[at + 1] = ace.flags;
        put16(acl, at + 2, static_cast<WORD>(8 + sid.size()));
        put32(acl, at + 4, ace.mask);
        std::memcpy(acl.data() + at + 8, sid.data(), sid.size());
    }
    acl[0] = ACL_REVISION;
    // The size is cast to 16 bits; makeSecurityDescriptor rejects any list larger than
    // kMaxAclSize.
    put16(acl, 2, static_cast<WORD>(acl.size()));
    put16(acl, 4, static_cast<WORD>(aces.size()));
    return acl;
}

// kAbsent sets only SE_SELF_RELATIVE. kNull also sets SE_DACL_PRESENT but leaves the DACL offset
// at zero. kList points that offset at the ACL copied after the header. Owner, group and SACL
// offsets stay zero.
std::vector<BYTE> descriptor(int state, const std::vector<BYTE> &acl) {
    // Sized whole at once: the list follows the header.
    std::vector<BYTE> out(kHeaderSize + (state == kList ? acl.size() : 0));
    out[0] = SECURITY_DESCRIPTOR_REVISION;
    WORD control = SE_SELF_RELATIVE;
    if (state == kNull || state == kList)
        control |= SE_DACL_PRESENT;
    put16(out, 2, control);
    if (state == kList) {
        // Offset 16 is the DACL offset field of the self-relative header.
        put32(out, 16, kHeaderSize);
        std::copy(acl.begin(), acl.end(), out.begin() + kHeaderSize);
    }
    return out;
}

// Whether an ACL holds together: its size covers its ACEs exactly enough.
bool validAcl(const BYTE *acl) {
    // Revisions 2 and 4 are accepted. Example: a size of 28 with one ACE of size 20 passes, since
    // 8 + 20 reaches exactly 28; an ACE size of 24 would run past the end and fail.
    WORD size = get16(acl + 2), count = get16(acl + 4);
    if ((acl[0] != 2 && acl[0] != 4) || size < sizeof(ACL) || size > kMaxAclSize)
        return false;
    size_t at = sizeof(ACL);
    for (WORD i = 0; i < count; ++i) {
        if (at + 4 > size)
            return false;
        WORD aceSize = get16(acl + at + 2);
        if (aceSize < 8 || at + aceSize > size)
            return false;
        at += aceSize;
    }
    return true;
}

// Every bit of needed must be in the access the handle was opened with. Predefined hives resolve
// with KEY_ALL_ACCESS and always pass.
LONG keyFor(HKEY hKey, REGSAM needed, qk::detail::RegKeyRef &key) {
    LONG err = qk::detail::resolveKey(hKey, key);
    if (err != ERROR_SUCCESS)
        return err;
    return (key.access & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Used when the store holds no DACL for a key: full access for S-1-5-18 and S-1-5-32-544, and read
// access for S-1-5-32-545.
const std::vector<qk::AceEntry> &defaultAces() {
    static const std::vector<qk::AceEntry> aces{{ACCESS_ALLOWED_ACE_TYPE, 0, KEY_ALL_ACCESS, "S-1-5-18"},
                                                {ACCESS_ALLOWED_ACE_TYPE, 0, KEY_ALL_ACCESS, "S-1-5-32-544"},
                                                {ACCESS_ALLOWED_ACE_TYPE, 0, KEY_READ, "S-1-5-32-545"}};
    return aces;
}

} // namespace

namespace qk {

// Returns an empty vector when a SID does not parse or the list exceeds kMaxAclSize. Absent and
// Null build no list.
std::vector<BYTE> makeSecurityDescriptor(DaclKind kind, const std::vector<AceEntry> &aces) {
    bool ok = true;
    std::vector<BYTE> acl = kind == DaclKind::List ? aclBytes(aces, ok) : std::vector<BYTE>();
    if (!ok || acl.size() > kMaxAclSize)
        return {};
    return descriptor(kind == DaclKind::Absent ? kAbsent : kind == DaclKind::Null ? kNull : kList, acl);
}

} // namespace qk

extern "C" {

LONG RegGetKeySecurity(HKEY hKey, SECURITY_INFORMATION SecurityInformation,
                       PSECURITY_DESCRIPTOR pSecurityDescriptor, LPDWORD lpcbSecurityDescriptor) {
    try {
        if (!lpcbSecurityDescriptor)
            return ERROR_INVALID_PARAMETER;
        qk::detail::RegKeyRef key;
        LONG err = keyFor(hKey, READ_CONTROL, key);
        if (err != ERROR_SUCCESS)
            return err;
        // Without DACL_SECURITY_INFORMATION, the result is a bare header that reports no DACL.
        int state = kAbsent;
        std::vector<BYTE> acl;
        if (SecurityInformation & DACL_SECURITY_INFORMATION) {
            std::string stored;
            err = key.store->getDacl(key.id, state, stored);
            if (err != ERROR_SUCCESS)
                return err;
            // A key that was never given a DACL reports the default list as an explicit one.
            if (state == kDefault) {
                bool ok = true;
                acl = aclBytes(defaultAces(), ok);
                state = kList;
            } else {
                acl.assign(stored.begin(), stored.end());
            }
        }
        std::vector<BYTE> out = descriptor(state, acl);
        // The needed size is written back before the check, so a call with a null buffer learns
        // the size and can retry.
        DWORD room = *lpcbSecurityDescriptor;
        *lpcbSecurityDescriptor = static_cast<DWORD>(out.size());
        if (!pSecurityDescriptor || room < out.size())
            return ERROR_INSUFFICIENT_BUFFER;
        std::memcpy(pSecurityDescriptor, out.data(), out.size());
        return ERROR_SUCCESS;
    } catch (const std::bad_alloc &) {
        return ERROR_OUTOFMEMORY;
    }
}

LONG RegSetKeySecurity(HKEY hKey, SECURITY_INFORMATION SecurityInformation,
                       PSECURITY_DESCRIPTOR pSecurityDescriptor) {
    try {
        if (!pSecurityDescriptor)
            return ERROR_INVALID_PARAMETER;
        const auto *sd = static_cast<const BYTE *>(pSecurityDescriptor);
        WORD control = get16(sd + 2);
        // The header is checked before the key is resolved, so a malformed descriptor fails even
        // with a bad handle. Only self-relative descriptors are read.
        if (sd[0] != SECURITY_DESCRIPTOR_REVISION || !(control & SE_SELF_RELATIVE))
            return ERROR_INVALID_SECURITY_DESCR;
        // Only the DACL is stored; a call without DACL_SECURITY_INFORMATION changes nothing and
        // succeeds.
        if (!(SecurityInformation & DACL_SECURITY_INFORMATION))
            return ERROR_SUCCESS;
        qk::detail::RegKeyRef key;
        LONG err = keyFor(hKey, WRITE_DAC, key);
        if (err != ERROR_SUCCESS)
            return err;
        DWORD offset = get32(sd + 16);
        // Maps the descriptor back to the store's states. No present flag stores kAbsent, and
        // present with offset 0 stores kNull. Otherwise the ACL at the offset is stored as kList,
        // with its own size field giving the length.
        if (!(control & SE_DACL_PRESENT))
            return key.store->setDacl(key.id, kAbsent, {});
        if (offset == 0)
            return key.store->setDacl(key.id, kNull, {});
        if (offset < kHeaderSize || !validAcl(sd + offset))
            return ERROR_INVALID_SECURITY_DESCR;
        const BYTE *acl = sd + offset;
        return key.store->setDacl(key.id, kList,
                                  std::string(reinterpret_cast<const char *>(acl), get16(acl + 2)));
    } catch (const std::bad_alloc &) {
        return ERROR_OUTOFMEMORY;
    }
}

// *pDacl points into the caller's buffer rather than a copy, and is null for a null or absent
// DACL.
BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, LPBOOL lpbDaclPresent, PACL *pDacl,
                               LPBOOL lpbDaclDefaulted) {
    if (!pSecurityDescriptor || !lpbDaclPresent || !pDacl || !lpbDaclDefaulted) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto *sd = static_cast<BYTE *>(pSecurityDescriptor);
    WORD control = get16(sd + 2);
    if (sd[0] != SECURITY_DESCRIPTOR_REVISION || !(control & SE_SELF_RELATIVE)) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    *lpbDaclPresent = (control & SE_DACL_PRESENT) ? TRUE : FALSE;
    *lpbDaclDefaulted = (control & SE_DACL_DEFAULTED) ? TRUE : FALSE;
    DWORD offset = get32(sd + 16);
    *pDacl = *lpbDaclPresent && offset ? reinterpret_cast<PACL>(sd + offset) : nullptr;
    return TRUE;
}

} // extern "C"
