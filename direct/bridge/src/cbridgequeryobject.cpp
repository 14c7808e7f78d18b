#include "cbridgequeryobject.h"

#include "qkwin/mbstring.h"

namespace {

bool sameText(const std::string &a, const std::string &b) {
    return _mbscoll(reinterpret_cast<const unsigned char *>(a.c_str()),
                    reinterpret_cast<const unsigned char *>(b.c_str())) == 0;
}

// The texts in double quotes, separated by commas.
std::string quotedList(const std::vector<std::string> &items) {
    std::string out;
    for (const std::string &item : items) {
        if (!out.empty())
            out += ',';
        out += '"' + kbQuote(item) + '"';
    }
    return out;
}

} // namespace

uint32_t CBridgeQueryObject::loadLanguageDescription() {
    std::string lang(1, m_profile.userLang);
    std::string where = "ttaad110.clan IN (\"" + kbQuote(lang) + "\")";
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
    m_roles.clear();
    if (m_profile.userType == 'S')
        return DS_OK;
    uint32_t status = readDirectRoles();
    if (status != DS_OK)
        return status;
    return expandRoles();
}

uint32_t CBridgeQueryObject::readDirectRoles() {
    std::string where = "ttaad200._index1={\"" + kbQuote(m_profile.userName) + "\"}";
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
    std::vector<std::string> pending = m_roles;
    while (!pending.empty()) {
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
    std::string where =
        "ttams201.crol IN (" + quotedList(pending) + ") AND ttams201.srol NOT IN (" + quotedList(known) + ")";
    pending.clear();
    std::vector<std::string> found;
    uint32_t status =
        runLookup("ttams201.srol", "ttams201", where.c_str(), "ttams201.srol ASC", [&](uint32_t id, bool &) {
            std::string role;
            uint32_t s = readString(id, "ttams201.srol", role);
            if (s == DS_OK && !role.empty() && (found.empty() || !sameText(found.back(), role)))
                found.push_back(role);
            return s;
        });
    if (status != DS_OK)
        return status;
    pending = found;
    return DS_OK;
}

uint32_t CBridgeQueryObject::checkCompany(int32_t company, std::string &name) {
    uint32_t generation = m_profile.kelmVersion;
    if (generation != 4 && generation != 5)
        return setError(DS_VERSION);
    std::string found;
    uint32_t status = readCompanyDescription(company, found);
    if (status == DS_OK && generation == 4 && m_profile.userType == 'N')
        status = checkUserCompanyAccess(company);
    if (status == DS_OK)
        name = found; // no name for a company the user may not use
    return status;
}

uint32_t CBridgeQueryObject::readCompanyDescription(int32_t company, std::string &name) {
    if (company < 0)
        return setError(DS_COMPANY);
    bool matched = false;
    uint32_t verdict = DS_OK;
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
                                    if (!sameText(pacc, m_profile.packComb)) {
                                        verdict = DS_COMPANY_PACKAGE;
                                        return static_cast<uint32_t>(DS_OK);
                                    }
                                    return readString(id, "ttaad100.cpnm", name);
                                });
    if (status != DS_OK)
        return status;
    if (!matched)
        return setError(DS_COMPANY_UNKNOWN);
    return verdict == DS_OK ? DS_OK : setError(verdict);
}

uint32_t CBridgeQueryObject::checkUserCompanyAccess(int32_t company) {
    if (company < 0)
        return setError(DS_COMPANY);
    std::string where =
        "ttaad220._index1={" + std::to_string(company) + ",\"" + kbQuote(m_profile.userName) + "\"}";
    bool listed = false;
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
    std::string where = "ttaad121._index1={\"" + kbQuote(m_profile.packComb) + "\"}";
    return runLookup("ttaad121.pacc,ttaad121.cpac", "ttaad121", where.c_str(), "ttaad121._index1",
                     [&](uint32_t id, bool &) {
                         std::string package;
                         uint32_t s = readString(id, "ttaad121.cpac", package, KN_TRIM_NONE);
                         if (s == DS_OK)
                             packages.push_back(package);
                         return s;
                     });
}
