// A query's six texts and what the connector derives from them: the select
// items, the distinct column names, the FROM list ordered along the
// dictionary's references, and the ERP query text.
#pragma once

#include "kntext.h"

struct KnQueryRecord;

class CKnQueryDef {
  public:
    // assign, splitSelect, uniqueSelect and orderFrom; the first status other
    // than 200.
    uint32_t setup(const KnQueryRecord &record);
    bool assign(const KnQueryRecord &record);
    uint32_t splitSelect();
    uint32_t uniqueSelect();
    // The tables and aliases of the FROM text: 200, 203 or 530.
    uint32_t parseFrom(KnTextList &tables, KnTextList &aliases) const;
    // Reorders the FROM text so that tables reached through references come
    // first: 200, 203, 530 or 500 (a table without dictionary).
    uint32_t orderFrom();
    uint32_t buildText(SAnsiString &out);
    void clear();

    // The order of FROM indexes for reference lists (refs[i]: the FROM
    // indexes that table i refers to, first match, no repeats).
    static std::vector<size_t> referenceOrder(const std::vector<std::vector<size_t>> &refs);

    enum Text { Select, From, Where, OrderBy, GroupBy, Misc };
    SAnsiString texts[6];
    const KnTextList &selectItems() const { return m_selectItems; }
    const KnTextList &uniqueNames() const { return m_uniqueNames; }

  private:
    bool m_selectSplit = false;
    bool m_selectUnique = false;
    KnTextList m_selectItems;
    KnTextList m_uniqueNames;
};
