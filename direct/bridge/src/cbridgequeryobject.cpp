/*
 * Answers the bridge's catalogue questions through lookups on the host: the user's language
 * description, the user's roles, company checks, the tables of the package combination with their
 * descriptions, one table's description and the sessions a table is used in. Each method builds a
 * where text from the profile (user name, language, package combination) and hands it to
 * runLookup, whose row callback reads columns with readString, readLong or readEnum and collects
 * them. loadUserRoles fills the role list the role-based permission walk relies on.
 * readKelmVersion fills the generation that checkCompany tests. compareSessionKeys and
 * findPairIndex are the key comparisons that walk uses.
 */
#include "cbridgequeryobject.h"

#include "kblookuptext.h"

namespace {

// Compares the whole package name with "tt" by case-insensitive collation, so a longer name never
// counts.
bool isToolsPackage(const std::string &package) {
    return _mbsicoll(reinterpret_cast<const unsigned char *>(package.c_str()),
                     reinterpret_cast<const unsigned char *>("tt")) == 0;
}

} // namespace

// Counts characters, not bytes: qk::mbLen gives the length of each character, and a result of zero
// or less still advances one byte so the loop always moves on. Splitting "abcde123" after 2 gives
// "ab" and "cde123"; a text shorter than count goes wholly into head.
void kbSplitCharacters(const std::string &text, size_t count, std::string &head, std::string &rest) {
    size_t at = 0;
    for (size_t n = 0; n < count && at < text.size(); n++) {
        int size = qk::mbLen(text.c_str() + at, text.size() - at);
        at += size > 0 ? static_cast<size_t>(size) : 1;
    }
    head = text.substr(0, at);
    rest = text.substr(at);
}

// Package is the first two characters, module the next three, number the rest: "ttaad200" splits
// into "tt", "aad" and "200".
void kbSplitTableName(const std::string &table, std::string &package, std::string &module,
                      std::string &number) {
    std::string rest;
    kbSplitCharacters(table, 2, package, rest);
    kbSplitCharacters(rest, 3, module, number);
}

// Every row of the language is read; the first whose clan begins with the user's language byte
// supplies the text. With no such row DS_LANGUAGE is recorded, and m_languageDescription keeps its
// old value on any failure.
uint32_t CBridgeQueryObject::loadLanguageDescription() {
    std::string lang(1, m_profile.userLang);
    std::string where = "ttaad110.clan IN (" + kbQuoted(lang) + ")";
    bool found = false;
    std::string description;
    uint32_t status =
        runLookup("ttaad110.clan,ttaad110.dsca", "ttaad110", where.c_str(), "ttaad110._index1",
                  [&](uint32_t id, bool &) {
                      std::string clan, dsca;
                      uint32_t s = readString(id, "ttaad110.clan", clan);
                      if (s == DS_OK)
                          s = readString(id, "ttaad110.dsca", dsca);
                      if (s == DS_OK && !found && !clan.empty() && clan[0] == m_profile.userLang) {
                          description = dsca;
                          found = true;
                      }
                      return s;
                  });
    if (status != DS_OK)
        return status;
    if (!found)
        return setError(DS_LANGUAGE);
    m_languageDescription = description;
    return DS_OK;
}

uint32_t CBridgeQueryObject::loadUserRoles() {
    // Cleared first, so a failure leaves only the roles read so far.
    m_roles.clear();
    // A superuser gets no roles; checkPermissionByRoles grants one without needing any.
    if (m_profile.userType == 'S')
        return DS_OK;
    uint32_t status = readDirectRoles();
    if (status != DS_OK)
        return status;
    return expandRoles();
}

uint32_t CBridgeQueryObject::readDirectRoles() {
    std::string where = "ttaad200._index1={" + kbQuoted(m_profile.userName) + "}";
    // Only the user's first row is used. Its crol column is read as six elements and the empty
    // ones are dropped; a user with no row gets no roles and success.
    return runLookup("ttaad200.crol", "ttaad200", where.c_str(), "", [&](uint32_t id, bool &stop) {
        stop = true; // only the first row
        for (uint32_t element = 0; element < 6; element++) {
            std::string role;
            uint32_t s = readString(id, "ttaad200.crol", role, KN_TRIM_BOTH, element);
            if (s != DS_OK)
                return s;
            if (!role.empty())
                m_roles.push_back(role);
        }
        return static_cast<uint32_t>(DS_OK);
    });
}

uint32_t CBridgeQueryObject::expandRoles() {
    // Breadth first: each round asks for the sub-roles of the last round's roles, leaving out
    // every role already known, and appends them. Roles R1 → R2 → {R1, R3}: round one adds R2,
    // round two adds only R3 as R1 is known, round three finds nothing and ends, so cycles end
    // too.
    std::vector<std::string> pending = m_roles;
    while (!pending.empty()) {
        // A failure keeps the roles gathered so far and still answers DS_OK.
        if (readSubRoles(m_roles, pending) != DS_OK)
            break; // the roles gathered so far stand; the error record keeps the failure
        m_roles.insert(m_roles.end(), pending.begin(), pending.end());
    }
    return DS_OK;
}

uint32_t CBridgeQueryObject::readSubRoles(const std::vector<std::string> &known,
                                          std::vector<std::string> &pending) {
    if (pending.empty())
        return setError(DS_NOT_POSSIBLE);
    std::string where = "ttams201.crol IN (" + kbQuotedList(pending) + ") AND ttams201.srol NOT IN (" +
                        kbQuotedList(known) + ")";
    // Cleared before the lookup, so a failure leaves pending empty and expandRoles stops.
    pending.clear();
    std::vector<std::string> found;
    uint32_t status =
        runLookup("ttams201.srol", "ttams201", where.c_str(), "ttams201.srol ASC", [&](uint32_t id, bool &) {
            std::string role;
            uint32_t s = readString(id, "ttams201.srol", role);
            // The rows come sorted by srol, so a duplicate sub-role is always next to its twin and
            // only the last one kept is compared.
            if (s == DS_OK && !role.empty() && (found.empty() || !kbSameText(found.back(), role)))
                found.push_back(role);
            return s;
        });
    if (status != DS_OK)
        return status;
    pending = found;
    return DS_OK;
}

uint32_t CBridgeQueryObject::checkCompany(int32_t company, std::string &name) {
    // Only generations 4 and 5 are handled; the generation comes from the profile.
    uint32_t generation = m_profile.kelmVersion;
    if (generation != 4 && generation != 5)
        return setError(DS_VERSION);
    std::string found;
    uint32_t status = readCompanyDescription(company, found);
    // Generation 4 with user type 'N' also needs the user to be listed for the company. The name
    // is written only when every check passed.
    if (status == DS_OK && generation == 4 && m_profile.userType == 'N')
        status = checkUserCompanyAccess(company);
    if (status == DS_OK)
        name = found; // no name for a company the user may not use
    return status;
}

uint32_t CBridgeQueryObject::readCompanyDescription(int32_t company, std::string &name) {
    // Negative numbers are recorded as DS_COMPANY before any lookup.
    if (company < 0)
        return setError(DS_COMPANY);
    bool matched = false;
    uint32_t verdict = DS_OK;
    // The lookup has no where text: every company row is read until the callback finds the number
    // and sets stop.
    uint32_t status = runLookup("ttaad100.comp,ttaad100.pacc,ttaad100.cpnm", "ttaad100", "",
                                "ttaad100._index1", [&](uint32_t id, bool &stop) {
                                    int32_t comp = 0;
                                    uint32_t s = readLong(id, "ttaad100.comp", comp);
                                    if (s != DS_OK || comp != company)
                                        return s;
                                    matched = stop = true;
                                    std::string pacc;
                                    s = readString(id, "ttaad100.pacc", pacc);
                                    if (s != DS_OK)
                                        return s;
                                    // A company of another package combination ends the lookup
                                    // without error; its DS_COMPANY_PACKAGE is recorded only after
                                    // the lookup, and no name is read.
                                    if (!kbSameText(pacc, m_profile.packComb)) {
                                        verdict = DS_COMPANY_PACKAGE;
                                        return static_cast<uint32_t>(DS_OK);
                                    }
                                    return readString(id, "ttaad100.cpnm", name);
                                });
    if (status != DS_OK)
        return status;
    // No matching row is recorded as DS_COMPANY_UNKNOWN.
    if (!matched)
        return setError(DS_COMPANY_UNKNOWN);
    return verdict == DS_OK ? DS_OK : setError(verdict);
}

uint32_t CBridgeQueryObject::checkUserCompanyAccess(int32_t company) {
    if (company < 0)
        return setError(DS_COMPANY);
    std::string where =
        "ttaad220._index1={" + std::to_string(company) + "," + kbQuoted(m_profile.userName) + "}";
    bool listed = false;
    // Any row under the company and user key is enough; the columns are not read.
    uint32_t status = runLookup("ttaad220.comp", "ttaad220", where.c_str(), "", [&](uint32_t, bool &stop) {
        listed = stop = true;
        return static_cast<uint32_t>(DS_OK);
    });
    if (status != DS_OK)
        return status;
    return listed ? DS_OK : setError(DS_COMPANY_USER);
}

uint32_t CBridgeQueryObject::readCombinationPackages(std::vector<std::string> &packages) {
    packages.clear();
    std::string where = "ttaad121._index1={" + kbQuoted(m_profile.packComb) + "}";
    return runLookup("ttaad121.pacc,ttaad121.cpac", "ttaad121", where.c_str(), "ttaad121._index1",
                     [&](uint32_t id, bool &) {
                         std::string package;
                         // The package is read untrimmed.
                         uint32_t s = readString(id, "ttaad121.cpac", package, KN_TRIM_NONE);
                         if (s == DS_OK)
                             packages.push_back(package);
                         return s;
                     });
}

uint32_t CBridgeQueryObject::fetchTableDescriptions(const std::string &package,
                                                    const std::string &descriptionFilter,
                                                    std::vector<std::string> &keys,
                                                    std::vector<std::string> &texts) {
    keys.clear();
    texts.clear();
    // Keys are the package followed by rkey, so they compare directly with the names
    // fetchPackageTables builds from package, module and number. Rows come sorted by rkey and then
    // sequ, so a key may appear once per version.
    std::string where = kbVersionsWhere(m_profile.packComb, package) + " AND ttadv130._index1={" +
                        kbQuoted(package) +
                        ",ttadv112.vers,ttadv112.rele,ttadv112.cust,3} AND ttadv130.clan=" +
                        kbQuoted(std::string(1, m_profile.userLang));
    if (!descriptionFilter.empty())
        where += " AND (" + descriptionFilter + ")";
    return runLookup("ttadv112.sequ,ttadv130.rkey,ttadv130.desc", "ttadv112,ttadv130", where.c_str(),
                     "ttadv130.rkey asc,ttadv112.sequ asc", [&](uint32_t id, bool &) {
                         std::string key, text;
                         uint32_t s = readString(id, "ttadv130.rkey", key);
                         if (s == DS_OK)
                             s = readString(id, "ttadv130.desc", text);
                         if (s == DS_OK) {
                             keys.push_back(package + key);
                             texts.push_back(text);
                         }
                         return s;
                     });
}

uint32_t CBridgeQueryObject::fetchPackageTables(const std::string &package, std::vector<std::string> &names,
                                                std::vector<std::string> &descriptions,
                                                const std::string &tableFilter,
                                                const std::string &descriptionFilter, bool withDescriptions,
                                                bool append) {
    // With append the lists grow, which fetchTableList uses to gather several packages into one
    // pair of lists.
    if (!append) {
        names.clear();
        descriptions.clear();
    }
    std::string where = kbVersionsWhere(m_profile.packComb, package) + " AND ttadv420._index2={" +
                        kbQuoted(package) + ",ttadv112.vers,ttadv112.rele,ttadv112.cust} AND ttadv420.expi=2";
    if (!tableFilter.empty())
        where += " AND (" + tableFilter + ")";
    bool first = true;
    std::vector<std::string> keys, texts;
    size_t cursor = 0;
    std::string previous;
    bool havePrevious = false;
    return runLookup("ttadv112.sequ,ttadv420.cmod,ttadv420.flno", "ttadv112,ttadv420", where.c_str(),
                     "ttadv420.cmod asc,ttadv420.flno asc,ttadv112.sequ asc", [&](uint32_t id, bool &) {
                         // The descriptions are read at the first table row, so a package without
                         // tables runs no description lookup.
                         if (first && withDescriptions) {
                             uint32_t s = fetchTableDescriptions(package, descriptionFilter, keys, texts);
                             if (s != DS_OK)
                                 return s;
                         }
                         first = false;
                         std::string module, number;
                         uint32_t s = readString(id, "ttadv420.cmod", module, KN_TRIM_NONE);
                         if (s == DS_OK)
                             s = readString(id, "ttadv420.flno", number, KN_TRIM_NONE);
                         if (s != DS_OK)
                             return s;
                         std::string name = package + module + number;
                         // Rows come ordered by module, number and sequ, so the same table from
                         // several versions comes in a run; only its first row is kept.
                         if (havePrevious && kbCollate(name, previous) == 0)
                             return static_cast<uint32_t>(DS_OK);
                         names.push_back(name);
                         previous = name;
                         havePrevious = true;
                         if (withDescriptions) {
                             std::string text;
                             // A merge of two sorted lists: cursor passes keys below the name,
                             // takes the text of an equal key, and stops at a greater one. Keys
                             // A1, A3 with names A1, A2, A3 give A1 its text, A2 an empty one, and
                             // A3 its text, so descriptions stays index for index with names.
                             while (cursor < keys.size()) {
                                 int order = kbCollate(name, keys[cursor]);
                                 if (order > 0) {
                                     cursor++;
                                     continue;
                                 }
                                 if (order == 0)
                                     text = texts[cursor++];
                                 break;
                             }
                             descriptions.push_back(text);
                         }
                         return static_cast<uint32_t>(DS_OK);
                     });
}

uint32_t CBridgeQueryObject::fetchTableList(std::vector<std::string> &names,
                                            std::vector<std::string> &descriptions, int32_t company,
                                            const char *const *patterns, uint32_t patternCount,
                                            bool withDescriptions) {
    names.clear();
    descriptions.clear();
    std::vector<std::string> packages;
    bool restricted = false;
    // Company 0 lists only the "tt" package.
    if (company == 0) {
        packages.push_back("tt");
    } else {
        uint32_t status = readCombinationPackages(packages);
        if (status != DS_OK)
            return status;
        bool hasTools = false;
        for (const std::string &package : packages)
            hasTools |= isToolsPackage(package);
        // A combination without the tools package gets it appended, but restricted to module "txt"
        // tables below.
        if (!hasTools) {
            packages.push_back("tt");
            restricted = true;
        }
    }
    std::string tableFilter, descriptionFilter;
    for (uint32_t i = 0; patterns && i < patternCount; i++) {
        // Each pattern becomes one LIKE condition, OR-ed with the others; a null pattern counts as
        // empty, and kbQuote doubles any double quote. The description filter matches the pattern
        // followed by a blank and any text.
        std::string pattern = kbQuote(patterns[i] ? patterns[i] : "");
        if (!tableFilter.empty()) {
            tableFilter += " OR ";
            descriptionFilter += " OR ";
        }
        tableFilter += "ttadv420.cpac&ttadv420.cmod&ttadv420.flno LIKE \"" + pattern + "\"";
        descriptionFilter += "ttadv130.cpac&ttadv130.rkey LIKE \"" + pattern + " *\"";
    }
    std::string toolsTableFilter = "ttadv420.cmod=\"txt\"";
    std::string toolsDescriptionFilter = "ttadv130.rkey LIKE \"txt.*\"";
    if (!tableFilter.empty())
        toolsTableFilter += " AND (" + tableFilter + ")";
    if (!descriptionFilter.empty())
        toolsDescriptionFilter += " AND (" + descriptionFilter + ")";
    for (const std::string &package : packages) {
        // Only the appended "tt" can be restricted: restricted is set only when no package of the
        // combination was the tools package.
        bool tools = restricted && isToolsPackage(package);
        uint32_t status =
            fetchPackageTables(package, names, descriptions, tools ? toolsTableFilter : tableFilter,
                               tools ? toolsDescriptionFilter : descriptionFilter, withDescriptions, true);
        if (status != DS_OK)
            return status;
    }
    return DS_OK;
}

uint32_t CBridgeQueryObject::getTableDescription(const std::string &table, std::string &description) {
    description.clear();
    std::string package, rest;
    // The table's first two characters are the package; the rest goes into the key as given.
    kbSplitCharacters(table, 2, package, rest);
    std::string where = kbVersionsWhere(m_profile.packComb, package) + " AND ttadv130._index1={" +
                        kbQuoted(package) + ",ttadv112.vers,ttadv112.rele,ttadv112.cust,3," + kbQuoted(rest) +
                        "," + kbQuoted(std::string(1, m_profile.userLang)) + "}";
    CBridgeQuery query;
    // The misc text asks for a single row; the rows come by ascending sequ, and the callback takes
    // only the first. A table with no row leaves the description empty.
    if (!query.setup("ttadv112.sequ,ttadv130.desc", "ttadv112,ttadv130", where.c_str(), "",
                     "ttadv112.sequ asc", "AS SET WITH 1 ROWS"))
        return setError(DS_NO_MEMORY);
    return runLookup(query, [&](uint32_t id, bool &stop) {
        stop = true;
        return readString(id, "ttadv130.desc", description);
    });
}

uint32_t CBridgeQueryObject::fetchTableSessions(const std::string &table, std::vector<std::string> &packages,
                                                std::vector<std::string> &modules,
                                                std::vector<std::string> &sessions) {
    packages.clear();
    modules.clear();
    sessions.clear();
    std::string package, module, number;
    kbSplitTableName(table, package, module, number);
    // All sessions using the table, sorted by package, module and session so that equal keys lie
    // together, which the permission walks rely on.
    std::string where =
        "ttadv200._index4={" + kbQuoted(package) + "," + kbQuoted(module) + "," + kbQuoted(number) + "}";
    uint32_t status =
        runLookup("ttadv200.cpac,ttadv200.cmod,ttadv200.cses", "ttadv200", where.c_str(),
                  "ttadv200.cpac asc,ttadv200.cmod asc,ttadv200.cses asc", [&](uint32_t id, bool &) {
                      std::string cpac, cmod, cses;
                      uint32_t s = readString(id, "ttadv200.cpac", cpac);
                      if (s == DS_OK)
                          s = readString(id, "ttadv200.cmod", cmod);
                      if (s == DS_OK)
                          s = readString(id, "ttadv200.cses", cses);
                      if (s == DS_OK) {
                          packages.push_back(cpac);
                          modules.push_back(cmod);
                          sessions.push_back(cses);
                      }
                      return s;
                  });
    if (status != DS_OK)
        return status;
    // With no session, one entry of the table's own package and module and the placeholder session
    // is added, so callers always get at least one entry.
    if (packages.empty()) {
        packages.push_back(package);
        modules.push_back(module);
        sessions.push_back(kbsessions::kPlaceholder);
    }
    return DS_OK;
}

// Compares part by part with _mbscoll, a null part counting as empty; the first difference
// decides, so (A,B,x) sorts before (A,C,a).
int compareSessionKeys(const char *a1, const char *a2, const char *a3, const char *b1, const char *b2,
                       const char *b3) {
    const char *a[3] = {a1, a2, a3};
    const char *b[3] = {b1, b2, b3};
    for (int i = 0; i < 3; i++) {
        int order = _mbscoll(reinterpret_cast<const unsigned char *>(a[i] ? a[i] : ""),
                             reinterpret_cast<const unsigned char *>(b[i] ? b[i] : ""));
        if (order != 0)
            return order;
    }
    return 0;
}

// Answers the first index whose pair (a[i], b[i]) equals (s1, s2); only the indexes both vectors
// have are searched, and index is unchanged when none matches.
bool findPairIndex(size_t &index, const std::string &s1, const std::string &s2,
                   const std::vector<std::string> &a, const std::vector<std::string> &b) {
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        if (compareSessionKeys(a[i].c_str(), b[i].c_str(), "", s1.c_str(), s2.c_str(), "") == 0) {
            index = i;
            return true;
        }
    return false;
}
