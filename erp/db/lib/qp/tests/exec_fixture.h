// Queries end to end: the fixture installation with its data loaded into the database server
// stand-in, started locally (lib/ipc_info), a logon and a transaction, and callbacks that bind
// host variables from a table and collect the delivered values as texts.
#pragma once

#include "al_isutl.h"
#include "ipc_testhooks.h"
#include "qp_fixture.h"

#include <map>
#include <unistd.h>

namespace qptest {

// State shared by the callbacks below and the tests that read it. crt gives each new name the
// handle equal to its position in names plus one. get looks the name up by that handle and reads
// its value from longs, doubles or strings. put records the texts that a query delivers.
struct Bindings {
    std::vector<std::string> names;             // handle - 1
    std::map<std::string, std::string> strings; // host variables
    std::map<std::string, int32_t> longs;
    std::map<std::string, double> doubles;
    std::map<intptr_t, std::string> values; // the last value per handle
    std::vector<std::string> row;           // the values of a row, in delivery order
    std::vector<std::string> kinds;         // the kind of each created variable
    // get copies a string here and writes a pointer into it into the caller's cell, so these bytes
    // change with every later string get.
    std::string string_value;               // the bytes a string binding points at
    // A counter that each for_update call raises by one before adding it, so the first call adds
    // 1.
    uint32_t update_word = 0;
};

// A function-local static, so one instance lives for the whole test process; ServerFixture::SetUp
// assigns a fresh Bindings so that one test's variables and rows do not reach the next.
inline Bindings &bindings() {
    static Bindings b;
    return b;
}

// A name seen before gets its old handle back, so two references to :low share one handle.
// "nosuch" gets 0 to play an unknown variable. Any other name is appended and gets the new size:
// the first name is 1, the second 2. When extra is given it is set to 4242;
// CallbacksValuesAndModes expects that word back as 4243 after for_update.
inline intptr_t crt(const char *name, uint8_t *kind, intptr_t *extra, int *, int) {
    Bindings &b = bindings();
    for (size_t i = 0; i < b.names.size(); i++)
        if (b.names[i] == name)
            return static_cast<intptr_t>(i + 1);
    if (strcmp(name, "nosuch") == 0)
        return 0; // a variable the caller does not know
    b.names.push_back(name);
    // Recorded so that a test can check whether a whole-record variable was created.
    b.kinds.push_back(*kind == SQL_KIND_RECORD ? "record" : "value");
    if (extra)
        *extra = 4242;
    return static_cast<intptr_t>(b.names.size());
}

// The first map that holds the name decides the type, checked in the order longs, doubles,
// strings, so a name in two maps is served as the earlier kind. Numbers are copied into cell by
// value; for strings, cell receives a pointer and size the byte count. The result is -1 when no
// map has the name.
inline int get(intptr_t handle, void *cell, uint8_t *type, int *size) {
    Bindings &b = bindings();
    // at() throws for handle 0 or for a handle beyond the names created, rather than reading past
    // the vector.
    const std::string &name = b.names.at(static_cast<size_t>(handle - 1));
    if (b.longs.count(name)) {
        *type = SQL_TYPE_LONG;
        int32_t v = b.longs[name];
        memcpy(cell, &v, sizeof v);
        return 0;
    }
    if (b.doubles.count(name)) {
        *type = SQL_TYPE_DOUBLE;
        double v = b.doubles[name];
        memcpy(cell, &v, sizeof v);
        return 0;
    }
    if (b.strings.count(name)) {
        // Copied so that the pointer written into cell refers to storage that Bindings owns.
        b.string_value = b.strings[name];
        *type = SQL_TYPE_STRING;
        const char *p = b.string_value.data();
        memcpy(cell, &p, sizeof p);
        *size = static_cast<int>(b.string_value.size());
        return 0;
    }
    return -1;
}

// Turns a delivered value into the text the tests compare. Integers are read big-endian, so the
// bytes 00 05 as DD_INT give "5". Floats are printed with %g, so 120.5 stays "120.5". Strings lose
// their trailing spaces. Type 0 shows a whole record by its size, and every other type is read as
// a 4-byte big-endian signed integer.
inline std::string text_of(const void *value, uint16_t type, uint16_t size) {
    const auto *p = static_cast<const unsigned char *>(value);
    // Folds the first n bytes, most significant first: 01 02 gives 0x0102, which is 258.
    auto be = [&](int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; i++)
            v = (v << 8) | p[i];
        return v;
    };
    switch (type) {
    case DD_BYTE:
    case DD_ENUM:
        // Goes through signed char so that the byte FF prints as -1, not 255.
        return std::to_string(static_cast<signed char>(p[0]));
    case DD_INT:
        // The cast to int16_t after the unsigned fold makes FF FE read as -2.
        return std::to_string(static_cast<int16_t>(be(2)));
    case DD_FLOAT: {
        char b[64];
        snprintf(b, sizeof b, "%g", static_cast<double>(al_load_float(p)));
        return b;
    }
    case DD_DOUBLE: {
        char b[64];
        snprintf(b, sizeof b, "%g", al_load_double(p));
        return b;
    }
    case DD_STRING:
    case DD_MBSTRING: {
        // Takes exactly size bytes, then strips the padding: "C001  " becomes "C001".
        std::string s(reinterpret_cast<const char *>(p), size);
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    }
    case 0:
        // CallbacksValuesAndModes expects this form, with size equal to the table's record length.
        return "<record " + std::to_string(size) + ">";
    default:
        return std::to_string(static_cast<int32_t>(be(4)));
    }
}

// The text is kept both as the handle's latest value and at the end of row. fetch_all clears row
// before each SqlFetch, so row then holds one row's values in delivery order.
inline void put(intptr_t handle, const void *value, uint16_t type, uint16_t size, const int32_t *) {
    Bindings &b = bindings();
    std::string t = text_of(value, type, size);
    b.values[handle] = t;
    b.row.push_back(t);
}

// The result is the caller's word plus the raised counter: with the 4242 from crt, the first call
// returns 4243.
inline uint32_t for_update(intptr_t word, void *, int, int) {
    return static_cast<uint32_t>(word) + ++bindings().update_word;
}

} // namespace qptest

class ServerFixture : public QpFixture {
  protected:
    // Hooks and bindings are reset before the callbacks are registered, so nothing from an earlier
    // test is seen. Then the erp database is built, ipc_info names the qkdbserv program built
    // under binDir, and the server's configuration asks it to write the transcript.txt that the
    // tests read.
    void SetUp() override {
        QpFixture::SetUp();
        ipc_reset_for_test();
        qptest::bindings() = qptest::Bindings{};
        sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<sql_func>(qptest::crt));
        sql_init_func(SQL_GET_EXTVAR, reinterpret_cast<sql_func>(qptest::get));
        sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func>(qptest::put));
        sql_init_func(SQL_FOR_UPDATE, reinterpret_cast<sql_func>(qptest::for_update));
        load("erp");
        writeKse("lib/ipc_info", std::string("kisam M ") + qk::test::binDir() + "/qkdbserv\n");
        writeKse("etc/qkdbserv.conf", "transcript transcript.txt\n");
    }
    // Logs off only after a successful logon; tests that log off themselves clear logged_on_ so
    // that this does not log off a second time.
    void TearDown() override {
        if (logged_on_)
            kdb_logoff();
        ipc_reset_for_test();
        QpFixture::TearDown();
    }
    // Builds ROOT/dbdata/DB.sqlite from the fixture's rows (or the rows given below dbdata/DB).
    void load(const std::string &db) {
        // Runs qkdbserv --load with the installation root and the database name. A non-zero exit
        // fails the test and shows the program's output. The ASSERT only returns from load, so the
        // caller goes on.
        std::string out;
        ASSERT_EQ(qk::test::runProgram("qkdbserv", {"--load", kse_, db}, &out), 0) << out;
    }
    // Logs on and starts one transaction once per test; later calls return the cached transaction.
    // The result is -1 when logon fails, and rows treats any result of 0 or less as a failure.
    int logon() {
        if (!logged_on_) {
            if (kdb_logon("tester") != 0)
                return -1;
            logged_on_ = true;
            trans_ = kdb_trans_start("PWKNSes");
        }
        return trans_;
    }
    // Parses, executes and fetches a query: the rows as texts, "|" between values.
    std::vector<std::string> rows(const std::string &text, int company = 100, SqlId *keep = nullptr) {
        std::vector<std::string> out;
        if (logon() <= 0) {
            ADD_FAILURE() << "logon";
            return out;
        }
        // Cleared so that a parse failure reports only this query's messages.
        qptest::messages().clear();
        SqlId id = SqlParse(text.c_str(), trans_, 0);
        if (!id) {
            ADD_FAILURE() << text << "\n" << qptest::joined(qptest::messages());
            return out;
        }
        if (SqlExec(id, company) != 0) {
            last_errno_ = kdb_errno;
            out.push_back("exec failed");
        } else {
            fetch_all(id, out);
        }
        if (keep)
            *keep = id;
        else
            SqlClose(id);
        return out;
    }
    // Fetches until SqlFetch returns non-zero. kdb_errno is saved after every fetch, so afterwards
    // last_errno_ holds the code of the fetch that ended the loop (110 at end of file, 111 with no
    // row at all, in HostVariableAndOrderByDesc). The bound of 100000 stops a fetch loop that
    // would never end.
    void fetch_all(SqlId id, std::vector<std::string> &out) {
        for (int i = 0; i < 100000; i++) {
            // Cleared before each fetch so that row holds only the values put during this fetch.
            qptest::bindings().row.clear();
            int r = SqlFetch(id);
            last_errno_ = kdb_errno;
            if (r != 0)
                break;
            std::string line;
            for (const std::string &v : qptest::bindings().row)
                line += (line.empty() ? "" : "|") + v;
            out.push_back(line);
        }
    }
    std::string transcript() const {
        // Empty when the server never wrote the file, so a test can still stream it into a failure
        // message.
        std::string p = kse("transcript.txt");
        return access(p.c_str(), F_OK) == 0 ? readFile(p) : "";
    }
    // kdb_errno after the last fetch, or after a failed execution in rows.
    int last_errno_ = 0;
    int trans_ = 0;
    bool logged_on_ = false;
};
