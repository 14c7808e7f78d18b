/*
 * Holds the six query texts and caches what is derived from them. setup copies the texts, splits
 * the select list on commas, keeps its distinct names, and rewrites the FROM text in reference
 * order; buildText then joins everything into the ERP query text. Two flags mark the split and
 * distinct lists as done so repeated calls reuse them, and assign and clear reset them for a new
 * query.
 */
#include "cknquerydef.h"

#include "dafilehelpers.h"
#include "knapi.h"
#include "qpd_dd.h"

#include <algorithm>
#include <cstring>
#include <functional>

// The flags are reset so the new select text is split again; any exception while copying answers
// false, which setup reports as no memory.
bool CKnQueryDef::assign(const KnQueryRecord &record) {
    try {
        const char *source[6] = {record.select,  record.from,    record.where,
                                 record.orderBy, record.groupBy, record.misc};
        for (int i = 0; i < 6; i++)
            texts[i] = source[i];
        m_selectItems.clear();
        m_uniqueNames.clear();
        m_selectSplit = m_selectUnique = false;
        return true;
    } catch (...) {
        return false;
    }
}

void CKnQueryDef::clear() {
    for (SAnsiString &t : texts)
        t = SAnsiString();
    m_selectItems.clear();
    m_uniqueNames.clear();
    m_selectSplit = m_selectUnique = false;
}

uint32_t CKnQueryDef::setup(const KnQueryRecord &record) {
    if (!assign(record))
        return DS_NO_MEMORY;
    uint32_t status = splitSelect();
    if (status == DS_OK)
        status = uniqueSelect();
    if (status == DS_OK)
        status = orderFrom();
    return status;
}

uint32_t CKnQueryDef::splitSelect() {
    if (m_selectSplit)
        return DS_OK;
    if (!SplitText(m_selectItems, texts[Select].c_str(), ","))
        return DS_NO_MEMORY;
    m_selectSplit = true;
    return DS_OK;
}

// Items that differ only in their element give one name, kept in first-seen order.
uint32_t CKnQueryDef::uniqueSelect() {
    if (m_selectUnique)
        return DS_OK;
    uint32_t status = splitSelect();
    if (status != DS_OK)
        return status;
    try {
        m_uniqueNames.clear();
        for (const SAnsiString &item : m_selectItems) {
            SAnsiString name;
            uint32_t element = 0;
            if (!SplitTableName(item.c_str(), name, element))
                return DS_NO_MEMORY;
            if (std::find(m_uniqueNames.begin(), m_uniqueNames.end(), name) == m_uniqueNames.end())
                m_uniqueNames.push_back(name);
        }
    } catch (...) {
        return DS_NO_MEMORY;
    }
    m_selectUnique = true;
    return DS_OK;
}

// Each comma item is split on spaces: one piece is a table acting as its own alias, two pieces are
// table and alias, and anything else, such as an empty item or three pieces, is a FROM error.
uint32_t CKnQueryDef::parseFrom(KnTextList &tables, KnTextList &aliases) const {
    tables.clear();
    aliases.clear();
    KnTextList items;
    if (!SplitText(items, texts[From].c_str(), ","))
        return DS_NO_MEMORY;
    try {
        for (const SAnsiString &item : items) {
            KnTextList pieces;
            if (!SplitText(pieces, item.c_str(), " "))
                return DS_NO_MEMORY;
            if (pieces.size() == 1 && !pieces[0].isEmpty()) {
                tables.push_back(pieces[0]);
                aliases.push_back(pieces[0]);
            } else if (pieces.size() == 2 && !pieces[0].isEmpty() && !pieces[1].isEmpty()) {
                tables.push_back(pieces[0]);
                aliases.push_back(pieces[1]);
            } else {
                return DS_FROM;
            }
        }
    } catch (...) {
        return DS_NO_MEMORY;
    }
    return DS_OK;
}

// A depth-first walk from each unvisited table records the depth of every table it reaches;
// sorting stably by depth and reading backwards puts the deepest tables first. With refs 0:[1],
// 1:[2], the walk (0,0),(1,1),(2,2) gives order 2,1,0. The visited marks stop cycles, and the
// recursion can go as deep as the table count.
std::vector<size_t> CKnQueryDef::referenceOrder(const std::vector<std::vector<size_t>> &refs) {
    size_t n = refs.size();
    std::vector<bool> visited(n, false);
    std::vector<size_t> order;
    for (size_t i = 0; i < n; i++) {
        if (visited[i])
            continue;
        std::vector<std::pair<size_t, size_t>> walk; // table, depth
        std::function<void(size_t, size_t)> visit = [&](size_t t, size_t depth) {
            visited[t] = true;
            walk.emplace_back(t, depth);
            for (size_t k : refs[t])
                if (!visited[k])
                    visit(k, depth + 1);
        };
        visit(i, 0);
        std::stable_sort(walk.begin(), walk.end(), [](auto &a, auto &b) { return a.second < b.second; });
        for (auto it = walk.rbegin(); it != walk.rend(); ++it)
            order.push_back(it->first);
    }
    return order;
}

uint32_t CKnQueryDef::orderFrom() {
    KnTextList tables, aliases;
    uint32_t status = parseFrom(tables, aliases);
    if (status != DS_OK)
        return status;
    try {
        std::vector<std::vector<size_t>> refs(tables.size());
        for (size_t i = 0; i < tables.size(); i++) {
            // Every FROM table needs a dictionary entry; one without ends the ordering with the
            // general ERP status.
            dd_table *dd = srdd(tables[i].c_str());
            if (!dd)
                return DS_ERP_GENERAL;
            for (int r = 0; r < dd->nrefs; r++) {
                SAnsiString target;
                if (!TablePart(dd->references[r].parent_name, target))
                    return DS_NO_MEMORY;
                // A parent name counts only when it names a FROM table, and only its first
                // occurrence, so in a self-join references point at the first instance.
                auto found = std::find(tables.begin(), tables.end(), target);
                if (found == tables.end())
                    continue;
                size_t k = static_cast<size_t>(found - tables.begin());
                if (std::find(refs[i].begin(), refs[i].end(), k) == refs[i].end())
                    refs[i].push_back(k);
            }
        }
        SAnsiString from;
        for (size_t k : referenceOrder(refs)) {
            if (!from.isEmpty())
                from.append(",");
            from.append(tables[k]);
            // An alias is written only when it differs from the table name, matching the one-piece
            // form parseFrom accepts.
            if (!(tables[k] == aliases[k]))
                from = from + " " + aliases[k];
        }
        // prepare parses this rewritten text afterwards, so tables are opened in this order.
        texts[From] = from;
    } catch (...) {
        return DS_NO_MEMORY;
    }
    return DS_OK;
}

// The SELECT part is written only when there are distinct names, and each non-empty text follows
// with its keyword; names a.x and a.y with FROM "T a" and WHERE "a.x>1" give "SELECT a.x,a.y FROM
// T a WHERE a.x>1".
uint32_t CKnQueryDef::buildText(SAnsiString &out) {
    uint32_t status = uniqueSelect();
    if (status != DS_OK)
        return status;
    try {
        out = SAnsiString();
        if (!m_uniqueNames.empty()) {
            out.append("SELECT ");
            for (size_t i = 0; i < m_uniqueNames.size(); i++) {
                if (i)
                    out.append(",");
                out.append(m_uniqueNames[i]);
            }
        }
        // The ERP grammar takes GROUP BY before ORDER BY.
        static const struct {
            Text text;
            const char *keyword;
        } parts[] = {{From, " FROM "},
                     {Where, " WHERE "},
                     {GroupBy, " GROUP BY "},
                     {OrderBy, " ORDER BY "},
                     {Misc, " "}};
        for (const auto &part : parts)
            if (!texts[part.text].isEmpty())
                out = out + part.keyword + texts[part.text];
    } catch (...) {
        return DS_NO_MEMORY;
    }
    return DS_OK;
}
