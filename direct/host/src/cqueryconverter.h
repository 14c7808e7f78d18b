// The query of the interface as the connector's query record. The record
// has the sort text before the grouping text; the interface the other way.
#pragma once

#include "KelmInterface.hh"
#include "knapi.h"
#include "sstring.h"

class CQueryConverter {
  public:
    // False when a text has a character without a multibyte form.
    bool convert(const KelmQuery &query);
    const KnQueryRecord &record();
    // "SELECT s FROM f WHERE w GROUP BY g ORDER BY o MISC m", every keyword written.
    SAnsiString logLine() const;

    SAnsiString select, from, where, orderBy, groupBy, misc;

  private:
    KnQueryRecord m_record{};
};
