// A host link for the tests: it answers only the exact query texts it was
// given (a template slip is an unknown query, 501), with rows of column
// values, and records the calls it received.
#pragma once

#include "ikelmlink.h"
#include "knapi.h"

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// A scripted row: "column" or "column(n)" (element n) -> value.
using ScriptedRow = std::map<std::string, KelmRemoteValue>;

// One scripted answer: rows returned in order by successive fetches, and the status that ends
// them.
struct ScriptedQuery {
    std::vector<ScriptedRow> rows;
    uint32_t endStatus = DS_END_OF_FILE; // after the last row
    // With failAfter 0 even the first fetch answers endStatus and a listed row is never reached;
    // SIZE_MAX means no early stop.
    size_t failAfter = SIZE_MAX;         // the fetch after this many rows answers endStatus
};

// size counts the bytes with no terminator, e.g. "abc" gives size 3 and three octets.
inline KelmRemoteValue textValue(const std::string &text) {
    KelmRemoteValue v;
    v.type = KN_VALUE_STRING;
    v.size = static_cast<uint32_t>(text.size());
    v.octets.assign(text.begin(), text.end());
    return v;
}

// Copies the four bytes of the 32-bit value in the machine's own byte order.
inline KelmRemoteValue wordValue(uint16_t type, int32_t value) {
    KelmRemoteValue v;
    v.type = type;
    v.size = 4;
    v.octets.resize(4);
    std::memcpy(v.octets.data(), &value, 4);
    return v;
}
inline KelmRemoteValue longValue(int32_t value) { return wordValue(KN_VALUE_LONG, value); }
inline KelmRemoteValue enumValue(int32_t value) { return wordValue(KN_VALUE_ENUM, value); }

class ScriptedLink : public IKelmLink {
  public:
    // Shared through a shared_ptr so a test can change answers and read the record while the
    // object owns the link.
    struct State {
        // Key: select|from|where|orderBy (the order the lookups give them).
        std::map<std::string, ScriptedQuery> queries;
        std::vector<std::string> calls; // names of the remote operations, in order
        std::vector<std::string> unknownQueries;
        // getError answers this; an unknown query or a missing column overwrites it.
        KelmRemoteError error{777, {"host", "", "", "", ""}};
        // What a successful login hands back.
        KelmRemoteUser user{"B40", "tester", "", "", 'N', '2'};
        uint32_t version = 4;
        uint32_t loginStatus = DS_OK;
        bool gone = false;  // every call fails as with an ended host
        bool raise = false; // every call raises an exception of no known kind
        std::vector<KelmRemoteLink> links;
        std::map<uint32_t, size_t> position;  // remote id -> rows fetched
        std::map<uint32_t, std::string> open; // remote id -> query key
        // Remote ids begin at 100, apart from local ids that start at 1, so a test can tell the
        // two kinds apart.
        uint32_t nextId = 100;
    };

    explicit ScriptedLink(std::shared_ptr<State> state) : s(std::move(state)) {}

    // Fields in select, from, where, orderBy order; misc joins with its separator only when
    // non-empty, e.g. key("t.a", "t", "", "") is "t.a|t||".
    static std::string key(const std::string &select, const std::string &from, const std::string &where,
                           const std::string &orderBy, const std::string &misc = "") {
        return select + "|" + from + "|" + where + "|" + orderBy + (misc.empty() ? "" : "|" + misc);
    }

    uint32_t getError(KelmRemoteError &error) override {
        call("getError");
        error = s->error;
        return DS_OK;
    }
    // The user record is filled only when the login status is DS_OK.
    uint32_t login(const KnLogonRecord &, KelmRemoteUser &user) override {
        call("loginKDB");
        if (s->loginStatus == DS_OK)
            user = s->user;
        return s->loginStatus;
    }
    uint32_t logout() override {
        call("logoutKDB");
        return DS_OK;
    }
    uint32_t beginQuery(uint32_t &remoteId, const KelmRemoteQuery &q, int32_t) override {
        call("beginQuery");
        // texts[3] is not part of the key, so it never affects matching.
        std::string k = key(q.texts[0], q.texts[1], q.texts[2], q.texts[4], q.texts[5]);
        // An unknown text is recorded for the tests' checks and replaces the error record before
        // DS_QUERY_ERROR is answered.
        if (!s->queries.count(k)) {
            s->unknownQueries.push_back(k);
            s->error = {DS_QUERY_ERROR, {"unknown query", "", "", "", ""}};
            return DS_QUERY_ERROR;
        }
        remoteId = s->nextId++;
        s->open[remoteId] = k;
        s->position[remoteId] = 0;
        return DS_OK;
    }
    uint32_t fetchQuery(uint32_t remoteId) override {
        call("fetchQuery");
        // at() throws std::out_of_range for an id that is not open.
        const ScriptedQuery &q = s->queries.at(s->open.at(remoteId));
        size_t &pos = s->position[remoteId];
        // Answers endStatus without advancing, so every later fetch answers the same.
        if (pos >= q.rows.size() || pos >= q.failAfter)
            return q.endStatus;
        pos++;
        return DS_OK;
    }
    void endQuery(uint32_t remoteId) override {
        call("endQuery");
        // Only the open entry goes; the position entry stays.
        s->open.erase(remoteId);
    }
    uint32_t getFieldValue(uint32_t remoteId, const std::string &name, uint32_t element, uint16_t,
                           KelmRemoteValue &value) override {
        call("getFieldValue");
        const ScriptedQuery &q = s->queries.at(s->open.at(remoteId));
        // Reads the row last fetched, position minus 1; a call before any fetch makes at() throw.
        const auto &row = q.rows.at(s->position.at(remoteId) - 1);
        // A nonzero element is looked up as "name(n)", element 0 as the plain name.
        auto it = row.find(element ? name + "(" + std::to_string(element) + ")" : name);
        if (it == row.end()) {
            // A missing column answers DS_NOT_POSSIBLE with the column name as the error's first
            // argument.
            s->error = {DS_NOT_POSSIBLE, {name, "", "", "", ""}};
            return DS_NOT_POSSIBLE;
        }
        value = it->second;
        return DS_OK;
    }
    uint32_t getMemoText(int32_t, uint32_t, uint16_t, KelmRemoteValue &value) override {
        call("getMemoText");
        value = textValue("memo");
        return DS_OK;
    }
    uint32_t getTableLinks(const std::string &, const std::string &,
                           std::vector<KelmRemoteLink> &links) override {
        call("getTableLinks");
        links = s->links;
        return DS_OK;
    }
    uint32_t dateTimeLocalToUTC(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                int32_t &utc) override {
        call("dateTimeLocalToUTC");
        utc = 42;
        return DS_OK;
    }
    uint32_t getKelmVersion(uint32_t &version) override {
        call("getKelmVersion");
        version = s->version;
        return DS_OK;
    }
    void terminate() override { call("terminate"); }

  private:
    // The name is recorded before any throw, so call counts include calls that failed; gone is
    // checked before raise.
    void call(const char *name) {
        s->calls.push_back(name);
        if (s->gone)
            throw KelmCallFailed();
        if (s->raise)
            throw std::logic_error("scripted failure");
    }
    std::shared_ptr<State> s;
};
