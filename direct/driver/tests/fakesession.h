// A logon session for the engine's tests: companies, language, enumeration
// texts, permissions and tables of rows kept in memory. A query answers the
// rows of the table its texts name for the company it runs in; every query
// text is recorded.
#pragma once

#include "ckpsession.h"
#include "ckpsqlexprparser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qktest {

// Answers the text kept for an enumeration value, or null for a value not in the map; getEnumTexts
// hands out a pointer to an entry of FakeSession::enums, so it stays valid as long as that map
// entry does.
struct EnumTexts : CKPEnumTexts {
    std::map<int32_t, std::string> texts;
    const char *text(int32_t v) const override {
        auto it = texts.find(v);
        return it == texts.end() ? nullptr : it->second.c_str();
    }
};

// Appends every added text to one string and reports where it starts, so adding "abc" and then
// "de" gives offsets 0 and 3 with lengths 3 and 2.
struct MemoStore : CKPMemoStore {
    std::string bytes;
    bool add(const char *text, uint32_t length, uint32_t &outLength, uint32_t &outOffset) override {
        outOffset = uint32_t(bytes.size());
        bytes.append(text, length);
        outLength = length;
        return true;
    }
    // Copies at most what lies past the offset and succeeds only when the whole requested length
    // was read: with bytes "abcde", offset 3 and length 4 it reads 2 and returns false; an offset
    // at or past the end reads 0.
    bool fetch(char *buffer, uint32_t length, uint32_t offset, uint32_t &read) override {
        read = offset < bytes.size() ? uint32_t(std::min<size_t>(length, bytes.size() - offset)) : 0;
        std::copy_n(bytes.data() + offset, read, buffer);
        return read == length;
    }
};

// One value of a row: its bytes, or none for a null.
using Cell = std::optional<std::vector<uint8_t>>;
// Four bytes of the value in the host's byte order, the width the engine takes for an integer
// cell.
inline Cell intCell(int32_t v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}
// The text's bytes and a terminating 0, so "ab" makes a 3-byte cell.
inline Cell textCell(const std::string &t) {
    std::vector<uint8_t> b(t.begin(), t.end());
    b.push_back(0);
    return b;
}

// One beginQuery as recorded in calls and handed to rowsFor.
struct QueryCall {
    std::string select, from, where, orderBy;
    int32_t company;
};

class FakeSession : public CKPSession {
  public:
    // companies and companyNames are read by the same index; an index past either vector makes
    // at() throw std::out_of_range.
    std::vector<int32_t> companies{100};
    std::vector<std::string> companyNames{"Main"};
    std::string languageCode = "E", languageName = "English";
    CKPConvertSettings settings;
    // Tables named in the map are allowed only in the listed companies.
    std::map<std::string, std::vector<int32_t>> permittedIn;
    std::map<std::string, EnumTexts> enums; // "table.field"
    // Rows per query: the rows a query gets are chosen by rowsFor.
    std::function<std::vector<std::vector<Cell>>(const QueryCall &)> rowsFor;
    // fetches_ counts across all queries and only while this is nonzero, so 3 fails the third
    // fetch of the session whichever query makes it; 0 never fails.
    uint32_t failFetchAt = 0; // the n-th fetch (from 1) fails with 900
    std::vector<QueryCall> calls;
    std::vector<std::string> logLines;
    int permissionChecks = 0;

    int getCompanyCount() const override { return int(companies.size()); }
    int32_t getCompanyNumber(int i) const override { return companies.at(size_t(i)); }
    SAnsiString getCompanyName(int i) const override { return companyNames.at(size_t(i)).c_str(); }
    const char *getLanguageCode() const override { return languageCode.c_str(); }
    const char *getLanguageName() const override { return languageName.c_str(); }
    const CKPConvertSettings &getConvertSettings() const override { return settings; }
    uint32_t getTrimMode() const override { return 0; }
    // Treats local time as UTC: whole days since kDayNumber1970 times 86400 plus the seconds of
    // the day, so the day after kDayNumber1970 at 00:00:10 gives 86410.
    bool localToUTC(uint32_t y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi, uint32_t s,
                    int32_t &value) const override {
        int32_t day = CKPConverter::dayNumberFromDate(int32_t(y), int32_t(mo), int32_t(d));
        value = (day - kDayNumber1970) * 86400 + int32_t(CKPConverter::secondsOfDay(h, mi, s));
        return true;
    }
    // No offset is applied, matching localToUTC, so the two convert back and forth without change.
    void utcToLocal(int64_t utc, int32_t &dayNumber, uint32_t &seconds) const override {
        CKPConverter::splitEpochSeconds(utc, dayNumber, seconds);
    }
    // Always KP_OK: a field with no entry in enums answers a null table, and the error text is
    // never written.
    KPResult getEnumTexts(const char *table, const char *field, const CKPEnumTexts *&out, char *) override {
        auto it = enums.find(std::string(table) + "." + field);
        out = it == enums.end() ? nullptr : &it->second;
        return KP_OK;
    }
    // A new store on each call; the caller owns and deletes it.
    CKPMemoStore *createMemoStore() override { return new MemoStore; }

    // The call is recorded before rowsFor runs, so rowsFor gets calls.back(); without rowsFor the
    // query has no rows. Handles count up from 1 and are never reused, and the answer is always
    // 200.
    uint32_t beginQuery(uint32_t &query, const char *select, const char *from, const char *where,
                        const char *orderBy, int32_t company) override {
        calls.push_back({select, from, where, orderBy, company});
        std::vector<std::vector<Cell>> rows;
        if (rowsFor)
            rows = rowsFor(calls.back());
        query = nextHandle_++;
        running_[query] = {std::move(rows), 0};
        return 200;
    }
    // The failure check comes before the handle is looked up, so the chosen fetch answers 900
    // whatever the handle. Once the rows are used up, this and every later fetch answer 536;
    // otherwise the next row becomes current.
    uint32_t fetchQuery(uint32_t query) override {
        if (failFetchAt && ++fetches_ == failFetchAt)
            return 900;
        auto &r = running_.at(query);
        if (r.next >= r.rows.size())
            return 536;
        r.current = r.next++;
        return 200;
    }
    // The arrays are new here, but their pointers point into the stored cells, so they stay valid
    // until endQuery drops the rows. A null cell gives a null pointer and size 0. Each call adds
    // one to valueSets until freeFieldValues.
    uint32_t getFieldValues(uint32_t query, uint32_t &count, void **&values, uint32_t *&sizes) override {
        auto &r = running_.at(query);
        const auto &row = r.rows.at(r.current);
        count = uint32_t(row.size());
        values = new void *[count];
        sizes = new uint32_t[count];
        for (uint32_t i = 0; i < count; ++i) {
            values[i] = row[i] ? const_cast<uint8_t *>(row[i]->data()) : nullptr;
            sizes[i] = row[i] ? uint32_t(row[i]->size()) : 0;
        }
        ++valueSets;
        return 200;
    }
    // Frees both arrays, clears the caller's pointers and balances valueSets so idle() can report
    // that every array was given back.
    void freeFieldValues(uint32_t, void **&values, uint32_t *&sizes) override {
        delete[] values;
        delete[] sizes;
        values = nullptr;
        sizes = nullptr;
        --valueSets;
    }
    // Drops the query's rows; a later fetch on this handle makes at() throw.
    uint32_t endQuery(uint32_t query) override {
        running_.erase(query);
        return 200;
    }
    // Counts every check. A table not in permittedIn is allowed in any company; with {"t": {100}},
    // company 100 may read t and company 200 may not.
    uint32_t checkTablePermission(const char *table, int32_t company, bool &allowed) override {
        ++permissionChecks;
        auto it = permittedIn.find(table);
        allowed = it == permittedIn.end() ||
                  std::find(it->second.begin(), it->second.end(), company) != it->second.end();
        return 200;
    }
    // Answers "Table " and the name, and counts the calls in descriptions.
    uint32_t getTableDescription(const char *table, SAnsiString &description) override {
        ++descriptions;
        description = (std::string("Table ") + table).c_str();
        return 200;
    }
    // The link paths answered (not owned) and the status.
    KbLinkPathInfo *linkPaths = nullptr;
    uint32_t linkPathStatus = 200;
    int linkPathsOut = 0;
    // Hands out linkPaths only while the status is 200, and linkPathsOut counts those handed out
    // and not yet freed, so it returns to 0 when every free matches.
    uint32_t getTableLinkPaths(const char *, const char *, KbLinkPathInfo *&info) override {
        info = linkPathStatus == 200 ? linkPaths : nullptr;
        linkPathsOut += info ? 1 : 0;
        return linkPathStatus;
    }
    // Only counts and clears the pointer; linkPaths belongs to the test, so nothing is deleted.
    void freeTableLinkPaths(KbLinkPathInfo *&info) override {
        linkPathsOut -= info ? 1 : 0;
        info = nullptr;
    }
    int descriptions = 0;
    uint32_t memoStatus = 200;
    // A status other than 200 is answered without touching the text; otherwise company 100 and
    // number 17 give "text 17 of 100".
    uint32_t getMemoText(int32_t company, uint32_t number, SAnsiString &text) override {
        if (memoStatus != 200)
            return memoStatus;
        text = ("text " + std::to_string(number) + " of " + std::to_string(company)).c_str();
        return 200;
    }
    // Writes at most 255 bytes including the terminator; 200 maps to KP_OK and every other status
    // to 1.
    KPResult mapBridgeStatus(uint32_t status, char *errorText) override {
        if (errorText)
            std::snprintf(errorText, 255, "bridge status %u", status);
        return status == 200 ? KP_OK : 1;
    }
    // Always 1, with a missing argument printed as nothing.
    KPResult mapDriverStatus(KPResult status, char *errorText, const char *a1, const char *a2) override {
        if (errorText)
            std::snprintf(errorText, 255, "status %u %s %s", status, a1 ? a1 : "", a2 ? a2 : "");
        return 1;
    }
    void log(const char *text) override { logLines.push_back(text); }
    // The query-language definitions come from the parser's built-in set rather than a resource
    // file.
    bool loadText(uint32_t id, SAnsiString &text) override {
        return CKPSQLExprParser::builtinDefinition(id, text);
    }

    int valueSets = 0; // value arrays handed out and not freed
    // True once every query has ended and every value array has been freed.
    bool idle() const { return running_.empty() && valueSets == 0; }

  private:
    // next is the index of the row the next fetch takes; current is the row getFieldValues reads,
    // and it is 0 before the first fetch.
    struct Running {
        std::vector<std::vector<Cell>> rows;
        size_t next = 0, current = 0;
    };
    std::map<uint32_t, Running> running_;
    uint32_t nextHandle_ = 1;
    uint32_t fetches_ = 0;
};

} // namespace qktest
