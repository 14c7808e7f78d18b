// CBridgeQueryObject: the bridge object that the KB entries create. Besides
// the session it reads the ERP's dictionary and authorisations: language,
// roles, companies, packages, tables, fields and permissions.
#pragma once

#include "cbridgeobject.h"
#include "cfielddef.h"

#include <string>
#include <vector>

class CBridgeQueryObject : public CBridgeObject {
  public:
    uint32_t loadLanguageDescription() override;
    uint32_t loadUserRoles() override;

    uint32_t readDirectRoles();
    uint32_t expandRoles();
    // Replaces pending with the roles directly below it that are not yet known.
    uint32_t readSubRoles(const std::vector<std::string> &known, std::vector<std::string> &pending);

    // The company's name when the user may use it: 200, 2051 (another package
    // combination), 2052 (not the user's), 2053 (no such company), 512, 520.
    uint32_t checkCompany(int32_t company, std::string &name);
    uint32_t readCompanyDescription(int32_t company, std::string &name);
    uint32_t checkUserCompanyAccess(int32_t company);
    uint32_t readCombinationPackages(std::vector<std::string> &packages);

    // The tables the session can report on, package by package, with their
    // descriptions when asked for (parallel to the names; empty when unknown).
    uint32_t fetchTableList(std::vector<std::string> &names, std::vector<std::string> &descriptions,
                            int32_t company, const char *const *patterns, uint32_t patternCount,
                            bool withDescriptions);
    uint32_t fetchPackageTables(const std::string &package, std::vector<std::string> &names,
                                std::vector<std::string> &descriptions, const std::string &tableFilter,
                                const std::string &descriptionFilter, bool withDescriptions, bool append);
    uint32_t fetchTableDescriptions(const std::string &package, const std::string &descriptionFilter,
                                    std::vector<std::string> &keys, std::vector<std::string> &texts);
    // The description in the user's language; empty when there is none.
    uint32_t getTableDescription(const std::string &table, std::string &description);

    // The sessions that use the table (package, module and session codes in
    // parallel); a table no session uses gets one placeholder session.
    uint32_t fetchTableSessions(const std::string &table, std::vector<std::string> &packages,
                                std::vector<std::string> &modules, std::vector<std::string> &sessions);

    // The table's columns for the driver, _compnr last; released with
    // freeTableInfo. Array fields give one entry per element when expanded.
    uint32_t fetchTableInfo(const std::string &table, KbTableInfo *&info, bool expand, bool labels);
    uint32_t countTableColumns(const std::string &table, bool expand, bool labels, CFieldDefList &fields,
                               uint32_t &count);
    uint32_t fetchFieldDefsWithLabels(const std::string &table, CFieldDefList &fields, bool labels);
    uint32_t fetchFieldDefs(const std::string &table, CFieldDefList &fields);
    // The package version with the lowest sequence number that defines the
    // table; sequence -1 and empty texts when none does.
    uint32_t findTableVersion(const std::string &table, std::string &version, std::string &release,
                              std::string &customisation, int32_t &sequence);
    uint32_t getLabelText(const std::string &label, std::string &text);
    // Appends the constants of the listed domains (quoted, comma-separated)
    // of the package; on failure every domain gathered is deleted.
    uint32_t fetchEnumConstants(const std::string &package, const std::string &domainList,
                                std::vector<std::string> &codes, CEnumDomainList &domains);
    // The constants of the table's enumerated fields, from its package or the common one.
    uint32_t fetchTableEnums(const std::string &table, const CFieldDefList &fields,
                             std::vector<std::string> &codes, CEnumDomainList &domains);

    // May the user read the table (verdict 1)? By the user's keys for
    // generation 4, by the roles' authorisations for generation 5.
    uint32_t checkTablePermissionBySession(const std::string &table, int32_t company, uint8_t &verdict);
    uint32_t checkPermissionByUserKeys(const std::string &table, uint8_t &verdict);
    uint32_t checkPermissionByRoles(const std::string &table, int32_t company, uint8_t &verdict);

    const std::vector<std::string> &getRoles() const { return m_roles; }
    std::vector<std::string> &roles() { return m_roles; }

  private:
    struct SessionList;
    struct RoleStates;
    // Verdict 1 for a superuser, otherwise the table's sessions.
    uint32_t startPermissionCheck(const std::string &table, uint8_t &verdict, SessionList &list);
    uint32_t checkSessionAuthorisations(int32_t company, const std::string &roleList,
                                        const SessionList &sessions, RoleStates &states, uint8_t &verdict);
    uint32_t checkModuleAuthorisations(int32_t company, const std::string &roleList,
                                       const SessionList &sessions, RoleStates &states, uint8_t &verdict);
    uint32_t checkPackageAuthorisations(int32_t company, const std::string &roleList,
                                        const SessionList &sessions, RoleStates &states, uint8_t &verdict);
    uint32_t checkRoleAuthorisations(int32_t company, const std::string &roleList, RoleStates &states,
                                     uint8_t &verdict);
    uint32_t walkAuthorisations(int level, int32_t company, const std::string &roleList,
                                const SessionList &sessions, RoleStates &states, uint8_t &verdict);
    // One row of a level's table: its role, key (package, module, session as
    // the level has them) and grant.
    uint32_t readLevelRow(uint32_t id, int level, const std::string &table, std::string &role,
                          std::string (&key)[3], int32_t &grant);
    // Reports a walk that cannot follow the rows; 202.
    uint32_t consistencyFailure(int line);
    bool findRole(const std::string &role, size_t &index) const;

    std::vector<std::string> m_roles;
};

// Compares two (package, module, session) triples level by level by
// collation; null counts as empty.
int compareSessionKeys(const char *a1, const char *a2, const char *a3, const char *b1, const char *b2,
                       const char *b3);
// The first index at which a[i] and b[i] collate equal to s1 and s2.
bool findPairIndex(size_t &index, const std::string &s1, const std::string &s2,
                   const std::vector<std::string> &a, const std::vector<std::string> &b);

namespace kbsessions {
// Session code of the placeholder session.
inline const char kPlaceholder[] = "123zz123";
} // namespace kbsessions
