// May the logged-on user read a table? Generation 4 walks the user's keys
// against the table's sessions; generation 5 walks the roles'
// authorisations from sessions down to whole roles. Both never grant after
// a failed fetch.
#include "cbridgequeryobject.h"
#include "kblookuptext.h"
#include "sdebugsettings.h"

namespace {

// Module name handed to the assertion hooks by consistencyFailure.
const char kModule[] = "kbkdbqryobj";

// The first six bytes (or the whole of a shorter text).
std::string firstSix(const std::string &text) { return text.substr(0, 6); }

} // namespace

// One entry per session that uses the table, in three parallel vectors; size() counts packages
// alone, so all three must grow together, as fetchTableSessions does.
struct CBridgeQueryObject::SessionList {
    std::vector<std::string> packages, modules, sessions;
    size_t size() const { return packages.size(); }
};

// What the levels of one role hand down to the next level.
struct CRolePermissionState {
    // Packages the module level left open for this role; the package level grants a row only when
    // its package is here.
    std::vector<std::string> openPackages;
    // The package of each pair the session level left open, index for index with openPairModules;
    // the module level looks pairs up with findPairIndex.
    std::vector<std::string> openPairPackages;
    std::vector<std::string> openPairModules;
    // Set by the package level when any entry stays open for the role; the role level grants only
    // then.
    bool openAfterPackageLevel = false;
    // Whether each level's walk has handled this role, so finish does not carry its entries a
    // second time.
    bool hasSessionRows = false;
    bool hasModuleRows = false;
    bool hasPackageRows = false;
};

// One state per role, at the role's index in m_roles; findRole turns a row's role name into that
// index.
struct CBridgeQueryObject::RoleStates {
    std::vector<CRolePermissionState> states; // at the index of the role in the role list
};

// Used when the rows do not line up with the sorted session list: reports an assertion with the
// caller's line when assertions of this module are on, then records DS_NOT_POSSIBLE and returns
// its status.
uint32_t CBridgeQueryObject::consistencyFailure(int line) {
    if (SAssertEnabled(kModule))
        SAssertFailed(kModule, line, "false");
    return setError(DS_NOT_POSSIBLE);
}

// A linear search with kbSameText; the first equal role wins, and index is untouched when none
// matches.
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
    // Cleared first, so an unknown generation or a failure never leaves a grant behind.
    verdict = 0;
    // The generation comes from the profile; values other than 4 and 5 are recorded as DS_VERSION.
    switch (m_profile.kelmVersion) {
    case 4:
        return checkPermissionByUserKeys(table, verdict);
    case 5:
        return checkPermissionByRoles(table, company, verdict);
    default:
        return setError(DS_VERSION);
    }
}

// Shared start of both generations. Callers look at both results: DS_OK with verdict 1 is a grant
// without lookup; DS_OK with verdict 0 means the session list was filled and the walk must run.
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
        // Each entry gives a session key (package, module, session) and a module key (package,
        // module). The module key is added only when it differs from the previous entry's, so
        // entries (A,B,x), (A,B,y), (A,C,z) give the keys ABx, AB, ABy, ACz, AC, each quoted.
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

    // The walk over the sorted rows: position is the next session key still to match, afterModule
    // whether the last row was a module key, uncovered whether that session lacks the first six
    // bytes of the last matched row, and granted ends the walk.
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
            // _mbstrlen counts characters, so a five-character key is a module key whatever its
            // byte length.
            if (_mbstrlen(key.c_str()) == 5) { // a module key
                // Two module rows in a row grant, as the first was followed by no session row.
                if (afterModule) {
                    granted = stop = true;
                    return s;
                }
                if (position >= sessionKeys.size())
                    return consistencyFailure(__LINE__);
                // The module key sorts after the expected session key, so that session had no row.
                // With uncovered false this grants; otherwise position passes every session key
                // that sorts before the module key, and running out of keys is inconsistent.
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
            // A session row whose description has '1' as its ninth byte grants at once; a shorter
            // description never does.
            if (description.size() >= 9 && description[8] == '1') {
                granted = stop = true;
                return s;
            }
            if (position >= sessionKeys.size())
                return consistencyFailure(__LINE__);
            // A row key after the expected session key means that session had no row, which
            // grants; a key before it is not in the list in order and is inconsistent; an equal
            // key consumes the session.
            int order = kbCollate(key, sessionKeys[position]);
            if (order > 0) {
                granted = stop = true;
                return s;
            }
            if (order < 0)
                return consistencyFailure(__LINE__);
            position++;
            // uncovered stays true when the list is used up or the next session key does not share
            // its first six bytes with this row's key.
            uncovered = position >= sessionKeys.size() || firstSix(key) != firstSix(sessionKeys[position]);
            afterModule = false;
            return s;
        });
    if (status != DS_OK)
        return status;
    // Besides a grant during the walk, ending on a module row or with uncovered false grants too;
    // a failed lookup returns before this with verdict 0.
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
    // A superuser with no roles reaches this and is granted by startPermissionCheck without a
    // lookup.
    SessionList list;
    uint32_t status = startPermissionCheck(table, verdict, list);
    if (status != DS_OK || verdict)
        return status;
    // The quoted role list goes into every level's where text.
    std::string roleList = kbQuotedList(m_roles);
    RoleStates states;
    try {
        // resize can throw bad_alloc, which is recorded as DS_NO_MEMORY.
        states.states.resize(m_roles.size());
    } catch (const std::bad_alloc &) {
        return setError(DS_NO_MEMORY);
    }
    // The levels run from sessions to modules, packages and whole roles, each only while no
    // failure and no grant came. Each level reads the open entries the one before left in states,
    // so the order cannot change.
    status = checkSessionAuthorisations(company, roleList, list, states, verdict);
    if (status == DS_OK && !verdict)
        status = checkModuleAuthorisations(company, roleList, list, states, verdict);
    if (status == DS_OK && !verdict)
        status = checkPackageAuthorisations(company, roleList, list, states, verdict);
    if (status == DS_OK && !verdict)
        status = checkRoleAuthorisations(company, roleList, states, verdict);
    // Any failure clears the verdict, whatever a level set.
    if (status != DS_OK)
        verdict = 0;
    return status;
}

namespace {

// The start of every level's where text.
std::string levelWhere(int32_t company, const std::string &roleList) {
    // Opens two brackets and leaves them open for the caller to close. For company 3 the text
    // begins "(allc=1 OR comp=3) AND (crol IN (" followed by the role list.
    return "(allc=1 OR comp=" + std::to_string(company) + ") AND (crol IN (" + roleList;
}

// The table's sessions as key parts: package, module and session at each index.
struct SessionKeys {
    // Points into the caller's SessionList, which must outlive this view; k is 0 for package, 1
    // for module, 2 for session.
    const std::vector<std::string> *part[3];
    size_t size;
    const std::string &at(size_t i, int k) const { return (*part[k])[i]; }
};

// Whether entries i and j of the session list have the same key at the level
// (1: package, module, session; 2: package, module; 3: package).
bool sameKey(const SessionKeys &keys, int level, size_t i, size_t j) {
    const char *empty = "";
    // Parts past the level's share read as empty: level 1 keeps all three, level 2 two, level 3
    // the package only.
    auto part = [&](int k, size_t n) { return k < 4 - level ? keys.at(n, k).c_str() : empty; };
    return compareSessionKeys(part(0, i), part(1, i), part(2, i), part(0, j), part(1, j), part(2, j)) == 0;
}

// What one level asks for: its table, columns and order, and a where text with
// one condition per run of equal keys.
struct LevelQuery {
    std::string table, select, orderBy, where;
};

LevelQuery levelQuery(int level, int32_t company, const std::string &roleList, const SessionKeys &keys) {
    LevelQuery q;
    // The brackets of levelWhere are closed and one opened for the key conditions. For entries
    // (A,B,x), (A,B,y), level 1 adds _index2={A,B,x} OR _index2={A,B,y}; level 2 adds only
    // _index2={A,B}, as the second entry repeats the key; level 3 adds cpac IN (A). Each part is
    // quoted.
    q.where = levelWhere(company, roleList) + ")) AND (";
    for (size_t i = 0; i < keys.size; i++) {
        // Equal keys are adjacent because fetchTableSessions sorts the list, so only the previous
        // entry is compared; level 1 keeps every entry.
        if (level > 1 && i > 0 && sameKey(keys, level, i, i - 1))
            continue;
        bool first = i == 0;
        if (level == 3) {
            q.where += (first ? "cpac IN (" : ",") + kbQuoted(keys.at(i, 0));
            continue;
        }
        q.where += (first ? "" : " OR ") + std::string("_index2={") + kbQuoted(keys.at(i, 0)) + "," +
                   kbQuoted(keys.at(i, 1));
        q.where += (level == 1 ? "," + kbQuoted(keys.at(i, 2)) : std::string()) + "}";
    }
    // Level 3 also closes its IN bracket.
    q.where += level == 3 ? "))" : ")";
    switch (level) {
    case 1:
        q.table = "ttams332";
        q.select = "ttams332.crol,ttams332.allc,ttams332.autg,ttams332.cpac,ttams332.cmod,ttams332.cses";
        // Rows come grouped by role, with keys sorted as the session list is; within a key the
        // larger allc comes first, and row() passes over the later rows of the key it just
        // handled.
        q.orderBy = "crol ASC, cpac ASC, cmod ASC, cses ASC, allc DESC";
        break;
    case 2:
        q.table = "ttams331";
        q.select = "ttams331.crol,ttams331.allc,ttams331.autg,ttams331.cpac,ttams331.cmod";
        q.orderBy = "crol ASC, cpac ASC, cmod ASC, allc DESC";
        break;
    default:
        q.table = "ttams330";
        q.select = "ttams330.crol,ttams330.allc,ttams330.autg,ttams330.cpac";
        q.orderBy = "crol ASC, cpac ASC, allc DESC";
        break;
    }
    return q;
}

// The walk of one level's rows, which come ordered by role and key. Each role
// steps through the table's sessions: a row that denies a key passes it, a
// row that does not deny grants when a higher level left that key open, and
// the entries no row names are carried down as open to the next level.
class AuthorisationWalk {
  public:
    enum class Step { next, granted, inconsistent };

    AuthorisationWalk(int level, const SessionKeys &keys) : level_(level), keys_(keys) {}

    // False before the first role starts, so the first row always starts one.
    bool inRole(const std::string &role) const { return current_ && kbSameText(role, role_); }

    // The rows of another role begin: what the last one left is carried.
    void startRole(const std::string &role, CRolePermissionState &state) {
        // The previous role's entries not yet passed are carried into that role's state before
        // current_ moves on.
        carryRest();
        current_ = &state;
        role_ = role;
        rowsSeen(state) = true;
        position_ = 0;
        haveDenied_ = haveCarried_ = false;
    }

    Step row(const std::string (&key)[3], int32_t grant) {
        // Only the first row of a key counts; later rows of the key just handled are passed over.
        if (haveDenied_ && rowKeyIs(key, denied_[0], denied_[1], denied_[2]))
            return Step::next;
        if (position_ >= keys_.size)
            return Step::inconsistent;
        // An autg other than 1 grants when a higher level left the key open; at level 1 every such
        // row grants, as no level lies above.
        if (grant != 1 && grantsOpen(key))
            return Step::granted;
        // A row that does not grant records its key, so the key's other rows are skipped.
        for (int k = 0; k < 3; k++)
            denied_[k] = key[k];
        haveDenied_ = true;
        // Entries before the row's key had no row of this role and are carried as open; running
        // off the end means the key is not in the list. At level 2 with (A,B,x), (A,B,y), (A,C,z)
        // and row (A,C), entry 0 carries package A, entry 1 repeats A and adds nothing, entry 2
        // matches.
        while (!rowKeyIs(key, keys_.at(position_, 0), keys_.at(position_, 1), keys_.at(position_, 2))) {
            carry(*current_, position_);
            if (++position_ >= keys_.size)
                return Step::inconsistent;
        }
        // The matched entry and every following one with the same key at this level are consumed.
        position_++;
        while (position_ < keys_.size && sameKey(keys_, level_, position_, position_ - 1))
            position_++;
        return Step::next;
    }

    // After the last row: every role without rows of this level carries all.
    void finish(std::vector<CRolePermissionState> &states) {
        // The last role's rest is carried first; then each role with no rows at this level carries
        // every entry, the dedupe restarted so another state's last key cannot suppress one.
        carryRest();
        for (CRolePermissionState &state : states) {
            if (rowsSeen(state))
                continue;
            haveCarried_ = false;
            for (size_t i = 0; i < keys_.size; i++)
                carry(state, i);
            rowsSeen(state) = true;
        }
    }

  private:
    bool &rowsSeen(CRolePermissionState &state) const {
        // Picks the flag of the walk's level.
        return level_ == 1 ? state.hasSessionRows : level_ == 2 ? state.hasModuleRows : state.hasPackageRows;
    }

    // Whether the row's key is package, module and session as far as the level has them.
    bool rowKeyIs(const std::string (&key)[3], const std::string &package, const std::string &module,
                  const std::string &session) const {
        // Parts beyond the level compare as empty on the list side; readLevelRow leaves them empty
        // on the row side, so they match.
        return compareSessionKeys(key[0].c_str(), key[1].c_str(), key[2].c_str(), package.c_str(),
                                  level_ <= 2 ? module.c_str() : "", level_ == 1 ? session.c_str() : "") == 0;
    }

    // Whether a higher level left the row's key open to the current role.
    bool grantsOpen(const std::string (&key)[3]) const {
        if (level_ == 1)
            return true;
        bool grants = false;
        size_t index = 0;
        // Level 2 looks for the package and module among the pairs the session level left open;
        // level 3 looks for the package among those the module level left.
        if (level_ == 2)
            grants =
                findPairIndex(index, key[0], key[1], current_->openPairPackages, current_->openPairModules);
        if (level_ == 3)
            for (const std::string &package : current_->openPackages)
                grants |= kbSameText(package, key[0]);
        return grants;
    }

    void carryRest() {
        // Does nothing before the first role.
        if (current_)
            for (size_t i = position_; i < keys_.size; i++)
                carry(*current_, i);
    }

    // Entry i stays open for the next level (once per run of equal keys).
    void carry(CRolePermissionState &state, size_t i) {
        // Duplicates are checked only against the key carried last, which is enough as equal keys
        // are adjacent. Level 1 hands pairs to the module level, level 2 packages to the package
        // level, and level 3 only sets openAfterPackageLevel.
        if (level_ == 1) {
            if (haveCarried_ && kbSameText(carried_[0], keys_.at(i, 0)) &&
                kbSameText(carried_[1], keys_.at(i, 1)))
                return;
            state.openPairPackages.push_back(keys_.at(i, 0));
            state.openPairModules.push_back(keys_.at(i, 1));
            carried_[0] = keys_.at(i, 0);
            carried_[1] = keys_.at(i, 1);
        } else if (level_ == 2) {
            if (haveCarried_ && kbSameText(carried_[0], keys_.at(i, 0)))
                return;
            state.openPackages.push_back(keys_.at(i, 0));
            carried_[0] = keys_.at(i, 0);
        } else {
            state.openAfterPackageLevel = true;
        }
        haveCarried_ = true;
    }

    const int level_;
    const SessionKeys &keys_;
    CRolePermissionState *current_ = nullptr;
    std::string role_;
    // The next session entry the current role has not passed.
    size_t position_ = 0;
    bool haveDenied_ = false, haveCarried_ = false;
    // denied_ is the key of the last row handled without grant, carried_ the last key handed down;
    // haveDenied_ and haveCarried_ say whether each holds one.
    std::string denied_[3], carried_[2];
};

} // namespace

uint32_t CBridgeQueryObject::checkSessionAuthorisations(int32_t company, const std::string &roleList,
                                                        const SessionList &sessions, RoleStates &states,
                                                        uint8_t &verdict) {
    // Level 1 reads session rows; the module and package wrappers pass 2 and 3 to the same walk.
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

// The module is read only up to level 2 and the session only at level 1, so unread key parts stay
// empty; the first failed read is returned.
uint32_t CBridgeQueryObject::readLevelRow(uint32_t id, int level, const std::string &table, std::string &role,
                                          std::string (&key)[3], int32_t &grant) {
    uint32_t s = readString(id, (table + ".crol").c_str(), role);
    if (s == DS_OK)
        s = readString(id, (table + ".cpac").c_str(), key[0]);
    if (s == DS_OK && level <= 2)
        s = readString(id, (table + ".cmod").c_str(), key[1]);
    if (s == DS_OK && level == 1)
        s = readString(id, (table + ".cses").c_str(), key[2]);
    if (s == DS_OK)
        s = readEnum(id, (table + ".autg").c_str(), grant);
    return s;
}

uint32_t CBridgeQueryObject::walkAuthorisations(int level, int32_t company, const std::string &roleList,
                                                const SessionList &sessions, RoleStates &states,
                                                uint8_t &verdict) {
    verdict = 0;
    // A view of the session list, not a copy.
    const SessionKeys keys{{&sessions.packages, &sessions.modules, &sessions.sessions}, sessions.size()};
    const LevelQuery q = levelQuery(level, company, roleList, keys);
    AuthorisationWalk walk(level, keys);
    bool granted = false;
    uint32_t status =
        runLookup(q.select.c_str(), q.table.c_str(), q.where.c_str(), q.orderBy.c_str(),
                  [&](uint32_t id, bool &stop) -> uint32_t {
                      std::string role, key[3];
                      int32_t grant = 0;
                      if (uint32_t s = readLevelRow(id, level, q.table, role, key, grant); s != DS_OK)
                          return s;
                      // Rows come ordered by role, so a change of role name starts that role's
                      // walk; a role missing from m_roles is recorded as DS_NOT_POSSIBLE.
                      if (!walk.inRole(role)) {
                          size_t index = 0;
                          if (!findRole(role, index))
                              return setError(DS_NOT_POSSIBLE);
                          walk.startRole(role, states.states[index]);
                      }
                      switch (walk.row(key, grant)) {
                      case AuthorisationWalk::Step::granted:
                          granted = stop = true;
                          break;
                      case AuthorisationWalk::Step::inconsistent:
                          return consistencyFailure(__LINE__);
                      case AuthorisationWalk::Step::next:
                          break;
                      }
                      return DS_OK;
                  });
    // After a failure or a grant finish is not called and the states stay as far as the walk got;
    // checkPermissionByRoles runs no further level then.
    if (status != DS_OK)
        return status;
    if (granted) {
        verdict = 1;
        return DS_OK;
    }
    // Hands the open entries of every role down to the next level.
    walk.finish(states.states);
    return DS_OK;
}

// Only each role's first row counts, the larger allc coming first; it grants when its autg is not
// 1 and the package level left something open for the role. A role with no row here grants
// nothing.
uint32_t CBridgeQueryObject::checkRoleAuthorisations(int32_t company, const std::string &roleList,
                                                     RoleStates &states, uint8_t &verdict) {
    verdict = 0;
    // Closes both brackets of levelWhere, as this level has no key condition.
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
                                    // Later rows of the role just handled are skipped.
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
