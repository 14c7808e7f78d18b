// The query processor's tests: the fixture installation's dictionary, the processor's state reset
// around each test, and the messages of the error callback collected.
#pragma once

#include "al_init.h"
#include "al_strm.h"
#include "dbc.h"
#include "erpdb_fixture.h"
#include "qp_int.h"
#include "qp_rds.h"
#include "tabledef.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qptest {

inline std::vector<std::string> &messages() {
    static std::vector<std::string> m;
    return m;
}

inline void collect(int, const char *message) { messages().push_back(message); }

// A stream of the runtime over a byte string: what is written is appended, reads take from the
// start.
struct Memory {
    std::string bytes;
    size_t at = 0;
};

inline int memory_read(intptr_t h, void *buf, int n) {
    auto *m = reinterpret_cast<Memory *>(h);
    size_t k = std::min(static_cast<size_t>(n), m->bytes.size() - m->at);
    memcpy(buf, m->bytes.data() + m->at, k);
    m->at += k;
    return static_cast<int>(k);
}

inline int memory_write(intptr_t h, const void *buf, int n) {
    reinterpret_cast<Memory *>(h)->bytes.append(static_cast<const char *>(buf), n);
    return n;
}

inline STRM *memory_stream(Memory &m, const char *mode) {
    return stream_new(reinterpret_cast<intptr_t>(&m), mode, 0, 512, memory_read, memory_write, nullptr,
                      nullptr, nullptr);
}

inline void close_memory(STRM *s) {
    sflush(s);
    s->close_fn = nullptr;
    sclose(s);
}

inline std::string hex(const std::string &s) {
    std::string out;
    char b[4];
    for (unsigned char c : s) {
        snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    return out;
}

inline std::string joined(const std::vector<std::string> &list) {
    std::string s;
    for (const std::string &m : list)
        s += m + "\n";
    return s;
}

} // namespace qptest

class QpFixture : public ErpDbFixture {
  protected:
    void SetUp() override {
        ErpDbFixture::SetUp();
        for (const char *v : {"KDB_DEBUG", "TT_SQL_TRACE", "USR_DBC_RES", "KDB_DRIVER"})
            unsetenv(v);
        qp_reset_for_test();
        qp_databases_reset_for_test();
        rds_reset_for_test();
        dbc_reset_for_test();
        tabledef_reset_for_test();
        qptest::messages().clear();
        sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(qptest::collect));
    }
    void TearDown() override {
        qp_reset_for_test();
        qp_databases_reset_for_test();
        dbc_reset_for_test();
        tabledef_reset_for_test();
        for (const char *v : {"KDB_DEBUG", "TT_SQL_TRACE", "USR_DBC_RES", "KDB_DRIVER"})
            unsetenv(v);
        ErpDbFixture::TearDown();
    }
    // Parses a query; the messages it reported are left in messages().
    SqlId parse(const std::string &text, int mode = 0) {
        qptest::messages().clear();
        return SqlParse(text.c_str(), 0, mode);
    }
    QpQuery *query(SqlId id) { return qp_query_of(id); }
    const std::vector<std::string> &messages() const { return qptest::messages(); }
    // Orders the tables and plans the query for a company, as the first execution does; 0 or -1.
    int plan(SqlId id, int company = 100) {
        QpQuery *q = qp_query_of(id);
        if (!q)
            return -1;
        QpQuery *saved = qp_current;
        qp_current = q;
        q->company = static_cast<uint16_t>(company);
        int r = qp_order_tables(q->selects, q->matrix);
        if (r == 0)
            r = qp_plan(q) < 0 ? -1 : 0;
        if (r == 0)
            qp_map_select_items(q);
        qp_current = saved;
        return r;
    }
    // The views of a query in the order they were made.
    std::vector<QpDbView *> views(SqlId id) {
        std::vector<QpDbView *> out;
        for (QpDbView *v = qp_query_of(id)->views; v; v = v->query_next)
            out.insert(out.begin(), v);
        return out;
    }
    // The query dump of a parsed query.
    std::string dump(SqlId id) {
        testing::internal::CaptureStderr();
        qp_dump_query(qp_query_of(id), 0);
        return testing::internal::GetCapturedStderr();
    }
};

// A parsed query made the current one, as evaluation and result sets report through it.
class CurrentQueryFixture : public QpFixture {
  protected:
    void SetUp() override {
        QpFixture::SetUp();
        id_ = SqlParse("select qty from tdsls041", 0, 0);
        qp_current = qp_query_of(id_);
    }
    void TearDown() override {
        qp_current = nullptr;
        QpFixture::TearDown();
    }
    SqlId id_ = 0;
};
