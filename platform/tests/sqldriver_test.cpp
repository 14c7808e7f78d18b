// The engine's driver interface: the records without pointers against golden
// bytes written by hand, and the list of entry points.
#include "qkengine/sqldriver.h"
#include "qkengine/tlxodbc.h"

#include "qktest.h"

#include <cstring>
#include <set>
#include <string>

namespace {

// This copies the object's raw bytes, padding included. Records must therefore be
// value-initialised with `{}` for the comparison with golden bytes to be repeatable.
template <typename Record> std::string bytesOf(const Record &r) {
    return std::string(reinterpret_cast<const char *>(&r), sizeof r);
}

// The name is joined to the folder that QK_SQLDRIVER_GOLDEN names.
std::string golden(const char *name) {
    return qk::test::goldenBytes(std::string(QK_SQLDRIVER_GOLDEN) + "/" + name);
}

// `strcpy` does no bounds check: `text` plus its NUL must fit in `field`.
void put(char *field, const char *text) { std::strcpy(field, text); }

TEST(SqlDriverRecords, PointerFreeRecordsMatchTheirGoldenBytes) {
    SQLLogonRecord placeholder{};
    put(placeholder.serverName, "*KELMSERVER*;100");
    put(placeholder.databaseName, "VER=42b7;KSE=prod;COMP=100,200;PROT=0;SRV=erp1;");
    put(placeholder.userName, "admin");
    EXPECT_EQ(bytesOf(placeholder), golden("logon_record_placeholder.golden"));

    SQLLogonRecord full{};
    put(full.serverType, "Kelm");
    put(full.serverName, "erp1;200");
    put(full.databaseName, "VER=42b7;KSE=prod;COMP=200;PROT=1;PORT=2000;DBP=main;SUSR=clerk;");
    put(full.userName, "admin");
    EXPECT_EQ(bytesOf(full), golden("logon_record_full.golden"));

    SQLLogonOptions options{};
    // `size` holds the record's own size in bytes.
    options.size = sizeof options;
    options.promptMode = 2;
    EXPECT_EQ(bytesOf(options), golden("logon_options.golden"));

    SQLJoinOptionRecord join{};
    join.joinType = SQL_JOIN_EQUAL;
    put(join.name, "Equal");
    EXPECT_EQ(bytesOf(join), golden("join_option.golden"));

    SQLMemoCell cell{SQL_MEMO_NOT_FETCHED, 4711, 4711};
    EXPECT_EQ(bytesOf(cell), golden("memo_cell.golden"));

    SQLTableListFilter filter{};
    put(filter.pattern, "T%,_X");
    filter.ask = 1;
    EXPECT_EQ(bytesOf(filter), golden("table_filter.golden"));

    // The first member is the record's own size, as with `options` above.
    SQLFunctionParam param{sizeof(SQLFunctionParam), SQL_TYPE_STRING};
    EXPECT_EQ(bytesOf(param), golden("function_param.golden"));
}

TEST(SqlDriverRecords, LinkFieldRecordsHoldTheirIndexNumbers) {
    // `sizeFor(0)` equals the plain record's size, and `sizeFor(3)` is 4 bytes larger.
    EXPECT_EQ(SQLLinkFieldRecord::sizeFor(0), sizeof(SQLLinkFieldRecord));
    EXPECT_EQ(SQLLinkFieldRecord::sizeFor(3), sizeof(SQLLinkFieldRecord) + 4);
    // The offset depends on pointer width: 2 + 8 + 4 = 14 on a 64-bit build, and 2 + 4 + 4 = 10 on
    // a 32-bit one.
    EXPECT_EQ(offsetof(SQLLinkFieldRecord, indexNumbers), 2 + sizeof(void *) + 4);
}

TEST(SqlDriverEntries, InterfaceHas73EntriesTheForwardingDriver11MoreAndTLXOdbcItsOwn72) {
    std::set<std::string> all;
    size_t base = 0, forwarding = 0;
// Each X-macro expansion counts one entry and adds its name to `all`. A set size of 84, equal to
// 73 + 11, shows that no name appears twice or in both lists.
#define QK_COUNT_BASE(name) ++base, all.insert(#name);
#define QK_COUNT_FORWARDING(name) ++forwarding, all.insert(#name);
    SQLDRIVER_ENTRIES_152(QK_COUNT_BASE)
    SQLDRIVER_ENTRIES_FORWARDING(QK_COUNT_FORWARDING)
#undef QK_COUNT_BASE
#undef QK_COUNT_FORWARDING
    EXPECT_EQ(base, 73u);
    EXPECT_EQ(forwarding, 11u);
    EXPECT_EQ(all.size(), 84u);

    // TLXOdbc: 68 of them, among them every forwarding one, and its own four.
    std::set<std::string> tlx;
#define QK_COUNT_TLX(name) tlx.insert(#name);
    // `tlx` is a set, so a name listed twice would lower its size below 72.
    TLXODBC_ENTRIES(QK_COUNT_TLX)
#undef QK_COUNT_TLX
    EXPECT_EQ(tlx.size(), 72u);
    size_t own = 0;
    // An entry counts as TLXOdbc's own only if it appears in neither list and its name starts with
    // "TLX".
    for (const std::string &name : tlx)
        own += all.count(name) == 0 && name.compare(0, 3, "TLX") == 0;
    EXPECT_EQ(own, 4u);
// Each forwarding entry must also be in TLXOdbc's list. A missing one is reported by name.
#define QK_IN_TLX(name) EXPECT_EQ(tlx.count(#name), 1u) << #name;
    SQLDRIVER_ENTRIES_FORWARDING(QK_IN_TLX)
#undef QK_IN_TLX
}

} // namespace
