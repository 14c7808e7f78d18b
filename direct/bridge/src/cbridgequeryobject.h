// CBridgeQueryObject: the bridge object that the KB entries create. Besides
// the session it reads the ERP's dictionary and authorisations: language,
// roles, companies, packages, tables, fields and permissions.
#pragma once

#include "cbridgeobject.h"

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

    const std::vector<std::string> &getRoles() const { return m_roles; }

  private:
    std::vector<std::string> m_roles;
};
