// The data dictionary: the fixture installation's tables and domains, the edges of the file
// formats, the modes of the cache and the references between tables.
#include "erpdb_fixture.h"

#include "al_init.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

class Dd : public ErpDbFixture {
  protected:
    // Skips the eight-character table name and the dot, leaving the field. A missing column prints
    // as "(none)" so a failed comparison stays readable.
    static std::string field(const dd_column *c) { return c ? c->name + 9 : "(none)"; }
    // Collects the full names of a null-terminated column list; a null list gives an empty vector.
    static std::vector<std::string> names(dd_column **list) {
        std::vector<std::string> out;
        for (dd_column **c = list; c && *c; c++)
            out.push_back((*c)->name);
        return out;
    }
    // A table file of one package-tt table whose fields are "name domain [depth]" lines.
    static std::string tableText(const std::string &table, const std::vector<std::string> &fields,
                                 const std::string &tail = "") {
        // Each entry becomes an F section with the qualified name and the rest of the entry as the
        // domain. For example, "a tts5" in table t gives "F\n:N   :t.a\n:DO  :tts5\n". The tail,
        // such as an index section, follows the fields.
        std::string text = ":H   :" + table + "\n";
        for (const std::string &f : fields) {
            size_t sp = f.find(' ');
            text += "F\n:N   :" + table + "." + f.substr(0, sp) + "\n:DO  :" + f.substr(sp + 1) + "\n";
        }
        return text + tail;
    }
};

TEST_F(Dd, CustomerTableOfTheFixture) {
    dd_table *t = srdd("tcmcs010");
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->name, "tcmcs010");
    EXPECT_STREQ(t->d_text, "Customers");
    EXPECT_STREQ(t->u_text, "cust");
    EXPECT_EQ(t->ncolumns, 22); // 18 fields, 2 keys, _dlock and _compnr
    EXPECT_EQ(t->rowlen, 116);
    EXPECT_EQ(t->reclen, 122);
    EXPECT_EQ(t->nkeys, 2);
    // Columns are ordered by field name, ignoring the table prefix.
    for (int i = 1; i < t->ncolumns; i++)
        EXPECT_LT(strcmp(t->columns[i - 1].name + 9, t->columns[i].name + 9), 0) << "sorted by field";

    // Expected layout of some of the columns: offset, length, type, depth and flags. A composite
    // spans its children, as addr does over stre at the same offset.
    struct Col {
        const char *field;
        int offset, length, type, depth, flags;
    } cols[] = {
        {"cuno", 0, 6, DD_STRING, 1, 0},
        {"nama", 6, 20, DD_STRING, 1, 0},
        {"addr", 26, 30, DD_COMPOSITE, 0, 0},
        {"stre", 26, 20, DD_STRING, 1, DDC_CHILD},
        {"phon", 56, 12, DD_STRING, 3, DDC_ARRAY},
        {"actv", 68, 1, DD_ENUM, 1, 0},
        {"opts", 69, 4, DD_SET, 1, 0},
        {"ival", 74, 2, DD_INT, 1, 0},
        {"fval", 80, 4, DD_FLOAT, 1, 0},
        {"crlm", 84, 8, DD_DOUBLE, 1, 0},
        {"crdt", 92, 4, DD_DATE, 1, 0},
        {"vval", 100, 4, DD_VLONG, 1, 0},
        {"mtxt", 104, 8, DD_MBSTRING, 1, 0},
        {"_dlock", 116, 4, DD_LONG, 1, DDC_SYSTEM},
        {"_compnr", 120, 2, DD_INT, 1, DDC_SYSTEM},
    };
    for (const Col &c : cols) {
        SCOPED_TRACE(c.field);
        dd_column *col = dd_column_in_table(t, c.field);
        ASSERT_NE(col, nullptr);
        EXPECT_EQ(col->offset, c.offset);
        EXPECT_EQ(col->length, c.length);
        EXPECT_EQ(col->type, c.type);
        // The depth of a composite column is not checked.
        if (c.type != DD_COMPOSITE) {
            EXPECT_EQ(col->depth, c.depth);
        }
        EXPECT_EQ(col->flags, c.flags);
    }
    EXPECT_EQ(names(dd_column_in_table(t, "addr")->children),
              (std::vector<std::string>{"tcmcs010.stre", "tcmcs010.city"}));
    EXPECT_EQ(field(t->primary), "cuno");
    EXPECT_EQ(field(t->refcnt_d), "Refcntd");
    EXPECT_EQ(t->refcnt_u, nullptr);
    // A key column lists its key fields as children.
    EXPECT_EQ(names(dd_column_in_table(t, "_index2")->children), std::vector<std::string>{"tcmcs010.city"});
    EXPECT_EQ(dd_find_key(t, 1)->du, 1);
    EXPECT_EQ(dd_find_key(t, 1)->a, 1);
    // Key 3 does not exist, since the table has two keys.
    EXPECT_EQ(dd_find_key(t, 3), nullptr);

    // Defaults: blanks, the DEF value of the enumeration, -1 for the company number.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(t->default_row), 6), "      ");
    EXPECT_EQ(t->default_row[68], 1);
    // The two bytes of the company number at 120 are both 0xff, which is -1.
    EXPECT_EQ(t->default_row[120], 0xff);
    EXPECT_EQ(t->default_row[121], 0xff);

    // One byte run over every plain column but the reference counter.
    ASSERT_NE(t->runs, nullptr);
    EXPECT_EQ(t->runs[0].offset, 0);
    EXPECT_EQ(t->runs[0].length, 112);
    // A zero-length entry ends the list of runs.
    EXPECT_EQ(t->runs[1].length, 0);

    ASSERT_EQ(t->nrefcounts, 1);
    EXPECT_STREQ(t->refcounts[0].child_name, "tdsls040.cuno");
    EXPECT_EQ(t->refcounts[0].mode, 2 | (1 << 2) | (2 << 5) | 0x100);

    // dd_sorted_columns fills the caller's array and returns it. The list ends with a null after
    // 17 entries, so it holds fewer than the table's 22 columns.
    dd_column *sorted[32];
    ASSERT_EQ(dd_sorted_columns(t, sorted), sorted);
    EXPECT_EQ(field(sorted[0]), "cuno");
    EXPECT_EQ(field(sorted[3]), "city");
    EXPECT_EQ(field(sorted[16]), "Refcntd");
    EXPECT_EQ(sorted[17], nullptr);
}

TEST_F(Dd, CompositeKeyGroupsAndRunsOfTheOrderLines) {
    dd_table *t = srdd("tdsls041");
    ASSERT_NE(t, nullptr);
    dd_column *okey = dd_column_in_table(t, "okey"); // named before its children
    EXPECT_EQ(okey->offset, 0);
    EXPECT_EQ(okey->length, 6);
    EXPECT_EQ(names(dd_column_in_table(t, "_index1")->children),
              (std::vector<std::string>{"tdsls041.orno", "tdsls041.pono"}));
    // The key column has the same length as the composite okey that covers the same bytes.
    EXPECT_EQ(dd_column_in_table(t, "_index1")->length, 6);
    EXPECT_EQ(names(dd_key_leaf_columns(t, 1, nullptr)),
              (std::vector<std::string>{"tdsls041.orno", "tdsls041.pono"}));
    // Sorted fields: _compnr _dlock _index1 item okey orno pono qty.
    std::vector<uint16_t> groups(t->groups, t->groups + 8);
    // One entry per sorted field, in the order of the comment above.
    EXPECT_EQ(groups, (std::vector<uint16_t>{3, 2, 3, 7, 1, 5, 1, 6}));
    ASSERT_NE(t->runs, nullptr);
    EXPECT_EQ(t->runs[0].offset, 0);
    EXPECT_EQ(t->runs[0].length, 6);
    // The runs skip the bytes from 6 to 14.
    EXPECT_EQ(t->runs[1].offset, 14);
    EXPECT_EQ(t->runs[1].length, 4);
    EXPECT_EQ(t->runs[2].length, 0);
    EXPECT_TRUE(dd_column_in_table(t, "qty")->flags & DDC_ASECTION);
    EXPECT_EQ(dd_column_in_table(t, "orno")->flags, DDC_CHILD | DDC_REFERS | DDC_ASECTION);

    unsigned char row[32] = {};
    const unsigned char packed[] = {0, 0, 0, 7, 0, 2};
    // Key 1 is unpacked into its row positions, and the result points just past the six key bytes
    // consumed.
    EXPECT_EQ(dd_key_to_row(row, packed, dd_find_key(t, 1)), packed + 6);
    EXPECT_EQ(row[3], 7);
    EXPECT_EQ(row[5], 2);
}

TEST_F(Dd, DomainsAndEnumerations) {
    dd_domain *yesno = dd_find_domain("tcyesno");
    ASSERT_NE(yesno, nullptr);
    EXPECT_EQ(yesno->type, DD_ENUM);
    EXPECT_EQ(yesno->length, 1);
    ASSERT_NE(yesno->enums, nullptr);
    ASSERT_NE(yesno->enums->next, nullptr);
    // Each language has its own list of enumeration texts, and the first language comes first.
    EXPECT_EQ(yesno->enums->language, '1');
    EXPECT_EQ(yesno->enums->next->language, '2');
    EXPECT_STREQ(yesno->enums->next->entries[1].description, "Nein");
    EXPECT_EQ(yesno->enums->longest, 3);
    // A constant name maps to its enumeration value.
    EXPECT_EQ(dd_enum_value(yesno, "no"), 2);
    int32_t value = 0;
    EXPECT_EQ(dd_enum_constant("tcopts.blue", &value), dd_find_domain("tcopts"));
    EXPECT_EQ(value, 4); // the third constant of a set is bit 2
    EXPECT_EQ(dd_enum_constant("tcopts.purple", &value), nullptr);
    EXPECT_EQ(dd_enum_constant("tccuno.x", nullptr), nullptr); // not an enumeration
    dd_domain *cuno = dd_find_domain("tccuno");
    EXPECT_STREQ(cuno->texts, "Customer");
    EXPECT_STREQ(cuno->texts + 12, "cuno"); // L, then IL, O and IF empty, then DM
    EXPECT_EQ(dd_find_domain("tcnone"), nullptr);
    EXPECT_EQ(dd_find_domain("zz"), nullptr); // a package without a domain file
    EXPECT_NE(dd_cached_domains("zz"), nullptr) << "cached as an empty set";
}

TEST_F(Dd, DomainFileEdges) {
    // A byte sequence that must pass through the description unchanged.
    std::string esc = "\x9b\x01\x02~";
    // An entry line holds the value, the constant and, after '~', the description. In it "\~"
    // yields '~' and "\\" yields '\', and trailing blanks are dropped. The second description, of
    // 300 characters, is cut to 256.
    writeDomainFile("tt", "D\n:N   :ttenum\n:T   :e1\n:B   :2\n"
                          " 001a~back\\~slash \\\\ " +
                              esc +
                              " end  \n"
                              " 003b~" +
                              std::string(300, 'x') +
                              "\n"
                              "D\n:N   :ttstr\n:T   :s\n:CL  :0\n"
                              "D\n:N   :ttmb\n:CL  :9\n:T   :m\n"
                              "D\n:N   :ttmb2\n:T   :m\n:CL  :9\n");
    dd_domain *e = dd_find_domain("ttenum");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->enums->entries[0].description), "back~slash \\ " + esc + " end");
    EXPECT_EQ(e->enums->entries[1].value, 3);
    EXPECT_EQ(strlen(e->enums->entries[1].description), 256u);
    EXPECT_EQ(dd_find_domain("ttstr")->length, 0);
    EXPECT_TRUE(logged("WARNING: invalid string len for str (CLEN): 0"));
    EXPECT_EQ(dd_find_domain("ttmb")->length, 4) << "T after CL sets the default length";
    EXPECT_EQ(dd_find_domain("ttmb2")->length, 9);
}

TEST_F(Dd, TableFileEdges) {
    // A record adds _dlock (4 bytes) and _compnr (2 bytes) to the row. A 3066-byte field gives
    // 3066 + 4 + 2 = 3072, the limit, and 3067 exceeds it. A key of 247 bytes fits the index
    // limit, but 248 does not.
    writeDomainFile("tt", "D\n:N   :tts3066\n:T   :s\n:CL  :3066\n"
                          "D\n:N   :tts3067\n:T   :s\n:CL  :3067\n"
                          "D\n:N   :tts247\n:T   :s\n:CL  :247\n"
                          "D\n:N   :tts248\n:T   :s\n:CL  :248\n"
                          "D\n:N   :tts5\n:T   :s\n:CL  :5\n"
                          "D\n:N   :ttl\n:T   :l\n");
    writeTableFile("ttrow001", tableText("ttrow001", {"a tts3066"}));
    writeTableFile("ttrow002", tableText("ttrow002", {"a tts3067"}));
    writeTableFile("ttkey001", tableText("ttkey001", {"a tts247"}, "I\n:I   :1\n:K  F:ttkey001.a\n"));
    writeTableFile("ttkey002", tableText("ttkey002", {"a tts248"}, "I\n:I   :1\n:K  F:ttkey002.a\n"));
    // A depth of 256 is refused with kdb_errno 512.
    writeTableFile("ttdep001", ":H   :x\nF\n:N   :ttdep001.a\n:DO  :tts5\n:DEP :256\n");
    writeTableFile("ttdef001",
                   ":H   :x\nF\n:N   :ttdef001.a\n:DO  :tts5\n:DEP :2\n:DEF :abcdefgh\n"
                   "F\n:N   :ttdef001.b\n:DO  :tts5\n:DEF :xy\nF\n:N   :ttdef001.c\n:DO  :ttl\n:DEF :-2\n");
    // Sections before the first F are skipped, and a file without an H line still loads.
    writeTableFile("ttbare01", "D\n:X   :skipped\nD\nF\n:N   :ttbare01.a\n:DO  :tts5\n");
    writeTableFile("ttnof001", ":H   :x\nD\n:X   :y\n");
    writeTableFile("ttdom001", ":H   :x\nF\n:N   :ttdom001.a\n:DO  :ttmissing\n");

    EXPECT_NE(srdd("ttrow001"), nullptr);
    kdb_errno = 0;
    EXPECT_EQ(srdd("ttrow002"), nullptr);
    EXPECT_EQ(kdb_errno, 512);
    EXPECT_TRUE(logged("table ttrow002 exceeds max rowlength (=3072)"));
    EXPECT_NE(srdd("ttkey001"), nullptr);
    EXPECT_EQ(srdd("ttkey002"), nullptr);
    EXPECT_TRUE(logged("table ttkey002 exceeds max indexlength (=247) for index 1"));
    kdb_errno = 0;
    EXPECT_EQ(srdd("ttdep001"), nullptr);
    EXPECT_EQ(kdb_errno, 512);

    dd_table *def = srdd("ttdef001");
    ASSERT_NE(def, nullptr);
    // Field a has depth 2 and length 5, so its default "abcdefgh" is cut to "abcde" for each
    // element. Field b pads "xy" to five bytes. The long c at 15 holds -2, whose first byte is
    // 0xff and last byte 0xfe.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(def->default_row), 15), "abcdeabcdexy   ");
    EXPECT_EQ(def->default_row[15], 0xff);
    EXPECT_EQ(def->default_row[18], 0xfe);

    dd_table *bare = srdd("ttbare01");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->nkeys, 0);
    EXPECT_EQ(bare->groups, nullptr);
    EXPECT_EQ(bare->nrefcounts, 0);
    EXPECT_EQ(bare->primary, nullptr);
    ASSERT_NE(bare->runs, nullptr);
    EXPECT_EQ(bare->runs[0].length, 5);

    kdb_errno = 0;
    EXPECT_EQ(srdd("ttnof001"), nullptr);
    EXPECT_EQ(srdd("ttdom001"), nullptr);
    // These failures are logged but leave kdb_errno untouched, unlike the size failures, which set
    // 512.
    EXPECT_EQ(kdb_errno, 0) << "no F section and a missing domain keep kdb_errno";
    EXPECT_TRUE(logged("search domain 'ttmissing' failed"));
    EXPECT_NE(srdd("ttrow001"), nullptr) << "a failed load leaves the cache usable";
}

TEST_F(Dd, NamesThatAreNoTableNeverTouchTheDisk) {
    // Each name is rejected before any file is read, so kdb_errno stays 0. A well-formed name with
    // no file sets 513.
    for (const char *name : {"", " cmcs010", "tcmcs01", "tcmcs0100", "tc.cs010", "../../x1", "tcm/s010"}) {
        kdb_errno = 0;
        EXPECT_EQ(srdd(name), nullptr) << name;
        EXPECT_EQ(kdb_errno, 0) << name;
    }
    EXPECT_EQ(srdd("tcmcs099"), nullptr);
    EXPECT_EQ(kdb_errno, 513);
    struct Case {
        const char *name;
        bool valid;
    } cases[] = {{"tcmcs010.ab", true},         {"tcmcs010.abcdefgh", true}, {"tcmcs010.a", false},
                 {"tcmcs010.abcdefghi", false}, {"tcmcs010._idx", true},     {"tcmcs010.1ab", false},
                 {"tcmc1010.ab", false},        {"tcmcs01a.ab", false},      {"tcmcs010-ab", false}};
    for (const Case &c : cases)
        EXPECT_EQ(dd_valid_column_name(c.name), c.valid) << c.name;
    EXPECT_EQ(field(dd_column_by_name("tcmcs010.nama")), "nama");
    EXPECT_EQ(dd_column_by_name("tcmcs010.none"), nullptr);
}

TEST_F(Dd, ModesKeepTheirOwnRecords) {
    // Mode 2 is refused with a message and the mode stays 1.
    set_dd_mode(2);
    EXPECT_TRUE(logged("Illegal dd_mode 2 set."));
    EXPECT_EQ(get_dd_mode(), 1);
    dd_table *plain = srdd("tdsls040");
    ASSERT_NE(plain, nullptr);

    // Mode 3: a table with only a new domain file of its package counts as new.
    writeDomainFile("td", readFile(kse("dict/dtd.pd/dtd.pd")), ".new");
    set_dd_mode(3);
    EXPECT_EQ(get_dd_mode(), 3);
    dd_table *fresh = srdd("tdsls040");
    ASSERT_NE(fresh, nullptr);
    // Each mode caches its own record, and switching back to mode 1 returns the earlier one.
    EXPECT_NE(fresh, plain);
    set_dd_mode(1);
    EXPECT_EQ(srdd("tdsls040"), plain);

    // Neither a new table file nor a new domain file: refused, not cached, tried again later.
    set_dd_mode(3);
    // A refused table is not cached, so the same name loads once a new table file exists.
    EXPECT_EQ(srdd("tcmcs010"), nullptr);
    EXPECT_EQ(dd_cached_table("tcmcs010"), nullptr);
    writeTableFile("tcmcs010", readFile(kse("dict/dtcmcs/dtcmcs010")), ".new");
    EXPECT_NE(srdd("tcmcs010"), nullptr) << "the field domains fall back to the ordinary dictionary";
    set_dd_mode(4);
    EXPECT_EQ(get_dd_mode(), 3) << "mode 4 is not reported";
}

TEST_F(Dd, ReferringTablesFillEachOthersSlots) {
    // Parent first: the customers' slot waits for the orders, which fill it when they load.
    ASSERT_NE(srdd("tcmcs010"), nullptr);
    int count = 0;
    // The reference counter of the parent column has one slot, left empty until a referring table
    // loads.
    dd_reference **slots = dd_refcount_slots("tcmcs010.cuno", &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(slots[0], nullptr);
    // Referring table first: the order lines' reference is found when the orders load.
    ASSERT_NE(srdd("tdsls041"), nullptr);
    // The orders' column gets its slot list only when the orders load. At that point they find the
    // order lines' reference already present.
    EXPECT_EQ(dd_refcount_slots("tdsls040.orno", &count), nullptr);
    ASSERT_NE(srdd("tdsls040"), nullptr);
    dd_reference *cust = dd_find_reference("tdsls040.cuno");
    ASSERT_NE(cust, nullptr);
    EXPECT_EQ(slots[0], cust);
    EXPECT_STREQ(cust->rf, "refcust");
    EXPECT_EQ(field(cust->column), "cuno");
    slots = dd_refcount_slots("tdsls040.orno", &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(slots[0], dd_find_reference("tdsls041.orno"));

    // The chain from the order lines up to the customers: lines -> orders -> customers.
    dd_reference *result[8] = {}, *visited[8] = {};
    int best = 99;
    dd_column *target = dd_column_by_name("tdsls041.orno");
    // The search walks from the customers' primary key down to the order lines within five steps.
    // It returns the chain in result, customers' side first, and sets best to 1 for the two
    // references.
    EXPECT_EQ(dd_reference_search(result, target, srdd("tcmcs010")->primary, 0, &best, visited, 5), 1);
    EXPECT_EQ(best, 1);
    EXPECT_EQ(result[0], cust);
    EXPECT_EQ(result[1], dd_find_reference("tdsls041.orno"));
    best = 99;
    EXPECT_EQ(dd_reference_search(result, target, srdd("tcmcs010")->primary, 0, &best, visited, 1), 0)
        << "a limit of one step does not reach it";
}

TEST_F(Dd, ReferenceCyclesEndTheSearch) {
    writeDomainFile("tt", "D\n:N   :ttl\n:T   :l\n");
    auto table = [](const std::string &self, const std::string &parent) {
        // The REFC line pads the parent column name to 17 characters before its fixed suffix.
        std::string refc = parent + std::string(17 - parent.size(), ' ') + "1rr00";
        return ":H   :x\nF\n:N   :" + self + "\n:DO  :ttl\n:REFR:" + parent +
               "\n:REFM:1rr00\nI\n:I   :1\n:K  F:" + self + "\nR\n:REFC:" + refc + "\n";
    };
    // Each table refers to the other's field, forming a cycle.
    writeTableFile("ttcyc001", table("ttcyc001.aa", "ttcyc002.bb"));
    writeTableFile("ttcyc002", table("ttcyc002.bb", "ttcyc001.aa"));
    set_dd_mode(4); // referring tables are loaded with their parents
    ASSERT_NE(srdd("ttcyc001"), nullptr);
    ASSERT_NE(dd_cached_table("ttcyc002"), nullptr);
    dd_reference *result[64] = {}, *visited[64] = {};
    int best = 99;
    dd_column *unrelated = dd_column_by_name("tdsls041.orno");
    // The search through the cycle for an unrelated column returns 0 rather than circling, even
    // with a limit of 60 steps.
    EXPECT_EQ(dd_reference_search(result, unrelated, srdd("ttcyc001")->primary, 0, &best, visited, 60), 0);
    best = 99;
    EXPECT_EQ(dd_reference_search(result, dd_column_by_name("ttcyc002.bb"), srdd("ttcyc001")->primary, 0,
                                  &best, visited, 60),
              1);
    // A target inside the cycle is found, with best 0.
    EXPECT_EQ(best, 0);
}

} // namespace
