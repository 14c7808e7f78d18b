// May the logged-on user read a table? Generation 4 walks the user's keys
// against the table's sessions; generation 5 walks the roles'
// authorisations from sessions down to whole roles. Both never grant after
// a failed fetch.
#include "cbridgequeryobject.h"
#include "kblookuptext.h"
#include "sdebugsettings.h"

namespace {

const char kModule[] = "kbkdbqryobj";

// The first six bytes (or the whole of a shorter text).
std::string firstSix(const std::string &text) { return text.substr(0, 6); }

} // namespace

struct CBridgeQueryObject::SessionList {
    std::vector<std::string> packages, modules, sessions;
    size_t size() const { return packages.size(); }
};

// What the levels of one role hand down to the next level.
struct CRolePermissionState {
    std::vector<std::string> openPackages;
    std::vector<std::string> openPairPackages;
    std::vector<std::string> openPairModules;
    bool openAfterPackageLevel = false;
    bool hasSessionRows = false;
    bool hasModuleRows = false;
    bool hasPackageRows = false;
};

struct CBridgeQueryObject::RoleStates {
    std::vector<CRolePermissionState> states; // at the index of the role in the role list
};

uint32_t CBridgeQueryObject::consistencyFailure(int line) {
    if (SAssertEnabled(kModule))
        SAssertFailed(kModule, line, "false");
    return setError(DS_NOT_POSSIBLE);
}

bool CBridgeQueryObject::findRole(const std::string &role, size_t &index) const {
    for (size_t i = 0; i < m_roles.size(); i++)
        if (kbSameText(m_roles[i], role)) {
            index = i;
            return true;
        }
    return false;
}

uint32_t CBridgeQueryObject::checkTablePermissionBySession(const std::string &table, int32_t company,
                                                           uint8_t &verdict) {
    verdict = 0;
    switch (m_profile.kelmVersion) {
    case 4:
        return checkPermissionByUserKeys(table, verdict);
    case 5:
        return checkPermissionByRoles(table, company, verdict);
    default:
        return setError(DS_VERSION);
    }
}

uint32_t CBridgeQueryObject::startPermissionCheck(const std::string &table, uint8_t &verdict,
                                                  SessionList &list) {
    verdict = 0;
    if (m_profile.userType == 'S') {
        verdict = 1; // no lookup for a superuser
        return DS_OK;
    }
    return fetchTableSessions(table, list.packages, list.modules, list.sessions);
}

uint32_t CBridgeQueryObject::checkPermissionByUserKeys(const std::string &table, uint8_t &verdict) {
    SessionList list;
    uint32_t status = startPermissionCheck(table, verdict, list);
    if (status != DS_OK || verdict)
        return status;

    std::vector<std::string> sessionKeys;
    std::string keyList, lastModule;
    for (size_t i = 0; i < list.size(); i++) {
        std::string sessionKey = list.packages[i] + list.modules[i] + list.sessions[i];
        std::string moduleKey = list.packages[i] + list.modules[i];
        if (i > 0)
            keyList += ',';
        keyList += kbQuoted(sessionKey);
        if (!kbSameText(moduleKey, lastModule)) {
            keyList += ',' + kbQuoted(moduleKey);
            lastModule = moduleKey;
        }
        sessionKeys.push_back(sessionKey);
    }
    std::string where =
        "ttaad999.user=" + kbQuoted(m_profile.userName) + " AND ttaad999.keyr IN (" + keyList + ")";

    size_t position = 0;
    bool afterModule = false;
    bool uncovered = true;
    uint8_t granted = 0;
    status = runLookup(
        "ttaad999.keyr, ttaad999.desc", "ttaad999", where.c_str(), "ttaad999.keyr asc",
        [&](uint32_t id, bool &stop) {
            std::string key, description;
            uint32_t s = readString(id, "ttaad999.keyr", key);
            if (s == DS_OK)
                s = readString(id, "ttaad999.desc", description);
            if (s != DS_OK)
                return s;
            if (_mbstrlen(key.c_str()) == 5) { // a module key
                if (afterModule) {
                    granted = stop = true;
                    return s;
                }
                if (position >= sessionKeys.size())
                    return consistencyFailure(__LINE__);
                if (kbCollate(key, sessionKeys[position]) > 0) {
                    if (!uncovered) {
                        granted = stop = true;
                        return s;
                    }
                    do {
                        position++;
                    } while (position < sessionKeys.size() && kbCollate(key, sessionKeys[position]) > 0);
                    if (position >= sessionKeys.size())
                        return consistencyFailure(__LINE__);
                }
                uncovered = false;
                afterModule = true;
                return s;
            }
            if (description.size() >= 9 && description[8] == '1') {
                granted = stop = true;
                return s;
            }
            if (position >= sessionKeys.size())
                return consistencyFailure(__LINE__);
            int order = kbCollate(key, sessionKeys[position]);
            if (order > 0) {
                granted = stop = true;
                return s;
            }
            if (order < 0)
                return consistencyFailure(__LINE__);
            position++;
            uncovered = position >= sessionKeys.size() || firstSix(key) != firstSix(sessionKeys[position]);
            afterModule = false;
            return s;
        });
    if (status != DS_OK)
        return status;
    verdict = granted || afterModule || !uncovered ? 1 : 0;
    return DS_OK;
}

uint32_t CBridgeQueryObject::checkPermissionByRoles(const std::string &table, int32_t company,
                                                    uint8_t &verdict) {
    // Without a role nothing authorises, and the ERP refuses an empty role list.
    if (m_roles.empty() && m_profile.userType != 'S') {
        verdict = 0;
        return DS_OK;
    }
    SessionList list;
    uint32_t status = startPermissionCheck(table, verdict, list);
    if (status != DS_OK || verdict)
        return status;
    std::string roleList = kbQuotedList(m_roles);
    RoleStates states;
    try {
        states.states.resize(m_roles.size());
    } catch (const std::bad_alloc &) {
        return setError(DS_NO_MEMORY);
    }
    status = checkSessionAuthorisations(company, roleList, list, states, verdict);
    if (status == DS_OK && !verdict)
        status = checkModuleAuthorisations(company, roleList, list, states, verdict);
    if (status == DS_OK && !verdict)
        status = checkPackageAuthorisations(company, roleList, list, states, verdict);
    if (status == DS_OK && !verdict)
        status = checkRoleAuthorisations(company, roleList, states, verdict);
    if (status != DS_OK)
        verdict = 0;
    return status;
}

namespace {

// The start of every level's where text.
std::string levelWhere(int32_t company, const std::string &roleList) {
    return "(allc=1 OR comp=" + std::to_string(company) + ") AND (crol IN (" + roleList;
}

// Whether entries i and j of the session list have the same key at the level
// (1: package, module, session; 2: package, module; 3: package).
bool sameKey(const std::vector<std::string> *key[3], int level, size_t i, size_t j) {
    const char *empty = "";
    auto part = [&](int k, size_t n) { return k < 4 - level ? (*key[k])[n].c_str() : empty; };
    return compareSessionKeys(part(0, i), part(1, i), part(2, i), part(0, j), part(1, j), part(2, j)) == 0;
}

} // namespace

uint32_t CBridgeQueryObject::checkSessionAuthorisations(int32_t company, const std::string &roleList,
                                                        const SessionList &sessions, RoleStates &states,
                                                        uint8_t &verdict) {
    return walkAuthorisations(1, company, roleList, sessions, states, verdict);
}

uint32_t CBridgeQueryObject::checkModuleAuthorisations(int32_t company, const std::string &roleList,
                                                       const SessionList &sessions, RoleStates &states,
                                                       uint8_t &verdict) {
    return walkAuthorisations(2, company, roleList, sessions, states, verdict);
}

uint32_t CBridgeQueryObject::checkPackageAuthorisations(int32_t company, const std::string &roleList,
                                                        const SessionList &sessions, RoleStates &states,
                                                        uint8_t &verdict) {
    return walkAuthorisations(3, company, roleList, sessions, states, verdict);
}

uint32_t CBridgeQueryObject::walkAuthorisations(int level, int32_t company, const std::string &roleList,
                                                const SessionList &sessions, RoleStates &states,
                                                uint8_t &verdict) {
    verdict = 0;
    const std::vector<std::string> *keyParts[3] = {&sessions.packages, &sessions.modules, &sessions.sessions};
    const size_t n = sessions.size();
    std::string table, select, orderBy, where = levelWhere(company, roleList) + ")) AND (";
    for (size_t i = 0; i < n; i++) {
        if (level > 1 && i > 0 && sameKey(keyParts, level, i, i - 1))
            continue; // one condition per run of equal keys
        bool first = i == 0;
        if (level == 3) {
            where += (first ? "cpac IN (" : ",") + kbQuoted(sessions.packages[i]);
            continue;
        }
        where += (first ? "" : " OR ") + std::string("_index2={") + kbQuoted(sessions.packages[i]) + "," +
                 kbQuoted(sessions.modules[i]);
        where += (level == 1 ? "," + kbQuoted(sessions.sessions[i]) : std::string()) + "}";
    }
    where += level == 3 ? "))" : ")";
    switch (level) {
    case 1:
        table = "ttams332";
        select = "ttams332.crol,ttams332.allc,ttams332.autg,ttams332.cpac,ttams332.cmod,ttams332.cses";
        orderBy = "crol ASC, cpac ASC, cmod ASC, cses ASC, allc DESC";
        break;
    case 2:
        table = "ttams331";
        select = "ttams331.crol,ttams331.allc,ttams331.autg,ttams331.cpac,ttams331.cmod";
        orderBy = "crol ASC, cpac ASC, cmod ASC, allc DESC";
        break;
    default:
        table = "ttams330";
        select = "ttams330.crol,ttams330.allc,ttams330.autg,ttams330.cpac";
        orderBy = "crol ASC, cpac ASC, allc DESC";
        break;
    }
    const std::string crol = table + ".crol", cpac = table + ".cpac", cmod = table + ".cmod",
                      cses = table + ".cses", autg = table + ".autg";

    // Walk state.
    CRolePermissionState *current = nullptr;
    std::string currentRole;
    size_t position = 0;
    bool haveDenied = false, haveCarried = false;
    std::string denied[3], carried[2];

    auto carry = [&](CRolePermissionState &state, size_t i) {
        if (level == 1) {
            if (haveCarried && kbSameText(carried[0], sessions.packages[i]) &&
                kbSameText(carried[1], sessions.modules[i]))
                return;
            state.openPairPackages.push_back(sessions.packages[i]);
            state.openPairModules.push_back(sessions.modules[i]);
            carried[0] = sessions.packages[i];
            carried[1] = sessions.modules[i];
        } else if (level == 2) {
            if (haveCarried && kbSameText(carried[0], sessions.packages[i]))
                return;
            state.openPackages.push_back(sessions.packages[i]);
            carried[0] = sessions.packages[i];
        } else {
            state.openAfterPackageLevel = true;
        }
        haveCarried = true;
    };
    auto flag = [&](CRolePermissionState &state) -> bool & {
        return level == 1 ? state.hasSessionRows : level == 2 ? state.hasModuleRows : state.hasPackageRows;
    };

    uint8_t granted = 0;
    uint32_t status =
        runLookup(select.c_str(), table.c_str(), where.c_str(), orderBy.c_str(),
                  [&](uint32_t id, bool &stop) -> uint32_t {
                      std::string role, key[3];
                      uint32_t s = readString(id, crol.c_str(), role);
                      if (s == DS_OK)
                          s = readString(id, cpac.c_str(), key[0]);
                      if (s == DS_OK && level <= 2)
                          s = readString(id, cmod.c_str(), key[1]);
                      if (s == DS_OK && level == 1)
                          s = readString(id, cses.c_str(), key[2]);
                      int32_t grant = 0;
                      if (s == DS_OK)
                          s = readEnum(id, autg.c_str(), grant);
                      if (s != DS_OK)
                          return s;

                      if (!current || !kbSameText(role, currentRole)) {
                          if (current)
                              for (size_t i = position; i < n; i++)
                                  carry(*current, i);
                          size_t index = 0;
                          if (!findRole(role, index))
                              return setError(DS_NOT_POSSIBLE);
                          current = &states.states[index];
                          currentRole = role;
                          flag(*current) = true;
                          position = 0;
                          haveDenied = haveCarried = false;
                      }
                      auto keyAt = [&](size_t i, int k) -> const std::string & { return (*keyParts[k])[i]; };
                      auto rowKeyIs = [&](const std::string *other) {
                          return compareSessionKeys(key[0].c_str(), key[1].c_str(), key[2].c_str(),
                                                    other[0].c_str(), level <= 2 ? other[1].c_str() : "",
                                                    level == 1 ? other[2].c_str() : "") == 0;
                      };
                      auto entryIs = [&](size_t i) {
                          std::string entry[3] = {keyAt(i, 0), keyAt(i, 1), keyAt(i, 2)};
                          return rowKeyIs(entry);
                      };
                      if (haveDenied && rowKeyIs(denied))
                          return s;
                      if (position >= n)
                          return consistencyFailure(__LINE__);
                      if (grant != 1) {
                          bool grants = level == 1;
                          size_t index = 0;
                          if (level == 2)
                              grants = findPairIndex(index, key[0], key[1], current->openPairPackages,
                                                     current->openPairModules);
                          if (level == 3)
                              for (const std::string &package : current->openPackages)
                                  grants |= kbSameText(package, key[0]);
                          if (grants) {
                              granted = 1;
                              stop = true;
                              return s;
                          }
                      }
                      for (int k = 0; k < 3; k++)
                          denied[k] = key[k];
                      haveDenied = true;
                      while (!entryIs(position)) {
                          carry(*current, position);
                          if (++position >= n)
                              return consistencyFailure(__LINE__);
                      }
                      position++;
                      while (position < n && sameKey(keyParts, level, position, position - 1))
                          position++;
                      return s;
                  });
    if (status != DS_OK)
        return status;
    if (granted) {
        verdict = 1;
        return DS_OK;
    }
    if (current)
        for (size_t i = position; i < n; i++)
            carry(*current, i);
    for (CRolePermissionState &state : states.states) {
        if (flag(state))
            continue;
        haveCarried = false;
        for (size_t i = 0; i < n; i++)
            carry(state, i);
        flag(state) = true;
    }
    return DS_OK;
}

uint32_t CBridgeQueryObject::checkRoleAuthorisations(int32_t company, const std::string &roleList,
                                                     RoleStates &states, uint8_t &verdict) {
    verdict = 0;
    std::string where = levelWhere(company, roleList) + "))";
    std::string previous;
    bool havePrevious = false;
    uint8_t granted = 0;
    uint32_t status = runLookup("ttams333.crol,ttams333.allc,ttams333.autg", "ttams333", where.c_str(),
                                "crol ASC, allc DESC", [&](uint32_t id, bool &stop) -> uint32_t {
                                    std::string role;
                                    int32_t grant = 0;
                                    uint32_t s = readString(id, "ttams333.crol", role);
                                    if (s == DS_OK)
                                        s = readEnum(id, "ttams333.autg", grant);
                                    if (s != DS_OK)
                                        return s;
                                    if (havePrevious && kbSameText(role, previous))
                                        return s;
                                    previous = role;
                                    havePrevious = true;
                                    size_t index = 0;
                                    if (!findRole(role, index))
                                        return setError(DS_NOT_POSSIBLE);
                                    if (grant != 1 && states.states[index].openAfterPackageLevel)
                                        granted = stop = true;
                                    return s;
                                });
    if (status != DS_OK)
        return status;
    verdict = granted;
    return DS_OK;
}
